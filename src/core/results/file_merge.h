#pragma once
// Tools > File Merge without its two dialogs: joins result files without
// header (.out) into one, line for line, in the order given.
//
// The merged file is written to a temporary file beside it and put in place
// only when every input was copied: a merge that fails at an input leaves an
// earlier merged file as it was (and no half-merged file), and the merged
// file may be one of the inputs. An input whose last line has no line break
// is carried over whole and ended with one (the file's own "\r\n" or "\n"),
// so the next input starts on a line of its own. Nothing else is inserted.

#include <string>
#include <vector>

#include "core/common/prompts.h"
#include "core/settings/settings_store.h"
#include "core/survey/survey_model.h"

namespace velarn {

enum class MergeStatus {
    Merged,       // "Merged data file saved" was shown
    NothingToDo,  // no input files; nothing changed
    OutputError,  // "Error opening output file", or a failed write (65044)
    InputError,   // "Error opening input file"; the merged file is as before
};

// When the first input's directory differs from settings.DataDirectory, it
// becomes the new DataDirectory: in `settings`, in the settings file
// (data/DataDirectory) and, when the machine store can be opened or created,
// as its `Datapath`. Then the merge. Messages go through `prompts`.
MergeStatus MergeFiles(const std::string& outputPath, const std::vector<std::string>& inputs,
                       SurveySettings& settings, SettingsStore& store, Prompts& prompts);

}  // namespace velarn
