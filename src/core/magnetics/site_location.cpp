/*
 * Carries the site between the settings store, the entry texts and the calculations that use it. A
 * site that is loaded or read from entries goes with the survey's date through FieldAtSite to the
 * magnetic model, and with its UTM zone through SiteConvergence into SurveySettings.
 * AzimuthReferenceAngle then combines the declination with the convergence stored there, so
 * LoadNorthReference or ApplySiteConvergence has to run first when azimuths refer to grid north.
 */
#include "core/magnetics/site_location.h"

#include <cmath>
#include <cstdio>

#include "core/settings/entered_number.h"

namespace velarn {

namespace {

// Blank, malformed, non-finite and out-of-range texts all give nullopt, so the caller cannot tell
// them apart.
std::optional<double> ReadCoordinate(const SettingsStore& store, const char* key, double limit) {
    const std::string text = store.ReadSetting("site", key, "");
    double value = 0;
    if (text.empty() || !ParseDouble(text, value) || !std::isfinite(value) ||
        std::fabs(value) > limit)
        return std::nullopt;
    return value;
}

std::string NumberText(double value) {
    char text[40];
    // Keeps eight significant digits, not eight decimals: 123.456789 is stored as 123.45679.
    std::snprintf(text, sizeof text, "%.8g", value);
    return text;
}

}  // namespace

std::optional<SiteLocation> LoadSiteLocation(const SettingsStore& store) {
    const auto latitude = ReadCoordinate(store, "Latitude", 90);
    const auto longitude = ReadCoordinate(store, "Longitude", 180);
    if (!latitude || !longitude) return std::nullopt;
    SiteLocation site;
    site.latitude = *latitude;
    site.longitude = *longitude;
    // A height that is malformed or beyond the limit also becomes 0; unlike latitude and longitude
    // it does not discard the site.
    site.height = ReadCoordinate(store, "Height", 1e6).value_or(0);
    // A zone text that does not parse leaves the site without a zone, and so without a
    // convergence.
    site.utmZone = ParseUtmZone(store.ReadSetting("site", "UtmZone", ""));
    return site;
}

bool SaveSiteLocation(SettingsStore& store, const std::optional<SiteLocation>& site) {
    // Stays empty without a site or zone, so that the write below blanks an older zone. Otherwise
    // it has the form ParseUtmZone reads, such as "32N".
    std::string zone;
    if (site && site->utmZone)
        zone = std::to_string(site->utmZone->zone) + (site->utmZone->north ? "N" : "S");
    bool ok = store.WriteSetting("site", "Latitude", site ? NumberText(site->latitude) : "");
    // The write stands before `&& ok` so that it still runs after an earlier one has failed.
    ok = store.WriteSetting("site", "Longitude", site ? NumberText(site->longitude) : "") && ok;
    ok = store.WriteSetting("site", "Height", site ? NumberText(site->height) : "") && ok;
    return store.WriteSetting("site", "UtmZone", zone) && ok;
}

std::optional<CalendarDate> SurveyDate(const std::string& headerDate) {
    std::string text = headerDate;
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
    while (!text.empty() && text.front() == ' ') text.erase(text.begin());
    if (auto iso = ParseIsoDate(text)) return iso;
    // Both separators must match, so "01/07.2024" is refused. The day comes first: "01/07/2024" is
    // rearranged to "2024-07-01", and ParseIsoDate then checks that the day exists.
    if (text.size() == 10 && (text[2] == '/' || text[2] == '.') && text[5] == text[2])
        return ParseIsoDate(text.substr(6, 4) + "-" + text.substr(3, 2) + "-" + text.substr(0, 2));
    return std::nullopt;
}

double DipNormalFromModel(const GeomagneticField& field, const SurveySettings& settings) {
    // The model's dip is positive downward: 65 stays 65 with DipPosDown and becomes -65 without
    // it.
    return settings.DipPosDown ? field.dip : -field.dip;
}

// Stops at the first bad entry and names it in `field`. A result with neither a site nor a problem
// means that no site was entered.
SiteEntriesResult ReadSiteEntries(const SiteEntries& e, double lengthFactor) {
    SiteEntriesResult result;
    auto blank = [](const std::string& text) {
        return text.find_first_not_of(" \t") == std::string::npos;
    };
    auto number = [&](const std::string& text, int field, double limit, const char* what,
                      double& value) {
        // The whole text must be the number: "45abc" is a typing mistake.
        const std::optional<double> entered = EnteredNumber(text);
        if (entered && std::fabs(*entered) <= limit) {
            value = *entered;
            return true;
        }
        result.problem = std::string(what);
        result.field = field;
        return false;
    };
    // Latitude and longitude cleared: no site, whatever height or zone remain.
    if (blank(e.latitude) && blank(e.longitude)) return result;
    SiteLocation site;
    if (!number(e.latitude, 0, 90, "The latitude must be a number of degrees from -90 to 90.",
                site.latitude) ||
        !number(e.longitude, 1, 180,
                "The longitude must be a number of degrees from -180 to 180.", site.longitude))
        return result;
    if (!blank(e.height)) {
        double shown = 0;
        if (!number(e.height, 2, 1e6, "The height must be a number (above the ellipsoid).",
                    shown))
            return result;
        // `lengthFactor` is metres per display unit: 1000 entered with a factor of 0.3048 is
        // stored as 304.8. The limit above applies to the number as typed, before this conversion.
        site.height = shown * lengthFactor;
    }
    // Zone 0, or another number outside 1 to 60, is no error; the site just has no zone.
    if (e.utmZone >= 1 && e.utmZone <= 60) site.utmZone = UtmZone{e.utmZone, e.north};
    result.site = site;
    return result;
}

SiteField FieldAtSite(const std::optional<SiteLocation>& site, const std::string& headerDate) {
    SiteField result;
    if (!site) {
        result.problem = kNoSiteText;
        return result;
    }
    const std::optional<CalendarDate> date = SurveyDate(headerDate);
    if (!date) {
        result.problem = "The survey's date \"" + headerDate +
                         "\" is not a date the model can use (YYYY-MM-DD or DD/MM/YYYY).";
        return result;
    }
    // ExpectedField writes its reason straight into `problem`, which stays empty when there is a
    // field.
    result.field = ExpectedField(site->latitude, site->longitude, site->height,
                                 DecimalYear(*date), &result.problem);
    return result;
}

std::optional<double> SiteConvergence(const SiteLocation& site) {
    if (!site.utmZone) return std::nullopt;
    return GridConvergence(site.latitude, site.longitude, *site.utmZone);
}

void ApplySiteConvergence(const std::optional<SiteLocation>& site, SurveySettings& settings) {
    const std::optional<double> convergence = site ? SiteConvergence(*site) : std::nullopt;
    // Replaces the previous site's value even when there is no convergence; 0 makes grid north
    // coincide with true north in AzimuthReferenceAngle.
    settings.GridConvergence = convergence.value_or(0);
}

void LoadNorthReference(const SettingsStore& store, SurveySettings& settings) {
    const std::string text = store.ReadSetting("site", "GridNorth", "n");
    // Only the first letter counts, so "yes" works as well as the "y" that SaveNorthReference
    // writes.
    settings.GridNorth = !text.empty() && (text.front() == 'y' || text.front() == 'Y');
    ApplySiteConvergence(LoadSiteLocation(store), settings);
}

bool SaveNorthReference(SettingsStore& store, bool gridNorth) {
    return store.WriteSetting("site", "GridNorth", gridNorth ? "y" : "n");
}

double AzimuthReferenceAngle(double declination, const SurveySettings& settings) {
    // With a declination of 3 and a convergence of 1.5 degrees, grid azimuths are turned by 1.5
    // and true azimuths by 3.
    return settings.GridNorth ? declination - settings.GridConvergence : declination;
}

}  // namespace velarn
