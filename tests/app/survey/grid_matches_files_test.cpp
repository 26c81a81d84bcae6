// What the grid shows of a shot is what the result files hold for it: every
// sample, with both standard field lists and a list of every field.

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "app/survey/display_form.h"
#include "app/survey/grid_form.h"
#include "core/probe/probe_file.h"
#include "core/results/save_survey.h"
#include "core/settings/setup_values.h"
#include "core/survey/trajectory.h"
#include "core/common/units.h"
#include "shell_test_support.h"

namespace {

// One sample, shown and saved with one field list and one length unit. The test reads it, lets the
// grid show it, saves the same shots and compares the two texts field by field.
struct GridFileCase {
    const char* name;
    const char* sample;
    const char* fieldList;  // "mining", "oilgas" or "all"
    bool feet;
};

// A name other than the two standard ones gives the full list, "!1 !2" and so on up to "!26", with
// a space before each code but the first.
std::string FieldList(const std::string& which) {
    if (which == "mining") return velarn::MiningDefaults().dataFormat;
    if (which == "oilgas") return velarn::OilGasDefaults().dataFormat;
    std::string all;
    for (int code = 1; code <= 26; ++code) all += (code > 1 ? " !" : "!") + std::to_string(code);
    return all;
}

class GridMatchesFilesTest : public ::testing::TestWithParam<GridFileCase> {};

TEST_P(GridMatchesFilesTest, EveryCellIsTheFieldTheResultFileHolds) {
    const GridFileCase& c = GetParam();
    shelltest::Scratch scratch;
    shelltest::ScriptedPrompts prompts;
    prompts.inputs = {"grid"};  // the result name an edited data file asks for
    velarn::Workspace workspace;
    std::vector<velarn::ShotRecord> shots;
    ASSERT_TRUE(velarn::ReadSurveyFile(std::string(VELARN_SAMPLES "/") + c.sample, workspace,
                                       prompts, shots, velarn::PairChoice::Raw));
    workspace.settings.DataFormat = FieldList(c.fieldList);
    // The names are C strings, so one side is made a std::string to compare the letters and not
    // the pointers. The full list is shown in mining mode.
    workspace.settings.MiningMode = std::string(c.fieldList) != "oilgas";
    if (c.feet) {
        workspace.settings.LengthUnit = "ft";
        // Unit name and factor belong together: the name alone would not convert the lengths.
        workspace.settings.LengthFactor = velarn::kMetresPerFoot;
    }
    workspace.settings.FileFormat = 'A';
    workspace.settings.DataDirectory = scratch.DirWithSlash();
    workspace.resultName = "grid";

    TDisplayForm display(workspace, std::move(shots));
    TGridForm grid(workspace, display);
    display.RecomputeAndPlot();

    // Saving works on a copy, so nothing it does to the records can reach the shots the grid is
    // showing.
    std::vector<velarn::ShotRecord> saved(display.survey().Shots.begin(),
                                          display.survey().Shots.end());
    velarn::SaveOptions options;
    options.showSummary = false;
    ASSERT_EQ(velarn::SaveSurvey(saved.data(), static_cast<int32_t>(saved.size()), workspace,
                                 prompts, options),
              velarn::SaveStatus::Saved);
    const QStringList lines =
        QString::fromLatin1(scratch.ReadFile("grid.out")).split('\n', Qt::SkipEmptyParts);

    // The file's first line is the collar station; then one line for each
    // shot deeper than the station before it.
    const auto& sorted = display.survey().Shots;
    const velarn::ShotRecord collar = velarn::MakeCollarStation(sorted[0], workspace.header);
    TGridCellModel& cells = *grid.cells();
    int line = 1;
    int compared = 0;
    for (int shot = 0; shot < int(sorted.size()); ++shot) {
        const double before = shot == 0 ? collar.depth : sorted[shot - 1].depth;
        // With depths 10, 10 and 12 the second shot has a difference of 0 and no line of its own;
        // the third is then compared with the next line, not the one after. Written as a negation,
        // the test also passes over a difference that is not a number.
        if (!(sorted[shot].depth - before > 0.00001)) continue;
        ASSERT_LT(line, lines.size()) << "shot " << shot;
        QStringList fields = lines[line++].split(QRegularExpression("[ ,]+"), Qt::SkipEmptyParts);
        // A star at the end of a line is not one of the listed fields and would upset the count
        // below.
        if (!fields.isEmpty() && fields.back() == "*") fields.removeLast();
        // Splitting at blanks loses an empty field and would shift those after it, so the count is
        // checked before any text.
        ASSERT_EQ(fields.size(), cells.GridColumnCount() - 1) << "shot " << shot;
        for (int column = 1; column < cells.GridColumnCount(); ++column) {
            ASSERT_EQ(cells.CellText(column, shot + 1).trimmed().toStdString(),
                      fields[column - 1].toStdString())
                << "shot " << shot << " (depth " << sorted[shot].depth << "), column " << column
                << " code " << cells.FieldCode(column);
        }
        ++compared;
    }
    // Every line has been used: the file holds no shot that the loop passed over.
    EXPECT_EQ(line, lines.size());
    EXPECT_GT(compared, 0);
}

// The lists and units are crossed with the samples on purpose, such as a mining hole with the oil
// and gas list, so agreement does not hang on a sample's usual settings.
const GridFileCase kGridFileCases[] = {
    {"CurvedMining", "curved_mining_hole.raw", "mining", false},
    {"CurvedOilGas", "curved_mining_hole.raw", "oilgas", false},
    {"CurvedAllFieldsFeet", "curved_mining_hole.raw", "all", true},
    {"OilGasWellFeet", "oil_gas_well_ft.raw", "oilgas", true},
    {"OilGasWellAllFields", "oil_gas_well_ft.raw", "all", false},
    {"MagneticInterference", "magnetic_interference.raw", "all", false},
    {"OldCalibration", "old_calibration.raw", "mining", false},
    {"NoDepths", "no_depths.raw", "all", false},
    {"HandAzimuths", "hand_azimuths.edt", "all", true},
    {"HandAzimuthsMining", "hand_azimuths.edt", "mining", false},
};

INSTANTIATE_TEST_SUITE_P(Samples, GridMatchesFilesTest, ::testing::ValuesIn(kGridFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
