/*
 * Checks the site position kept in the settings file, the reading of survey dates and the sign of
 * the dip taken from the field model. The site tests write to a scratch directory and load through
 * a new store, so they see what is on disk. Unusable input must give an empty result, not a partly
 * filled one.
 */
#include "core/site_location.h"

#include <gtest/gtest.h>

#include "scratch_dir.h"

using namespace velarn;

namespace {

TEST(SiteLocation, RoundTripsThroughTheSettingsFile) {
    velarn::testing::ScratchDir dir;
    SettingsStore store(dir.file("velarn.ini"));
    EXPECT_FALSE(LoadSiteLocation(store));
    SiteLocation site{-31.95, 115.86, 21.5, UtmZone{50, false}};
    ASSERT_TRUE(SaveSiteLocation(store, site));
    SettingsStore again(dir.file("velarn.ini"));
    auto loaded = LoadSiteLocation(again);
    ASSERT_TRUE(loaded);
    EXPECT_DOUBLE_EQ(loaded->latitude, -31.95);
    EXPECT_DOUBLE_EQ(loaded->longitude, 115.86);
    EXPECT_DOUBLE_EQ(loaded->height, 21.5);
    ASSERT_TRUE(loaded->utmZone);
    EXPECT_EQ(loaded->utmZone->zone, 50);
    EXPECT_FALSE(loaded->utmZone->north);

    // Saving no site has to remove the stored one, or the old position would return on the next
    // load.
    ASSERT_TRUE(SaveSiteLocation(again, std::nullopt));
    EXPECT_FALSE(LoadSiteLocation(SettingsStore(dir.file("velarn.ini"))));
}

TEST(SiteLocation, IncompleteOrOutOfRangeMeansNoSite) {
    velarn::testing::ScratchDir dir;
    // In turn: no longitude, a latitude above 90, text in place of a number, and a longitude below
    // -180.
    for (const char* text : {"[site]\nLatitude=45\n", "[site]\nLatitude=91\nLongitude=0\n",
                             "[site]\nLatitude=abc\nLongitude=0\n",
                             "[site]\nLatitude=45\nLongitude=-181\n"}) {
        velarn::testing::WriteAll(dir.file("velarn.ini"), text);
        EXPECT_FALSE(LoadSiteLocation(SettingsStore(dir.file("velarn.ini")))) << text;
    }
    // Height and zone are optional: a missing height becomes 0, and an unreadable zone is dropped
    // without losing the position.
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
    // With slashes the day comes first, so 15 would be the month.
    EXPECT_FALSE(SurveyDate("12/15/2026"));
    EXPECT_FALSE(SurveyDate("Dec 15, 2026"));
    EXPECT_FALSE(SurveyDate(""));
}

// A model dip of 65 becomes -65 unless DipPosDown is set.
TEST(DipNormalFromModel, FollowsTheSettingsDipSign) {
    GeomagneticField field;
    field.dip = 65;
    SurveySettings s;
    EXPECT_EQ(DipNormalFromModel(field, s), -65);
    s.DipPosDown = true;
    EXPECT_EQ(DipNormalFromModel(field, s), 65);
}

}  // namespace
