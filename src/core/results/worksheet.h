#pragma once
// The worksheet (.wks): a Lotus 1-2-3 release 1A file of four record kinds
// (beginning of file, label, number, end of file), each a 16-bit opcode, a
// 16-bit body length and the body, little-endian. Row 0 holds the probe's
// serial number and the declination, row 1 the column headings, and every
// station written by the trajectory pass gets one row of 22 numbers from
// row 2 on.
//
// These build the bytes; result_files.h writes them.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/survey/survey_model.h"

namespace velarn {

inline constexpr int32_t kWorksheetFirstStationRow = 2;
// Row numbers are 16-bit signed.
inline constexpr int32_t kWorksheetLastRow = 32767;
inline constexpr int kWorksheetColumns = 22;
// Room for the serial number in its fixed-size label (longer ones are cut).
inline constexpr std::size_t kWorksheetSerialChars = 8;

// Beginning of file, the serial number label, the 22 headings and the
// declination cell (degrees, never converted).
void AppendWorksheetHeader(std::string& out, const SurveyHeader& header);

// The 22 number records of one station at `row`, lengths and angles in the
// display units of `settings`. False (nothing appended) when `row` is past
// kWorksheetLastRow.
bool AppendWorksheetRow(std::string& out, int32_t row, const ShotRecord& station,
                        const SurveySettings& settings);

void AppendWorksheetEnd(std::string& out);

}  // namespace velarn
