// Position uncertainty beyond ISCWSA's example wells: the surveys no
// workbook covers, the limits the formulas must keep, and the inputs that
// cannot be used.

#include "core/uncertainty/position_uncertainty.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace velarn {
namespace {

constexpr double kRad = std::numbers::pi / 180;

ErrorModel Rev5() {
    return *BuiltInErrorModel("iscwsa-mwd-rev5");
}
ErrorModel Rev4() {
    return *BuiltInErrorModel("iscwsa-mwd-rev4");
}

std::size_t TermIndex(const ErrorModel& m, const std::string& code) {
    for (std::size_t t = 0; t < m.terms.size(); ++t)
        if (m.terms[t].code == code) return t;
    ADD_FAILURE() << "no term " << code;
    return 0;
}

struct Survey {
    std::vector<SurveyPoint> stations;
    double dip = 72;
    double declination = -4;
    AzimuthReference reference = AzimuthReference::True;
    double convergence = 0;
};

UncertaintyInputs InputsOf(const Survey& s) {
    UncertaintyInputs in;
    in.stations = s.stations;
    in.totalField = 50000;
    in.dip = s.dip;
    in.declination = s.declination;
    in.azimuthReference = s.reference;
    in.convergence = s.convergence;
    return in;
}

UncertaintyResult Compute(const ErrorModel& model, const UncertaintyInputs& in,
                          bool perTerm = true) {
    UncertaintyResult r;
    std::string error;
    EXPECT_TRUE(ComputePositionUncertainty(model, in, perTerm, r, error)) << error;
    return r;
}

// A covariance a position can have: finite, no negative variance, no
// correlation beyond one.
void ExpectPossible(const NevCovariance& c, const std::string& where) {
    for (double v : {c.nn, c.ee, c.vv, c.ne, c.nv, c.ev}) ASSERT_TRUE(std::isfinite(v)) << where;
    const double slack = 1e-12 * std::max({c.nn, c.ee, c.vv, 1e-30});
    EXPECT_GE(c.nn, -slack) << where;
    EXPECT_GE(c.ee, -slack) << where;
    EXPECT_GE(c.vv, -slack) << where;
    EXPECT_LE(c.ne * c.ne, c.nn * c.ee * (1 + 1e-9) + slack * slack) << where;
    EXPECT_LE(c.nv * c.nv, c.nn * c.vv * (1 + 1e-9) + slack * slack) << where;
    EXPECT_LE(c.ev * c.ev, c.ee * c.vv * (1 + 1e-9) + slack * slack) << where;
}

double Relative(double a, double b) {
    return std::fabs(a - b) / std::max({std::fabs(a), std::fabs(b), 1e-300});
}

// Stations every `step` metres from `from`, the angles from `angles(md)`.
std::vector<SurveyPoint> Stations(double from, double step, int count,
                                  const std::function<std::pair<double, double>(double)>& angles) {
    std::vector<SurveyPoint> s;
    for (int k = 0; k < count; ++k) {
        const double md = from + step * k;
        const auto [inc, azi] = angles(md);
        s.push_back({md, inc, azi});
    }
    return s;
}

struct EdgeCase {
    const char* name;
    std::function<Survey()> survey;
};

class EdgeSurvey : public ::testing::TestWithParam<EdgeCase> {};

// Every term and the total at every station of both models is a possible
// covariance; the totals alone are the sum of the terms.
TEST_P(EdgeSurvey, EveryTermIsAPossibleCovarianceAndTheTotalsAgree) {
    const Survey s = GetParam().survey();
    for (const ErrorModel& model : {Rev5(), Rev4()}) {
        SCOPED_TRACE(model.name);
        const UncertaintyInputs in = InputsOf(s);
        const UncertaintyResult terms = Compute(model, in, true);
        const UncertaintyResult totals = Compute(model, in, false);
        ASSERT_EQ(terms.total.size(), s.stations.size());
        ASSERT_EQ(totals.total.size(), s.stations.size());
        for (std::size_t k = 0; k < s.stations.size(); ++k) {
            const std::string at = "station " + std::to_string(k);
            ExpectPossible(terms.total[k], at + " total");
            for (std::size_t t = 0; t < model.terms.size(); ++t)
                ExpectPossible(terms.Term(k, t), at + " " + model.terms[t].code);
            const NevCovariance& a = totals.total[k];
            const NevCovariance& b = terms.total[k];
            const double scale = std::max({b.nn, b.ee, b.vv, 1e-30});
            for (const auto& [x, y] : {std::pair{a.nn, b.nn},
                                       {a.ee, b.ee},
                                       {a.vv, b.vv},
                                       {a.ne, b.ne},
                                       {a.nv, b.nv},
                                       {a.ev, b.ev}})
                EXPECT_LE(std::fabs(x - y), 1e-12 * scale) << at;
        }
        // The first station carries no error.
        EXPECT_EQ(terms.total[0].nn, 0);
        EXPECT_EQ(terms.total[0].vv, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Surveys, EdgeSurvey,
    ::testing::Values(
        EdgeCase{"CoursesShorterThanTenMetres",
                 [] {
                     Survey s;
                     s.stations = Stations(0, 2.5, 40, [](double md) {
                         return std::pair{md * 0.8, 45.0 + md * 0.3};
                     });
                     s.stations.push_back({s.stations.back().md + 0.01, 80.1, 75});
                     return s;
                 }},
        EdgeCase{"InclinationAbove90Degrees",
                 [] {
                     Survey s;
                     s.stations = Stations(0, 30, 60, [](double md) {
                         return std::pair{std::min(md * 0.12, 135.0), 120.0};
                     });
                     return s;
                 }},
        EdgeCase{"AzimuthCrossingNorth",
                 [] {
                     Survey s;
                     s.stations = Stations(0, 30, 40, [](double md) {
                         return std::pair{std::min(md / 10, 88.0), std::fmod(300 + md / 10, 360.0)};
                     });
                     return s;
                 }},
        EdgeCase{"VerticalStretchMidWell",
                 [] {
                     Survey s;
                     for (auto [md, inc] : {std::pair{0.0, 0.0},
                                            {30.0, 3.0},
                                            {60.0, 1.0},
                                            {90.0, 0.0},
                                            {120.0, 0.0},
                                            {150.0, 0.0},
                                            {180.0, 2.0},
                                            {210.0, 6.0},
                                            {240.0, 0.0}})
                         s.stations.push_back({md, inc, 215});
                     return s;
                 }},
        EdgeCase{"UpToStraightUp",
                 [] {
                     Survey s;
                     s.stations = Stations(0, 30, 40, [](double md) {
                         return std::pair{std::min(md / 5, 180.0), 30.0};
                     });
                     return s;
                 }},
        EdgeCase{"SouthernHemisphere",
                 [] {
                     Survey s;
                     s.dip = -63;
                     s.declination = 21;
                     s.stations = Stations(0, 30, 50, [](double md) {
                         return std::pair{std::min(md / 12, 70.0), 250.0};
                     });
                     return s;
                 }},
        EdgeCase{"GridAzimuthsWithConvergence",
                 [] {
                     Survey s;
                     s.reference = AzimuthReference::Grid;
                     s.convergence = -2.7;
                     s.stations = Stations(0, 30, 50, [](double md) {
                         return std::pair{std::min(md / 15, 60.0), 1.0};
                     });
                     return s;
                 }},
        EdgeCase{"OneStation",
                 [] {
                     Survey s;
                     s.stations = {{0, 0, 0}};
                     return s;
                 }},
        EdgeCase{"TwoStations",
                 [] {
                     Survey s;
                     s.stations = {{100, 10, 45}, {130, 12, 47}};
                     return s;
                 }},
        EdgeCase{"DuplicateDepths",
                 [] {
                     Survey s;
                     s.stations = {{0, 0, 0},    {0, 0, 0},      {30, 5, 10},  {60, 10, 12},
                                   {60, 10, 12}, {60, 10.2, 12}, {90, 15, 14}, {90, 15, 14}};
                     return s;
                 }},
        EdgeCase{"TieOnBelowTheSurface",
                 [] {
                     Survey s;
                     s.stations = Stations(1500, 30, 20, [](double md) {
                         return std::pair{30 + (md - 1500) / 30, 200.0};
                     });
                     return s;
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// XYM3E and XYM4E on a vertical hole: with courses under 10 m the minimum
// course length factor sqrt(10 / course) keeps the random error per length
// that of 10 m courses. At depth D after N courses of length L (the first
// counted in full) the variance is m^2 (N L^2 + L^2 / 2) times the factor's
// square.
TEST(CourseLengthFactorTest, KeepsTheShortCoursesRandomMisalignmentPerLength) {
    const ErrorModel model = Rev5();
    const double m = 0.3 * kRad;
    const std::size_t xym3 = TermIndex(model, "XYM3E"), xym4 = TermIndex(model, "XYM4E");
    for (const double step : {0.5, 2.5, 5.0, 10.0, 30.0}) {
        SCOPED_TRACE(step);
        const int courses = static_cast<int>(std::lround(300 / step));
        Survey s;
        s.stations = Stations(0, step, courses + 1, [](double) { return std::pair{0.0, 0.0}; });
        const UncertaintyResult r = Compute(model, InputsOf(s));
        const double factor2 = std::max(1.0, 10 / step);
        const double expected = m * m * (courses * step * step + step * step / 2) * factor2;
        const NevCovariance& a = r.Term(static_cast<std::size_t>(courses), xym3);
        const NevCovariance& b = r.Term(static_cast<std::size_t>(courses), xym4);
        EXPECT_NEAR(a.nn, expected, 1e-12 * expected);
        EXPECT_EQ(a.ee, 0);
        EXPECT_NEAR(b.ee, expected, 1e-12 * expected);
        EXPECT_EQ(b.nn, 0);
    }
}

// A repeated depth reads the station above it again: its course, and so
// its course length factor, is the one to that station. On a vertical hole
// every 5 m with 10 m read twice, the random misalignment at 20 m is
// m^2 x 2 x (7.5^2 + 2.5^2 + 2.5^2 + 5^2 + 2.5^2) = m^2 x 200 m2.
TEST(CourseLengthFactorTest, ARepeatedDepthKeepsTheCourseToTheStationAbove) {
    const ErrorModel model = Rev5();
    const double m = 0.3 * kRad;
    Survey s;
    s.stations = {{0, 0, 0}, {5, 0, 0}, {10, 0, 0}, {10, 0, 0}, {15, 0, 0}, {20, 0, 0}};
    const UncertaintyResult r = Compute(model, InputsOf(s));
    EXPECT_NEAR(r.Term(5, TermIndex(model, "XYM3E")).nn, m * m * 200, 1e-12 * m * m * 200);
    EXPECT_NEAR(r.Term(5, TermIndex(model, "XYM4E")).ee, m * m * 200, 1e-12 * m * m * 200);
}

// Through a vertical station the terms that divide by sin I (ABXY-TI2S,
// XYM3E, XYM4E; Rev 4's XYM3, XYM4) take their limits: the covariance just
// off vertical is the one at vertical, at 0 and at 180 degrees, whatever
// the azimuth. Every other station is vertical, so that a singular form's
// sign shows against its regular neighbours'.
struct LimitCase {
    const char* name;
    double vertical;  // the inclination the limit is taken at
    double beside;    // just outside the limit
    double azimuth;
    bool firstFull;
};

class VerticalLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(VerticalLimit, TheSingularFormsAreTheLimitsOfTheRegularOnes) {
    const LimitCase& c = GetParam();
    auto survey = [&c](double odd) {
        Survey s;
        for (int k = 0; k < 7; ++k)
            s.stations.push_back({30.0 * k, k % 2 == 1 ? odd : c.beside, c.azimuth});
        return s;
    };
    for (const ErrorModel& base : {Rev5(), Rev4()}) {
        SCOPED_TRACE(base.name);
        ErrorModel model = base;
        model.firstIntervalFull = c.firstFull;
        const Survey at = survey(c.vertical), off = survey(c.beside);
        const UncertaintyResult a = Compute(model, InputsOf(at)), b = Compute(model, InputsOf(off));
        int singular = 0;
        for (std::size_t t = 0; t < model.terms.size(); ++t) {
            const WeightingFunction f = model.terms[t].function;
            if (f != WeightingFunction::ABXY_TI2 && f != WeightingFunction::XYM3 &&
                f != WeightingFunction::XYM4 && f != WeightingFunction::XYM3E &&
                f != WeightingFunction::XYM4E)
                continue;
            ++singular;
            for (std::size_t k = 1; k < at.stations.size(); ++k) {
                const NevCovariance& x = a.Term(k, t);
                const NevCovariance& y = b.Term(k, t);
                const double scale = std::max({x.nn, x.ee, x.vv, y.nn, y.ee, y.vv});
                EXPECT_GT(scale, 0) << model.terms[t].code;
                for (const auto& [p, q] : {std::pair{x.nn, y.nn},
                                           {x.ee, y.ee},
                                           {x.vv, y.vv},
                                           {x.ne, y.ne},
                                           {x.nv, y.nv},
                                           {x.ev, y.ev}})
                    EXPECT_LE(std::fabs(p - q), 1e-4 * scale)
                        << model.terms[t].code << " at station " << k;
            }
        }
        EXPECT_EQ(singular, 3);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stations, VerticalLimit,
    ::testing::Values(LimitCase{"DownFacingNorth", 0, 3e-4, 0, true},
                      LimitCase{"DownFacingSouthwest", 0, 3e-4, 225, true},
                      LimitCase{"DownFacingEastFirstIntervalByHalf", 0, 3e-4, 90, false},
                      LimitCase{"UpFacingNorthNortheast", 180, 180 - 3e-4, 30, true},
                      LimitCase{"UpFacingWestNorthwestByHalf", 180, 180 - 3e-4, 290, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The first interval's inclination and azimuth derivatives count in full
// (Rev 5.1) or by half (Rev 4): at the first station a term weighing only
// inclination or azimuth has four times the variance in full; the depth and
// XCL terms do not change. The override takes the place of the model's rule.
TEST(FirstIntervalTest, InFullIsFourTimesTheInclinationAndAzimuthVarianceOfHalf) {
    Survey s;
    s.stations = {{0, 10, 40}, {30, 12, 42}, {60, 14, 44}, {90, 16, 46}};
    UncertaintyInputs in = InputsOf(s);
    const ErrorModel model = Rev5();
    in.firstIntervalFull = true;
    const UncertaintyResult full = Compute(model, in);
    in.firstIntervalFull = false;
    const UncertaintyResult half = Compute(model, in);
    for (std::size_t t = 0; t < model.terms.size(); ++t) {
        const ErrorTerm& term = model.terms[t];
        const bool unchanged = term.code == "DRFR" || term.code == "DSFS" || term.code == "DSTG" ||
                               term.code == "XCLA" || term.code == "XCLH";
        const double ratio = unchanged ? 1 : 4;
        const NevCovariance& f = full.Term(1, t);
        const NevCovariance& h = half.Term(1, t);
        for (const auto& [a, b] : {std::pair{f.nn, h.nn}, {f.ee, h.ee}, {f.vv, h.vv}})
            EXPECT_NEAR(a, ratio * b, 1e-12 * std::fabs(a)) << term.code;
        if (!unchanged) {
            EXPECT_GT(f.nn + f.ee + f.vv, 0) << term.code;
        }
    }
    // Without an override each model keeps its own rule.
    in.firstIntervalFull.reset();
    const UncertaintyResult own = Compute(model, in);
    EXPECT_EQ(own.total[1].nn, full.total[1].nn);
    ErrorModel byHalf = model;
    byHalf.firstIntervalFull = false;
    EXPECT_EQ(Compute(byHalf, in).total[1].nn, half.total[1].nn);
}

// A grid azimuth plus the convergence is the true azimuth.
TEST(AzimuthReferenceTest, GridAzimuthsWithConvergenceAreTheTrueAzimuths) {
    Survey grid;
    grid.reference = AzimuthReference::Grid;
    grid.convergence = 3.25;
    grid.stations = Stations(0, 30, 30, [](double md) {
        return std::pair{std::min(md / 10, 80.0), 358.0 + md / 100};
    });
    Survey truth = grid;
    truth.reference = AzimuthReference::True;
    for (SurveyPoint& p : truth.stations) p.azimuth += grid.convergence;
    const ErrorModel model = Rev5();
    const UncertaintyResult a = Compute(model, InputsOf(grid)), b = Compute(model, InputsOf(truth));
    ASSERT_EQ(a.terms.size(), b.terms.size());
    for (std::size_t i = 0; i < a.terms.size(); ++i) {
        EXPECT_EQ(a.terms[i].nn, b.terms[i].nn);
        EXPECT_EQ(a.terms[i].ev, b.terms[i].ev);
    }
}

// Turning the whole well about the vertical (true azimuths and declination
// alike, so that magnetic azimuths stay) turns the covariances with it: the
// high side-lateral-along hole covariances stay, across north or not, for
// every term but the two misalignments XYM3E and XYM4E, which are the north
// and east components of one misalignment: their sum stays.
TEST(AzimuthReferenceTest, TurningTheWellAcrossNorthTurnsItsCovariancesWithIt) {
    Survey across;
    across.stations = Stations(0, 30, 40, [](double md) {
        return std::pair{std::min(md / 8, 90.0), std::fmod(340 + md / 30, 360.0)};
    });
    const double turn = 47.5;
    Survey turned = across;
    turned.declination += turn;
    for (SurveyPoint& p : turned.stations) p.azimuth += turn;
    const ErrorModel model = Rev5();
    const UncertaintyResult a = Compute(model, InputsOf(across)),
                            b = Compute(model, InputsOf(turned));
    const std::size_t xym3 = TermIndex(model, "XYM3E"), xym4 = TermIndex(model, "XYM4E");
    for (std::size_t k = 1; k < across.stations.size(); ++k) {
        const double inc = across.stations[k].inclination * kRad;
        auto hla = [&](const UncertaintyResult& r, const Survey& s, std::size_t t) {
            NevCovariance c = r.Term(k, t);
            if (t == xym3) c += r.Term(k, xym4);
            return ToHighSideLateralAlong(c, inc, s.stations[k].azimuth * kRad);
        };
        for (std::size_t t = 0; t < model.terms.size(); ++t) {
            if (t == xym4) continue;
            const HlaCovariance x = hla(a, across, t), y = hla(b, turned, t);
            const double scale = std::max({x.hh, x.ll, x.aa, 1e-30});
            for (const auto& [p, q] : {std::pair{x.hh, y.hh},
                                       {x.ll, y.ll},
                                       {x.aa, y.aa},
                                       {x.hl, y.hl},
                                       {x.ha, y.ha},
                                       {x.la, y.la}})
                EXPECT_LE(std::fabs(p - q), 1e-9 * scale)
                    << model.terms[t].code << " at station " << k;
        }
    }
}

// XCLA weighs the sine of the azimuth change, taken across north as the
// short way round: 359 to 1 degree is a change of 2 degrees.
TEST(XclTest, AzimuthChangeAcrossNorthIsTheShortWayRound) {
    Survey s;
    s.stations = {{0, 90, 357}, {30, 90, 359}, {60, 90, 1}};
    const ErrorModel model = Rev5();
    const UncertaintyResult r = Compute(model, InputsOf(s));
    const std::size_t xcla = TermIndex(model, "XCLA");
    // A random term: the lateral errors of both courses, each across its station.
    const double x = 0.167 * 30 * std::max(std::sin(2 * kRad), kDefaultTortuosity * 30);
    const NevCovariance& c = r.Term(2, xcla);
    EXPECT_NEAR(c.nn, 2 * x * x * std::pow(std::sin(1 * kRad), 2), 1e-12 * c.ee);
    EXPECT_NEAR(c.ee, 2 * x * x * std::pow(std::cos(1 * kRad), 2), 1e-12 * c.ee);
    EXPECT_NEAR(c.ne, 0, 1e-12 * c.ee);
    EXPECT_EQ(c.vv, 0);
}

// After a vertical station the azimuth has no meaning: its change to the
// next station does not count, only the tortuosity floor.
TEST(XclTest, NoAzimuthChangeFromAVerticalStation) {
    Survey s;
    s.stations = {{0, 0, 0}, {30, 5, 90}};
    const ErrorModel model = Rev5();
    const UncertaintyResult r = Compute(model, InputsOf(s));
    const double x = 0.167 * 30 * kDefaultTortuosity * 30;
    const NevCovariance& c = r.Term(1, TermIndex(model, "XCLA"));
    EXPECT_NEAR(c.nn, x * x, 1e-12 * x * x);
    EXPECT_NEAR(c.ee, 0, 1e-12 * x * x);
}

// With tortuosity alone (no turn, no build) the XCL terms grow by their
// floor: magnitude x course x tortuosity x course at every station.
TEST(XclTest, AStraightHoleTakesTheTortuosityFloor) {
    Survey s;
    s.stations = Stations(0, 30, 5, [](double) { return std::pair{45.0, 60.0}; });
    UncertaintyInputs in = InputsOf(s);
    in.tortuosity = 0.001;
    const ErrorModel model = Rev5();
    const UncertaintyResult r = Compute(model, in);
    const double step = 0.167 * 30 * 0.001 * 30;
    const HlaCovariance a =
        ToHighSideLateralAlong(r.Term(4, TermIndex(model, "XCLA")), 45 * kRad, 60 * kRad);
    const HlaCovariance h =
        ToHighSideLateralAlong(r.Term(4, TermIndex(model, "XCLH")), 45 * kRad, 60 * kRad);
    EXPECT_NEAR(a.ll, 4 * step * step, 1e-12 * a.ll);
    EXPECT_NEAR(h.hh, 4 * step * step, 1e-12 * h.hh);
}

// A repeated depth is the same station read again: the systematic terms
// there and below are those of the survey without it.
TEST(DuplicateDepthTest, SystematicTermsAreThoseOfTheSurveyWithoutTheRepeat) {
    Survey once;
    once.stations = {{0, 0, 0}, {30, 4, 20}, {60, 9, 24}, {90, 14, 28}, {120, 18, 30}};
    Survey twice = once;
    twice.stations.insert(twice.stations.begin() + 2, twice.stations[2]);
    const ErrorModel model = Rev5();
    const UncertaintyResult a = Compute(model, InputsOf(once)), b = Compute(model, InputsOf(twice));
    for (std::size_t k = 2; k < once.stations.size(); ++k) {
        // The repeat is station 2 of `twice`; station k of `once` is k + 1 there.
        for (const std::size_t kb : {k + 1, k == 2 ? std::size_t{2} : k + 1}) {
            for (std::size_t t = 0; t < model.terms.size(); ++t) {
                if (model.terms[t].propagation == Propagation::Random) continue;
                const NevCovariance& x = a.Term(k, t);
                const NevCovariance& y = b.Term(kb, t);
                const double scale = std::max({x.nn, x.ee, x.vv, 1e-30});
                EXPECT_LE(std::fabs(x.nn - y.nn), 1e-12 * scale) << model.terms[t].code << " " << k;
                EXPECT_LE(std::fabs(x.ev - y.ev), 1e-12 * scale) << model.terms[t].code << " " << k;
            }
        }
    }
}

// The declination terms do not see the sign of the dip (1 / cos dip); the
// accelerometer terms do (tan dip).
TEST(SouthernHemisphereTest, DeclinationTermsIgnoreTheSignOfTheDipAndSensorTermsDoNot) {
    Survey north;
    north.stations = Stations(0, 30, 20, [](double md) { return std::pair{md / 10, 100.0}; });
    Survey south = north;
    south.dip = -north.dip;
    const ErrorModel model = Rev5();
    const UncertaintyResult n = Compute(model, InputsOf(north)),
                            s = Compute(model, InputsOf(south));
    const std::size_t last = north.stations.size() - 1;
    for (const char* code : {"DEC-U", "DBH-U", "DBHR", "MBXY-TI2S", "AMIL"}) {
        const std::size_t t = TermIndex(model, code);
        EXPECT_LE(Relative(n.Term(last, t).nn, s.Term(last, t).nn), 1e-13) << code;
    }
    for (const char* code : {"ABXY-TI1S", "ABZ", "MSXY-TI1S"}) {
        const std::size_t t = TermIndex(model, code);
        EXPECT_GT(Relative(n.Term(last, t).nn, s.Term(last, t).nn), 1e-3) << code;
    }
}

TEST(OneStationTest, HasOneRowWithoutError) {
    Survey s;
    s.stations = {{250, 30, 40}};
    const ErrorModel model = Rev5();
    const UncertaintyResult r = Compute(model, InputsOf(s));
    ASSERT_EQ(r.total.size(), 1u);
    ASSERT_EQ(r.terms.size(), model.terms.size());
    EXPECT_EQ(r.total[0].nn, 0);
    for (const NevCovariance& c : r.terms) EXPECT_EQ(c.vv, 0);
    Survey none;
    EXPECT_TRUE(Compute(model, InputsOf(none)).total.empty());
}

// The TVD the survey gives weighs the depth stretch (DSTG = MD x TVD), and
// minimum curvature's is taken without one.
TEST(TvdTest, AGivenTvdWeighsTheDepthStretch) {
    Survey s;
    s.stations = {{0, 0, 0}, {100, 0, 0}, {200, 0, 0}};
    UncertaintyInputs in = InputsOf(s);
    const ErrorModel model = Rev5();
    const std::size_t dstg = TermIndex(model, "DSTG");
    const double own = Compute(model, in).Term(2, dstg).vv;
    const std::vector<double> tvd = {0, 50, 100};
    in.tvd = tvd;
    const double given = Compute(model, in).Term(2, dstg).vv;
    // On a vertical hole the stretch is 2.5e-7 x MD x TVD along it.
    EXPECT_NEAR(own, std::pow(2.5e-7 * 200 * 200, 2), 1e-18);
    EXPECT_NEAR(given, std::pow(2.5e-7 * 200 * 100, 2), 1e-18);
}

TEST(MinimumCurvatureTest, PlacesAStraightHoleAndAQuarterCircle) {
    const std::vector<StationPosition> straight =
        MinimumCurvaturePositions(std::vector<SurveyPoint>{{100, 60, 90}, {200, 60, 90}});
    EXPECT_NEAR(straight[0].tvd, 50, 1e-12);
    EXPECT_NEAR(straight[1].east, 200 * std::sin(60 * kRad), 1e-12);
    EXPECT_NEAR(straight[1].north, 0, 1e-12);
    // From vertical to horizontal north over a quarter circle of radius R.
    const double r = 500;
    const std::vector<StationPosition> arc = MinimumCurvaturePositions(
        std::vector<SurveyPoint>{{0, 0, 0}, {r * std::numbers::pi / 2, 90, 0}});
    EXPECT_NEAR(arc[1].tvd, r, 1e-9);
    EXPECT_NEAR(arc[1].north, r, 1e-9);
    EXPECT_NEAR(arc[1].east, 0, 1e-12);
}

// A model whose terms read neither the magnetic reference nor gravity (a
// gyro's depth terms, say) needs neither.
TEST(ReferenceTest, AModelWithoutMagneticTermsNeedsNoField) {
    ErrorModel depthOnly;
    std::string error;
    ASSERT_TRUE(
        ParseErrorModel("code,weighting_function,magnitude,unit,propagation\n"
                        "DRFR,DREF,0.35,m,R\nXYM1,XYM1,0.1,deg,S\n",
                        "gyro.csv", depthOnly, error))
        << error;
    EXPECT_FALSE(ReadsMagneticReference(depthOnly));
    EXPECT_FALSE(ReadsGravity(depthOnly));
    EXPECT_TRUE(ReadsMagneticReference(Rev4()));
    EXPECT_TRUE(ReadsGravity(Rev5()));
    UncertaintyInputs in;
    const std::vector<SurveyPoint> stations = {{0, 0, 0}, {30, 5, 10}, {60, 10, 20}};
    in.stations = stations;
    in.totalField = 0;
    in.dip = 90;
    in.gravity = 0;
    UncertaintyResult r;
    ASSERT_TRUE(ComputePositionUncertainty(depthOnly, in, false, r, error)) << error;
    ExpectPossible(r.total[2], "last station");
    EXPECT_GT(r.total[2].vv, 0);
}

struct BadInput {
    const char* name;
    std::function<void(UncertaintyInputs&, std::vector<SurveyPoint>&, std::vector<double>&)> spoil;
    const char* said;
};

class RefusedInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(RefusedInput, IsSaidAndLeavesTheResultAlone) {
    std::vector<SurveyPoint> stations = {{0, 0, 0}, {30, 5, 10}, {60, 10, 20}};
    std::vector<double> tvd;
    UncertaintyInputs in;
    in.totalField = 50000;
    in.dip = 70;
    GetParam().spoil(in, stations, tvd);
    in.stations = stations;
    if (!tvd.empty()) in.tvd = tvd;
    UncertaintyResult r;
    r.total.resize(7);
    std::string error;
    EXPECT_FALSE(ComputePositionUncertainty(Rev5(), in, false, r, error));
    EXPECT_NE(error.find(GetParam().said), std::string::npos) << error;
    EXPECT_EQ(r.total.size(), 7u);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, RefusedInput,
    ::testing::Values(
        BadInput{"DepthGoingUp", [](auto&, auto& s, auto&) { s[2].md = 20; },
                 "station 3: the depth decreases"},
        BadInput{"InclinationBeyond180", [](auto&, auto& s, auto&) { s[1].inclination = 181; },
                 "station 2: the inclination is outside"},
        BadInput{"AzimuthNotANumber", [](auto&, auto& s, auto&) { s[1].azimuth = NAN; },
                 "station 2: the depth, inclination and azimuth must be numbers"},
        BadInput{"NoTotalField", [](auto& in, auto&, auto&) { in.totalField = 0; }, "total field"},
        BadInput{"VerticalField", [](auto& in, auto&, auto&) { in.dip = -90; }, "dip"},
        BadInput{"NoGravity", [](auto& in, auto&, auto&) { in.gravity = 0; }, "gravity"},
        BadInput{"NegativeTortuosity", [](auto& in, auto&, auto&) { in.tortuosity = -1; },
                 "tortuosity"},
        BadInput{"TvdNotOnePerStation",
                 [](auto&, auto&, auto& t) {
                     t = {0, 30};
                 },
                 "not one per station"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velarn
