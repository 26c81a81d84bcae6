#pragma once
// File > Save and File > Save As without their dialogs: the edited data file
// and the result files of the open survey, written safely.
//
// Every output goes to a temporary file beside its target; the targets are
// replaced only when every output was written completely. A save abandoned
// at an overwrite question or failing at any write leaves every earlier
// .edt, .prn, .out and .wks exactly as it was. A failed write is reported
// once (65044), not once per station, and the save stops there.

#include <cstdint>
#include <string>
#include <vector>

#include "core/common/prompts.h"
#include "core/results/result_files.h"
#include "core/settings/settings_store.h"
#include "core/survey/survey_model.h"
#include "core/survey/workspace.h"

namespace velarn {

enum class SaveStatus {
    Saved,      // every output is in place
    Abandoned,  // the user declined to overwrite a result file; nothing was shown
    Failed,     // a file could not be created or written; the message was shown
};

// Said after a save of a survey from a table: no .edt was written.
inline constexpr const char* kNoEditedDataText =
    "No edited data file (.edt) was written: this survey was imported from a table and has no "
    "probe readings, which is what an .edt holds. The results files hold its depths, angles and "
    "positions; the reading columns are left empty.";

struct SaveOptions {
    // Show the "Data saved to the following files" box at the end (the
    // desktop program); the command line prints the paths instead.
    bool showSummary = true;
    // Test seam for write failures; empty in the program.
    FaultInjector faults;
};

// The path of the result files without extension: DataDirectory (given its
// separator when it lacks one) + the result name, where a result name holding
// a directory part is cut to its last component, so that no file can land
// outside DataDirectory. "" when nothing is left of the name.
std::string ResultPathBase(const std::string& dataDirectory, const std::string& resultName);

// Save: writes DataDirectory + result name + ".edt" (not for shots without
// readings, see kNoEditedDataText), then ".out" and ".prn" (FileFormat 'A')
// or ".wks" ('W'), running the trajectory pass over the
// shots (sorted by SortShots first when they are not). Asks 65041 before
// replacing an existing result file. Refreshes workspace.fieldList; sets the
// shots' coordinates as the trajectory pass does. On Saved, `written` (when
// given) receives the paths written, .edt first.
// Messages: 65027 when an output cannot be created, 65044 when a write fails,
// the summary (title 65055) on success when options.showSummary. Before its
// commit the save sets right what a killed save left in the directory
// (RecoverInterruptedSaves) and says so once (title 65055) when it found any.
SaveStatus SaveSurvey(ShotRecord* shots, int32_t count, Workspace& workspace, Prompts& prompts,
                      const SaveOptions& options = {}, std::vector<std::string>* written = nullptr);

// Save As with the name chosen in its dialog (`chosenPath`, the dialog having
// asked about overwriting it): DataDirectory becomes the chosen directory
// (written to data/DataDirectory when it changed; the machine store is not
// written here), FileFormat becomes 'W' for a ".wks" extension in any case
// and 'A' for anything else (written to data/FileFormat), the result name
// becomes the chosen file name without directory and extension; then Save.
SaveStatus SaveSurveyAs(ShotRecord* shots, int32_t count, Workspace& workspace,
                        SettingsStore& store, Prompts& prompts, const std::string& chosenPath,
                        const SaveOptions& options = {},
                        std::vector<std::string>* written = nullptr);

// The text of the summary box shown after a save: one line for each file
// of `written` (paths as SaveSurvey returns them), .edt, .prn, .out, .wks in
// that order, so that a worksheet save lists the .wks and no text files.
std::string SaveSummaryText(const std::string& resultName, const std::string& dataDirectory,
                            const std::vector<std::string>& written);

}  // namespace velarn
