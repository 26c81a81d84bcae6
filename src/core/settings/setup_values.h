#pragma once
// What the setup dialog computes: the unit factors of its lists, the working
// copies that keep shown values free of drift across unit changes, the check
// of a number left in a field, the declination wrap, the directory check, the
// two default sets, and storing everything on OK (22 steps in a fixed order,
// to memory, the settings file and the machine store). The dialog only shows
// these values and passes on what the user did.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/prompts.h"
#include "core/settings/entered_number.h"
#include "core/settings/settings_store.h"
#include "core/survey/survey_model.h"

namespace velarn {

// The dialog's own texts (they have no number in the string table).
inline constexpr const char* kMsgDepthIntervalPositive = "Depth interval must be positive";
inline constexpr const char* kMsgCreateDirectory =
    "The specified directory does not exist. Create it?";
inline constexpr const char* kMsgErrorCreatingDirectory = "Error creating directory";

// The unit lists' items, in list order.
inline constexpr const char* kLengthUnitItems[] = {"Metres", "Feet"};
inline constexpr const char* kAngleUnitItems[] = {"Degrees", "Gradians/Gons"};

// Factor of a list item by its first letter: "F"/"f" 0.3048, else 1.0;
// "G"/"g" 0.9, else 1.0.
double LengthFactorOfItem(std::string_view item);
double AngleFactorOfItem(std::string_view item);

// The list item a stored unit selects: "Feet" (1) when `LengthUnit` starts
// with "f", "Gradians/Gons" (1) when `AngleUnit` starts with "g"; else 0.
int LengthUnitIndex(std::string_view lengthUnit);
int AngleUnitIndex(std::string_view angleUnit);

// A number as a field shows it: general form, up to 15 significant digits.
std::string ShownNumber(double value);

// A declination in degrees brought into [0, 360).
double WrapDeclination(double degrees);

// The values of the dialog held apart from their edits, in metres and
// degrees, with the factors of the units selected right now.
struct SetupWorkingCopies {
    double lengthFactor = 1.0;
    double angleFactor = 1.0;
    double plannedDip = 0;
    double plannedAzimuth = 0;
    double declination = 0;
    double depthInterval = 0;
    double magDip = 0;
    double magDipDev = 0;
};

// The working copies as loading makes them: the stored values and the
// factors of the stored units.
SetupWorkingCopies LoadWorkingCopies(const SurveySettings& settings, const SurveyHeader& header);

// The numeric fields of the dialog.
enum class SetupField {
    PlannedDip,
    PlannedAzimuth,
    Declination,
    DepthInterval,
    MagField,
    MagFieldDev,
    MagDip,
    MagDipDev,
    Threshold,
    UserIncrement,
};

// What leaving a numeric field gives.
struct FieldExit {
    enum Outcome { Accepted, InvalidNumber, DepthNotPositive } outcome = Accepted;
    std::optional<std::string> refill;  // new text for the field (the wrapped declination)
    bool modified = false;              // the dialog counts as changed
};

// Checks the text left in `field` and, when the user changed it since the
// program last set it, takes it into the working copies. The message to show
// for InvalidNumber is kMsgInvalidNumber, for DepthNotPositive
// kMsgDepthIntervalPositive; the focus then goes back into the field.
FieldExit LeaveSetupField(SetupField field, std::string_view text, bool userChanged,
                          SetupWorkingCopies& copies);

// The directory check on leaving a directory field or after Browse: an empty
// text passes; otherwise a separator is appended when missing, and a
// directory that does not exist is offered for creation (with its parents).
// True when the text (possibly changed) may stay; false: the focus goes back
// into the field.
bool CheckDirectoryEntry(std::string& text, Prompts& prompts);

// What the two default buttons set.
struct DefaultSet {
    bool zeroHorizontal;
    bool miningFlag;
    const char* dataFormat;
    // Both sets: "Zero angle down", "Positive up", "Increases upward".
    bool zeroAngleDown = true;
    bool dipPosDown = false;
    bool elevationPositiveUp = true;
};
DefaultSet MiningDefaults();
DefaultSet OilGasDefaults();

// Everything the dialog's controls hold when OK is pressed.
struct SetupEntries {
    int lengthUnitIndex = 0;  // into kLengthUnitItems
    int angleUnitIndex = 0;   // into kAngleUnitItems
    std::string client, site, date, operator_, comment;
    std::string plannedDip, plannedAzimuth, declination;  // shown units
    bool checkField = false;
    bool checkDip = false;
    std::string magField, magFieldDev;  // nT, percent
    std::string magDip, magDipDev;      // shown units
    int dumpSpeedIndex = 0;
    int portIndex = 0;
    std::string dataDirectory, syncDirectory;
    bool ascii = true;
    std::string dataFormat;
    bool highRes = false;
    bool linkadeProc = false;
    bool miningFlag = true;
    bool zeroHorizontal = true;
    bool zeroAngleDown = true;
    bool dipPosDown = false;
    bool elevationPositiveUp = true;
    std::string depthInterval;  // shown unit
    int32_t timeSeconds = 0;
    bool printColour = false;
    bool equalScales = true;
    bool wantsUserIncrement = false;
    std::string userIncrement;
};

// The entries as loading fills the controls from memory.
SetupEntries LoadSetupEntries(const SurveySettings& settings, const SurveyHeader& header);

// The first numeric entry OK cannot take: a text that is not a number, or a
// depth interval that is not positive. nullopt when all are good.
struct SetupEntryProblem {
    SetupField field;
    const char* message;
};
std::optional<SetupEntryProblem> CheckSetupEntries(const SetupEntries& entries);

// Stores the entries in memory and writes them, key by key in the fixed
// order, to `store`; the two directories also go to the machine store (a
// store that cannot be opened is passed over). Call only with entries that
// CheckSetupEntries accepts. Returns false when a settings write failed (the
// values are in memory all the same).
bool StoreSetupEntries(const SetupEntries& entries, SurveySettings& settings, SurveyHeader& header,
                       SettingsStore& store);

// The picker's time of day, in milliseconds since midnight, as whole seconds
// (rounded to the nearest).
int32_t SecondsOfTimeOfDay(int64_t milliseconds);

}  // namespace velarn
