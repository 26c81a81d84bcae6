#pragma once
// Where the running program is, and directories in the form the program
// stores them.

#include <string>

namespace velarn {

// The directory of the running program, with a trailing "/" ("" if unknown).
std::string ProgramDirectory();

// A directory as the program stores it: with a trailing separator (kept as
// "\" when the text already uses backslashes); "" stays "".
std::string WithTrailingSeparator(std::string directory);

}  // namespace velarn
