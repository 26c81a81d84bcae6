/*
 * Turns the text of a header panel edit into a header value and tells the caller what has to
 * follow. ApplyHeaderEdit stores plain texts as they are; for a numeric item it parses the number,
 * scales it from display units, and reports whether the number was good and whether the trajectory
 * is due again. Computing that trajectory is left to the caller.
 */
#include "core/survey/header_edit.h"

#include <cmath>
#include <cstdlib>

#include "core/common/text_format.h"
#include "core/probe/reduction.h"

namespace velarn {

bool IsNumericHeaderItem(int tag) {
    // Relies on the numeric tags forming one unbroken run, 5 to 10. ApplyHeaderEdit ignores a tag
    // that is neither a text item nor in this run.
    return tag >= kHeaderDeclination && tag <= kHeaderCollarElevation;
}

std::string CleanHeaderNumber(const std::string& text) {
    std::string out;
    for (char ch : text) {
        if ((ch >= '0' && ch <= '9') || ch == '.' || ch == '+' || ch == '-') out += ch;
    }
    return out;
}

std::optional<double> ParseHeaderNumber(const std::string& text) {
    // The scan comes first because strtod alone would also take exponents, hexadecimal, "inf" and
    // leading blanks, and would stop quietly at trailing text.
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    int digits = 0, points = 0;
    for (; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch >= '0' && ch <= '9') {
            ++digits;
        } else if (ch == '.' && points == 0) {
            ++points;
        } else {
            return std::nullopt;
        }
    }
    // Refuses "", "+" and "."; "5." and "-.5" have a digit and pass.
    if (digits == 0) return std::nullopt;
    // The text is now known to be a plain decimal number, which strtod reads
    // whole; a number beyond the double range is not a number here.
    const double value = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

HeaderEditResult ApplyHeaderEdit(int tag, const std::string& text, Workspace& workspace,
                                 Survey& survey) {
    SurveyHeader& h = workspace.header;
    const SurveySettings& s = workspace.settings;
    HeaderEditResult result;
    switch (tag) {
        case kHeaderClient:
            h.client = text;
            return result;
        case kHeaderSite:
            h.site = text;
            return result;
        case kHeaderOperator:
            h.operator_ = text;
            return result;
        case kHeaderDate:
            h.date = text;
            return result;
        case kHeaderComment:
            h.comment = text;
            return result;
        default:
            break;
    }
    // An unknown tag stores nothing and comes back as valid, with no recompute.
    if (!IsNumericHeaderItem(tag)) return result;

    const std::optional<double> number = ParseHeaderNumber(text);
    result.valid = number.has_value();
    switch (tag) {
        case kHeaderDeclination:
            // The factor leads from the shown unit to degrees: with 0.9 for gradians, 100 is
            // stored as 90. After a refused number the old declination stays, and the shots are
            // reduced with that one.
            if (number) h.declination = *number * s.AngleFactor;
            // The declination enters every azimuth.
            // A shot from a table has no readings to reduce: its azimuth
            // stays as the table gave it.
            for (ShotRecord& shot : survey.Shots)
                if (!shot.noReadings) ReduceShot(shot, workspace.calibration, h.declination, s);
            result.recompute = true;
            break;
        case kHeaderPlannedDip:
            // Planned values do not enter the shots' positions, so no recompute is asked for.
            if (number) h.plannedDip = *number * s.AngleFactor;
            break;
        case kHeaderPlannedAzimuth:
            if (number) h.plannedAzimuth = *number * s.AngleFactor;
            break;
        case kHeaderCollarNorth:
            if (number) h.collarNorth = *number * s.LengthFactor;
            // Set even when the number was refused; the recompute then runs with the old collar
            // value.
            result.recompute = true;
            break;
        case kHeaderCollarEast:
            if (number) h.collarEast = *number * s.LengthFactor;
            result.recompute = true;
            break;
        case kHeaderCollarElevation:
            if (number) h.collarElevation = *number * s.LengthFactor;
            result.recompute = true;
            break;
        default:
            break;
    }
    return result;
}

std::string FormatFixed(double value, int decimals) {
    if (!std::isfinite(value)) return StringPrintf("%.*f", decimals, 0.0);
    // The sign is judged on the rounded text, not the value: -0.04 with one decimal becomes "-0.0"
    // only in printing. "-0.1" contains another digit and keeps its sign.
    std::string text = StringPrintf("%.*f", decimals, value);
    // "-0.0" reads as a different value from "0.0"; it is the same number.
    if (text[0] == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
    return text;
}

}  // namespace velarn
