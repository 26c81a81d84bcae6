#pragma once
// printf-style formatting into a std::string of whatever length it needs.

#include <string>
#include <string_view>

namespace velarn {

std::string StringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// printf-style pieces without the locale: "%[+]W.Pf" and "%[-]Ws".
void AppendFixed(std::string& out, double value, int width, int precision, bool plus);
void AppendPadded(std::string& out, std::string_view text, int width, bool leftAlign);

}  // namespace velarn
