/*
 * Formats into a 256-byte stack buffer and runs a second pass into the string itself only when the
 * text is longer.
 */
#include "core/text_format.h"

#include <cstdarg>
#include <cstdio>

namespace velarn {

std::string StringPrintf(const char* format, ...) {
    char small[256];
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string out;
    if (n < 0) {
        va_end(copy);
        return out;
    }
    // n leaves out the terminator, so 255 characters fit and 256 do not.
    if (static_cast<std::size_t>(n) < sizeof small) {
        out.assign(small, static_cast<std::size_t>(n));
    } else {
        out.resize(static_cast<std::size_t>(n));
        std::vsnprintf(out.data(), out.size() + 1, format, copy);
    }
    va_end(copy);
    return out;
}

}  // namespace velarn
