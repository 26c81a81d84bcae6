/*
 * Turns a place and a date into the expected magnetic field, and a place and a UTM zone into the
 * angle between grid north and true north. A date text becomes a checked CalendarDate and then a
 * decimal year, which ExpectedField takes with the coordinates to evaluate the GeographicLib
 * model. That model is kept between calls in function statics behind a mutex, and is read again
 * when the directory changes. The zone and convergence functions keep no state and need no model
 * files. Unusable input comes back as nullopt.
 */
#include "core/magnetics/geomag.h"

#include <GeographicLib/MagneticModel.hpp>
#include <GeographicLib/TransverseMercator.hpp>
#include <GeographicLib/UTMUPS.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>

#include "core/common/program_paths.h"

namespace velarn {

namespace fs = std::filesystem;

namespace {

constexpr const char* kModelName = "wmm2025";

// Indexes the table without a check, so `month` must be 1 to 12; ParseIsoDate tests the month
// before it calls this.
int DaysInMonth(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Takes digits alone, so a sign or a space fails. The limit of six digits keeps the result at
// 999999 or less, which cannot overflow an int. `value` may already be changed when this returns
// false.
bool ParseInt(const std::string& text, int& value) {
    if (text.empty() || text.size() > 6) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::optional<CalendarDate> ParseIsoDate(const std::string& text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    CalendarDate date;
    if (!ParseInt(text.substr(0, 4), date.year) || !ParseInt(text.substr(5, 2), date.month) ||
        !ParseInt(text.substr(8, 2), date.day))
        return std::nullopt;
    // The month tests must stay ahead of DaysInMonth, which relies on them. 2023-02-29 fails here
    // because 29 > 28, while 2024-02-29 passes.
    if (date.month < 1 || date.month > 12 || date.day < 1 ||
        date.day > DaysInMonth(date.year, date.month))
        return std::nullopt;
    return date;
}

double DecimalYear(const CalendarDate& date) {
    // The first of January counts 0 days, so it gives the year exactly. For 1 March 2025 this is 0
    // + 31 + 28 = 59, and the result is 2025 + 59/365, about 2025.16.
    int before = date.day - 1;
    for (int month = 1; month < date.month; ++month) before += DaysInMonth(date.year, month);
    const double daysInYear = IsLeapYear(date.year) ? 366.0 : 365.0;
    return date.year + before / daysInYear;
}

std::string ModelYearsWarning(const GeomagneticField& field) {
    if (!field.outsideModelYears) return "";
    char text[200];
    std::snprintf(text, sizeof text,
                  "%.2f is outside the years of the magnetic model (%.1f to %.1f): the values "
                  "are extrapolated and may be wrong",
                  field.decimalYear, kModelFirstYear, kModelEndYear);
    return text;
}

std::string MagneticModelDirectory() {
    // A variable that is set but empty counts as unset. The directory is not checked here, so a
    // wrong one shows up when ExpectedField loads the model.
    if (const char* env = std::getenv("VELARN_MAGNETIC_DIR"); env && *env) return env;
    std::error_code ec;
    const std::string program = ProgramDirectory();
    if (!program.empty()) {
        const fs::path installed = fs::path(program) / ".." / "share" / "velarn" / "magnetic";
        // Looks for the model file itself, not just its directory. With `ec` a file system error
        // counts as not found instead of throwing.
        if (fs::exists(installed / (std::string(kModelName) + ".wmm"), ec))
            return installed.lexically_normal().string();
    }
#ifdef VELARN_BUILD_MAGNETIC_DIR
    return VELARN_BUILD_MAGNETIC_DIR;
#else
    return "";
#endif
}

std::optional<GeomagneticField> ExpectedField(double latitude, double longitude,
                                              double heightMetres, double decimalYear,
                                              std::string* error) {
    auto fail = [error](std::string message) -> std::optional<GeomagneticField> {
        if (error) *error = std::move(message);
        return std::nullopt;
    };
    // NaN compares false with both bounds, so the range tests alone would let it through; isfinite
    // stops it.
    if (!std::isfinite(latitude) || latitude < -90 || latitude > 90)
        return fail("latitude must be between -90 and 90 degrees");
    // Accepts both longitude conventions, -180 to 180 and 0 to 360.
    if (!std::isfinite(longitude) || longitude < -180 || longitude > 360)
        return fail("longitude must be between -180 and 360 degrees");
    if (!std::isfinite(heightMetres) || std::fabs(heightMetres) > 1e6)
        return fail("height must be within 1000 km of the ellipsoid");
    if (!std::isfinite(decimalYear)) return fail("no date");

    // Loaded once per directory; the model is read-only after construction.
    static std::mutex mutex;
    static std::unique_ptr<GeographicLib::MagneticModel> model;
    static std::string loadedFrom;
    // Held until the function returns, because another call could replace the model while this one
    // evaluates it.
    std::lock_guard lock(mutex);
    const std::string directory = MagneticModelDirectory();
    if (!model || loadedFrom != directory) {
        try {
            model = std::make_unique<GeographicLib::MagneticModel>(kModelName, directory);
            loadedFrom = directory;
        } catch (const std::exception& e) {
            // With the model gone, the next call tries to load again, whatever `loadedFrom` still
            // says.
            model.reset();
            return fail(std::string("cannot read the magnetic model: ") + e.what());
        }
    }
    double east = 0, north = 0, up = 0;
    (*model)(decimalYear, latitude, longitude, heightMetres, east, north, up);
    GeomagneticField field;
    GeographicLib::MagneticModel::FieldComponents(east, north, up, field.horizontal,
                                                  field.totalField, field.declination, field.dip);
    field.north = north;
    field.east = east;
    field.down = -up;
    field.decimalYear = decimalYear;
    // Both ends count as inside: 2030.0 raises no flag.
    field.outsideModelYears = decimalYear < kModelFirstYear || decimalYear > kModelEndYear;
    return field;
}

std::optional<UtmZone> ParseUtmZone(const std::string& text) {
    std::string digits = text;
    UtmZone zone;
    if (!digits.empty()) {
        const char last = digits.back();
        if (last == 'N' || last == 'n' || last == 'S' || last == 's') {
            zone.north = last == 'N' || last == 'n';
            digits.pop_back();
        }
    }
    // The hemisphere letter is gone by now: "7S" leaves "7" with north false. A lone "N" leaves no
    // digits, which ParseInt refuses.
    if (digits.size() > 2 || !ParseInt(digits, zone.zone) || zone.zone < 1 || zone.zone > 60)
        return std::nullopt;
    return zone;
}

std::optional<UtmZone> StandardUtmZone(double latitude, double longitude) {
    // UTM covers latitudes from -80 up to, but not including, 84.
    if (!std::isfinite(latitude) || !std::isfinite(longitude) || latitude < -80 ||
        latitude >= 84)
        return std::nullopt;
    UtmZone zone;
    zone.zone = GeographicLib::UTMUPS::StandardZone(latitude, longitude);
    zone.north = latitude >= 0;
    return zone;
}

std::optional<double> GridConvergence(double latitude, double longitude, const UtmZone& zone) {
    if (!std::isfinite(latitude) || !std::isfinite(longitude) || std::fabs(latitude) > 90 ||
        zone.zone < 1 || zone.zone > 60)
        return std::nullopt;
    // Zones are 6 degrees wide and zone 1 is centred on -177; zone 32 gives 192 - 183 = 9 degrees
    // east.
    const double centralMeridian = 6.0 * zone.zone - 183.0;
    // Brings the difference into -180 to 180 so that sites across the date line work: zone 60 has
    // its meridian at 177, and longitude -179 gives -356, which becomes 4. `zone.north` plays no
    // part in the convergence.
    double offset = std::remainder(longitude - centralMeridian, 360.0);
    // Beyond a few zones the projection is meaningless for a site.
    if (std::fabs(offset) > 30) return std::nullopt;
    double x = 0, y = 0, gamma = 0, k = 0;
    GeographicLib::TransverseMercator::UTM().Forward(centralMeridian, latitude, longitude, x, y,
                                                     gamma, k);
    return gamma;
}

}  // namespace velarn
