#pragma once
// Text of the edited data file (.edt): header block, calibration hex dump,
// record lines. The reader in probe_file.h reads all of it back.

#include <string>

#include "core/survey/survey_model.h"

namespace velarn {

// The 15-line header block (also the head of the .prn file). The flags line
// comes from the settings.
std::string FormatSurveyHeader(const SurveyHeader& header, const SurveySettings& settings);

// All 1096 bytes as "#" + 50 bytes of lower-case hex per line: 22 lines.
std::string FormatCalibrationBlock(const ToolCalibration& calibration);

// One record line, ending in "\n": time, depth in metres, seven raw readings,
// and the edit count and azimuth when the azimuth was entered by hand.
std::string FormatRecordLine(const ShotRecord& shot);

// The .edt record line of one station (FormatRecordLine's text), appended to
// `out` without the process locale and without printf.
void AppendRecordLine(std::string& out, const ShotRecord& station);

}  // namespace velarn
