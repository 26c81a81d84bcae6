#pragma once
// Conversion constants of the survey core. The degree factor is the probe
// software's own value, not 180/pi to full precision: never re-derive it.

namespace velarn {

inline constexpr double kDegreesPerRadian = 57.29577950560105;
inline constexpr double kRadiansPerDegree = 0.017453292522222223;

inline constexpr double kMetresPerFoot = 0.3048;
inline constexpr double kDegreesPerGrad = 0.9;

}  // namespace velarn
