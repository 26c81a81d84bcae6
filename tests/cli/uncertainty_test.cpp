// velarn-cli uncertainty run as a program: ISCWSA's example wells through
// the command line, the terms, the options and what is refused.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/uncertainty/covariance.h"
#include "cli_run.h"
#include "scratch_dir.h"

namespace velarn {
namespace {

using testing::ReadAll;
using testing::Result;
using testing::ScratchDir;
using testing::WriteAll;

// Runs the command line program's uncertainty command on survey files and checks its exit code,
// its error text and the CSV it prints. ParseCsv turns both that output and the reference tables
// into rows keyed by column title, so that cells are compared by name and stations by position.
// The fixture runs the program with a scratch directory that also holds the input files a test
// writes for itself. Two parameterised suites build on it, one over reference wells and one over
// refused command lines, and single tests cover sigma, grid azimuths and where the magnetic
// reference comes from.
const std::string kWells = std::string(VELARN_TEST_DATA) + "/iscwsa/";

using Table = std::vector<std::map<std::string, std::string>>;

// Rows of a CSV text by their column titles.
Table ParseCsv(const std::string& text) {
    // The first line that isn't blank gives the titles. Every comma splits, as quotes have no
    // meaning here, so no cell may contain one. A later blank line becomes an empty row, which
    // would upset the row counts the tests compare.
    Table rows;
    std::istringstream in(text);
    std::string line;
    std::vector<std::string> titles;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream s(line);
        for (std::string f; std::getline(s, f, ',');) fields.push_back(f);
        if (titles.empty()) {
            titles = fields;
            continue;
        }
        std::map<std::string, std::string> row;
        // Stops at the shorter of the two: a short line leaves its last columns out of the map, so
        // reading them with at() throws instead of giving an empty cell.
        for (std::size_t c = 0; c < fields.size() && c < titles.size(); ++c)
            row[titles[c]] = fields[c];
        rows.push_back(row);
    }
    return rows;
}

std::string TitleRow(const std::string& text) {
    // Without a newline find gives npos and the whole text is returned, so empty output compares
    // as an empty title row.
    return text.substr(0, text.find('\n'));
}

// A missing column or a cell that doesn't start with a number throws, which gtest reports as a
// failure of the running test.
double Num(const std::map<std::string, std::string>& row, const std::string& key) {
    return std::stod(row.at(key));
}

void ExpectAgrees(double actual, double expected, const std::string& where) {
    // Either bound is enough. An expected 250 allows 2.5e-7, while below 0.1 the fixed 1e-10 is
    // the wider one and lets an expected 0 match a rounding residue. A NaN fails both comparisons
    // and so fails the check.
    const double diff = std::fabs(actual - expected);
    EXPECT_TRUE(diff <= 1e-10 || diff <= 1e-9 * std::fabs(expected))
        << where << ": " << actual << " against " << expected;
}

class UncertaintyCli : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so files are shared between the runs of one test
    // but not between tests.
    ScratchDir dir;

    Result Run(std::vector<std::string> args) { return testing::RunCli(dir, std::move(args)); }

    // The workbook's reference data of a well as options.
    std::vector<std::string> Reference(const std::string& prefix) {
        // Values stay text from the header file to the command line, so no digits are lost in a
        // conversion. A header lacking one of the three required keys throws.
        std::map<std::string, std::string> h;
        // The header file has no title row; without the one put in front, its first setting would
        // be taken for titles and lost.
        for (const auto& row : ParseCsv("key,value\n" + ReadAll(kWells + prefix + "_header.csv")))
            h[row.at("key")] = row.at("value");
        std::vector<std::string> args = {"--btotal",      h.at("btotal_nT"),
                                         "--dip",         h.at("dip_deg"),
                                         "--declination", h.at("declination_deg")};
        // Not every header needs to have a tortuosity; without one the option is left out.
        if (h.count("tortuosity_rad_per_m")) {
            args.push_back("--tortuosity");
            args.push_back(h.at("tortuosity_rad_per_m"));
        }
        return args;
    }
};

// Compared with the title row as one string, so a renamed, added or moved column fails the test.
constexpr const char* kColumns =
    "md,inc,azi,north,east,tvd,nn,ee,vv,ne,nv,ev,hh,ll,aa,hl,ha,la,semi_major,semi_minor,"
    "major_azimuth,sigma_v";

struct Well {
    const char* name;
    const char* prefix;
    const char* model;
    const char* unit;
};

class UncertaintyCliWell : public UncertaintyCli, public ::testing::WithParamInterface<Well> {};

// The survey table the workbook was made from (its typed TVD column used),
// one row per station, every total and HLA cell as the workbook's, in the
// survey's length unit squared; the ellipse at 2 sigma from them.
TEST_P(UncertaintyCliWell, PrintsTheWorkbooksTotalsAtEveryStation) {
    const Well& w = GetParam();
    std::vector<std::string> args = {"uncertainty",   kWells + w.prefix + "_survey.csv",
                                     "--model",       w.model,
                                     "--length-unit", w.unit};
    for (const std::string& a : Reference(w.prefix)) args.push_back(a);
    const Result r = Run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(TitleRow(r.out), kColumns);
    const Table rows = ParseCsv(r.out);
    const Table survey = ParseCsv(ReadAll(kWells + w.prefix + "_survey.csv"));
    const Table hla = ParseCsv(ReadAll(kWells + w.prefix + "_hla.csv"));
    Table total;
    // The covariance table has rows for each source; only the totals are kept, in file order, so
    // that total[k] belongs to station k.
    for (const auto& row : ParseCsv(ReadAll(kWells + w.prefix + "_covariance.csv")))
        if (row.at("source") == "TOTAL") total.push_back(row);
    ASSERT_EQ(rows.size(), survey.size());
    ASSERT_EQ(total.size(), survey.size());
    // The workbook's cells are in square metres while the program prints the survey's unit
    // squared: 100 square feet times 0.09290304 is 9.290304 square metres.
    const double square = std::string(w.unit) == "ft" ? 0.3048 * 0.3048 : 1.0;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const auto& row = rows[k];
        const std::string at = "md " + row.at("md");
        // Depths must come back as exactly the same number, while the inclination is allowed a
        // rounding difference.
        EXPECT_EQ(Num(row, "md"), Num(survey[k], "md")) << at;
        EXPECT_EQ(Num(row, "tvd"), Num(survey[k], "tvd")) << at;
        EXPECT_NEAR(Num(row, "inc"), Num(survey[k], "inc_deg"), 1e-9) << at;
        for (const char* c : {"nn", "ee", "vv", "ne", "nv", "ev"})
            ExpectAgrees(Num(row, c) * square, Num(total[k], c), at + " " + c);
        for (const char* c : {"hh", "ll", "aa", "hl", "ha", "la"})
            ExpectAgrees(Num(row, c) * square, Num(hla[k], c), at + " " + c);
        // The ellipse is recomputed from the printed covariances, in the printed unit, so no
        // factor is applied here. No --sigma was given, so this also pins the default of 2.
        const NevCovariance c{Num(row, "nn"), Num(row, "ee"), Num(row, "vv"),
                              Num(row, "ne"), Num(row, "nv"), Num(row, "ev")};
        const HorizontalEllipse e = EllipseOf(c, 2);
        // All three tolerances grow with the major axis; the added 1 keeps them above zero where
        // the ellipse shrinks to a point.
        EXPECT_NEAR(Num(row, "semi_major"), e.semiMajor, 1e-12 * (1 + e.semiMajor)) << at;
        EXPECT_NEAR(Num(row, "semi_minor"), e.semiMinor, 1e-12 * (1 + e.semiMajor)) << at;
        EXPECT_NEAR(Num(row, "sigma_v"), VerticalSigma(c, 2), 1e-12 * (1 + e.semiMajor)) << at;
    }
}

// With --terms every term of the model and TOTAL at every station, in the
// model's order, as the workbook's.
TEST_P(UncertaintyCliWell, TermsAreTheWorkbooksTermByTerm) {
    const Well& w = GetParam();
    std::vector<std::string> args = {"uncertainty",   kWells + w.prefix + "_survey.csv",
                                     "--model",       w.model,
                                     "--length-unit", w.unit,
                                     "--terms"};
    for (const std::string& a : Reference(w.prefix)) args.push_back(a);
    const Result r = Run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(TitleRow(r.out), "md,term,nn,ee,vv,ne,nv,ev");
    const Table rows = ParseCsv(r.out);
    std::map<std::string, Table> expected;
    std::vector<std::string> order;
    for (const auto& row : ParseCsv(ReadAll(kWells + w.prefix + "_covariance.csv"))) {
        if (!expected.count(row.at("source"))) order.push_back(row.at("source"));
        // Rows of one source stay in file order, so the nth of them is the nth station's.
        expected[row.at("source")].push_back(row);
    }
    const std::size_t stations = expected.at("TOTAL").size();
    // TOTAL counts as one of the sources here, so each station has expected.size() rows.
    ASSERT_EQ(rows.size(), stations * expected.size());
    const double square = std::string(w.unit) == "ft" ? 0.3048 * 0.3048 : 1.0;
    std::map<std::string, std::size_t> seen;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string& term = rows[i].at("term");
        // With 4 sources, rows 3, 7, 11 and so on must be TOTAL, and no others may be.
        ASSERT_TRUE(expected.count(term)) << term;
        // TOTAL closes every station's rows.
        EXPECT_EQ(term == "TOTAL", i % expected.size() == expected.size() - 1) << i;
        // The counter starts at 0 for a new term and moves on with each of its rows, pairing a
        // term's nth row with its nth station whatever the order of terms within a station.
        const auto& e = expected.at(term)[seen[term]++];
        EXPECT_EQ(Num(rows[i], "md"), Num(e, "md"));
        for (const char* c : {"nn", "ee", "vv", "ne", "nv", "ev"})
            ExpectAgrees(Num(rows[i], c) * square, Num(e, c),
                         term + " at md " + e.at("md") + " " + c);
    }
}

// The well in feet is the one that exercises the unit factor. The names become parts of test
// names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Workbooks, UncertaintyCliWell,
                         ::testing::Values(Well{"Well1Rev51", "r51w1", "iscwsa-mwd-rev5", "m"},
                                           Well{"Well2Rev51Feet", "r51w2", "iscwsa-mwd-rev5", "ft"},
                                           Well{"Well1Rev4", "r4w1", "iscwsa-mwd-rev4", "m"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UncertaintyCli, SigmaScalesTheEllipseAndTheVerticalSigmaOnly) {
    std::vector<std::string> args = {"uncertainty", kWells + "r51w1_survey.csv", "--model",
                                     "iscwsa-mwd-rev5"};
    for (const std::string& a : Reference("r51w1")) args.push_back(a);
    const Table two = ParseCsv(Run(args).out);
    // Added to the same arguments, so the two runs differ in sigma alone.
    args.insert(args.end(), {"--sigma", "3"});
    const Table three = ParseCsv(Run(args).out);
    ASSERT_EQ(two.size(), three.size());
    const auto& a = two.back();
    const auto& b = three.back();
    // Compared as text: covariances and the axis direction don't depend on sigma, so even the last
    // digit must agree. The lengths grow by 3 / 2 = 1.5.
    EXPECT_EQ(a.at("nn"), b.at("nn"));
    EXPECT_EQ(a.at("major_azimuth"), b.at("major_azimuth"));
    for (const char* c : {"semi_major", "semi_minor", "sigma_v"})
        EXPECT_NEAR(Num(b, c), 1.5 * Num(a, c), 1e-12 * Num(b, c)) << c;
}

// Grid azimuths: north and east and their covariances are grid north's;
// the same hole in true azimuths has the same high side-lateral-along hole
// covariances and ellipse, its major axis turned by the convergence.
TEST_F(UncertaintyCli, GridAzimuthsGiveGridNorthCovariances) {
    std::string grid = "md,inc,azi\n", truth = "md,inc,azi\n";
    for (int k = 0; k <= 40; ++k) {
        // Builds from vertical by 3 degrees a station up to 84 at k = 28, then holds 85; the
        // azimuth turns from 10 to 30 grid.
        const double inc = std::min(k * 3.0, 85.0), azi = 10 + k * 0.5;
        grid +=
            std::to_string(k * 30) + "," + std::to_string(inc) + "," + std::to_string(azi) + "\n";
        // True azimuth is grid azimuth plus convergence, so 10 grid with a convergence of 2.5 is
        // written as 12.5.
        truth += std::to_string(k * 30) + "," + std::to_string(inc) + "," +
                 std::to_string(azi + 2.5) + "\n";
    }
    WriteAll(dir.file("grid.csv"), grid);
    WriteAll(dir.file("true.csv"), truth);
    const std::vector<std::string> reference = {
        "--model", "iscwsa-mwd-rev5", "--btotal", "50000", "--dip", "65", "--declination", "3"};
    std::vector<std::string> g = {"uncertainty", dir.file("grid.csv"), "--azimuth-ref",
                                  "grid",        "--convergence",      "2.5"};
    std::vector<std::string> t = {"uncertainty", dir.file("true.csv")};
    g.insert(g.end(), reference.begin(), reference.end());
    t.insert(t.end(), reference.begin(), reference.end());
    const Result gr = Run(g), tr = Run(t);
    ASSERT_EQ(gr.exitCode, 0) << gr.err;
    ASSERT_EQ(tr.exitCode, 0) << tr.err;
    const Table a = ParseCsv(gr.out), b = ParseCsv(tr.out);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 1; k < a.size(); ++k) {
        // The sum of the three variances sets the tolerance, as a covariance near zero has no
        // useful scale of its own.
        const double scale = Num(b[k], "hh") + Num(b[k], "ll") + Num(b[k], "aa");
        for (const char* c : {"hh", "ll", "aa", "hl", "ha", "la", "vv", "semi_major", "semi_minor"})
            EXPECT_NEAR(Num(a[k], c), Num(b[k], c), 1e-9 * scale) << c << " at " << k;
        // An axis has no sense of direction, so azimuths repeat after 180. Adding 180 first keeps
        // fmod's argument positive: 1 true becomes 178.5 grid, and 100 becomes 97.5.
        const double turned = std::fmod(Num(b[k], "major_azimuth") - 2.5 + 180, 180);
        EXPECT_NEAR(Num(a[k], "major_azimuth"), turned, 1e-6) << k;
    }
}

struct Refusal {
    const char* name;
    std::vector<std::string> args;  // after the survey
    int exitCode;
    // Each piece must occur somewhere in the error text; their order isn't checked.
    std::vector<std::string> said;
};

class UncertaintyCliRefusal : public UncertaintyCli,
                              public ::testing::WithParamInterface<Refusal> {};

TEST_P(UncertaintyCliRefusal, ExitsSayingWhy) {
    std::vector<std::string> args = {"uncertainty", kWells + "r51w1_survey.csv"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const Result r = Run(args);
    EXPECT_EQ(r.exitCode, GetParam().exitCode);
    // A refused run must leave standard output empty, so that no partial table is taken for a
    // result.
    EXPECT_EQ(r.out, "");
    for (const std::string& s : GetParam().said)
        EXPECT_NE(r.err.find(s), std::string::npos) << r.err;
}

// Wrong or missing options exit with 2, a model table that can't be used with 1. That case gives a
// full magnetic reference, so the table is the only thing left to refuse. The newline in "give
// --dip\n" proves that no further option is named after it.
INSTANTIATE_TEST_SUITE_P(
    Options, UncertaintyCliRefusal,
    ::testing::Values(
        Refusal{"NoMagneticReference",
                {"--model", "iscwsa-mwd-rev5"},
                2,
                {"magnetic reference", "--btotal, --dip, --declination"}},
        Refusal{"NoDip",
                {"--model", "iscwsa-mwd-rev4", "--btotal", "50000", "--declination", "1"},
                2,
                {"give --dip\n"}},
        Refusal{"NoModel",
                {"--btotal", "50000", "--dip", "70", "--declination", "1"},
                2,
                {"--model and --model-file"}},
        Refusal{"UnknownModel",
                {"--model", "iscwsa-mwd-rev9"},
                2,
                {"no model \"iscwsa-mwd-rev9\"", "iscwsa-mwd-rev5, iscwsa-mwd-rev4"}},
        Refusal{"ModelTableWithAnUnknownWeightingFunction",
                {"--model-file", kWells + "r51w2_model.csv", "--btotal", "48000", "--dip", "58",
                 "--declination", "2"},
                1,
                {"r51w2_model.csv", "term XYM3E", "\"XYM3L\""}},
        Refusal{"FirstIntervalNeitherFullNorHalf",
                {"--model", "iscwsa-mwd-rev5", "--first-interval", "third"},
                2,
                {"--first-interval takes full or half"}},
        Refusal{"DipOfNinetyDegrees",
                {"--model", "iscwsa-mwd-rev5", "--dip", "90"},
                2,
                {"--dip takes a dip between -90 and 90"}},
        Refusal{"SigmaOfZero", {"--model", "iscwsa-mwd-rev5", "--sigma", "0"}, 2, {"--sigma"}},
        Refusal{"UnknownOption",
                {"--model", "iscwsa-mwd-rev5", "--confidence", "2"},
                2,
                {"unknown option --confidence"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A term table whose terms read no magnetic reference needs none, even for
// a table.
TEST_F(UncertaintyCli, ATermTableWithoutMagneticTermsNeedsNoReference) {
    WriteAll(dir.file("gyro.csv"),
             "code,weighting_function,magnitude,unit,propagation\nDRFR,DREF,0.35,m,R\n"
             "XYM1,XYM1,0.1,deg,S\nXYM2,XYM2,0.1,deg,S\n");
    const Result r = Run({"uncertainty", kWells + "r51w1_survey.csv", "--model-file",
                          dir.file("gyro.csv"), "--terms"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Table rows = ParseCsv(r.out);
    // Three terms and TOTAL make 4 rows for each of 268 stations. Row 5 is therefore the second
    // row of the second station, XYM1.
    ASSERT_EQ(rows.size(), 268u * 4);
    EXPECT_EQ(rows[5].at("term"), "XYM1");
    EXPECT_GT(Num(rows.back(), "vv"), 0);
}

// A probe file takes the magnetic reference from the settings: the site's
// model on the survey's date when a site is set, else the normals.
TEST_F(UncertaintyCli, AProbeFileTakesTheSettingsMagneticReference) {
    const std::string raw = std::string(VELARN_SAMPLES) + "/curved_mining_hole.raw";
    // Must run before velarn.ini is written below, while no site is set.
    const Result normals = Run({"uncertainty", raw, "--model", "iscwsa-mwd-rev5"});
    ASSERT_EQ(normals.exitCode, 0) << normals.err;
    EXPECT_NE(normals.err.find("the settings' normals"), std::string::npos) << normals.err;
    const Table rows = ParseCsv(normals.out);
    ASSERT_GT(rows.size(), 10u);
    EXPECT_EQ(Num(rows.front(), "nn"), 0);
    // stod also accepts "nan" and "inf", so parsing alone wouldn't catch them.
    for (const auto& row : rows)
        for (const auto& [key, value] : row) EXPECT_TRUE(std::isfinite(std::stod(value))) << key;

    WriteAll(dir.file("velarn.ini"), "[site]\r\nLatitude=47.5\r\nLongitude=-81\r\nHeight=300\r\n");
    // An option overrides just its own value: the dip is the 70 given here, while the message
    // still names the site's model as a source.
    const Result site = Run({"uncertainty", raw, "--model", "iscwsa-mwd-rev5", "--dip", "70"});
    ASSERT_EQ(site.exitCode, 0) << site.err;
    EXPECT_NE(site.err.find("the site's model"), std::string::npos) << site.err;
    EXPECT_NE(site.err.find("dip 70.0000"), std::string::npos) << site.err;
    // A different reference has to change the result, which shows that it reaches the computation
    // and not just the message.
    EXPECT_NE(ParseCsv(site.out).back().at("nn"), rows.back().at("nn"));
}

}  // namespace
}  // namespace velarn
