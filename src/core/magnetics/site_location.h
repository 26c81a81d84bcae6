#pragma once
// Where the hole is on the earth, kept with the settings ([site] section), and
// the magnetic normals the model gives there.

#include <optional>
#include <string>

#include "core/magnetics/geomag.h"
#include "core/settings/settings_store.h"
#include "core/survey/survey_model.h"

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

// The site as the setup dialog's Site group holds it: texts in degrees and
// the display length unit, zone 0 for none. Latitude and longitude both
// empty mean no site.
struct SiteEntries {
    std::string latitude, longitude, height;
    int utmZone = 0;
    bool north = true;
};
struct SiteEntriesResult {
    std::optional<SiteLocation> site;
    // Set when the entries cannot be a site; `field` is 0 latitude,
    // 1 longitude, 2 height.
    std::string problem;
    int field = -1;
};
SiteEntriesResult ReadSiteEntries(const SiteEntries& entries, double lengthFactor);

// The model's field at `site` on the survey's date (`headerDate`, see
// SurveyDate). Without a field, `problem` says why in words for the user:
// no site, a date the model cannot use, or a model that cannot be read.
struct SiteField {
    std::optional<GeomagneticField> field;
    std::string problem;
};
SiteField FieldAtSite(const std::optional<SiteLocation>& site, const std::string& headerDate);
inline constexpr const char* kNoSiteText =
    "No site location is set: enter the latitude and longitude of the site in the settings "
    "first.";

// The grid convergence at the site in its UTM zone; nullopt without a zone
// or when the site is too far from it.
std::optional<double> SiteConvergence(const SiteLocation& site);

// [site] GridNorth and the convergence of the stored site into `settings`
// (GridConvergence is 0 without a UTM site).
void LoadNorthReference(const SettingsStore& store, SurveySettings& settings);
// Sets GridConvergence from `site`.
void ApplySiteConvergence(const std::optional<SiteLocation>& site, SurveySettings& settings);
bool SaveNorthReference(SettingsStore& store, bool gridNorth);

// What turns a magnetic azimuth into the azimuth the survey reports: the
// declination, less the grid convergence when azimuths go to grid north.
double AzimuthReferenceAngle(double declination, const SurveySettings& settings);

}  // namespace velarn
