// The forms a covariance is shown in: the ellipse, the vertical sigma, the
// high side-lateral-along hole frame and a frame turned to grid north.

#include "core/uncertainty/covariance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

namespace velarn {
namespace {

// TurnNorth and ToHighSideLateralAlong take radians, while EllipseOf gives its azimuth in degrees.
constexpr double kRad = std::numbers::pi / 180;

// The covariance is written in the field order nn, ee, vv, ne, nv, ev. The factor k multiplies the
// semi-axes, which are standard deviations, not the variances: with ee = 4 and k = 2 the
// semi-major axis is 2 x 2 = 4.
struct EllipseCase {
    const char* name;
    NevCovariance c;
    double k;
    double semiMajor, semiMinor, majorAzimuth;
};

class Ellipse : public ::testing::TestWithParam<EllipseCase> {};

TEST_P(Ellipse, AxesAndDirectionOfTheMajorAxis) {
    const EllipseCase& t = GetParam();
    const HorizontalEllipse e = EllipseOf(t.c, t.k);
    EXPECT_NEAR(e.semiMajor, t.semiMajor, 1e-12);
    EXPECT_NEAR(e.semiMinor, t.semiMinor, 1e-12);
    EXPECT_NEAR(e.majorAzimuth, t.majorAzimuth, 1e-9);
}

// At k = 1 the semi-axes are the square roots of the horizontal part's eigenvalues. For nn = ee =
// 2.5 and ne = 1.5 these are 2.5 + 1.5 = 4 and 2.5 - 1.5 = 1, so the axes are 2 and 1; a positive
// ne puts the major axis at 45 degrees, a negative one at 135. In a circle no direction stands
// out, and azimuth 0 is expected.
INSTANTIATE_TEST_SUITE_P(
    Covariances, Ellipse,
    ::testing::Values(
        EllipseCase{"LongerNorthSouth", {4, 1, 9, 0, 0, 0}, 1, 2, 1, 0},
        EllipseCase{"LongerEastWestAtTwoSigma", {1, 4, 9, 0, 0, 0}, 2, 4, 2, 90},
        EllipseCase{"AlongNortheast", {2.5, 2.5, 0, 1.5, 0, 0}, 1, 2, 1, 45},
        EllipseCase{"AlongNorthwest", {2.5, 2.5, 0, -1.5, 0, 0}, 1, 2, 1, 135},
        EllipseCase{"CircleHasAzimuthZero",
                    {3, 3, 1, 0, 0.5, 0.5},
                    3,
                    3 * std::sqrt(3.0),
                    3 * std::sqrt(3.0),
                    0},
        EllipseCase{"DegenerateLineHasNoMinorAxis", {1, 1, 0, 1, 0, 0}, 1, std::sqrt(2.0), 0, 45},
        EllipseCase{"NoUncertainty", {0, 0, 0, 0, 0, 0}, 2, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VerticalSigmaTest, IsTheRootOfTheVerticalVarianceTimesK) {
    EXPECT_DOUBLE_EQ(VerticalSigma({1, 1, 2.25, 0, 0, 0}, 2), 3.0);
    EXPECT_EQ(VerticalSigma({}, 3), 0.0);
}

TEST(TurnNorthTest, TurnsTheEllipseAndKeepsItsAxesAndTheVertical) {
    const NevCovariance c{5, 2, 3, 1.2, -0.4, 0.7};
    const NevCovariance g = TurnNorth(c, 10 * kRad);
    // The major axis of c lies at half of atan2(2 x 1.2, 5 - 2), about 19.3 degrees, so taking 10
    // off stays above zero and needs no wrap.
    const HorizontalEllipse a = EllipseOf(c, 1), b = EllipseOf(g, 1);
    EXPECT_NEAR(b.semiMajor, a.semiMajor, 1e-12);
    EXPECT_NEAR(b.semiMinor, a.semiMinor, 1e-12);
    // Seen from a north turned 10 degrees clockwise, the axis lies 10 less.
    EXPECT_NEAR(b.majorAzimuth, a.majorAzimuth - 10, 1e-9);
    EXPECT_EQ(g.vv, c.vv);
    // The pair nv and ev turns like the north and east parts of a vector, so the sum of the
    // squares stays while each one changes.
    EXPECT_NEAR(g.nv * g.nv + g.ev * g.ev, c.nv * c.nv + c.ev * c.ev, 1e-12);
    const NevCovariance back = TurnNorth(g, -10 * kRad);
    EXPECT_NEAR(back.nn, c.nn, 1e-12);
    EXPECT_NEAR(back.ne, c.ne, 1e-12);
    EXPECT_NEAR(back.ev, c.ev, 1e-12);
}

TEST(HighSideLateralAlongTest, AtAVerticalStationFacingNorthIsTheNevFrame) {
    const NevCovariance c{1, 2, 3, 0.1, 0.2, 0.3};
    const HlaCovariance h = ToHighSideLateralAlong(c, 0, 0);
    EXPECT_DOUBLE_EQ(h.hh, 1);
    EXPECT_DOUBLE_EQ(h.ll, 2);
    EXPECT_DOUBLE_EQ(h.aa, 3);
    EXPECT_DOUBLE_EQ(h.hl, 0.1);
    EXPECT_DOUBLE_EQ(h.ha, 0.2);
    EXPECT_DOUBLE_EQ(h.la, 0.3);
}

TEST(HighSideLateralAlongTest, AHorizontalStationFacingEastLooksUpWestAndEast) {
    // High side is up (-V), lateral is west (-N), along hole is east.
    const NevCovariance c{1, 2, 3, 0.1, 0.2, 0.3};
    const HlaCovariance h = ToHighSideLateralAlong(c, 90 * kRad, 90 * kRad);
    EXPECT_NEAR(h.hh, 3, 1e-15);
    EXPECT_NEAR(h.ll, 1, 1e-15);
    EXPECT_NEAR(h.aa, 2, 1e-15);
    // The signs of the axes multiply: hl is (-V)(-N) = nv = 0.2, ha is (-V)(E) = -ev = -0.3 and la
    // is (-N)(E) = -ne = -0.1.
    EXPECT_NEAR(h.hl, 0.2, 1e-15);
    EXPECT_NEAR(h.ha, -0.3, 1e-15);
    EXPECT_NEAR(h.la, -0.1, 1e-15);
}

TEST(ScaledTest, ScalesEveryElement) {
    const NevCovariance s = Scaled({1, 2, 3, 4, 5, 6}, 0.5);
    EXPECT_EQ(s.nn, 0.5);
    EXPECT_EQ(s.ee, 1);
    EXPECT_EQ(s.vv, 1.5);
    EXPECT_EQ(s.ne, 2);
    EXPECT_EQ(s.nv, 2.5);
    EXPECT_EQ(s.ev, 3);
}

}  // namespace
}  // namespace velarn
