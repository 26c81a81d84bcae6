// velarn-cli: the survey core without a display, for batch work and scripts.

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"

namespace {

const char* const kHelp = R"(usage: velarn-cli COMMAND [ARGS...]

Commands:
  shots FILE
      Opens a probe data file (.raw or .edt) as the desktop program's Open
      does (when both the .raw and the .edt of a hole exist, the .raw is
      read), reduces every shot, sorts by depth, computes the trajectory from
      the collar and prints CSV: a header row, then one row per shot with every
      field of the shot record (arrays as one column per component).
      Warnings go to stderr.

  --help, -h
      Shows this text.

Exit codes: 0 success (also when the file was read only up to a bad line),
1 when the survey could not be opened, 2 on a usage error.
)";

}  // namespace

int main(int argc, char** argv) {
    using namespace velarn::cli;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::cerr << kHelp;
        return kExitUsage;
    }
    const std::string command = args.front();
    args.erase(args.begin());
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << kHelp;
        return kExitOk;
    }
    velarn::Workspace workspace;
    if (command == "shots") return RunShots(args, workspace);
    std::cerr << "velarn-cli: unknown command '" << command << "'\n\n" << kHelp;
    return kExitUsage;
}
