/*
 * Checks how a site is kept in the settings file, how survey dates are parsed, and how site and
 * date feed the geomagnetic model and the grid convergence. Most tests write an INI text into a
 * scratch directory, open a SettingsStore on it and look at what LoadSiteLocation makes of it. The
 * parameterized NorthReference test goes further: it reduces one synthetic shot twice, with
 * default settings and with the loaded ones, so that the two azimuths differ by the convergence
 * alone.
 */
#include "core/magnetics/site_location.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/probe/reduction.h"
#include "core/settings/settings.h"
#include "scratch_dir.h"
#include "synth.h"

using namespace velarn;

namespace {

TEST(SiteLocation, RoundTripsThroughTheSettingsFile) {
    velarn::testing::ScratchDir dir;
    SettingsStore store(dir.file("velarn.ini"));
    EXPECT_FALSE(LoadSiteLocation(store));
    SiteLocation site{-31.95, 115.86, 21.5, UtmZone{50, false}};
    ASSERT_TRUE(SaveSiteLocation(store, site));
    // A second store on the same path sees only what reached the disk, so values held just in the
    // first store's memory would not pass.
    SettingsStore again(dir.file("velarn.ini"));
    auto loaded = LoadSiteLocation(again);
    ASSERT_TRUE(loaded);
    EXPECT_DOUBLE_EQ(loaded->latitude, -31.95);
    EXPECT_DOUBLE_EQ(loaded->longitude, 115.86);
    EXPECT_DOUBLE_EQ(loaded->height, 21.5);
    ASSERT_TRUE(loaded->utmZone);
    EXPECT_EQ(loaded->utmZone->zone, 50);
    EXPECT_FALSE(loaded->utmZone->north);

    ASSERT_TRUE(SaveSiteLocation(again, std::nullopt));
    EXPECT_FALSE(LoadSiteLocation(SettingsStore(dir.file("velarn.ini"))));
}

TEST(SiteLocation, IncompleteOrOutOfRangeMeansNoSite) {
    velarn::testing::ScratchDir dir;
    // Each text has one defect: no longitude, a latitude of 91, a latitude that is no number, a
    // longitude of -181. One bad coordinate drops the whole site.
    for (const char* text : {"[site]\nLatitude=45\n", "[site]\nLatitude=91\nLongitude=0\n",
                             "[site]\nLatitude=abc\nLongitude=0\n",
                             "[site]\nLatitude=45\nLongitude=-181\n"}) {
        velarn::testing::WriteAll(dir.file("velarn.ini"), text);
        EXPECT_FALSE(LoadSiteLocation(SettingsStore(dir.file("velarn.ini")))) << text;
    }
    // A bad zone costs only the zone: the coordinates still make a site, and the missing height
    // reads as 0.
    velarn::testing::WriteAll(dir.file("velarn.ini"), "[site]\nLatitude=45\nLongitude=7\nUtmZone=99Q\n");
    auto site = LoadSiteLocation(SettingsStore(dir.file("velarn.ini")));
    ASSERT_TRUE(site);
    EXPECT_EQ(site->height, 0);
    EXPECT_FALSE(site->utmZone);
}

TEST(SurveyDate, IsoAndDayFirstForms) {
    EXPECT_EQ(SurveyDate("2026-12-15")->day, 15);
    EXPECT_EQ(SurveyDate(" 15/12/2026 ")->month, 12);
    EXPECT_EQ(SurveyDate("29.02.2028")->year, 2028);
    // With slashes the first number is the day, so this text would need a month 15; it is refused,
    // not reread as month first.
    EXPECT_FALSE(SurveyDate("12/15/2026"));
    EXPECT_FALSE(SurveyDate("Dec 15, 2026"));
    EXPECT_FALSE(SurveyDate(""));
}

TEST(DipNormalFromModel, FollowsTheSettingsDipSign) {
    GeomagneticField field;
    field.dip = 65;
    SurveySettings s;
    // The model counts dip positive downward. Default settings count it negative downward, so 65
    // becomes -65.
    EXPECT_EQ(DipNormalFromModel(field, s), -65);
    s.DipPosDown = true;
    EXPECT_EQ(DipNormalFromModel(field, s), 65);
}

// Grid north: every azimuth turns by the site's convergence, and only when
// the user asked for it and the site has a UTM zone.
struct NorthCase {
    const char* name;
    const char* site;      // the [site] section's lines
    double expectedShift;  // degrees added to the true-north azimuth; NAN: -convergence
};

class NorthReference : public ::testing::TestWithParam<NorthCase> {};

TEST_P(NorthReference, AzimuthsShiftByTheConvergence) {
    const NorthCase& c = GetParam();
    velarn::testing::ScratchDir dir;
    velarn::testing::WriteAll(dir.file("velarn.ini"), std::string("[site]\n") + c.site);
    SettingsStore store(dir.file("velarn.ini"));
    SurveySettings settings;
    SurveyHeader header;
    LoadSettings(store, settings, header);
    double shift = c.expectedShift;
    // NAN compares unequal to everything, itself included, so only isnan can pick out the rows
    // whose shift is computed here.
    if (std::isnan(shift)) {
        const auto site = LoadSiteLocation(store);
        ASSERT_TRUE(site && site->utmZone);
        const auto convergence = GridConvergence(site->latitude, site->longitude, *site->utmZone);
        ASSERT_TRUE(convergence);
        EXPECT_GT(std::fabs(*convergence), 0.5);  // large enough to see
        // ReduceShot below gets the settings but no site, so LoadSettings must already have put
        // the convergence there.
        EXPECT_DOUBLE_EQ(settings.GridConvergence, *convergence);
        shift = -*convergence;
    }

    const ToolCalibration calibration = synth::MakeCalibration(3, false);
    ShotRecord trueNorth;
    synth::InvertShot({10, -40, 120, 30}, synth::EarthField{55000, 60, 0}, 25, calibration,
                      trueNorth);
    // Copied before either reduction, so that both start from the same raw readings.
    ShotRecord reduced = trueNorth;
    ReduceShot(trueNorth, calibration, 4.5, SurveySettings{});
    ReduceShot(reduced, calibration, 4.5, settings);
    // remainder folds the difference into -180 to 180, so a pair astride north still compares: 0.5
    // - 359.5 - 1 is -360, which folds to 0.
    EXPECT_NEAR(std::remainder(reduced.azimuth - trueNorth.azimuth - shift, 360.0), 0, 1e-9);
    EXPECT_NEAR(reduced.dip, trueNorth.dip, 1e-12);
}

// Zone 50 is centred on 117 E, so 119.9 E lies 2.9 degrees off and the convergence is about 2.9 *
// sin(-31.95), or -1.5 degrees. Zone 6 is centred on 147 W, which gives about -1.8 at 61.2 N. Both
// clear the 0.5 degree check.
const NorthCase kNorthCases[] = {
    {"TrueNorthByDefault", "Latitude=-31.95\nLongitude=118.9\nUtmZone=50S\n", 0},
    {"GridNorthSouthernZoneEdge", "Latitude=-31.95\nLongitude=119.9\nUtmZone=50S\nGridNorth=y\n",
     NAN},
    {"GridNorthNorthernSite", "Latitude=61.2\nLongitude=-149.0\nUtmZone=6N\nGridNorth=y\n", NAN},
    {"GridNorthWithoutAZoneChangesNothing", "Latitude=45\nLongitude=7\nGridNorth=y\n", 0},
    {"GridNorthWithoutASiteChangesNothing", "GridNorth=y\nUtmZone=32N\n", 0},
};

INSTANTIATE_TEST_SUITE_P(Sites, NorthReference, ::testing::ValuesIn(kNorthCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FieldAtSite, SaysWhyThereIsNoField) {
    EXPECT_EQ(FieldAtSite(std::nullopt, "2026-06-01").problem, kNoSiteText);
    const SiteLocation site{45, 7, 0, {}};
    // A text that is no date yields no field, and the problem quotes it as typed.
    const SiteField undated = FieldAtSite(site, "June");
    EXPECT_FALSE(undated.field);
    EXPECT_NE(undated.problem.find("\"June\""), std::string::npos);
    const SiteField dated = FieldAtSite(site, "01/06/2026");
    ASSERT_TRUE(dated.field) << dated.problem;
    EXPECT_GT(dated.field->totalField, 40000);
    EXPECT_FALSE(dated.field->outsideModelYears);
}

}  // namespace
