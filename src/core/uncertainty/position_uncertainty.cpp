#include "core/uncertainty/position_uncertainty.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace velarn {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kRadian = kPi / 180.0;

// The shapes the weighting functions take. Several functions of the tables
// are one shape times a constant (ASZ is -1 x ASXY, DBH is AZ / (B cos dip),
// ...): their errors move together, so for the totals they are computed as
// one term of the combined magnitude.
// clang-format off
enum class Shape {
    DREF, DSF, DST,
    ABXY1, ABXY2, ABZ,
    ASXY, ASXY3,
    MBXY1, MBXY2, MBZ,
    MS1, MS2, MS3,
    AZ, SAG, SAGE,
    XYM3, XYM4, XYM3E, XYM4E,
    XCLA, XCLH,
};
// clang-format on

// A weighting function as a shape times a constant factor.
struct ScaledShape {
    Shape shape;
    double factor;
};

ScaledShape ShapeOfFunction(WeightingFunction f, double gravity, double horizontalField) {
    using W = WeightingFunction;
    // Not read (0) when the model's terms do not need them.
    const double g = gravity > 0 ? 1 / gravity : 0;
    const double b = horizontalField > 0 ? 1 / horizontalField : 0;
    const double r2 = 1 / std::numbers::sqrt2;
    // clang-format off
    switch (f) {
        case W::DREF:     return {Shape::DREF, 1};
        case W::DSF:      return {Shape::DSF, 1};
        case W::DST:      return {Shape::DST, 1};
        case W::ABXY_TI1: return {Shape::ABXY1, g};
        case W::ABXY_TI2: return {Shape::ABXY2, g};
        case W::ABZ:      return {Shape::ABZ, g};
        case W::ASXY_TI1: return {Shape::ASXY, r2};
        case W::ASXY_TI2: return {Shape::ASXY, 0.5};
        case W::ASZ:      return {Shape::ASXY, -1};
        case W::ASXY_TI3: return {Shape::ASXY3, 0.5};
        case W::MBXY_TI1: return {Shape::MBXY1, b};
        case W::MBXY_TI2: return {Shape::MBXY2, b};
        case W::MBZ:      return {Shape::MBZ, b};
        case W::AMIL:     return {Shape::MBZ, -b};
        case W::MSXY_TI1: return {Shape::MS1, r2};
        case W::MSZ:      return {Shape::MS1, -1};
        case W::MSXY_TI2: return {Shape::MS2, 0.5};
        case W::MSXY_TI3: return {Shape::MS3, 0.5};
        case W::AZ:       return {Shape::AZ, 1};
        case W::DBH:      return {Shape::AZ, b};
        case W::XYM2:     return {Shape::AZ, -1};
        case W::SAG:      return {Shape::SAG, 1};
        // |sin I| is sin I for every inclination from 0 to 180 degrees.
        case W::XYM1:     return {Shape::SAG, 1};
        case W::SAGE:     return {Shape::SAGE, 1};
        case W::XYM3:     return {Shape::XYM3, 1};
        case W::XYM4:     return {Shape::XYM4, 1};
        case W::XYM3E:    return {Shape::XYM3E, 1};
        case W::XYM4E:    return {Shape::XYM4E, 1};
        case W::XCLA:     return {Shape::XCLA, 1};
        case W::XCLH:     return {Shape::XCLH, 1};
    }
    // clang-format on
    return {Shape::DREF, 0};
}

// One computed term: a shape times a multiplier (the term's magnitude times
// the shape's factor; for a group, the root of the sum of their squares).
struct Item {
    Shape shape;
    double multiplier;
    bool random;
    std::size_t output;  // the term's index, in per-term results
};

struct Angles {
    double inc = 0, azi = 0;  // radians, azimuth from true north
    double sinI = 0, cosI = 1, sinA = 0, cosA = 1;
    double sinM = 0, cosM = 1;  // of the magnetic azimuth
};

Angles AnglesOf(const SurveyPoint& p, double toTrue, double declination) {
    Angles a;
    a.inc = p.inclination * kRadian;
    a.azi = (p.azimuth + toTrue) * kRadian;
    a.sinI = std::sin(a.inc);
    a.cosI = std::cos(a.inc);
    a.sinA = std::sin(a.azi);
    a.cosA = std::cos(a.azi);
    const double magnetic = a.azi - declination;
    a.sinM = std::sin(magnetic);
    a.cosM = std::cos(magnetic);
    return a;
}

// tan(b/2) / (b/2) of minimum curvature, for the dogleg b between two unit
// directions given by half their chord, sin(b/2).
double RatioFactor(double halfChord) {
    const double half = std::asin(std::min(halfChord, 1.0));
    return half > 1e-8 ? std::tan(half) / half : 1.0;
}

double HalfChord(double sinI0, double cosI0, double sinA0, double cosA0, double sinI1, double cosI1,
                 double sinA1, double cosA1) {
    const double dx = sinI1 * cosA1 - sinI0 * cosA0, dy = sinI1 * sinA1 - sinI0 * sinA0,
                 dz = cosI1 - cosI0;
    return std::sqrt(dx * dx + dy * dy + dz * dz) / 2;
}

// Where a weighting function's regular form divides by sin I; the limits
// differ at 0 and at 180 degrees.
enum class Vertical { No, Down, Up };

Vertical VerticalOf(double inc) {
    if (std::fabs(inc) < kVerticalInclinationLimit) return Vertical::Down;
    if (std::fabs(kPi - inc) < kVerticalInclinationLimit) return Vertical::Up;
    return Vertical::No;
}

// What the station gives every term: the derivatives of its position
// (Williamson A.4-A.6) over the interval before it (B, E, H) and their sums
// with those over the interval after it (dB = B - B', EN = E + N,
// HQ = H + Q), and what the weighting functions read.
struct Course {
    double B[3], E[3], H[2];
    double dB[3], EN[3], HQ[2];
    double before = 0;        // the course length to the station, metres
    double after = 0;         // to the next station, 0 at the last
    double firstWeight = 1;   // 2 when the first interval counts in full
    double courseFactor = 1;  // max(1, sqrt(10 m / course)) of XYM3E, XYM4E
    double md = 0, tvd = 0;   // metres
    double turn = 0;          // |sin| of the azimuth change from the station before
    double incChange = 0;     // |change| of the inclination from the station before
    Vertical vertical = Vertical::No;
    double cot = 0;  // cot I away from vertical
};

struct Context {
    double tanDip = 0;
    double tortuosity = 0;
};

// The error vectors of one term at a station: over both intervals (e) and
// over the one before (e*). The weighting functions are the ISCWSA
// workbooks' dpde columns, by shape.
[[gnu::always_inline]] inline void ErrorVectors(const Item& item, const Angles& p, const Course& c,
                                                const Context& x, double e[3], double es[3]) {
    const double si = p.sinI, ci = p.cosI, sm = p.sinM, cm = p.cosM;
    const double m = item.multiplier;
    double wd = 0, wi = 0, wa = 0;
    // The error's direction itself, at vertical stations and for the XCL terms.
    double v0 = 0, v1 = 0, v2 = 0;
    bool direct = false, tangential = false;
    switch (item.shape) {
        case Shape::DREF:
            wd = 1;
            break;
        case Shape::DSF:
            wd = c.md;
            break;
        case Shape::DST:
            wd = c.md * c.tvd;
            break;
        case Shape::ABXY1:
            wi = -ci;
            wa = x.tanDip * ci * sm;
            break;
        case Shape::ABZ:
            wi = -si;
            wa = x.tanDip * si * sm;
            break;
        case Shape::ABXY2:
            if (c.vertical == Vertical::No) {
                wa = c.cot - x.tanDip * cm;
            } else {
                // (cot I - tan dip cos Am) (-sin I sin A, sin I cos A, 0) at I -> 0, 180.
                const double sign = c.vertical == Vertical::Down ? 1 : -1;
                direct = true;
                v0 = -sign * p.sinA;
                v1 = sign * p.cosA;
            }
            break;
        case Shape::ASXY:
            wi = si * ci;
            wa = -x.tanDip * si * ci * sm;
            break;
        case Shape::ASXY3:
            wa = x.tanDip * si * cm - ci;
            break;
        case Shape::MBXY1:
            wa = -ci * sm;
            break;
        case Shape::MBXY2:
            wa = cm;
            break;
        case Shape::MBZ:
            wa = -si * sm;
            break;
        case Shape::MS1:
            wa = si * sm * (x.tanDip * ci + si * cm);
            break;
        case Shape::MS2:
            wa = sm * (x.tanDip * si * ci - ci * ci * cm - cm);
            break;
        case Shape::MS3:
            wa = ci * cm * cm - ci * sm * sm - x.tanDip * si * cm;
            break;
        case Shape::AZ:
            wa = 1;
            break;
        case Shape::SAG:
            wi = si;
            break;
        case Shape::SAGE:
            wi = std::sqrt(std::sqrt(si));
            break;
        case Shape::XYM3:
        case Shape::XYM3E:
        case Shape::XYM4:
        case Shape::XYM4E: {
            const bool three = item.shape == Shape::XYM3 || item.shape == Shape::XYM3E;
            const double f =
                item.shape == Shape::XYM3E || item.shape == Shape::XYM4E ? c.courseFactor : 1;
            const double ac = std::fabs(ci);
            if (c.vertical == Vertical::No) {
                if (three) {
                    wi = ac * p.cosA * f;
                    wa = -ac * p.sinA / si * f;
                } else {
                    wi = ac * p.sinA * f;
                    wa = ac * p.cosA / si * f;
                }
            } else if (c.vertical == Vertical::Down) {
                direct = true;
                (three ? v0 : v1) = f;
            } else {
                // |cos I| (cos I cos^2 A + sin^2 A, (cos I - 1) sin A cos A, 0) at cos I = -1.
                direct = true;
                const double c2 = p.cosA * p.cosA - p.sinA * p.sinA, s2 = 2 * p.sinA * p.cosA;
                v0 = three ? -c2 * f : -s2 * f;
                v1 = three ? -s2 * f : c2 * f;
            }
            break;
        }
        case Shape::XCLA: {
            // The lateral course error, tangential, with the sine of the
            // azimuth change (Rev 5.10).
            const double x1 = c.before * std::max(si * c.turn, x.tortuosity * c.before);
            tangential = true;
            v0 = x1 * -p.sinA;
            v1 = x1 * p.cosA;
            break;
        }
        case Shape::XCLH: {
            const double x1 = c.before * std::max(c.incChange, x.tortuosity * c.before);
            tangential = true;
            v0 = x1 * ci * p.cosA;
            v1 = x1 * ci * p.sinA;
            v2 = x1 * -si;
            break;
        }
    }
    if (tangential) {
        e[0] = es[0] = m * v0;
        e[1] = es[1] = m * v1;
        e[2] = es[2] = m * v2;
    } else if (direct) {
        const double s = (c.before * c.firstWeight + c.after) / 2 * m;
        const double ss = c.before * c.firstWeight / 2 * m;
        e[0] = s * v0;
        e[1] = s * v1;
        e[2] = 0;
        es[0] = ss * v0;
        es[1] = ss * v1;
        es[2] = 0;
    } else {
        e[0] = m * (c.dB[0] * wd + c.EN[0] * wi + c.HQ[0] * wa);
        e[1] = m * (c.dB[1] * wd + c.EN[1] * wi + c.HQ[1] * wa);
        e[2] = m * (c.dB[2] * wd + c.EN[2] * wi);
        es[0] = m * (c.B[0] * wd + c.E[0] * wi + c.H[0] * wa);
        es[1] = m * (c.B[1] * wd + c.E[1] * wi + c.H[1] * wa);
        es[2] = m * (c.B[2] * wd + c.E[2] * wi);
    }
}

[[gnu::always_inline]] inline void AddOuter(NevCovariance& c, const double x[3]) {
    c.nn += x[0] * x[0];
    c.ee += x[1] * x[1];
    c.vv += x[2] * x[2];
    c.ne += x[0] * x[1];
    c.nv += x[0] * x[2];
    c.ev += x[1] * x[2];
}

bool Finite(double v) {
    return std::isfinite(v);
}

bool CheckInputs(const ErrorModel& model, const UncertaintyInputs& in, std::string& error) {
    const auto& s = in.stations;
    if (!in.tvd.empty() && in.tvd.size() != s.size()) {
        error = "the TVDs are not one per station";
        return false;
    }
    for (std::size_t k = 0; k < s.size(); ++k) {
        const std::string at = "station " + std::to_string(k + 1) + ": ";
        if (!Finite(s[k].md) || !Finite(s[k].inclination) || !Finite(s[k].azimuth)) {
            error = at + "the depth, inclination and azimuth must be numbers";
            return false;
        }
        if (s[k].inclination < 0 || s[k].inclination > 180) {
            error = at + "the inclination is outside 0 to 180 degrees";
            return false;
        }
        if (k > 0 && s[k].md < s[k - 1].md) {
            error = at + "the depth decreases";
            return false;
        }
        if (!in.tvd.empty() && !Finite(in.tvd[k])) {
            error = at + "the TVD must be a number";
            return false;
        }
    }
    // The reference only matters to the terms that read it.
    if (ReadsMagneticReference(model)) {
        if (!Finite(in.totalField) || in.totalField <= 0) {
            error = "the total field must be above 0 nT";
            return false;
        }
        if (!Finite(in.dip) || std::fabs(in.dip) >= 90) {
            error = "the dip must lie between -90 and 90 degrees";
            return false;
        }
        if (!Finite(in.declination)) {
            error = "the declination must be a number";
            return false;
        }
    }
    if (ReadsGravity(model) && (!Finite(in.gravity) || in.gravity <= 0)) {
        error = "gravity must be above 0";
        return false;
    }
    if (!Finite(in.convergence)) {
        error = "the convergence must be a number";
        return false;
    }
    if (!Finite(in.tortuosity) || in.tortuosity < 0) {
        error = "the tortuosity must be 0 or more";
        return false;
    }
    return true;
}

// The terms as computed: one item a term, or, for totals only, one item for
// every set of terms of one shape that move together.
std::vector<Item> PlanItems(const ErrorModel& model, const UncertaintyInputs& in, bool perTerm) {
    const double horizontalField = in.totalField * std::cos(in.dip * kRadian);
    std::vector<Item> items;
    for (std::size_t t = 0; t < model.terms.size(); ++t) {
        const ErrorTerm& term = model.terms[t];
        const ScaledShape s = ShapeOfFunction(term.function, in.gravity, horizontalField);
        const bool random = term.propagation == Propagation::Random;
        const double m = term.value * s.factor;
        if (!perTerm) {
            auto same = [&](const Item& i) { return i.shape == s.shape && i.random == random; };
            if (auto it = std::find_if(items.begin(), items.end(), same); it != items.end()) {
                it->multiplier = std::hypot(it->multiplier, m);
                continue;
            }
        }
        items.push_back({s.shape, perTerm ? m : std::fabs(m), random, t});
    }
    return items;
}

struct Setup {
    double toTrue = 0;       // degrees added to an azimuth for a true one
    double declination = 0;  // radians
    bool fullFirst = true;
    bool needTvd = false;  // minimum curvature's, for the depth stretch
    Context x;
};

// Running sums: every systematic term's error vector, every random term's
// sum of squares (one sum for all random terms when only totals are kept).
template <bool PerTerm>
void Propagate(const std::vector<Item>& items, const UncertaintyInputs& in, const Setup& setup,
               UncertaintyResult& out) {
    const std::span<const SurveyPoint> st = in.stations;
    const std::size_t n = st.size();
    const std::size_t termCount = out.termCount;
    std::vector<double> sums(items.size() * 3, 0.0);
    std::vector<NevCovariance> squares(PerTerm ? items.size() : 1);

    out.total[0] = NevCovariance{};
    if constexpr (PerTerm)
        std::fill(out.terms.begin(), out.terms.begin() + termCount, NevCovariance{});
    if (n < 2) return;
    Angles prev = AnglesOf(st[0], setup.toTrue, setup.declination);
    Angles cur = AnglesOf(st[1], setup.toTrue, setup.declination);
    double tvd = st[0].md * prev.cosI;
    double depthAbove = st[0].md;  // the depth of the last station above this one
    Course c;
    for (std::size_t k = 1; k < n; ++k) {
        const bool last = k + 1 == n;
        const Angles next = last ? Angles{} : AnglesOf(st[k + 1], setup.toTrue, setup.declination);
        c.md = st[k].md;
        c.before = st[k].md - st[k - 1].md;
        c.after = last ? 0 : st[k + 1].md - st[k].md;
        c.firstWeight = k == 1 && setup.fullFirst ? 2 : 1;
        if (st[k].md > st[k - 1].md) depthAbove = st[k - 1].md;
        // A repeated depth reads the same station again: its course is the
        // one to the station above it.
        const double course = st[k].md - depthAbove;
        c.courseFactor = course > 0 ? std::max(1.0, std::sqrt(10 / course)) : 1.0;
        if (!in.tvd.empty()) {
            c.tvd = in.tvd[k];
        } else if (setup.needTvd) {
            const double half = HalfChord(prev.sinI, prev.cosI, prev.sinA, prev.cosA, cur.sinI,
                                          cur.cosI, cur.sinA, cur.cosA);
            tvd += c.before / 2 * RatioFactor(half) * (prev.cosI + cur.cosI);
            c.tvd = tvd;
        }
        c.vertical = VerticalOf(cur.inc);
        c.cot = c.vertical == Vertical::No ? cur.cosI / cur.sinI : 0;
        // The sine of the azimuth change, none after a vertical station.
        c.turn = prev.inc < 0.000001 ? 0 : std::fabs(cur.sinA * prev.cosA - cur.cosA * prev.sinA);
        c.incChange = std::fabs(cur.inc - prev.inc);
        c.B[0] = 0.5 * (prev.sinI * prev.cosA + cur.sinI * cur.cosA);
        c.B[1] = 0.5 * (prev.sinI * prev.sinA + cur.sinI * cur.sinA);
        c.B[2] = 0.5 * (prev.cosI + cur.cosI);
        double nextB[3] = {0, 0, 0};
        if (!last) {
            nextB[0] = 0.5 * (cur.sinI * cur.cosA + next.sinI * next.cosA);
            nextB[1] = 0.5 * (cur.sinI * cur.sinA + next.sinI * next.sinA);
            nextB[2] = 0.5 * (cur.cosI + next.cosI);
        }
        const double dc = c.before * cur.cosI, ds = c.before * cur.sinI;
        const double half = 0.5 * c.firstWeight;
        c.E[0] = dc * cur.cosA * half;
        c.E[1] = dc * cur.sinA * half;
        c.E[2] = -ds * half;
        c.H[0] = -(ds * cur.sinA) * half;
        c.H[1] = ds * cur.cosA * half;
        const double nc = c.after * cur.cosI, ns = c.after * cur.sinI;
        for (int j = 0; j < 3; ++j) c.dB[j] = c.B[j] - nextB[j];
        c.EN[0] = c.E[0] + 0.5 * (nc * cur.cosA);
        c.EN[1] = c.E[1] + 0.5 * (nc * cur.sinA);
        c.EN[2] = c.E[2] + 0.5 * -ns;
        c.HQ[0] = c.H[0] + -0.5 * (ns * cur.sinA);
        c.HQ[1] = c.H[1] + 0.5 * (ns * cur.cosA);

        NevCovariance total = PerTerm ? NevCovariance{} : squares[0];
        for (std::size_t t = 0; t < items.size(); ++t) {
            const Item& item = items[t];
            double e[3], es[3];
            ErrorVectors(item, cur, c, setup.x, e, es);
            if (item.random) {
                NevCovariance& r = squares[PerTerm ? t : 0];
                if constexpr (PerTerm) {
                    NevCovariance cov = r;
                    AddOuter(cov, es);
                    total += cov;
                    out.terms[k * termCount + item.output] = cov;
                } else {
                    AddOuter(total, es);
                }
                AddOuter(r, e);
            } else {
                double* sum = &sums[t * 3];
                const double sigma[3] = {sum[0] + es[0], sum[1] + es[1], sum[2] + es[2]};
                sum[0] += e[0];
                sum[1] += e[1];
                sum[2] += e[2];
                if constexpr (PerTerm) {
                    NevCovariance cov;
                    AddOuter(cov, sigma);
                    total += cov;
                    out.terms[k * termCount + item.output] = cov;
                } else {
                    AddOuter(total, sigma);
                }
            }
        }
        out.total[k] = total;
        prev = cur;
        cur = next;
    }
}

}  // namespace

bool ComputePositionUncertainty(const ErrorModel& model, const UncertaintyInputs& in, bool perTerm,
                                UncertaintyResult& result, std::string& error) {
    if (!CheckInputs(model, in, error)) return false;
    const std::size_t n = in.stations.size();
    const std::vector<Item> items = PlanItems(model, in, perTerm);
    Setup setup;
    setup.toTrue = in.azimuthReference == AzimuthReference::Grid ? in.convergence : 0;
    setup.declination = in.declination * kRadian;
    setup.fullFirst = in.firstIntervalFull.value_or(model.firstIntervalFull);
    setup.needTvd = in.tvd.empty() && std::any_of(items.begin(), items.end(), [](const Item& i) {
                        return i.shape == Shape::DST;
                    });
    setup.x.tanDip = std::tan(in.dip * kRadian);
    setup.x.tortuosity = in.tortuosity;

    // Every element is written below: a result used before keeps its memory.
    result.total.resize(n);
    result.termCount = perTerm ? model.terms.size() : 0;
    result.terms.resize(n * result.termCount);
    if (n == 0) return true;
    if (perTerm)
        Propagate<true>(items, in, setup, result);
    else
        Propagate<false>(items, in, setup, result);
    return true;
}

std::vector<StationPosition> MinimumCurvaturePositions(std::span<const SurveyPoint> stations) {
    std::vector<StationPosition> positions;
    positions.reserve(stations.size());
    double si0 = 0, ci0 = 1, sa0 = 0, ca0 = 1;
    for (std::size_t k = 0; k < stations.size(); ++k) {
        const double i = stations[k].inclination * kRadian, a = stations[k].azimuth * kRadian;
        const double si = std::sin(i), ci = std::cos(i), sa = std::sin(a), ca = std::cos(a);
        if (k == 0) {
            const double md = stations[0].md;
            positions.push_back({md * si * ca, md * si * sa, md * ci});
        } else {
            const double length = stations[k].md - stations[k - 1].md;
            const double scale =
                length / 2 * RatioFactor(HalfChord(si0, ci0, sa0, ca0, si, ci, sa, ca));
            const StationPosition p = positions.back();
            positions.push_back({p.north + scale * (si0 * ca0 + si * ca),
                                 p.east + scale * (si0 * sa0 + si * sa),
                                 p.tvd + scale * (ci0 + ci)});
        }
        si0 = si;
        ci0 = ci;
        sa0 = sa;
        ca0 = ca;
    }
    return positions;
}

}  // namespace velarn
