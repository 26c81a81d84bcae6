// velarn-cli merge: Tools > File Merge with the files named on the command
// line instead of the two dialogs.

#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_prompts.h"
#include "cli/commands.h"
#include "core/common/messages.h"
#include "core/probe/input_file.h"
#include "core/results/file_merge.h"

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
    // Merge itself cannot say which input failed; name it before anything is written.
    for (const std::string& input : inputs) {
        int fd = -1;
        const InputStatus status = OpenInputFile(input, fd);
        if (status != InputStatus::Opened) {
            prompts.subject = input;
            prompts.ShowWarning(status == InputStatus::NotRegular ? kNotRegularFileText
                                                                  : Message(kMsgErrorOpeningInput));
            return kExitFailed;
        }
        ::close(fd);
    }
    prompts.subject = args[0];
    const MergeStatus status = MergeFiles(args[0], inputs, workspace.settings, store, prompts);
    return status == MergeStatus::Merged ? kExitOk : kExitFailed;
}

}  // namespace velarn::cli
