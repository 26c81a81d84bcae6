#pragma once
// The expected magnetic field of a site (World Magnetic Model 2025 through
// GeographicLib) and the grid convergence of a UTM site.

#include <optional>
#include <string>

namespace velarn {

struct CalendarDate {
    int year = 0;
    int month = 0;
    int day = 0;
};

// "YYYY-MM-DD"; nullopt unless it is a real calendar date.
std::optional<CalendarDate> ParseIsoDate(const std::string& text);
bool IsLeapYear(int year);
// The year plus the days before `date` over the days in its year: 1 July 2024
// (day 183 of 366) gives 2024 + 182/366.
double DecimalYear(const CalendarDate& date);

struct GeomagneticField {
    double declination = 0;  // degrees east of true north
    double dip = 0;          // inclination, degrees down from horizontal
    double totalField = 0;   // nT
    double horizontal = 0;   // nT
    double north = 0, east = 0, down = 0;  // nT
    double decimalYear = 0;
    // The date lies outside the years the model was made for; the values are
    // an extrapolation and less trustworthy.
    bool outsideModelYears = false;
};

inline constexpr double kModelFirstYear = 2025.0;
inline constexpr double kModelEndYear = 2030.0;

// The line a user is shown for a field outside the model's years; empty
// when the date is inside them.
std::string ModelYearsWarning(const GeomagneticField& field);

// The directory holding wmm2025.wmm: $VELARN_MAGNETIC_DIR, else
// share/velarn/magnetic beside an installed program, else the build tree's.
std::string MagneticModelDirectory();

// The field at latitude and longitude (degrees), `heightMetres` above the
// WGS84 ellipsoid, on `decimalYear`. nullopt with `error` set when the model
// files cannot be read or a coordinate is out of range.
std::optional<GeomagneticField> ExpectedField(double latitude, double longitude,
                                              double heightMetres, double decimalYear,
                                              std::string* error = nullptr);

struct UtmZone {
    int zone = 0;  // 1..60
    bool north = true;
};
// "32N", "7S", "32" (north); nullopt otherwise.
std::optional<UtmZone> ParseUtmZone(const std::string& text);
// The zone a longitude and latitude fall in (with the Norway and Svalbard
// exceptions); nullopt in the polar (UPS) regions.
std::optional<UtmZone> StandardUtmZone(double latitude, double longitude);

// The meridian convergence (degrees, grid north clockwise from true north)
// at a site in `zone`; a grid azimuth is the true azimuth minus it. nullopt
// when the site is too far from the zone's central meridian.
std::optional<double> GridConvergence(double latitude, double longitude, const UtmZone& zone);

}  // namespace velarn
