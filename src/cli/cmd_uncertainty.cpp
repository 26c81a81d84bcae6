// velarn-cli uncertainty: where the hole could be, station by station, from
// a survey tool's error model (ISCWSA MWD Rev 5.1 or Rev 4, or a term table).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_prompts.h"
#include "cli/commands.h"
#include "core/probe/probe_file.h"
#include "core/magnetics/site_location.h"
#include "core/exchange/survey_table.h"
#include "core/survey/trajectory.h"
#include "core/uncertainty/position_uncertainty.h"

namespace velarn::cli {

namespace {

// Turns a survey and a survey tool's error model into CSV of position covariances. RunUncertainty
// parses the options, then loads the model, then the survey, and hands both to
// ComputePositionUncertainty. The survey is held twice, in metres for the model and in its own
// length unit for the output, so covariances are scaled by the square of the unit before printing.
// Exit code 2 marks a bad command line, 1 a model, survey or calculation that failed; messages go
// to stderr so that stdout holds just the CSV.
const char* const kUsage =
    "usage: velarn-cli uncertainty SURVEY [--import-format SPEC] [--length-unit m|ft]\n"
    "           [--collar E,N,ELEV] --model iscwsa-mwd-rev5|iscwsa-mwd-rev4 | --model-file "
    "TABLE.csv\n"
    "           [--btotal NT] [--dip DEG] [--declination DEG] [--g MPS2]\n"
    "           [--azimuth-ref true|grid] [--convergence DEG] [--tortuosity RAD_PER_M]\n"
    "           [--first-interval full|half] [--sigma K] [--terms]\n";

// Metres per foot: a depth of 1000 ft reaches the model as 304.8 m.
constexpr double kFoot = 0.3048;
constexpr double kRadian = std::numbers::pi / 180;

// An unset optional means the user said nothing, which RunUncertainty must know because several
// defaults depend on whether the survey is a probe file or a table. After ParseOptions succeeds,
// exactly one of modelKey and modelFile is non-empty.
struct Options {
    std::string survey;
    TableReading reading;
    std::string modelKey, modelFile;
    std::optional<double> btotal, dip, declination, gravity, convergence, tortuosity;
    std::optional<AzimuthReference> reference;
    std::optional<bool> firstIntervalFull;
    // Scales the ellipse and sigma_v columns; the covariance columns stay at 1 sigma.
    double sigma = 2;
    bool terms = false;
};

// The returned code must stay non-zero: ParseOptions and its callers tell an error from success by
// comparing with 0.
int UsageError(const std::string& message) {
    std::cerr << "velarn-cli uncertainty: " << message << "\n" << kUsage;
    return kExitUsage;
}

// Succeeds when strtod consumes the whole text, so "12x" fails instead of giving 12. The isfinite
// test refuses inf, nan and overflow such as 1e999. On failure value may already have been
// overwritten.
bool ParseNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(value);
}

// 0 when parsed, else the exit code of the usage error already reported.
int ParseOptions(const std::vector<std::string>& args, Options& o) {
    std::vector<std::string> surveys;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A taken table option has already moved i to its last word, so the continue below resumes
        // at the next argument.
        const int taken = TakeTableOption("uncertainty", args, i, o.reading);
        if (taken < 0) return kExitUsage;
        if (taken > 0) continue;
        if (a == "--terms") {
            o.terms = true;
            continue;
        }
        // A lone "-" counts as a survey name. Negative values do not reach this test, as they are
        // consumed together with their option: in "--dip -60" the -60 is skipped by ++i.
        if (a.size() < 2 || a[0] != '-') {
            surveys.push_back(a);
            o.reading.NoteFile();
            continue;
        }
        static const char* const kValued[] = {
            "--model", "--model-file",  "--btotal",      "--dip",        "--declination",
            "--g",     "--azimuth-ref", "--convergence", "--tortuosity", "--first-interval",
            "--sigma"};
        // Tested before asking for a value, so a mistyped last option is reported as unknown. A
        // name added to this list also needs a branch in the chain below, or it and its value
        // would be skipped silently.
        if (std::none_of(std::begin(kValued), std::end(kValued),
                         [&a](const char* name) { return a == name; }))
            return UsageError("unknown option " + a);
        if (i + 1 >= args.size()) return UsageError(a + " needs a value");
        const std::string& v = args[++i];
        double number = 0;
        // Fills the target only after the text has parsed, which is why the range checks below
        // test !bad before they dereference it.
        auto numeric = [&](std::optional<double>& target, const char* what) {
            if (!ParseNumber(v, number)) return UsageError(a + " takes " + what + ": " + v);
            target = number;
            return 0;
        };
        int bad = 0;
        if (a == "--model") {
            o.modelKey = v;
        } else if (a == "--model-file") {
            o.modelFile = v;
        } else if (a == "--btotal") {
            bad = numeric(o.btotal, "the total field in nT");
            if (!bad && *o.btotal <= 0) bad = UsageError("--btotal takes a field above 0 nT");
        } else if (a == "--dip") {
            bad = numeric(o.dip, "the magnetic dip in degrees");
            if (!bad && std::fabs(*o.dip) >= 90)
                bad = UsageError("--dip takes a dip between -90 and 90 degrees");
        } else if (a == "--declination") {
            bad = numeric(o.declination, "the declination in degrees");
        } else if (a == "--g") {
            bad = numeric(o.gravity, "gravity in m/s2");
            if (!bad && *o.gravity <= 0) bad = UsageError("--g takes gravity above 0");
        } else if (a == "--convergence") {
            bad = numeric(o.convergence, "the grid convergence in degrees");
        } else if (a == "--tortuosity") {
            bad = numeric(o.tortuosity, "radians per metre");
            if (!bad && *o.tortuosity < 0) bad = UsageError("--tortuosity takes 0 or more");
        } else if (a == "--sigma") {
            // numeric fills an optional, so a local one stands in and o.sigma keeps its default
            // until the value has passed both checks.
            std::optional<double> k;
            bad = numeric(k, "a multiple of sigma");
            if (!bad && *k <= 0) bad = UsageError("--sigma takes a multiple above 0");
            if (!bad) o.sigma = *k;
        } else if (a == "--azimuth-ref") {
            if (v != "true" && v != "grid") return UsageError("--azimuth-ref takes true or grid");
            o.reference = v == "grid" ? AzimuthReference::Grid : AzimuthReference::True;
        } else if (a == "--first-interval") {
            if (v != "full" && v != "half")
                return UsageError("--first-interval takes full or half");
            // Left unset, the model's own rule for the first interval applies.
            o.firstIntervalFull = v == "full";
        }
        if (bad) return bad;
    }
    // Has to follow the loop, since only then is it known which table items came after the last
    // file, and precede FormatOf in LoadTable.
    o.reading.Finish();
    if (surveys.size() != 1) return UsageError("give one SURVEY");
    o.survey = surveys[0];
    // The two sides are equal when both or neither were given, so one test refuses both cases.
    if (o.modelKey.empty() == o.modelFile.empty())
        return UsageError("give one of --model and --model-file");
    if (o.reading.formatGiven && !IsTableFileName(o.survey))
        return UsageError("--import-format is for tables (.csv, .txt)");
    return 0;
}

// The survey as the model takes it, in metres, and in its own length unit
// for the output.
struct LoadedSurvey {
    std::vector<SurveyPoint> metres;   // for the model
    std::vector<SurveyPoint> ownUnit;  // depths in the survey's unit, for the positions
    std::vector<double> tvdMetres;     // given, or empty
    // When not empty it needs one entry per station, because the output loop reads it by station
    // index.
    std::vector<double> tvdOwnUnit;
    double unit = 1;  // metres per length unit
    Collar collar;    // in the survey's unit
};

// Expects depths in the survey's own unit: 100 with unit 0.3048 is stored as 100 and as 30.48 m.
// Both lists grow together, so index k means the same station in either, and results computed from
// metres can be printed beside ownUnit.
void AddStations(const std::vector<Station>& stations, double unit, LoadedSurvey& out) {
    for (const Station& s : stations) {
        const double inc = InclinationOf(s.direction), azi = AzimuthOf(s.direction);
        out.ownUnit.push_back({s.depth, inc, azi});
        out.metres.push_back({s.depth * unit, inc, azi});
    }
}

bool LoadTable(const Options& o, const Workspace& workspace, LoadedSurvey& out) {
    const ImportFormat format = o.reading.FormatOf(0);
    StationTable table;
    std::string error;
    if (!ReadStationTable(o.survey, format.options, table, error)) {
        std::cerr << "velarn-cli: " << o.survey << ": " << error << "\n";
        return false;
    }
    // As `shots` reads a table: its unit when given, else the display unit.
    const double display =
        workspace.settings.LengthFactor > 0 ? workspace.settings.LengthFactor : 1;
    // Must be settled before AddStations converts with it. An explicit unit gives 0.3048 or 1;
    // otherwise the display factor applies.
    out.unit = format.feet ? (*format.feet ? kFoot : 1.0) : display;
    AddStations(table.stations, out.unit, out);
    out.tvdOwnUnit = table.tvd;
    for (double t : table.tvd) out.tvdMetres.push_back(t * out.unit);
    // A collar from the options is already in the table's unit and is used as it stands. The
    // header's is in metres and is divided: 304.8 becomes 1000 for a table in feet.
    out.collar = o.reading.collar.value_or(Collar{workspace.header.collarEast / out.unit,
                                                  workspace.header.collarNorth / out.unit,
                                                  workspace.header.collarElevation / out.unit});
    return true;
}

// Fills no TVD, so the output falls back on minimum curvature's. Reading also fills the workspace
// header, from which the collar here and later the declination and date are taken.
bool LoadProbeFile(const Options& o, Workspace& workspace, LoadedSurvey& out) {
    CliPrompts prompts;
    prompts.subject = o.survey;
    std::vector<ShotRecord> shots;
    if (!ReadSurveyFile(o.survey, workspace, prompts, shots, PairChoice::Raw)) return false;
    SortShots(shots.data(), static_cast<int32_t>(shots.size()));
    out.unit = workspace.settings.LengthFactor > 0 ? workspace.settings.LengthFactor : 1.0;
    std::vector<Station> stations = StationsFromShots(shots);
    // AddStations multiplies by the unit, so the depths leave metres here first; without this step
    // the model's depths would be scaled by the factor.
    for (Station& s : stations) s.depth /= out.unit;
    AddStations(stations, out.unit, out);
    out.collar = o.reading.collar.value_or(Collar{workspace.header.collarEast / out.unit,
                                                  workspace.header.collarNorth / out.unit,
                                                  workspace.header.collarElevation / out.unit});
    return true;
}

// Adding 0.0 turns a negative zero into 0, so "-0" is not printed. Seventeen significant digits
// let a double be read back exactly.
void PrintNumber(double v, bool first = false) {
    std::printf(first ? "%.17g" : ",%.17g", v + 0.0);
}

}  // namespace

int RunUncertainty(const std::vector<std::string>& args, Workspace& workspace,
                   const SettingsStore& store) {
    Options o;
    if (const int bad = ParseOptions(args, o)) return bad;

    ErrorModel model;
    if (!o.modelKey.empty()) {
        // An unknown key is a usage error that lists the known ones, whereas a model file that
        // does not read exits with 1.
        const std::optional<ErrorModel> builtIn = BuiltInErrorModel(o.modelKey);
        if (!builtIn) {
            std::string keys;
            for (const std::string& k : BuiltInErrorModelKeys())
                keys += (keys.empty() ? "" : ", ") + k;
            return UsageError("no model \"" + o.modelKey + "\" (" + keys + ")");
        }
        model = *builtIn;
    } else {
        std::string error;
        if (!ReadErrorModel(o.modelFile, model, error)) {
            std::cerr << "velarn-cli uncertainty: " << error << "\n";
            return kExitFailed;
        }
    }

    LoadedSurvey survey;
    const bool table = IsTableFileName(o.survey);
    if (!(table ? LoadTable(o, workspace, survey) : LoadProbeFile(o, workspace, survey)))
        return kExitFailed;

    UncertaintyInputs in;
    in.stations = survey.metres;
    in.tvd = survey.tvdMetres;
    in.gravity = o.gravity.value_or(9.80665);
    in.tortuosity = o.tortuosity.value_or(kDefaultTortuosity);
    in.firstIntervalFull = o.firstIntervalFull;
    const SurveySettings& s = workspace.settings;
    // A probe file's azimuths are in the settings' north; a table's are true
    // unless said otherwise.
    in.azimuthReference = o.reference.value_or(!table && s.GridNorth ? AzimuthReference::Grid
                                                                     : AzimuthReference::True);
    // For a table in grid azimuths without --convergence this is 0, so grid and true north
    // coincide.
    in.convergence = o.convergence.value_or(!table ? s.GridConvergence : 0.0);

    // The magnetic reference: as given, else for a probe file the site's
    // model on the survey's date or the settings' normals, with the
    // declination the file was reduced with.
    if (ReadsMagneticReference(model)) {
        if (table) {
            // Gathers the names first so that one message lists them together: with just --dip
            // given it says "--btotal, --declination".
            std::string missing;
            for (const auto& [value, name] : {std::pair{&o.btotal, "--btotal"},
                                              {&o.dip, "--dip"},
                                              {&o.declination, "--declination"}})
                if (!value->has_value()) missing += std::string(missing.empty() ? "" : ", ") + name;
            if (!missing.empty())
                return UsageError(
                    "the model needs the magnetic reference, and a table has none: "
                    "give " +
                    missing);
        }
        const char* from = "as given";  // said for a probe file, whose defaults are many
        in.totalField = o.btotal.value_or(s.MagFieldNormal);
        // The model takes dip as positive down. When DipPosDown is off the settings' normal has
        // the opposite sign, so -60 becomes 60; a --dip value is not flipped. Adding 0.0 removes a
        // negative zero.
        in.dip = o.dip.value_or(s.DipPosDown ? s.MagDipNormal : -s.MagDipNormal) + 0.0;
        in.declination = o.declination.value_or(workspace.header.declination);
        if (!table && (!o.btotal || !o.dip)) {
            // Looked up when the field or the dip was not given, and replaces just the missing
            // one. Without a site field the settings' normals assigned above remain.
            const SiteField site = FieldAtSite(LoadSiteLocation(store), workspace.header.date);
            if (site.field) {
                from = "the site's model";
                if (!o.btotal) in.totalField = site.field->totalField;
                if (!o.dip) in.dip = site.field->dip;
            } else {
                from = "the settings' normals";
            }
        }
        if (!table)
            std::fprintf(stderr,
                         "velarn-cli uncertainty: magnetic reference %.1f nT, dip %.4f, "
                         "declination %.4f (%s)\n",
                         in.totalField, in.dip, in.declination, from);
    }

    UncertaintyResult result;
    std::string error;
    if (!ComputePositionUncertainty(model, in, o.terms, result, error)) {
        std::cerr << "velarn-cli uncertainty: " << o.survey << ": " << error << "\n";
        return kExitFailed;
    }

    // North and east as the survey's azimuths have them (grid north for grid
    // azimuths); covariances in the square of its length unit.
    const double turn =
        in.azimuthReference == AzimuthReference::Grid ? in.convergence * kRadian : 0;
    // For feet this is 1 / 0.3048², about 10.76, so 1 m² is printed as 10.76 ft².
    const double square = 1 / (survey.unit * survey.unit);
    auto shown = [turn, square](const NevCovariance& c) {
        return Scaled(turn != 0 ? TurnNorth(c, turn) : c, square);
    };
    const std::size_t n = survey.ownUnit.size();
    if (o.terms) {
        std::printf("md,term,nn,ee,vv,ne,nv,ev\n");
        for (std::size_t k = 0; k < n; ++k) {
            // Runs one step past the last term to print TOTAL, and model.terms[t] is not read on
            // that step. Two stations and ten terms give 22 rows.
            for (std::size_t t = 0; t <= model.terms.size(); ++t) {
                const bool total = t == model.terms.size();
                const NevCovariance c = shown(total ? result.total[k] : result.Term(k, t));
                PrintNumber(survey.ownUnit[k].md, true);
                std::printf(",%s", total ? "TOTAL" : model.terms[t].code.c_str());
                for (double v : {c.nn, c.ee, c.vv, c.ne, c.nv, c.ev}) PrintNumber(v);
                std::printf("\n");
            }
        }
    } else {
        // Computed in the survey's unit so that the collar, held in the same unit, can be added
        // directly.
        const std::vector<StationPosition> positions = MinimumCurvaturePositions(survey.ownUnit);
        std::printf(
            "md,inc,azi,north,east,tvd,nn,ee,vv,ne,nv,ev,hh,ll,aa,hl,ha,la,semi_major,semi_minor,"
            "major_azimuth,sigma_v\n");
        for (std::size_t k = 0; k < n; ++k) {
            const SurveyPoint& p = survey.ownUnit[k];
            const NevCovariance c = shown(result.total[k]);
            // c is already turned to the north that p.azimuth is measured from. Passing the
            // unturned covariance with grid azimuths would skew the lateral and along-hole parts
            // by the convergence.
            const HlaCovariance h =
                ToHighSideLateralAlong(c, p.inclination * kRadian, p.azimuth * kRadian);
            const HorizontalEllipse e = EllipseOf(c, o.sigma);
            PrintNumber(p.md, true);
            PrintNumber(p.inclination);
            PrintNumber(p.azimuth);
            PrintNumber(survey.collar.northing + positions[k].north);
            PrintNumber(survey.collar.easting + positions[k].east);
            PrintNumber(survey.tvdOwnUnit.empty() ? positions[k].tvd : survey.tvdOwnUnit[k]);
            for (double v : {c.nn, c.ee, c.vv, c.ne, c.nv, c.ev, h.hh, h.ll, h.aa, h.hl, h.ha, h.la,
                             e.semiMajor, e.semiMinor, e.majorAzimuth, VerticalSigma(c, o.sigma)})
                PrintNumber(v);
            std::printf("\n");
        }
    }
    // Output still buffered may fail to be written, for instance on a full disk; the flush brings
    // that into the exit code.
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

}  // namespace velarn::cli
