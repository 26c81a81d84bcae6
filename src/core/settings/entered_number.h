#pragma once
// Reading what a person typed into a number field.

#include <optional>
#include <string_view>

namespace velarn {

// A number typed into a field: the whole text (blanks around it allowed) must
// be one finite decimal number. Empty text is not a number.
std::optional<double> EnteredNumber(std::string_view text);

}  // namespace velarn
