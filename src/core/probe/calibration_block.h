#pragma once
// The calibration block's byte layout: 1096 bytes, little-endian, fields at
// fixed offsets whatever the host's struct layout. Older probes wrote only the
// first 426 bytes; the reader leaves the rest at 0xFF.

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/survey/survey_model.h"

namespace velarn {

inline constexpr std::size_t kCalibrationBlockSize = 1096;
inline constexpr std::size_t kShortCalibrationBlockSize = 426;

using CalibrationBytes = std::array<uint8_t, kCalibrationBlockSize>;

ToolCalibration DecodeCalibration(const CalibrationBytes& bytes);
CalibrationBytes EncodeCalibration(const ToolCalibration& calibration);

}  // namespace velarn
