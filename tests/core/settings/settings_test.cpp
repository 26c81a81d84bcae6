/*
 * Checks how the settings file is read into the settings and header structures and how single keys
 * are written back. Loading goes from file text through SettingsStore to LoadSettings, which
 * supplies defaults for missing keys and lets the machine store's directories win over the file's.
 * Writing tests compare the file's bytes, so comments, line ends, encoding and unrelated keys
 * count as part of the result. Tests that need another environment nest further overrides inside
 * the fixture's. The closing tests cover time and number text, the choice of the settings path and
 * the recent files list.
 */
#include "core/settings/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/settings/machine_store.h"
#include "core/settings/recent_files.h"
#include "core/settings/settings_store.h"
#include "scratch_dir.h"

namespace velarn {
namespace {

using testing::ReadAll;
using testing::ScopedEnv;
using testing::ScratchDir;
using testing::WriteAll;

// Every test gets its own machine store, so nothing touches the real one.
class SettingsTest : public ::testing::Test {
protected:
    // Declared before machine, whose path comes from dir; destruction runs in reverse, so the
    // variable is restored before the directory goes.
    ScratchDir dir;
    ScopedEnv machine{"VELARN_MACHINE_STORE", dir.file("machine.ini")};

    // Replaces velarn.ini and loads it into fresh structures, so repeated calls in one test do not
    // affect each other through the file or the settings.
    SurveySettings Load(const std::string& content, SurveyHeader* headerOut = nullptr) {
        WriteAll(dir.file("velarn.ini"), content);
        SettingsStore store(dir.file("velarn.ini"));
        SurveySettings settings;
        SurveyHeader header;
        LoadSettings(store, settings, header);
        if (headerOut) *headerOut = header;
        return settings;
    }
};

TEST_F(SettingsTest, EmptyFileGivesTheDefaults) {
    SurveyHeader header;
    // Stale values go in on purpose: loading must overwrite a field whose key is missing, not
    // leave it.
    header.client = "left over";
    header.declination = 7;
    WriteAll(dir.file("velarn.ini"), "");
    SettingsStore store(dir.file("velarn.ini"));
    SurveySettings s;
    s.Port = 5;
    LoadSettings(store, s, header);

    EXPECT_EQ(header.client, "");
    EXPECT_EQ(header.declination, 0);
    EXPECT_EQ(s.Port, 0);  // the loader reads Port with default 0
    EXPECT_EQ(s.DumpSpeed, "3");
    EXPECT_EQ(s.LengthUnit, "m");
    EXPECT_EQ(s.LengthFactor, 1.0);
    EXPECT_EQ(s.AngleUnit, "\xC2\xB0");
    EXPECT_EQ(s.AngleFactor, 1.0);
    EXPECT_EQ(s.MagFieldNormal, 60000);
    EXPECT_EQ(s.MagFieldSpread, 0);
    EXPECT_FALSE(s.CheckField);
    EXPECT_FALSE(s.CheckDip);
    EXPECT_TRUE(s.MiningMode);
    EXPECT_TRUE(s.ZeroHorizontal);
    EXPECT_TRUE(s.ZeroAngleDown);
    EXPECT_FALSE(s.DipPosDown);
    EXPECT_TRUE(s.ElevationPositiveUp);
    EXPECT_FALSE(s.HighResAngle);
    EXPECT_FALSE(s.LinkadeProc);
    EXPECT_EQ(s.DataFormat, "!1 !2 !3 !4 !5 !6 !7 !11 !12");
    EXPECT_EQ(s.FileFormat, 'A');
    EXPECT_EQ(s.DataDirectory, "");
    EXPECT_EQ(s.SyncDirectory, "");
    EXPECT_EQ(s.Threshold, 50);
    EXPECT_EQ(s.TimeInterval, 10);
    EXPECT_EQ(s.DepthInterval, 10);
    EXPECT_FALSE(s.PrintColour);
    EXPECT_TRUE(s.EqualScales);
    EXPECT_FALSE(s.WantsUserIncrement);
    EXPECT_EQ(s.UserDepthIncrement, 100.0);
}

// The mode picks the default format only when DataFormat is missing; a stored "!2,!6" comes back
// unchanged, delimiter included.
TEST_F(SettingsTest, DataFormatDefaultFollowsTheMiningModeJustRead) {
    EXPECT_EQ(Load("[operation]\nMiningMode=n\n").DataFormat, "!2 !6 !7 !5 !4 !3 !21 !22 !23");
    EXPECT_EQ(Load("[operation]\nMiningMode=n\n[data]\nDataFormat=!2,!6\n").DataFormat, "!2,!6");
}

// The first character decides, so "yes please" is true and "Y" false. A key with an empty value
// counts as no: ZeroHorizontal is false here although its default is true.
TEST_F(SettingsTest, YesNoTakesOnlyALowerCaseY) {
    SurveySettings s = Load(
        "[operation]\nHighResAngle=Y\nLinkadeProc=yes please\nZeroHorizontal=\n"
        "DipPosDown=y\n[display]\nEqualScales=N\n");
    EXPECT_FALSE(s.HighResAngle);
    EXPECT_TRUE(s.LinkadeProc);
    EXPECT_FALSE(s.ZeroHorizontal);
    EXPECT_TRUE(s.DipPosDown);
    EXPECT_FALSE(s.EqualScales);
}

// A bad value is not treated like a missing one: Threshold=abc gives 0, not the default 50, while
// the two factors fall back to 1. CheckField follows from the spread being non-zero, 5 here, and
// CheckDip stays off at 0.
TEST_F(SettingsTest, NumbersThatDoNotParse) {
    WriteAll(dir.file("velarn.ini"),
             "[units]\nLengthFactor=abc\nAngleFactor=0\n[data]\nThreshold=abc\n"
             "[operation]\nMagFieldNormal=12.5xyz\nMagFieldSpread=5\nMagDipSpread=0\n");
    SettingsStore store(dir.file("velarn.ini"));
    SurveySettings s;
    SurveyHeader header;
    LoadSettings(store, s, header);
    EXPECT_EQ(s.LengthFactor, 1.0);
    EXPECT_EQ(s.AngleFactor, 1.0);  // a zero factor would make every value infinite
    EXPECT_EQ(s.Threshold, 0);
    EXPECT_EQ(s.MagFieldNormal, 12.5);  // "%lf" takes the number in front
    EXPECT_TRUE(s.CheckField);
    EXPECT_FALSE(s.CheckDip);

    SurveySettings fresh = Load("[data]\nThreshold=abc\n[units]\nLengthFactor=0.3048\n");
    EXPECT_EQ(fresh.Threshold, 0);
    EXPECT_EQ(fresh.LengthFactor, 0.3048);

    // Texts that name no finite number do not parse either.
    for (const char* text : {"nan", "inf", "-inf", "1e999"}) {
        // 1e999 is beyond the range of a double. The result is 0, not the DepthInterval default of
        // 10 or the MagFieldNormal default of 60000.
        SurveySettings odd = Load(std::string("[hole]\nDepthInterval=") + text +
                                  "\n[operation]\nMagFieldNormal=" + text + "\n");
        EXPECT_EQ(odd.DepthInterval, 0) << text;
        EXPECT_EQ(odd.MagFieldNormal, 0) << text;
    }
}

TEST_F(SettingsTest, AngleUnitFirstCharacterBecomesTheDegreeSign) {
    EXPECT_EQ(Load("[units]\nAngleUnit=d\n").AngleUnit, "\xC2\xB0");
    EXPECT_EQ(Load("[units]\nAngleUnit=g\n").AngleUnit, "g");
    EXPECT_EQ(Load("[units]\nAngleUnit=\n").AngleUnit, "\xC2\xB0");
    EXPECT_EQ(Load("[units]\nAngleUnit=\xC2\xB0\n").AngleUnit, "\xC2\xB0");
    // A leading d is replaced and the rest kept, so "deg" becomes the degree sign and "eg". The
    // expected literal is split because e would otherwise be read as a further digit of the \xB0
    // escape.
    EXPECT_EQ(Load("[units]\nAngleUnit=deg\n").AngleUnit,
              "\xC2\xB0"
              "eg");
}

TEST_F(SettingsTest, WindowsFileLoads) {
    // Windows-1252 with CR LF: the degree sign is the single byte 0xB0.
    SurveyHeader header;
    SurveySettings s = Load(
        "[header]\r\nClient=Mines d'Or \xE9t\xE9\r\nDeclination=-12.5\r\n"
        "[units]\r\nAngleUnit=\xB0\r\nLengthUnit=ft\r\nLengthFactor=0.3048\r\n"
        "[operation]\r\nTimeInterval=01:02:03\r\n[data]\r\nFileFormat=W\r\n"
        "DataDirectory=C:\\Surveys\\\r\n",
        &header);
    EXPECT_EQ(header.client, "Mines d'Or \xC3\xA9t\xC3\xA9");
    EXPECT_EQ(header.declination, -12.5);
    EXPECT_EQ(s.AngleUnit, "\xC2\xB0");
    EXPECT_EQ(s.LengthUnit, "ft");
    EXPECT_EQ(s.LengthFactor, 0.3048);
    EXPECT_EQ(s.TimeInterval, 3723);
    EXPECT_EQ(s.FileFormat, 'W');
    EXPECT_EQ(s.DataDirectory, "C:\\Surveys\\");
}

TEST_F(SettingsTest, LookupIgnoresCaseAndTheFirstDuplicateWins) {
    WriteAll(dir.file("velarn.ini"),
             "; comment\n[DATA]\n  dataformat = \"!2 !3\" \n[data]\nDataFormat=!9\n"
             "[Operation]\nMININGMODE=n\nMiningMode=y\n");
    SettingsStore store(dir.file("velarn.ini"));
    // The first [DATA] section answers for data, and its value loses the quotes and outer blanks.
    EXPECT_EQ(store.ReadSetting("data", "DataFormat", "x"), "!2 !3");
    EXPECT_EQ(store.ReadSetting("operation", "miningmode", "x"), "n");
    EXPECT_EQ(store.ReadSetting("nosuch", "DataFormat", "dflt"), "dflt");
}

TEST_F(SettingsTest, AnyContentLoadsWithoutHarm) {
    // The fixed seed makes the same 65,536 bytes on each run, so a failure can be repeated.
    std::mt19937 random(1234);
    std::string binary(1 << 16, '\0');
    for (char& c : binary) c = static_cast<char>(random());
    std::string huge = "[data]\nDataFormat=" + std::string(8 << 20, '!') + "\n";
    // LengthFactor=2 follows a header with no closing bracket, so it does not belong to units and
    // the factor must stay 1.
    std::string unterminated = "[unitsx\nLengthFactor=2\n[data]DataFormat";
    for (const std::string& content : {binary, huge, unterminated, std::string("=\n[]\n=x\n")}) {
        SurveySettings s = Load(content);
        EXPECT_EQ(s.LengthFactor, 1.0);
        EXPECT_EQ(s.FileFormat, 'A');
    }
    // No file at all.
    SettingsStore missing(dir.file("nothing/here.ini"));
    SurveySettings s;
    SurveyHeader header;
    LoadSettings(missing, s, header);
    EXPECT_EQ(s.DataFormat, "!1 !2 !3 !4 !5 !6 !7 !11 !12");
}

// The return value is separate from the number: 0 when a number was read or the default used, 1
// when the text has no number or exceeds 32 bits, as 99999999999 does. 77 is a marker that shows
// value was written.
TEST_F(SettingsTest, ReadIntSetting) {
    WriteAll(dir.file("velarn.ini"), "[comm]\nPort=12abc\nBad=abc\nBig=99999999999\n");
    SettingsStore store(dir.file("velarn.ini"));
    int32_t value = 77;
    EXPECT_EQ(store.ReadIntSetting("comm", "Port", value, 0), 0);
    EXPECT_EQ(value, 12);
    value = 77;
    EXPECT_EQ(store.ReadIntSetting("comm", "Bad", value, 0), 1);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(store.ReadIntSetting("comm", "Big", value, 0), 1);
    EXPECT_EQ(store.ReadIntSetting("comm", "Missing", value, 1), 0);
    EXPECT_EQ(value, 1);
}

// Key and section match without case, and the line keeps its old spelling DataDirectory.
// FileFormat lands after Unknown=1, above the blank line that ends the section, and the new window
// section is set off by a blank line. Added lines end in CR LF like the rest.
TEST_F(SettingsTest, WriteChangesOneKeyInPlaceAndKeepsEverythingElse) {
    const std::string path = dir.file("velarn.ini");
    WriteAll(path,
             "; kept comment\r\n[data]\r\nDataDirectory=/old/\r\nUnknown=1\r\n\r\n"
             "[display]\r\nEqualScales=y\r\n");
    SettingsStore store(path);
    ASSERT_TRUE(store.WriteSetting("DATA", "datadirectory", "/new/"));
    EXPECT_EQ(ReadAll(path),
              "; kept comment\r\n[data]\r\nDataDirectory=/new/\r\nUnknown=1\r\n\r\n"
              "[display]\r\nEqualScales=y\r\n");
    ASSERT_TRUE(store.WriteSetting("data", "FileFormat", "W"));
    ASSERT_TRUE(store.WriteSetting("window", "Position", "50 300 50 500 0"));
    EXPECT_EQ(ReadAll(path),
              "; kept comment\r\n[data]\r\nDataDirectory=/new/\r\nUnknown=1\r\nFileFormat=W\r\n"
              "\r\n[display]\r\nEqualScales=y\r\n\r\n[window]\r\nPosition=50 300 50 500 0\r\n");
    EXPECT_EQ(store.ReadSetting("data", "FileFormat", ""), "W");
    // Nothing else lies beside it: the temporary file is gone.
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"velarn.ini"}));
}

// LF, CR LF and a lone CR all end a line, for the reader and the writer
// alike; a written key keeps the file's own line ends.
struct LineEndCase {
    const char* name;
    const char* end;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the
// struct.
void PrintTo(const LineEndCase& c, std::ostream* os) { *os << c.name; }

// The leading :: matters: inside velarn, plain testing names velarn::testing, the helper
// namespace.
class SettingsLineEndTest : public ::testing::TestWithParam<LineEndCase> {
protected:
    ScratchDir dir;
    ScopedEnv machine{"VELARN_MACHINE_STORE", dir.file("machine.ini")};
};

TEST_P(SettingsLineEndTest, ReadAndWriteAgree) {
    const std::string n = GetParam().end;
    const std::string path = dir.file("velarn.ini");
    WriteAll(path, "; saved elsewhere" + n + "[data]" + n + "FileFormat=W" + n + "DataDirectory=/d/" +
                       n + "[display]" + n + "EqualScales=y" + n);
    SettingsStore store(path);
    EXPECT_EQ(store.ReadSetting("data", "FileFormat", "A"), "W");
    EXPECT_EQ(store.ReadSetting("data", "DataDirectory", ""), "/d/");
    EXPECT_EQ(store.ReadSetting("display", "EqualScales", "n"), "y");

    // One write replaces a line and the other adds one at the end of the file, so both paths must
    // keep the line end n.
    ASSERT_TRUE(store.WriteSetting("data", "DataDirectory", "/e/"));
    ASSERT_TRUE(store.WriteSetting("display", "Grid", "n"));
    EXPECT_EQ(ReadAll(path), "; saved elsewhere" + n + "[data]" + n + "FileFormat=W" + n +
                                 "DataDirectory=/e/" + n + "[display]" + n + "EqualScales=y" + n +
                                 "Grid=n" + n);
    SettingsStore again(path);
    EXPECT_EQ(again.ReadSetting("data", "FileFormat", "A"), "W");
    EXPECT_EQ(again.ReadSetting("data", "DataDirectory", ""), "/e/");
    EXPECT_EQ(again.ReadSetting("display", "Grid", ""), "n");
}

INSTANTIATE_TEST_SUITE_P(Styles, SettingsLineEndTest,
                         ::testing::Values(LineEndCase{"Lf", "\n"}, LineEndCase{"CrLf", "\r\n"},
                                           LineEndCase{"Cr", "\r"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A write starts from the file as it is now, not from what the store saw on opening; otherwise
// Client would be lost.
TEST_F(SettingsTest, WriteSeesChangesMadeByOthers) {
    const std::string path = dir.file("velarn.ini");
    SettingsStore store(path);
    WriteAll(path, "[header]\nClient=Acme\n");  // written after the store was opened
    ASSERT_TRUE(store.WriteSetting("header", "Site", "North"));
    EXPECT_EQ(ReadAll(path), "[header]\nClient=Acme\nSite=North\n");
    EXPECT_EQ(store.ReadSetting("header", "Client", ""), "Acme");
}

// The degree sign goes to disk as the single byte B0 while the file is Windows-1252. Omega has no
// such byte, so the second write converts the old lines as well: E9 becomes C3 A9 and B0 becomes
// C2 B0.
TEST_F(SettingsTest, WriteKeepsTheFilesEncoding) {
    const std::string path = dir.file("velarn.ini");
    WriteAll(path, "[header]\nClient=\xE9t\xE9\n[units]\nAngleUnit=g\n");
    SettingsStore store(path);
    ASSERT_TRUE(store.WriteSetting("units", "AngleUnit", "\xC2\xB0"));
    EXPECT_EQ(ReadAll(path), "[header]\nClient=\xE9t\xE9\n[units]\nAngleUnit=\xB0\n");
    // A character Windows-1252 lacks turns the whole file into UTF-8.
    ASSERT_TRUE(store.WriteSetting("header", "Site", "\xCE\xA9"));
    EXPECT_EQ(ReadAll(path),
              "[header]\nClient=\xC3\xA9t\xC3\xA9\nSite=\xCE\xA9\n[units]\nAngleUnit=\xC2\xB0\n");
    EXPECT_EQ(store.ReadSetting("header", "Client", ""), "\xC3\xA9t\xC3\xA9");
}

// B exists in the second [data], yet the write adds B=3 to the first, the section that lookups
// use. The last line keeps its missing line break.
TEST_F(SettingsTest, WriteTouchesOnlyTheFirstOfDuplicateSections) {
    const std::string path = dir.file("velarn.ini");
    WriteAll(path, "[data]\nA=1\n[data]\nB=2");
    SettingsStore store(path);
    ASSERT_TRUE(store.WriteSetting("data", "B", "3"));
    EXPECT_EQ(ReadAll(path), "[data]\nA=1\nB=3\n[data]\nB=2");
    // A line break in a value is stored as a blank, so the text after it cannot become a key of
    // its own.
    ASSERT_TRUE(store.WriteSetting("comm", "Port", "1\nInjected=1"));
    EXPECT_EQ(store.ReadSetting("comm", "Port", ""), "1 Injected=1");
    EXPECT_EQ(store.ReadSetting("comm", "Injected", "none"), "none");
}

// Two programs writing different keys of one file lose neither key.
TEST_F(SettingsTest, ConcurrentWritersKeepEveryKey) {
    const std::string path = dir.file("velarn.ini");
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&path, w] {
            SettingsStore store(path);  // each writer has its own store, as a process would
            for (int k = 0; k < 25; ++k) {
                store.WriteSetting("data", "Key" + std::to_string(w) + "_" + std::to_string(k),
                                   std::to_string(k));
            }
        });
    }
    for (auto& t : writers) t.join();
    // Read back after the joins: 4 writers with 25 keys make 100, and "missing" can match none of
    // the numbers.
    SettingsStore store(path);
    for (int w = 0; w < 4; ++w) {
        for (int k = 0; k < 25; ++k) {
            EXPECT_EQ(store.ReadSetting("data", "Key" + std::to_string(w) + "_" + std::to_string(k),
                                        "missing"),
                      std::to_string(k));
        }
    }
}

TEST_F(SettingsTest, WriteCreatesFileAndDirectory) {
    SettingsStore store(dir.file("config/velarn/velarn.ini"));
    ASSERT_TRUE(store.WriteSetting("data", "DataDirectory", "/x/"));
    EXPECT_EQ(ReadAll(dir.file("config/velarn/velarn.ini")), "[data]\nDataDirectory=/x/\n");
}

TEST_F(SettingsTest, FailedWriteLeavesTheFile) {
    // The directory is a file: nothing can be created there.
    WriteAll(dir.file("blocker"), "x");
    SettingsStore store(dir.file("blocker/velarn.ini"));
    EXPECT_FALSE(store.WriteSetting("data", "FileFormat", "W"));
    EXPECT_EQ(ReadAll(dir.file("blocker")), "x");
}

// Datapath is cut after its last separator, so the file name hole1.raw is dropped; plainname has
// no separator and stays whole. In the second half SyncDatapath is missing from the machine store,
// so the sync directory comes from velarn.ini.
TEST_F(SettingsTest, MachineStoreDirectoriesWin) {
    WriteAll(dir.file("machine.ini"),
             "[Software\\Halvik\\Velarn]\nDatapath=D:\\Surveys\\hole1.raw\nSyncDatapath=/sync/\n");
    SettingsStore store(dir.file("velarn.ini"));
    ASSERT_TRUE(store.WriteSetting("data", "DataDirectory", "/from/file/"));
    ASSERT_TRUE(store.WriteSetting("data", "SyncDirectory", "/sync/file/"));
    std::string data, sync;
    EXPECT_EQ(ReadDataPaths(store, data, sync), 0);
    EXPECT_EQ(data, "D:\\Surveys\\");
    EXPECT_EQ(sync, "/sync/");

    WriteAll(dir.file("machine.ini"), "[Software\\Halvik\\Velarn]\nDatapath=plainname\n");
    EXPECT_EQ(ReadDataPaths(store, data, sync), 0);
    EXPECT_EQ(data, "plainname");
    EXPECT_EQ(sync, "/sync/file/");
}

TEST_F(SettingsTest, MachineStoreThatCannotBeOpenedLeavesTheFilesDirectories) {
    WriteAll(dir.file("blocker"), "x");
    ScopedEnv unopenable("VELARN_MACHINE_STORE", dir.file("blocker/machine.ini"));
    SurveySettings s = Load("[data]\nDataDirectory=/from/file/\n");
    EXPECT_EQ(s.DataDirectory, "/from/file/");
    SettingsStore store(dir.file("velarn.ini"));
    std::string data, sync;
    // -1 reports the store that did not open, but data is still filled from the settings file.
    EXPECT_EQ(ReadDataPaths(store, data, sync), -1);
    EXPECT_EQ(data, "/from/file/");
}

// Reading takes 123:00:00 as 12 hours, while writing 360000 seconds gives three hour digits.
// "00:05" is hours and minutes, 5 * 60 = 300 seconds, with the missing seconds taken as zero.
// Negative input is written as zero.
TEST(TimeText, BothWays) {
    EXPECT_EQ(TimeTextToSeconds("01:02:03"), 3723);
    EXPECT_EQ(SecondsToTimeText(3723), "01:02:03");
    EXPECT_EQ(SecondsToTimeText(10), "00:00:10");
    EXPECT_EQ(SecondsToTimeText(100 * 3600), "100:00:00");
    EXPECT_EQ(SecondsToTimeText(-5), "00:00:00");
    EXPECT_EQ(TimeTextToSeconds(" 1: 2: 3"), 3723);
    EXPECT_EQ(TimeTextToSeconds("00:05"), 300);
    EXPECT_EQ(TimeTextToSeconds("123:00:00"), 12 * 3600);  // two digits per part at most
    EXPECT_EQ(TimeTextToSeconds("abc"), 0);
    EXPECT_EQ(TimeTextToSeconds(""), 0);
}

TEST(Numbers, ParseAndFormatIndependentOfLocale) {
    double v = 0;
    EXPECT_TRUE(ParseDouble("  -1.5e2x", v));
    EXPECT_EQ(v, -150);
    EXPECT_TRUE(ParseDouble("+.5", v));
    EXPECT_EQ(v, 0.5);
    EXPECT_FALSE(ParseDouble("+-1", v));
    EXPECT_FALSE(ParseDouble("", v));
    EXPECT_FALSE(ParseDouble("1e999", v));
    EXPECT_EQ(FormatSettingNumber(1.0), "1");
    EXPECT_EQ(FormatSettingNumber(0.3048), "0.3048");
    EXPECT_EQ(FormatSettingNumber(60000), "60000");
    EXPECT_EQ(FormatSettingNumber(0.1 + 0.2), "0.3");
}

// The search order is the given path, VELARN_SETTINGS, the program's directory if it is writable
// and not an installed one, an absolute XDG_CONFIG_HOME, then .config under HOME.
TEST_F(SettingsTest, SettingsFileLocation) {
    // Unset first, or a value from the surrounding shell would decide the cases that give no path.
    ScopedEnv noEnv("VELARN_SETTINGS", std::nullopt);
    ScopedEnv xdg("XDG_CONFIG_HOME", dir.file("xdg"));
    EXPECT_EQ(SettingsFilePath("/given.ini", dir.dir()), "/given.ini");
    // A writable program directory keeps the file beside the program.
    EXPECT_EQ(SettingsFilePath({}, dir.dir()), dir.file("velarn.ini"));
    // A program directory that is not there (and so not writable).
    EXPECT_EQ(SettingsFilePath({}, dir.file("absent/")), dir.file("xdg/velarn/velarn.ini"));
    // An installed program's directory is writable to root, but shared.
    std::filesystem::create_directories(dir.file("prefix/bin"));
    // share/velarn beside bin marks the installed layout, so the writable bin directory is passed
    // over.
    std::filesystem::create_directories(dir.file("prefix/share/velarn"));
    EXPECT_EQ(SettingsFilePath({}, dir.file("prefix/bin/")), dir.file("xdg/velarn/velarn.ini"));
    {
        // A relative XDG_CONFIG_HOME is ignored; the block restores both variables before the next
        // check.
        ScopedEnv relative("XDG_CONFIG_HOME", "relative");
        ScopedEnv home("HOME", dir.file("home"));
        EXPECT_EQ(SettingsFilePath({}, dir.file("absent/")),
                  dir.file("home/.config/velarn/velarn.ini"));
    }
    ScopedEnv env("VELARN_SETTINGS", dir.file("env.ini"));
    EXPECT_EQ(SettingsFilePath({}, dir.dir()), dir.file("env.ini"));
    EXPECT_EQ(SettingsFilePath("/given.ini", dir.dir()), "/given.ini");
}

TEST_F(SettingsTest, RecentFilesNewestFirstAtMostEight) {
    SettingsStore store(dir.file("velarn.ini"));
    std::vector<std::string> files;
    for (int i = 1; i <= 10; ++i) files = WithRecentFile(files, "/s/hole" + std::to_string(i) + ".raw");
    // The saved list is then 5, followed by 10 down to 3 without it; 2 and 1 fall off the end.
    files = WithRecentFile(files, "/s/hole5.raw");  // opened again: to the front, not twice
    ASSERT_TRUE(SaveRecentFiles(store, files));

    const std::vector<std::string> loaded = LoadRecentFiles(SettingsStore(dir.file("velarn.ini")));
    EXPECT_EQ(loaded, (std::vector<std::string>{"/s/hole5.raw", "/s/hole10.raw", "/s/hole9.raw",
                                                "/s/hole8.raw", "/s/hole7.raw", "/s/hole6.raw",
                                                "/s/hole4.raw", "/s/hole3.raw"}));

    // A dropped entry leaves no gap and no stale slot behind it.
    ASSERT_TRUE(SaveRecentFiles(store, WithoutRecentFile(loaded, "/s/hole10.raw")));
    const std::vector<std::string> after = LoadRecentFiles(SettingsStore(dir.file("velarn.ini")));
    ASSERT_EQ(after.size(), 7u);
    EXPECT_EQ(after[1], "/s/hole9.raw");
    // The eighth slot is overwritten with an empty value, not removed, so the default x does not
    // come back. Left alone, it would still name hole3.raw, which has moved up to slot seven.
    EXPECT_EQ(store.ReadSetting("recent", "File8", "x"), "");
}

}  // namespace
}  // namespace velarn
