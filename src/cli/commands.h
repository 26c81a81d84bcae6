#pragma once
// The subcommands of velarn-cli. Each takes its arguments (after the command
// name, global options removed) and returns the process exit code.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/exchange/survey_table.h"
#include "core/settings/settings_store.h"
#include "core/survey/workspace.h"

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
// How the commands read a table (.csv, .txt): --import-format SPEC (may be
// given more than once), --length-unit m|ft, --collar E,N,ELEV. The
// --import-format items before a table are that table's own; those after
// the last file are for every table without its own.
struct TableReading {
    ImportFormat format;  // for every table without its own; --length-unit
    std::vector<std::optional<ImportFormat>> own;  // by file, in the order given
    std::optional<Collar> collar;                  // in the table's length unit
    bool formatGiven = false;
    ImportFormat pending;  // items not yet taken by a file
    bool pendingGiven = false;

    // A file was named: it takes the items given since the last file.
    void NoteFile();
    // The options end: items after the last file are everyone's.
    void Finish();
    // The format of the file-th file.
    ImportFormat FormatOf(std::size_t file) const;
};
// Takes args[i] (and its value, moving `i` on) when it is one of the table
// options: 1 when taken, 0 when it is none of them, -1 on a usage error
// (reported, naming the option).
int TakeTableOption(const char* command, const std::vector<std::string>& args, std::size_t& i,
                    TableReading& reading);
// A table read as File > Import reads it: the shots (metres, no readings) and
// a header of their own (hole from the table or the file name, the collar
// from `collar` in the table's unit, else `base`'s). False with `error`
// naming the line.
bool ImportTableFile(const std::string& file, const ImportFormat& format,
                     const std::optional<Collar>& collar, const Workspace& base,
                     std::vector<ShotRecord>& shots, SurveyHeader& header, std::string& error);

// velarn-cli serial (only in builds with the serial component).
int RunSerial(const std::vector<std::string>& args);
int RunStations(const std::vector<std::string>& args, Workspace& workspace);
int RunCompare(const std::vector<std::string>& args, Workspace& workspace);
int RunExport(const std::vector<std::string>& args, Workspace& workspace);
int RunMerge(const std::vector<std::string>& args, Workspace& workspace, SettingsStore& store);
int RunGeomag(const std::vector<std::string>& args);
int RunQa(const std::vector<std::string>& args, Workspace& workspace, const SettingsStore& store);
int RunUncertainty(const std::vector<std::string>& args, Workspace& workspace,
                   const SettingsStore& store);

// Takes every "--settings INI" out of `args` (the last one counts); false on
// a usage error (no file after it).
bool TakeSettingsOption(std::vector<std::string>& args, std::string& path);
// The settings and header defaults from the store, as the desktop loads them.
void LoadCliSettings(const SettingsStore& store, Workspace& workspace);

}  // namespace velarn::cli
