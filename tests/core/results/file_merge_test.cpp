/*
 * Checks that MergeFiles joins result files in the order given, leaves an earlier output alone
 * when an input fails, and moves the data directory when an input lies elsewhere. Each test writes
 * small inputs to a scratch directory, calls the fixture's Merge, then looks at the status, the
 * output bytes or the logged prompts. Settings, store and prompts carry over between calls within
 * one test.
 */
#include "core/results/file_merge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/settings/machine_store.h"
#include "scratch_dir.h"

namespace velarn {
namespace {

using testing::ReadAll;
using testing::ScopedEnv;
using testing::ScratchDir;
using testing::ScriptedPrompts;
using testing::WriteAll;

class MergeTest : public ::testing::Test {
protected:
    // Declared first because the paths of the two stores below are built from it, and members are
    // initialised in this order.
    ScratchDir dir;
    ScopedEnv machine{"VELARN_MACHINE_STORE", dir.file("machine.ini")};
    SettingsStore store{dir.file("velarn.ini")};
    SurveySettings settings;
    ScriptedPrompts prompts;

    // Makes the scratch directory the data directory, so a merge of files directly in it changes
    // no setting.
    void SetUp() override { settings.DataDirectory = dir.dir(); }

    MergeStatus Merge(const std::string& out, const std::vector<std::string>& names) {
        std::vector<std::string> paths;
        for (const auto& n : names) paths.push_back(dir.file(n));
        return MergeFiles(dir.file(out), paths, settings, store, prompts);
    }
};

TEST_F(MergeTest, ConcatenatesLinesInTheOrderGiven) {
    WriteAll(dir.file("a.out"), "a1\na2\n");
    WriteAll(dir.file("b.out"), "b1\nb2\nb3\n");
    WriteAll(dir.file("empty.out"), "");
    ASSERT_EQ(Merge("m.out", {"b.out", "empty.out", "a.out"}), MergeStatus::Merged);
    EXPECT_EQ(ReadAll(dir.file("m.out")), "b1\nb2\nb3\na1\na2\n");
    EXPECT_EQ(prompts.log,
              (std::vector<std::string>{"info: Output file information: Merged data file saved"}));
    // Same directory: neither the settings file nor the machine store is written.
    EXPECT_FALSE(std::filesystem::exists(dir.file("velarn.ini")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("machine.ini")));
}

TEST_F(MergeTest, LastLineWithoutBreakIsCarriedOverAndEnded) {
    const std::string longLine(1000, 'x');  // longer than the old 299-character buffer
    WriteAll(dir.file("a.out"), "a1\n" + longLine);
    WriteAll(dir.file("w.out"), "w1\r\nw2");
    WriteAll(dir.file("b.out"), "b1\n");
    // A missing last break is added in the style of its own file: LF for a.out, CR LF for w.out,
    // whose earlier line ends that way.
    ASSERT_EQ(Merge("m.out", {"a.out", "w.out", "b.out"}), MergeStatus::Merged);
    EXPECT_EQ(ReadAll(dir.file("m.out")), "a1\n" + longLine + "\nw1\r\nw2\r\nb1\n");
}

TEST_F(MergeTest, MergedFileMayBeAnInput) {
    WriteAll(dir.file("a.out"), "a1\n");
    WriteAll(dir.file("b.out"), "b1\n");
    // The line a1 survives only if the inputs are read before the output replaces a.out.
    ASSERT_EQ(Merge("a.out", {"a.out", "b.out"}), MergeStatus::Merged);
    EXPECT_EQ(ReadAll(dir.file("a.out")), "a1\nb1\n");
}

TEST_F(MergeTest, InputFromAnotherDirectoryMovesTheDataDirectory) {
    std::filesystem::create_directory(dir.file("other"));
    WriteAll(dir.file("other/a.out"), "a1\n");
    ASSERT_EQ(Merge("m.out", {"other/a.out"}), MergeStatus::Merged);
    // The new directory goes to three places: the settings in memory, the settings file and the
    // machine store.
    EXPECT_EQ(settings.DataDirectory, dir.file("other/"));
    EXPECT_EQ(store.ReadSetting("data", "DataDirectory", ""), dir.file("other/"));
    auto machineStore = MachineStore::OpenFile(dir.file("machine.ini"));
    ASSERT_TRUE(machineStore);
    EXPECT_EQ(machineStore->ReadValue(kDatapathValue), dir.file("other/"));
}

TEST_F(MergeTest, MissingInputKeepsTheEarlierMergedFile) {
    WriteAll(dir.file("m.out"), "earlier\n");
    WriteAll(dir.file("a.out"), "a1\n");
    // The first input can be read, so the failure comes after output could have begun; the old
    // file must still be whole and no partial one left beside it.
    EXPECT_EQ(Merge("m.out", {"a.out", "missing.out"}), MergeStatus::InputError);
    EXPECT_EQ(prompts.log, (std::vector<std::string>{"warning: Error opening input file"}));
    EXPECT_EQ(ReadAll(dir.file("m.out")), "earlier\n");
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.out", "m.out"}));
    // A directory given as an input cannot be read either.
    std::filesystem::create_directory(dir.file("sub"));
    prompts = ScriptedPrompts();
    EXPECT_EQ(Merge("m.out", {"a.out", "sub"}), MergeStatus::InputError);
    EXPECT_EQ(ReadAll(dir.file("m.out")), "earlier\n");
}

TEST_F(MergeTest, OutputThatCannotBeCreated) {
    WriteAll(dir.file("a.out"), "a1\n");
    EXPECT_EQ(Merge("absent/m.out", {"a.out"}), MergeStatus::OutputError);
    EXPECT_EQ(prompts.log, (std::vector<std::string>{"warning: Error opening output file"}));
    EXPECT_EQ(Merge("x.out", {}), MergeStatus::NothingToDo);
}

}  // namespace
}  // namespace velarn
