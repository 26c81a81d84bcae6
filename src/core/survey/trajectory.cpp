#include "core/survey/trajectory.h"

#include <algorithm>
#include <cmath>

#include "core/common/units.h"
#include "core/probe/reduction.h"

namespace velarn {

namespace {

constexpr double kStraightTolerance = 1e-7;  // on | |cos beta| - 1 |
constexpr double kMinWrittenStep = 0.00001;  // metres

bool DepthOrder(const ShotRecord& a, const ShotRecord& b) {
    if (a.depth != b.depth) return a.depth < b.depth;
    return a.shotId < b.shotId;
}

// True when [first, last) is in depth order and no depth is NaN (with a NaN
// the order is not strict and only the full sort is used, as it always was).
bool InDepthOrder(const ShotRecord* first, const ShotRecord* last) {
    for (const ShotRecord* s = first; s != last; ++s) {
        if (std::isnan(s->depth)) return false;
        if (s != first && DepthOrder(*s, s[-1])) return false;
    }
    return true;
}

// An edit or an undo moves one shot's depth: that shot alone is out of
// place. Moving it back costs one pass instead of a sort of the whole
// survey; false when more than one shot is out of place.
bool PutOneShotInPlace(ShotRecord* shots, int32_t count) {
    int32_t i = 0;  // shots[i + 1] is the first that comes before its predecessor
    while (i + 1 < count && !std::isnan(shots[i].depth) && !DepthOrder(shots[i + 1], shots[i]))
        ++i;
    if (i + 1 >= count || !InDepthOrder(shots, shots + i + 1)) return false;
    // shots[i + 1] went back: the rest without it is in order.
    if ((i + 2 >= count || DepthOrder(shots[i], shots[i + 2])) &&
        InDepthOrder(shots + i + 2, shots + count) && !std::isnan(shots[i + 1].depth)) {
        ShotRecord* at = std::lower_bound(shots, shots + i + 1, shots[i + 1], DepthOrder);
        std::rotate(at, shots + i + 1, shots + i + 2);
        return true;
    }
    // shots[i] went forward: the rest without it is in order.
    if ((i == 0 || DepthOrder(shots[i - 1], shots[i + 1])) &&
        InDepthOrder(shots + i + 1, shots + count)) {
        ShotRecord* at = std::lower_bound(shots + i + 1, shots + count, shots[i], DepthOrder);
        std::rotate(shots + i, shots + i + 1, at);
        return true;
    }
    return false;
}

}  // namespace

void SortShots(ShotRecord* shots, int32_t count) {
    if (count < 2) return;
    // The key is unique (shotId), so any correct sort gives the same order.
    // Files come in depth order nearly always: one pass tells, where the sort
    // would compare (and touch) every record log n times. A recompute after
    // an edit or an undo finds at most one shot moved and puts it back.
    if (std::is_sorted(shots, shots + count, DepthOrder) || PutOneShotInPlace(shots, count))
        return;
    std::sort(shots, shots + count, DepthOrder);
}

Vec3 MinimumCurvatureStep(const Vec3& u, const Vec3& w, double length) {
    const double c = u[0] * w[0] + u[1] * w[1] + u[2] * w[2];
    double f;
    if (std::fabs(std::fabs(c) - 1.0) < kStraightTolerance) {
        f = length * 0.5;
    } else {
        const double beta = std::acos(c);
        f = std::tan(beta * 0.5) * (length / beta);
    }
    return {(u[0] + w[0]) * f, (u[1] + w[1]) * f, (u[2] + w[2]) * f};
}

ShotRecord MakeCollarStation(const ShotRecord& first, const SurveyHeader& header) {
    ShotRecord collar = first;
    collar.easting = header.collarEast;
    collar.northing = header.collarNorth;
    collar.elevation = header.collarElevation;
    collar.depth = std::min(0.0, first.depth);
    return collar;
}

int ComputeTrajectory(int32_t count, ShotRecord* shots, const SurveyHeader& header,
                      const SurveySettings& settings, const StationWriter* writer) {
    if (count < 1) return 0;
    const ShotRecord collar = MakeCollarStation(shots[0], header);
    double east = collar.easting, north = collar.northing, elevation = collar.elevation;
    const double upSign = settings.ElevationPositiveUp ? 1.0 : -1.0;

    bool writing = writer != nullptr && *writer;
    if (writing) writing = (*writer)(collar, nullptr, nullptr);

    for (int32_t i = 0; i < count; ++i) {
        ShotRecord& shot = shots[i];
        const ShotRecord& previous = i == 0 ? collar : shots[i - 1];
        const double step = shot.depth - previous.depth;
        const Vec3 delta = i == 0 ? MinimumCurvatureStep(collar.direction, shot.direction, step)
                                  : MinimumCurvatureStep(shot.direction, previous.direction, step);
        east += delta[0];
        north += delta[1];
        elevation += upSign * delta[2];
        shot.easting = east;
        shot.northing = north;
        shot.elevation = elevation;
        if (writing && step > kMinWrittenStep) {
            writing = i == 0 ? (*writer)(shot, &collar, nullptr) : (*writer)(shot, &previous, &collar);
        }
    }
    return 0;
}

std::optional<double> VerticalSection(const ShotRecord& station, const ShotRecord* collar) {
    if (collar == nullptr) return std::nullopt;
    const double dE = station.easting - collar->easting;
    const double dN = station.northing - collar->northing;
    return std::sqrt(dE * dE + dN * dN);
}

std::optional<double> Dogleg(const ShotRecord& station, const ShotRecord* previous) {
    if (previous == nullptr) return std::nullopt;
    const Vec3& a = station.direction;
    const Vec3& b = previous->direction;
    const double c = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    if (std::fabs(c) > 1.0) return 0.0;
    return std::acos(c) * kDegreesPerRadian;
}

std::optional<double> BottomAzimuth(const ShotRecord& station, const ShotRecord* collar) {
    if (collar == nullptr) return std::nullopt;
    const double dE = station.easting - collar->easting;
    const double dN = station.northing - collar->northing;
    if (dE == 0 && dN == 0) return 0.0;
    return Wrap360(std::atan2(dE, dN) * kDegreesPerRadian);
}

}  // namespace velarn
