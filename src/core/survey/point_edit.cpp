/*
 * Applies typed depth and azimuth edits and deletions to the survey's shots, and replays them in
 * either direction. A change puts a plain byte copy of its data on the undo stack together with
 * the shot's index at that moment; undo and redo copy the bytes back out and report through
 * ShotChange which place in the array they touched. Indexes shift as shots come, go or are sorted
 * again, so an edited shot, or one to be deleted again, is recognised by its id and the stored
 * index is only the first guess. Typed values are multiplied by the unit factors on the way in,
 * and the hint text divides by them on the way out.
 */
#include "core/survey/point_edit.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/common/messages.h"
#include "core/settings/settings_store.h"
#include "core/survey/header_edit.h"

namespace velarn {

namespace {

// This is 3.141592654 / 180, not the double nearest to pi / 180, so putting a library constant
// here would change the last digits of rebuilt directions.
constexpr double kDegToRad = 0.017453292522222223;

bool IsBlankChar(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlankChar(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlankChar(text.back())) text.remove_suffix(1);
    return text;
}

int32_t FindShot(const Survey& survey, int32_t shotId) {
    for (int32_t i = 0; i < survey.ShotCount(); ++i)
        if (survey.Shots[static_cast<std::size_t>(i)].shotId == shotId) return i;
    return -1;
}

// The shot with `shotId`, looked for first where it probably is: at `hint`,
// or (the shots being in depth order) at one of the depths it may have.
// A survey of a million shots is searched whole only when those miss.
int32_t FindShot(const Survey& survey, int32_t shotId, int32_t hint,
                 std::initializer_list<double> depths) {
    const int32_t count = survey.ShotCount();
    const ShotRecord* shots = survey.Shots.data();
    // The id must match as well as the index. Passing -1 as the hint skips this test.
    if (hint >= 0 && hint < count && shots[hint].shotId == shotId) return hint;
    for (double depth : depths) {
        const ShotRecord* at = std::lower_bound(
            shots, shots + count, std::make_pair(depth, shotId),
            [](const ShotRecord& s, const std::pair<double, int32_t>& key) {
                // Equal depths are ordered by id, which the shots' own order must match for the
                // search to hit: with ids 4 and 7 both at 20 m, the key (20, 7) passes over 4 and
                // lands on 7.
                return s.depth != key.first ? s.depth < key.first : s.shotId < key.second;
            });
        // The search returns a place even when the shot is elsewhere, so the id is compared; a
        // mismatch moves on to the next depth and at last to the full scan.
        if (at != shots + count && at->shotId == shotId) return static_cast<int32_t>(at - shots);
    }
    return FindShot(survey, shotId);
}

// The edited shot put to the values of one side of a point edit.
void RestorePointEdit(Survey& survey, const UndoStep& step, bool redo, ShotChange* change) {
    PointEditPayload p;
    // A payload of another size cannot be this struct. Returning here leaves the change at None,
    // and the caller still reports a step taken.
    if (step.payload == nullptr || step.payloadLength != static_cast<int32_t>(sizeof p)) return;
    std::memcpy(&p, step.payload, sizeof p);
    // Both depths are tried because the shot may stand at either: normally at the new one before
    // an undo and at the old one before a redo.
    const int32_t at = FindShot(survey, p.shotId, step.index, {p.newDepth, p.oldDepth});
    if (at < 0) return;
    if (change != nullptr) *change = {ShotChange::Changed, at};
    ShotRecord& shot = survey.Shots[static_cast<std::size_t>(at)];
    shot.depth = redo ? p.newDepth : p.oldDepth;
    shot.azimuth = redo ? p.newAzimuth : p.oldAzimuth;
    shot.azimuthEdits = redo ? static_cast<int16_t>(p.oldEditCount + 1) : p.oldEditCount;
    RebuildHorizontalDirection(shot);
}

bool ShotPayload(const UndoStep& step, ShotRecord& shot) {
    if (step.payload == nullptr || step.payloadLength != static_cast<int32_t>(sizeof shot))
        return false;
    std::memcpy(&shot, step.payload, sizeof shot);
    return true;
}

}  // namespace

std::optional<double> ParseFloatText(std::string_view text) {
    text = Trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // The sign was taken off by hand because from_chars accepts no leading plus. It does accept a
    // minus, so a second sign has to be refused here or "+-5" would read as -5.
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    double value = 0;
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // Stopping short of the end rejects "12abc" and "12,5"; the finite test is needed because
    // from_chars also reads "inf" and "nan".
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return negative ? -value : value;
}

void RebuildHorizontalDirection(ShotRecord& shot) {
    // The up component fixes the length left for the horizontal part: up = -0.6 leaves 0.8, so
    // azimuth 90 gives east 0.8 and north about 0. Azimuth runs clockwise from north, hence sine
    // for east.
    const double up = shot.direction[2];
    // Rounding can leave |up| a hair above 1; the horizontal length is then 0.
    const double h = std::sqrt(std::max(0.0, 1.0 - up * up));
    const double r = shot.azimuth * kDegToRad;
    shot.direction[0] = std::sin(r) * h;
    shot.direction[1] = std::cos(r) * h;
}

PointEditResult ApplyPointEdit(Survey& survey, int32_t index, std::string_view depthText,
                               std::string_view azimuthText, const SurveySettings& settings,
                               UndoStack& undo) {
    if (index < 0 || index >= survey.ShotCount()) return PointEditResult::Unchanged;
    depthText = Trim(depthText);
    azimuthText = Trim(azimuthText);
    // Both texts are checked before anything is touched.
    std::optional<double> depth, azimuth;
    // An empty text leaves the optional unset, which later means "keep this value"; only text that
    // fails to parse ends the edit.
    if (!depthText.empty() && !(depth = ParseFloatText(depthText)))
        return PointEditResult::InvalidNumber;
    if (!azimuthText.empty() && !(azimuth = ParseFloatText(azimuthText)))
        return PointEditResult::InvalidNumber;

    ShotRecord& s = survey.Shots[static_cast<std::size_t>(index)];
    // The old values are copied before the shot is written to, since the payload is pushed only
    // after the change.
    PointEditPayload p;
    p.oldDepth = s.depth;
    p.oldAzimuth = s.azimuth;
    p.oldEditCount = s.azimuthEdits;
    p.shotId = s.shotId;
    p.newDepth = s.depth;
    p.newAzimuth = s.azimuth;
    bool changed = false;
    if (depth) {
        // Display units become metres here: with a factor of 0.3048, "100" is stored as 30.48.
        const double d = *depth * settings.LengthFactor;
        p.newDepth = d;
        // The comparison is strict and in metres: 12.300 to 12.304 is ignored, 12.300 to 12.310 is
        // applied.
        if (std::fabs(s.depth - d) > kDepthEditThreshold) {
            s.depth = d;
            changed = true;
        }
    }
    if (azimuth) {
        // Taken as entered, not brought into 0 to 360.
        const double a = *azimuth * settings.AngleFactor;
        p.newAzimuth = a;
        if (std::fabs(s.azimuth - a) > kAzimuthEditThreshold) {
            s.azimuth = a;
            ++s.azimuthEdits;
            changed = true;
        }
    }
    if (!changed) return PointEditResult::Unchanged;
    undo.Push(kUndoPointEdit, index, &p, static_cast<int32_t>(sizeof p));
    // A shot whose azimuth was never entered by hand keeps its direction when only the depth
    // changes.
    if (s.azimuthEdits != 0) RebuildHorizontalDirection(s);
    return PointEditResult::Changed;
}

bool DeleteShot(Survey& survey, int32_t index, UndoStack& undo) {
    if (index < 0 || index >= survey.ShotCount()) return false;
    const auto at = survey.Shots.begin() + index;
    // The push must come before the erase, which puts another shot in this slot or moves the start
    // of the array past it.
    undo.Push(kUndoShotDeletion, index, &*at, static_cast<int32_t>(sizeof(ShotRecord)));
    survey.Shots.erase(at);
    return true;
}

bool UndoChange(Survey& survey, UndoStack& undo, ShotChange* change) {
    if (change != nullptr) *change = {};
    UndoStep step;
    if (!undo.Undo(step)) return false;
    if (step.kind == kUndoPointEdit) {
        RestorePointEdit(survey, step, false, change);
    } else if (step.kind == kUndoShotDeletion) {
        ShotRecord shot;
        if (!ShotPayload(step, shot)) return true;
        // The count itself is a valid place and appends: with 3 shots left, a recorded index of 5
        // becomes 3.
        const int32_t at = std::clamp(step.index, 0, survey.ShotCount());
        survey.Shots.insert(survey.Shots.begin() + at, shot);
        if (change != nullptr) *change = {ShotChange::Inserted, at};
    } else {
        return false;
    }
    return true;
}

bool RedoChange(Survey& survey, UndoStack& undo, ShotChange* change) {
    if (change != nullptr) *change = {};
    UndoStep step;
    if (!undo.Redo(step)) return false;
    if (step.kind == kUndoPointEdit) {
        RestorePointEdit(survey, step, true, change);
    } else if (step.kind == kUndoShotDeletion) {
        ShotRecord shot;
        if (!ShotPayload(step, shot)) return true;
        // The shot at the recorded place, or wherever the sort has put it:
        // never some other shot.
        int32_t at = step.index;
        // Other edits or a sort may have moved the shot since, so the recorded index counts only
        // if the id there agrees. The search then gets no hint, as that place has just been ruled
        // out.
        if (at < 0 || at >= survey.ShotCount() ||
            survey.Shots[static_cast<std::size_t>(at)].shotId != shot.shotId)
            at = FindShot(survey, shot.shotId, -1, {shot.depth});
        // When the shot is not found nothing is erased and the change stays None, yet the step
        // counts as taken.
        if (at >= 0) {
            survey.Shots.erase(survey.Shots.begin() + at);
            if (change != nullptr) *change = {ShotChange::Removed, at};
        }
    } else {
        return false;
    }
    return true;
}

std::string ShotHintText(const ShotRecord& shot, const SurveySettings& settings) {
    const double lf = settings.LengthFactor;
    const double af = settings.AngleFactor;
    // Ids start at 0 and are shown from 1; widening to 64 bits first keeps the addition from
    // overflowing at the largest id. A shot without probe readings closes the bracket after the
    // dip, so no magnetic values appear for it.
    return Message(kMsgShot) + " " + std::to_string(static_cast<int64_t>(shot.shotId) + 1) + "\n" +
           FormatFixed(shot.depth / lf, 1) + settings.LengthUnit +
           " (Az = " + FormatFixed(shot.azimuth / af, 1) + settings.AngleUnit +
           "; Dip = " + FormatFixed(shot.dip / af, 1) + settings.AngleUnit +
           (shot.noReadings ? std::string(")") :
           ";\n M-Dip = " + FormatFixed(shot.magDip / af, 1) +
           "; M-Magn = " + FormatFixed(shot.magField, 0) + ")");
}

std::optional<double> AskDepthIncrement(Prompts& prompts) {
    std::string answer;  // the question again shows the previous answer
    for (;;) {
        std::optional<std::string> typed = prompts.InputText(
            Message(kMsgEnterDepthInterval), Message(kMsgEnterPositiveValue), answer);
        if (!typed) return std::nullopt;
        answer = *typed;
        double value = 0;
        // Only text that does not parse brings the warning; a parsed zero or negative number goes
        // straight back to the question.
        if (!ParseDouble(answer, value)) {
            prompts.ShowWarning(Message(kMsgInvalidNumber));
            continue;
        }
        // A spacing that is not a finite positive length is asked for again.
        if (value > 0 && std::isfinite(value)) return value;
    }
}

}  // namespace velarn
