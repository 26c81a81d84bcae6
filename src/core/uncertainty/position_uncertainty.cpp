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

struct ShapeOf {
    Shape shape;
    double factor;
};

ShapeOf ShapeOfFunction(WeightingFunction f, double gravity, double horizontalField) {
    using W = WeightingFunction;
    const double g = 1 / gravity, b = 1 / horizontalField;
    switch (f) {
        case W::DREF: return {Shape::DREF, 1};
        case W::DSF: return {Shape::DSF, 1};
        case W::DST: return {Shape::DST, 1};
        case W::ABXY_TI1: return {Shape::ABXY1, g};
        case W::ABXY_TI2: return {Shape::ABXY2, g};
        case W::ABZ: return {Shape::ABZ, g};
        case W::ASXY_TI1: return {Shape::ASXY, 1 / std::numbers::sqrt2};
        case W::ASXY_TI2: return {Shape::ASXY, 0.5};
        case W::ASZ: return {Shape::ASXY, -1};
        case W::ASXY_TI3: return {Shape::ASXY3, 0.5};
        case W::MBXY_TI1: return {Shape::MBXY1, b};
        case W::MBXY_TI2: return {Shape::MBXY2, b};
        case W::MBZ: return {Shape::MBZ, b};
        case W::AMIL: return {Shape::MBZ, -b};
        case W::MSXY_TI1: return {Shape::MS1, 1 / std::numbers::sqrt2};
        case W::MSZ: return {Shape::MS1, -1};
        case W::MSXY_TI2: return {Shape::MS2, 0.5};
        case W::MSXY_TI3: return {Shape::MS3, 0.5};
        case W::AZ: return {Shape::AZ, 1};
        case W::DBH: return {Shape::AZ, b};
        case W::XYM2: return {Shape::AZ, -1};
        case W::SAG: return {Shape::SAG, 1};
        // |sin I| is sin I for every inclination from 0 to 180 degrees.
        case W::XYM1: return {Shape::SAG, 1};
        case W::SAGE: return {Shape::SAGE, 1};
        case W::XYM3: return {Shape::XYM3, 1};
        case W::XYM4: return {Shape::XYM4, 1};
        case W::XYM3E: return {Shape::XYM3E, 1};
        case W::XYM4E: return {Shape::XYM4E, 1};
        case W::XCLA: return {Shape::XCLA, 1};
        case W::XCLH: return {Shape::XCLH, 1};
    }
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

// Where a weighting function's regular form divides by sin I; the limits
// differ at 0 and at 180 degrees.
enum class Vertical { No, Down, Up };

Vertical VerticalOf(double inc) {
    if (std::fabs(inc) < kVerticalInclinationLimit) return Vertical::Down;
    if (std::fabs(kPi - inc) < kVerticalInclinationLimit) return Vertical::Up;
    return Vertical::No;
}

// What a shape gives at a station: the weights of a depth, inclination and
// azimuth error, or (at a vertical station, and for the XCL terms) the
// error's direction itself.
struct Weights {
    double d = 0, i = 0, a = 0;
    bool direct = false;
    double v[3] = {0, 0, 0};
};

struct Course {
    // The derivatives of the station's position (Williamson A.4-A.6) over
    // the interval before it (B, E, H) and the sums with those over the
    // interval after it (dB = B - B', EN = E + N, HQ = H + Q).
    double B[3], E[3], H[2];
    double dB[3], EN[3], HQ[2];
    double before = 0;     // the course length to the station, metres
    double after = 0;      // to the next station, 0 at the last
    double firstWeight = 1;  // 2 when the first interval counts in full
    double courseFactor = 1;  // max(1, sqrt(10 m / course)) of XYM3E, XYM4E
    double tvd = 0;
};

struct Context {
    double tanDip = 0;
    double tortuosity = 0;
};

// The ISCWSA weighting functions by shape (the workbooks' dpde columns).
Weights WeightsOf(Shape shape, const Angles& p, const Angles& prev, const Course& c,
                  const SurveyPoint& point, const Context& x) {
    Weights w;
    const double si = p.sinI, ci = p.cosI, sm = p.sinM, cm = p.cosM;
    switch (shape) {
        case Shape::DREF: w.d = 1; break;
        case Shape::DSF: w.d = point.md; break;
        case Shape::DST: w.d = point.md * c.tvd; break;
        case Shape::ABXY1:
            w.i = -ci;
            w.a = x.tanDip * ci * sm;
            break;
        case Shape::ABZ:
            w.i = -si;
            w.a = x.tanDip * si * sm;
            break;
        case Shape::ABXY2: {
            const Vertical v = VerticalOf(p.inc);
            if (v == Vertical::No) {
                w.a = std::tan(kPi / 2 - p.inc) - x.tanDip * cm;
            } else {
                // (cot I - tan dip cos Am) (-sin I sin A, sin I cos A, 0) at I -> 0, 180.
                const double sign = v == Vertical::Down ? 1 : -1;
                w.direct = true;
                w.v[0] = -sign * p.sinA;
                w.v[1] = sign * p.cosA;
            }
            break;
        }
        case Shape::ASXY:
            w.i = si * ci;
            w.a = -x.tanDip * si * ci * sm;
            break;
        case Shape::ASXY3: w.a = x.tanDip * si * cm - ci; break;
        case Shape::MBXY1: w.a = -ci * sm; break;
        case Shape::MBXY2: w.a = cm; break;
        case Shape::MBZ: w.a = -si * sm; break;
        case Shape::MS1: w.a = si * sm * (x.tanDip * ci + si * cm); break;
        case Shape::MS2: w.a = sm * (x.tanDip * si * ci - ci * ci * cm - cm); break;
        case Shape::MS3: w.a = ci * cm * cm - ci * sm * sm - x.tanDip * si * cm; break;
        case Shape::AZ: w.a = 1; break;
        case Shape::SAG: w.i = si; break;
        case Shape::SAGE: w.i = std::pow(si, 0.25); break;
        case Shape::XYM3:
        case Shape::XYM3E:
        case Shape::XYM4:
        case Shape::XYM4E: {
            const bool three = shape == Shape::XYM3 || shape == Shape::XYM3E;
            const double f = shape == Shape::XYM3E || shape == Shape::XYM4E ? c.courseFactor : 1;
            const Vertical v = VerticalOf(p.inc);
            const double ac = std::fabs(ci);
            if (v == Vertical::No) {
                if (three) {
                    w.i = ac * p.cosA * f;
                    w.a = -ac * p.sinA / si * f;
                } else {
                    w.i = ac * p.sinA * f;
                    w.a = ac * p.cosA / si * f;
                }
            } else {
                w.direct = true;
                if (v == Vertical::Down) {
                    w.v[three ? 0 : 1] = f;
                } else {
                    // |cos I| (cos I cos^2 A + sin^2 A, (cos I - 1) sin A cos A, 0) at cos I = -1.
                    const double c2 = p.cosA * p.cosA - p.sinA * p.sinA, s2 = 2 * p.sinA * p.cosA;
                    w.v[0] = three ? -c2 * f : -s2 * f;
                    w.v[1] = three ? -s2 * f : c2 * f;
                }
            }
            break;
        }
        case Shape::XCLA: {
            // The lateral course error, tangential: the sine of the azimuth
            // change (Rev 5.10), none after a vertical station.
            double change = 0;
            if (prev.inc >= 0.000001) {
                double t = std::fmod(p.azi - prev.azi + kPi, 2 * kPi);
                if (t < 0) t += 2 * kPi;
                change = std::sin(std::fabs(t - kPi));
            }
            const double x1 = c.before * std::max(std::fabs(si * change), x.tortuosity * c.before);
            w.direct = true;
            w.v[0] = x1 * -p.sinA;
            w.v[1] = x1 * p.cosA;
            break;
        }
        case Shape::XCLH: {
            const double x1 =
                c.before * std::max(std::fabs(p.inc - prev.inc), x.tortuosity * c.before);
            w.direct = true;
            w.v[0] = x1 * ci * p.cosA;
            w.v[1] = x1 * ci * p.sinA;
            w.v[2] = x1 * -si;
            break;
        }
    }
    return w;
}

// The error vectors over both intervals (e) and over the one before (e*).
void ErrorVectors(const Item& item, const Weights& w, const Course& c, double e[3],
                  double es[3]) {
    const double m = item.multiplier;
    if (item.shape == Shape::XCLA || item.shape == Shape::XCLH) {
        for (int k = 0; k < 3; ++k) e[k] = es[k] = m * w.v[k];
        return;
    }
    if (w.direct) {
        const double s = (c.before * c.firstWeight + c.after) / 2;
        const double ss = c.before * c.firstWeight / 2;
        for (int k = 0; k < 3; ++k) {
            e[k] = s * m * w.v[k];
            es[k] = ss * m * w.v[k];
        }
        return;
    }
    e[0] = m * (c.dB[0] * w.d + c.EN[0] * w.i + c.HQ[0] * w.a);
    e[1] = m * (c.dB[1] * w.d + c.EN[1] * w.i + c.HQ[1] * w.a);
    e[2] = m * (c.dB[2] * w.d + c.EN[2] * w.i);
    es[0] = m * (c.B[0] * w.d + c.E[0] * w.i + c.H[0] * w.a);
    es[1] = m * (c.B[1] * w.d + c.E[1] * w.i + c.H[1] * w.a);
    es[2] = m * (c.B[2] * w.d + c.E[2] * w.i);
}

NevCovariance Outer(const double x[3]) {
    return {x[0] * x[0], x[1] * x[1], x[2] * x[2], x[0] * x[1], x[0] * x[2], x[1] * x[2]};
}

void AddOuter(NevCovariance& c, const double x[3]) {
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

bool CheckInputs(const UncertaintyInputs& in, std::string& error) {
    const auto& s = in.stations;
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
    if (!in.tvd.empty() && in.tvd.size() != s.size()) {
        error = "the TVDs are not one per station";
        return false;
    }
    if (!Finite(in.totalField) || in.totalField <= 0) {
        error = "the total field must be above 0 nT";
        return false;
    }
    if (!Finite(in.dip) || std::fabs(in.dip) >= 90) {
        error = "the dip must lie between -90 and 90 degrees";
        return false;
    }
    if (!Finite(in.declination) || !Finite(in.convergence)) {
        error = "the declination and the convergence must be numbers";
        return false;
    }
    if (!Finite(in.gravity) || in.gravity <= 0) {
        error = "gravity must be above 0";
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
        const ShapeOf s = ShapeOfFunction(term.function, in.gravity, horizontalField);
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

}  // namespace

bool ComputePositionUncertainty(const ErrorModel& model, const UncertaintyInputs& in, bool perTerm,
                                UncertaintyResult& result, std::string& error) {
    if (!CheckInputs(in, error)) return false;
    const std::span<const SurveyPoint> st = in.stations;
    const std::size_t n = st.size();
    const std::vector<Item> items = PlanItems(model, in, perTerm);
    const std::size_t termCount = model.terms.size();

    UncertaintyResult out;
    out.total.assign(n, NevCovariance{});
    if (perTerm) {
        out.termCount = termCount;
        out.terms.assign(n * termCount, NevCovariance{});
    }
    std::vector<double> tvd;
    const bool needTvd =
        in.tvd.empty() && std::any_of(items.begin(), items.end(),
                                      [](const Item& i) { return i.shape == Shape::DST; });
    if (needTvd) {
        const std::vector<StationPosition> positions = MinimumCurvaturePositions(st);
        tvd.reserve(n);
        for (const StationPosition& p : positions) tvd.push_back(p.tvd);
    }
    const std::span<const double> tvds = in.tvd.empty() ? std::span<const double>(tvd) : in.tvd;

    const double toTrue = in.azimuthReference == AzimuthReference::Grid ? in.convergence : 0;
    const double declination = in.declination * kRadian;
    const bool fullFirst = in.firstIntervalFull.value_or(model.firstIntervalFull);
    Context x;
    x.tanDip = std::tan(in.dip * kRadian);
    x.tortuosity = in.tortuosity;

    // Running sums: a systematic term's error vector, a random term's sum
    // of squares (one sum for all random terms when only totals are kept).
    std::vector<double> sums(items.size() * 3, 0.0);
    std::vector<NevCovariance> squares(perTerm ? items.size() : 1);

    if (n < 2) {
        result = std::move(out);
        return true;
    }
    Angles prev = AnglesOf(st[0], toTrue, declination);
    Angles cur = AnglesOf(st[1], toTrue, declination);
    double lastDeeper = st[0].md;  // the depth of the last station above this one
    for (std::size_t k = 1; k < n; ++k) {
        const bool last = k + 1 == n;
        const Angles next = last ? Angles{} : AnglesOf(st[k + 1], toTrue, declination);
        Course c;
        c.before = st[k].md - st[k - 1].md;
        c.after = last ? 0 : st[k + 1].md - st[k].md;
        c.firstWeight = k == 1 && fullFirst ? 2 : 1;
        if (st[k].md > st[k - 1].md) lastDeeper = st[k - 1].md;
        // A repeated depth reads the same station again: its course is the
        // one to the station above it.
        const double course = st[k].md - lastDeeper;
        c.courseFactor = course > 0 ? std::max(1.0, std::sqrt(10 / course)) : 1.0;
        c.tvd = tvds.empty() ? 0 : tvds[k];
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

        NevCovariance total = perTerm ? NevCovariance{} : squares[0];
        NevCovariance* terms = perTerm ? &out.terms[k * termCount] : nullptr;
        for (std::size_t t = 0; t < items.size(); ++t) {
            const Item& item = items[t];
            const Weights w = WeightsOf(item.shape, cur, prev, c, st[k], x);
            double e[3], es[3];
            ErrorVectors(item, w, c, e, es);
            NevCovariance cov;
            if (item.random) {
                NevCovariance& r = squares[perTerm ? t : 0];
                if (perTerm) {
                    cov = r;
                    AddOuter(cov, es);
                    total += cov;
                } else {
                    AddOuter(total, es);
                }
                AddOuter(r, e);
            } else {
                double* sum = &sums[t * 3];
                const double sigma[3] = {sum[0] + es[0], sum[1] + es[1], sum[2] + es[2]};
                for (int j = 0; j < 3; ++j) sum[j] += e[j];
                cov = Outer(sigma);
                total += cov;
            }
            if (perTerm) terms[item.output] = cov;
        }
        out.total[k] = total;
        prev = cur;
        cur = next;
    }
    result = std::move(out);
    return true;
}

std::vector<StationPosition> MinimumCurvaturePositions(std::span<const SurveyPoint> stations) {
    std::vector<StationPosition> positions;
    positions.reserve(stations.size());
    double u[3] = {0, 0, 1};
    for (std::size_t k = 0; k < stations.size(); ++k) {
        const double i = stations[k].inclination * kRadian, a = stations[k].azimuth * kRadian;
        const double w[3] = {std::sin(i) * std::cos(a), std::sin(i) * std::sin(a), std::cos(i)};
        if (k == 0) {
            const double md = stations[0].md;
            positions.push_back({md * w[0], md * w[1], md * w[2]});
        } else {
            const double length = stations[k].md - stations[k - 1].md;
            const double chord = std::sqrt((w[0] - u[0]) * (w[0] - u[0]) +
                                           (w[1] - u[1]) * (w[1] - u[1]) +
                                           (w[2] - u[2]) * (w[2] - u[2]));
            // The dogleg from its chord; the ratio factor tan(b/2)/(b/2).
            const double half = std::asin(std::min(chord / 2, 1.0));
            const double factor = half > 1e-8 ? std::tan(half) / half : 1.0;
            const double scale = length / 2 * factor;
            const StationPosition& p = positions.back();
            positions.push_back({p.north + scale * (u[0] + w[0]), p.east + scale * (u[1] + w[1]),
                                 p.tvd + scale * (u[2] + w[2])});
        }
        std::copy(w, w + 3, u);
    }
    return positions;
}

}  // namespace velarn
