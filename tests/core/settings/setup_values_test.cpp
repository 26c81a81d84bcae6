// The setup dialog's values without a window: number checks, working copies
// across unit changes, the declination wrap, the directory check, and the
// keys OK writes.

#include "core/settings/setup_values.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/common/messages.h"
#include "core/settings/machine_store.h"
#include "core/settings/settings.h"
#include "scratch_dir.h"

namespace velarn {
namespace {

using testing::ReadAll;
using testing::ScopedEnv;
using testing::ScratchDir;
using testing::ScriptedPrompts;
using testing::WriteAll;

// A nullopt value means that the text must be refused, which is a different result from a number
// read as 0.
struct NumberCase {
    const char* name;
    const char* text;
    std::optional<double> value;
};

class EnteredNumberTest : public ::testing::TestWithParam<NumberCase> {};

// Both sides are compared as optionals, so "" reported as 0 would fail just as a wrong number
// would.
TEST_P(EnteredNumberTest, TakesOnlyAWholeNumber) {
    EXPECT_EQ(EnteredNumber(GetParam().text), GetParam().value);
}

// Blanks around the number and a leading plus are allowed, but anything left over after the number
// refuses the whole text: "12abc" gives nothing, not 12, and "12,5" is not cut to 12. A text that
// parses can still be refused for its value: "inf" is not finite, and 1e400 lies beyond the range
// of a double.
INSTANTIATE_TEST_SUITE_P(
    Texts, EnteredNumberTest,
    ::testing::Values(
        NumberCase{"Integer", "72", 72.0}, NumberCase{"Negative", "-12.5", -12.5},
        NumberCase{"PlusSign", "+3", 3.0}, NumberCase{"Blanks", "  4.5 ", 4.5},
        NumberCase{"LeadingPoint", ".5", 0.5}, NumberCase{"Exponent", "1e3", 1000.0},
        NumberCase{"Empty", "", std::nullopt}, NumberCase{"OnlyBlanks", "   ", std::nullopt},
        NumberCase{"TrailingText", "12abc", std::nullopt},
        NumberCase{"Comma", "12,5", std::nullopt}, NumberCase{"Infinity", "inf", std::nullopt},
        NumberCase{"TooLarge", "1e400", std::nullopt}, NumberCase{"LoneSign", "-", std::nullopt},
        NumberCase{"BareExponent", "1e", std::nullopt},
        NumberCase{"TwoPoints", "1.2.3", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Both angles are in degrees, before and after the wrap.
struct WrapCase {
    const char* name;
    double in, out;
};

class WrapDeclinationTest : public ::testing::TestWithParam<WrapCase> {};

// The range includes 0 and leaves out 360, so a full turn comes back as 0.
TEST_P(WrapDeclinationTest, LandsInZeroTo360) {
    EXPECT_DOUBLE_EQ(WrapDeclination(GetParam().in), GetParam().out);
}

// Adding or taking off a single turn would not do for the last two cases: 725 - 2 * 360 = 5, and
// -3605 + 11 * 360 = 355.
INSTANTIATE_TEST_SUITE_P(
    Degrees, WrapDeclinationTest,
    ::testing::Values(WrapCase{"MinusFive", -5, 355}, WrapCase{"MinusTwelveAndAHalf", -12.5, 347.5},
                      WrapCase{"InRange", 10, 10}, WrapCase{"FullTurn", 360, 0},
                      WrapCase{"OverTwoTurns", 725, 5}, WrapCase{"FarBelow", -3605, 355}),
    [](const auto& info) { return std::string(info.param.name); });

// A factor turns a shown value into the stored unit by multiplication: one foot is 0.3048 m and
// one gradian is 0.9 degrees. Metres and degrees are the stored units, so their factor is 1.
TEST(SetupUnits, ListItemsGiveTheirFactorsByFirstLetter) {
    EXPECT_EQ(LengthFactorOfItem("Feet"), 0.3048);
    EXPECT_EQ(LengthFactorOfItem("Metres"), 1.0);
    EXPECT_EQ(AngleFactorOfItem("Gradians/Gons"), 0.9);
    EXPECT_EQ(AngleFactorOfItem("Degrees"), 1.0);
    // In both lists index 0 is the stored unit, metres or degrees, and index 1 is the other one.
    // The entries' lengthUnitIndex and angleUnitIndex count the same way.
    EXPECT_EQ(LengthUnitIndex("ft"), 1);
    EXPECT_EQ(LengthUnitIndex("m"), 0);
    EXPECT_EQ(AngleUnitIndex("g"), 1);
    EXPECT_EQ(AngleUnitIndex(kDegreeSign), 0);
}

// The copy stays in degrees throughout; a unit change only replaces the factor used to show it.
TEST(SetupWorkingCopies, UnitChangeAndBackDoesNotDrift) {
    SurveySettings settings;
    settings.MagDipNormal = 72;
    SurveyHeader header;
    SetupWorkingCopies copies = LoadWorkingCopies(settings, header);
    // To grads and back: each time the edit is refilled from the copy.
    copies.angleFactor = AngleFactorOfItem("Gradians/Gons");
    // 72 / 0.9 = 80, so the edit shows 80 gradians while the copy still holds 72.
    EXPECT_EQ(ShownNumber(copies.magDip / copies.angleFactor), "80");
    // The false argument stands for a field left without typing. The shown text must then not be
    // read back into the copy, because a shown number may be rounded and each unit change would
    // add a little error.
    FieldExit unchanged = LeaveSetupField(SetupField::MagDip, "80", false, copies);
    EXPECT_EQ(unchanged.outcome, FieldExit::Accepted);
    EXPECT_FALSE(unchanged.modified);
    copies.angleFactor = AngleFactorOfItem("Degrees");
    EXPECT_EQ(ShownNumber(copies.magDip / copies.angleFactor), "72");
    // The comparison is exact on purpose: a copy rebuilt from the shown text could be off in its
    // last bits and still be shown as "72".
    EXPECT_EQ(copies.magDip, 72.0);
}

// With true the text is taken over and multiplied by the factor of its kind: 100 * 0.9 = 90
// degrees for the dip, 10 * 0.3048 = 3.048 m for the interval.
TEST(SetupWorkingCopies, TypedValueIsTakenInTheShownUnit) {
    SetupWorkingCopies copies;
    copies.angleFactor = 0.9;
    copies.lengthFactor = 0.3048;
    EXPECT_TRUE(LeaveSetupField(SetupField::PlannedDip, "100", true, copies).modified);
    EXPECT_DOUBLE_EQ(copies.plannedDip, 90);
    EXPECT_TRUE(LeaveSetupField(SetupField::DepthInterval, "10", true, copies).modified);
    EXPECT_DOUBLE_EQ(copies.depthInterval, 3.048);
}

// -12.5 is a proper number outside the range, so it is accepted and turned into -12.5 + 360 =
// 347.5. The refill carries the text to put back into the edit, so that the field and the copy
// show the same angle.
TEST(SetupWorkingCopies, DeclinationIsWrappedAndRefilled) {
    SetupWorkingCopies copies;
    FieldExit exit = LeaveSetupField(SetupField::Declination, "-12.5", true, copies);
    EXPECT_EQ(exit.outcome, FieldExit::Accepted);
    // The refill is optional and is dereferenced next, so the test has to stop here if it is
    // absent.
    ASSERT_TRUE(exit.refill);
    EXPECT_EQ(*exit.refill, "347.5");
    EXPECT_EQ(copies.declination, 347.5);
}

// "4x5" starts with a valid number; taking the 4 would silently replace the 45 that is held.
TEST(SetupWorkingCopies, InvalidTextLeavesTheCopyAlone) {
    SetupWorkingCopies copies;
    copies.plannedAzimuth = 45;
    FieldExit exit = LeaveSetupField(SetupField::PlannedAzimuth, "4x5", true, copies);
    EXPECT_EQ(exit.outcome, FieldExit::InvalidNumber);
    EXPECT_FALSE(exit.modified);
    EXPECT_EQ(copies.plannedAzimuth, 45);
}

// Zero parses as a number, so it needs an outcome of its own beside InvalidNumber. Unlike
// unreadable text, it does reach the copy: 10 becomes 0.
TEST(SetupWorkingCopies, DepthIntervalMustBePositive) {
    SetupWorkingCopies copies;
    copies.depthInterval = 10;
    EXPECT_EQ(LeaveSetupField(SetupField::DepthInterval, "0", true, copies).outcome,
              FieldExit::DepthNotPositive);
    // The rejected value is held until it is corrected.
    EXPECT_EQ(copies.depthInterval, 0);
}

// Even a typed value reports no modification here, since leaving this field changes no working
// copy. The number is taken from the entry's text when the entries are stored.
TEST(SetupWorkingCopies, UserIncrementIsOnlyChecked) {
    SetupWorkingCopies copies;
    FieldExit exit = LeaveSetupField(SetupField::UserIncrement, "25", true, copies);
    EXPECT_EQ(exit.outcome, FieldExit::Accepted);
    EXPECT_FALSE(exit.modified);
}

// The prompts give the answers listed in yesNoAnswers and keep a log of questions and warnings, so
// a test can check both what was asked and that nothing was asked.
class DirectoryCheckTest : public ::testing::Test {
protected:
    ScratchDir dir;
    ScriptedPrompts prompts;
};

// An empty entry means that no directory is set, which is allowed and gives nothing to create.
TEST_F(DirectoryCheckTest, EmptyPassesWithoutQuestions) {
    std::string text;
    EXPECT_TRUE(CheckDirectoryEntry(text, prompts));
    EXPECT_TRUE(prompts.log.empty());
}

// The text is passed by reference and rewritten: the check adds the closing separator, so that a
// file name can be appended directly afterwards.
TEST_F(DirectoryCheckTest, ExistingDirectoryGetsItsSeparator) {
    std::string text = dir.path().string();
    EXPECT_TRUE(CheckDirectoryEntry(text, prompts));
    EXPECT_EQ(text, dir.dir());
    EXPECT_TRUE(prompts.log.empty());
}

// Both "a" and "a/b" are missing, yet there is one question for the whole path, and the log must
// hold that question alone.
TEST_F(DirectoryCheckTest, MissingDirectoryIsCreatedWithItsParentsOnYes) {
    std::string text = dir.file("a/b");
    prompts.yesNoAnswers = {true};
    EXPECT_TRUE(CheckDirectoryEntry(text, prompts));
    EXPECT_EQ(text, dir.file("a/b") + "/");
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("a/b")));
    EXPECT_EQ(prompts.log, std::vector<std::string>{std::string("ask: ") + kMsgCreateDirectory});
}

// A false return tells the caller to stay in the field. Refusing must leave the disk as it was.
TEST_F(DirectoryCheckTest, NoKeepsTheFocusAndCreatesNothing) {
    std::string text = dir.file("missing");
    prompts.yesNoAnswers = {false};
    EXPECT_FALSE(CheckDirectoryEntry(text, prompts));
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

// "plain" is an ordinary file, so no directory can be made beneath it even after a yes.
TEST_F(DirectoryCheckTest, FailedCreationSaysSo) {
    WriteAll(dir.file("plain"), "a file, not a directory");
    std::string text = dir.file("plain/sub");
    prompts.yesNoAnswers = {true};
    EXPECT_FALSE(CheckDirectoryEntry(text, prompts));
    // The question is logged before the attempt, so the warning is the last entry.
    EXPECT_EQ(prompts.log.back(), std::string("warning: ") + kMsgErrorCreatingDirectory);
}

// The order of the members matters: they are built in the order of declaration, and both the
// machine store's path and the settings file's path are taken from dir.
class StoreSetupTest : public ::testing::Test {
protected:
    ScratchDir dir;
    // Points the machine store at a file in the scratch directory for the life of the test, so
    // that storing directories does not write to the real one.
    ScopedEnv machine{"VELARN_MACHINE_STORE", dir.file("machine.ini")};
    SettingsStore store{dir.file("velarn.ini")};
    SurveySettings settings;
    SurveyHeader header;

    // The entries as the dialog would first show them. Tests change a few fields of the returned
    // value and store it, just as a user would before pressing OK.
    SetupEntries Loaded() { return LoadSetupEntries(settings, header); }
    // Reads through a second store on the same file, so the answer comes from what reached the
    // disk and not from the state of `store`. The fallback "<missing>" tells an absent key from
    // one stored with an empty value.
    std::string Stored(const char* section, const char* key) {
        SettingsStore fresh(dir.file("velarn.ini"));
        return fresh.ReadSetting(section, key, "<missing>");
    }
};

// Each number goes to text and back on its way through the entries, and pressing OK without typing
// must not change it.
TEST_F(StoreSetupTest, LoadedEntriesStoreTheSameValues) {
    settings.DepthInterval = 12.5;
    settings.MagDipNormal = 72;
    settings.MagDipSpread = 3;
    settings.TimeInterval = 30;
    header.declination = 347.5;
    // Storing writes into settings, so the values to compare with are copied first.
    const SurveySettings before = settings;
    ASSERT_TRUE(StoreSetupEntries(Loaded(), settings, header, store));
    EXPECT_EQ(settings.DepthInterval, before.DepthInterval);
    EXPECT_EQ(settings.MagDipNormal, 72);
    EXPECT_EQ(header.declination, 347.5);
    EXPECT_EQ(Stored("operation", "TimeInterval"), "00:00:30");
    EXPECT_EQ(Stored("hole", "DepthInterval"), "12.5");
    EXPECT_EQ(Stored("units", "AngleUnit"), kDegreeSign);
}

TEST_F(StoreSetupTest, NewFileHoldsEveryKeyInWriteOrder) {
    // Each key is new, so sections appear in the order of their first key
    // and keys follow in the order they were written.
    SetupEntries e = Loaded();
    // Fixes the port, so that the [comm] section below has a known pair: index 1 goes with
    // interrupt 3.
    e.portIndex = 1;
    ASSERT_TRUE(StoreSetupEntries(e, settings, header, store));
    // Comparing the whole file also catches a key that is added, dropped or moved. Empty values
    // are written too, as "Client=" shows.
    EXPECT_EQ(ReadAll(dir.file("velarn.ini")),
              "[units]\nLengthUnit=m\nAngleUnit=\u00b0\nLengthFactor=1\nAngleFactor=1\n\n"
              "[header]\nClient=\nSite=\nDate=\nOperator=\nComment=\nPlannedDip=0\n"
              "PlannedAzimuth=0\nDeclination=0\n\n"
              "[operation]\nMagFieldNormal=60000\nMagFieldSpread=0\nMagDipNormal=0\n"
              "MagDipSpread=0\nDumpSpeed=3\nHighResAngle=n\nLinkadeProc=n\nMiningMode=y\n"
              "ZeroHorizontal=y\nZeroAngleDown=y\nDipPosDown=n\nElevationPositiveUp=y\n"
              "TimeInterval=00:00:10\n\n"
              "[comm]\nPort=1\nInterrupt=3\n\n"
              "[data]\nDataDirectory=\nSyncDirectory=\nThreshold=50\nFileFormat=A\n"
              "DataFormat=!1 !2 !3 !4 !5 !6 !7 !11 !12\n\n"
              "[hole]\nDepthInterval=10\n\n"
              "[display]\nPrintColour=n\nEqualScales=y\nWantsUserIncrement=n\n"
              "UserDepthIncrement=100\n");
}

// The index counts list items from 0, so COM1 has index 0.
struct PortCase {
    const char* name;
    int index;
    const char* interrupt;
};
// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the one of StoreSetupTest.
class PortInterruptTest : public StoreSetupTest, public ::testing::WithParamInterface<PortCase> {};

// Even refers to the stored index, not to the number in the port's name: COM1 and COM3 have
// indices 0 and 2 and get interrupt 4.
TEST_P(PortInterruptTest, EvenPortsUseInterruptFour) {
    SetupEntries e = Loaded();
    e.portIndex = GetParam().index;
    ASSERT_TRUE(StoreSetupEntries(e, settings, header, store));
    EXPECT_EQ(Stored("comm", "Port"), std::to_string(GetParam().index));
    EXPECT_EQ(Stored("comm", "Interrupt"), GetParam().interrupt);
    EXPECT_EQ(settings.Port, GetParam().index);
}

INSTANTIATE_TEST_SUITE_P(Ports, PortInterruptTest,
                         ::testing::Values(PortCase{"COM1", 0, "4"}, PortCase{"COM2", 1, "3"},
                                           PortCase{"COM3", 2, "4"}, PortCase{"COM4", 3, "3"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The texts are read in the units chosen by the indices: 10 ft * 0.3048 = 3.048 m, 100 gradians *
// 0.9 = 90 degrees, and 80 * 0.9 = 72 degrees.
TEST_F(StoreSetupTest, ShownUnitsAreStoredInMetresAndDegrees) {
    SetupEntries e = Loaded();
    e.lengthUnitIndex = 1;
    e.angleUnitIndex = 1;
    e.depthInterval = "10";
    e.plannedDip = "100";
    e.magDip = "80";
    e.userIncrement = "50";
    ASSERT_TRUE(StoreSetupEntries(e, settings, header, store));
    EXPECT_DOUBLE_EQ(settings.DepthInterval, 3.048);
    EXPECT_DOUBLE_EQ(header.plannedDip, 90);
    EXPECT_DOUBLE_EQ(settings.MagDipNormal, 72);
    EXPECT_EQ(settings.UserDepthIncrement, 50);  // the shown unit, never converted
    EXPECT_EQ(Stored("units", "LengthUnit"), "ft");
    EXPECT_EQ(Stored("units", "AngleUnit"), "g");
    EXPECT_EQ(Stored("units", "LengthFactor"), "0.3048");
    EXPECT_EQ(Stored("units", "AngleFactor"), "0.9");
    // The file holds metres even while its LengthUnit says ft; the unit keys only say how values
    // are shown.
    EXPECT_EQ(Stored("hole", "DepthInterval"), "3.048");
}

// The file gets the typed text itself, trailing ".0" included, while the setting gets the number
// parsed from it. A value formatted again from the number would lose the ".0".
TEST_F(StoreSetupTest, FieldStrengthIsWrittenAsTyped) {
    SetupEntries e = Loaded();
    e.magField = "55000.0";
    ASSERT_TRUE(StoreSetupEntries(e, settings, header, store));
    EXPECT_EQ(Stored("operation", "MagFieldNormal"), "55000.0");
    EXPECT_EQ(settings.MagFieldNormal, 55000);
}

TEST_F(StoreSetupTest, DipCheckOffStaysOffAfterARestart) {
    settings.CheckDip = true;
    settings.MagDipSpread = 2;
    SetupEntries e = Loaded();
    e.checkDip = false;
    e.magDipDev = "0";  // what unchecking the box puts there
    ASSERT_TRUE(StoreSetupEntries(e, settings, header, store));
    // Starts from fresh objects, so that the result can only come from the file and the defaults.
    SurveySettings reloaded;
    SurveyHeader reloadedHeader;
    LoadSettings(SettingsStore(dir.file("velarn.ini")), reloaded, reloadedHeader);
    EXPECT_FALSE(reloaded.CheckDip);
}

// Three values of the preset are copied over loaded entries, which shows that they reach the file
// in place of the usual MiningMode=y and data format.
TEST_F(StoreSetupTest, OilAndGasDefaultsAreWritten) {
    SetupEntries e = Loaded();
    const DefaultSet set = OilGasDefaults();
    e.miningFlag = set.miningFlag;
    e.zeroHorizontal = set.zeroHorizontal;
    e.dataFormat = set.dataFormat;
    ASSERT_TRUE(StoreSetupEntries(e, settings, header, store));
    EXPECT_EQ(Stored("operation", "MiningMode"), "n");
    EXPECT_EQ(Stored("data", "DataFormat"), "!2 !6 !7 !5 !4 !3 !21 !22 !23");
}

// The paths end in a separator, as the directory check leaves them, and must come back from the
// machine store unchanged.
TEST_F(StoreSetupTest, DirectoriesGoToTheMachineStore) {
    SetupEntries e = Loaded();
    e.dataDirectory = dir.dir() + "data/";
    e.syncDirectory = dir.dir() + "sync/";
    ASSERT_TRUE(StoreSetupEntries(e, settings, header, store));
    std::string value;
    ASSERT_EQ(ReadMachineValue(kDatapathValue, value), MachineStoreStatus::Ok);
    EXPECT_EQ(value, dir.dir() + "data/");
    ASSERT_EQ(ReadMachineValue(kSyncDatapathValue, value), MachineStoreStatus::Ok);
    EXPECT_EQ(value, dir.dir() + "sync/");
}

// Neither "x" nor port 9 is in its list, so the index is -1 for no selection. Storing must then
// keep the old value and not write -1 or the first item.
TEST_F(StoreSetupTest, UnmatchedListsKeepWhatWasStored) {
    settings.DumpSpeed = "x";
    settings.Port = 9;
    SetupEntries e = Loaded();
    EXPECT_EQ(e.dumpSpeedIndex, -1);
    EXPECT_EQ(e.portIndex, -1);
    ASSERT_TRUE(StoreSetupEntries(e, settings, header, store));
    EXPECT_EQ(Stored("operation", "DumpSpeed"), "x");
    EXPECT_EQ(Stored("comm", "Port"), "9");
}

// Entries loaded from default settings pass, so an empty result means no problem. Otherwise the
// result names the field at fault along with the message.
TEST(SetupEntryCheck, RefusesTextThatIsNotANumber) {
    SetupEntries e = LoadSetupEntries(SurveySettings{}, SurveyHeader{});
    EXPECT_FALSE(CheckSetupEntries(e));
    e.magDipDev = "abc";
    auto problem = CheckSetupEntries(e);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->field, SetupField::MagDipDev);
    // Wrapping the message in std::string compares the characters, not the addresses.
    EXPECT_EQ(std::string(problem->message), Message(kMsgInvalidNumber));
}

// "-1" is a proper number, so this refusal comes from the sign rule and carries its own message.
TEST(SetupEntryCheck, RefusesADepthIntervalThatIsNotPositive) {
    SetupEntries e = LoadSetupEntries(SurveySettings{}, SurveyHeader{});
    e.depthInterval = "-1";
    auto problem = CheckSetupEntries(e);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->field, SetupField::DepthInterval);
    EXPECT_EQ(std::string(problem->message), kMsgDepthIntervalPositive);
}

// The argument is in milliseconds, and the half second is the turning point: 30'499 goes down to
// 30 and 30'500 up to 31.
TEST(SetupTime, PickerTimeRoundsToTheNearestSecond) {
    EXPECT_EQ(SecondsOfTimeOfDay(30'000), 30);
    EXPECT_EQ(SecondsOfTimeOfDay(30'499), 30);
    EXPECT_EQ(SecondsOfTimeOfDay(30'500), 31);
    EXPECT_EQ(SecondsToTimeText(SecondsOfTimeOfDay(30'000)), "00:00:30");
}

}  // namespace
}  // namespace velarn
