#pragma once
// The 26 result fields: titles, formats and values, the field-code form of the
// output field list ("!1 !2 !3 ..."), and the line builder that turns one
// station into one result line. The data grid uses the same titles and the
// same formatter per cell.
//
// Everything here is formatted without the process locale (a Qt program sets
// LC_NUMERIC from the environment): the decimal separator is always ".".
// Result lines are written in the encoding of the strings they hold (UTF-8);
// no title or number holds a degree sign.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/survey/survey_model.h"

namespace velarn {

inline constexpr int kResultFieldCount = 26;

// The three texts of fields that lack the station they need.
inline constexpr const char* kNotAvailableVertSect = "   N/A  ";  // code 21
inline constexpr const char* kNotAvailableShort = "   N/A";       // codes 22 and 23

// Marks the result line of a station whose azimuth was entered by hand.
inline constexpr const char* kHandAzimuthMark = " *";

// Title of field `code` in the mining set (`miningMode`) or the other set,
// blanks included; "INVALID" for 0 and any code outside 1 to 26.
const std::string& ResultFieldTitle(int code, bool miningMode);

// The value of field `code` for `station`, formatted ("" for codes outside 1
// to 26). `previous` and `collar` may be null (then the dogleg, vertical
// section and bottom azimuth give their "N/A" texts).
std::string FormatResultField(const ShotRecord& station, const ShotRecord* previous,
                              const ShotRecord* collar, int code, const SurveyHeader& header,
                              const SurveySettings& settings);
// The same, appended to `out` (the line builder's fast path).
void AppendResultField(std::string& out, const ShotRecord& station, const ShotRecord* previous,
                       const ShotRecord* collar, int code, const SurveyHeader& header,
                       const SurveySettings& settings);

// The shot's time of day (field 20): local time as the probe software
// computes it (the zone's standard offset, 3600 more under daylight saving
// time, and a further 10800), shown as "HH:MM:SS".
std::string ShotTimeOfDay(uint32_t time);

// The field list of a `DataFormat` string, as the line builder finds it.
// Codes past the 30th are ignored: not stored, and the line builder writes
// nothing for them (the text around them is still copied), so the grid's
// columns and the file's fields always agree.
OutputFieldList ParseOutputFieldList(std::string_view dataFormat);

// Appends one result line for `station` to `out`: `dataFormat` with every
// field code replaced by the field's value (or, with `titles`, its title),
// " *" for a hand-entered azimuth (never on the titles line), then "\n".
// Rebuilds `list` as ParseOutputFieldList does. With a null `station` and no
// `titles` nothing is appended (the list is only parsed).
void AppendResultLine(std::string& out, std::string_view dataFormat, const ShotRecord* station,
                      const ShotRecord* previous, const ShotRecord* collar, bool titles,
                      const SurveyHeader& header, const SurveySettings& settings,
                      OutputFieldList& list);

}  // namespace velarn
