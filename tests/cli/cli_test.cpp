// velarn-cli process, merge and the --settings option, run as a program.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/common/messages.h"
#include "core/probe/probe_file.h"
#include "core/results/save_survey.h"
#include "cli_run.h"
#include "scratch_dir.h"

namespace velarn {
namespace {

using testing::ReadAll;
using testing::Result;
using testing::ScratchDir;
using testing::WriteAll;

namespace fs = std::filesystem;

// Runs velarn-cli as a child process on files in a scratch directory and judges it by exit code,
// standard output, standard error and the files it leaves. SetUp provides an "in" directory with
// two samples and an empty "out"; Run passes the arguments on and returns when the program has
// ended. The program takes its settings from velarn.ini in the scratch directory, so a test writes
// that file before a Run, and what one Run stores there is seen by the next. In these tests exit
// code 0 is success, 1 a failure with the input or the work, and 2 a wrong command line.
class CliTest : public ::testing::Test {
protected:
    ScratchDir dir;

    // The samples are copied because process writes its results beside the input when no data
    // directory is given, and the sample directory must not change.
    void SetUp() override {
        fs::create_directory(dir.file("in"));
        fs::create_directory(dir.file("out"));
        for (const char* name : {"curved_mining_hole.raw", "hand_azimuths.edt"}) {
            fs::copy_file(std::string(VELARN_SAMPLES) + "/" + name, dir.file("in/") + name);
        }
    }

    // Returns after the program has ended. RunCli keeps the output in stdout.txt and stderr.txt of
    // the scratch directory and removes them afterwards, so two Runs of one test must not overlap.
    Result Run(std::vector<std::string> args, rlim_t addressSpace = RLIM_INFINITY) {
        return testing::RunCli(dir, std::move(args), stdinFd, addressSpace);
    }

    // Standard input of the next Run (-1: the test's own).
    int stdinFd = -1;

    // Maps each file name in the directory to its whole content. Comparing two such maps finds
    // files that were added, removed or changed. Subdirectories are not entered.
    std::map<std::string, std::string> Files(const std::string& sub) const {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(dir.file(sub))) {
            files[e.path().filename().string()] = ReadAll(e.path().string());
        }
        return files;
    }
};

TEST_F(CliTest, ProcessWritesTheResultsAndPrintsTheirPaths) {
    const Result r =
        Run({"process", dir.file("in/curved_mining_hole.raw"), "--data-dir", dir.file("out")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string base = dir.file("out/curved_mining_hole");
    // The paths are part of the output's contract: one per line, in the order .edt, .prn, .out.
    EXPECT_EQ(r.out, base + ".edt\n" + base + ".prn\n" + base + ".out\n");
    EXPECT_EQ(r.err, "");
    const auto files = Files("out");
    ASSERT_EQ(files.size(), 3u);
    // rfind with position 0 tests for a prefix: it gives 0 if the text starts so and npos
    // otherwise.
    EXPECT_EQ(files.at("curved_mining_hole.prn").rfind("* Time       : ", 0), 0u);
    // The hole's name comes from the sample's content, since the file name does not hold it.
    EXPECT_NE(files.at("curved_mining_hole.out").find("DDH-0412"), std::string::npos);
}

TEST_F(CliTest, ExistingOutputIsAnErrorUnlessYes) {
    // The first run creates the results that the second one must then refuse to replace.
    ASSERT_EQ(Run({"process", dir.file("in/curved_mining_hole.raw")}).exitCode, 0);
    // Without DataDirectory the results go beside the file.
    WriteAll(dir.file("in/curved_mining_hole.out"), "earlier");
    // Taken after the .out file was overwritten with a marker. Equality afterwards shows that the
    // refusal covers the whole set: the .edt and .prn files were not rewritten before the clash
    // was found.
    const auto before = Files("in");
    const Result again = Run({"process", dir.file("in/curved_mining_hole.raw")});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(again.out, "");
    EXPECT_NE(again.err.find(Message(kMsgOverwrite) + dir.file("in/curved_mining_hole.out")),
              std::string::npos);
    EXPECT_EQ(Files("in"), before);

    const Result yes = Run({"process", dir.file("in/curved_mining_hole.raw"), "--yes"});
    EXPECT_EQ(yes.exitCode, 0) << yes.err;
    // The marker is gone, so --yes did replace the file.
    EXPECT_NE(ReadAll(dir.file("in/curved_mining_hole.out")), "earlier");
}

TEST_F(CliTest, SettingsChooseDirectoryAndFormat) {
    // This is the file the program reads as its settings in a Run without --settings.
    WriteAll(dir.file("velarn.ini"),
             "[data]\r\nDataDirectory=" + dir.file("out/") + "\r\nFileFormat=W\r\n");
    Result r = Run(
        {"process", dir.file("in/curved_mining_hole.raw"), "--result-name", "../../elsewhere.txt"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Of the given result name just "elsewhere" is used: the directories and the extension are
    // dropped, so the results cannot leave the data directory. Format W gives a .wks file in place
    // of .prn and .out.
    EXPECT_EQ(r.out, dir.file("out/elsewhere.edt") + "\n" + dir.file("out/elsewhere.wks") + "\n");
    // --format wins over the settings; --settings names another file.
    WriteAll(dir.file("other.ini"), "[data]\nDataDirectory=" + dir.file("in/") + "\n");
    // The other settings file names "in" as the data directory, but --data-dir wins over it, as
    // --format does over FileFormat.
    r = Run({"process", "--settings", dir.file("other.ini"), dir.file("in/curved_mining_hole.raw"),
             "--format", "A", "--data-dir", dir.file("out")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Two files from the first run and three from this one. If the directory of other.ini had been
    // used, there would still be two.
    EXPECT_EQ(Files("out").size(), 5u);
}

TEST_F(CliTest, PreferEdtReadsTheEditedFile) {
    // Both files of one hole: the .raw is read unless --prefer edt.
    fs::copy_file(dir.file("in/hand_azimuths.edt"), dir.file("in/curved_mining_hole.edt"));
    // The command names the .raw file, yet the .edt file of the same base name is read. The
    // separate result name keeps these results apart from those of the second run.
    Result r = Run({"process", dir.file("in/curved_mining_hole.raw"), "--prefer", "edt",
                    "--data-dir", dir.file("out"), "--result-name", "fromedt"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Lines ending in " *" occur in the results of the edited file and not in those of the .raw
    // file, which tells the two sources apart.
    EXPECT_NE(ReadAll(dir.file("out/fromedt.out")).find(" *\n"), std::string::npos);
    r = Run({"process", dir.file("in/curved_mining_hole.raw"), "--data-dir", dir.file("out")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadAll(dir.file("out/curved_mining_hole.out")).find(" *\n"), std::string::npos);
}

TEST_F(CliTest, ExitCodes) {
    // A file read up to a bad line counts as opened.
    WriteAll(dir.file("in/bad.raw"), ReadAll(dir.file("in/curved_mining_hole.raw")) + "garbage\n");
    // The message is still printed on standard error although the exit code is 0.
    Result r = Run({"process", dir.file("in/bad.raw")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.err.find(Message(kMsgErrorInDataFile)), std::string::npos);

    // The missing file comes first on purpose of the check: the one after it must still be
    // processed, while the exit code stays 1.
    r = Run({"process", dir.file("in/missing.raw"), dir.file("in/curved_mining_hole.raw")});
    EXPECT_EQ(r.exitCode, 1);
    // Of several files, the message names the one it is about.
    EXPECT_NE(r.err.find("velarn-cli: " + dir.file("in/missing.raw") + ": " +
                         Message(kMsgErrorOpeningInput)),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::exists(dir.file("in/curved_mining_hole.out")));  // the others still run

    // Most of these name files that do not exist. Exit code 2 instead of 1 shows that the command
    // line is judged before a file is opened. The cases cover missing operands, unknown values, an
    // unknown option, options without their value, one result name for two files, and an unknown
    // command.
    for (const std::vector<std::string>& usage :
         {std::vector<std::string>{"process"},
          {"process", "x.raw", "--format", "X"},
          {"process", "x.raw", "--prefer", "new"},
          {"process", "x.raw", "--bogus"},
          {"process", "x.raw", "--data-dir"},
          {"process", "a.raw", "b.raw", "--result-name", "n"},
          {"merge", "only.out"},
          {"shots", "x.raw", "--settings"},
          {"nosuch"}}) {
        EXPECT_EQ(Run(usage).exitCode, 2) << usage.back();
    }
}

TEST_F(CliTest, UsageHelpAndVersion) {
    // Without a command the usage text is an error on standard error with exit code 2; asked for
    // with --help, the text goes to standard output with exit code 0.
    const Result bare = Run({});
    EXPECT_EQ(bare.exitCode, 2);
    EXPECT_EQ(bare.err, "usage: velarn-cli COMMAND [ARGS...]\nsee velarn-cli --help\n");
    const Result help = Run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("process FILE..."), std::string::npos);
    const Result version = Run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, std::string("velarn-cli ") + VELARN_VERSION + "\n");
}

TEST_F(CliTest, Merge) {
    WriteAll(dir.file("in/a.out"), "a1\na2\n");
    // The last line has no line break here, and the merged file must still end with one.
    WriteAll(dir.file("in/b.out"), "b1\nb2\nb3");
    Result r = Run({"merge", dir.file("out/m.out"), dir.file("in/a.out"), dir.file("in/b.out")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadAll(dir.file("out/m.out")), "a1\na2\nb1\nb2\nb3\n");
    // The inputs' directory became the data directory.
    EXPECT_NE(ReadAll(dir.file("velarn.ini")).find("DataDirectory=" + dir.file("in/")),
              std::string::npos);

    r = Run({"merge", dir.file("out/m.out"), dir.file("in/a.out"), dir.file("in/nope.out")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("velarn-cli: " + dir.file("in/nope.out") + ": Error opening input file"),
              std::string::npos)
        << r.err;
    // The failed merge leaves the earlier output as it was, although its first input was readable.
    EXPECT_EQ(ReadAll(dir.file("out/m.out")), "a1\na2\nb1\nb2\nb3\n");
}

TEST_F(CliTest, ShotsTakesSettings) {
    const Result plain = Run({"shots", dir.file("in/curved_mining_hole.raw")});
    ASSERT_EQ(plain.exitCode, 0);
    WriteAll(dir.file("down.ini"), "[operation]\nDipPosDown=y\n");
    // --settings replaces velarn.ini for this run, so the two runs differ just in DipPosDown.
    const Result down =
        Run({"shots", "--settings", dir.file("down.ini"), dir.file("in/curved_mining_hole.raw")});
    ASSERT_EQ(down.exitCode, 0);
    // Checks that the setting has an effect, not what the values are.
    EXPECT_NE(plain.out, down.out);
}

}  // namespace
}  // namespace velarn

namespace velarn {
namespace {

// The header and calibration of a sample and then only blank lines: a reader
// that sized its shot array by the file's lines asked for far more memory
// than it may have and aborted.
TEST_F(CliTest, BlankLinesUnderAMemoryLimitEndWithAMessage) {
#if defined(__SANITIZE_ADDRESS__)
    // With AddressSanitizer the memory limit would stop the program before it read anything.
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
#endif
    const std::string sample = ReadAll(dir.file("in/curved_mining_hole.raw"));
    // The position just after the line that holds the last '#'. Cutting there keeps the header and
    // calibration lines and drops the shots.
    const std::size_t records = sample.find('\n', sample.rfind('#')) + 1;
    WriteAll(dir.file("in/blank.raw"), sample.substr(0, records) + std::string(3'000'000, '\n'));
    // The limit is 512 shifted left by 20, which is 536870912 bytes (512 MiB), while the input is
    // little more than 3 MB.
    const Result r = Run({"process", dir.file("in/blank.raw"), "--data-dir", dir.file("out")},
                         rlim_t{512} << 20);
    // RunCli reports a signal as 128 plus its number, so an abort would show as 134 here and not
    // as 1.
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(Message(kMsgNoDataRecords)), std::string::npos) << r.err;
    // A survey without shots must leave no partly written results behind.
    EXPECT_TRUE(fs::is_empty(dir.file("out")));
}

// Endless inputs are refused by name before anything is read; merge's inputs
// alike.
TEST_F(CliTest, NotARegularFileIsRefused) {
    // Nobody writes to this pipe, so a program that opened it for reading in the usual way would
    // block until RunCli's alarm ends it after 120 seconds.
    ASSERT_EQ(::mkfifo(dir.file("in/fifo.raw").c_str(), 0600), 0);
    // The link has an ordinary name, but reading its target never ends. The check must therefore
    // look at what the link leads to.
    fs::create_symlink("/dev/zero", dir.file("in/zero.raw"));
    for (const char* name : {"fifo.raw", "zero.raw"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file("in/") + name;
        Result r = Run({"process", path, "--data-dir", dir.file("out")});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(path + ": not a regular file"), std::string::npos) << r.err;
        // merge goes through the same check; its output must not be created either, which the last
        // line of the test covers for both files.
        r = Run({"merge", dir.file("out/m.out"), path});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(fs::is_empty(dir.file("out")));
}

TEST_F(CliTest, StationsFollowTheProbeTrajectoryAndTablesTheirCollar) {
    const Result shots = Run({"shots", dir.file("in/curved_mining_hole.raw")});
    ASSERT_EQ(shots.exitCode, 0) << shots.err;
    // Row 3 of the CSV is the shot at 12 m: easting, northing, elevation.
    std::istringstream rows(shots.out);
    std::string row;
    // Reads the header and two data rows, and leaves the third line in row.
    for (int i = 0; i < 3; ++i) std::getline(rows, row);
    std::vector<std::string> fields;
    // Splits the row at its commas. Empty fields in the middle are kept, so the column numbers
    // below hold.
    for (std::stringstream s(row); std::getline(s, row, ',');) fields.push_back(row);
    const Result at = Run({"stations", dir.file("in/curved_mining_hole.raw"), "--at", "12"});
    ASSERT_EQ(at.exitCode, 0) << at.err;
    char expected[128];
    // shots prints more digits than stations, so its values are rounded to three decimals before
    // the texts are compared.
    std::snprintf(expected, sizeof expected, "12.000,%.3f,%.3f,%.3f,", std::stod(fields[14]),
                  std::stod(fields[15]), std::stod(fields[16]));
    EXPECT_NE(at.out.find(expected), std::string::npos) << at.out << expected;

    // A plan with a dip column, negative downward: straight down at the collar and 60 degrees
    // below horizontal at 100.
    WriteAll(dir.file("in/plan.csv"), "Hole,MD,Dip,Azi\nP1,0,-90,0\nP1,100,-60,90\n");
    const Result plan =
        Run({"stations", dir.file("in/plan.csv"), "--collar", "10,20,30", "--at", "0"});
    ASSERT_EQ(plan.exitCode, 0) << plan.err;
    // At depth 0 the position must be the collar itself, so the three --collar numbers are
    // easting, northing and elevation in that order.
    EXPECT_EQ(plan.out,
              "depth,easting,northing,elevation,dip,azimuth,dls\n"
              "0.000,10.000,20.000,30.000,-90.0000,0.0000,0.000\n");
    // The last station is at 100. A depth past it is refused and not extrapolated.
    const Result beyond = Run({"stations", dir.file("in/plan.csv"), "--at", "150"});
    EXPECT_EQ(beyond.exitCode, 1);
    EXPECT_NE(beyond.err.find("plan.csv: depth 150 is outside the survey"), std::string::npos);
}

TEST_F(CliTest, CompareAndExport) {
    WriteAll(dir.file("in/plan.csv"), "md,inc,azi\n0,0,0\n300,40,90\n");
    // The same two stations under other column titles and with spaces instead of commas, so a
    // separation of zero also shows that both layouts are recognised.
    WriteAll(dir.file("in/same.txt"), "depth inclination azimuth\n0 0 0\n300 40 90\n");
    const Result same = Run({"compare", dir.file("in/plan.csv"), dir.file("in/same.txt")});
    ASSERT_EQ(same.exitCode, 0) << same.err;
    EXPECT_EQ(same.out,
              "depth,horizontal,vertical,distance,direction\n"
              "0.000,0.000,0.000,0.000,0.00\n300.000,0.000,0.000,0.000,0.00\n");
    // The summary goes to standard error, which leaves the CSV on standard output free of other
    // text.
    EXPECT_NE(same.err.find("largest separation 0.000 at depth 0.000"), std::string::npos);

    WriteAll(dir.file("in/bad.csv"), "md,inc,azi\n0,0,0\n10,x,0\n");
    const Result bad = Run({"compare", dir.file("in/plan.csv"), dir.file("in/bad.csv")});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("bad.csv: line 3: the inclination \"x\" is not a number"),
              std::string::npos)
        << bad.err;

    // A probe file and a plain table go into one pair of output files.
    const Result out =
        Run({"export", dir.file("in/curved_mining_hole.raw"), dir.file("in/plan.csv"), "--collar",
             dir.file("out/c.csv"), "--survey", dir.file("out/s.csv")});
    ASSERT_EQ(out.exitCode, 0) << out.err;
    const std::string collar = ReadAll(dir.file("out/c.csv"));
    // The survey supplies its own hole name and collar. The table has neither, so its row below is
    // named after the file and starts at 0,0,0.
    EXPECT_NE(collar.find("\nDDH-0412,5000.000,10000.000,350.000,600.000,"), std::string::npos)
        << collar;
    EXPECT_NE(collar.find("\nplan.csv,0.000,0.000,0.000,300.000,"), std::string::npos) << collar;
    // export needs both output options; --collar without --survey is a usage error.
    EXPECT_EQ(Run({"export", dir.file("in/plan.csv"), "--collar", dir.file("out/c.csv")}).exitCode,
              2);
}

// name=value lines of velarn-cli geomag and the qa summary.
std::map<std::string, std::string> NameValues(const std::string& text) {
    // Takes the text line by line and splits each at its first '=', so "a=b=c" gives "b=c" under
    // "a". Lines without '=' are skipped, a repeated name keeps its last value, and the final line
    // may lack its line break.
    std::map<std::string, std::string> values;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (const auto eq = line.find('='); eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
        start = end + 1;
    }
    return values;
}

TEST_F(CliTest, GeomagPrintsTheModelFieldOfASite) {
    // The first official WMM2025 test point: 2025.0, 28 km up, 89N 121W.
    Result r = Run(
        {"geomag", "--lat", "89", "--lon", "-121", "--height", "28000", "--date", "2025-01-01"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Tests read the values with at(), which throws for a missing name and so fails the test
    // instead of comparing an empty text.
    auto v = NameValues(r.out);
    EXPECT_EQ(v.at("decimal_year"), "2025.0000");
    // The tolerance is half a unit in the last digit of the reference value.
    EXPECT_NEAR(std::stod(v.at("declination")), -99.77, 0.005);
    EXPECT_NEAR(std::stod(v.at("total_field")), 56214.42, 0.05);
    EXPECT_NEAR(std::stod(v.at("dip")), 88.47, 0.005);
    // The convergence belongs to a grid, so without --utm-zone its line must be absent, not zero.
    EXPECT_EQ(v.count("convergence"), 0u);

    // A UTM site adds the convergence; a date after the model's years warns but answers.
    r = Run({"geomag", "--lat", "60", "--lon", "11.5", "--height", "100", "--date", "2031-06-01",
             "--utm-zone", "32N"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // 1 June is 151 days into a year of 365, and 151 / 365 is 0.41.
    EXPECT_NE(r.err.find("warning: 2031.41 is outside the years of the magnetic model"),
              std::string::npos);
    v = NameValues(r.out);
    const double convergence = std::stod(v.at("convergence"));
    // Zone 32 has its central meridian at 9E, so the site lies 2.5 degrees east of it: 2.5 *
    // sin(60) is about 2.165.
    EXPECT_NEAR(convergence, 2.165, 0.001);  // east of 9E, north: grid north east of true north
    // Grid declination is the declination less the convergence, both positive to the east.
    EXPECT_NEAR(std::stod(v.at("grid_declination")), std::stod(v.at("declination")) - convergence,
                1e-3);
}

TEST_F(CliTest, GeomagRefusesIncompleteOrWrongInput) {
    // One fault in each: no latitude, 29 February in a year that is not a leap year, a latitude
    // that is no number, a UTM zone above 60, an option without its value, and an unknown option.
    const std::vector<std::vector<std::string>> bad = {
        {"geomag", "--lon", "10", "--height", "0", "--date", "2026-01-01"},
        {"geomag", "--lat", "10", "--lon", "10", "--height", "0", "--date", "2026-02-29"},
        {"geomag", "--lat", "x", "--lon", "10", "--height", "0", "--date", "2026-01-01"},
        {"geomag", "--lat", "10", "--lon", "10", "--height", "0", "--date", "2026-01-01",
         "--utm-zone", "61N"},
        {"geomag", "--lat", "10", "--lon", "10", "--height", "0", "--date"},
        {"geomag", "--lat", "10", "--lon", "10", "--height", "0", "--date", "2026-01-01", "--bogus",
         "1"}};
    for (const auto& args : bad) {
        const Result r = Run(args);
        EXPECT_EQ(r.exitCode, 2) << args.back();
        // Nothing may reach standard output on a usage error, so a script cannot take a partial
        // answer for a result.
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("usage: velarn-cli geomag"), std::string::npos);
    }
    // 95 is a number, so the command line is well formed; its value is refused as bad input with
    // exit code 1, not 2.
    const Result r =
        Run({"geomag", "--lat", "95", "--lon", "10", "--height", "0", "--date", "2026-01-01"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("latitude"), std::string::npos);
}

TEST_F(CliTest, QaFlagsExactlyTheDisturbedShotsOfTheInterferenceSample) {
    // The sample's field is 55000 nT at a dip of -65 (up negative here); its
    // disturbed shots read 9 % more field and 4 degrees more dip. They are
    // the 11th, 21st, ... 51st of 60 shots, 5 m apart.
    WriteAll(dir.file("velarn.ini"),
             "[operation]\r\nMagFieldNormal=55000\r\nMagFieldSpread=2\r\n"
             "MagDipNormal=-65\r\nMagDipSpread=1\r\n");
    const Result r =
        Run({"qa", std::string(VELARN_SAMPLES) + "/magnetic_interference.raw", "--csv"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // With --csv the output holds two tables parted by an empty line: the shots first, then the
    // summary. The cut drops the last line break of the first table.
    const std::string shotTable = r.out.substr(0, r.out.find("\n\n"));
    const std::string summary = r.out.substr(r.out.find("\n\n") + 2);
    std::vector<std::string> flaggedDepths;
    int rows = 0;
    // The first row starts after the header line, whose text is checked just below.
    std::size_t start = shotTable.find('\n') + 1;
    EXPECT_EQ(shotTable.substr(0, start),
              "depth,total_field,dip,gravity,total_field_dev,dip_dev,gravity_dev,flags\n");
    while (start < shotTable.size()) {
        std::size_t end = shotTable.find('\n', start);
        if (end == std::string::npos) end = shotTable.size();
        const std::string row = shotTable.substr(start, end - start);
        ++rows;
        // The flags are the last column, empty for a shot within its limits, so the text after the
        // last comma is enough.
        const std::string flags = row.substr(row.rfind(',') + 1);
        if (!flags.empty()) {
            // A shot beyond both limits has the two names joined by '+'. A shot with one of them
            // alone would fail here.
            EXPECT_EQ(flags, "field+dip") << row;
            flaggedDepths.push_back(row.substr(0, row.find(',')));
        }
        start = end + 1;
    }
    EXPECT_EQ(rows, 60);
    // Shot n lies at 5 * n metres, so the 11th is at 55 and the 51st at 255.
    EXPECT_EQ(flaggedDepths,
              (std::vector<std::string>{"55.000", "105.000", "155.000", "205.000", "255.000"}));
    EXPECT_EQ(summary.substr(0, summary.find(',')), "shots");
    // The summary's data row starts with the number of shots and the number flagged.
    EXPECT_EQ(summary.substr(summary.find('\n') + 1, 5), "60,5,");

    // Without tolerances nothing is flagged, and the deviations are still there.
    WriteAll(dir.file("velarn.ini"), "[operation]\r\nMagFieldNormal=55000\r\n");
    // The settings were replaced as a whole, so both spreads and the normal dip are gone. Without
    // --csv the summary comes as name=value lines.
    const Result plain = Run({"qa", std::string(VELARN_SAMPLES) + "/magnetic_interference.raw"});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const auto v = NameValues(plain.out);
    EXPECT_EQ(v.at("shots"), "60");
    EXPECT_EQ(v.at("flagged"), "0");
    // Five of 60 shots read 9 % high, which lifts the mean by 0.75 %: 55000 * 1.0075 is 55412.5.
    // The tolerance of 10 leaves room for the spread of the sample's readings.
    EXPECT_NEAR(std::stod(v.at("total_field_mean")), 55000 * (1 + 0.09 * 5 / 60), 10);
    // 9 % of 55000 is 4950, and one disturbed shot comes out a little below it.
    EXPECT_NE(plain.out.find("4946."), std::string::npos);  // a disturbed shot's deviation
}

TEST_F(CliTest, QaUsageErrors) {
    EXPECT_EQ(Run({"qa"}).exitCode, 2);
    // qa takes exactly one survey.
    EXPECT_EQ(Run({"qa", "a.raw", "b.raw"}).exitCode, 2);
    EXPECT_EQ(Run({"qa", "a.raw", "--tsv"}).exitCode, 2);
    // The command line is well formed here, so the missing file gives 1 and not 2.
    EXPECT_EQ(Run({"qa", dir.file("in/missing.raw")}).exitCode, 1);
}

TEST_F(CliTest, ShotsOfATableLeaveTheReadingsEmpty) {
    WriteAll(dir.file("in/gyro.csv"), "Depth,Inc,Azimuth\n0,0,0\n100,10,90\n");
    // The unit applies to the collar as well as to the table's depths: 1, 2 and 3 ft are 0.3048,
    // 0.6096 and 0.9144 m, as the first row shows.
    const Result r =
        Run({"shots", dir.file("in/gyro.csv"), "--collar", "1,2,3", "--length-unit", "ft"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream rows(r.out);
    std::string header, first, second;
    std::getline(rows, header);
    std::getline(rows, first);
    std::getline(rows, second);
    EXPECT_EQ(header.rfind("time,accelRaw_x,", 0), 0u);
    // 11 empty reading columns, then direction and the collar in metres.
    EXPECT_EQ(first.rfind(",,,,,,,,,,,0,0,-1,0.30480000000000002,0.60960000000000003,0.9144", 0),
              0u)
        << first;
    // 100 ft is 30.48 m, and an inclination of 10 degrees is a dip of -80. The computed value
    // falls just short of that, so the check is for the leading digits.
    EXPECT_NE(second.find(",30.48,-79.99999"), std::string::npos) << second;
    EXPECT_NE(second.find(",90,,,,,,,,,,0,2,0"), std::string::npos) << second;
    // --collar is for tables; given with a probe file it is a usage error.
    EXPECT_EQ(Run({"shots", dir.file("in/curved_mining_hole.raw"), "--collar", "1,2,3"}).exitCode,
              2);
}

// A table as another instrument writes it, the --import-format that reads
// it, and the same hole as a plain table of metres, degrees and inclination.
struct FormatCase {
    // Used as the test's name, so it must be unique and without spaces or punctuation.
    const char* name;
    const char* table;
    // The argument of --import-format: items of the form name=value with commas between them. A
    // column is given by its number, counted from 1, or by its title.
    const char* format;
};

// The reference for the parameterised test. The table in each FormatCase describes these three
// stations in its own way, so a change here means changing them all.
const char* const kPlainTable = "depth,inc,azi\n0,0,0\n50,20,45\n100,30,90\n";

class ImportFormatCli : public CliTest, public ::testing::WithParamInterface<FormatCase> {
protected:
    // The depth, direction and position columns of `shots` CSV rows.
    static std::vector<std::vector<double>> Placed(const std::string& csv) {
        // Reads the rows after the header and keeps columns 11 to 19 as numbers; the eleven before
        // them are the readings, which are empty for a table. A row that is too short or has an
        // empty field in this range throws and fails the test.
        std::vector<std::vector<double>> rows;
        std::istringstream in(csv);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::vector<std::string> fields;
            for (std::stringstream s(line); std::getline(s, line, ',');) fields.push_back(line);
            std::vector<double> row;
            for (std::size_t c : {11, 12, 13, 14, 15, 16, 17, 18, 19})  // direction .. azimuth
                row.push_back(std::stod(fields.at(c)));
            rows.push_back(row);
        }
        return rows;
    }
};

TEST_P(ImportFormatCli, ReadsTheSameHoleAsThePlainTable) {
    WriteAll(dir.file("in/plain.csv"), kPlainTable);
    WriteAll(dir.file("in/other.txt"), GetParam().table);
    // The collar is set to the origin in both runs, so that differences come from the tables
    // alone.
    const Result plain = Run({"shots", dir.file("in/plain.csv"), "--collar", "0,0,0"});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const Result other = Run({"shots", dir.file("in/other.txt"), "--import-format",
                              GetParam().format, "--collar", "0,0,0"});
    ASSERT_EQ(other.exitCode, 0) << other.err;
    const auto expected = Placed(plain.out), got = Placed(other.out);
    // Stops the test before the loop, which would otherwise check nothing for an output without
    // rows.
    ASSERT_EQ(got.size(), 3u);
    for (std::size_t r = 0; r < got.size(); ++r)
        for (std::size_t c = 0; c < got[r].size(); ++c)
            EXPECT_NEAR(got[r][c], expected[r][c], 1e-6) << "row " << r << " column " << c;

    // compare (the format before the second table is its own) and process
    // read it the same way.
    // A table in feet is brought into the first one's metres: the same hole.
    const Result same = Run({"compare", dir.file("in/plain.csv"), "--import-format",
                             GetParam().format, dir.file("in/other.txt")});
    ASSERT_EQ(same.exitCode, 0) << same.err;
    EXPECT_NE(same.err.find("largest separation 0.000 at depth"), std::string::npos) << same.err;
    // One pair of export tables holds one unit: both holes' rows agree.
    const Result both = Run({"export", dir.file("in/plain.csv"), "--import-format", GetParam().format,
                             dir.file("in/other.txt"), "--collar", dir.file("out/c.csv"),
                             "--survey", dir.file("out/s.csv")});
    ASSERT_EQ(both.exitCode, 0) << both.err;
    // Groups the rows by hole. The name is cut off and the rest kept from the comma on, so the
    // rows of two holes can be compared as text.
    std::map<std::string, std::vector<std::string>> rowsByHole;
    std::istringstream rows(ReadAll(dir.file("out/s.csv")));
    std::string row;
    std::getline(rows, row);
    while (std::getline(rows, row)) {
        const std::size_t comma = row.find(',');
        rowsByHole[row.substr(0, comma)].push_back(row.substr(comma));
    }
    // Two groups show that the holes kept different names; under one name their rows would fall
    // together.
    ASSERT_EQ(rowsByHole.size(), 2u);
    EXPECT_EQ(rowsByHole.begin()->second, std::next(rowsByHole.begin())->second);
    const Result saved = Run({"process", dir.file("in/other.txt"), "--import-format",
                              GetParam().format, "--data-dir", dir.file("out")});
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    EXPECT_TRUE(fs::exists(dir.file("out/other.out")));
    // A table has no probe readings to save as edited data, so no .edt file is written and
    // standard error says so, while the run still succeeds.
    EXPECT_FALSE(fs::exists(dir.file("out/other.edt")));
    EXPECT_NE(saved.err.find(kNoEditedDataText), std::string::npos);
}

// The converted values give back the plain table: 22.222 grad * 0.9 is 20 degrees, 50 grad is 45,
// and 164.042 ft * 0.3048 is 50 m. A dip of -70, or of 70 counted positive downward, is an
// inclination of 90 - 70 = 20. The Station table has a hole column, and the last table has two
// lines of text before its titles.
INSTANTIATE_TEST_SUITE_P(
    Tables, ImportFormatCli,
    ::testing::Values(
        FormatCase{"UnrecognisedTitlesByNumber", "Station,A,B,C\nH1,0,0,0\nH1,50,20,45\nH1,100,30,90\n",
                   "depth=2,inclination=3,azimuth=4,hole=1"},
        FormatCase{"WholeTitlesInAnyCase",
                   "Measured Depth;Drift Angle;Bearing\n0;0;0\n50;20;45\n100;30;90\n",
                   "depth=measured depth,inclination=DRIFT ANGLE,azimuth=Bearing"},
        FormatCase{"DipNegativeDown", "depth angle azimuth\n0 -90 0\n50 -70 45\n100 -60 90\n",
                   "dip=2"},
        FormatCase{"DipPositiveDown", "depth\tdip\tazi\n0\t90\t0\n50\t70\t45\n100\t60\t90\n",
                   "dip-sign=positive-down"},
        FormatCase{"DipTitleHoldingAnInclination", "md,dip,azi\n0,0,0\n50,20,45\n100,30,90\n",
                   "inclination=dip"},
        FormatCase{"Grads", "depth,inc,azi\n0,0,0\n50,22.22222222222,50\n100,33.33333333333,100\n",
                   "angle-unit=grad"},
        FormatCase{"Feet",
                   "depth,inc,azi\n0,0,0\n164.04199475065617,20,45\n328.08398950131234,30,90\n",
                   "length-unit=ft"},
        FormatCase{"HeaderLines", "Gyro run 2\noperator: A. Field\nmd,inc,azi\n0,0,0\n50,20,45\n100,30,90\n",
                   "header-lines=2"}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST_F(CliTest, ImportFormatFaultsNameTheOptionOrTheFileAndLine) {
    WriteAll(dir.file("in/t.csv"), "A,B,C\n0,0,0\n10,x,0\n");
    // Usage: exit 2, the option and the item named.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"shots", dir.file("in/t.csv"), "--import-format", "depth=0"},
          {"stations", dir.file("in/t.csv"), "--import-format", "separator=tab"},
          {"process", dir.file("in/t.csv"), "--import-format"},
          {"compare", dir.file("in/t.csv"), dir.file("in/t.csv"), "--import-format", "dip-sign=up"},
          {"stations", dir.file("in/curved_mining_hole.raw"), "--import-format", "depth=1"},
          {"process", dir.file("in/curved_mining_hole.raw"), "--import-format", "depth=1"}}) {
        // The cases are a column number below 1, an unknown item, the option without its value, an
        // unknown sign word, and the option used on a probe file, which has a fixed layout.
        const Result r = Run(args);
        EXPECT_EQ(r.exitCode, 2) << args[0] << " " << args.back();
        EXPECT_NE(r.err.find("--import-format"), std::string::npos) << r.err;
    }
    // The table does not read with the choices: exit 1, the file and its line.
    Result r = Run({"shots", dir.file("in/t.csv"), "--import-format", "depth=1,inclination=2,azimuth=3"});
    EXPECT_EQ(r.exitCode, 1);
    // The whole of standard error is compared, so the fault must be reported once and with nothing
    // around it.
    EXPECT_EQ(r.err, "velarn-cli: " + dir.file("in/t.csv") + ": line 3: the inclination \"x\" is not a number\n");
    r = Run({"process", dir.file("in/t.csv"), "--import-format", "depth=1,dip=Dip,azimuth=3"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "velarn-cli: " + dir.file("in/t.csv") + ": line 1: no column titled \"Dip\" for the dip\n");
    EXPECT_TRUE(Files("out").empty());
}

TEST_F(CliTest, QaWithASiteShowsTheModelBesideTheMeasuredMeans) {
    // The site from the settings, the date from the survey's header (2026-12-15).
    WriteAll(dir.file("velarn.ini"), "[site]\r\nLatitude=47.5\r\nLongitude=-81\r\nHeight=300\r\n");
    const Result qa = Run({"qa", std::string(VELARN_SAMPLES) + "/magnetic_interference.raw"});
    ASSERT_EQ(qa.exitCode, 0) << qa.err;
    // The same site and date given to geomag serve as the reference, so the test holds no model
    // values of its own.
    const Result geomag =
        Run({"geomag", "--lat", "47.5", "--lon", "-81", "--height", "300", "--date", "2026-12-15"});
    ASSERT_EQ(geomag.exitCode, 0) << geomag.err;
    const auto q = NameValues(qa.out), g = NameValues(geomag.out);
    // The two commands may round what they print differently, and the tolerances here and below
    // leave room for that.
    EXPECT_NEAR(std::stod(q.at("model_total_field")), std::stod(g.at("total_field")), 0.06);
    EXPECT_NEAR(std::stod(q.at("model_declination")), std::stod(g.at("declination")), 6e-4);
    // The reduction gives magnetic dip negative downward by default.
    EXPECT_NEAR(std::stod(q.at("model_dip")), -std::stod(g.at("dip")), 6e-4);
    // Three rounded values enter this comparison, hence the wider tolerance.
    EXPECT_NEAR(std::stod(q.at("total_field_mean_minus_model")),
                std::stod(q.at("total_field_mean")) - std::stod(q.at("model_total_field")), 0.11);

    // Options win over the settings; a latitude alone is a usage error.
    const Result there = Run({"qa", std::string(VELARN_SAMPLES) + "/magnetic_interference.raw",
                              "--lat", "-31.95", "--lon", "115.86", "--date", "2031-01-01"});
    ASSERT_EQ(there.exitCode, 0) << there.err;
    EXPECT_GT(std::stod(NameValues(there.out).at("model_dip")), 0);  // southern: field points up
    // A date past the model's years gives a warning and still an answer, as with geomag.
    EXPECT_NE(there.err.find("outside the years of the magnetic model"), std::string::npos);
    // The settings still hold a longitude, but it is not used to complete a latitude given alone
    // on the command line.
    EXPECT_EQ(Run({"qa", dir.file("in/curved_mining_hole.raw"), "--lat", "10"}).exitCode, 2);
}

#ifdef VELARN_CLI_SERIAL
// A pseudo-terminal stands for the probe: what velarn-cli reads on standard
// input reaches it, and its answer comes out on standard output.
TEST_F(CliTest, SerialBridgesStandardInputAndThePort) {
    // Close-on-exec keeps the child from inheriting the probe's end, and O_NOCTTY keeps the line
    // from becoming the test's controlling terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    // The other end can be opened by the program only after grantpt and unlockpt.
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // ptsname returns a shared buffer, so the path is copied at once.
    const std::string slave = ::ptsname(master);
    int input[2];
    // Close-on-exec matters for the write end: a copy left open in the child would keep its
    // standard input from ever reaching the end. The read end is passed on all the same, because
    // dup2 clears the flag on the new descriptor.
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    stdinFd = input[0];
    Result r;
    // Run blocks until the program ends, so it needs its own thread while the test plays the
    // probe. The thread fills r, which may be read only after the join.
    std::thread cli([&] { r = Run({"serial", "--port", slave, "--baud", "9600"}); });

    // The pipe holds these bytes until the program is ready, so no wait for its start is needed.
    ASSERT_EQ(::write(input[1], "PING\r", 5), 5);
    std::string heard;
    // Up to 500 waits of 20 ms, about 10 seconds in all. The bytes may arrive in pieces, so they
    // are collected until five are there.
    for (int i = 0; i < 500 && heard.size() < 5; ++i) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 20) == 1) {
            char buffer[64];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) heard.append(buffer, static_cast<std::size_t>(n));
        }
    }
    EXPECT_EQ(heard, "PING\r");
    ASSERT_EQ(::write(master, "PONG\r\n", 6), 6);
    // End of input only once the answer is out, so the quiet time cannot cut it off.
    for (int i = 0; i < 500 && ReadAll(dir.file("stdout.txt")).find("PONG") == std::string::npos;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::close(input[1]);
    // Closing the write end was the program's end of input, on which it finishes; the join then
    // makes r complete.
    cli.join();
    ::close(input[0]);
    ::close(master);
    // The descriptor is closed by now, and the Runs below must not pass it on as standard input.
    stdinFd = -1;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Carriage return and line feed come through unchanged: the bridge does not convert line ends.
    EXPECT_EQ(r.out, "PONG\r\n");

    const Result missing = Run({"serial", "--port", dir.file("no-such-port")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("Comport failed to open " + dir.file("no-such-port")),
              std::string::npos)
        << missing.err;
    // The pseudo-terminal is already closed here. Exit code 2 and not 1 shows that the parity word
    // is refused before the port is opened.
    EXPECT_EQ(Run({"serial", "--port", slave, "--parity", "mark"}).exitCode, 2);
    EXPECT_EQ(Run({"serial"}).exitCode, 2);
}
#endif

}  // namespace
}  // namespace velarn
