// velarn-cli stations, compare and export: surveys as station tables, from
// probe files or from other instruments' tables.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_prompts.h"
#include "cli/commands.h"
#include "core/exchange/survey_table.h"
#include "core/probe/probe_file.h"
#include "core/results/file_replace.h"
#include "core/survey/trajectory.h"

namespace velarn::cli {

namespace {

// Metres in one foot: multiplying turns feet into metres, dividing turns metres into feet.
constexpr double kFoot = 0.3048;

// Zero in every or interval means the option was not given, which works because the parser accepts
// positive lengths only.
struct TableArgs {
    std::vector<std::string> files;
    TableReading reading;
    double every = 0;
    std::vector<double> at;
    double interval = 0;
    // Also false when no unit was given; LengthGiven tells that case from an explicit "m".
    bool Feet() const { return reading.format.feet.value_or(false); }
    bool LengthGiven() const { return reading.format.feet.has_value(); }
};

// Succeeds only if every item is a finite number: "10,20.5" gives two values, while "10,,20",
// "10x" and "inf" fail. On failure values may hold the items before the bad one, so callers must
// not use it then.
bool ParseList(const std::string& text, std::vector<double>& values) {
    values.clear();
    std::size_t start = 0;
    // The <= lets an empty last item be seen: for "5," start becomes 2, equal to the size, and the
    // empty item is refused.
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        char* end = nullptr;
        const double v = std::strtod(item.c_str(), &end);
        if (item.empty() || *end != '\0' || !std::isfinite(v)) return false;
        values.push_back(v);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

// The options every table command takes, and those of `command`; false on a
// usage error (already reported).
bool ParseTableArgs(const char* command, const std::vector<std::string>& args, TableArgs& o) {
    const std::string who = std::string("velarn-cli ") + command + ": ";
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                std::cerr << who << a << " needs a value\n";
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string v;
        std::vector<double> list;
        // Comes before the command's own options; when it takes one, i is already on the value and
        // the loop just goes on.
        const int taken = TakeTableOption(command, args, i, o.reading);
        if (taken < 0) return false;
        if (taken > 0) {
            continue;
        } else if (a == "--every" && std::string(command) == "stations") {
            // ParseList does the number check, and the size test turns away a list such as "5,10".
            if (!value(v) || !ParseList(v, list) || list.size() != 1 || list[0] <= 0) {
                std::cerr << who << "--every takes a positive length\n";
                return false;
            }
            o.every = list[0];
        } else if (a == "--at" && std::string(command) == "stations") {
            // ParseList clears its target first, so a second --at replaces the depths of the
            // first.
            if (!value(v) || !ParseList(v, o.at)) {
                std::cerr << who << "--at takes depths separated by commas\n";
                return false;
            }
        } else if (a == "--interval" && std::string(command) == "export") {
            if (!value(v) || !ParseList(v, list) || list.size() != 1 || list[0] <= 0) {
                std::cerr << who << "--interval takes a positive length\n";
                return false;
            }
            o.interval = list[0];
        } else if (a.size() > 1 && a[0] == '-') {
            std::cerr << who << "unknown option " << a << "\n";
            return false;
        } else {
            // Both lists grow together, so that FormatOf(i) answers for files[i].
            o.files.push_back(a);
            o.reading.NoteFile();
        }
    }
    o.reading.Finish();
    // Only --import-format is tied to tables here. LoadSurvey uses --collar for probe files as
    // well, so that one is let through.
    if (o.reading.formatGiven &&
        std::none_of(o.files.begin(), o.files.end(), [](const std::string& f) { return IsTableFileName(f); })) {
        std::cerr << who << "--import-format is for tables (.csv, .txt)\n";
        return false;
    }
    return true;
}

// One survey after placing. Its feet flag picks the dogleg length and, for the first survey
// loaded, the unit that later ones are brought to.
struct LoadedSurvey {
    std::string holeId;
    Collar collar;
    std::vector<PathPosition> path;
    bool feet = false;
};

// Lengths of a survey brought into feet or metres before it is placed.
void ConvertLengths(std::vector<Station>& stations, Collar& collar, bool fromFeet, bool toFeet) {
    // Only depths and the collar are scaled; angles do not depend on the unit. From feet to metres
    // a depth of 100 becomes 30.48, and the other way 30.48 becomes 100.
    if (fromFeet == toFeet) return;
    const double factor = fromFeet ? kFoot : 1.0 / kFoot;
    for (Station& s : stations) s.depth *= factor;
    collar = {collar.easting * factor, collar.northing * factor, collar.elevation * factor};
}

// A table (.csv, .txt) in its own length unit, or a probe file in the
// display unit; in `unitOf`'s unit when given, so that surveys measured in
// different units can be set side by side. False after the message naming
// the file.
bool LoadSurvey(std::size_t index, const TableArgs& o, Workspace& workspace, LoadedSurvey& out,
                const LoadedSurvey* unitOf = nullptr) {
    const std::string& file = o.files[index];
    if (IsTableFileName(file)) {
        const ImportFormat format = o.reading.FormatOf(index);
        StationTable table;
        std::string error;
        if (!ReadStationTable(file, format.options, table, error)) {
            std::cerr << "velarn-cli: " << file << ": " << error << "\n";
            return false;
        }
        // A table with no unit given counts as metres.
        out.feet = format.feet.value_or(false);
        out.holeId = table.holeId;
        out.collar = o.reading.collar.value_or(Collar{});
        // The collar is in the table's unit like the depths, so both are converted together, and
        // before PlaceStations, which builds the positions from them.
        if (unitOf != nullptr) {
            ConvertLengths(table.stations, out.collar, out.feet, unitOf->feet);
            out.feet = unitOf->feet;
        }
        // The last argument goes with the unit: 100 for feet and 30 for metres, the customary
        // lengths for stating dogleg severity.
        out.path = PlaceStations(table.stations, out.collar, out.feet ? 100 : 30);
        return true;
    }
    CliPrompts prompts;
    prompts.subject = file;
    std::vector<ShotRecord> shots;
    // Read into a copy, so the caller's workspace stays as it was for the next file.
    Workspace ws = workspace;
    if (!ReadSurveyFile(file, ws, prompts, shots, PairChoice::Raw)) return false;
    SortShots(shots.data(), static_cast<int32_t>(shots.size()));
    // Metres in one display unit. A factor of zero or less is replaced by 1, which keeps the
    // divisions below valid.
    const double unit = ws.settings.LengthFactor > 0 ? ws.settings.LengthFactor : 1.0;
    out.feet = o.LengthGiven() ? o.Feet() : std::fabs(unit - kFoot) < 1e-6;
    out.holeId = ws.header.holeId;
    std::vector<Station> stations = StationsFromShots(shots);
    // Shots hold metres and the display unit is wanted: with a factor of 0.3048 a depth of 30.48
    // becomes 100. The header's collar is divided likewise, whereas one from --collar is used as
    // typed.
    for (Station& s : stations) s.depth /= unit;
    out.collar = o.reading.collar.value_or(Collar{ws.header.collarEast / unit, ws.header.collarNorth / unit,
                                          ws.header.collarElevation / unit});
    if (unitOf != nullptr) {
        ConvertLengths(stations, out.collar, std::fabs(unit - kFoot) < 1e-6, unitOf->feet);
        out.feet = unitOf->feet;
    }
    out.path = PlaceStations(stations, out.collar, out.feet ? 100 : 30);
    return true;
}

// The fifth column is a dip, negative downwards: an inclination of 0 prints as -90 and one of 90
// as 0.
void PrintStation(const PathPosition& p) {
    std::printf("%.3f,%.3f,%.3f,%.3f,%.4f,%.4f,%.3f\n", p.depth, p.easting, p.northing, p.elevation,
                InclinationOf(p.direction) - 90, AzimuthOf(p.direction), p.doglegSeverity);
}

}  // namespace

// Shared by the command parsers. Returns 0 with i unmoved when the argument is not a table option,
// 1 with i on the value once it is taken, and -1 after printing the error.
int TakeTableOption(const char* command, const std::vector<std::string>& args, std::size_t& i,
                    TableReading& reading) {
    const std::string& a = args[i];
    if (a != "--collar" && a != "--length-unit" && a != "--import-format") return 0;
    const std::string who = std::string("velarn-cli ") + command + ": ";
    if (i + 1 >= args.size()) {
        std::cerr << who << a << " needs a value\n";
        return -1;
    }
    const std::string& v = args[++i];
    if (a == "--collar") {
        std::vector<double> list;
        if (!ParseList(v, list) || list.size() != 3) {
            std::cerr << who << "--collar takes EASTING,NORTHING,ELEVATION\n";
            return -1;
        }
        reading.collar = Collar{list[0], list[1], list[2]};
        return 1;
    }
    if (a == "--length-unit") {
        if (v != "m" && v != "ft") {
            std::cerr << who << "--length-unit takes m or ft\n";
            return -1;
        }
        // Goes to the common format, so its place on the command line does not matter, unlike
        // --import-format, which waits for the next file.
        reading.format.feet = v == "ft";
        return 1;
    }
    std::string error;
    if (!ParseImportFormat(v, reading.pending, error)) {
        std::cerr << who << "--import-format: " << error << "\n";
        return -1;
    }
    // formatGiven stays set for the check in ParseTableArgs, while pendingGiven is cleared as soon
    // as a file or Finish takes the format.
    reading.formatGiven = true;
    reading.pendingGiven = true;
    return 1;
}

// Adds one entry per file, empty when no format was waiting. For "--import-format X a.csv b.csv"
// the first file gets X and the second an empty entry, so it falls back to the common format.
void TableReading::NoteFile() {
    own.push_back(pendingGiven ? std::optional<ImportFormat>(pending) : std::nullopt);
    pending = {};
    pendingGiven = false;
}

// Handles a format that follows the last file: in "a.csv b.csv --import-format X" both files get
// X. A unit inside X wins; otherwise the one from --length-unit is carried over, as assigning the
// format would wipe it.
void TableReading::Finish() {
    if (!pendingGiven) return;
    const std::optional<bool> feet = pending.feet ? pending.feet : format.feet;
    format = pending;
    format.feet = feet;
    pending = {};
    pendingGiven = false;
}

// Call it after Finish, when the common format is settled. A file's own format comes first, and
// only its unit, if it names none, is filled from the common one.
ImportFormat TableReading::FormatOf(std::size_t file) const {
    if (file >= own.size() || !own[file]) return format;
    ImportFormat f = *own[file];
    if (!f.feet) f.feet = format.feet;
    return f;
}

// Turns a station table into shots and a new header, with lengths multiplied by unit. If the table
// cannot be read, shots and header are untouched and error says why.
bool ImportTableFile(const std::string& file, const ImportFormat& format,
                     const std::optional<Collar>& collar, const Workspace& base,
                     std::vector<ShotRecord>& shots, SurveyHeader& header, std::string& error) {
    StationTable table;
    if (!ReadStationTable(file, format.options, table, error)) return false;
    // Lengths in the table's unit: feet or metres when given, else the display unit.
    const double unit = format.feet ? (*format.feet ? kFoot : 1.0) : base.settings.LengthFactor;
    shots = ShotsFromStations(table.stations, unit, base.settings);
    // A header of its own, as File > Import starts one: nothing of another
    // survey belongs to it.
    header = SurveyHeader{};
    header.time = static_cast<uint32_t>(std::time(nullptr));
    // Without a slash find_last_of gives npos, and adding 1 wraps to 0, so the whole string is the
    // name.
    const std::string name = file.substr(file.find_last_of('/') + 1);
    // The table's own hole name is preferred; otherwise "logs/h7.csv" gives "h7".
    header.holeId = !table.holeId.empty() ? table.holeId : name.substr(0, name.find_last_of('.'));
    header.comment = "Imported from " + name;
    if (collar) {
        // A given collar is in the table's unit and is scaled like the depths: an easting of 1000
        // in feet is stored as 304.8. The one from base below is already in stored form and is
        // copied unscaled.
        header.collarEast = collar->easting * unit;
        header.collarNorth = collar->northing * unit;
        header.collarElevation = collar->elevation * unit;
    } else {
        header.collarEast = base.header.collarEast;
        header.collarNorth = base.header.collarNorth;
        header.collarElevation = base.header.collarElevation;
    }
    return true;
}

// RunShots also sends calls with no arguments or several files here, so this usage text serves
// both ways.
int RunShotsTable(const std::vector<std::string>& args, Workspace& workspace) {
    TableArgs o;
    if (!ParseTableArgs("shots", args, o)) return kExitUsage;
    if (o.files.size() != 1) {
        std::cerr << "usage: velarn-cli shots FILE | TABLE [--import-format SPEC] "
                     "[--collar E,N,ELEV] [--length-unit m|ft]\n";
        return kExitUsage;
    }
    // A probe file alone is handled by RunShots; it gets here only together with a table option,
    // which that way of printing has no use for.
    if (!IsTableFileName(o.files[0])) {
        std::cerr << "velarn-cli shots: --import-format, --collar and --length-unit are for "
                     "tables (.csv, .txt)\n";
        return kExitUsage;
    }
    std::vector<ShotRecord> shots;
    SurveyHeader header;
    std::string error;
    if (!ImportTableFile(o.files[0], o.reading.FormatOf(0), o.reading.collar, workspace, shots,
                         header, error)) {
        std::cerr << "velarn-cli: " << o.files[0] << ": " << error << "\n";
        return kExitFailed;
    }
    ComputeTrajectory(static_cast<int32_t>(shots.size()), shots.data(), header, workspace.settings);
    std::printf("%s\n", ShotColumns());
    // Shots from a table have no sensor readings, so false leaves those columns empty.
    for (const ShotRecord& s : shots) PrintShot(stdout, s, false);
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

int RunStations(const std::vector<std::string>& args, Workspace& workspace) {
    TableArgs o;
    if (!ParseTableArgs("stations", args, o)) return kExitUsage;
    // Zero or several files, or --every together with --at, bring up the usage.
    if (o.files.size() != 1 || (o.every > 0 && !o.at.empty())) {
        std::cerr << "usage: velarn-cli stations FILE [--every N | --at D1,D2,...]\n";
        return kExitUsage;
    }
    LoadedSurvey survey;
    if (!LoadSurvey(0, o, workspace, survey)) return kExitFailed;
    std::printf("depth,easting,northing,elevation,dip,azimuth,dls\n");
    std::vector<double> depths = o.at;
    // The path must not be empty here, as front() and back() need an element.
    if (o.every > 0 && !survey.path.empty()) {
        for (long k = 0;; ++k) {
            // Each depth is worked out from k rather than by adding to the last, so rounding does
            // not pile up. A path from 5 to 27 with a step of 10 gives 5, 15 and 25; the small
            // allowance below keeps a depth that falls on the end.
            const double d = survey.path.front().depth + static_cast<double>(k) * o.every;
            if (d > survey.path.back().depth + 1e-9) break;
            depths.push_back(d);
        }
    }
    // With no depths asked for, the survey's own stations are printed.
    if (depths.empty()) {
        for (const PathPosition& p : survey.path) PrintStation(p);
    }
    int outside = 0;
    for (double d : depths) {
        // A depth outside the survey is reported and skipped; the others are still printed, but
        // the exit code becomes kExitFailed.
        if (const std::optional<PathPosition> p = PositionAt(survey.path, d)) {
            PrintStation(*p);
        } else {
            std::cerr << "velarn-cli: " << o.files[0] << ": depth " << d
                      << " is outside the survey\n";
            ++outside;
        }
    }
    return std::fflush(stdout) == 0 && outside == 0 ? kExitOk : kExitFailed;
}

int RunCompare(const std::vector<std::string>& args, Workspace& workspace) {
    TableArgs o;
    if (!ParseTableArgs("compare", args, o)) return kExitUsage;
    if (o.files.size() != 2) {
        std::cerr << "usage: velarn-cli compare A B\n";
        return kExitUsage;
    }
    LoadedSurvey a, b;
    // The first survey must be loaded before the second, which is converted to its unit; the ||
    // keeps that order and skips the second load if the first fails.
    if (!LoadSurvey(0, o, workspace, a) || !LoadSurvey(1, o, workspace, b, &a))
        return kExitFailed;
    const std::vector<Separation> rows = CompareSurveys(a.path, b.path);
    std::printf("depth,horizontal,vertical,distance,direction\n");
    const Separation* largest = nullptr;
    for (const Separation& s : rows) {
        std::printf("%.3f,%.3f,%.3f,%.3f,%.2f\n", s.depth, s.horizontal, s.vertical, s.distance,
                    s.direction);
        // Points into rows, which does not change afterwards. The strict comparison keeps the
        // shallower-listed row on a tie: for distances 1.2, 3.4 and 3.4 it is the second.
        if (largest == nullptr || s.distance > largest->distance) largest = &s;
    }
    if (largest == nullptr) {
        std::cerr << "velarn-cli: " << o.files[1] << ": reaches none of the depths of "
                  << o.files[0] << "\n";
        return kExitFailed;
    }
    // Sent to standard error, so that standard output holds only the table.
    std::fprintf(stderr, "%zu depths compared; largest separation %.3f at depth %.3f\n",
                 rows.size(), largest->distance, largest->depth);
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

int RunExport(const std::vector<std::string>& args, Workspace& workspace) {
    TableArgs o;
    // --collar and --survey name the output tables here; a table's collar
    // position is given with --collar-at.
    std::vector<std::string> rest;
    // The arguments are rewritten before the shared parser sees them. From "a.csv --collar C.csv
    // --collar-at 1,2,3" it gets "a.csv --collar 1,2,3", and C.csv is kept aside as an output.
    std::string collarOut, surveyOut;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // As the last argument with nothing after it, either option falls through to rest, and
        // ParseTableArgs reports it there.
        if ((args[i] == "--collar" || args[i] == "--survey") && i + 1 < args.size()) {
            (args[i] == "--collar" ? collarOut : surveyOut) = args[i + 1];
            ++i;
        } else if (args[i] == "--collar-at") {
            rest.push_back("--collar");
        } else {
            rest.push_back(args[i]);
        }
    }
    if (!ParseTableArgs("export", rest, o)) return kExitUsage;
    if (o.files.empty() || collarOut.empty() || surveyOut.empty()) {
        std::cerr
            << "usage: velarn-cli export FILE... --collar C.csv --survey S.csv [--interval N]\n";
        return kExitUsage;
    }
    std::vector<DesurveyHole> holes;
    LoadedSurvey first;  // one pair of tables holds one length unit: the first hole's
    for (std::size_t i = 0; i < o.files.size(); ++i) {
        const std::string& file = o.files[i];
        LoadedSurvey survey;
        // The first hole sets the unit and every later one is converted to it, so a hole in feet
        // after one in metres is written in metres.
        if (!LoadSurvey(i, o, workspace, survey, i > 0 ? &first : nullptr)) return kExitFailed;
        if (i == 0) first.feet = survey.feet;
        // Here the extension stays: a survey without a hole name from "logs/h7.csv" is listed as
        // "h7.csv".
        std::string id =
            survey.holeId.empty() ? file.substr(file.find_last_of('/') + 1) : survey.holeId;
        holes.push_back({id, survey.collar, std::move(survey.path)});
    }
    // Both tables are built before the first is written. If the second cannot be written, the
    // collar table is already in place and its path has been printed.
    for (const auto& [path, table] : {std::pair{collarOut, CollarTable(holes)},
                                      std::pair{surveyOut, SurveyTable(holes, o.interval)}}) {
        if (!ReplaceFileContents(path, table)) {
            std::cerr << "velarn-cli: " << path << ": cannot be written\n";
            return kExitFailed;
        }
        std::cout << path << "\n";
    }
    return kExitOk;
}

}  // namespace velarn::cli
