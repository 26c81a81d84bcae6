// Error models as term tables: the two shipped models, a user's table in
// the same layout, and the tables refused (never a term counted as zero).

#include "core/uncertainty/error_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace velarn {
namespace {

using testing::ScratchDir;
using testing::WriteAll;

// The shipped tables are reached from the test data directory, two levels up. Starting with a
// std::string lets + join the pieces.
const std::string kShipped = std::string(VELARN_TEST_DATA) + "/../../data/iscwsa/";

// Keeps the table's order, so comparing two results checks the order of the terms as well as their
// codes.
std::vector<std::string> Codes(const ErrorModel& m) {
    std::vector<std::string> codes;
    for (const ErrorTerm& t : m.terms) codes.push_back(t.code);
    return codes;
}

TEST(BuiltInErrorModelTest, Rev5HasItsThirtyFiveTermsAndCountsTheFirstIntervalInFull) {
    const std::optional<ErrorModel> m = BuiltInErrorModel("iscwsa-mwd-rev5");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->name, "ISCWSA MWD Rev5");
    EXPECT_TRUE(m->firstIntervalFull);
    EXPECT_EQ(
        Codes(*m),
        (std::vector<std::string>{
            "DRFR",      "DSFS",      "DSTG",   "ABXY-TI1S", "ABXY-TI2S", "ABZ",    "ASXY-TI1S",
            "ASXY-TI2S", "ASXY-TI3S", "ASZ",    "MBXY-TI1S", "MBXY-TI2S", "MBZ",    "MSXY-TI1S",
            "MSXY-TI2S", "MSXY-TI3S", "MSZ",    "DEC-U",     "DEC-OS",    "DEC-OH", "DEC-OI",
            "DECR",      "DBH-U",     "DBH-OS", "DBH-OH",    "DBH-OI",    "DBHR",   "AMIL",
            "SAGE",      "XYM1",      "XYM2",   "XYM3E",     "XYM4E",     "XCLA",   "XCLH"}));
    // The indices count from 0 in the list above: 31 is XYM3E, 18 is DEC-OS and 17 is DEC-U.
    // Adding or moving a term shifts them.
    EXPECT_EQ(m->terms[31].function, WeightingFunction::XYM3E);
    EXPECT_EQ(m->terms[31].propagation, Propagation::Random);
    EXPECT_EQ(m->terms[18].propagation, Propagation::Global);
    EXPECT_EQ(m->terms[17].propagation, Propagation::WellByWell);
}

TEST(BuiltInErrorModelTest, Rev4HasItsTwentySevenTermsAndCountsTheFirstIntervalByHalf) {
    const std::optional<ErrorModel> m = BuiltInErrorModel("iscwsa-mwd-rev4");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->name, "ISCWSA MWD Rev4");
    EXPECT_FALSE(m->firstIntervalFull);
    EXPECT_EQ(m->terms.size(), 27u);
    EXPECT_EQ(m->terms[22].code, "SAG");
    // Rev 4 has XYM3 as a systematic term, where Rev 5 has XYM3E as a random one.
    EXPECT_EQ(m->terms[25].function, WeightingFunction::XYM3);
    EXPECT_EQ(m->terms[25].propagation, Propagation::Systematic);
}

TEST(BuiltInErrorModelTest, KeysAreTheShippedModelsAndNothingElse) {
    EXPECT_EQ(BuiltInErrorModelKeys(),
              (std::vector<std::string>{"iscwsa-mwd-rev5", "iscwsa-mwd-rev4"}));
    // A key that is not shipped gives an empty optional, so a caller must test the result before
    // using it.
    EXPECT_FALSE(BuiltInErrorModel("iscwsa-mwd-rev3").has_value());
}

// The compiled-in tables are the files in data/iscwsa, and every term's
// magnitude in SI is the one the workbook's Model sheet computes with.
TEST(BuiltInErrorModelTest, AreTheShippedFilesWithTheWorkbooksMagnitudes) {
    for (const std::string key : {"iscwsa-mwd-rev5", "iscwsa-mwd-rev4"}) {
        SCOPED_TRACE(key);
        const std::optional<ErrorModel> builtIn = BuiltInErrorModel(key);
        ASSERT_TRUE(builtIn.has_value());
        ErrorModel file;
        std::string error;
        ASSERT_TRUE(ReadErrorModel(kShipped + key + ".csv", file, error)) << error;
        // Equal code lists also mean equal lengths, which keeps the index t within both models in
        // the loop below.
        ASSERT_EQ(Codes(file), Codes(*builtIn));
        // The table's own magnitude_si column, beside what the reader made.
        std::ifstream in(kShipped + key + ".csv");
        std::string title;
        std::getline(in, title);
        // The scan from the right end of each row relies on these being the last two columns, so a
        // changed layout stops the test here.
        ASSERT_TRUE(title.ends_with(",magnitude_si,magnitude_si_formula")) << title;
        for (std::size_t t = 0; t < file.terms.size(); ++t) {
            const ErrorTerm& a = file.terms[t];
            const ErrorTerm& b = builtIn->terms[t];
            EXPECT_EQ(a.function, b.function);
            EXPECT_EQ(a.propagation, b.propagation);
            EXPECT_EQ(a.unit, b.unit);
            // Exact equality: both ways of getting the model must end in the same double, not
            // merely a close one.
            EXPECT_EQ(a.value, b.value) << a.code;
        }
        std::string line;
        std::size_t t = 0;
        while (std::getline(in, line) && t < file.terms.size()) {
            // The magnitude_si column is the second last; the formula columns
            // before it may hold quoted commas, the last one none.
            const std::size_t lastComma = line.rfind(',');
            // Searching from lastComma - 1 keeps the last comma from being found again. In a row
            // ending ",0.35,x" the text between the two commas is "0.35".
            const std::size_t before = line.rfind(',', lastComma - 1);
            const double si = std::stod(line.substr(before + 1, lastComma - before - 1));
            EXPECT_EQ(file.terms[t].value, si) << file.terms[t].code;
            ++t;
        }
        EXPECT_EQ(t, file.terms.size());
    }
}

TEST(ErrorModelTableTest, UnitsAreBroughtToMetresAndRadians) {
    // The rows mix units that are converted with units that pass unchanged: 1 ft becomes 0.3048 m,
    // 1 per foot becomes 1 / 0.3048 = 3.28 per metre and 180 degree nanotesla become pi radian
    // nanotesla, while rad and m/s^2 keep their numbers. The escape \xB7 ends before nT because n
    // is no hexadecimal digit.
    const std::string table =
        "code,weighting_function,magnitude,unit,propagation,description\n"
        "DRFT,DREF,1,ft,R,feet\n"
        "DSTF,DST,1,1/ft,G,per foot\n"
        "DECRAD,AZ,0.01,rad,S,\n"
        "DBHDOT,DBH,180,deg\xC2\xB7nT,S,\"middle dot, as printed\"\n"
        "DBHRAD,DBH,2,rad.nT,S,\n"
        "ABQ,ABZ,0.004,m/s^2,S,\n";
    ErrorModel m;
    std::string error;
    ASSERT_TRUE(ParseErrorModel(table, "units.csv", m, error)) << error;
    ASSERT_EQ(m.terms.size(), 6u);
    // The table carries no model name, so the model takes the file name passed with it; a
    // directory in front is dropped, as "dir/t.csv" shows further down.
    EXPECT_EQ(m.name, "units.csv");
    EXPECT_DOUBLE_EQ(m.terms[0].value, 0.3048);
    EXPECT_DOUBLE_EQ(m.terms[1].value, 1 / 0.3048);
    EXPECT_DOUBLE_EQ(m.terms[2].value, 0.01);
    EXPECT_DOUBLE_EQ(m.terms[3].value, std::numbers::pi);
    EXPECT_EQ(m.terms[3].description, "middle dot, as printed");
    EXPECT_DOUBLE_EQ(m.terms[4].value, 2);
    EXPECT_DOUBLE_EQ(m.terms[5].value, 0.004);
    // No column states the first interval's rule, and the parsed model counts it in full.
    EXPECT_TRUE(m.firstIntervalFull);
}

struct Refusal {
    const char* name;
    const char* table;
    std::vector<std::string> said;  // what the message must name besides the file
};

class RefusedTable : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedTable, NamesTheTermAndTheFileAndReadsNothing) {
    ScratchDir dir;
    const std::string path = dir.file("tool-model.csv");
    WriteAll(path, GetParam().table);
    ErrorModel m;
    // A name set beforehand shows whether a failed read wrote to the model: it must come back
    // unchanged.
    m.name = "untouched";
    std::string error;
    EXPECT_FALSE(ReadErrorModel(path, m, error));
    EXPECT_EQ(m.name, "untouched");
    EXPECT_NE(error.find(path), std::string::npos) << error;
    for (const std::string& s : GetParam().said)
        EXPECT_NE(error.find(s), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Tables, RefusedTable,
    ::testing::Values(
        Refusal{"UnknownWeightingFunction",
                "code,weighting_function,magnitude,unit,propagation\n"
                "DRFR,DREF,0.35,m,R\nXYM5,XYM5,0.1,deg,S\n",
                {"term XYM5", "unknown weighting function \"XYM5\"", "line 3"}},
        Refusal{"UnknownUnit",
                "code,weighting_function,magnitude,unit,propagation\nDEC,AZ,0.36,degrees,G\n",
                {"term DEC", "unknown unit \"degrees\""}},
        Refusal{"DegreeNanoteslaWithoutItsDot",
                "code,weighting_function,magnitude,unit,propagation\nDBHG,DBH,5000,degnT,G\n",
                {"term DBHG", "unknown unit \"degnT\""}},
        Refusal{"UnitThatDoesNotFitTheFunction",
                "code,weighting_function,magnitude,unit,propagation\nDBHG,DBH,5000,deg,G\n",
                {"term DBHG", "\"deg\" does not fit the weighting function DBH",
                 "an angle times a field"}},
        Refusal{"UnknownPropagation",
                "code,weighting_function,magnitude,unit,propagation\nDSFS,DSF,0.00056,-,X\n",
                {"term DSFS", "unknown propagation \"X\""}},
        Refusal{"MagnitudeThatIsNoNumber",
                "code,weighting_function,magnitude,unit,propagation\nDSFS,DSF,lots,-,S\n",
                {"term DSFS", "\"lots\" is not a number"}},
        Refusal{"MagnitudeLeftEmpty",
                "code,weighting_function,magnitude,unit,propagation\nDSFS,DSF,,-,S\n",
                {"term DSFS", "is not a number"}},
        Refusal{
            "CodeTwice",
            "code,weighting_function,magnitude,unit,propagation\nAZ1,AZ,1,deg,S\nAZ1,AZ,2,deg,S\n",
            {"term AZ1", "appears twice"}},
        Refusal{"NoUnitColumn",
                "code,weighting_function,magnitude,propagation\nAZ1,AZ,1,S\n",
                {"no column titled \"unit\""}},
        Refusal{"NoTerms", "code,weighting_function,magnitude,unit,propagation\n\n", {"no terms"}},
        Refusal{"Empty", "", {"empty"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ISCWSA well #2's own Model sheet names XYM3E's weighting function by an
// older name; it is refused, not read as a term worth nothing.
TEST(ErrorModelTableTest, WellTwosModelSheetIsRefusedAtItsOlderFunctionName) {
    const std::string path = std::string(VELARN_TEST_DATA) + "/iscwsa/r51w2_model.csv";
    ErrorModel m;
    std::string error;
    EXPECT_FALSE(ReadErrorModel(path, m, error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find("term XYM3E"), std::string::npos) << error;
    EXPECT_NE(error.find("\"XYM3L\""), std::string::npos) << error;
}

TEST(ErrorModelTableTest, AMissingFileIsSaidByName) {
    ErrorModel m;
    std::string error;
    EXPECT_FALSE(ReadErrorModel("/nonexistent/tool.csv", m, error));
    // The whole message is compared, so the path, the colon and the reason are all fixed by this
    // test.
    EXPECT_EQ(error, "/nonexistent/tool.csv: cannot be opened");
}

TEST(ErrorModelTableTest, TakesTitlesInAnyOrderAndCaseWithWindowsLineEnds) {
    // The table starts with a UTF-8 byte order mark, which would otherwise stick to the title
    // Propagation and leave that column unfound. It also has CRLF line ends, a blank row between
    // the terms and an additional column whose quoted field holds a comma.
    const std::string table =
        "\xEF\xBB\xBFPropagation,Unit,Magnitude,Weighting_Function,Code,Extra\r\n"
        "R,m,0.35,DREF,DRFR,\"a, b\"\r\n"
        "\r\n"
        "S,-,0.00056,DSF,DSFS,\r\n";
    ErrorModel m;
    std::string error;
    ASSERT_TRUE(ParseErrorModel(table, "dir/t.csv", m, error)) << error;
    EXPECT_EQ(m.name, "t.csv");
    EXPECT_EQ(Codes(m), (std::vector<std::string>{"DRFR", "DSFS"}));
    EXPECT_EQ(m.terms[1].propagation, Propagation::Systematic);
    EXPECT_EQ(m.terms[0].value, 0.35);
}

TEST(WeightingFunctionTest, NamesGoBothWays) {
    // Walks the enum by number, which needs values without gaps from 0 and XCLH as the last one; a
    // function added after XCLH goes untested here until the bound moves.
    for (int f = 0; f <= static_cast<int>(WeightingFunction::XCLH); ++f) {
        const auto function = static_cast<WeightingFunction>(f);
        EXPECT_EQ(WeightingFunctionFromName(WeightingFunctionName(function)), function);
    }
    EXPECT_EQ(WeightingFunctionName(WeightingFunction::ABXY_TI2), "ABXY-TI2");
    // Function names are matched by case, unlike the column titles above.
    EXPECT_FALSE(WeightingFunctionFromName("abxy-ti2").has_value());
}

}  // namespace
}  // namespace velarn
