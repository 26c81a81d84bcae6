// velarn-synth: writes realistic probe data files for tests, benchmarks and samples.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "synth.h"

namespace {

// Goes to stdout with status 0 for --help, and to stderr with status 2 for a missing value, an
// unknown option or an incomplete command. The defaults quoted here are plain text, so a changed
// default must be changed here as well.
const char* const kUsage = R"(usage: velarn-synth --out FILE [options]

The hole (a curve, one station every STEP):
  --start-depth D   first depth, metres (default 10; 0 or less: at or above the collar)
  --step S          depth between stations (default 10)
  --count N         number of stations (default 100)
  --dip D           dip at the first station, degrees, negative down (default -60)
  --azimuth A       azimuth at the first station, degrees (default 45)
  --build B         dip change per 100 depth units (default 0)
  --turn T          azimuth change per 100 depth units (default 0)
The earth field:
  --field F         total field, nT (default 55000)
  --mag-dip I       magnetic dip, degrees (default 65)
  --declination D   declination, degrees (default 8)
The probe:
  --seed N          calibration and noise seed (default 1)
  --extended        calibration with the higher-order accelerometer terms
  --short-cal       old 426-byte calibration block
  --noise SIGMA     noise on raw readings, counts (default 0)
Variants:
  --no-depth  --prefixed N  --hand-azimuth N  --interference N  --equal-depth N
  --bad-line-after N  --trailing-empty
Header:
  --hole-id TEXT  --serial TEXT  --client TEXT  --site TEXT  --operator TEXT  --comment TEXT
  --collar E,N,ELEV
)";

}  // namespace

// Options fill the four structures first, and the output file is not touched until the whole
// command line has been accepted. The exit status is 0 for success or help, 1 when the file can't
// be written and 2 for wrong usage.
int main(int argc, char** argv) {
    using namespace velarn::synth;
    Curve curve;
    EarthField field;
    Options options;
    velarn::SurveyHeader header;
    // Starting values that the header options may replace. Date and time are constants and not
    // read from the clock, so runs with the same options start from the same header.
    header.holeId = "SYN-1";
    header.serialNo = "RX07-1042";
    header.client = "Synthetic";
    header.site = "Test bench";
    header.date = "2026-12-15";
    header.operator_ = "velarn-synth";
    header.time = 1700000000;
    std::string out;

    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the following argument whatever it looks like, which lets negative values such as
        // "--dip -60" through. Advancing i here also makes the loop skip the value.
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::cerr << "missing value for " << a << "\n" << kUsage;
                // A return would leave just the lambda, so the program is ended from here.
                std::exit(2);
            }
            return argv[++i];
        };
        // Text that does not start with a number reads as 0.
        auto num = [&]() { return std::atof(next()); };
        // When an option is repeated, the last value wins. Each branch that takes a value must
        // call next() or num() exactly once, or the following arguments would be read out of step.
        if (a == "--out") out = next();
        else if (a == "--start-depth") curve.startDepth = num();
        else if (a == "--step") curve.step = num();
        else if (a == "--count") curve.count = std::atoi(next());
        else if (a == "--dip") curve.dip = num();
        else if (a == "--azimuth") curve.azimuth = num();
        else if (a == "--build") curve.build = num();
        else if (a == "--turn") curve.turn = num();
        else if (a == "--field") field.total = num();
        else if (a == "--mag-dip") field.dip = num();
        else if (a == "--declination") field.declination = num();
        else if (a == "--seed") options.seed = static_cast<uint32_t>(std::atoi(next()));
        else if (a == "--extended") options.extendedCalibration = true;
        else if (a == "--short-cal") options.shortCalibration = true;
        else if (a == "--noise") options.noise = num();
        else if (a == "--no-depth") options.noDepth = true;
        else if (a == "--prefixed") options.prefixedLines = std::atoi(next());
        else if (a == "--hand-azimuth") options.handAzimuths = std::atoi(next());
        else if (a == "--interference") options.interferenceShots = std::atoi(next());
        else if (a == "--equal-depth") options.equalDepthShots = std::atoi(next());
        else if (a == "--bad-line-after") options.badLineAt = std::atoi(next());
        else if (a == "--trailing-empty") options.trailingEmptyLine = true;
        else if (a == "--hole-id") header.holeId = next();
        else if (a == "--serial") header.serialNo = next();
        else if (a == "--client") header.client = next();
        else if (a == "--site") header.site = next();
        else if (a == "--operator") header.operator_ = next();
        else if (a == "--comment") header.comment = next();
        else if (a == "--collar") {
            // sscanf returns how many numbers it converted, so "500,600" gives 2 and is refused.
            if (std::sscanf(next(), "%lf,%lf,%lf", &header.collarEast, &header.collarNorth,
                            &header.collarElevation) != 3) {
                std::cerr << "--collar takes E,N,ELEV\n";
                return 2;
            }
        } else if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        } else {
            std::cerr << "unknown option " << a << "\n" << kUsage;
            return 2;
        }
    }
    // The count must be at least 1 before PlanCurve sees it: its reserve() converts the count to
    // an unsigned size, where a negative one would turn into a huge request. A --count that is not
    // a number reads as 0 and ends here too.
    if (out.empty() || curve.count < 1) {
        std::cerr << kUsage;
        return 2;
    }
    // Copied after the loop so that the order of the options does not matter. The header gets the
    // direction at the first station, even if --build and --turn bend the hole later. The
    // declination is filled in by MakeSurvey.
    header.plannedDip = curve.dip;
    header.plannedAzimuth = curve.azimuth;
    const Survey survey = MakeSurvey(PlanCurve(curve), field, header, options);
    if (!WriteFile(out, FileText(survey, options))) {
        std::perror(out.c_str());
        return 1;
    }
    return 0;
}
