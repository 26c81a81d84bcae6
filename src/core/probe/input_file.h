#pragma once
// Opening a file to read it whole. Only a regular file has an end: a FIFO, a
// device or a link to one would be read forever (or block the open itself),
// so anything else is refused before a byte is read.

#include <cstdio>
#include <string>

namespace velarn {

enum class InputStatus { Opened, Missing, NotRegular };

// The text of the refusal, for the messages that name the file.
inline constexpr const char* kNotRegularFileText = "not a regular file";

// Opens `path` for reading. On Opened, `fd` is a blocking descriptor of a
// regular file (close it); otherwise `fd` is -1. Never blocks on a FIFO.
InputStatus OpenInputFile(const std::string& path, int& fd);

// The same as a stdio stream ("rb"); nullptr unless Opened.
std::FILE* OpenInputStream(const std::string& path, InputStatus& status);

}  // namespace velarn
