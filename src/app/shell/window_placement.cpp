#include "app/shell/window_placement.h"

#include <charconv>
#include <cstring>

namespace {

// Up to `count` blank-separated decimal integers from the front of `text`.
int ReadIntegers(const std::string& text, int* out, int count) {
    const char* p = text.c_str();
    const char* end = p + text.size();
    int found = 0;
    while (found < count) {
        while (p < end && (*p == ' ' || *p == '\t')) ++p;
        if (p < end && *p == '+') ++p;
        auto [next, ec] = std::from_chars(p, end, out[found]);
        if (ec != std::errc()) break;
        p = next;
        ++found;
    }
    return found;
}

}  // namespace

std::optional<WindowPlacement> ParsePosition(const std::string& text) {
    int v[5];
    if (ReadIntegers(text, v, 5) != 5) return std::nullopt;
    return WindowPlacement{v[0], v[1], v[2], v[3], v[4] != 0};
}

std::string PositionToStore(const std::string& stored, bool maximized, int top, int height,
                            int left, int width) {
    auto join = [](int a, int b, int c, int d, int e) {
        return std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " " +
               std::to_string(d) + " " + std::to_string(e);
    };
    // A stored text that does not hold the numbers is replaced by the default.
    int v[4];
    if (ReadIntegers(stored, v, 4) != 4) return kDefaultPosition;
    if (!maximized) return join(top, height, left, width, 0);
    return join(v[0], v[1], v[2], v[3], 1);
}
