/*
 * Reads the site from the settings and writes it back, and brings survey dates and the model's dip
 * into the forms used with it. Loading passes each number through one range check; saving without
 * a site writes blanks, which the next load takes as no site at all.
 */
#include "core/site_location.h"

#include <cmath>
#include <cstdio>

namespace velarn {

namespace {

std::optional<double> ReadCoordinate(const SettingsStore& store, const char* key, double limit) {
    const std::string text = store.ReadSetting("site", key, "");
    double value = 0;
    // The finite test is needed beside the limit: NaN compares false with everything and would
    // slip past the last condition. The limit itself is accepted, so a latitude of exactly 90
    // loads.
    if (text.empty() || !ParseDouble(text, value) || !std::isfinite(value) ||
        std::fabs(value) > limit)
        return std::nullopt;
    return value;
}

std::string NumberText(double value) {
    char text[40];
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
    // Unlike the two coordinates, a height that is missing, unreadable or beyond 1e6 does not void
    // the site.
    site.height = ReadCoordinate(store, "Height", 1e6).value_or(0);
    site.utmZone = ParseUtmZone(store.ReadSetting("site", "UtmZone", ""));
    return site;
}

bool SaveSiteLocation(SettingsStore& store, const std::optional<SiteLocation>& site) {
    std::string zone;
    if (site && site->utmZone)
        zone = std::to_string(site->utmZone->zone) + (site->utmZone->north ? "N" : "S");
    bool ok = store.WriteSetting("site", "Latitude", site ? NumberText(site->latitude) : "");
    // The write stands before "&& ok", so the remaining keys are still written after an earlier
    // one failed.
    ok = store.WriteSetting("site", "Longitude", site ? NumberText(site->longitude) : "") && ok;
    ok = store.WriteSetting("site", "Height", site ? NumberText(site->height) : "") && ok;
    return store.WriteSetting("site", "UtmZone", zone) && ok;
}

std::optional<CalendarDate> SurveyDate(const std::string& headerDate) {
    std::string text = headerDate;
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
    while (!text.empty() && text.front() == ' ') text.erase(text.begin());
    if (auto iso = ParseIsoDate(text)) return iso;
    // Both separators must be the same character. The parts are only put in year-month-day order
    // here; ParseIsoDate still decides whether they are accepted.
    if (text.size() == 10 && (text[2] == '/' || text[2] == '.') && text[5] == text[2])
        return ParseIsoDate(text.substr(6, 4) + "-" + text.substr(3, 2) + "-" + text.substr(0, 2));
    return std::nullopt;
}

double DipNormalFromModel(const GeomagneticField& field, const SurveySettings& settings) {
    return settings.DipPosDown ? field.dip : -field.dip;
}

}  // namespace velarn
