#pragma once
// The main window's placement as the settings file keeps it: window/Position
// holds "top height left width maximized".

#include <optional>
#include <string>

struct WindowPlacement {
    int top = 0;
    int height = 0;
    int left = 0;
    int width = 0;
    bool maximized = false;
};

inline constexpr const char* kDefaultPosition = "50 300 50 500 0";

// All five integers, separated by blanks; nullopt when any is missing.
std::optional<WindowPlacement> ParsePosition(const std::string& text);

// What closing the window writes back: the default when the stored text does
// not hold four integers; else where a window that is not maximized is now
// (outer window, frame included), and for a maximized one the restored
// placement already stored.
std::string PositionToStore(const std::string& stored, bool maximized, int top, int height,
                            int left, int width);
