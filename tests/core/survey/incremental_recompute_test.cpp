/*
 * Runs the incremental recompute on one survey and the whole recompute on an identical one, and
 * requires the same bytes in shots, path points and plot geometry. Each parameterised case makes a
 * change on both surveys, notes it, runs and compares, step by step, so that a difference shows up
 * at the change that caused it. The change must be made and noted before Run. Further tests cover
 * changes that need a whole recompute and a survey too short for any.
 */
#include "core/survey/incremental_recompute.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/common/units.h"
#include "core/survey/point_edit.h"
#include "core/survey/undo_stack.h"
#include "survey_fixtures.h"

namespace velarn {
namespace {

// More shots than two blocks of kept bounds, so that changes fall before,
// inside and after a block's edge.
constexpr int kShots = 9000;

// A unit vector with x east, y north and z up, from angles in degrees. A dip of -60 at azimuth 0
// gives about (0, 0.5, -0.866), pointing north and down.
Vec3 Direction(double dipDeg, double azDeg) {
    const double d = dipDeg * kRadiansPerDegree, a = azDeg * kRadiansPerDegree;
    return {std::cos(d) * std::sin(a), std::cos(d) * std::cos(a), std::sin(d)};
}

// A hole that bends all the way down, with a stretch of disturbed shots
// outside the field tolerance.
Survey BendingSurvey() {
    Survey survey;
    // Shots lie 0.5 m apart, so the last one is at 4499.5 m; the dip runs from -60 to about -78
    // and the azimuth from 30 to about 120. The field jumps to 58000 for the first 40 shots of
    // every 977, so shots 0 to 39, 977 to 1016 and so on are the disturbed ones.
    for (int i = 0; i < kShots; ++i) {
        ShotRecord s = testing::Shot(i, 0.5 * i, Direction(-60 - 0.002 * i, 30 + 0.01 * i));
        s.azimuth = 30 + 0.01 * i;
        // Fractions that no order of summing gets to the same last bit.
        s.magField = (i % 977 < 40 ? 58000 : 50000) + 0.1 * (i % 7) + 1e-4 * i;
        s.magDip = 60 + 0.013 * (i % 11);
        survey.Shots.push_back(s);
    }
    // Five path points go with each shot, 45000 in all.
    survey.PathPoints.resize(5 * survey.Shots.size());
    return survey;
}

// The field check is on, so that the disturbed stretches produce flags for the recompute to keep
// count of.
SurveySettings Checked() {
    SurveySettings s;
    s.MagFieldNormal = 50000;
    s.MagFieldSpread = 5;
    s.CheckField = true;
    s.EqualScales = false;
    return s;
}

// Comparing bytes is stricter than ==: it tells 0.0 from -0.0 and sees two identical NaNs as
// equal. The test for zero bytes comes first because an empty vector's data() may be null, which
// memcmp must not be given.
bool SameBits(const void* a, const void* b, std::size_t bytes) {
    return bytes == 0 || std::memcmp(a, b, bytes) == 0;
}

// The sizes are compared first, so memcmp never reads past the shorter vector.
template <class T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && SameBits(a.data(), b.data(), a.size() * sizeof(T));
}

bool SameBits(const AxisScale& a, const AxisScale& b) {
    return SameBits(&a, &b, sizeof a);
}

bool SameBits(const ReferenceLine& a, const ReferenceLine& b) {
    return SameBits(&a, &b, sizeof a);
}

// The survey and the views' geometry as the whole recompute leaves them.
void ExpectSameResults(const Survey& incremental, const PlotGeometry& g, const Survey& whole,
                       const PlotGeometry& w) {
    // Stops here on different counts, since the loop below indexes both surveys by the count of
    // one.
    ASSERT_EQ(incremental.ShotCount(), whole.ShotCount());
    // The ASSERT leaves at the first differing shot and names it; an early error can spread down
    // the hole and would otherwise be reported thousands of times.
    for (int32_t i = 0; i < whole.ShotCount(); ++i)
        ASSERT_TRUE(SameBits(&incremental.Shots[i], &whole.Shots[i], sizeof(ShotRecord)))
            << "shot " << i;
    EXPECT_TRUE(SameBits(incremental.PathPoints, whole.PathPoints));
    EXPECT_TRUE(SameBits(g.shots, w.shots));
    EXPECT_TRUE(SameBits(g.outOfTolerance, w.outOfTolerance));
    EXPECT_TRUE(SameBits(g.path, w.path));
    EXPECT_TRUE(SameBits(&g.extents, &w.extents, sizeof g.extents));
    // The pairs hold pointers, so the four members are compared in place without being copied.
    for (auto [a, b] : {std::pair{&g.northing, &w.northing}, {&g.easting, &w.easting},
                        {&g.elevation, &w.elevation}, {&g.depth3D, &w.depth3D}})
        EXPECT_TRUE(SameBits(*a, *b));
    EXPECT_EQ(g.userElevationIncrement, w.userElevationIncrement);
    EXPECT_TRUE(SameBits(g.nsAxis, w.nsAxis));
    EXPECT_TRUE(SameBits(g.weAxis, w.weAxis));
    EXPECT_TRUE(SameBits(g.threeDAxis, w.threeDAxis));
}

// One thing a user does; `index` is a shot index, -1 counting from the end.
struct Action {
    enum Kind { Azimuth, Depth, Delete, Undo, Redo } kind;
    int index = 0;
    double value = 0;  // the azimuth, or the depth in metres
};

struct Case {
    const char* name;
    std::vector<Action> actions;
};

// The same change on a survey recomputed whole and on one followed by the
// incremental recompute; both must agree after every step.
class IncrementalRecomputeTest : public ::testing::TestWithParam<Case> {
protected:
    SurveyHeader header = testing::Collar(100, 200, 50);
    SurveySettings settings = Checked();

    // Makes the change on one survey and returns what the recompute has to be told about it. Edits
    // and deletions build that from the index, while undo and redo get it from the stack, since
    // only the stack knows which shot it touched.
    ShotChange Apply(Survey& survey, UndoStack& undo, const Action& a) {
        // Counts from the current number of shots, so -1 means 8999 at first and still means the
        // last shot after a deletion.
        const int index = a.index < 0 ? survey.ShotCount() + a.index : a.index;
        ShotChange change;
        switch (a.kind) {
            case Action::Azimuth:
                // The empty text leaves the depth as it is; the Depth case passes the empty text
                // for the azimuth instead.
                EXPECT_EQ(ApplyPointEdit(survey, index, "", std::to_string(a.value), settings, undo),
                          PointEditResult::Changed);
                return {ShotChange::Changed, index};
            case Action::Depth:
                EXPECT_EQ(ApplyPointEdit(survey, index, std::to_string(a.value), "", settings, undo),
                          PointEditResult::Changed);
                // The index is the one from before the edit, even when the new depth gives the
                // shot another place in the survey.
                return {ShotChange::Changed, index};
            case Action::Delete:
                EXPECT_TRUE(DeleteShot(survey, index, undo));
                return {ShotChange::Removed, index};
            case Action::Undo:
                EXPECT_TRUE(UndoChange(survey, undo, &change));
                return change;
            case Action::Redo:
                EXPECT_TRUE(RedoChange(survey, undo, &change));
                return change;
        }
        return change;
    }
};

TEST_P(IncrementalRecomputeTest, GivesTheWholeRecomputeBitForBit) {
    Survey followed = BendingSurvey(), whole = BendingSurvey();
    PlotGeometry g, w;
    // Each survey has its own stack, because undo and redo must act on the survey whose changes
    // they recorded.
    UndoStack followedUndo, wholeUndo;
    IncrementalRecompute recompute;
    // Nothing is kept from an earlier run yet, so this first one has to be whole.
    ASSERT_TRUE(recompute.Run(followed, header, settings, g));
    EXPECT_TRUE(recompute.LastRunWasWhole());
    ASSERT_TRUE(RecomputeSurvey(whole, header, settings, w));
    ExpectSameResults(followed, g, whole, w);

    for (const Action& a : GetParam().actions) {
        SCOPED_TRACE("action " + std::to_string(static_cast<int>(a.kind)) + " at " +
                     std::to_string(a.index));
        const ShotChange change = Apply(followed, followedUndo, a);
        Apply(whole, wholeUndo, a);
        // A change of kind None would leave the recompute nothing to follow, and the comparison
        // would prove nothing.
        ASSERT_NE(change.kind, ShotChange::None);
        recompute.Note(change);
        ASSERT_TRUE(recompute.Run(followed, header, settings, g));
        EXPECT_FALSE(recompute.LastRunWasWhole());  // the change was followed, not redone
        ASSERT_TRUE(RecomputeSurvey(whole, header, settings, w));
        ExpectSameResults(followed, g, whole, w);
        // The status and the flag count come from what the recompute keeps, so they are checked
        // against a fresh pass over the shots of the other survey.
        const SurveyStatus status = recompute.Describe(followed, header, settings);
        const SurveyStatus wholeStatus = DescribeSurvey(whole, settings);
        EXPECT_EQ(status.shots, wholeStatus.shots);
        EXPECT_EQ(status.tolerance, wholeStatus.tolerance);
        EXPECT_EQ(recompute.FlaggedCount(),
                  std::count_if(whole.Shots.begin(), whole.Shots.end(),
                                [](const ShotRecord& s) { return s.outOfTolerance != 0; }));
        // The means from the readings kept beside the shots are those of a
        // pass over the shots.
        QualityStats field, dip, wholeField, wholeDip;
        ASSERT_TRUE(recompute.MeasureFieldMeans(followed, field, dip));
        MeasureField(whole.Shots.data(), whole.ShotCount(), wholeField, wholeDip, false);
        EXPECT_TRUE(SameBits(&field.mean, &wholeField.mean, sizeof(double)));
        EXPECT_TRUE(SameBits(&dip.mean, &wholeDip.mean, sizeof(double)));
    }
}

using A = Action;
INSTANTIATE_TEST_SUITE_P(
    Changes, IncrementalRecomputeTest,
    ::testing::Values(
        Case{"AzimuthOfTheFirstShot", {{A::Azimuth, 0, 95}, {A::Undo}, {A::Redo}}},
        Case{"AzimuthInTheMiddle", {{A::Azimuth, 4500, 95}, {A::Undo}, {A::Redo}}},
        Case{"AzimuthAtABlockEdge", {{A::Azimuth, 4096, 10}, {A::Azimuth, 4095, 10}}},
        Case{"AzimuthOfTheLastShot", {{A::Azimuth, -1, 95}, {A::Undo}, {A::Redo}}},
        Case{"DepthMovedBackAcrossABlock", {{A::Depth, 6000, 50.25}, {A::Undo}, {A::Redo}}},
        Case{"DepthMovedForward", {{A::Depth, 10, 4000.25}, {A::Undo}, {A::Redo}}},
        Case{"DepthBeforeTheFirstShot", {{A::Depth, 7000, -3}, {A::Undo}, {A::Redo}}},
        Case{"DepthPastTheLastShot", {{A::Depth, 0, 9000}, {A::Undo}, {A::Redo}}},
        Case{"DepthOntoAnotherShot", {{A::Depth, 300, 100}, {A::Undo}}},
        Case{"DeleteTheFirstShot", {{A::Delete, 0}, {A::Undo}, {A::Redo}, {A::Undo}}},
        Case{"DeleteInTheMiddle", {{A::Delete, 4500}, {A::Undo}, {A::Redo}, {A::Undo}}},
        Case{"DeleteAFlaggedShot", {{A::Delete, 977}, {A::Undo}, {A::Redo}}},
        Case{"DeleteTheLastShot", {{A::Delete, -1}, {A::Undo}, {A::Redo}, {A::Undo}}},
        Case{"DeleteTwiceUndoBoth",
             {{A::Delete, 8191}, {A::Delete, 3}, {A::Undo}, {A::Undo}, {A::Redo}}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// What the incremental path cannot follow is recomputed whole, and still right.
TEST(IncrementalRecompute, WhatItCannotFollowIsRecomputedWhole) {
    Survey followed = BendingSurvey(), whole = BendingSurvey();
    SurveyHeader header = testing::Collar(0, 0, 0);
    SurveySettings settings = Checked();
    PlotGeometry g, w;
    UndoStack undo, wholeUndo;
    IncrementalRecompute recompute;
    // Without this first run the next one would be whole merely for being the first, and the
    // checks below would show nothing.
    ASSERT_TRUE(recompute.Run(followed, header, settings, g));
    // The next run recomputes everything and agrees with a recompute from scratch.
    auto expectWhole = [&] {
        ASSERT_TRUE(recompute.Run(followed, header, settings, g));
        EXPECT_TRUE(recompute.LastRunWasWhole());
        ASSERT_TRUE(RecomputeSurvey(whole, header, settings, w));
        ExpectSameResults(followed, g, whole, w);
    };

    // Two changes before one recompute.
    for (Survey* s : {&followed, &whole}) {
        UndoStack& u = s == &followed ? undo : wholeUndo;
        ApplyPointEdit(*s, 20, "", "120", settings, u);
        ApplyPointEdit(*s, 8000, "3.5", "", settings, u);
    }
    // Both changes are noted before a single Run; the incremental path follows one change at a
    // time, so two make it start over.
    recompute.Note({ShotChange::Changed, 20});
    recompute.Note({ShotChange::Changed, 8000});
    expectWhole();

    // Another collar and a change: every shot moves.
    header.collarEast = 500;
    for (Survey* s : {&followed, &whole})
        ApplyPointEdit(*s, 30, "", "10", settings, s == &followed ? undo : wholeUndo);
    recompute.Note({ShotChange::Changed, 30});
    expectWhole();

    // Other settings (feet) and no change noted.
    settings.LengthFactor = 0.3048;
    settings.LengthUnit = "ft";
    expectWhole();
}

// A single shot has no second one to form a path with, so Run returns false and leaves both the
// survey and the geometry as they were.
TEST(IncrementalRecompute, BelowTwoShotsNothingIsTouched) {
    Survey survey;
    survey.Shots.push_back(testing::Shot(0, 5, Direction(-60, 0)));
    // A marker value: a run that wrote positions after all would overwrite the 7.
    survey.Shots[0].easting = 7;
    PlotGeometry g;
    IncrementalRecompute recompute;
    EXPECT_FALSE(recompute.Run(survey, testing::Collar(1, 2, 3), Checked(), g));
    EXPECT_EQ(survey.Shots[0].easting, 7);
    EXPECT_TRUE(g.shots.empty());
}

}  // namespace
}  // namespace velarn
