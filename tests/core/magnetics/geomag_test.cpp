/*
 * Checks geomagnetic calculations against independent figures: the expected field against a table
 * of published values, decimal years against day counts, and grid convergence against
 * GeographicLib's UTM projection. The table is read while tests are registered, so each accepted
 * row becomes a named test of its own. Dates and zones given as text pass through their parsers
 * first, and the parsed value feeds the calculation being tested.
 */
#include "core/magnetics/geomag.h"

#include <gtest/gtest.h>

#include <GeographicLib/UTMUPS.hpp>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace velarn;

namespace {

struct WmmRow {
    int index = 0;
    double year = 0, heightKm = 0, lat = 0, lon = 0;
    double x = 0, y = 0, z = 0, h = 0, f = 0, incl = 0, decl = 0;
};

// Commas become spaces so that stream extraction can split the fields. A line whose eleven numbers
// do not all parse is skipped, and a file that cannot be opened gives an empty vector; only
// HasAllHundredRows notices either.
std::vector<WmmRow> ReadWmmTestValues() {
    std::ifstream in(VELARN_REFERENCE_DATA "/wmm2025_test_values.csv");
    std::vector<WmmRow> rows;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        for (char& c : line)
            if (c == ',') c = ' ';
        std::istringstream fields(line);
        WmmRow r;
        r.index = static_cast<int>(rows.size()) + 1;
        if (fields >> r.year >> r.heightKm >> r.lat >> r.lon >> r.x >> r.y >> r.z >> r.h >> r.f >>
            r.incl >> r.decl)
            rows.push_back(r);
    }
    return rows;
}

// Makes part of a test name, where a minus sign or a point is not allowed: -33.9 gives S33. The
// cut fraction can make two values look alike, so the row index keeps names unique.
std::string Signed(const char* positive, const char* negative, double value) {
    return (value < 0 ? negative : positive) + std::to_string(static_cast<int>(std::fabs(value)));
}

class WmmTestValues : public ::testing::TestWithParam<WmmRow> {};

TEST_P(WmmTestValues, ModelReproducesOfficialValue) {
    const WmmRow& r = GetParam();
    std::string error;
    // The table gives kilometres, while ExpectedField takes metres.
    auto field = ExpectedField(r.lat, r.lon, r.heightKm * 1000, r.year, &error);
    ASSERT_TRUE(field) << error;
    // Components are published to 1e-6 nT; angles are rounded to 0.01 degree.
    constexpr double kNt = 0.01, kDeg = 0.005 + 1e-9;
    EXPECT_NEAR(field->north, r.x, kNt);
    EXPECT_NEAR(field->east, r.y, kNt);
    EXPECT_NEAR(field->down, r.z, kNt);
    EXPECT_NEAR(field->horizontal, r.h, kNt);
    EXPECT_NEAR(field->totalField, r.f, kNt);
    // Rounding to 0.01 degree can shift an angle by 0.005; the extra 1e-9 absorbs floating-point
    // noise at that edge.
    EXPECT_NEAR(field->dip, r.incl, kDeg);
    EXPECT_NEAR(field->declination, r.decl, kDeg);
    EXPECT_FALSE(field->outsideModelYears);
}

INSTANTIATE_TEST_SUITE_P(
    Official, WmmTestValues, ::testing::ValuesIn(ReadWmmTestValues()),
    [](const ::testing::TestParamInfo<WmmRow>& info) {
        const WmmRow& r = info.param;
        char year[16];
        // One decimal puts the point at index 4 of a four-digit year, where it is replaced: 2027.5
        // becomes 2027p5.
        std::snprintf(year, sizeof year, "%.1f", r.year);
        std::string y = year;
        y[4] = 'p';
        return "Row" + std::to_string(r.index) + "_" + y + "_" + Signed("N", "S", r.lat) +
               Signed("E", "W", r.lon) + "_" + std::to_string(static_cast<int>(r.heightKm)) +
               "km";
    });

TEST(WmmTestValuesFile, HasAllHundredRows) { EXPECT_EQ(ReadWmmTestValues().size(), 100u); }

struct DateCase {
    const char* name;
    const char* text;
    double expected;
};
class DecimalYearTest : public ::testing::TestWithParam<DateCase> {};

// January 1 gives the whole year, and December 31 stays below the next. 2024-07-02 has 183 days
// before it, and 183 / 366 is exactly one half.
TEST_P(DecimalYearTest, CountsDaysBeforeTheDateOverTheYearsDays) {
    auto date = ParseIsoDate(GetParam().text);
    ASSERT_TRUE(date);
    EXPECT_NEAR(DecimalYear(*date), GetParam().expected, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Dates, DecimalYearTest,
    ::testing::Values(DateCase{"NewYear", "2025-01-01", 2025.0},
                      DateCase{"FirstOfMarchCommonYear", "2025-03-01", 2025 + 59 / 365.0},
                      DateCase{"FirstOfMarchLeapYear", "2028-03-01", 2028 + 60 / 366.0},
                      DateCase{"LeapDay", "2024-02-29", 2024 + 59 / 366.0},
                      DateCase{"MidLeapYear", "2024-07-02", 2024.5},
                      DateCase{"LastDayCommonYear", "2027-12-31", 2027 + 364 / 365.0},
                      DateCase{"LastDayLeapYear", "2028-12-31", 2028 + 365 / 366.0},
                      DateCase{"Century2000IsLeap", "2000-12-31", 2000 + 365 / 366.0},
                      DateCase{"Century2100IsNotLeap", "2100-03-01", 2100 + 59 / 365.0}),
    [](const auto& info) { return std::string(info.param.name); });

// Besides impossible days, the list holds wrong forms: missing zero padding, a two-digit year,
// slashes and trailing text.
TEST(ParseIsoDate, RefusesWhatIsNoCalendarDate) {
    for (const char* bad : {"2025-02-29", "2100-02-29", "2025-13-01", "2025-04-31", "2025-00-10",
                            "2025-1-01", "25-01-01", "2025/01/01", "", "2025-01-01x"})
        EXPECT_FALSE(ParseIsoDate(bad)) << bad;
    EXPECT_TRUE(ParseIsoDate("2024-02-29"));
}

// A date outside the model years is a warning, not a failure: the field still comes back, with
// outsideModelYears set. Coordinates out of range give no field at all.
TEST(ExpectedField, OutsideTheModelYearsStillGivesValuesWithAWarning) {
    auto inside = ExpectedField(-33.9, 18.4, 0, 2029.99);
    auto after = ExpectedField(-33.9, 18.4, 0, 2031.5);
    auto before = ExpectedField(-33.9, 18.4, 0, 2024.0);
    ASSERT_TRUE(inside && after && before);
    EXPECT_TRUE(ModelYearsWarning(*inside).empty());
    EXPECT_TRUE(after->outsideModelYears);
    EXPECT_TRUE(before->outsideModelYears);
    EXPECT_NE(ModelYearsWarning(*after).find("outside the years of the magnetic model"),
              std::string::npos);
    EXPECT_GT(after->totalField, 20000);
}

TEST(ExpectedField, RefusesCoordinatesOutOfRange) {
    std::string error;
    EXPECT_FALSE(ExpectedField(91, 0, 0, 2026, &error));
    EXPECT_NE(error.find("latitude"), std::string::npos);
    EXPECT_FALSE(ExpectedField(0, 0, NAN, 2026, &error));
}

TEST(ExpectedField, ReportsAMissingModelDirectory) {
    ::setenv("VELARN_MAGNETIC_DIR", "/nonexistent-velarn-model", 1);
    std::string error;
    auto field = ExpectedField(10, 10, 0, 2026, &error);
    ::unsetenv("VELARN_MAGNETIC_DIR");
    EXPECT_FALSE(field);
    EXPECT_NE(error.find("cannot read the magnetic model"), std::string::npos);
    // A failed read must not stick: with the variable removed, the next call finds the model
    // again.
    EXPECT_TRUE(ExpectedField(10, 10, 0, 2026));
}

struct ConvergenceCase {
    const char* name;
    double lat, lon;
    const char* zone;
};
class GridConvergenceTest : public ::testing::TestWithParam<ConvergenceCase> {};

TEST_P(GridConvergenceTest, MatchesGeographicLibsUtm) {
    const auto& c = GetParam();
    auto zone = ParseUtmZone(c.zone);
    ASSERT_TRUE(zone);
    auto gamma = GridConvergence(c.lat, c.lon, *zone);
    ASSERT_TRUE(gamma);
    int gotZone = 0;
    bool northp = false;
    // Passing zone->zone to Forward forces the case's zone, so both results refer to the same
    // central meridian. The call also fills x, y and k, which are not compared.
    double x, y, expected, k;
    GeographicLib::UTMUPS::Forward(c.lat, c.lon, gotZone, northp, x, y, expected, k,
                                   zone->zone);
    EXPECT_EQ(northp, zone->north);
    EXPECT_NEAR(*gamma, expected, 1e-9);
    // The textbook first term, sin(lat) tan(lon - central meridian), within 0.01 degree.
    const double rad = M_PI / 180, dlon = c.lon - (6.0 * zone->zone - 183);
    EXPECT_NEAR(*gamma, std::atan(std::sin(c.lat * rad) * std::tan(dlon * rad)) / rad, 0.01);
}

// In the South case zone 50 is centred on 6 * 50 - 183 = 117E, so the site lies 1.14 degrees west.
// West and south both turn the sign, giving about +0.60 degree.
INSTANTIATE_TEST_SUITE_P(
    Sites, GridConvergenceTest,
    ::testing::Values(ConvergenceCase{"ZoneEdge", 60.0, 11.999, "32N"},
                      ConvergenceCase{"Equator", 0.0, 37.5, "37N"},
                      ConvergenceCase{"South", -31.95, 115.86, "50S"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GridConvergence, SignFollowsTheSideOfTheCentralMeridian) {
    UtmZone z32{32, true};
    EXPECT_GT(*GridConvergence(50, 10, z32), 0);  // east of 9E in the north
    EXPECT_LT(*GridConvergence(50, 8, z32), 0);
    EXPECT_LT(*GridConvergence(-50, 10, UtmZone{32, false}), 0);
    EXPECT_NEAR(*GridConvergence(0, 10, z32), 0, 1e-12);
    // 100E is 91 degrees from the zone's central meridian at 9E, so there is no result.
    EXPECT_FALSE(GridConvergence(50, 100, z32));
}

// A missing letter means north, and lower case is accepted. Numbers outside 1 to 60, inner spaces
// and a third digit are refused.
TEST(ParseUtmZone, ZoneNumberAndHemisphere) {
    EXPECT_EQ(ParseUtmZone("32N")->zone, 32);
    EXPECT_TRUE(ParseUtmZone("32")->north);
    EXPECT_FALSE(ParseUtmZone("7s")->north);
    for (const char* bad : {"", "N", "0N", "61S", "32X", "3 2", "132N"})
        EXPECT_FALSE(ParseUtmZone(bad)) << bad;
    EXPECT_EQ(StandardUtmZone(60, 11)->zone, 32);  // southern Norway
    // UTM ends at 84 degrees north, so latitude 85 has no zone.
    EXPECT_FALSE(StandardUtmZone(85, 0));
}

}  // namespace
