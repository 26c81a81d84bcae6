// velarn-cli stations, compare and export: surveys as station tables, from
// probe files or from other instruments' tables.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_prompts.h"
#include "cli/commands.h"
#include "core/file_replace.h"
#include "core/probe_file.h"
#include "core/survey_table.h"
#include "core/trajectory.h"

namespace velarn::cli {

namespace {

constexpr double kFoot = 0.3048;

struct TableArgs {
    std::vector<std::string> files;
    std::optional<Collar> collar;
    bool feet = false;
    bool lengthGiven = false;
    double every = 0;
    std::vector<double> at;
    double interval = 0;
};

bool ParseList(const std::string& text, std::vector<double>& values) {
    values.clear();
    std::size_t start = 0;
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
        if (a == "--collar") {
            if (!value(v) || !ParseList(v, list) || list.size() != 3) {
                std::cerr << who << "--collar takes EASTING,NORTHING,ELEVATION\n";
                return false;
            }
            o.collar = Collar{list[0], list[1], list[2]};
        } else if (a == "--length-unit") {
            if (!value(v) || (v != "m" && v != "ft")) {
                std::cerr << who << "--length-unit takes m or ft\n";
                return false;
            }
            o.feet = v == "ft";
            o.lengthGiven = true;
        } else if (a == "--every" && std::string(command) == "stations") {
            if (!value(v) || !ParseList(v, list) || list.size() != 1 || list[0] <= 0) {
                std::cerr << who << "--every takes a positive length\n";
                return false;
            }
            o.every = list[0];
        } else if (a == "--at" && std::string(command) == "stations") {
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
            o.files.push_back(a);
        }
    }
    return true;
}

struct LoadedSurvey {
    std::string holeId;
    Collar collar;
    std::vector<PathPosition> path;
    bool feet = false;
};

// A table (.csv, .txt) in its own length unit, or a probe file in the
// display unit. False after the message naming the file.
bool LoadSurvey(const std::string& file, const TableArgs& o, Workspace& workspace,
                LoadedSurvey& out) {
    if (IsTableFileName(file)) {
        StationTable table;
        std::string error;
        if (!ReadStationTable(file, {}, table, error)) {
            std::cerr << "velarn-cli: " << file << ": " << error << "\n";
            return false;
        }
        out.feet = o.feet;
        out.holeId = table.holeId;
        out.collar = o.collar.value_or(Collar{});
        out.path = PlaceStations(table.stations, out.collar, out.feet ? 100 : 30);
        return true;
    }
    CliPrompts prompts;
    prompts.subject = file;
    std::vector<ShotRecord> shots;
    Workspace ws = workspace;
    if (!ReadSurveyFile(file, ws, prompts, shots, PairChoice::Raw)) return false;
    SortShots(shots.data(), static_cast<int32_t>(shots.size()));
    const double unit = ws.settings.LengthFactor > 0 ? ws.settings.LengthFactor : 1.0;
    out.feet = o.lengthGiven ? o.feet : std::fabs(unit - kFoot) < 1e-6;
    out.holeId = ws.header.holeId;
    std::vector<Station> stations = StationsFromShots(shots);
    for (Station& s : stations) s.depth /= unit;
    out.collar = o.collar.value_or(Collar{ws.header.collarEast / unit, ws.header.collarNorth / unit,
                                          ws.header.collarElevation / unit});
    out.path = PlaceStations(stations, out.collar, out.feet ? 100 : 30);
    return true;
}

void PrintStation(const PathPosition& p) {
    std::printf("%.3f,%.3f,%.3f,%.3f,%.4f,%.4f,%.3f\n", p.depth, p.easting, p.northing, p.elevation,
                InclinationOf(p.direction) - 90, AzimuthOf(p.direction), p.doglegSeverity);
}

}  // namespace

int RunShotsTable(const std::vector<std::string>& args, Workspace& workspace) {
    TableArgs o;
    if (!ParseTableArgs("shots", args, o)) return kExitUsage;
    if (o.files.size() != 1) {
        std::cerr
            << "usage: velarn-cli shots FILE | TABLE [--collar E,N,ELEV] [--length-unit m|ft]\n";
        return kExitUsage;
    }
    if (!IsTableFileName(o.files[0])) {
        std::cerr << "velarn-cli shots: --collar and --length-unit are for tables (.csv, .txt)\n";
        return kExitUsage;
    }
    StationTable table;
    std::string error;
    if (!ReadStationTable(o.files[0], {}, table, error)) {
        std::cerr << "velarn-cli: " << o.files[0] << ": " << error << "\n";
        return kExitFailed;
    }
    // Lengths in the table's unit: feet or metres when given, else the display unit.
    const double unit = o.lengthGiven ? (o.feet ? kFoot : 1.0) : workspace.settings.LengthFactor;
    std::vector<ShotRecord> shots = ShotsFromStations(table.stations, unit, workspace.settings);
    SurveyHeader header = workspace.header;
    if (o.collar) {
        header.collarEast = o.collar->easting * unit;
        header.collarNorth = o.collar->northing * unit;
        header.collarElevation = o.collar->elevation * unit;
    }
    ComputeTrajectory(static_cast<int32_t>(shots.size()), shots.data(), header, workspace.settings);
    std::printf("%s\n", ShotColumns());
    for (const ShotRecord& s : shots) PrintShot(stdout, s, false);
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

int RunStations(const std::vector<std::string>& args, Workspace& workspace) {
    TableArgs o;
    if (!ParseTableArgs("stations", args, o)) return kExitUsage;
    if (o.files.size() != 1 || (o.every > 0 && !o.at.empty())) {
        std::cerr << "usage: velarn-cli stations FILE [--every N | --at D1,D2,...]\n";
        return kExitUsage;
    }
    LoadedSurvey survey;
    if (!LoadSurvey(o.files[0], o, workspace, survey)) return kExitFailed;
    std::printf("depth,easting,northing,elevation,dip,azimuth,dls\n");
    std::vector<double> depths = o.at;
    if (o.every > 0 && !survey.path.empty()) {
        for (long k = 0;; ++k) {
            const double d = survey.path.front().depth + static_cast<double>(k) * o.every;
            if (d > survey.path.back().depth + 1e-9) break;
            depths.push_back(d);
        }
    }
    if (depths.empty()) {
        for (const PathPosition& p : survey.path) PrintStation(p);
    }
    int outside = 0;
    for (double d : depths) {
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
    if (!LoadSurvey(o.files[0], o, workspace, a) || !LoadSurvey(o.files[1], o, workspace, b))
        return kExitFailed;
    const std::vector<Separation> rows = CompareSurveys(a.path, b.path);
    std::printf("depth,horizontal,vertical,distance,direction\n");
    const Separation* largest = nullptr;
    for (const Separation& s : rows) {
        std::printf("%.3f,%.3f,%.3f,%.3f,%.2f\n", s.depth, s.horizontal, s.vertical, s.distance,
                    s.direction);
        if (largest == nullptr || s.distance > largest->distance) largest = &s;
    }
    if (largest == nullptr) {
        std::cerr << "velarn-cli: " << o.files[1] << ": reaches none of the depths of "
                  << o.files[0] << "\n";
        return kExitFailed;
    }
    std::fprintf(stderr, "%zu depths compared; largest separation %.3f at depth %.3f\n",
                 rows.size(), largest->distance, largest->depth);
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

int RunExport(const std::vector<std::string>& args, Workspace& workspace) {
    TableArgs o;
    // --collar and --survey name the output tables here; a table's collar
    // position is given with --collar-at.
    std::vector<std::string> rest;
    std::string collarOut, surveyOut;
    for (std::size_t i = 0; i < args.size(); ++i) {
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
    for (const std::string& file : o.files) {
        LoadedSurvey survey;
        if (!LoadSurvey(file, o, workspace, survey)) return kExitFailed;
        std::string id =
            survey.holeId.empty() ? file.substr(file.find_last_of('/') + 1) : survey.holeId;
        holes.push_back({id, survey.collar, std::move(survey.path)});
    }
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
