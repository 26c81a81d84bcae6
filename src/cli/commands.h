#pragma once
// The subcommands of velarn-cli. Each takes its arguments (after the command
// name, global options removed) and returns the process exit code.

#include <string>
#include <vector>

#include "core/workspace.h"

namespace velarn::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

int RunShots(const std::vector<std::string>& args, Workspace& workspace);

}  // namespace velarn::cli
