#pragma once
// The changes a user makes to the shots of the open survey: a point edit of
// depth and azimuth, the deletion of a shot, and taking either back or doing
// it again through the undo stack. The caller recomputes afterwards.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/common/prompts.h"
#include "core/survey/survey_model.h"
#include "core/survey/undo_stack.h"

namespace velarn {

// The undo payload of a point edit. The new values are those entered, also
// where one of them was too close to the old value to be applied.
struct PointEditPayload {
    double oldDepth = 0;    // metres
    double oldAzimuth = 0;  // degrees
    double newDepth = 0;
    double newAzimuth = 0;
    int16_t oldEditCount = 0;
    int32_t shotId = 0;  // as wide as the shot's own, so large files find the right shot
};
static_assert(std::is_trivially_copyable_v<PointEditPayload>);
static_assert(std::is_trivially_copyable_v<ShotRecord>);  // a deletion's payload

// Smallest changes that count, in internal units.
inline constexpr double kDepthEditThreshold = 0.005;   // metres
inline constexpr double kAzimuthEditThreshold = 0.05;  // degrees

// The whole text (blanks around it allowed) as one finite decimal number,
// with an optional sign and exponent; nullopt for anything else.
std::optional<double> ParseFloatText(std::string_view text);

enum class PointEditResult {
    Unchanged,      // both texts empty or too close to the shot's values
    Changed,        // the shot changed and one undo entry was pushed
    InvalidNumber,  // a text is not a number: nothing changed (message 65003)
};

// Applies a depth text and an azimuth text, in display units, to shot
// `index`. An empty text leaves its value alone.
PointEditResult ApplyPointEdit(Survey& survey, int32_t index, std::string_view depthText,
                               std::string_view azimuthText, const SurveySettings& settings,
                               UndoStack& undo);

// Removes shot `index`, closing the gap, after pushing a copy of it.
// False (nothing pushed) for an index outside the survey.
bool DeleteShot(Survey& survey, int32_t index, UndoStack& undo);

// What a step did to the shots, so that a recompute can start where the
// change is: one shot changed in place, put back, or taken out (by its index
// at that moment). Nothing when the step found no shot to change.
struct ShotChange {
    enum Kind { None, Changed, Inserted, Removed };
    Kind kind = None;
    int32_t index = -1;
};

// One step back or forward through the undo stack. True when a step was
// taken, after which the survey is due a recompute (even where an edited
// shot was no longer found).
bool UndoChange(Survey& survey, UndoStack& undo, ShotChange* change = nullptr);
bool RedoChange(Survey& survey, UndoStack& undo, ShotChange* change = nullptr);

// East and north of the shot's direction from its azimuth, keeping the up
// component.
void RebuildHorizontalDirection(ShotRecord& shot);

// The hint for a shot under the mouse, two lines:
// "Shot 1\n12.3m (Az = 45.0°; Dip = -60.0°;\n M-Dip = 55.0; M-Magn = 57000)".
std::string ShotHintText(const ShotRecord& shot, const SurveySettings& settings);

// Asks for a depth axis label spacing until a positive number (read from
// the start of the answer) is given; nullopt when the user cancels.
std::optional<double> AskDepthIncrement(Prompts& prompts);

}  // namespace velarn
