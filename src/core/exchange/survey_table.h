#pragma once
// Surveys as tables of stations (depth, inclination, azimuth): reading them
// from other instruments' files, placing them by minimum curvature, positions
// at any depth, the separation between two surveys, and the collar and survey
// tables that modelling packages import.

#include <span>
#include <optional>
#include <string>
#include <vector>

#include "core/survey/survey_model.h"

namespace velarn {

// One station: measured depth and the unit direction along the hole (east,
// north, up).
struct Station {
    double depth = 0;
    Vec3 direction{0, 0, -1};
    double azimuth = 0;  // degrees, as the table gave it: a vertical direction has none
};

// Inclination from vertical (0 = straight down) and azimuth clockwise from
// north, in degrees, of a direction; and back.
double InclinationOf(const Vec3& direction);
double AzimuthOf(const Vec3& direction);
Vec3 DirectionFrom(double inclination, double azimuth);
// The station's azimuth: its direction's, or at a vertical station (whose
// direction has none) the one the table gave.
double StationAzimuth(const Station& station);

struct StationTable {
    std::string holeId;
    std::vector<Station> stations;  // strictly ascending depths
    // Every station's TVD (times lengthFactor) when a column titled tvd
    // gives a number on every row; else empty.
    std::vector<double> tvd;
};

// A column of TableOptions found by its title, or left out.
inline constexpr int kColumnByTitle = -1;
inline constexpr int kNoColumn = -2;

// What the angle column holds.
enum class AngleColumn { ByTitle, Inclination, Dip };

struct TableOptions {
    int skipLines = 0;             // lines before the column titles
    double lengthFactor = 1.0;     // table length unit in the caller's unit
    bool dipPositiveDown = false;  // for a "dip" column: degrees from horizontal
    double angleFactor = 1.0;      // degrees per table angle unit (0.9 for grads)
    // Columns chosen by hand (0 is the first), else found by title; only
    // the hole column may be left out (kNoColumn).
    int depthColumn = kColumnByTitle;
    int angleColumn = kColumnByTitle;
    int azimuthColumn = kColumnByTitle;
    int holeColumn = kColumnByTitle;
    AngleColumn angleKind = AngleColumn::ByTitle;  // with ByTitle a "dip" title means dip
    // Columns chosen by their whole title (any case), when not empty; they
    // take the place of the numbers above.
    std::string depthTitle;
    std::string angleTitle;
    std::string azimuthTitle;
    std::string holeTitle;
};

// The choices of an import written as one text, as velarn-cli takes them:
// comma-separated KEY=VALUE items, e.g.
//   depth=2,dip=3,azimuth=Azi (grid),dip-sign=positive-down,header-lines=3,
//   length-unit=ft,angle-unit=grad
// A column is a number from 1 or a whole title; "inclination=" or "dip="
// chooses the angle column and says what it holds; hole=none leaves the hole
// out.
struct ImportFormat {
    TableOptions options;
    std::optional<bool> feet;  // length-unit, when given
};
// Adds the items of `text` to `format` (a later item overrides an earlier
// one of the same key); false with `error` naming the item at fault. One
// text cannot give a dip sign to an inclination.
bool ParseImportFormat(const std::string& text, ImportFormat& format, std::string& error);

// The columns a title row names by the rules of ParseStationTable (-1 for
// none): depth, the inclination or dip column and which it is, azimuth, hole.
struct TableColumns {
    int depth = -1;
    int angle = -1;
    bool angleIsDip = false;
    int azimuth = -1;
    int hole = -1;
};
TableColumns FindTableColumns(const std::vector<std::string>& titles);

// The titles of the table's title row (the first line that is not blank
// after `skipLines`) and its 0-based line number; empty when there is none.
std::vector<std::string> TableColumnTitles(const std::string& text, int skipLines,
                                           int* titleLine = nullptr);

// Reads a table whose title row names its columns, case-insensitively, by
// their first word: depth or md; inc or inclination (from vertical) or dip
// (from horizontal, negative downward unless dipPositiveDown); azimuth or
// azi; optionally hole or holeid. Columns are separated by commas,
// semicolons, tabs or blanks. Columns chosen in `options` take the place of
// those found by title. On failure `error` names the line and the fault and
// `table` is untouched.
bool ParseStationTable(const std::string& text, const TableOptions& options, StationTable& table,
                       std::string& error);
bool ReadStationTable(const std::string& path, const TableOptions& options, StationTable& table,
                      std::string& error);

// True for a file name the table reader takes (.csv, .txt).
bool IsTableFileName(const std::string& path);

// Shots of a table: depth in metres (`lengthToMetres` per table unit),
// direction, dip and azimuth in the settings' conventions, shot ids 1, 2, ...;
// no readings (noReadings set).
std::vector<ShotRecord> ShotsFromStations(const std::vector<Station>& stations,
                                          double lengthToMetres, const SurveySettings& settings);

// The stations of placed shots (sorted by depth; the first of equal depths).
std::vector<Station> StationsFromShots(std::span<const ShotRecord> shots);

// A point of the path.
struct PathPosition {
    double depth = 0;
    double easting = 0;
    double northing = 0;
    double elevation = 0;  // up
    Vec3 direction{0, 0, -1};
    double doglegSeverity = 0;  // degrees per `dlsLength` over the step that ends here
};

struct Collar {
    double easting = 0;
    double northing = 0;
    double elevation = 0;
};

// Every station placed by minimum curvature from the collar at depth 0 (or
// at the first depth when that is above 0); the hole runs straight along the
// first station's direction down to it, as for the probe's shots.
std::vector<PathPosition> PlaceStations(const std::vector<Station>& stations, const Collar& collar,
                                        double dlsLength);

// The position at `depth` on the arc between the stations around it (the
// direction turns at a constant rate along the arc); nullopt outside the
// stations' depths.
std::optional<PathPosition> PositionAt(const std::vector<PathPosition>& path, double depth);

// Separation of the second survey from the first at a depth of the first.
struct Separation {
    double depth = 0;
    double horizontal = 0;
    double vertical = 0;  // second minus first, up positive
    double distance = 0;
    double direction = 0;  // degrees clockwise from north, from the first to the second
};

// At every depth of `reference` that `other` reaches.
std::vector<Separation> CompareSurveys(const std::vector<PathPosition>& reference,
                                       const std::vector<PathPosition>& other);

// The collar row and the survey rows of one hole for modelling packages.
struct DesurveyHole {
    std::string holeId;
    Collar collar;
    std::vector<PathPosition> path;
};
std::string CollarTable(const std::vector<DesurveyHole>& holes);
// Rows at every station, or every `interval` from the first depth when > 0
// (the last station always ends the hole).
std::string SurveyTable(const std::vector<DesurveyHole>& holes, double interval);

}  // namespace velarn
