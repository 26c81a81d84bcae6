// velarn-cli: the survey core without a display, for batch work and scripts.

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "core/settings/settings.h"
#include "core/settings/settings_store.h"

namespace {

// Picks a subcommand from the first argument and returns its exit code as that of the process.
// Help, version, geomag and, where built in, serial are answered before any settings are touched.
// The other commands share one path: --settings is removed from the arguments, the store is
// opened, the workspace gets its defaults from it, and the matching Run function receives what is
// left. A name that matches nothing ends in this usage line on stderr and exit code 2.
const char* const kUsage = "usage: velarn-cli COMMAND [ARGS...]\n";

// Printed as it stands, so line breaks and indentation here are what the user sees. Being a raw
// string it needs no escapes, but a closing parenthesis directly followed by a double quote would
// end it early. Defaults quoted in the text are set in the commands themselves, for instance sigma
// 2 and gravity 9.80665 in RunUncertainty's code, and have to be changed in both places.
const char* const kHelp = R"(usage: velarn-cli COMMAND [ARGS...]

Commands:
  shots FILE [--settings INI] [--import-format SPEC] [--collar E,N,ELEV]
             [--length-unit m|ft]
      Opens a probe data file (.raw or .edt) as the desktop program's Open
      does (when both the .raw and the .edt of a hole exist, the .raw is
      read), reduces every shot, sorts by depth, computes the trajectory from
      the collar and prints CSV: a header row, then one row per shot with every
      field of the shot record (arrays as one column per component).
      Warnings go to stderr. A table (.csv, .txt, see stations and
      --import-format) gives the same rows with the reading columns empty;
      its lengths are in the display unit unless --length-unit m|ft says
      otherwise, and it starts at --collar E,N,ELEV (default: the settings'
      collar).

  process FILE... [--settings INI] [--data-dir DIR] [--result-name NAME]
                  [--format A|W] [--prefer raw|edt] [--yes]
                  [--import-format SPEC] [--collar E,N,ELEV] [--length-unit m|ft]
      For each FILE, what Open followed at once by Save produces: the .edt
      and the results (.prn and .out, or .wks) in DIR (default: the
      settings' DataDirectory, or FILE's directory when that is empty) under
      NAME (default: FILE's base name), in the settings' FileFormat unless
      --format says otherwise. When both the .raw and the .edt of a hole
      exist, the .raw is read unless --prefer edt. An existing output is an
      error (nothing is written) unless --yes allows overwriting it. Prints
      the paths written; exit 1 when any FILE was not saved. A table
      (.csv, .txt) is saved as File > Import followed by Save saves it: the
      results with the reading columns empty and no .edt (said on stderr);
      its hole is the table's hole column or the file's name.

  merge OUT IN... [--settings INI]
      Joins the result files IN (.out) into OUT, as Tools > File Merge does
      (the directory of the first IN becomes the DataDirectory).

  stations FILE [--every N | --at D1,D2,...] [--import-format SPEC]
                [--collar E,N,ELEV] [--length-unit m|ft]
      Prints depth,easting,northing,elevation,dip,azimuth,dls for every
      station, every N from the first depth, or at the given depths, placed
      by minimum curvature (positions between stations on the arc; dip
      negative downward; dogleg severity per 30 m, or per 100 ft with feet).
      FILE is a probe file (lengths in the display unit) or a table (.csv,
      .txt) whose title row names its columns: depth or md; inc or
      inclination (from vertical) or dip (from horizontal, negative down);
      azimuth or azi; optionally hole. A table starts at --collar (default
      0,0,0) in its own length unit (--length-unit, default metres).

  compare A B [--import-format SPEC] [--collar E,N,ELEV] [--length-unit m|ft]
      The separation of B from A at every depth of A that B reaches:
      depth,horizontal,vertical,distance,direction (degrees from north, from A
      to B); the largest separation and its depth on stderr. B is brought
      into A's length unit.

  export FILE... --collar C.csv --survey S.csv [--interval N] [--collar-at E,N,ELEV]
         [--import-format SPEC] [--length-unit m|ft]
      Writes one collar row per hole (hole,easting,northing,elevation,
      total_depth,azimuth,dip) to C.csv and its survey rows (hole,depth,
      azimuth,dip,easting,northing,elevation) at every station, or every N,
      to S.csv, for modelling packages, all in the first file's length unit.

  --import-format SPEC
      How shots, process, stations, compare and export read the tables
      (.csv, .txt) they are given, with the choices of the desktop
      program's import dialog: comma-separated KEY=VALUE items (the option
      may be repeated; a later item wins). Items given before a table are
      that table's own; items after the last file are for every table
      without its own, e.g.
        compare plan.csv --import-format dip=3 gyro.txt
        header-lines=N       lines above the row of column titles (0)
        depth=COL            the depth (MD) column
        inclination=COL      the angle column, degrees from vertical (0 down)
        dip=COL              the angle column, degrees from horizontal
        dip-sign=negative-down|positive-down   the sign of a dip (negative-down)
        azimuth=COL          the azimuth column, clockwise from north
        hole=COL|none        the hole id column, or none
        length-unit=m|ft     the table's lengths (as --length-unit)
        angle-unit=deg|grad  the table's angles (grads: 400 to a circle)
      COL is a column number from 1 or a column's whole title (any case);
      columns not chosen are found by their titles as under stations.
      Columns are separated by commas, semicolons or tabs, else by blanks.
      Example: --import-format header-lines=2,depth=2,dip=3,azimuth=4,hole=1
      A usage error (exit 2) names the item; a table that does not read with
      the choices (exit 1) names the file and its line.

  geomag --lat DEG --lon DEG --height METRES --date YYYY-MM-DD
         [--utm-zone N[N|S]]
      The expected magnetic field of a site on a date from the World
      Magnetic Model 2025: prints decimal_year, declination (degrees east of
      true north), total_field (nT), dip (degrees down from horizontal) and
      horizontal_field (nT) as name=value lines. The height is above the
      WGS84 ellipsoid in metres. With --utm-zone (e.g. 32N, 50S) also the
      grid convergence and grid_declination (declination - convergence),
      which turns magnetic azimuths into grid azimuths. A date outside
      2025.0 to 2030.0 still gives values, with a warning on stderr.

  qa FILE [--settings INI] [--csv] [--lat DEG --lon DEG [--height METRES]]
     [--date YYYY-MM-DD]
      The survey's quality: per shot (sorted by depth, depth in the display
      unit) the total field (nT), the magnetic dip and the gravity
      magnitude, their deviations from MagFieldNormal, MagDipNormal and 1 g,
      and the flags (field, dip) of the checks the settings switch on; then
      a summary: shots, flagged, and the mean and spread (sample standard
      deviation) of each. --csv prints the shots and the summary as two CSV
      tables separated by a blank line. With a site (--lat and --lon, or
      Latitude and Longitude in the settings' [site] section) the summary
      adds the model's declination, total field and dip (in the settings'
      dip sign) for the survey's date (or --date), and the measured means
      minus them.

  uncertainty SURVEY --model iscwsa-mwd-rev5|iscwsa-mwd-rev4 | --model-file TABLE.csv
              [--btotal NT] [--dip DEG] [--declination DEG] [--g MPS2]
              [--azimuth-ref true|grid] [--convergence DEG] [--tortuosity RAD_PER_M]
              [--first-interval full|half] [--sigma K] [--terms]
              [--import-format SPEC] [--length-unit m|ft] [--collar E,N,ELEV]
      Where the hole could be: the survey tool's error model (ISCWSA MWD
      Rev 5.1 or Rev 4 as shipped, or a term table in the same CSV layout)
      propagated to every station. SURVEY is read as shots reads it (a probe
      file, or a table with depth, inclination, azimuth and optionally tvd
      columns; a given TVD weighs the depth stretch term, else minimum
      curvature's). Prints CSV: md,inc,azi,north,east,tvd, the covariance
      nn,ee,vv,ne,nv,ev (north, east, vertical down) and hh,ll,aa,hl,ha,la
      (high side, lateral, along hole) at 1 sigma, then the horizontal
      ellipse semi_major,semi_minor,major_azimuth and sigma_v at --sigma K
      (default 2). With --terms instead md,term,nn,ee,vv,ne,nv,ev for every
      term of the model and TOTAL at every station. Lengths are in the
      survey's length unit and covariances in its square; north and east
      follow the survey's azimuths (grid north with --azimuth-ref grid,
      where a true azimuth is the grid azimuth plus --convergence). Numbers
      have 17 significant digits. The magnetic reference (total field nT,
      dip degrees positive down, declination degrees east) must be given
      for a table (exit 2 naming what is missing); for a probe file it is
      the site's model on the survey's date, else the settings' normals,
      with the declination the file was reduced with, and its azimuths are
      grid when the settings say so. --g defaults to 9.80665, --tortuosity
      of the XCL terms to 1 degree per 100 ft (in radians per metre).
      --first-interval overrides the model's rule for the first interval
      (full for Rev 5.1, half for Rev 4, full for a table). A term table
      with a weighting function or unit the program does not know is
      refused (exit 1), naming the term and the file.

  serial --port PATH [--baud N] [--data-bits 7|8] [--parity none|odd|even]
         [--stop-bits 1|1.5|2]
      Sends standard input to the serial port and prints what the port
      answers, through the program's serial component (default 9600 baud,
      8 data bits, no parity, 1 stop bit), to check a probe's link from a
      shell. Ends at the end of input once the last byte is written and the
      answer has been quiet for 100 ms, or at Ctrl+C; exit 1 when the port
      cannot be opened or written.

  --settings INI
      The settings file to use (default: $VELARN_SETTINGS, else velarn.ini
      beside the program when it is there or that directory is writable, else
      $XDG_CONFIG_HOME/velarn/velarn.ini).

  --help, -h
      Shows this text.

  --version
      Shows the version.

Exit codes: 0 success (also when the file was read only up to a bad line),
1 when a survey could not be opened or saved, or a merge failed, 2 on a
usage error.
)";

}  // namespace

// The order of the tests matters: commands that need no settings return before the store is
// opened, so they work whatever state the settings file is in. Those after it rely on store and
// workspace being ready.
int main(int argc, char** argv) {
    using namespace velarn::cli;
    // Leaves out the program name, so "velarn-cli shots a.raw" gives two entries, the command and
    // its file.
    std::vector<std::string> args(argv + 1, argv + argc);
    // Has to come before args.front(), which is undefined on an empty vector. Running without a
    // command counts as a usage error, so the text goes to stderr and the exit code is 2, unlike
    // --help.
    if (args.empty()) {
        std::cerr << kUsage << "see velarn-cli --help\n";
        return kExitUsage;
    }
    // A copy, not a reference: the erase below shifts the remaining arguments down, and a
    // reference to the first element would no longer name the command.
    const std::string command = args.front();
    // The Run functions expect their arguments without the command name, so args[0] is from here
    // on the first real argument.
    args.erase(args.begin());
    // Seen in the first position only; "shots --help" passes --help on to RunShots. Help that was
    // asked for goes to stdout with exit code 0, so it can be piped into a pager.
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << kHelp;
        return kExitOk;
    }
    // Like help, answered before the settings are located, so a script can ask for the version
    // without a settings file.
    if (command == "--version") {
        std::cout << "velarn-cli " << VELARN_VERSION << "\n";
        return kExitOk;
    }
    // Needs no settings: the site and the date are all it reads.
    if (command == "geomag") return RunGeomag(args);
#ifdef VELARN_CLI_SERIAL
    // Without VELARN_CLI_SERIAL this test is compiled out and "serial" ends as an unknown command,
    // although the help text still lists it. Like geomag, it receives its arguments with any
    // --settings still among them.
    if (command == "serial") return RunSerial(args);
#endif
    // Stays empty when no --settings is given, and SettingsFilePath then falls back on the
    // defaults listed in the help.
    std::string settingsPath;
    // Searches the arguments after the command. In "velarn-cli --settings x.ini shots a.raw" the
    // command is taken to be "--settings" itself, which is then refused as unknown; the option has
    // to follow the command name.
    if (!TakeSettingsOption(args, settingsPath)) return kExitUsage;
    // Lives until main returns, so the references handed to merge, qa and uncertainty stay valid
    // for the whole command.
    velarn::SettingsStore store(velarn::SettingsFilePath(settingsPath));
    velarn::Workspace workspace;
    // Must run before the dispatch: the commands take length factor, collar, magnetic normals and
    // the like from the workspace, and uncertainty falls back on them when its options are not
    // given.
    LoadCliSettings(store, workspace);
    // A process runs one command, so each handler may change the workspace freely; nothing reads
    // it after the return.
    if (command == "shots") return RunShots(args, workspace);
    if (command == "process") return RunProcess(args, workspace);
    // The one handler that takes the store as non-const, because a merge makes the first input's
    // directory the DataDirectory.
    if (command == "merge") return RunMerge(args, workspace, store);
    if (command == "stations") return RunStations(args, workspace);
    if (command == "compare") return RunCompare(args, workspace);
    if (command == "export") return RunExport(args, workspace);
    // This and uncertainty also take the store, read-only; uncertainty uses it to load the site's
    // location for the expected magnetic field.
    if (command == "qa") return RunQa(args, workspace, store);
    if (command == "uncertainty") return RunUncertainty(args, workspace, store);
    // Reached after the settings were loaded, so a --settings without a file is reported ahead of
    // an unknown command. A new command needs its test above this point, and a line in the help
    // text.
    std::cerr << "velarn-cli: unknown command '" << command << "'\n" << kUsage
              << "see velarn-cli --help\n";
    // The same code as for a missing command, so scripts can tell a wrong call (2) from a survey
    // that failed (1).
    return kExitUsage;
}
