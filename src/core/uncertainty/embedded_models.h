#pragma once
// The shipped error models' tables, compiled into the program by the build
// from data/iscwsa (see src/core/CMakeLists.txt).

#include <span>
#include <string_view>

namespace velarn {

struct EmbeddedModel {
    std::string_view key;   // "iscwsa-mwd-rev5"
    std::string_view name;  // "ISCWSA MWD Rev5"
    std::string_view text;  // the CSV table
    bool firstIntervalFull = true;
};

std::span<const EmbeddedModel> EmbeddedModels();

}  // namespace velarn
