/*
 * Carries the setup values between the stored settings and the texts and list positions of an
 * entry form. Lengths and angles are held in metres and degrees, divided by the chosen unit's
 * factor when shown and multiplied by it when read back. Loading fills the entries, leaving a
 * field updates a set of working copies, and checking reports the first entry that cannot be
 * accepted. The check has to pass before the entries are stored, because storing turns an
 * unreadable number into 0. Storing updates the settings and header in memory and writes key after
 * key to the settings file.
 */
#include "core/settings/setup_values.h"

#include <cmath>
#include <filesystem>
#include <system_error>

#include "core/common/messages.h"
#include "core/common/units.h"
#include "core/settings/machine_store.h"
#include "core/settings/settings.h"

namespace velarn {

namespace {

// Empty text gives '\0', which matches no unit letter, so the factor functions below fall back to
// 1.0.
char FirstLower(std::string_view text) {
    if (text.empty()) return '\0';
    char c = text.front();
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

const char* YesNo(bool value) {
    return value ? "y" : "n";
}

// A value the checks have accepted; 0 for anything else (never reached).
double NumberOf(const std::string& text) {
    return EnteredNumber(text).value_or(0.0);
}

// An angle or length from its field: the value it had when the field still
// shows that value's text in `factor`'s unit. Shown text holds 15 digits, so
// reading it back would move the value by a hair (12.5 degrees in grads
// comes back as 12.50000000000001) and every untouched OK would re-reduce
// the survey.
double KeptOrEntered(const std::string& text, double old, double factor) {
    const std::optional<double> entered = EnteredNumber(text);
    // Both sides are compared as formatted text, so typing "10.0" where "10" was shown still
    // counts as unchanged. With a factor of 0.3048 and an old value of 3.048, entering 10 keeps
    // 3.048 exactly, while entering 12 gives 3.6576.
    if (entered && ShownNumber(old / factor) == ShownNumber(*entered)) return old;
    return entered.value_or(0.0) * factor;
}

}  // namespace

// Looks only at the first letter of the list item, in either case; an item not starting with 'f'
// counts as metres.
double LengthFactorOfItem(std::string_view item) {
    return FirstLower(item) == 'f' ? kMetresPerFoot : 1.0;
}

double AngleFactorOfItem(std::string_view item) {
    return FirstLower(item) == 'g' ? kDegreesPerGrad : 1.0;
}

// Works on the stored unit text, not the list item: "ft" gives 1, while "m" or empty text gives 0.
int LengthUnitIndex(std::string_view lengthUnit) {
    return !lengthUnit.empty() && lengthUnit.front() == 'f' ? 1 : 0;
}

// Only a leading 'g' selects grads; the degree sign, empty or unknown text gives degrees.
int AngleUnitIndex(std::string_view angleUnit) {
    return !angleUnit.empty() && angleUnit.front() == 'g' ? 1 : 0;
}

// KeptOrEntered also uses this form to decide whether a field was changed, so altering the digit
// count changes that test too.
std::string ShownNumber(double value) {
    return FormatSettingNumber(value);
}

// Brings an angle in degrees into the range from 0 up to but not including 360. Adding 3600 makes
// ordinary negative input positive before fmod: -10 becomes 3590, then 350.
double WrapDeclination(double degrees) {
    double wrapped = std::fmod(degrees + 3600.0, 360.0);
    // Far below -3600 the remainder is still negative.
    if (wrapped < 0) wrapped += 360.0;
    // Adding 360 to a tiny negative remainder can round to exactly 360, which has to read as 0.
    if (wrapped >= 360.0) wrapped = 0.0;
    return wrapped;
}

// Derives the factors from the unit names rather than from the stored factor fields, so the
// numbers agree with the units the lists show. The values themselves are copied unconverted, in
// metres and degrees.
SetupWorkingCopies LoadWorkingCopies(const SurveySettings& settings, const SurveyHeader& header) {
    SetupWorkingCopies copies;
    copies.lengthFactor =
        LengthFactorOfItem(kLengthUnitItems[LengthUnitIndex(settings.LengthUnit)]);
    copies.angleFactor = AngleFactorOfItem(kAngleUnitItems[AngleUnitIndex(settings.AngleUnit)]);
    copies.plannedDip = header.plannedDip;
    copies.plannedAzimuth = header.plannedAzimuth;
    copies.declination = header.declination;
    copies.depthInterval = settings.DepthInterval;
    copies.magDip = settings.MagDipNormal;
    copies.magDipDev = settings.MagDipSpread;
    return copies;
}

// Takes the text in the unit currently set in `copies` and stores the result there in metres or
// degrees. The settings and the header are not touched.
FieldExit LeaveSetupField(SetupField field, std::string_view text, bool userChanged,
                          SetupWorkingCopies& copies) {
    FieldExit exit;
    const std::optional<double> number = EnteredNumber(text);
    // Tested before `userChanged`, so unreadable text is reported even if the user did not edit
    // the field.
    if (!number) {
        exit.outcome = FieldExit::InvalidNumber;
        return exit;
    }
    // An untouched field keeps its working copy; converting the rounded text back could shift the
    // value slightly.
    if (!userChanged) return exit;
    const double value = *number;
    switch (field) {
        case SetupField::PlannedDip:
            copies.plannedDip = value * copies.angleFactor;
            break;
        case SetupField::PlannedAzimuth:
            copies.plannedAzimuth = value * copies.angleFactor;
            break;
        case SetupField::MagDip:
            copies.magDip = value * copies.angleFactor;
            break;
        case SetupField::MagDipDev:
            copies.magDipDev = value * copies.angleFactor;
            break;
        case SetupField::Declination:
            // Wrapping is done in degrees, then the result is shown again in the chosen unit. At
            // 0.9 degrees per grad, -10 grads is -9 degrees, wraps to 351 and refills the field as
            // 390.
            copies.declination = WrapDeclination(value * copies.angleFactor);
            exit.refill = ShownNumber(copies.declination / copies.angleFactor);
            break;
        case SetupField::DepthInterval:
            copies.depthInterval = value * copies.lengthFactor;
            // Written as a negated comparison so that a NaN is refused along with zero and
            // negative values.
            if (!(copies.depthInterval > 0)) {
                exit.outcome = FieldExit::DepthNotPositive;
                return exit;
            }
            break;
        case SetupField::UserIncrement:
            return exit;  // only checked
        // These fields have no working copy and no unit factor here; a changed one is only marked
        // as modified.
        case SetupField::MagField:
        case SetupField::MagFieldDev:
        case SetupField::Threshold:
            break;
    }
    exit.modified = true;
    return exit;
}

// Empty text is accepted without asking. Otherwise `text` gets its trailing separator at once, and
// keeps it even when the result is false.
bool CheckDirectoryEntry(std::string& text, Prompts& prompts) {
    if (text.empty()) return true;
    text = WithTrailingSeparator(text);
    std::error_code ec;
    if (std::filesystem::is_directory(text, ec)) return true;
    if (!prompts.AskYesNo(kMsgCreateDirectory)) return false;
    std::filesystem::create_directories(text, ec);
    // The return value of create_directories tells only whether something new was made, so success
    // is judged by the error code and a second look at the path.
    if (ec || !std::filesystem::is_directory(text, ec)) {
        prompts.ShowWarning(kMsgErrorCreatingDirectory);
        return false;
    }
    return true;
}

DefaultSet MiningDefaults() {
    // The members are set by position, so the order here has to follow the declaration of
    // DefaultSet.
    return DefaultSet{true, true, kMiningDataFormat};
}

DefaultSet OilGasDefaults() {
    return DefaultSet{false, false, kOilGasDataFormat};
}

// Converts through the same working copies that LeaveSetupField updates, so form and copies start
// from the same numbers and factors.
SetupEntries LoadSetupEntries(const SurveySettings& s, const SurveyHeader& header) {
    const SetupWorkingCopies copies = LoadWorkingCopies(s, header);
    SetupEntries e;
    e.lengthUnitIndex = LengthUnitIndex(s.LengthUnit);
    e.angleUnitIndex = AngleUnitIndex(s.AngleUnit);
    e.client = header.client;
    e.site = header.site;
    e.date = header.date;
    e.operator_ = header.operator_;
    e.comment = header.comment;
    // Shown in the units the lists show, so that OK gives back what was loaded.
    e.plannedDip = ShownNumber(copies.plannedDip / copies.angleFactor);
    e.plannedAzimuth = ShownNumber(copies.plannedAzimuth / copies.angleFactor);
    e.declination = ShownNumber(copies.declination / copies.angleFactor);
    e.depthInterval = ShownNumber(copies.depthInterval / copies.lengthFactor);
    e.timeSeconds = s.TimeInterval;
    e.checkField = s.CheckField;
    // The field limits are shown as stored, with no unit factor; only the dip limits below are
    // angles.
    e.magField = ShownNumber(s.MagFieldNormal);
    e.magFieldDev = ShownNumber(s.MagFieldSpread);
    e.checkDip = s.CheckDip;
    e.magDip = ShownNumber(copies.magDip / copies.angleFactor);
    e.magDipDev = ShownNumber(copies.magDipDev / copies.angleFactor);
    e.printColour = s.PrintColour;
    e.equalScales = s.EqualScales;
    e.wantsUserIncrement = s.WantsUserIncrement;
    // Shown without the length factor, and StoreSetupEntries likewise stores it without one; the
    // two must stay alike.
    e.userIncrement = ShownNumber(s.UserDepthIncrement);
    // -1 stands for no item chosen. A stored port of 5 therefore shows no selection, and
    // StoreSetupEntries leaves the 5 in place.
    e.portIndex = s.Port >= 0 && s.Port <= 3 ? s.Port : -1;
    // Only a single digit maps to a list position: "3" gives 3, while "12" or empty text stays at
    // -1 and is kept on storing.
    e.dumpSpeedIndex = -1;
    if (s.DumpSpeed.size() == 1 && s.DumpSpeed[0] >= '0' && s.DumpSpeed[0] <= '9')
        e.dumpSpeedIndex = s.DumpSpeed[0] - '0';
    e.dataDirectory = s.DataDirectory;
    e.syncDirectory = s.SyncDirectory;
    // Every letter except 'W' shows as ASCII, and is stored as 'A' afterwards.
    e.ascii = s.FileFormat != 'W';
    e.dataFormat = s.DataFormat;
    e.highRes = s.HighResAngle;
    e.linkadeProc = s.LinkadeProc;
    e.miningFlag = s.MiningMode;
    e.zeroHorizontal = s.ZeroHorizontal;
    e.zeroAngleDown = s.ZeroAngleDown;
    e.dipPosDown = s.DipPosDown;
    e.elevationPositiveUp = s.ElevationPositiveUp;
    return e;
}

std::optional<SetupEntryProblem> CheckSetupEntries(const SetupEntries& e) {
    // The order of this list decides which field is reported when several are unreadable. Pointers
    // avoid copying the texts.
    const std::pair<SetupField, const std::string*> fields[] = {
        {SetupField::PlannedDip, &e.plannedDip},
        {SetupField::PlannedAzimuth, &e.plannedAzimuth},
        {SetupField::Declination, &e.declination},
        {SetupField::MagField, &e.magField},
        {SetupField::MagFieldDev, &e.magFieldDev},
        {SetupField::MagDip, &e.magDip},
        {SetupField::MagDipDev, &e.magDipDev},
        {SetupField::DepthInterval, &e.depthInterval},
        {SetupField::UserIncrement, &e.userIncrement},
    };
    for (const auto& [field, text] : fields)
        if (!EnteredNumber(*text))
            return SetupEntryProblem{field, Message(kMsgInvalidNumber).c_str()};
    // An index other than 1 counts as the first unit, matching how StoreSetupEntries reads it.
    const double factor = LengthFactorOfItem(kLengthUnitItems[e.lengthUnitIndex == 1 ? 1 : 0]);
    // Runs after the loop, so the text is known to be a number here and the 0 fallback of NumberOf
    // cannot cause this message.
    if (!(NumberOf(e.depthInterval) * factor > 0))
        return SetupEntryProblem{SetupField::DepthInterval, kMsgDepthIntervalPositive};
    return std::nullopt;
}

// Expects entries that passed CheckSetupEntries, with texts in the units the entries themselves
// select. `s` and `header` must still hold the previous values, because unchanged fields are
// recognised by comparing against them.
bool StoreSetupEntries(const SetupEntries& e, SurveySettings& s, SurveyHeader& header,
                       SettingsStore& store) {
    bool ok = true;
    auto write = [&](std::string_view section, std::string_view key, std::string_view value) {
        // The write stands before `&& ok` so that it still runs after an earlier failure; the
        // other way round, one failed key would skip all later ones.
        ok = store.WriteSetting(section, key, value) && ok;
    };
    auto writeNumber = [&](std::string_view section, std::string_view key, double value) {
        write(section, key, FormatSettingNumber(value));
    };

    // 1-3: units.
    const bool feet = e.lengthUnitIndex == 1;
    const bool grads = e.angleUnitIndex == 1;
    // The factors must be set before the angles and lengths below, which are converted with them.
    s.LengthFactor = feet ? kMetresPerFoot : 1.0;
    s.LengthUnit = feet ? "ft" : "m";
    s.AngleFactor = grads ? kDegreesPerGrad : 1.0;
    s.AngleUnit = grads ? "g" : kDegreeSign;
    write("units", "LengthUnit", s.LengthUnit);
    write("units", "AngleUnit", s.AngleUnit);
    writeNumber("units", "LengthFactor", s.LengthFactor);
    writeNumber("units", "AngleFactor", s.AngleFactor);

    // 4: header texts.
    header.client = e.client;
    header.site = e.site;
    header.date = e.date;
    header.operator_ = e.operator_;
    header.comment = e.comment;
    write("header", "Client", header.client);
    write("header", "Site", header.site);
    write("header", "Date", header.date);
    write("header", "Operator", header.operator_);
    write("header", "Comment", header.comment);

    // 5: planned direction and declination, in degrees.
    header.plannedDip = KeptOrEntered(e.plannedDip, header.plannedDip, s.AngleFactor);
    header.plannedAzimuth = KeptOrEntered(e.plannedAzimuth, header.plannedAzimuth, s.AngleFactor);
    header.declination = KeptOrEntered(e.declination, header.declination, s.AngleFactor);
    writeNumber("header", "PlannedDip", header.plannedDip);
    writeNumber("header", "PlannedAzimuth", header.plannedAzimuth);
    writeNumber("header", "Declination", header.declination);

    // 6: the check flags live in memory only.
    s.CheckField = e.checkField;
    s.CheckDip = e.checkDip;

    // 7-8: magnetic limits.
    s.MagFieldNormal = NumberOf(e.magField);
    s.MagFieldSpread = NumberOf(e.magFieldDev);
    // The file gets the text as entered, while memory holds the parsed number.
    write("operation", "MagFieldNormal", e.magField);
    write("operation", "MagFieldSpread", e.magFieldDev);
    s.MagDipNormal = KeptOrEntered(e.magDip, s.MagDipNormal, s.AngleFactor);
    s.MagDipSpread = KeptOrEntered(e.magDipDev, s.MagDipSpread, s.AngleFactor);
    writeNumber("operation", "MagDipNormal", s.MagDipNormal);
    writeNumber("operation", "MagDipSpread", s.MagDipSpread);

    // 9-11: probe link. A list with no item chosen keeps what was stored.
    if (e.dumpSpeedIndex >= 0) s.DumpSpeed = std::to_string(e.dumpSpeedIndex);
    write("operation", "DumpSpeed", s.DumpSpeed);
    if (e.portIndex >= 0) s.Port = e.portIndex;
    write("comm", "Port", std::to_string(s.Port));
    // Follows from the port number alone: ports 0 and 2 give "4", ports 1 and 3 give "3".
    write("comm", "Interrupt", s.Port % 2 == 0 ? "4" : "3");

    // 12: directories, then the machine store.
    s.DataDirectory = e.dataDirectory;
    s.SyncDirectory = e.syncDirectory;
    write("data", "DataDirectory", s.DataDirectory);
    write("data", "SyncDirectory", s.SyncDirectory);
    // On loading, the machine store's paths win over the two keys just written, so both places
    // need the new values. If it cannot be opened or written, the result of this function is
    // unaffected.
    if (std::optional<MachineStore> machine = MachineStore::Open()) {
        (void)machine->WriteValue(kDatapathValue, s.DataDirectory);
        (void)machine->WriteValue(kSyncDatapathValue, s.SyncDirectory);
    }

    // 13-15: result files.
    writeNumber("data", "Threshold", s.Threshold);
    s.FileFormat = e.ascii ? 'A' : 'W';
    write("data", "FileFormat", std::string(1, s.FileFormat));
    s.DataFormat = e.dataFormat;
    write("data", "DataFormat", s.DataFormat);

    // 16-18: operation flags and conventions.
    s.HighResAngle = e.highRes;
    s.LinkadeProc = e.linkadeProc;
    write("operation", "HighResAngle", YesNo(s.HighResAngle));
    write("operation", "LinkadeProc", YesNo(s.LinkadeProc));
    s.MiningMode = e.miningFlag;
    write("operation", "MiningMode", YesNo(s.MiningMode));
    s.ZeroHorizontal = e.zeroHorizontal;
    s.ZeroAngleDown = e.zeroAngleDown;
    s.DipPosDown = e.dipPosDown;
    s.ElevationPositiveUp = e.elevationPositiveUp;
    write("operation", "ZeroHorizontal", YesNo(s.ZeroHorizontal));
    write("operation", "ZeroAngleDown", YesNo(s.ZeroAngleDown));
    write("operation", "DipPosDown", YesNo(s.DipPosDown));
    write("operation", "ElevationPositiveUp", YesNo(s.ElevationPositiveUp));

    // 19-20: shot intervals.
    s.DepthInterval = KeptOrEntered(e.depthInterval, s.DepthInterval, s.LengthFactor);
    writeNumber("hole", "DepthInterval", s.DepthInterval);
    s.TimeInterval = e.timeSeconds;
    // Memory holds plain seconds, the file a time of day: 3725 is written as "01:02:05".
    write("operation", "TimeInterval", SecondsToTimeText(s.TimeInterval));

    // 21-22: display.
    s.PrintColour = e.printColour;
    s.EqualScales = e.equalScales;
    s.WantsUserIncrement = e.wantsUserIncrement;
    write("display", "PrintColour", YesNo(s.PrintColour));
    write("display", "EqualScales", YesNo(s.EqualScales));
    write("display", "WantsUserIncrement", YesNo(s.WantsUserIncrement));
    s.UserDepthIncrement = NumberOf(e.userIncrement);
    writeNumber("display", "UserDepthIncrement", s.UserDepthIncrement);
    // False means at least one key was not written. There is no rollback: memory already holds all
    // new values, and the keys that succeeded stay in the file.
    return ok;
}

// Rounds to the nearest second, halves upwards: 1499 gives 1 and 1500 gives 2. Negative input
// gives 0.
int32_t SecondsOfTimeOfDay(int64_t milliseconds) {
    if (milliseconds < 0) return 0;
    return static_cast<int32_t>((milliseconds + 500) / 1000);
}

}  // namespace velarn
