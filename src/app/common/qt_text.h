#pragma once
// Core texts (UTF-8 std::string) as Qt strings.

#include <QString>
#include <string>

inline QString Q(const std::string& text) {
    return QString::fromStdString(text);
}
