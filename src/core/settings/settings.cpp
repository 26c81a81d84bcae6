/*
 * Fills the survey settings and header from the settings store, and works out which settings file
 * to use. LoadSettings reads key by key with a default for each, passing the text through small
 * helpers that turn it into flags, numbers and factors. It leaves the data directories to
 * ReadDataPaths, where values in the machine store win over those in the settings file.
 * SettingsFilePath only picks a path and creates nothing.
 */
#include "core/settings/settings.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

#include "core/magnetics/site_location.h"
#include "core/settings/machine_store.h"

namespace velarn {

namespace fs = std::filesystem;

namespace {

// Only a lower-case y in first place counts as yes: "yes" is true, while "Y", " y" and empty text
// are false.
bool ReadYesNo(const SettingsStore& store, std::string_view section, std::string_view key,
               std::string_view defaultValue) {
    std::string text = store.ReadSetting(section, key, defaultValue);
    return !text.empty() && text.front() == 'y';
}

// A number that does not parse (or is not finite) leaves what the field held
// at program start, which is 0, whatever default the struct was built with.
void ReadNumber(const SettingsStore& store, std::string_view section, std::string_view key,
                std::string_view defaultValue, double& field) {
    double value = 0;
    const bool parsed = ParseDouble(store.ReadSetting(section, key, defaultValue), value);
    field = parsed && std::isfinite(value) ? value : 0;
}

// A factor must be finite and above zero; anything else, such as "0", "-2" or text that does not
// parse, gives 1.0, which leaves lengths and angles unscaled.
double ReadFactor(const SettingsStore& store, std::string_view section, std::string_view key) {
    double value = 0;
    if (ParseDouble(store.ReadSetting(section, key, "1.0"), value) && std::isfinite(value) &&
        value > 0) {
        return value;
    }
    return 1.0;
}

// Cuts a stored path after its last separator: a value naming a file yields
// its directory; a value without a separator is used as it stands.
std::string DirectoryPart(const std::string& value) {
    std::size_t cut = value.find_last_of("/\\");
    return cut == std::string::npos ? value : value.substr(0, cut + 1);
}

// Length in bytes of the UTF-8 character that starts `text`.
std::size_t FirstCharLength(const std::string& text) {
    if (text.empty()) return 0;
    const auto b = static_cast<unsigned char>(text[0]);
    // The lead byte tells the length: 0xC2, which starts a degree sign in UTF-8, gives 2. A byte
    // that cannot start a character counts as 1, so the caller still replaces something.
    std::size_t n = b < 0x80             ? 1
                    : (b & 0xE0) == 0xC0 ? 2
                    : (b & 0xF0) == 0xE0 ? 3
                    : (b & 0xF8) == 0xF0 ? 4
                                         : 1;
    // Text cut off in the middle of a character must not give a length past its end.
    return n > text.size() ? text.size() : n;
}

}  // namespace

void LoadSettings(const SettingsStore& store, SurveySettings& s, SurveyHeader& header) {
    header.client = store.ReadSetting("header", "Client", "");
    header.site = store.ReadSetting("header", "Site", "");
    header.date = store.ReadSetting("header", "Date", "");
    header.operator_ = store.ReadSetting("header", "Operator", "");
    header.comment = store.ReadSetting("header", "Comment", "");
    ReadNumber(store, "header", "PlannedDip", "0", header.plannedDip);
    ReadNumber(store, "header", "PlannedAzimuth", "0", header.plannedAzimuth);
    ReadNumber(store, "header", "Declination", "0", header.declination);

    store.ReadIntSetting("comm", "Port", s.Port, 0);
    s.DumpSpeed = store.ReadSetting("operation", "DumpSpeed", "3");

    s.LengthUnit = store.ReadSetting("units", "LengthUnit", "m");
    s.LengthFactor = ReadFactor(store, "units", "LengthFactor");
    s.AngleUnit = store.ReadSetting("units", "AngleUnit", "d");
    // Any unit not starting with g gets the degree sign in place of its first character, so "d"
    // becomes the sign alone. Replacing a whole UTF-8 character leaves no stray byte when the
    // stored text already starts with the sign. Empty text has length 0 here, so the sign is
    // simply inserted.
    if (s.AngleUnit.empty() || s.AngleUnit.front() != 'g') {
        s.AngleUnit.replace(0, FirstCharLength(s.AngleUnit), kDegreeSign);
    }
    s.AngleFactor = ReadFactor(store, "units", "AngleFactor");

    ReadNumber(store, "operation", "MagFieldNormal", "60000", s.MagFieldNormal);
    ReadNumber(store, "operation", "MagFieldSpread", "0", s.MagFieldSpread);
    ReadNumber(store, "operation", "MagDipNormal", "0", s.MagDipNormal);
    ReadNumber(store, "operation", "MagDipSpread", "0", s.MagDipSpread);
    // The checks have no keys of their own: a spread of 0 turns them off. ReadNumber gives 0 for
    // text that does not parse, so such a spread turns its check off too.
    s.CheckField = s.MagFieldSpread != 0;
    s.CheckDip = s.MagDipSpread != 0;

    s.MiningMode = ReadYesNo(store, "operation", "MiningMode", "y");
    s.ZeroHorizontal = ReadYesNo(store, "operation", "ZeroHorizontal", "y");
    s.ZeroAngleDown = ReadYesNo(store, "operation", "ZeroAngleDown", "y");
    s.DipPosDown = ReadYesNo(store, "operation", "DipPosDown", "n");
    s.ElevationPositiveUp = ReadYesNo(store, "operation", "ElevationPositiveUp", "y");
    s.HighResAngle = ReadYesNo(store, "operation", "HighResAngle", "n");
    s.LinkadeProc = ReadYesNo(store, "operation", "LinkadeProc", "n");

    ReadDataPaths(store, s.DataDirectory, s.SyncDirectory);

    // MiningMode has to be read before this, because it chooses the default format.
    s.DataFormat = store.ReadSetting("data", "DataFormat",
                                     s.MiningMode ? kMiningDataFormat : kOilGasDataFormat);
    std::string fileFormat = store.ReadSetting("data", "FileFormat", "A");
    s.FileFormat = fileFormat.empty() ? 'A' : fileFormat.front();
    ReadNumber(store, "data", "Threshold", "50", s.Threshold);

    s.TimeInterval = TimeTextToSeconds(store.ReadSetting("operation", "TimeInterval", "00:00:10"));
    ReadNumber(store, "hole", "DepthInterval", "10", s.DepthInterval);

    s.PrintColour = ReadYesNo(store, "display", "PrintColour", "n");
    s.EqualScales = ReadYesNo(store, "display", "EqualScales", "y");
    s.WantsUserIncrement = ReadYesNo(store, "display", "WantsUserIncrement", "n");
    ReadNumber(store, "display", "UserDepthIncrement", "100.0", s.UserDepthIncrement);

    LoadNorthReference(store, s);
}

// Returns 0 when the machine store could be opened, even if it holds neither value, and -1 when it
// could not; the paths from the settings file then stand. Opening the store creates it when
// missing, so this read can leave a new file behind.
int ReadDataPaths(const SettingsStore& store, std::string& dataDirectory,
                  std::string& syncDirectory) {
    dataDirectory = store.ReadSetting("data", "DataDirectory", "");
    syncDirectory = store.ReadSetting("data", "SyncDirectory", "");
    std::optional<MachineStore> machine = MachineStore::Open();
    if (!machine) return -1;
    // A value that is present but empty still replaces the one from the settings file. Only
    // machine values are cut to their directory: "/srv/survey/a.dat" gives "/srv/survey/".
    if (auto value = machine->ReadValue(kDatapathValue)) dataDirectory = DirectoryPart(*value);
    if (auto value = machine->ReadValue(kSyncDatapathValue)) syncDirectory = DirectoryPart(*value);
    return 0;
}

// Negative times count as 0. Hours are not wrapped at a day and can take more than two digits:
// 3725 gives "01:02:05" and 360000 gives "100:00:00".
std::string SecondsToTimeText(int32_t seconds) {
    if (seconds < 0) seconds = 0;
    const unsigned long total = static_cast<unsigned long>(seconds);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%2.2lu:%2.2lu:%2.2lu", total / 3600, total / 60 % 60,
                  total % 60);
    return buffer;
}

// Reads hours, minutes and seconds from the left and stops at the first part that does not fit,
// keeping what it has: "1:30" is 5400 seconds, and "abc" is 0. Parts are not held below 60, so
// "00:90:00" is also 5400. With two digits a part at most, the sum cannot exceed 362439 and fits
// the result.
int32_t TimeTextToSeconds(std::string_view text) {
    unsigned long parts[3] = {0, 0, 0};
    std::size_t i = 0;
    for (int part = 0; part < 3; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != ':') break;
            ++i;
        }
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        std::size_t digits = 0;
        unsigned long value = 0;
        while (digits < 2 && i < text.size() && text[i] >= '0' && text[i] <= '9') {
            value = value * 10 + static_cast<unsigned long>(text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0) break;
        parts[part] = value;
    }
    return static_cast<int32_t>(parts[0] * 3600 + parts[1] * 60 + parts[2]);
}

// The first match wins: the option, the environment variable, the program's own directory, then
// the user's configuration directory.
std::string SettingsFilePath(std::string_view optionPath, const std::string& programDirectory) {
    if (!optionPath.empty()) return std::string(optionPath);
    if (const char* env = std::getenv("VELARN_SETTINGS"); env && *env) return env;
    // An installed program (bin/ beside share/velarn/) keeps its settings per
    // user: its directory is shared by everyone, and writable only to root.
    std::error_code ec;
    const bool installed =
        !programDirectory.empty() &&
        fs::is_directory(fs::path(programDirectory) / ".." / "share" / "velarn", ec);
    if (!programDirectory.empty() && !installed) {
        std::string beside = WithTrailingSeparator(programDirectory) + kSettingsFileName;
        // An existing file is used even when the directory is read-only; without one, the
        // directory must be writable so that the file can be created there.
        if (fs::exists(beside, ec) || ::access(programDirectory.c_str(), W_OK) == 0) return beside;
    }
    fs::path config;
    // A relative XDG_CONFIG_HOME is passed over in favour of HOME, since it would make the path
    // depend on the working directory.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && xdg[0] == '/') {
        config = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        config = fs::path(home) / ".config";
    } else {
        return WithTrailingSeparator(programDirectory) + kSettingsFileName;
    }
    return (config / "velarn" / kSettingsFileName).string();
}

std::string SettingsFilePath(std::string_view optionPath) {
    return SettingsFilePath(optionPath, ProgramDirectory());
}

}  // namespace velarn
