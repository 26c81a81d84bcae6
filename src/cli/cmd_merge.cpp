// velarn-cli merge: Tools > File Merge with the files named on the command
// line instead of the two dialogs.

#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_prompts.h"
#include "cli/commands.h"
#include "core/file_merge.h"

namespace velarn::cli {

int RunMerge(const std::vector<std::string>& args, Workspace& workspace, SettingsStore& store) {
    for (const std::string& a : args) {
        if (a.size() > 1 && a[0] == '-') {
            std::cerr << "velarn-cli merge: unknown option " << a << "\n";
            std::cerr << "usage: velarn-cli merge OUT IN...\n";
            return kExitUsage;
        }
    }
    if (args.size() < 2) {
        std::cerr << "usage: velarn-cli merge OUT IN...\n";
        return kExitUsage;
    }
    CliPrompts prompts;
    const std::vector<std::string> inputs(args.begin() + 1, args.end());
    const MergeStatus status = MergeFiles(args[0], inputs, workspace.settings, store, prompts);
    return status == MergeStatus::Merged ? kExitOk : kExitFailed;
}

}  // namespace velarn::cli
