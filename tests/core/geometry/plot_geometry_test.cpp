/*
 * Checks the numbers behind the survey plots: axis ranges and label spacing, the smoothed path,
 * thinning of points before drawing, tolerance flags and edits of header values. The larger tests
 * build shots from depths and directions, let RecomputeSurvey fill in positions, path samples and
 * a PlotGeometry, and then compare the three with each other. Positions in the survey are in
 * metres, while the geometry is in display units, so tests with a length factor divide before
 * comparing. PathPoints must be given its size before the recompute, which fills the samples but
 * keeps their number.
 */
#include "core/geometry/plot_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "core/common/units.h"
#include "core/probe/reduction.h"
#include "core/survey/header_edit.h"
#include "core/survey/trajectory.h"
#include "survey_fixtures.h"

namespace velarn {
namespace {

using testing::Collar;
using testing::Shot;

// The vector is east, north, up. A dip of -60 at azimuth 30 gives 0.5 * 0.5 = 0.25 east, 0.5 *
// 0.866 = 0.433 north and -0.866 up, so a negative dip points downwards.
Vec3 Direction(double dipDeg, double azDeg) {
    // Dip from the horizontal, negative down; azimuth from north.
    const double d = dipDeg * kRadiansPerDegree, a = azDeg * kRadiansPerDegree;
    return {std::cos(d) * std::sin(a), std::cos(d) * std::cos(a), std::sin(d)};
}

// A hole that dips and turns steadily: every interval bends.
Survey CurvedSurvey(int count) {
    // Only depths and directions are set. Positions stay unset until RecomputeSurvey, and the path
    // has five samples for each shot, so ten shots give fifty.
    Survey survey;
    for (int i = 0; i < count; ++i) {
        survey.Shots.push_back(Shot(i, 10.0 + 7.5 * i, Direction(-60 - 0.4 * i, 30 + 1.1 * i)));
    }
    survey.PathPoints.resize(5 * survey.Shots.size());
    return survey;
}

// A path point holds easting, northing and elevation in that order, in the same units as the
// shot's own fields.
void ExpectSamePoint(const Vec3& path, const ShotRecord& shot, double tol) {
    EXPECT_NEAR(path[0], shot.easting, tol);
    EXPECT_NEAR(path[1], shot.northing, tol);
    EXPECT_NEAR(path[2], shot.elevation, tol);
}

TEST(MagneticChecks, BoundsPassAndChecksCombine) {
    SurveySettings s;
    // The field's spread is a percentage of the normal, 2 % of 50000 being 1000 either way,
    // whereas the dip's spread is in degrees. Both bounds belong to the accepted range.
    s.MagFieldNormal = 50000;
    s.MagFieldSpread = 2;  // 49000 .. 51000
    s.MagDipNormal = 60;
    s.MagDipSpread = 1.5;  // 58.5 .. 61.5
    struct Case {
        bool checkField, checkDip;
        double field, dip;
        bool out;
    };
    const Case cases[] = {
        {true, false, 51000, 0, false},  // exactly on the upper bound
        {true, false, 49000, 0, false},  // exactly on the lower bound
        {true, false, 51000.001, 0, true}, {true, false, 48999.999, 0, true},
        {false, false, 90000, 0, false},    // both checks off
        {false, true, 90000, 61.5, false},  // only the dip is checked
        {false, true, 50000, 61.6, true},  {false, true, 50000, 58.4, true},
        {true, true, 50000, 70, true},  // the dip alone flags it
        {true, true, 52000, 60, true},  // the field alone flags it
        {true, true, 50000, 60, false},
    };
    for (const Case& c : cases) {
        s.CheckField = c.checkField;
        s.CheckDip = c.checkDip;
        ShotRecord shot;
        shot.magField = c.field;
        shot.magDip = c.dip;
        // The flag starts as set, so the cases that expect 0 also show that an old flag is
        // cleared, even with both checks off.
        shot.outOfTolerance = 1;  // reset by every check
        MarkMagneticChecks(&shot, 1, s);
        EXPECT_EQ(shot.outOfTolerance, c.out ? 1 : 0) << c.field << " " << c.dip;
    }
}

TEST(MagneticChecks, ZeroSpreadsFromTheLoaderNeverFlag) {
    // The loader turns the checks off when the spreads are 0.
    SurveySettings s;
    // Neither check is turned on in these settings, so a field of 1e6 and a dip of -80 are not
    // flagged even though the values are far from any normal.
    ShotRecord shot;
    shot.magField = 1e6;
    shot.magDip = -80;
    EXPECT_FALSE(ShotOutOfTolerance(shot, s));
}

// The increment is the greatest power of ten below the span, with 0.1 as the least. A span of
// exactly 10 therefore gives 1, and 10.5 gives 10. Just above a power of ten this leaves very few
// labels, which LabelIncrement makes up for.
TEST(NiceIncrement, Table) {
    const std::pair<double, double> cases[] = {
        {0.055, 0.1}, {0.5, 0.1}, {1.0, 0.1}, {1.1, 1},    {5.5, 1},     {10, 1},
        {10.5, 10},   {100, 10},  {550, 100}, {1000, 100}, {1001, 1000},
    };
    for (auto [span, increment] : cases) EXPECT_DOUBLE_EQ(NiceIncrement(span), increment) << span;
}

// The span is divided by the wanted number of steps and rounded up to 1, 2 or 5 times a power of
// ten: 101 / 10 = 10.1 becomes 20, and 450 / 10 = 45 becomes 50. A span of zero or NaN falls back
// to 1.
TEST(AutoIncrement, OneTwoFiveSteps) {
    EXPECT_DOUBLE_EQ(AutoIncrement(100, 10), 10);
    EXPECT_DOUBLE_EQ(AutoIncrement(101, 10), 20);
    EXPECT_DOUBLE_EQ(AutoIncrement(450, 10), 50);
    EXPECT_DOUBLE_EQ(AutoIncrement(0.9, 10), 0.1);
    EXPECT_DOUBLE_EQ(AutoIncrement(0, 10), 1);
    EXPECT_DOUBLE_EQ(AutoIncrement(std::numeric_limits<double>::quiet_NaN(), 10), 1);
}

TEST(LabelThinning, EveryLabelThatFitsIsKept) {
    EXPECT_EQ(LabelThinning(8000, 1000, 600, 40), 1);  // 9 labels, room for 15
    // 260 pixels hold five labels of 45. Nine labels do not fit, but every second one leaves 0,
    // 2000, 4000, 6000 and 8000, which do.
    EXPECT_EQ(LabelThinning(8000, 1000, 260, 45), 2);  // room for 5: every second
    EXPECT_EQ(LabelThinning(8000, 1000, 100, 45), 5);
    EXPECT_EQ(LabelThinning(100000, 1, 300, 30), 10000);
    // An empty span or an area without pixels gives 1, a step the caller can still use for
    // counting through labels.
    EXPECT_EQ(LabelThinning(0, 1, 300, 30), 1);
    EXPECT_EQ(LabelThinning(10, 1, 0, 30), 1);
}

struct LabelCase {
    const char* name;
    double min, max, increment;  // increment: the rule's, NiceIncrement of the span
    double labelled;             // the spacing the labels use
    int labels;
};

class AxisLabels : public ::testing::TestWithParam<LabelCase> {};

// NiceIncrement alone can leave a single label on an axis, so LabelIncrement refines its step by
// halves and fifths until at least three multiples fall inside the range.
TEST_P(AxisLabels, AtLeastThreeOnEveryAxis) {
    const LabelCase& c = GetParam();
    EXPECT_DOUBLE_EQ(NiceIncrement(c.max - c.min), c.increment);
    const double step = LabelIncrement(c.min, c.max, c.increment);
    EXPECT_DOUBLE_EQ(step, c.labelled);
    EXPECT_EQ(LabelCount(c.min, c.max, step), c.labels);
    EXPECT_GE(LabelCount(c.min, c.max, step), 3);
}

// From 10 to 111 a step of 100 labels only 100, and 50 labels 50 and 100. A step of 20 gives 20,
// 40, 60, 80 and 100, so five labels. Where the first increment already yields three or more, as
// from 0 to 10, it is kept.
INSTANTIATE_TEST_SUITE_P(
    Spans, AxisLabels,
    ::testing::Values(LabelCase{"Span101AroundZero", -50.5, 50.5, 100, 50, 3},
                      LabelCase{"Span101FromTen", 10, 111, 100, 20, 5},
                      LabelCase{"Span10Kept", 0, 10, 1, 1, 11},
                      LabelCase{"Span0_5Kept", 0.03, 0.53, 0.1, 0.1, 5},
                      LabelCase{"Span0_15InHalfTenths", 0.02, 0.17, 0.1, 0.05, 3},
                      LabelCase{"Span1001FarFromZero", 5000.2, 6001.2, 1000, 200, 5}),
    [](const ::testing::TestParamInfo<LabelCase>& info) { return info.param.name; });

struct PanelCase {
    const char* name;
    double pixelsX, pixelsY;
};

class EqualScalesOnPanels : public ::testing::TestWithParam<PanelCase> {};

// Equal spans draw equally only on a square panel. Here both spans are 110; on 450 by 300 pixels
// the easting has to grow to 110 * 450 / 300 = 165 for a metre to take the same number of pixels
// both ways.
TEST_P(EqualScalesOnPanels, OneMetrePerPixelBothWaysAboutTheSameCentres) {
    const PanelCase& c = GetParam();
    // The plan of a hole heading 15 degrees: equal spans from the rule.
    const HorizontalAxes axes = ComputeHorizontalAxes({100, 126.8, 200, 300}, true);
    for (auto [x, y] : {std::pair{axes.easting, axes.northing},
                        std::pair{AxisScale{-20, 80, 10}, AxisScale{-500, 10, 100}}}) {
        // EqualizeScales changes x and y in place, so the old ranges are copied first.
        const AxisScale before[2] = {x, y};
        EqualizeScales(x, y, c.pixelsX, c.pixelsY);
        EXPECT_NEAR((x.max - x.min) / c.pixelsX, (y.max - y.min) / c.pixelsY,
                    1e-9 * (y.max - y.min));
        // Only ever widened, about the old centre; increments untouched.
        int widened = 0;
        const AxisScale* after[2] = {&x, &y};
        for (int i = 0; i < 2; ++i) {
            // The sum of the two ends is twice the centre, so comparing sums compares centres.
            EXPECT_NEAR(after[i]->min + after[i]->max, before[i].min + before[i].max, 1e-9);
            EXPECT_GE(after[i]->max - after[i]->min, before[i].max - before[i].min - 1e-12);
            EXPECT_EQ(after[i]->increment, before[i].increment);
            widened += after[i]->max - after[i]->min > before[i].max - before[i].min + 1e-12;
        }
        // The axis with more metres per pixel sets the scale and only the other is widened. On the
        // square panel with equal spans neither is.
        EXPECT_LE(widened, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Panels, EqualScalesOnPanels,
                         ::testing::Values(PanelCase{"Wide3to2", 450, 300},
                                           PanelCase{"Square", 300, 300},
                                           PanelCase{"Tall2to3", 300, 450}),
                         [](const ::testing::TestParamInfo<PanelCase>& info) {
                             return info.param.name;
                         });

// An empty range or a side of zero pixels gives no usable scale. The other axis must then stay as
// it was too, rather than be stretched to a zero or infinite scale.
TEST(EqualScales, UnusableRangesOrAreasAreLeftAlone) {
    AxisScale x{0, 10, 1}, y{5, 5, 1};
    EqualizeScales(x, y, 300, 200);
    EXPECT_EQ(x.max, 10);
    EXPECT_EQ(y.max, 5);
    y = {0, 10, 1};
    EqualizeScales(x, y, 0, 200);
    EXPECT_EQ(x.max, 10);
    EXPECT_EQ(y.max, 10);
}

TEST(SurveyStatus, ShotsDepthsInDisplayUnitsAndTheChecksThatAreOn) {
    Survey survey = CurvedSurvey(4);  // depths 10 to 32.5 m
    // The flag is set by hand and no check is run: the status text counts stored flags and takes
    // from the settings only which checks to name.
    survey.Shots[1].outOfTolerance = 1;
    SurveySettings s;
    s.LengthFactor = 0.3048;
    s.LengthUnit = "ft";
    // 10 / 0.3048 = 32.81 and 32.5 / 0.3048 = 106.63.
    EXPECT_EQ(DescribeSurvey(survey, s).shots, "4 shots, depth 32.81 to 106.63 ft");
    // One shot is flagged, yet with both checks off the text stays empty.
    EXPECT_EQ(DescribeSurvey(survey, s).tolerance, "");
    s.CheckDip = true;
    EXPECT_EQ(DescribeSurvey(survey, s).tolerance, "1 of 4 shots outside the dip tolerance");
    s.CheckField = true;
    EXPECT_EQ(DescribeSurvey(survey, s).tolerance, "1 of 4 shots outside the field/dip tolerance");
    s.CheckDip = false;
    EXPECT_EQ(DescribeSurvey(survey, s).tolerance, "1 of 4 shots outside the field tolerance");

    EXPECT_EQ(NothingToDrawText(1), "Nothing to draw: the survey has one shot");
    EXPECT_EQ(NothingToDrawText(0), "Nothing to draw: the survey has no shots");
    // Two shots are enough to draw, so there is no message; this is the same limit at which
    // RecomputeSurvey stops refusing.
    EXPECT_EQ(NothingToDrawText(2), "");
}

// A vertical hole has no horizontal extent, and a span of 1 is used in its place. Without equal
// scales it starts at the hole, 5000 to 5001 with 5 % added at both ends; with equal scales the
// hole sits in the middle, 0.55 to either side.
TEST(HorizontalAxes, VerticalHoleBothModes) {
    HorizontalExtents x{5000, 5000, 10000, 10000};
    HorizontalAxes off = ComputeHorizontalAxes(x, false);
    EXPECT_DOUBLE_EQ(off.northing.min, 10000 - 0.05);
    EXPECT_DOUBLE_EQ(off.northing.max, 10000 + 1.05);
    EXPECT_DOUBLE_EQ(off.easting.min, 5000 - 0.05);
    EXPECT_DOUBLE_EQ(off.easting.max, 5000 + 1.05);
    // The increment follows the padded span of 1.1, which gives 1; the unpadded span of 1 would
    // have given 0.1.
    EXPECT_DOUBLE_EQ(off.northing.increment, 1);
    EXPECT_DOUBLE_EQ(off.easting.increment, 1);

    HorizontalAxes on = ComputeHorizontalAxes(x, true);
    EXPECT_DOUBLE_EQ(on.northing.min, 10000 - 0.55);
    EXPECT_DOUBLE_EQ(on.northing.max, 10000 + 0.55);
    EXPECT_DOUBLE_EQ(on.easting.min, 5000 - 0.55);
    EXPECT_DOUBLE_EQ(on.easting.max, 5000 + 0.55);
    EXPECT_DOUBLE_EQ(on.easting.increment, 1);
}

TEST(HorizontalAxes, EqualScalesCentreTheDataOnOneSpan) {
    HorizontalExtents x{100, 140, -20, 380};  // rE = 40, rN = 400
    HorizontalAxes on = ComputeHorizontalAxes(x, true);
    // The larger range of 400 plus 5 % at either end is 440, and both axes take it. The easting is
    // centred on 120, so it runs from -100 to 340.
    const double r = 440;
    EXPECT_DOUBLE_EQ(on.northing.max - on.northing.min, r);
    EXPECT_DOUBLE_EQ(on.easting.max - on.easting.min, r);
    EXPECT_DOUBLE_EQ(on.northing.increment, 100);
    EXPECT_DOUBLE_EQ(on.easting.increment, 100);
    // Centred: equal room on both sides of the data.
    EXPECT_NEAR(x.minEast - on.easting.min, on.easting.max - x.maxEast, 1e-9);
    EXPECT_NEAR(x.minNorth - on.northing.min, on.northing.max - x.maxNorth, 1e-9);

    // Without equal scales each axis has its own 5 %: 2 on a range of 40 and 20 on a range of 400.
    // The increments then differ as well.
    HorizontalAxes off = ComputeHorizontalAxes(x, false);
    EXPECT_DOUBLE_EQ(off.easting.min, 100 - 2);
    EXPECT_DOUBLE_EQ(off.easting.max, 140 + 2);
    EXPECT_DOUBLE_EQ(off.easting.increment, 10);
    EXPECT_DOUBLE_EQ(off.northing.min, -20 - 20);
    EXPECT_DOUBLE_EQ(off.northing.max, 380 + 20);
    EXPECT_DOUBLE_EQ(off.northing.increment, 100);
}

TEST(HorizontalAxes, HugeCoordinatesNeverGiveEndlessAxes) {
    // The difference between these extents overflows to infinity. The axes must still be finite
    // and have few steps, since a loop over the labels would otherwise not end.
    const double big = std::numeric_limits<double>::max();
    for (bool equal : {true, false}) {
        HorizontalAxes a = ComputeHorizontalAxes({-big, big, -big, big}, equal);
        for (const AxisScale& s : {a.northing, a.easting}) {
            EXPECT_TRUE(std::isfinite(s.min) && std::isfinite(s.max));
            EXPECT_LT(s.min, s.max);
            EXPECT_LE((s.max - s.min) / s.increment, 20);
        }
    }
    Survey survey = CurvedSurvey(5);
    SurveySettings zero;
    // A length factor of 0 cannot be divided by and counts as 1, so the plotted easting equals the
    // one in metres exactly.
    zero.LengthFactor = 0;
    PlotGeometry g;
    ASSERT_TRUE(RecomputeSurvey(survey, Collar(0, 0, 0), zero, g));
    EXPECT_EQ(g.shots[2][0], survey.Shots[2].easting);  // shown in metres
}

TEST(HorizontalExtents, DividedByTheLengthFactorAndSkipNonFinite) {
    ShotRecord shots[3];
    shots[0].easting = 30.48;
    shots[0].northing = -3.048;
    shots[1].easting = 60.96;
    shots[1].northing = 0;
    // The third shot has no finite coordinate. It must leave the extents alone, because one
    // infinite value would make the whole range unusable.
    shots[2].easting = std::numeric_limits<double>::quiet_NaN();
    shots[2].northing = std::numeric_limits<double>::infinity();
    HorizontalExtents x = ComputeHorizontalExtents(shots, 3, kMetresPerFoot);
    EXPECT_NEAR(x.minEast, 100, 1e-9);
    EXPECT_NEAR(x.maxEast, 200, 1e-9);
    EXPECT_NEAR(x.minNorth, -10, 1e-9);
    EXPECT_NEAR(x.maxNorth, 0, 1e-9);
}

// The path passes through the first and the last shot, whichever way the
// elevation grows, and through every shot that lies on a sample depth.
TEST(SmoothedPath, PassesThroughFirstAndLastShotInBothConventions) {
    for (bool positiveUp : {true, false}) {
        SCOPED_TRACE(positiveUp ? "elevation up" : "elevation down");
        SurveySettings s;
        s.ElevationPositiveUp = positiveUp;
        Survey survey = CurvedSurvey(41);
        // 41 shots span 300 m, from 10 to 310, and 201 samples divide that into 200 steps. Shot i
        // lies at sample 5 * i, which the loop below uses.
        survey.PathPoints.resize(201);  // a sample every 1.5 m, on every fifth of which lies a shot
        PlotGeometry g;
        ASSERT_TRUE(RecomputeSurvey(survey, Collar(5000, 10000, 350), s, g));
        const auto& shots = survey.Shots;
        ExpectSamePoint(survey.PathPoints.front(), shots.front(), 1e-12);
        ExpectSamePoint(survey.PathPoints.back(), shots.back(), 1e-9);
        for (int i = 0; i < 41; i += 8) {
            SCOPED_TRACE(i);
            ExpectSamePoint(survey.PathPoints[5 * i], shots[i], 1e-8);
        }
        // The hole goes down: the path's elevation moves the same way as the shots'.
        const double sign = positiveUp ? -1 : 1;
        EXPECT_GT(sign * (survey.PathPoints.back()[2] - survey.PathPoints.front()[2]), 0);
    }
}

TEST(SmoothedPath, StaysOnTheArcBetweenShots) {
    // Two shots a quarter turn apart: the minimum curvature path is a circle
    // arc, so every sample is at the radius from its centre.
    Survey survey;
    survey.Shots = {Shot(0, 0, {1, 0, 0}), Shot(1, 10, {0, 1, 0})};
    survey.PathPoints.resize(10);
    PlotGeometry g;
    ASSERT_TRUE(RecomputeSurvey(survey, Collar(0, 0, 0), SurveySettings{}, g));
    // An arc of 10 m that turns through a quarter circle has the radius 10 / (pi / 2) = 6.366 m.
    const double radius = 10 / (M_PI / 2);
    for (const Vec3& p : survey.PathPoints) {
        // Arc from (0,0) heading east, turning north: centre at (0, radius).
        EXPECT_NEAR(std::hypot(p[0], p[1] - radius), radius, 1e-9);
        EXPECT_NEAR(p[2], 0, 1e-12);
    }
}

TEST(SmoothedPath, EqualDepthsAndAfterDeletesKeepTheSampleCount) {
    Survey survey = CurvedSurvey(10);
    // The interval between these two shots has no length. A division by it would put NaN or
    // infinity into the path, which the loop below looks for.
    survey.Shots[4].depth = survey.Shots[3].depth;  // two shots at one depth
    // The path was sized for ten shots and now has fifty samples for six. They must be spread over
    // the remaining depths, with the last sample on the last shot that is left.
    survey.Shots.resize(6);                         // shots deleted; the path keeps its size
    ASSERT_EQ(survey.PathPointCount(), 50);
    PlotGeometry g;
    ASSERT_TRUE(RecomputeSurvey(survey, Collar(0, 0, 0), SurveySettings{}, g));
    for (const Vec3& p : survey.PathPoints) {
        EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]));
    }
    ExpectSamePoint(survey.PathPoints.back(), survey.Shots.back(), 1e-9);
    EXPECT_EQ(g.path.size(), 50u);
}

TEST(RecomputeSurvey, FewerThanTwoShotsChangeNothing) {
    Survey survey = CurvedSurvey(1);
    // With one shot there is no interval to compute. The odd easting shows that the call returns
    // before it places the shot at the collar or touches the geometry.
    survey.Shots[0].easting = 42;
    PlotGeometry g;
    EXPECT_FALSE(RecomputeSurvey(survey, Collar(0, 0, 0), SurveySettings{}, g));
    EXPECT_EQ(survey.Shots[0].easting, 42);
    EXPECT_TRUE(g.shots.empty());
}

TEST(RecomputeSurvey, FeetAndReferenceLines) {
    SurveySettings s;
    s.LengthFactor = kMetresPerFoot;
    s.LengthUnit = "ft";
    Survey survey = CurvedSurvey(20);
    // The swapped shots are sorted back by depth, so shotId 3 is at index 3 again. A caller must
    // not hold on to shot indices across a recompute.
    std::swap(survey.Shots[3], survey.Shots[12]);  // out of order: recompute sorts
    PlotGeometry g;
    ASSERT_TRUE(RecomputeSurvey(survey, Collar(304.8, 609.6, 30.48), s, g));
    EXPECT_EQ(survey.Shots[3].shotId, 3);
    ASSERT_EQ(g.shots.size(), 20u);
    // Display units: the collar at 1000, 2000, 100 ft.
    EXPECT_NEAR(g.shots[0][0], survey.Shots[0].easting / kMetresPerFoot, 1e-9);
    // The reference lines go through the first shot's marker, from the least
    // to the greatest shot elevation.
    EXPECT_DOUBLE_EQ(g.nsAxis.position, g.shots[0][1]);
    EXPECT_DOUBLE_EQ(g.weAxis.position, g.shots[0][0]);
    EXPECT_DOUBLE_EQ(g.threeDAxis.position, g.shots[0][0]);
    EXPECT_DOUBLE_EQ(g.threeDAxis.position2, g.shots[0][1]);
    // The hole goes down all the way and elevation is positive up here, so the first shot is the
    // highest and the last the lowest.
    EXPECT_DOUBLE_EQ(g.nsAxis.high, g.shots.front()[2]);
    EXPECT_DOUBLE_EQ(g.nsAxis.low, g.shots.back()[2]);
    // Every plotted elevation lies inside the vertical range.
    for (const Vec3& p : g.path) {
        EXPECT_GE(p[2], g.elevation.min);
        EXPECT_LE(p[2], g.elevation.max);
    }
    EXPECT_FALSE(g.userElevationIncrement);
}

TEST(RecomputeSurvey, DepthAxisOfTheThreeDView) {
    Survey survey = CurvedSurvey(20);
    SurveySettings s;
    PlotGeometry g;
    s.EqualScales = true;
    ASSERT_TRUE(RecomputeSurvey(survey, Collar(0, 0, 0), s, g));
    // With equal scales the 3D view's depth axis takes over the northing range, margins included.
    EXPECT_DOUBLE_EQ(g.depth3D.min, g.northing.min);
    EXPECT_DOUBLE_EQ(g.depth3D.max, g.northing.max);

    s.EqualScales = false;
    ASSERT_TRUE(RecomputeSurvey(survey, Collar(0, 0, 0), s, g));
    // Without equal scales the range is exactly the least and greatest northing of the path
    // samples, with no margin. No length factor is set, so the path in metres compares directly
    // with the geometry.
    double lo = 1e300, hi = -1e300;
    for (const Vec3& p : survey.PathPoints) {
        lo = std::min(lo, p[1]);
        hi = std::max(hi, p[1]);
    }
    EXPECT_DOUBLE_EQ(g.depth3D.min, lo);
    EXPECT_DOUBLE_EQ(g.depth3D.max, hi);
}

TEST(RecomputeSurvey, UserIncrementAndItsLimit) {
    Survey survey = CurvedSurvey(20);
    SurveySettings s;
    s.WantsUserIncrement = true;
    s.UserDepthIncrement = 25;
    PlotGeometry g;
    ASSERT_TRUE(RecomputeSurvey(survey, Collar(0, 0, 0), s, g));
    EXPECT_TRUE(g.userElevationIncrement);
    EXPECT_DOUBLE_EQ(g.elevation.increment, 25);
    // A tiny increment would mean thousands of labels: a multiple is used.
    s.UserDepthIncrement = 0.001;
    ASSERT_TRUE(RecomputeSurvey(survey, Collar(0, 0, 0), s, g));
    const double span = g.elevation.max - g.elevation.min;
    // The limit is about 200 steps over the span, with half a step allowed for rounding.
    EXPECT_LE(span / g.elevation.increment, 200.5);
    // The increment used is still a whole multiple of the user's 0.001, so each label falls on a
    // value the user's own spacing would have marked.
    EXPECT_NEAR(std::remainder(g.elevation.increment, 0.001), 0, 1e-9);
    // Not positive: the chart's own spacing.
    s.UserDepthIncrement = 0;
    ASSERT_TRUE(RecomputeSurvey(survey, Collar(0, 0, 0), s, g));
    // The flag tells whether the user's value was really used, not whether one was asked for:
    // WantsUserIncrement is still true here.
    EXPECT_FALSE(g.userElevationIncrement);
}

TEST(Decimation, PolylineKeepsEndsAndStaysWithinTolerance) {
    std::vector<PlotPoint> pts;
    for (int i = 0; i <= 10000; ++i) {
        const double t = i / 10000.0;
        pts.push_back({std::cos(t * 3), std::sin(t * 3) * 100});
    }
    // x covers 2 units on 400 pixels and y 200 units on 300 pixels, which gives the 200 and 1.5
    // pixels per unit used below. The tolerance is in pixels, so distances must be scaled before
    // they are compared.
    PixelGrid grid{-1, 1, -100, 100, 400, 300};
    const std::vector<int32_t> kept = DecimatePolyline(pts, grid, 0.25);
    ASSERT_GE(kept.size(), 2u);
    EXPECT_EQ(kept.front(), 0);
    EXPECT_EQ(kept.back(), 10000);
    EXPECT_LT(kept.size(), 6000u);  // the arc is about 900 pixels long
    // Every dropped point is within the tolerance of the last kept point before it.
    size_t j = 0;
    for (int i = 0; i <= 10000; ++i) {
        // j follows the last kept point at or before i. One step at a time is enough, as kept
        // indices are distinct and i grows by one.
        if (j + 1 < kept.size() && kept[j + 1] <= i) ++j;
        const PlotPoint& a = pts[kept[j]];
        const double dx = (pts[i].x - a.x) * 200, dy = (pts[i].y - a.y) * 1.5;
        ASSERT_LE(std::hypot(dx, dy), 0.25 + 1e-9) << i;
    }
}

TEST(Decimation, MarkersKeepTheLastOfEachCellInOrder) {
    std::vector<PlotPoint> pts = {{0.1, 0.1}, {5, 5},     {0.2, 0.2},
                                  {9.9, 9.9}, {9.8, 9.8}, {5.01, 5.01}};
    PixelGrid grid{0, 10, 0, 10, 10, 10};  // one pixel per unit
    const std::vector<int32_t> kept = DecimateMarkers(pts, grid, 1);
    // Points 0 and 2 share a cell, as do 1 and 5, and 3 and 4. The later of each pair stays, since
    // it is drawn on top, and the result is in drawing order rather than cell order.
    EXPECT_EQ(kept, (std::vector<int32_t>{2, 4, 5}));
    EXPECT_TRUE(DecimateMarkers({}, grid, 1).empty());
}

// The last marker of each cell, found the plain way.
std::vector<int32_t> LastOfEachCell(const std::vector<PlotPoint>& pts, double cell) {
    // A marker is dropped if a later one lies in the same cell. NaN is not equal to itself, so a
    // marker without a number is not covered and stays. Each pair may be compared, which is
    // affordable only for small sets.
    std::vector<int32_t> kept;
    for (int32_t i = 0; i < static_cast<int32_t>(pts.size()); ++i) {
        bool covered = false;
        for (int32_t j = i + 1; j < static_cast<int32_t>(pts.size()) && !covered; ++j)
            covered = std::floor(pts[i].x / cell) == std::floor(pts[j].x / cell) &&
                      std::floor(pts[i].y / cell) == std::floor(pts[j].y / cell);
        if (!covered) kept.push_back(i);
    }
    return kept;
}

struct MarkerSpread {
    const char* name;
    double spread;  // pixels the markers are scattered over
};

class MarkerDecimation : public ::testing::TestWithParam<MarkerSpread> {};

// The same numbers in [0, 1) at every run.
struct UnitSequence {
    uint32_t seed;
    double operator()() {
        // Unsigned overflow wraps, which keeps the sequence the same on each platform. The low
        // bits of such a generator are poor, so only the upper 24 are used, and dividing by 2^24
        // keeps the result below 1.
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) / double(1u << 24);
    }
};

// Markers on a few pixels (the view's own cells) and markers scattered over
// billions of cells give the last of each cell alike.
TEST_P(MarkerDecimation, KeepsTheLastOfEachCellWhereverTheMarkersLie) {
    std::vector<PlotPoint> pts;
    UnitSequence next{7};
    // Values in braces are evaluated from left to right, so x takes the first number and y the
    // second. The y range from -3 to 17 includes negative cells, where rounding towards zero would
    // merge -0.5 with 0.5.
    for (int i = 0; i < 400; ++i) pts.push_back({next() * GetParam().spread, next() * 20 - 3});
    // On the wide spread hardly any markers share a cell by chance; this copy makes sure that at
    // least marker 10 has to give way to a later one.
    pts.push_back(pts[10]);  // a marker drawn over an earlier one
    pts.push_back({std::nan(""), 1});
    const PixelGrid pixels{0, 1, 0, 1, 1, 1};
    EXPECT_EQ(DecimateMarkers(pts, pixels, 1), LastOfEachCell(pts, 1));
}

INSTANTIATE_TEST_SUITE_P(Spreads, MarkerDecimation,
                         ::testing::Values(MarkerSpread{"FewPixels", 12},
                                           MarkerSpread{"Billions", 4e8}),
                         [](const auto& info) { return std::string(info.param.name); });

// A view showing a small part of many markers: most cells lie outside it.
TEST(Decimation, MarkersMostlyOutsideTheViewKeepTheLastOfEachCell) {
    std::vector<PlotPoint> pts;
    UnitSequence next{11};
    // Markers spread over 3000 by 3000 cells, while the view shows only 100. The thinning has to
    // hold outside the view as well.
    for (int i = 0; i < 200000; ++i) pts.push_back({next() * 3000 - 1000, next() * 3000 - 1000});
    pts.push_back(pts[5]);
    const PixelGrid grid{0, 10, 0, 10, 10, 10};  // one pixel per unit, 10 x 10
    // Each marker overwrites the entry of its cell, so the last index remains. The pairwise search
    // above would take far too long for 200000 markers.
    std::map<std::pair<double, double>, int32_t> last;
    for (int32_t i = 0; i < static_cast<int32_t>(pts.size()); ++i)
        last[{std::floor(pts[i].x), std::floor(pts[i].y)}] = i;
    std::vector<int32_t> expected;
    for (const auto& [cell, i] : last) expected.push_back(i);
    // The map lists the cells by position, while DecimateMarkers returns ascending indices.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(DecimateMarkers(pts, grid, 1), expected);
}

// A densely logged stretch thins to the shots that are apart; every shot
// dropped lies within the tolerance of a later shot that stays.
TEST(Decimation, MarkerCandidatesCoverEveryShotDropped) {
    std::vector<Vec3> shots;
    // Elevation changes fastest, 0.01 a shot against a tolerance of 0.05, so about five shots can
    // be dropped for each one kept. That is why fewer than 250 must remain.
    for (int i = 0; i < 1000; ++i) shots.push_back({0.001 * i, 0.0005 * i, -0.01 * i});
    shots.push_back({std::nan(""), 0, -10});
    shots.push_back({1, 0.5, -10.01});
    const Vec3 tolerance{0.05, 0.05, 0.05};
    const std::vector<int32_t> kept = MarkerCandidates(shots, tolerance);
    ASSERT_FALSE(kept.empty());
    EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end()));
    EXPECT_EQ(kept.back(), 1001);
    EXPECT_TRUE(std::binary_search(kept.begin(), kept.end(), 1000));  // not a number
    EXPECT_LT(kept.size(), 250u);
    for (int32_t i = 0; i < 1000; ++i) {
        if (std::binary_search(kept.begin(), kept.end(), i)) continue;
        // Shot i was dropped, so this is the next kept shot after it. It exists because the last
        // shot, 1001, is kept. Shot 1000 is NaN and fails each comparison, so it cannot stand in
        // for 999, which must be kept itself.
        const int32_t by = *std::upper_bound(kept.begin(), kept.end(), i);
        for (int k = 0; k < 3; ++k) EXPECT_LE(std::fabs(shots[i][k] - shots[by][k]), tolerance[k]) << i;
    }
    EXPECT_TRUE(MarkerCandidates({}, tolerance).empty());
}

TEST(Decimation, FlaggedShotsAreFoundInOrderUpToTheCount) {
    std::vector<uint8_t> flags(37, 0);
    // The set flags lie on both sides of multiples of eight, at both ends and in the last five
    // entries, where a search that takes several flags at a time could miss or repeat one.
    for (int i : {0, 7, 8, 15, 16, 35, 36}) flags[i] = 1;
    EXPECT_EQ(FlaggedShots(flags, 37), (std::vector<int32_t>{0, 7, 8, 15, 16, 35, 36}));
    // The count is exclusive: flag 16 is set but lies just past the first sixteen.
    EXPECT_EQ(FlaggedShots(flags, 16), (std::vector<int32_t>{0, 7, 8, 15}));
    EXPECT_EQ(FlaggedShots(flags, 100).size(), 7u);  // no flags past their end
    EXPECT_TRUE(FlaggedShots({}, 5).empty());
}

TEST(HeaderEdit, CleaningAndNumbers) {
    EXPECT_EQ(CleanHeaderNumber("12.5 \xC2\xB0"), "12.5");
    // Cleaning removes characters without understanding them, so an exponent or a decimal comma
    // changes the value: 1e3 becomes 13 and -3,5 becomes -35.
    EXPECT_EQ(CleanHeaderNumber("1e3"), "13");
    EXPECT_EQ(CleanHeaderNumber("100.00ft"), "100.00");
    EXPECT_EQ(CleanHeaderNumber("-3,5g"), "-35");
    EXPECT_EQ(ParseHeaderNumber("12.5"), 12.5);
    EXPECT_EQ(ParseHeaderNumber("-.5"), -0.5);
    EXPECT_EQ(ParseHeaderNumber("+7."), 7.0);
    const std::string huge(400, '9');  // beyond the range of a double
    // Parsing is strict where cleaning is lenient: the whole text must be one plain number. A lone
    // sign or point, a leading blank, an exponent and 400 nines, which no double can hold, are all
    // refused.
    for (const std::string bad :
         {"", "-", "+", ".", "1.2.3", "1-2", "+-1", "--1", "1e3", " 1", huge.c_str()}) {
        EXPECT_FALSE(ParseHeaderNumber(bad).has_value()) << bad;
    }
}

TEST(HeaderEdit, UnitsAndWhatMoves) {
    Workspace ws;
    ws.settings.LengthFactor = kMetresPerFoot;
    ws.settings.AngleFactor = kDegreesPerGrad;
    Survey survey;
    HeaderEditResult r = ApplyHeaderEdit(kHeaderCollarNorth, "100", ws, survey);
    EXPECT_TRUE(r.valid);
    EXPECT_TRUE(r.recompute);
    // Header values are typed in display units and stored in metres and degrees: 100 ft is 30.48
    // m, and below a dip of -50 grads is stored as -45 degrees.
    EXPECT_DOUBLE_EQ(ws.header.collarNorth, 30.48);
    r = ApplyHeaderEdit(kHeaderPlannedDip, "-50", ws, survey);
    EXPECT_TRUE(r.valid);
    // Planned angles do not enter the computed positions, so a valid edit of one asks for no
    // recompute.
    EXPECT_FALSE(r.recompute);
    EXPECT_DOUBLE_EQ(ws.header.plannedDip, -45);
    // Invalid: unchanged, and a collar still recomputes.
    r = ApplyHeaderEdit(kHeaderCollarEast, "", ws, survey);
    EXPECT_FALSE(r.valid);
    EXPECT_TRUE(r.recompute);
    // The refused text must not reach the header; an empty collar field does not count as a typed
    // 0, and valid tells the caller so.
    EXPECT_EQ(ws.header.collarEast, 0);
    r = ApplyHeaderEdit(kHeaderPlannedAzimuth, "1..", ws, survey);
    EXPECT_FALSE(r.valid);
    EXPECT_FALSE(r.recompute);
    // Text items are stored as typed, whatever they hold.
    r = ApplyHeaderEdit(kHeaderComment, " 1e3 \xC2\xB0 ", ws, survey);
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(ws.header.comment, " 1e3 \xC2\xB0 ");
    EXPECT_FALSE(ApplyHeaderEdit(42, "x", ws, survey).recompute);
}

TEST(HeaderEdit, FixedFormats) {
    EXPECT_EQ(FormatFixed(12.5, 1), "12.5");
    // A value that rounds to zero loses its minus sign, so -0.04 shows as 0.0, while -0.06 rounds
    // to -0.1 and keeps it.
    EXPECT_EQ(FormatFixed(-0.04, 1), "0.0");
    EXPECT_EQ(FormatFixed(-0.06, 1), "-0.1");
    EXPECT_EQ(FormatFixed(100, 2), "100.00");
    // A length typed as 100.00 ft is stored in metres, and it must show the same digits after the
    // division back.
    EXPECT_EQ(FormatFixed(30.48 / kMetresPerFoot, 2), "100.00");
}

}  // namespace
}  // namespace velarn
