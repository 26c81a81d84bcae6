#pragma once
// Shot reduction: raw probe readings to calibrated vectors and the hole's
// orientation at the station.

#include "core/survey/survey_model.h"

namespace velarn {

// Fills gravity, direction, dip, azimuth (unless hand-entered), temperature,
// gravityMagnitude, magField, magDip, both tool faces and magComponents.
// Never fails; a shot whose sensor vector has no length gets zero angles
// (see the comment in reduction.cpp).
void ReduceShot(ShotRecord& shot, const ToolCalibration& calibration, double declination,
                const SurveySettings& settings);

// Rebuilds east and north of `direction` from a hand-entered `azimuth`,
// keeping the up component. Used by the reduction, the point edit and undo.
void RebuildDirectionFromAzimuth(ShotRecord& shot);

// The dip shown for a direction whose up component is `up`, in the
// configured convention.
double DipFromUp(double up, const SurveySettings& settings);

// fmod(x + 3600, 360): an angle in degrees brought into [0, 360) for x > -3600.
double Wrap360(double degrees);

}  // namespace velarn
