// A second survey over the open one (its path in the views' coordinates, the
// separations in display units), the columns of a table chosen by hand, and
// shots without readings in the result fields.

#include "core/exchange/survey_overlay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/exchange/survey_table.h"
#include "core/results/result_fields.h"
#include "core/survey/trajectory.h"

namespace velarn {
namespace {

constexpr double kDeg = std::numbers::pi / 180;

// A straight hole 30 degrees from vertical towards `azimuth`, a station
// every 10 m to 100 m, placed from `header`.
std::vector<ShotRecord> StraightHole(double azimuth, const SurveyHeader& header,
                                     const SurveySettings& settings) {
    // The first station lies at 10 m rather than at the collar, so the stretch above it is left to
    // ComputeTrajectory.
    std::vector<Station> stations;
    for (int k = 1; k <= 10; ++k) stations.push_back({10.0 * k, DirectionFrom(30, azimuth)});
    std::vector<ShotRecord> shots = ShotsFromStations(stations, 1.0, settings);
    // ComputeTrajectory writes the positions into the shots themselves. The tests compare easting,
    // northing and elevation, so this must run before the shots are returned.
    ComputeTrajectory(static_cast<int32_t>(shots.size()), shots.data(), header, settings);
    return shots;
}

struct UnitCase {
    const char* name;
    double lengthFactor;
    bool elevationUp;
};

class OverlayUnits : public ::testing::TestWithParam<UnitCase> {};

// Two holes of the same inclination leave one collar at azimuths 100 and 101, so at equal depth
// they are level with each other and a short chord apart.
TEST_P(OverlayUnits, SurveyTurnedAboutTheCollarIsApartByTheChordInDisplayUnits) {
    SurveySettings settings;
    settings.LengthFactor = GetParam().lengthFactor;
    settings.ElevationPositiveUp = GetParam().elevationUp;
    SurveyHeader header;
    header.collarEast = 100;
    header.collarNorth = 200;
    header.collarElevation = 50;
    const std::vector<ShotRecord> shots = StraightHole(100, header, settings);
    const ComparedSurvey turned =
        ComparedFromShots("turned", StraightHole(101, header, settings), header);

    const SurveyComparison c = CompareWithSurvey(shots, header, settings, turned);
    ASSERT_EQ(c.rows.size(), 10u);
    const double lf = settings.LengthFactor;
    for (const Separation& s : c.rows) {
        // Both points lie d sin 30 from the collar's vertical, 1 degree apart.
        const double chord = 2 * (s.depth * lf) * std::sin(30 * kDeg) * std::sin(0.5 * kDeg);
        // At 100 m the radius is 50 m and the chord 2 * 50 * sin(0.5 deg) = 0.873 m, or 2.863 ft.
        // s.depth is in display units, so lf first takes it to metres and then takes the chord
        // back.
        EXPECT_NEAR(s.horizontal, chord / lf, 1e-9) << s.depth;
        EXPECT_NEAR(s.vertical, 0, 1e-9);
        // The chord from azimuth 100 to 101 is square to the middle azimuth: 100.5 + 90 = 190.5.
        // Taken from the second survey to the first it would read 10.5, so this also fixes the
        // sense.
        EXPECT_NEAR(s.direction, 190.5, 1e-6);
    }
    // The chord grows with depth, so the greatest separation is in the last of the ten rows;
    // largest is a row index, not a distance.
    EXPECT_EQ(c.largest, 9);

    // The path drawn is where the views draw the shots: a survey over itself
    // passes through every shot's plotted position.
    const SurveyComparison self =
        CompareWithSurvey(shots, header, settings, ComparedFromShots("self", shots, header));
    const std::vector<Vec3>& path = self.path;
    ASSERT_FALSE(path.empty());
    // The path starts at the collar, not at the first shot 10 m down the hole, and is already
    // divided by the length factor.
    EXPECT_NEAR(path.front()[0], header.collarEast / lf, 1e-9);
    EXPECT_NEAR(path.front()[2], header.collarElevation / lf, 1e-9);
    EXPECT_NEAR(path.back()[0], shots.back().easting / lf, 1e-9);
    EXPECT_NEAR(path.back()[1], shots.back().northing / lf, 1e-9);
    EXPECT_NEAR(path.back()[2], shots.back().elevation / lf, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Units, OverlayUnits,
                         ::testing::Values(UnitCase{"MetresUp", 1.0, true},
                                           UnitCase{"FeetDown", 0.3048, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Overlay, WidenedViewsHoldTheSecondSurvey) {
    PlotGeometry g;
    g.extents = {0, 10, 0, 10};
    g.easting = g.northing = g.depth3D = {-0.5, 10.5, 1};
    g.elevation = {-100, 0, 10};
    // The points reach beyond the ranges at -40 east, 30 north and -150 elevation. The old top of
    // 0 must survive although both points lie below it, since ranges are widened and not refitted.
    WidenPlotGeometry(g, {{-40, 5, -20}, {5, 30, -150}}, SurveySettings{});
    EXPECT_LE(g.easting.min, -40);
    EXPECT_GE(g.northing.max, 30);
    EXPECT_LE(g.elevation.min, -150);
    EXPECT_GE(g.elevation.max, 0);
}

TEST(TableColumnsByHand, TakeThePlaceOfTitlesWithTheirAngleConvention) {
    const std::string text = "a,b,c,d\n0,5,100,X1\n10,10,110,X1\n";
    TableOptions o;
    // Columns count from 0 here, while the error messages count from 1. The titles a to d say
    // nothing, so the numbers alone decide.
    o.depthColumn = 0;
    o.angleColumn = 1;
    o.azimuthColumn = 2;
    o.holeColumn = 3;
    StationTable t;
    std::string error;
    ASSERT_TRUE(ParseStationTable(text, o, t, error)) << error;
    EXPECT_EQ(t.holeId, "X1");
    EXPECT_NEAR(InclinationOf(t.stations[1].direction), 10, 1e-9);

    o.angleKind = AngleColumn::Dip;  // a dip of 10, positive down, is 80 from vertical
    o.dipPositiveDown = true;
    ASSERT_TRUE(ParseStationTable(text, o, t, error)) << error;
    EXPECT_NEAR(InclinationOf(t.stations[1].direction), 80, 1e-9);

    // The reset also drops the dip choice and the hole column. Title "d" does not name a hole, so
    // holeId ends up empty although X1 was read before.
    o = {};
    o.depthColumn = 0;
    o.angleColumn = 1;
    o.azimuthColumn = 2;
    o.angleFactor = 0.9;  // grads
    ASSERT_TRUE(ParseStationTable(text, o, t, error)) << error;
    EXPECT_NEAR(InclinationOf(t.stations[1].direction), 9, 1e-9);
    EXPECT_NEAR(AzimuthOf(t.stations[1].direction), 99, 1e-9);
    EXPECT_TRUE(t.holeId.empty());

    o.azimuthColumn = 7;
    EXPECT_FALSE(ParseStationTable(text, o, t, error));
    // Index 7 is reported as column 8, with the number of columns the title line really has.
    EXPECT_EQ(error, "line 1: there is no column 8 for the azimuth (the line names 4)");
}

TEST(TableColumnsByHand, TitlesFoundAsTheReaderFindsThem) {
    // The 1 skips "Survey of X", and the blank line after it is passed over too. Splitting at
    // semicolons keeps "MD (m)" whole despite its space.
    const std::vector<std::string> titles =
        TableColumnTitles("Survey of X\n\nHoleID; MD (m); Dip; Azi\n1;2;3;4\n", 1);
    ASSERT_EQ(titles.size(), 4u);
    const TableColumns found = FindTableColumns(titles);
    EXPECT_EQ(found.hole, 0);
    EXPECT_EQ(found.depth, 1);
    EXPECT_EQ(found.angle, 2);
    EXPECT_TRUE(found.angleIsDip);
    EXPECT_EQ(found.azimuth, 3);
}

TEST(NoReadings, ReadingFieldsAreBlankOfTheirWidthAndTheRestFilled) {
    SurveySettings settings;
    SurveyHeader header;
    std::vector<ShotRecord> shots = ShotsFromStations({{10, DirectionFrom(20, 45)}}, 1, settings);
    ASSERT_TRUE(shots[0].noReadings);
    // The copy differs from the shot in this flag alone, so a difference between the two texts
    // comes from the flag.
    ShotRecord probe = shots[0];
    probe.noReadings = false;
    for (int code = 1; code <= kResultFieldCount; ++code) {
        const std::string blank = FormatResultField(shots[0], nullptr, nullptr, code, header, settings);
        const std::string read = FormatResultField(probe, nullptr, nullptr, code, header, settings);
        const bool reading = (code >= 8 && code <= 13) || (code >= 17 && code <= 20) || code >= 24;
        // A blank field keeps the width of a filled one, so columns stay aligned whichever shots
        // have readings.
        EXPECT_EQ(blank.size(), read.size()) << code;
        if (reading) {
            EXPECT_EQ(blank.find_first_not_of(' '), std::string::npos) << code;
        } else {
            EXPECT_EQ(blank, read) << code;
        }
    }
}

}  // namespace
}  // namespace velarn
