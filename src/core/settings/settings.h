#pragma once
// Loading the program-wide settings and header defaults from the settings
// file, the data and sync directories of the machine store, the time-of-day
// form of `TimeInterval`, and where the settings file lives.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/common/program_paths.h"
#include "core/settings/settings_store.h"
#include "core/survey/survey_model.h"

namespace velarn {

inline constexpr const char* kSettingsFileName = "velarn.ini";

// Default field lists of the two modes.
inline constexpr const char* kMiningDataFormat = "!1 !2 !3 !4 !5 !6 !7 !11 !12";
inline constexpr const char* kOilGasDataFormat = "!2 !6 !7 !5 !4 !3 !21 !22 !23";

// Fills `settings` and the header defaults (client, site, date, operator,
// comment, planned dip and azimuth, declination) from the store, key by key
// in the fixed order (DataFormat's default depends on the MiningMode just
// read). A number that does not parse leaves the field as it was before the
// call, except LengthFactor and AngleFactor, which fall back to 1.0 (as they
// do for a value of 0, below 0 or not finite, which would make every shown
// value infinite). The registry part goes through ReadDataPaths. Never fails.
void LoadSettings(const SettingsStore& store, SurveySettings& settings, SurveyHeader& header);

// data/DataDirectory and data/SyncDirectory from the store, then the machine
// store's `Datapath` and `SyncDatapath`, each cut after its last separator
// ("/" or "\"), win where present. 0, or -1 when the machine store cannot be
// opened or created (the directories then keep the settings file's values).
int ReadDataPaths(const SettingsStore& store, std::string& dataDirectory,
                  std::string& syncDirectory);

// "hh:mm:ss" with at least two digits per part ("%2.2lu:%2.2lu:%2.2lu");
// negative values are written as 0.
std::string SecondsToTimeText(int32_t seconds);
// Hours, minutes and seconds of at most two digits each, separated by colons
// ("%2lu:%2lu:%2lu"); parts that are missing or do not parse count as 0.
int32_t TimeTextToSeconds(std::string_view text);

// Where the settings file is: `optionPath` (the --settings option) when not
// empty; else $VELARN_SETTINGS when set and not empty; else velarn.ini in
// `programDirectory` when that file exists or the directory is writable and
// the program is not installed (no share/velarn/ beside its bin/); else
// $XDG_CONFIG_HOME/velarn/velarn.ini (~/.config/velarn/velarn.ini when
// XDG_CONFIG_HOME is unset, empty or relative).
std::string SettingsFilePath(std::string_view optionPath, const std::string& programDirectory);
std::string SettingsFilePath(std::string_view optionPath = {});

}  // namespace velarn
