/*
 * Finds the running program's directory through Linux's /proc/self/exe link and gives directory
 * texts a trailing separator.
 */
#include "core/common/program_paths.h"

#include <filesystem>
#include <system_error>

namespace velarn {

namespace fs = std::filesystem;

std::string ProgramDirectory() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return "";
    return WithTrailingSeparator(exe.parent_path().string());
}

std::string WithTrailingSeparator(std::string directory) {
    if (directory.empty()) return directory;
    char last = directory.back();
    if (last == '/' || last == '\\') return directory;
    // Text with both kinds of separator, or neither, gets '/'; "C:\data" gets '\'.
    bool backslashes =
        directory.find('\\') != std::string::npos && directory.find('/') == std::string::npos;
    directory.push_back(backslashes ? '\\' : '/');
    return directory;
}

}  // namespace velarn
