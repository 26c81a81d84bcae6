#pragma once
// Placing the shots in space by minimum curvature, from the collar.

#include <cstdint>
#include <functional>
#include <optional>

#include "core/survey/survey_model.h"

namespace velarn {

// Sorts ascending by depth, equal depths by shotId (unique, so the order is
// fully determined).
void SortShots(ShotRecord* shots, int32_t count);

// Displacement between two stations with unit directions u and w a
// measured-depth step `length` apart.
Vec3 MinimumCurvatureStep(const Vec3& u, const Vec3& w, double length);

// Called for each station the pass writes: the collar station first (no
// previous, no collar), then every shot whose depth step exceeds 0.00001.
// Returning false stops further calls; the pass still places every shot.
using StationWriter = std::function<bool(const ShotRecord& station, const ShotRecord* previous,
                                         const ShotRecord* collar)>;

// Sets easting, northing and elevation of every shot (sorted by SortShots).
// Returns 0. Does nothing when count < 1.
int ComputeTrajectory(int32_t count, ShotRecord* shots, const SurveyHeader& header,
                      const SurveySettings& settings, const StationWriter* writer = nullptr);

// The temporary first station of a pass: a copy of the first shot placed at
// the collar, at depth min(0, first depth).
ShotRecord MakeCollarStation(const ShotRecord& first, const SurveyHeader& header);

// Derived quantities; nullopt where the station they need is missing.
std::optional<double> VerticalSection(const ShotRecord& station, const ShotRecord* collar);
std::optional<double> Dogleg(const ShotRecord& station, const ShotRecord* previous);
std::optional<double> BottomAzimuth(const ShotRecord& station, const ShotRecord* collar);

}  // namespace velarn
