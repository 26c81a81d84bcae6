/*
 * Checks how survey shots are put in order and turned into positions by the minimum curvature
 * method. Shots must be sorted by depth before ComputeTrajectory runs, which steps from the collar
 * down the hole, fills in the coordinates and can hand stations to a writer callback. Small holes
 * with results known by hand cover the sign of elevations, repeated depths, shots above the collar
 * and a failing writer. The last test compares whole wells with reference listings.
 */
#include "core/survey/trajectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "survey_fixtures.h"

namespace velarn {
namespace {

using testing::Collar;
using testing::Shot;

// Covers turns of 0, 90 and 180 degrees. The curvature factor tan(angle / 2) / angle is 0 / 0 at
// no turn and grows without bound at a half turn, so both ends need the straight form: half the
// length along each direction.
TEST(MinimumCurvatureStep, Branches) {
    const double L = 10;
    // Straight: the step is L along the direction.
    Vec3 d = MinimumCurvatureStep({0, 0, -1}, {0, 0, -1}, L);
    EXPECT_EQ(d, (Vec3{0, 0, -10}));
    // A quarter turn: f = tan(45 deg) * 10 / (pi / 2).
    d = MinimumCurvatureStep({1, 0, 0}, {0, 1, 0}, L);
    const double f = 10 / (M_PI / 2);
    EXPECT_NEAR(d[0], f, 1e-12);
    EXPECT_NEAR(d[1], f, 1e-12);
    EXPECT_NEAR(f, 6.366, 1e-3);
    // Reversed: the straight branch, and the two halves cancel.
    d = MinimumCurvatureStep({0, 1, 0}, {0, -1, 0}, L);
    EXPECT_EQ(d, (Vec3{0, 0, 0}));
}

// Depth changes applied to 100 shots that start in order at depths 10 to 109. Index and shotId are
// the same there.
struct SortCase {
    const char* name;
    std::vector<std::pair<int, double>> depths;  // shot index, new depth
};

class SortShotsCases : public ::testing::TestWithParam<SortCase> {};

// However the depths were changed, the order is the full sort's: by depth,
// equal depths by shotId.
TEST_P(SortShotsCases, GiveTheOrderOfAFullSort) {
    std::vector<ShotRecord> shots;
    for (int i = 0; i < 100; ++i) shots.push_back(Shot(i, 10.0 + i, {0, 0, -1}));
    for (const auto& [index, depth] : GetParam().depths) shots[index].depth = depth;
    std::vector<ShotRecord> expected = shots;
    // Ties are broken by shotId, so no two shots compare equal and the result does not depend on
    // std::sort being unstable.
    std::sort(expected.begin(), expected.end(), [](const ShotRecord& a, const ShotRecord& b) {
        return a.depth != b.depth ? a.depth < b.depth : a.shotId < b.shotId;
    });
    SortShots(shots.data(), static_cast<int32_t>(shots.size()));
    std::vector<int32_t> got, want;
    for (const ShotRecord& s : shots) got.push_back(s.shotId);
    for (const ShotRecord& s : expected) want.push_back(s.shotId);
    EXPECT_EQ(got, want);
}

// The last two rows create ties. Shot 60 moved to depth 20 must land after shot 10, while shot 20
// moved to depth 60 must land before shot 50, since the smaller id goes first.
const SortCase kSortCases[] = {
    {"InOrder", {}},
    {"OneMovedBack", {{70, 12.5}}},
    {"OneMovedForward", {{3, 95.5}}},
    {"FirstToTheEnd", {{0, 500}}},
    {"LastToTheFront", {{99, 1}}},
    {"NeighboursSwapped", {{40, 51}, {41, 50}}},
    {"TwoMovedApart", {{3, 95.5}, {80, 12.5}}},
    {"OntoAnEqualDepth", {{60, 20}}},
    {"EqualDepthSmallerIdLater", {{20, 60}}},
};

INSTANTIATE_TEST_SUITE_P(Depths, SortShotsCases, ::testing::ValuesIn(kSortCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ComputeTrajectory, ElevationSignAndCollar) {
    for (bool positiveUp : {true, false}) {
        SurveySettings s;
        s.ElevationPositiveUp = positiveUp;
        ShotRecord shots[] = {Shot(0, 10, {0, 0, -1})};
        ComputeTrajectory(1, shots, Collar(100, 200, 300), s);
        EXPECT_EQ(shots[0].easting, 100);
        EXPECT_EQ(shots[0].northing, 200);
        // The hole drops 10 m from a collar at 300. That lowers an elevation counted upwards to
        // 290 and raises one counted downwards to 310.
        EXPECT_EQ(shots[0].elevation, positiveUp ? 290 : 310);
    }
}

TEST(ComputeTrajectory, StraightSegmentIsExact) {
    const double c = std::sqrt(0.5);
    ShotRecord shots[] = {Shot(0, 5, {c, 0, -c}), Shot(1, 25, {c, 0, -c})};
    ComputeTrajectory(2, shots, Collar(0, 0, 0), SurveySettings{});
    // Comparing the two shots with each other leaves out the step from the collar, so only the 20
    // m segment is tested.
    EXPECT_NEAR(shots[1].easting - shots[0].easting, 20 * c, 1e-12);
    EXPECT_NEAR(shots[1].elevation - shots[0].elevation, -20 * c, 1e-12);
}

// What the writer saw for one station: its depth, and whether it was given a previous station and
// a collar.
struct Written {
    double depth;
    bool previous, collar;
};

// Sorts and places the shots and returns the stations written. The shots are taken by reference so
// that the caller can check their new order and positions.
std::vector<Written> Pass(std::vector<ShotRecord>& shots, const SurveyHeader& header) {
    std::vector<Written> out;
    StationWriter writer = [&](const ShotRecord& s, const ShotRecord* previous, const ShotRecord* collar) {
        out.push_back({s.depth, previous != nullptr, collar != nullptr});
        // True asks for the next station; false would end the writing.
        return true;
    };
    SortShots(shots.data(), static_cast<int32_t>(shots.size()));
    ComputeTrajectory(static_cast<int32_t>(shots.size()), shots.data(), header, SurveySettings{}, &writer);
    return out;
}

TEST(ComputeTrajectory, WritesCollarFirstAndSkipsZeroSteps) {
    std::vector<ShotRecord> shots = {Shot(0, 20, {0, 0, -1}), Shot(1, 10, {0, 0, -1}), Shot(2, 10, {0, 0, -1})};
    const auto written = Pass(shots, Collar(0, 0, 0));
    ASSERT_EQ(written.size(), 3u);  // collar, 10, 20: the second shot at 10 is placed, not written
    EXPECT_EQ(written[0].depth, 0);
    EXPECT_FALSE(written[0].previous);
    EXPECT_EQ(written[1].depth, 10);
    EXPECT_TRUE(written[1].previous);
    // The first station below the collar gets a previous station but no collar. The one after it
    // gets both.
    EXPECT_FALSE(written[1].collar);
    EXPECT_TRUE(written[2].collar);
    // Equal depths keep their file order, and both are placed.
    EXPECT_EQ(shots[0].shotId, 1);
    EXPECT_EQ(shots[1].shotId, 2);
    EXPECT_EQ(shots[1].elevation, shots[0].elevation);
}

TEST(ComputeTrajectory, FirstShotAboveCollarSitsOnIt) {
    std::vector<ShotRecord> shots = {Shot(0, -2, {0, 0, -1}), Shot(1, 8, {0, 0, -1})};
    const auto written = Pass(shots, Collar(1, 2, 3));
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].depth, -2);  // the collar station stands in for the first shot
    EXPECT_EQ(written[1].depth, 8);
    EXPECT_EQ(shots[0].elevation, 3);
    // The step runs the full 10 m from depth -2 to 8, so the elevation is 3 - 10 = -7 and not 3 -
    // 8.
    EXPECT_EQ(shots[1].elevation, -7);
}

TEST(ComputeTrajectory, WriterFailureStopsWritingButNotPlacing) {
    std::vector<ShotRecord> shots = {Shot(0, 10, {0, 0, -1}), Shot(1, 20, {0, 0, -1}), Shot(2, 30, {0, 0, -1})};
    int calls = 0;
    // Accepts the first station and refuses the second, so a third call would show that the
    // refusal was ignored.
    StationWriter writer = [&](const ShotRecord&, const ShotRecord*, const ShotRecord*) { return ++calls < 2; };
    ComputeTrajectory(3, shots.data(), Collar(0, 0, 0), SurveySettings{}, &writer);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(shots[2].elevation, -30);
}

TEST(DerivedQuantities, NeedTheirStations) {
    // Points straight down, while the other shot is horizontal, which gives the dogleg of 90
    // degrees checked below.
    ShotRecord collar = Shot(0, 0, {0, 0, -1});
    ShotRecord s = Shot(1, 10, {1, 0, 0});
    s.easting = 3;
    s.northing = -4;
    EXPECT_FALSE(VerticalSection(s, nullptr));
    // The horizontal distance from the collar: offsets 3 and -4 give 5.
    EXPECT_DOUBLE_EQ(*VerticalSection(s, &collar), 5);
    // The angle runs clockwise from north: 3 east and 4 south lie in the second quadrant, at about
    // 143 degrees.
    EXPECT_NEAR(*BottomAzimuth(s, &collar), 143.13010235, 1e-6);
    // At the collar both offsets are zero and no direction exists; the result is defined as 0.
    EXPECT_EQ(*BottomAzimuth(collar, &collar), 0);
    EXPECT_FALSE(Dogleg(s, nullptr));
    EXPECT_NEAR(*Dogleg(s, &collar), 90, 1e-6);
}

// The ISCWSA clearance wells: a published "definitive listing" of minimum
// curvature positions (north, east, TVD down), rounded to 0.01 m.
TEST(ComputeTrajectory, MatchesIscwsaClearanceWells) {
    std::vector<std::string> files = {"iscwsa_clearance_reference.csv"};
    for (int i = 1; i <= 11; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "iscwsa_clearance_offset_%02d.csv", i);
        files.push_back(name);
    }
    for (const std::string& file : files) {
        std::ifstream in(std::string(VELARN_REFERENCE_DATA) + "/" + file);
        // An ASSERT leaves the whole test, so a missing file also stops the comparison of the
        // wells after it.
        ASSERT_TRUE(in) << file;
        std::string line;
        std::getline(in, line);
        std::vector<ShotRecord> shots;
        std::vector<Vec3> expected;  // east, north, elevation
        while (std::getline(in, line)) {
            // Commas become blanks so that the stream can read the numbers one after another.
            std::replace(line.begin(), line.end(), ',', ' ');
            std::istringstream row(line);
            double md, inc, azi, north, east, tvd;
            if (!(row >> md >> inc >> azi >> north >> east >> tvd)) continue;
            // Inclination is measured from the vertical, so 0 degrees gives the direction (0, 0,
            // -1).
            const double i = inc * M_PI / 180, a = azi * M_PI / 180;
            shots.push_back(Shot(static_cast<int>(shots.size()), md,
                                 {std::sin(i) * std::sin(a), std::sin(i) * std::cos(a), -std::cos(i)}));
            // The listing has north before east and depth positive downwards, so the first two are
            // swapped and the third is negated.
            expected.push_back({east, north, -tvd});
        }
        // Rows that do not parse are skipped, so without this check a file in the wrong format
        // would pass with nothing compared.
        ASSERT_GT(shots.size(), 50u) << file;
        // Start at the first listed position, that many metres along the hole.
        SurveyHeader h = Collar(expected[0][0], expected[0][1], expected[0][2]);
        const double first = shots[0].depth;
        // Shifts the depths so that the first shot is at 0, right on the collar set above. The
        // rows are not sorted here, so the file must list them by increasing depth.
        for (auto& s : shots) s.depth -= first;
        ComputeTrajectory(static_cast<int32_t>(shots.size()), shots.data(), h, SurveySettings{});
        for (std::size_t k = 0; k < shots.size(); ++k) {
            // Rounding to 0.01 m alone can account for 0.005, which leaves 0.001 for everything
            // else.
            EXPECT_NEAR(shots[k].easting, expected[k][0], 0.006) << file << " row " << k;
            EXPECT_NEAR(shots[k].northing, expected[k][1], 0.006) << file << " row " << k;
            EXPECT_NEAR(shots[k].elevation, expected[k][2], 0.006) << file << " row " << k;
        }
    }
}

}  // namespace
}  // namespace velarn
