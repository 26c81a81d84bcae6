#pragma once
// The header panel's rules: how a value typed into one of its edits is
// cleaned, converted from display units and stored, and what it moves.

#include <optional>
#include <string>

#include "core/survey/survey_model.h"
#include "core/survey/workspace.h"

namespace velarn {

// The panel's edits, by tag.
enum HeaderItem : int {
    kHeaderClient = 1,
    kHeaderSite = 2,
    kHeaderOperator = 3,
    kHeaderDate = 4,
    kHeaderDeclination = 5,
    kHeaderPlannedDip = 6,
    kHeaderPlannedAzimuth = 7,
    kHeaderCollarNorth = 8,
    kHeaderCollarEast = 9,
    kHeaderCollarElevation = 10,
    kHeaderComment = 11,
};

bool IsNumericHeaderItem(int tag);

// Keeps the decimal digits, ".", "+" and "-" of `text`, in their order: what
// is left of a shown value once its unit text is stripped ("12.5 °" gives
// "12.5", "1e3" gives "13").
std::string CleanHeaderNumber(const std::string& text);

// The whole text as one decimal number: an optional sign, digits with at most
// one point, at least one digit. Anything else (an empty text included) is
// not a number.
std::optional<double> ParseHeaderNumber(const std::string& text);

struct HeaderEditResult {
    bool valid = true;       // false: message 65003, the header member is unchanged
    bool recompute = false;  // the trajectory moved: RecomputeAndPlot is due
};

// Applies the text of edit `tag` to the header (numbers multiplied by the
// display unit's factor). A declination, valid or not, reduces every shot of
// `survey` again. `text` is the edit's text as it stands, already cleaned for
// the numeric items.
HeaderEditResult ApplyHeaderEdit(int tag, const std::string& text, Workspace& workspace,
                                 Survey& survey);

// A number in the panel's fixed formats ("0.0" for angles, "0.00" for
// lengths), never shown as a negative zero.
std::string FormatFixed(double value, int decimals);

}  // namespace velarn
