/*
 * Runs SaveSurvey and SaveSurveyAs against scratch directories and compares the files, the prompt
 * log and the returned status with exact expectations. The SaveTest cases share a three-shot
 * survey, a Workspace and scripted prompts, while Snapshot turns a directory into a map of whole
 * files so that two states can be compared in one step. Failures are provoked through the fault
 * callback in SaveOptions: returning true makes a step fail, and the call also serves as the
 * moment to kill or pause the process. The later tests do that in child processes, to show that a
 * commit cut short or overlapped by another save still ends as one complete result set.
 */
#include "core/results/save_survey.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "core/common/messages.h"
#include "core/probe/probe_file.h"
#include "core/survey/trajectory.h"
#include "scratch_dir.h"

namespace velarn {
namespace {

using testing::ReadAll;
using testing::ScratchDir;
using testing::ScriptedPrompts;
using testing::WriteAll;

// Three shots straight down from a collar at depth 10, 20, 30, the last
// with a hand-entered azimuth.
std::vector<ShotRecord> ThreeShots() {
    std::vector<ShotRecord> shots(3);
    for (int i = 0; i < 3; ++i) {
        ShotRecord& s = shots[static_cast<std::size_t>(i)];
        s.shotId = i;
        // Times lie 30 seconds apart, so the third shot gets 1700000060 and an x acceleration of
        // 0.02. Both values reappear in the last .edt line that TextSaveWritesEdtPrnAndOut
        // expects.
        s.time = 1700000000u + 30u * static_cast<uint32_t>(i);
        s.depth = 10.0 * (i + 1);
        s.direction = {0, 0, -1};
        s.dip = -90;
        s.accelRaw = {0.01 * i, -0.02, 0.998};
        s.magRaw = {0.3, -0.1, 0.5};
        s.tempRaw = 0.25;
        s.magField = 55000;
    }
    // This edit count is what puts the asterisk on the last .out row, adds the two extra fields to
    // its .edt line, and makes a saved .edt ask before it is replaced. Tests that count questions
    // depend on exactly one shot having it.
    shots[2].azimuthEdits = 1;
    shots[2].azimuth = 123.45;
    return shots;
}

// Google Test builds a new fixture for each test, so directory, workspace, shots and prompt log
// start fresh. Within one test they carry over from save to save, which is why tests assign a new
// ScriptedPrompts before counting messages again.
class SaveTest : public ::testing::Test {
protected:
    ScratchDir dir;
    Workspace ws;
    // Save passes this array itself, not a copy, so sorting and computed positions can be read
    // back here afterwards.
    std::vector<ShotRecord> shots = ThreeShots();
    ScriptedPrompts prompts;

    // With the collar at elevation 300 and shots pointing straight down, depths 10, 20 and 30 must
    // come out at elevations 290, 280 and 270, with easting 100 and northing 200 unchanged.
    // FileFormat is left at its default, which the tests expect to produce the text files.
    void SetUp() override {
        ws.settings.DataDirectory = dir.dir();
        ws.resultName = "hole";
        ws.header.holeId = "H1";
        ws.header.serialNo = "RX07";
        ws.header.time = 1700000000;
        ws.header.collarEast = 100;
        ws.header.collarNorth = 200;
        ws.header.collarElevation = 300;
    }

    SaveStatus Save(const SaveOptions& options = {}, std::vector<std::string>* written = nullptr) {
        return SaveSurvey(shots.data(), static_cast<int32_t>(shots.size()), ws, prompts, options,
                          written);
    }

    // Maps file name to full content. Comparing two of these maps catches changed bytes, missing
    // files and leftover temporary files alike.
    std::map<std::string, std::string> Snapshot() const {
        std::map<std::string, std::string> files;
        for (const auto& name : dir.Names()) files[name] = ReadAll(dir.file(name));
        return files;
    }
};

TEST_F(SaveTest, TextSaveWritesEdtPrnAndOut) {
    std::vector<std::string> written;
    ASSERT_EQ(Save({}, &written), SaveStatus::Saved);
    // The reported order is .edt, .prn, .out, whereas the directory listing below is expected in
    // alphabetical order.
    EXPECT_EQ(written, (std::vector<std::string>{dir.file("hole.edt"), dir.file("hole.prn"),
                                                 dir.file("hole.out")}));
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"hole.edt", "hole.out", "hole.prn"}));

    const std::string out = ReadAll(dir.file("hole.out"));
    // Three shots give four rows because a collar row at depth 0 is put in front. The azimuth
    // 123.45 prints as +123.5, and the asterisk marks it as entered by hand.
    EXPECT_EQ(out,
              "H1           0.00  +100.00  +200.00  +300.00   -90.0    +0.0  55000.0   +0.0\n"
              "H1          10.00  +100.00  +200.00  +290.00   -90.0    +0.0  55000.0   +0.0\n"
              "H1          20.00  +100.00  +200.00  +280.00   -90.0    +0.0  55000.0   +0.0\n"
              "H1          30.00  +100.00  +200.00  +270.00   -90.0  +123.5  55000.0   +0.0 *\n");
    const std::string prn = ReadAll(dir.file("hole.prn"));
    const std::string titles =
        "HoleID      Depth  Easting Northing  Elevat.     Dip   Azim.  MagnMag DipMag\n";
    // The middle part of the header is taken from the file itself, so this pins down only the
    // frame: the time line comes first, "* Hole ID" follows it directly, and after the titles come
    // exactly the rows of the .out file.
    EXPECT_EQ(prn, std::string("* Time       : 1700000000\n") +
                       prn.substr(prn.find("* Hole ID"), prn.find(titles) - prn.find("* Hole ID")) +
                       titles + out);
    // Cuts the header at its last expected entry and puts that entry back, which shows that
    // nothing stands between the planned azimuth line and the column titles.
    EXPECT_EQ(prn.substr(0, prn.find(titles)),
              prn.substr(0, prn.find("* Planned Az.")) + "* Planned Az.: 0.0\n");

    const std::string edt = ReadAll(dir.file("hole.edt"));
    std::vector<std::string> lines;
    // Counts on the file ending with a newline: the last nl + 1 then equals edt.size() and ends
    // the loop.
    for (std::size_t pos = 0; pos < edt.size();) {
        const std::size_t nl = edt.find('\n', pos);
        lines.push_back(edt.substr(pos, nl - pos));
        pos = nl + 1;
    }
    // 15 header lines, 22 calibration lines starting with '#', and 4 records. The calibration
    // therefore occupies indexes 15 to 36 and the records 37 to 40.
    ASSERT_EQ(lines.size(), 15u + 22u + 4u);
    EXPECT_EQ(lines[15].front(), '#');
    // The calibration block is 1096 bytes, or 2192 hex digits. The last line holds the remaining
    // 92 after the 21 lines before it have taken 2100; the extra 1 is the '#'.
    EXPECT_EQ(lines[36].size(), 1u + 92u);
    // The collar record repeats the time and raw readings of the first shot, with depth 0.
    EXPECT_EQ(lines[37],
              "1700000000      0.000 +0.0000 -0.0200 +0.9980 +0.3000 -0.1000 +0.5000 +0.2500");
    EXPECT_EQ(
        lines[40],
        "1700000060     30.000 +0.0200 -0.0200 +0.9980 +0.3000 -0.1000 +0.5000 +0.2500 1 123.5");

    // The nine columns of a result row, from hole name to magnetic dip.
    EXPECT_EQ(ws.fieldList.count, 9);
    ASSERT_EQ(prompts.log.size(), 1u);
    EXPECT_EQ(prompts.log[0],
              "info: Output file information: Data saved to the following files:\n\n"
              "hole.edt (edited raw data file)\nhole.prn (results file with header information)\n"
              "hole.out (results file without header)\n\nThese files are located in directory\n" +
                  dir.dir());
}

TEST_F(SaveTest, WorksheetSaveWritesEdtAndWksOnly) {
    ws.settings.FileFormat = 'W';
    ASSERT_EQ(Save(), SaveStatus::Saved);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"hole.edt", "hole.wks"}));
    const std::string wks = ReadAll(dir.file("hole.wks"));
    // A 6-byte start record, 386 bytes of labels, a 17-byte declination cell, then 4 stations of
    // 22 cells at 17 bytes each, and a 4-byte end record: 409 + 1496 + 4 = 1909 bytes.
    EXPECT_EQ(wks.size(), 6u + 386u + 17u + 4u * 22u * 17u + 4u);
    EXPECT_EQ(wks.substr(wks.size() - 4), std::string("\x01\x00\x00\x00", 4));
    // The summary names the files written, not the text files of the other kind.
    ASSERT_EQ(prompts.log.size(), 1u);
    EXPECT_EQ(prompts.log[0],
              "info: Output file information: Data saved to the following files:\n\n"
              "hole.edt (edited raw data file)\nhole.wks (worksheet results file)\n"
              "\nThese files are located in directory\n" +
                  dir.dir());
}

// Row numbers are 16-bit: rows 2 to 32767 hold 32766 stations. A survey that
// needs more fails as a whole instead of losing its last stations.
TEST_F(SaveTest, WorksheetWithMoreStationsThanRowNumbers) {
    ws.settings.FileFormat = 'W';
    auto withShots = [](int n) {
        std::vector<ShotRecord> many(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            many[static_cast<std::size_t>(i)].shotId = i;
            many[static_cast<std::size_t>(i)].depth = 1.0 + i;  // + the collar station
            many[static_cast<std::size_t>(i)].direction = {0, 0, -1};
        }
        return many;
    };
    // With the collar station added, 32765 shots make 32766 stations, which fill rows 2 to 32767
    // exactly.
    shots = withShots(32765);
    ASSERT_EQ(Save(), SaveStatus::Saved);
    const std::string full = ReadAll(dir.file("hole.wks"));
    EXPECT_EQ(full.size(), 6u + 386u + 17u + 32766u * 22u * 17u + 4u);

    // One shot more needs row 32768. The save must notice this before it replaces anything, so the
    // full worksheet from the first save has to survive unchanged.
    shots = withShots(32766);
    prompts = ScriptedPrompts();
    EXPECT_EQ(Save(), SaveStatus::Failed);
    EXPECT_EQ(prompts.Count("ask"), 1);  // may the earlier worksheet be replaced?
    EXPECT_EQ(prompts.Count("warning"), 1);
    EXPECT_EQ(prompts.Count("warning: " + Message(kMsgCouldNotWrite)), 1);
    EXPECT_EQ(ReadAll(dir.file("hole.wks")), full);
}

// Only 'A' and 'W' select result files in these tests; with another letter the edited raw data is
// still saved and the call still succeeds.
TEST_F(SaveTest, OtherFileFormatWritesTheEdtOnly) {
    ws.settings.FileFormat = 'X';
    ASSERT_EQ(Save(), SaveStatus::Saved);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"hole.edt"}));
}

// Three shots at depth 0 add no stations of their own, so the worksheet has a single row of 22
// cells: 409 + 374 + 4 = 787 bytes.
TEST_F(SaveTest, ShotsAtTheCollarDepthGiveTheCollarRowOnly) {
    ws.settings.FileFormat = 'W';
    for (ShotRecord& s : shots) s.depth = 0;
    ASSERT_EQ(Save(), SaveStatus::Saved);
    EXPECT_EQ(ReadAll(dir.file("hole.wks")).size(), 6u + 386u + 17u + 22u * 17u + 4u);
}

TEST_F(SaveTest, OverwriteQuestionAnsweredNoKeepsEveryEarlierFile) {
    for (const char* name : {"hole.edt", "hole.out", "hole.prn"}) {
        WriteAll(dir.file(name), std::string("earlier ") + name);
    }
    const auto before = Snapshot();
    // The first script refuses at the .out question, the second accepts .out and refuses at .prn.
    // In both cases a refusal ends the save before any file changes, including one already agreed
    // to, and without a warning or summary.
    for (const std::vector<bool>& answers : {std::vector<bool>{false}, {true, false}}) {
        prompts = ScriptedPrompts();
        prompts.yesNoAnswers = answers;
        EXPECT_EQ(Save(), SaveStatus::Abandoned);
        EXPECT_EQ(Snapshot(), before);
        EXPECT_EQ(prompts.Count("warning"), 0);
        EXPECT_EQ(prompts.Count("info"), 0);
    }
    // The log still holds the second script's run, so it shows both questions and their order.
    EXPECT_EQ(prompts.log[0], "ask: File name already exists. Overwrite?\n" + dir.file("hole.out"));
    EXPECT_EQ(prompts.log[1], "ask: File name already exists. Overwrite?\n" + dir.file("hole.prn"));

    // A fresh ScriptedPrompts without answers lets the questions pass as yes. The placeholder .edt
    // contains no hand-entered azimuth, which is why it needs no question here.
    prompts = ScriptedPrompts();
    ASSERT_EQ(Save(), SaveStatus::Saved);
    EXPECT_EQ(prompts.Count("ask"), 2);  // the .edt is replaced without a question
    EXPECT_NE(ReadAll(dir.file("hole.edt")), before.at("hole.edt"));
}

// An .edt with hand-entered azimuths holds the user's corrections: it is not
// replaced without a question naming it and what it holds.
TEST_F(SaveTest, ReplacingAnEdtWithHandEnteredAzimuthsAsksFirst) {
    ASSERT_EQ(Save(), SaveStatus::Saved);  // one hand-entered azimuth
    const auto before = Snapshot();
    prompts = ScriptedPrompts();
    prompts.yesNoAnswers = {false};
    EXPECT_EQ(Save(), SaveStatus::Abandoned);
    EXPECT_EQ(Snapshot(), before);
    ASSERT_EQ(prompts.Count("ask"), 1);
    EXPECT_EQ(prompts.log[0], "ask: File name already exists. Overwrite?\n" + dir.file("hole.edt") +
                                  "\nIt holds 1 hand-entered azimuth.");

    // The .edt question comes on top of the two for .out and .prn, hence three answers.
    prompts = ScriptedPrompts();
    prompts.yesNoAnswers = {true, true, true};
    EXPECT_EQ(Save(), SaveStatus::Saved);
    EXPECT_EQ(prompts.Count("ask"), 3);
}

// Every point where a save can fail: it shows one message, and every earlier
// file stays exactly as it was, with nothing left beside it.
TEST_F(SaveTest, InjectedFailuresKeepEveryEarlierFile) {
    // One row of the table: which output fails at which point, and the message the user must see.
    // Failing to create an output reports an opening error; the other points report a write error.
    struct Case {
        const char* name;
        char format;
        OutputKind kind;
        FaultPoint point;
        int nth;  // fail the nth time (1-based) that kind and point come up
        int message;
    };
    // The write numbers follow from the four stations. For the .edt, write 1 is the header, 2 the
    // calibration, 3 the collar record and 4 to 6 the shots. The .prn has header, titles, then
    // stations, the .out only stations 1 to 4, and the .wks header, rows 2 to 5 and end 6.
    // Changing how an output is split into writes shifts these numbers.
    const Case cases[] = {
        {"edt create", 'A', OutputKind::Edt, FaultPoint::Create, 1, kMsgErrorOpeningOutput},
        {"edt header", 'A', OutputKind::Edt, FaultPoint::Write, 1, kMsgCouldNotWrite},
        {"out create", 'A', OutputKind::Out, FaultPoint::Create, 1, kMsgErrorOpeningOutput},
        {"prn create", 'A', OutputKind::Prn, FaultPoint::Create, 1, kMsgErrorOpeningOutput},
        {"edt calibration", 'A', OutputKind::Edt, FaultPoint::Write, 2, kMsgCouldNotWrite},
        {"prn header", 'A', OutputKind::Prn, FaultPoint::Write, 1, kMsgCouldNotWrite},
        {"prn titles", 'A', OutputKind::Prn, FaultPoint::Write, 2, kMsgCouldNotWrite},
        {"edt collar record", 'A', OutputKind::Edt, FaultPoint::Write, 3, kMsgCouldNotWrite},
        {"edt last record", 'A', OutputKind::Edt, FaultPoint::Write, 6, kMsgCouldNotWrite},
        {"prn station", 'A', OutputKind::Prn, FaultPoint::Write, 4, kMsgCouldNotWrite},
        {"out first station", 'A', OutputKind::Out, FaultPoint::Write, 1, kMsgCouldNotWrite},
        {"out last station", 'A', OutputKind::Out, FaultPoint::Write, 4, kMsgCouldNotWrite},
        {"edt finish", 'A', OutputKind::Edt, FaultPoint::Finish, 1, kMsgCouldNotWrite},
        {"out finish", 'A', OutputKind::Out, FaultPoint::Finish, 1, kMsgCouldNotWrite},
        {"edt replace", 'A', OutputKind::Edt, FaultPoint::Replace, 1, kMsgCouldNotWrite},
        {"prn replace", 'A', OutputKind::Prn, FaultPoint::Replace, 1, kMsgCouldNotWrite},
        {"out replace", 'A', OutputKind::Out, FaultPoint::Replace, 1, kMsgCouldNotWrite},
        {"wks create", 'W', OutputKind::Wks, FaultPoint::Create, 1, kMsgErrorOpeningOutput},
        {"wks header", 'W', OutputKind::Wks, FaultPoint::Write, 1, kMsgCouldNotWrite},
        {"wks row", 'W', OutputKind::Wks, FaultPoint::Write, 3, kMsgCouldNotWrite},
        {"wks end", 'W', OutputKind::Wks, FaultPoint::Write, 6, kMsgCouldNotWrite},
        {"wks replace", 'W', OutputKind::Wks, FaultPoint::Replace, 1, kMsgCouldNotWrite},
    };
    // Earlier files of both formats are put in place, so text and worksheet cases alike have
    // something to lose.
    for (const char* name : {"hole.edt", "hole.out", "hole.prn", "hole.wks"}) {
        WriteAll(dir.file(name), std::string("earlier ") + name);
    }
    // Taken once for the whole loop: a case that altered the directory would also make the cases
    // after it fail.
    const auto before = Snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ws.settings.FileFormat = c.format;
        prompts = ScriptedPrompts();
        int seen = 0;
        SaveOptions options;
        options.faults = [&](OutputKind kind, FaultPoint point) {
            // The order of the conditions matters: short-circuiting increments seen only when kind
            // and point both match, so it counts just the occurrences this case is about.
            return kind == c.kind && point == c.point && ++seen == c.nth;
        };
        EXPECT_EQ(Save(options), SaveStatus::Failed);
        // Proves that the fault was really reached, and that the save did not come back to the
        // same point after failing there.
        EXPECT_EQ(seen, c.nth);
        EXPECT_EQ(prompts.Count("warning"), 1);
        EXPECT_EQ(prompts.Count("warning: " + Message(c.message)), 1);
        EXPECT_EQ(prompts.Count("info"), 0);
        EXPECT_EQ(Snapshot(), before);
    }
    // The same files save once nothing fails.
    ws.settings.FileFormat = 'A';
    EXPECT_EQ(Save(), SaveStatus::Saved);
}

// The .out comes last in the commit order, after .edt and .prn. With no earlier files to restore,
// undoing the commit means removing the new ones completely.
TEST_F(SaveTest, FailedSaveIntoEmptyDirectoryLeavesNothing) {
    SaveOptions options;
    options.faults = [](OutputKind kind, FaultPoint point) {
        return kind == OutputKind::Out && point == FaultPoint::Replace;
    };
    EXPECT_EQ(Save(options), SaveStatus::Failed);
    EXPECT_TRUE(dir.Names().empty());
}

TEST_F(SaveTest, MissingDirectoryIsReportedAsOpeningError) {
    ws.settings.DataDirectory = dir.file("absent/");
    EXPECT_EQ(Save(), SaveStatus::Failed);
    // Comparing the whole log also rules out a question or a second message.
    EXPECT_EQ(prompts.log, (std::vector<std::string>{"warning: Error opening output file"}));
}

TEST_F(SaveTest, ResultNameNeverLeavesTheDataDirectory) {
    std::filesystem::create_directory(dir.file("data"));
    ws.settings.DataDirectory = dir.file("data/");
    // Just the last path component is used, so this name saves as data/escape.edt.
    ws.resultName = "../../escape";
    ASSERT_EQ(Save(), SaveStatus::Saved);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"data"}));
    EXPECT_TRUE(std::filesystem::exists(dir.file("data/escape.edt")));
    // Here the last component is itself "..", which leaves no usable file name, so the save fails.
    ws.resultName = "..";
    EXPECT_EQ(Save(), SaveStatus::Failed);
    // A backslash separates path components just like a slash, a missing slash after the directory
    // is added, and an empty directory yields the bare name.
    EXPECT_EQ(ResultPathBase("/d/", "a\\b"), "/d/b");
    EXPECT_EQ(ResultPathBase("/d", "b"), "/d/b");
    EXPECT_EQ(ResultPathBase("", "b"), "b");
}

// The caller's own array ends up sorted and also receives the computed positions: the deepest shot
// is back at index 2 with elevation 300 - 30 = 270.
TEST_F(SaveTest, UnsortedShotsAreSortedFirst) {
    std::swap(shots[0], shots[2]);
    ASSERT_EQ(Save(), SaveStatus::Saved);
    EXPECT_EQ(shots[0].depth, 10);
    EXPECT_EQ(shots[2].depth, 30);
    EXPECT_EQ(shots[2].elevation, 270);
}

TEST_F(SaveTest, SaveAsChoosesDirectoryNameAndKind) {
    std::filesystem::create_directory(dir.file("other"));
    SettingsStore store(dir.file("velarn.ini"));
    // Only the last extension is taken off and its case is ignored: New.Hole.WKS selects format
    // 'W' and the name New.Hole, and the file is written with a lower-case .wks. Directory and
    // format go into both the workspace and the settings store.
    ASSERT_EQ(SaveSurveyAs(shots.data(), 3, ws, store, prompts, dir.file("other/New.Hole.WKS")),
              SaveStatus::Saved);
    EXPECT_EQ(ws.settings.DataDirectory, dir.file("other/"));
    EXPECT_EQ(ws.settings.FileFormat, 'W');
    EXPECT_EQ(ws.resultName, "New.Hole");
    EXPECT_EQ(store.ReadSetting("data", "DataDirectory", ""), dir.file("other/"));
    EXPECT_EQ(store.ReadSetting("data", "FileFormat", ""), "W");
    EXPECT_TRUE(std::filesystem::exists(dir.file("other/New.Hole.wks")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("other/New.Hole.edt")));

    // A name without an extension selects the text format, even though the previous call left 'W'
    // in the workspace.
    ASSERT_EQ(SaveSurveyAs(shots.data(), 3, ws, store, prompts, dir.file("other/plain")),
              SaveStatus::Saved);
    EXPECT_EQ(ws.settings.FileFormat, 'A');
    EXPECT_EQ(store.ReadSetting("data", "FileFormat", ""), "A");
    EXPECT_TRUE(std::filesystem::exists(dir.file("other/plain.out")));
}

// Process a file, reopen the .edt it wrote, process that: the results are the
// same, and saving the reopened survey adds no further collar record.
TEST(SaveRoundTrip, EdtReadsBackToTheSameResults) {
    const std::string samples = std::string(VELARN_TEST_DATA) + "/../../samples/";
    for (const char* sample : {"curved_mining_hole.raw", "hand_azimuths.edt", "oil_gas_well_ft.raw",
                               "old_calibration.raw"}) {
        SCOPED_TRACE(sample);
        ScratchDir first, second, third;
        // One open-and-save cycle with its own workspace, so nothing but the file carries over to
        // the next cycle. It returns the number of shots read, not the number written; a collar
        // record added by the save therefore shows up only in the next cycle's count.
        auto process = [](const std::string& path, const std::string& outDir,
                          const std::string& name) {
            Workspace ws;
            ws.settings.DataDirectory = outDir;
            ScriptedPrompts prompts;
            prompts.inputAnswers = {name};
            std::vector<ShotRecord> shots;
            EXPECT_TRUE(ReadSurveyFile(path, ws, prompts, shots, PairChoice::Raw));
            SortShots(shots.data(), static_cast<int32_t>(shots.size()));
            ws.resultName = name;
            SaveOptions options;
            options.showSummary = false;
            EXPECT_EQ(
                SaveSurvey(shots.data(), static_cast<int32_t>(shots.size()), ws, prompts, options),
                SaveStatus::Saved);
            return shots.size();
        };
        const std::size_t n1 = process(samples + sample, first.dir(), "r");
        const std::size_t n2 = process(first.file("r.edt"), second.dir(), "r");
        const std::size_t n3 = process(second.file("r.edt"), third.dir(), "r");
        EXPECT_GE(n2, n1);
        EXPECT_LE(n2, n1 + 1);  // the collar record, when the first shot lies below the collar
        // The file reopened here already starts with its collar record, so the count must have
        // settled.
        EXPECT_EQ(n3, n2);
        // Results are compared between the first two cycles. The .edt files are compared one cycle
        // later, when both were written from an .edt that a save had produced.
        EXPECT_EQ(ReadAll(second.file("r.out")), ReadAll(first.file("r.out")));
        EXPECT_EQ(ReadAll(second.file("r.prn")), ReadAll(first.file("r.prn")));
        EXPECT_EQ(ReadAll(third.file("r.edt")), ReadAll(second.file("r.edt")));

        // The calibration block is written whole: 22 lines, and a block read
        // from an older file keeps its 0xFF bytes from offset 426 on.
        const std::string edt = ReadAll(first.file("r.edt"));
        // Joins the calibration lines without their '#', so that byte offset n of the block is
        // found at digit 2 * n.
        std::string hex;
        int calibrationLines = 0;
        for (std::size_t pos = 0; pos < edt.size();) {
            const std::size_t nl = edt.find('\n', pos);
            if (edt[pos] == '#') {
                hex += edt.substr(pos + 1, nl - pos - 1);
                ++calibrationLines;
            }
            pos = nl + 1;
        }
        EXPECT_EQ(calibrationLines, 22);
        // An assertion that stops the test, because the substr below needs the full length. For
        // the old block it checks 1096 - 426 = 670 bytes, or 1340 digits.
        ASSERT_EQ(hex.size(), 2u * 1096u);
        if (std::string(sample) == "old_calibration.raw") {
            EXPECT_EQ(hex.substr(2 * 426), std::string(2 * (1096 - 426), 'f'));
        }
    }
}

}  // namespace
}  // namespace velarn

namespace velarn {
namespace {

// Two result sets of one name, "old" and "new", as whole files.
struct ResultSets {
    // Keyed by file name. The second set is called fresh because new is a C++ keyword.
    std::map<std::string, std::string> old, fresh;
};

std::map<std::string, std::string> Snapshot(const ScratchDir& dir) {
    std::map<std::string, std::string> files;
    for (const auto& name : dir.Names()) files[name] = ReadAll(dir.file(name));
    return files;
}

// Saves the three-shot survey of hole `holeId` as "hole" into `directory`.
SaveStatus SaveHole(const std::string& directory, const std::string& holeId,
                    const FaultInjector& faults = {}, Prompts* prompts = nullptr) {
    Workspace ws;
    ws.settings.DataDirectory = directory;
    ws.resultName = "hole";
    ws.header.holeId = holeId;
    ws.header.time = 1700000000;
    std::vector<ShotRecord> shots = ThreeShots();
    // Moves the depths to 10.5, 20.5 and 30.5, so the .edt, .prn and .out all differ from those of
    // the "old" hole and a mixture of the two sets cannot pass as either.
    if (holeId != "old") {
        for (ShotRecord& s : shots) s.depth += 0.5;
    }
    ScriptedPrompts yes;
    SaveOptions options;
    options.showSummary = false;
    options.faults = faults;
    return SaveSurvey(shots.data(), 3, ws, prompts != nullptr ? *prompts : yes, options);
}

// Makes the reference sets by undisturbed saves into separate empty directories. This works
// because the header and shot times are fixed, so that the same survey saves to the same bytes
// each time.
ResultSets MakeSets() {
    ResultSets sets;
    ScratchDir a, b;
    EXPECT_EQ(SaveHole(a.dir(), "old"), SaveStatus::Saved);
    EXPECT_EQ(SaveHole(b.dir(), "new"), SaveStatus::Saved);
    sets.old = Snapshot(a);
    sets.fresh = Snapshot(b);
    return sets;
}

// Where the save is killed: the nth time the point comes up (any output).
struct KillCase {
    // Becomes part of the generated test name, so it may contain only letters, digits and
    // underscores and must be unique.
    const char* name;
    FaultPoint point;
    int nth;
};

// Google Test finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

// What happens first in the directory after the kill; either one has to trigger the recovery.
enum class NextStep { Open, Save };

class KilledSaveTest : public ::testing::TestWithParam<std::tuple<KillCase, NextStep>> {};

// A save killed (SIGKILL) anywhere, from writing its outputs to the last step
// of its commit: once the next Open or save of that directory has run, the
// directory holds the old set or the new set byte for byte and nothing else.
TEST_P(KilledSaveTest, LeavesAWholeSetOnceRecovered) {
    const auto [kill, next] = GetParam();
    const ResultSets sets = MakeSets();
    ScratchDir dir;
    ASSERT_EQ(SaveHole(dir.dir(), "old"), SaveStatus::Saved);

    // The kill needs a child process because SIGKILL cannot be caught and would end the test
    // program as well. The capture kill = kill makes an ordinary copy, since C++17 lambdas cannot
    // capture a structured binding directly.
    const int status = testing::InChild([&, kill = kill] {
        int seen = 0;
        const FaultInjector faults = [&](OutputKind, FaultPoint point) {
            if (point == kill.point && ++seen == kill.nth) ::raise(SIGKILL);
            return false;
        };
        SaveHole(dir.dir(), "new", faults);
        return 0;  // the step never came
    });
    // A child ended by a signal is reported as 128 plus the signal number, here 137. If the chosen
    // step never came, the child returns 0 and the test stops here.
    ASSERT_EQ(status, 128 + SIGKILL);

    ScriptedPrompts prompts;
    if (next == NextStep::Open) {
        // The opened file lies outside the damaged directory, which is known to the reader only as
        // the DataDirectory. Recovery must therefore depend on that setting and not on where the
        // opened file is.
        ScratchDir elsewhere;
        WriteAll(elsewhere.file("h.edt"), sets.old.at("hole.edt"));
        Workspace ws;
        ws.settings.DataDirectory = dir.dir();
        std::vector<ShotRecord> shots;
        prompts.inputAnswers = {"reopened"};
        ASSERT_TRUE(ReadSurveyFile(elsewhere.file("h.edt"), ws, prompts, shots));
        const auto after = Snapshot(dir);
        EXPECT_TRUE(after == sets.old || after == sets.fresh) << ::testing::PrintToString(dir.Names());
    } else {
        // This save writes the "new" survey itself, so unlike after an Open only the new set is
        // acceptable.
        ASSERT_EQ(SaveHole(dir.dir(), "new", {}, &prompts), SaveStatus::Saved);
        EXPECT_EQ(Snapshot(dir), sets.fresh) << ::testing::PrintToString(dir.Names());
    }
    // What was set right is said once at most.
    EXPECT_LE(prompts.Count("info: " + Message(kMsgOutputFileInformation) + ": An interrupted save"), 1);
}

// A commit of three files over three earlier ones has twelve steps: the
// lock, three second names, the record, three renames, the record removed,
// three second names removed.
std::vector<KillCase> KillCases() {
    static const char* const kStepNames[] = {
        "Locked",          "EdtKeptAside",  "PrnKeptAside", "OutKeptAside",
        "RecordWritten",   "EdtReplaced",   "PrnReplaced",  "OutReplaced",
        "RecordRemoved",   "EdtAsideGone",  "PrnAsideGone", "OutAsideGone"};
    std::vector<KillCase> cases = {{"Writing", FaultPoint::Write, 5},
                                   {"Finishing", FaultPoint::Finish, 2}};
    // The position in the name list is the step number, with nth counting from 1: index 5,
    // "EdtReplaced", is the sixth step. The names must stay in the order in which the commit
    // reports its steps.
    for (int i = 0; i < 12; ++i) cases.push_back({kStepNames[i], FaultPoint::CommitStep, i + 1});
    return cases;
}

// Combines 14 kill points with 2 next steps into 28 tests, with names such as LockedThenOpen.
INSTANTIATE_TEST_SUITE_P(
    Steps, KilledSaveTest,
    ::testing::Combine(::testing::ValuesIn(KillCases()),
                       ::testing::Values(NextStep::Open, NextStep::Save)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == NextStep::Open ? "ThenOpen" : "ThenSave");
    });

// Two saves of one name at once: the first is held in the middle of its
// commit until the second has written all its outputs; the directory then
// holds the second's set whole, never a mix.
TEST(ConcurrentSaves, GiveOneWholeSet) {
    ScratchDir other;
    ASSERT_EQ(SaveHole(other.dir(), "second"), SaveStatus::Saved);
    const auto second = Snapshot(other);
    ScratchDir dir;
    ASSERT_EQ(SaveHole(dir.dir(), "old"), SaveStatus::Saved);

    // Three one-way signals: paused tells the parent that the first save has stopped, resume lets
    // it go on, and written tells that the second save has finished its outputs. They are opened
    // before the children start so that both inherit them.
    int paused[2], resume[2], written[2];
    ASSERT_EQ(::pipe(paused), 0);
    ASSERT_EQ(::pipe(resume), 0);
    ASSERT_EQ(::pipe(written), 0);
    char byte = 0;
    const pid_t first = testing::StartChild([&] {
        int steps = 0;
        const FaultInjector faults = [&](OutputKind, FaultPoint point) {
            // Held after its .edt was replaced.
            if (point == FaultPoint::CommitStep && ++steps == 6) {
                char c = 1;
                if (::write(paused[1], &c, 1) != 1 || ::read(resume[0], &c, 1) != 1) ::_exit(3);
            }
            return false;
        };
        return SaveHole(dir.dir(), "first", faults) == SaveStatus::Saved ? 0 : 1;
    });
    // The second save starts only after this byte arrives, so the first is certain to be in
    // mid-commit by then.
    ASSERT_EQ(::read(paused[0], &byte, 1), 1);
    const pid_t later = testing::StartChild([&] {
        int finished = 0;
        const FaultInjector faults = [&](OutputKind, FaultPoint point) {
            // A text save has three outputs, so the third Finish means that all of them are
            // written and only the commit remains.
            if (point == FaultPoint::Finish && ++finished == 3) {
                char c = 1;
                if (::write(written[1], &c, 1) != 1) ::_exit(3);
            }
            return false;
        };
        return SaveHole(dir.dir(), "second", faults) == SaveStatus::Saved ? 0 : 1;
    });
    ASSERT_EQ(::read(written[0], &byte, 1), 1);
    // Releasing the first save only now makes the two overlap. The second has to commit after it,
    // which is why its set is the one expected at the end.
    ASSERT_EQ(::write(resume[1], &byte, 1), 1);
    EXPECT_EQ(testing::WaitChild(first), 0);
    EXPECT_EQ(testing::WaitChild(later), 0);
    for (int fd : {paused[0], paused[1], resume[0], resume[1], written[0], written[1]}) ::close(fd);
    EXPECT_EQ(Snapshot(dir), second);
}

}  // namespace
}  // namespace velarn
