// velarn-cli geomag: the expected magnetic field of a site on a date, and
// velarn-cli qa: each shot's field, dip and gravity against the normals.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_prompts.h"
#include "cli/commands.h"
#include "core/magnetics/geomag.h"
#include "core/magnetics/site_location.h"
#include "core/magnetics/survey_quality.h"
#include "core/probe/probe_file.h"
#include "core/survey/trajectory.h"

namespace velarn::cli {

namespace {

const char* const kGeomagUsage =
    "usage: velarn-cli geomag --lat DEG --lon DEG --height METRES --date YYYY-MM-DD "
    "[--utm-zone N[N|S]]\n";
const char* const kQaUsage =
    "usage: velarn-cli qa FILE [--settings INI] [--csv] [--lat DEG --lon DEG [--height METRES]]\n"
    "       [--date YYYY-MM-DD]\n";

// Accepts a number only if it fills the whole text, so "12.5m" fails. Infinity and NaN are refused
// as well; the callers rely on that, because NaN is their mark for an option that was not given.
// The target may be overwritten even when the result is false.
bool ParseNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(value);
}

// Returns the exit code so that a caller can report and leave in one statement.
int GeomagUsageError(const std::string& message) {
    std::cerr << "velarn-cli geomag: " << message << "\n" << kGeomagUsage;
    return kExitUsage;
}

// Rounded to what is printed, so that a tiny negative deviation shows as 0.
double Rounded(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    // Adding 0.0 turns a negative zero into a plain one: -0.00001 at 3 decimals rounds to -0.0,
    // which printf would show as -0.000.
    return std::round(value * scale) / scale + 0.0;
}

}  // namespace

// Takes strict pairs of option and value, then writes key=value lines to stdout. Warnings and
// errors go to stderr, so the output stays readable for a script.
int RunGeomag(const std::vector<std::string>& args) {
    double lat = NAN, lon = NAN, height = NAN;
    std::string dateText, zoneText;
    bool haveZone = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Every option here takes a value, so this check comes before the name is looked at. The
        // reference a still names the option after the index moves on to its value.
        if (i + 1 >= args.size()) return GeomagUsageError(a + " needs a value");
        const std::string& value = args[++i];
        if (a == "--lat" || a == "--lon" || a == "--height") {
            double& target = a == "--lat" ? lat : a == "--lon" ? lon : height;
            if (!ParseNumber(value, target)) return GeomagUsageError("not a number: " + value);
        } else if (a == "--date") {
            dateText = value;
        } else if (a == "--utm-zone") {
            zoneText = value;
            // A separate flag, so that an empty zone text is reported as a bad zone and not taken
            // for a missing option.
            haveZone = true;
        } else {
            --i;
            return GeomagUsageError("unknown option " + a);
        }
    }
    // Height is required here, whereas RunQa takes 0 when it is left out.
    if (std::isnan(lat) || std::isnan(lon) || std::isnan(height) || dateText.empty())
        return GeomagUsageError("--lat, --lon, --height and --date are all needed");
    const auto date = ParseIsoDate(dateText);
    if (!date) return GeomagUsageError("not a date (YYYY-MM-DD): " + dateText);
    std::optional<UtmZone> zone;
    // The zone is parsed only if it was given; the assignment inside the condition leaves it empty
    // otherwise, and the convergence lines are then skipped.
    if (haveZone && !(zone = ParseUtmZone(zoneText)))
        return GeomagUsageError("not a UTM zone (1 to 60, then N or S): " + zoneText);

    std::string error;
    const auto field = ExpectedField(lat, lon, height, DecimalYear(*date), &error);
    if (!field) {
        std::cerr << "velarn-cli geomag: " << error << "\n";
        return kExitFailed;
    }
    // Only a warning: the values are still printed and the exit code is unaffected.
    if (field->outsideModelYears)
        std::cerr << "velarn-cli geomag: warning: " << ModelYearsWarning(*field) << "\n";
    std::printf("decimal_year=%.4f\n", field->decimalYear);
    std::printf("declination=%.4f\n", field->declination);
    std::printf("total_field=%.1f\n", field->totalField);
    std::printf("dip=%.4f\n", field->dip);
    std::printf("horizontal_field=%.1f\n", field->horizontal);
    if (zone) {
        // The field lines are already written when this fails, so a caller has to check the exit
        // code and not just look for output.
        const auto gamma = GridConvergence(lat, lon, *zone);
        if (!gamma) {
            std::cerr << "velarn-cli geomag: the site is too far from zone " << zoneText << "\n";
            return kExitFailed;
        }
        // With a declination of 5 and a convergence of 1.5, the second line gives 3.5: a magnetic
        // azimuth of 100 becomes a grid azimuth of 103.5.
        std::printf("convergence=%.4f\n", *gamma);
        // What a grid azimuth needs added to a magnetic one.
        std::printf("grid_declination=%.4f\n", field->declination - *gamma);
    }
    // printf buffers its output, so a failed write, such as on a full disk, may only show up at
    // the flush.
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

// Reads one survey, prints a row for each shot and then a summary. The stored site is the starting
// point and a site on the command line replaces it; the model's values appear only if a site and a
// date are both known.
int RunQa(const std::vector<std::string>& args, Workspace& workspace, const SettingsStore& store) {
    bool csv = false;
    std::vector<std::string> files;
    std::optional<SiteLocation> site = LoadSiteLocation(store);
    double lat = NAN, lon = NAN, height = NAN;
    std::string dateText;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--csv") {
            csv = true;
        } else if (a == "--lat" || a == "--lon" || a == "--height" || a == "--date") {
            if (i + 1 >= args.size()) {
                std::cerr << "velarn-cli qa: " << a << " needs a value\n" << kQaUsage;
                return kExitUsage;
            }
            // The value is taken without looking at its first character, so a negative latitude is
            // not mistaken for an option.
            const std::string& value = args[++i];
            // For --date this binds to height, but nothing is written through it, because the date
            // branch is tested first.
            double& target = a == "--lat" ? lat : a == "--lon" ? lon : height;
            if (a == "--date") {
                dateText = value;
            } else if (!ParseNumber(value, target)) {
                std::cerr << "velarn-cli qa: not a number: " << value << "\n" << kQaUsage;
                return kExitUsage;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            std::cerr << "velarn-cli qa: unknown option " << a << "\n" << kQaUsage;
            return kExitUsage;
        } else {
            // A lone "-" also counts as a file name, since the option test asks for more than one
            // character.
            files.push_back(a);
        }
    }
    // Comparing the two NaN tests demands latitude and longitude together or neither.
    if (files.size() != 1 || std::isnan(lat) != std::isnan(lon)) {
        std::cerr << kQaUsage;
        return kExitUsage;
    }
    if (!std::isnan(lat)) site = SiteLocation{lat, lon, std::isnan(height) ? 0.0 : height, {}};
    std::optional<CalendarDate> date;
    if (!dateText.empty() && !(date = ParseIsoDate(dateText))) {
        std::cerr << "velarn-cli qa: not a date (YYYY-MM-DD): " << dateText << "\n" << kQaUsage;
        return kExitUsage;
    }
    CliPrompts prompts;
    // CliPrompts puts this name before its messages. Its yes flag stays false here, so a yes/no
    // question is printed and answered with no.
    prompts.subject = files[0];
    std::vector<ShotRecord> shots;
    if (!ReadSurveyFile(files[0], workspace, prompts, shots, PairChoice::Raw)) return kExitFailed;
    const int32_t count = static_cast<int32_t>(shots.size());
    // Sorting precedes both calculations, which then work on the same order of shots.
    SortShots(shots.data(), count);
    ComputeTrajectory(count, shots.data(), workspace.header, workspace.settings);

    const SurveySettings& s = workspace.settings;
    // Depths are divided by this factor for display, so zero or a negative value falls back to 1.
    // With a factor of 0.3048, a depth of 30.48 prints as 100.000.
    const double lengthFactor = s.LengthFactor > 0 ? s.LengthFactor : 1.0;
    const SurveyQuality q = BuildSurveyQuality(shots.data(), count, s);
    if (csv)
        std::printf("depth,total_field,dip,gravity,total_field_dev,dip_dev,gravity_dev,flags\n");
    else
        std::printf("%10s %12s %9s %9s %10s %8s %11s  %s\n", "depth", "total_field", "dip",
                    "gravity", "field_dev", "dip_dev", "gravity_dev", "flags");
    for (std::size_t i = 0; i < q.depth.size(); ++i) {
        // Gives "field", "dip" or "field+dip". A shot with neither flag has an empty last column
        // in CSV and "-" in the table.
        std::string flags;
        if (q.fieldOut[i]) flags += "field";
        if (q.dipOut[i]) flags += flags.empty() ? "dip" : "+dip";
        // Both formats take the same eight arguments in the same order, so a new column has to go
        // into both of them and into both headings.
        const char* format = csv ? "%.3f,%.1f,%.3f,%.5f,%.1f,%.3f,%.5f,%s\n"
                                 : "%10.3f %12.1f %9.3f %9.5f %10.1f %8.3f %11.5f  %s\n";
        // Deviations are rounded to the decimals of their columns: 1, 3 and 5. Gravity is compared
        // with a fixed 1.0, the other two with the normals of the settings.
        std::printf(format, q.depth[i] / lengthFactor, q.totalField[i], q.dip[i], q.gravity[i],
                    Rounded(q.totalField[i] - s.MagFieldNormal, 1),
                    Rounded(q.dip[i] - s.MagDipNormal, 3), Rounded(q.gravity[i] - 1.0, 5),
                    csv || !flags.empty() ? flags.c_str() : "-");
    }
    // With a site, the model's normals beside the measured means show a
    // wrongly typed normal at once.
    std::optional<GeomagneticField> model;
    if (site) {
        // A date from the command line wins over the one in the survey's header. Without a usable
        // date or a model result, only the model's values are left out; the command still
        // succeeds.
        if (!date) date = SurveyDate(workspace.header.date);
        std::string error;
        if (!date)
            std::cerr << "velarn-cli qa: the survey's date \"" << workspace.header.date
                      << "\" is no calendar date; give --date for the model's values\n";
        else if (!(model = ExpectedField(site->latitude, site->longitude, site->height,
                                         DecimalYear(*date), &error)))
            std::cerr << "velarn-cli qa: " << error << "\n";
        else if (model->outsideModelYears)
            std::cerr << "velarn-cli qa: warning: " << ModelYearsWarning(*model) << "\n";
    }
    // This dip, worked out with the settings, is the one printed and compared, not model->dip. The
    // 0 is never printed, as each use is guarded by model.
    const double modelDip = model ? DipNormalFromModel(*model, s) : 0;
    if (csv) {
        // The leading blank line separates the summary from the shot rows. The heading stays open
        // until the next call, which adds the three model columns only if there is a model; the
        // value row below follows the same condition.
        std::printf("\nshots,flagged,total_field_mean,total_field_spread,dip_mean,dip_spread,"
                    "gravity_mean,gravity_spread");
        std::printf("%s\n", model ? ",model_declination,model_total_field,model_dip" : "");
        std::printf("%d,%d,%.1f,%.1f,%.3f,%.3f,%.5f,%.5f", count, q.flagged, q.fieldStats.mean,
                    q.fieldStats.spread, q.dipStats.mean, q.dipStats.spread, q.gravityStats.mean, q.gravityStats.spread);
        if (model)
            std::printf(",%.3f,%.1f,%.3f", model->declination, model->totalField, modelDip);
        std::printf("\n");
    } else {
        std::printf("\nshots=%d\nflagged=%d\n", count, q.flagged);
        std::printf("total_field_mean=%.1f\ntotal_field_spread=%.1f\n", q.fieldStats.mean,
                    q.fieldStats.spread);
        std::printf("dip_mean=%.3f\ndip_spread=%.3f\n", q.dipStats.mean, q.dipStats.spread);
        std::printf("gravity_mean=%.5f\ngravity_spread=%.5f\n", q.gravityStats.mean, q.gravityStats.spread);
        if (model) {
            std::printf("model_declination=%.3f\nmodel_total_field=%.1f\nmodel_dip=%.3f\n",
                        model->declination, model->totalField, modelDip);
            // Measured mean minus model: 50120.4 against 50000.0 gives 120.4. These two
            // differences appear in the plain output only, not in the CSV.
            std::printf("total_field_mean_minus_model=%.1f\ndip_mean_minus_model=%.3f\n",
                        Rounded(q.fieldStats.mean - model->totalField, 1),
                        Rounded(q.dipStats.mean - modelDip, 3));
        }
    }
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

}  // namespace velarn::cli
