// Station tables: reading them, placing them, positions between stations,
// comparing two surveys and the desurvey tables, against published wells.

#include "core/exchange/survey_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "core/survey/trajectory.h"

namespace velarn {
namespace {

// A file that cannot be opened gives an empty text, which ParseStationTable then refuses, so a
// missing reference file shows up as a failed read rather than as a comparison of nothing.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The expected columns of a reference file, by title.
std::vector<std::vector<double>> Columns(const std::string& text,
                                         const std::vector<std::string>& names) {
    // The expected values are split out here without ParseStationTable, so a mistake in the reader
    // cannot hide itself by changing both sides of the comparison.
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    std::vector<std::string> titles;
    // The stream holds its own copy of the line, which lets line be reused for each title.
    for (std::stringstream s(line); std::getline(s, line, ',');) titles.push_back(line);
    std::vector<int> index;
    for (const std::string& name : names)
        index.push_back(
            static_cast<int>(std::find(titles.begin(), titles.end(), name) - titles.begin()));
    std::vector<std::vector<double>> rows;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        for (std::stringstream s(line); std::getline(s, line, ',');) fields.push_back(line);
        std::vector<double> row;
        // A title that was not found has an index one past the last title. For a row with no more
        // fields than titles, at() then throws instead of reading beyond the row.
        for (int i : index) row.push_back(std::stod(fields.at(static_cast<std::size_t>(i))));
        rows.push_back(row);
    }
    return rows;
}

struct WellCase {
    const char* file;
    const char* north;
    const char* east;
    const char* tvd;
    double horizontalScale;  // expected north/east offsets per computed unit
    double tolerance;
    // A negative count stands for all rows.
    int exactRows;  // rows within `tolerance`; the rest within 0.05
};

// GoogleTest accepts only letters, digits and underscores in a case name, so the extension is cut
// off and other characters become underscores. The cast is needed because isalnum is undefined for
// negative char values.
std::string WellName(const ::testing::TestParamInfo<WellCase>& info) {
    std::string name = info.param.file;
    name = name.substr(0, name.find('.'));
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

class PublishedWell : public ::testing::TestWithParam<WellCase> {};

TEST_P(PublishedWell, ImportedTableReproducesTheListedPositions) {
    const WellCase& c = GetParam();
    const std::string text = ReadText(std::string(VELARN_REFERENCE_DATA) + "/" + c.file);
    StationTable table;
    std::string error;
    ASSERT_TRUE(ParseStationTable(text, {}, table, error)) << error;
    const auto expected = Columns(text, {c.north, c.east, c.tvd});
    // The loop below indexes both lists with one i, so a row the reader dropped must stop the test
    // here.
    ASSERT_EQ(table.stations.size(), expected.size());

    // The stations are placed from a collar at zero. The first listed row is added back below,
    // which makes the comparison one of offsets from that row.
    const std::vector<PathPosition> path = PlaceStations(table.stations, {}, 30);
    // The wellpathpy report well passes 78, so its rows from index 78 on are held to 0.05 instead
    // of 0.006.
    const int exact = c.exactRows < 0 ? static_cast<int>(path.size()) : c.exactRows;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const double tolerance = static_cast<int>(i) < exact ? c.tolerance : 0.05;
        const double north = expected[0][0] + path[i].northing * c.horizontalScale;
        const double east = expected[0][1] + path[i].easting * c.horizontalScale;
        // Elevation falls as the hole goes down while TVD grows, hence the minus sign. An
        // elevation of -12 below a first TVD of 100 is a TVD of 112.
        const double tvd = expected[0][2] - path[i].elevation;
        // The 2 allows for the title line and for counting from 1, so the message gives the row as
        // a text editor or spreadsheet shows it.
        EXPECT_NEAR(north, expected[i][0], tolerance) << "row " << i + 2;
        EXPECT_NEAR(east, expected[i][1], tolerance) << "row " << i + 2;
        EXPECT_NEAR(tvd, expected[i][2], tolerance) << "row " << i + 2;
    }
}

// These files list north and east in metres but TVD in feet. The path stays in feet, and only its
// horizontal offsets are scaled: 1000 ft becomes about 304.72 m on the grid, not 304.80. TVD is
// compared unscaled.
constexpr double kWell9Scale = 0.3048 * 0.99975273;  // ft to grid metres

INSTANTIATE_TEST_SUITE_P(
    Wells, PublishedWell,
    ::testing::Values(
        WellCase{"iscwsa_clearance_reference.csv", "north_m", "east_m", "tvd_m", 1, 0.006, -1},
        WellCase{"iscwsa_clearance_offset_01.csv", "north_m", "east_m", "tvd_m", 1, 0.006, -1},
        WellCase{"iscwsa_clearance_offset_05.csv", "north_m", "east_m", "tvd_m", 1, 0.006, -1},
        WellCase{"iscwsa_clearance_offset_11.csv", "north_m", "east_m", "tvd_m", 1, 0.006, -1},
        WellCase{"wellpathpy_report_well.csv", "north_m", "east_m", "tvd_m", 1, 0.006, 78},
        WellCase{"wellpathpy_well9.csv", "northing_m", "easting_m", "tvd_ft", kWell9Scale, 0.006,
                 -1},
        WellCase{"wellpathpy_well10.csv", "northing_m", "easting_m", "tvd_ft", kWell9Scale, 0.006,
                 -1}),
    WellName);

// A function that returns a value cannot use ASSERT, so a failed read is recorded and the placing
// still goes on. The collar is easting 1000, northing 2000, elevation 300, and the tests below
// repeat these numbers when they place or measure against this well.
std::vector<PathPosition> ReferenceWell() {
    StationTable table;
    std::string error;
    EXPECT_TRUE(ParseStationTable(
        ReadText(std::string(VELARN_REFERENCE_DATA) + "/iscwsa_clearance_reference.csv"), {}, table,
        error))
        << error;
    return PlaceStations(table.stations, {1000, 2000, 300}, 30);
}

// PositionAt is checked against a sum that does not use its formula: the direction is turned
// evenly from one station's to the next and followed in short straight pieces.
TEST(StationTable, HalfStationsLieOnTheArcAFineStepTraces) {
    const std::vector<PathPosition> path = ReferenceWell();
    for (std::size_t i = 1; i < path.size(); ++i) {
        const double depth = (path[i - 1].depth + path[i].depth) / 2;
        const std::optional<PathPosition> half = PositionAt(path, depth);
        ASSERT_TRUE(half);
        // Walk the same arc in 100 small pieces of constant turn rate.
        const PathPosition& a = path[i - 1];
        const PathPosition& b = path[i];
        // Rounding can take the dot product of two equal directions slightly above 1, where acos
        // gives NaN; the clamp prevents that.
        const double beta =
            std::acos(std::clamp(a.direction[0] * b.direction[0] + a.direction[1] * b.direction[1] +
                                     a.direction[2] * b.direction[2],
                                 -1.0, 1.0));
        // The weights give a.direction at f = 0 and b.direction at f = 1, and turn at a constant
        // rate between them. On a straight interval sin(beta) is zero, so the direction is
        // returned before the division.
        auto at = [&](double f) -> Vec3 {
            if (beta < 1e-12) return a.direction;
            const double wa = std::sin((1 - f) * beta) / std::sin(beta),
                         wb = std::sin(f * beta) / std::sin(beta);
            return {wa * a.direction[0] + wb * b.direction[0],
                    wa * a.direction[1] + wb * b.direction[1],
                    wa * a.direction[2] + wb * b.direction[2]};
        };
        double e = a.easting, n = a.northing, z = a.elevation;
        const double length = b.depth - a.depth;
        constexpr int kPieces = 100;
        // Fifty of the hundred pieces reach the half depth. Each uses the direction at its own
        // middle, f = 0.005 to 0.495, which keeps the error of the sum well below that of using
        // the piece's start.
        for (int k = 0; k < kPieces / 2; ++k) {
            const Vec3 d = at((k + 0.5) / kPieces);
            e += d[0] * length / kPieces;
            n += d[1] * length / kPieces;
            z += d[2] * length / kPieces;
        }
        EXPECT_NEAR(half->easting, e, 1e-3) << "between rows " << i + 1 << " and " << i + 2;
        EXPECT_NEAR(half->northing, n, 1e-3);
        EXPECT_NEAR(half->elevation, z, 1e-3);
        // At a station it is the station.
        EXPECT_EQ(PositionAt(path, b.depth)->easting, b.easting);
    }
    // Beyond the last station there is no position: the path is not extended.
    EXPECT_FALSE(PositionAt(path, path.back().depth + 1));
}

TEST(StationTable, ComparingASurveyWithItselfOrTurnedAboutTheCollar) {
    const std::vector<PathPosition> path = ReferenceWell();
    // Equal paths must give exactly 0, with no tolerance for rounding.
    for (const Separation& s : CompareSurveys(path, path)) EXPECT_EQ(s.distance, 0) << s.depth;

    // Every station's azimuth turned by 1 degree turns the whole path about
    // the collar's vertical: the separation is the chord 2 r sin(0.5 deg).
    std::vector<Station> turned;
    for (const PathPosition& p : path)
        turned.push_back(
            {p.depth, DirectionFrom(InclinationOf(p.direction), AzimuthOf(p.direction) + 1)});
    // The collar and the last argument match those of ReferenceWell, so the azimuths are the only
    // difference between the two paths.
    const std::vector<PathPosition> other = PlaceStations(turned, {1000, 2000, 300}, 30);
    const std::vector<Separation> rows = CompareSurveys(path, other);
    ASSERT_EQ(rows.size(), path.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The radius is measured from the collar's vertical, at 1000 east and 2000 north. A point
        // 1000 m out moves by 2 * 1000 * sin(0.5 deg) = 17.45 m.
        const double r = std::hypot(path[i].easting - 1000, path[i].northing - 2000);
        EXPECT_NEAR(rows[i].horizontal, 2 * r * std::sin(0.5 * std::numbers::pi / 180), 1e-6)
            << rows[i].depth;
        // Turning about a vertical line leaves elevations as they were.
        EXPECT_NEAR(rows[i].vertical, 0, 1e-6);
    }
}

struct BadTable {
    const char* name;
    const char* text;
    const char* error;
};

class BadStationTable : public ::testing::TestWithParam<BadTable> {};

// The message is compared word for word. The hole name set beforehand shows that a refused text
// leaves the caller's table as it was.
TEST_P(BadStationTable, IsRefusedNamingTheLineAndKeepsTheTable) {
    StationTable table;
    table.holeId = "kept";
    std::string error;
    EXPECT_FALSE(ParseStationTable(GetParam().text, {}, table, error));
    EXPECT_EQ(error, GetParam().error);
    EXPECT_EQ(table.holeId, "kept");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BadStationTable,
    ::testing::Values(BadTable{"Empty", "", "the table is empty: no line names its columns"},
                      BadTable{"NoAzimuth", "depth,inc\n0,0\n",
                               "line 1: no azimuth column (azimuth or azi)"},
                      BadTable{"NoDepth", "\n\ninc azi\n", "line 3: no depth column (depth or md)"},
                      BadTable{"TextInANumber", "md,inc,azi\n0,0,0\n10,2o,5\n",
                               "line 3: the inclination \"2o\" is not a number"},
                      BadTable{"DepthsGoBack", "md;dip;azi\n0;-90;0\n10;-89;0\n5;-88;0\n",
                               "line 4: the depth does not increase"},
                      BadTable{"MissingValue", "md,inc,azi\n0,0\n", "line 2: no azimuth value"},
                      BadTable{"OnlyTitles", "md,inc,azi\n", "line 1: the table has no stations"}),
    [](const ::testing::TestParamInfo<BadTable>& info) { return std::string(info.param.name); });

// The first table is separated by tabs and uses dips that are negative downwards, so -90 is
// straight down and -60 is 30 degrees from vertical.
TEST(StationTable, DipConventionsUnitsHoleAndSkippedLines) {
    TableOptions options;
    options.skipLines = 1;
    options.lengthFactor = 0.3048;
    StationTable table;
    std::string error;
    ASSERT_TRUE(ParseStationTable(
        "exported by a gyro\nHoleID\tMD (ft)\tDip\tAzi\nG-7\t0\t-90\t0\nG-7\t100\t-60\t90\n",
        options, table, error))
        << error;
    EXPECT_EQ(table.holeId, "G-7");
    ASSERT_EQ(table.stations.size(), 2u);
    // The factor is applied once, 100 * 0.3048 = 30.48; the "(ft)" in the title does not convert
    // the depth a second time.
    EXPECT_DOUBLE_EQ(table.stations[1].depth, 30.48);
    EXPECT_NEAR(InclinationOf(table.stations[1].direction), 30, 1e-9);
    EXPECT_NEAR(AzimuthOf(table.stations[1].direction), 90, 1e-9);

    // The reset matters: a leftover skipLines of 1 would drop the title line of the next text.
    // With positive-down dips, 60 again means 30 degrees from vertical.
    options = {};
    options.dipPositiveDown = true;
    ASSERT_TRUE(ParseStationTable("depth dip azimuth\n0 90 0\n10 60 45\n", options, table, error))
        << error;
    EXPECT_NEAR(InclinationOf(table.stations[1].direction), 30, 1e-9);
}

// A TVD column serves when it gives every station's TVD; one gap and the
// table reads as if it had none.
TEST(StationTable, TvdColumnOnEveryRowOrNotAtAll) {
    TableOptions options;
    options.lengthFactor = 0.3048;
    StationTable table;
    std::string error;
    ASSERT_TRUE(ParseStationTable("md,inc,azi,TVD (ft)\n0,0,0,0\n100,10,40,99.49\n", options,
                                  table, error))
        << error;
    ASSERT_EQ(table.tvd.size(), 2u);
    // TVDs are lengths and take the same factor as the depths.
    EXPECT_DOUBLE_EQ(table.tvd[1], 99.49 * 0.3048);
    // The second row ends in a comma with no TVD after it. Unlike a missing azimuth, the gap does
    // not refuse the table: all three stations are kept and the TVDs are dropped, including the
    // two left in table by the read before.
    ASSERT_TRUE(ParseStationTable("md,inc,azi,tvd\n0,0,0,0\n100,10,40,\n200,12,40,197\n",
                                  options, table, error))
        << error;
    EXPECT_EQ(table.stations.size(), 3u);
    EXPECT_TRUE(table.tvd.empty());
    ASSERT_TRUE(ParseStationTable("md,inc,azi\n0,0,0\n100,10,40\n", options, table, error));
    EXPECT_TRUE(table.tvd.empty());
}

// The hole is written as text, read back and placed again from the same collar. This ties the
// writer's titles, units and angle convention to what ParseStationTable understands without any
// options.
TEST(StationTable, DesurveyTablesReadBackAsTheSameHole) {
    const std::vector<PathPosition> path = ReferenceWell();
    const std::vector<DesurveyHole> holes{{"REF-1", {1000, 2000, 300}, path}};
    const std::string collarText = CollarTable(holes);
    EXPECT_EQ(collarText.substr(0, collarText.find('\n')),
              "hole,easting,northing,elevation,total_depth,azimuth,dip");
    EXPECT_NE(collarText.find("REF-1,1000.000,2000.000,300.000,"), std::string::npos);

    StationTable back;
    std::string error;
    // With 0 as its second argument SurveyTable writes as many rows as the path has stations,
    // which the size check below relies on.
    ASSERT_TRUE(ParseStationTable(SurveyTable(holes, 0), {}, back, error)) << error;
    EXPECT_EQ(back.holeId, "REF-1");
    const std::vector<PathPosition> again = PlaceStations(back.stations, {1000, 2000, 300}, 30);
    ASSERT_EQ(again.size(), path.size());
    // Rounding to 0.0001 degree leaves at most 0.00005 degree per angle, under 1 mm for each 1000
    // m drilled even if every error points the same way. A larger drift means something other than
    // rounding.
    for (std::size_t i = 0; i < path.size(); ++i) {
        // Angles are written to 0.0001 degree.
        EXPECT_NEAR(again[i].easting, path[i].easting, 0.01) << i;
        EXPECT_NEAR(again[i].northing, path[i].northing, 0.01) << i;
        EXPECT_NEAR(again[i].elevation, path[i].elevation, 0.01) << i;
    }
}

}  // namespace
}  // namespace velarn

namespace velarn {
namespace {

// The choices of a format text, and what ParseStationTable makes of them.
TEST(ImportFormat, ChoicesReachTheReaderAsTheDialogSetsThem) {
    ImportFormat f;
    std::string error;
    // Columns are counted from 1 in the text and from 0 in the options, so dip=3 becomes
    // angleColumn 2. The blank before "depth" is ignored while the one inside "Measured Depth"
    // belongs to the title.
    ASSERT_TRUE(ParseImportFormat(
        "header-lines=1, depth=Measured Depth,dip=3,dip-sign=positive-down,azimuth=4,hole=none,"
        "length-unit=ft,angle-unit=grad",
        f, error))
        << error;
    EXPECT_EQ(f.options.skipLines, 1);
    EXPECT_EQ(f.options.depthTitle, "Measured Depth");
    EXPECT_EQ(f.options.angleColumn, 2);
    EXPECT_EQ(f.options.angleKind, AngleColumn::Dip);
    EXPECT_TRUE(f.options.dipPositiveDown);
    EXPECT_EQ(f.options.azimuthColumn, 3);
    // "none" is stored as its own value, so the reader also ignores a column whose title would be
    // recognised as the hole.
    EXPECT_EQ(f.options.holeColumn, kNoColumn);
    // The length unit is reported beside the options as an optional value, which lets a caller
    // tell a unit that was given from one left out.
    EXPECT_EQ(f.feet, std::optional<bool>(true));
    EXPECT_DOUBLE_EQ(f.options.angleFactor, 0.9);

    // A title in any case; a dip of 10 grads positive down is 81 degrees from vertical.
    StationTable t;
    ASSERT_TRUE(ParseStationTable("run 4\nMEASURED DEPTH,x,angle,bearing,hole\n0,,100,0,Q\n"
                                  "10,,10,100,Q\n",
                                  f.options, t, error))
        << error;
    // The table does have a "hole" column filled with Q; hole=none keeps it from being read.
    EXPECT_TRUE(t.holeId.empty());
    // 10 grads * 0.9 = 9 degrees below horizontal, and 90 - 9 = 81 degrees from vertical. The
    // azimuth of 100 grads becomes 90 degrees in the same way.
    EXPECT_NEAR(InclinationOf(t.stations[1].direction), 81, 1e-9);
    EXPECT_NEAR(AzimuthOf(t.stations[1].direction), 90, 1e-9);

    // A second text adds to the first; a later column replaces the earlier.
    ASSERT_TRUE(ParseImportFormat("inclination=angle,depth=1", f, error)) << error;
    EXPECT_EQ(f.options.angleKind, AngleColumn::Inclination);
    EXPECT_EQ(f.options.angleTitle, "angle");
    // A column is held either by number or by title. Giving depth=1 clears the title "Measured
    // Depth", which would otherwise still compete with the number.
    EXPECT_EQ(f.options.depthColumn, 0);
    EXPECT_TRUE(f.options.depthTitle.empty());
    EXPECT_EQ(f.options.skipLines, 1);

    // A title that is not in the table names the line of the titles.
    f.options.azimuthTitle = "Azi (grid)";
    EXPECT_FALSE(ParseStationTable("run 4\nMD,x,angle,bearing\n0,,0,0\n", f.options, t, error));
    EXPECT_EQ(error, "line 2: no column titled \"Azi (grid)\" for the azimuth");
}

struct BadFormat {
    const char* name;
    const char* text;
    const char* error;
};

class BadImportFormat : public ::testing::TestWithParam<BadFormat> {};

// Each faulty item follows a valid header-lines=2. Had the parser written choices into f as it met
// them, skipLines would be 2; the 7 shows that nothing is stored until the whole text has been
// accepted.
TEST_P(BadImportFormat, IsRefusedNamingTheItemAndChangesNothing) {
    ImportFormat f;
    f.options.skipLines = 7;
    std::string error;
    EXPECT_FALSE(ParseImportFormat(std::string("header-lines=2,") + GetParam().text, f, error));
    EXPECT_EQ(error, GetParam().error);
    EXPECT_EQ(f.options.skipLines, 7);
}

// Most faults quote the item as typed, and an empty item is quoted as "". The dip sign given with
// an inclination quotes none, because each of the two items is valid by itself and only their
// combination is refused.
INSTANTIATE_TEST_SUITE_P(
    Faults, BadImportFormat,
    ::testing::Values(
        BadFormat{"ColumnZero", "depth=0", "\"depth=0\": a column is a number from 1 or a title"},
        BadFormat{"NoValue", "azimuth=", "\"azimuth=\": a choice is KEY=VALUE"},
        BadFormat{"NoEquals", "feet", "\"feet\": a choice is KEY=VALUE"},
        BadFormat{"UnknownKey", "separator=;",
                  "\"separator=;\": unknown choice (depth, inclination, dip, dip-sign, azimuth, "
                  "hole, header-lines, length-unit, angle-unit)"},
        BadFormat{"EmptyItem", "depth=1,,azimuth=2",
                  "\"\": an empty choice (two commas, or one at an end)"},
        BadFormat{"DipSign", "dip-sign=down", "\"dip-sign=down\": the dip sign is negative-down or positive-down"},
        BadFormat{"DipSignOfInclination", "inclination=3,dip-sign=positive-down",
                  "dip-sign is for a dip column, not an inclination"},
        BadFormat{"NegativeHeaderLines", "header-lines=-1",
                  "\"header-lines=-1\": the header lines are a count from 0"},
        BadFormat{"LengthUnit", "length-unit=yd", "\"length-unit=yd\": the length unit is m or ft"},
        BadFormat{"AngleUnit", "angle-unit=rad", "\"angle-unit=rad\": the angle unit is deg or grad"}),
    [](const ::testing::TestParamInfo<BadFormat>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velarn
