#pragma once
// Where the hole is on the earth, kept with the settings ([site] section), and
// the magnetic normals the model gives there.

#include <optional>
#include <string>

#include "core/geomag.h"
#include "core/settings_store.h"
#include "core/survey_model.h"

namespace velarn {

struct SiteLocation {
    double latitude = 0;   // degrees, north positive
    double longitude = 0;  // degrees, east positive
    double height = 0;     // metres above the WGS84 ellipsoid
    std::optional<UtmZone> utmZone;
};

// [site] Latitude, Longitude, Height (metres) and UtmZone ("32N"). nullopt
// unless latitude and longitude are both there and in range: without a site
// nothing in the program changes. A missing height is 0.
std::optional<SiteLocation> LoadSiteLocation(const SettingsStore& store);
// Writes the site, or blanks every key for nullopt. False when the file could
// not be written.
bool SaveSiteLocation(SettingsStore& store, const std::optional<SiteLocation>& site);

// The survey's date as a calendar date: "YYYY-MM-DD", "DD/MM/YYYY" or
// "DD.MM.YYYY"; nullopt for anything else.
std::optional<CalendarDate> SurveyDate(const std::string& headerDate);

// The model's dip in the settings' convention: the reduction gives magnetic
// dip negative downward unless DipPosDown.
double DipNormalFromModel(const GeomagneticField& field, const SurveySettings& settings);

}  // namespace velarn
