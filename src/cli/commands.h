#pragma once
// The subcommands of velarn-cli. Each takes its arguments (after the command
// name, global options removed) and returns the process exit code.

#include <cstdio>
#include <string>
#include <vector>

#include "core/settings_store.h"
#include "core/workspace.h"

namespace velarn::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

int RunShots(const std::vector<std::string>& args, Workspace& workspace);
int RunProcess(const std::vector<std::string>& args, Workspace& workspace);
// `shots` for a station table (.csv, .txt): the same rows, readings empty.
int RunShotsTable(const std::vector<std::string>& args, Workspace& workspace);
const char* ShotColumns();
void PrintShot(std::FILE* out, const ShotRecord& shot, bool sensors);
// velarn-cli serial (only in builds with the serial component).
int RunSerial(const std::vector<std::string>& args);
int RunStations(const std::vector<std::string>& args, Workspace& workspace);
int RunCompare(const std::vector<std::string>& args, Workspace& workspace);
int RunExport(const std::vector<std::string>& args, Workspace& workspace);
int RunMerge(const std::vector<std::string>& args, Workspace& workspace, SettingsStore& store);
int RunGeomag(const std::vector<std::string>& args);
int RunQa(const std::vector<std::string>& args, Workspace& workspace, const SettingsStore& store);

// Takes every "--settings INI" out of `args` (the last one counts); false on
// a usage error (no file after it).
bool TakeSettingsOption(std::vector<std::string>& args, std::string& path);
// The settings and header defaults from the store, as the desktop loads them.
void LoadCliSettings(const SettingsStore& store, Workspace& workspace);

}  // namespace velarn::cli
