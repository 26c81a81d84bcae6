#include "core/common/text_format.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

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
    if (static_cast<std::size_t>(n) < sizeof small) {
        out.assign(small, static_cast<std::size_t>(n));
    } else {
        out.resize(static_cast<std::size_t>(n));
        std::vsnprintf(out.data(), out.size() + 1, format, copy);
    }
    va_end(copy);
    return out;
}

namespace {

// printf's "%[+]W.Pf" for P <= 4 and moderate values without the general
// algorithm: scale, round, print the integer. Exactly printf's result except
// within a millionth of a rounding tie, where the caller falls back to the
// exact conversion. Returns false when it cannot decide.
bool AppendFastFixed(std::string& out, double value, int width, int precision, bool plus) {
    static constexpr double kScale[] = {1, 10, 100, 1000, 10000};
    if (precision < 0 || precision > 4 || width > 24) return false;
    const double scaled = std::fabs(value) * kScale[precision];
    // Below 1e9 the product's error (at most half a unit in its last place)
    // stays under 1e-7, far inside the 1e-6 margin around a tie.
    if (!(scaled < 1e9)) return false;
    // Truncation is the floor here (0 <= scaled < 1e9), without floor's
    // longer sequence on a processor that lacks a rounding instruction.
    const auto whole = static_cast<uint32_t>(scaled);
    const double fraction = scaled - static_cast<double>(whole);
    if (std::fabs(fraction - 0.5) < 1e-6) return false;
    auto digits = whole + (fraction > 0.5 ? 1u : 0u);

    // Written backwards from the end of a buffer of blanks, two digits at a
    // time: at most ten digits, the point and the sign, padded to `width`.
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char buffer[32];
    std::memcpy(buffer, "                                ", sizeof buffer);
    char* const end = buffer + sizeof buffer;
    char* p = end;
    auto pair = [&](uint32_t twoDigits) {
        p -= 2;
        std::memcpy(p, kPairs + 2 * twoDigits, 2);
    };
    int decimals = precision;
    for (; decimals >= 2; decimals -= 2) {
        pair(digits % 100);
        digits /= 100;
    }
    if (decimals == 1) {
        *--p = static_cast<char>('0' + digits % 10);
        digits /= 10;
    }
    if (precision > 0) *--p = '.';
    for (; digits >= 100; digits /= 100) pair(digits % 100);
    if (digits >= 10) {
        pair(digits);
    } else {
        *--p = static_cast<char>('0' + digits);
    }
    if (std::signbit(value)) {
        *--p = '-';
    } else if (plus) {
        *--p = '+';
    }
    const char* start = end - p < width ? end - width : p;
    out.append(start, static_cast<std::size_t>(end - start));
    return true;
}

}  // namespace

void AppendFixed(std::string& out, double value, int width, int precision, bool plus) {
    if (AppendFastFixed(out, value, width, precision, plus)) return;
    char buffer[400];  // the largest double in fixed form has 309 digits
    char* begin = buffer + 1;
    auto [end, ec] =
        std::to_chars(begin, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    if (ec != std::errc()) end = begin;
    if (plus && *begin != '-') *--begin = '+';
    const int length = static_cast<int>(end - begin);
    if (length < width) out.append(static_cast<std::size_t>(width - length), ' ');
    out.append(begin, end);
}

void AppendPadded(std::string& out, std::string_view text, int width, bool leftAlign) {
    const int length = static_cast<int>(text.size());
    if (!leftAlign && length < width) out.append(static_cast<std::size_t>(width - length), ' ');
    out.append(text);
    if (leftAlign && length < width) out.append(static_cast<std::size_t>(width - length), ' ');
}

}  // namespace velarn
