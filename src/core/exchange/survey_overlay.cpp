/*
 * Places a second survey beside the open one, measures how far apart they run and prepares its
 * path for the plots. Shots become stations, stations become positions in metres with elevation
 * upward, and only the finished results are divided by the length factor and turned back to the
 * settings' elevation sign. CompareWithSurvey yields both the separation rows and the path;
 * WidenPlotGeometry then takes such a path and enlarges existing plot ranges to hold it.
 */
#include "core/exchange/survey_overlay.h"

#include <span>
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/survey/trajectory.h"

namespace velarn {

namespace {

// Points drawn per station interval of the second survey.
constexpr int kSamplesPerInterval = 4;

// The result is used as a divisor throughout, so a factor of zero, NaN or infinity counts as 1 and
// lengths stay in metres.
double LengthFactorOf(const SurveySettings& settings) {
    return std::isfinite(settings.LengthFactor) && settings.LengthFactor != 0 ? settings.LengthFactor
                                                                              : 1.0;
}

// The collar in a frame whose third axis points up: a downward-positive
// elevation turns over, so that both surveys are placed the same way.
Collar UpCollar(const Collar& c, double upSign) {
    return {c.easting, c.northing, upSign * c.elevation};
}

}  // namespace

ComparedSurvey ComparedFromShots(const std::string& name, std::span<const ShotRecord> shots,
                                 const SurveyHeader& header) {
    std::vector<ShotRecord> sorted(shots.begin(), shots.end());
    // Sorting has to come first: StationsFromShots drops any shot that is not deeper than the last
    // one kept, so unsorted input would lose stations.
    SortShots(sorted.data(), static_cast<int32_t>(sorted.size()));
    return {name, StationsFromShots(sorted),
            {header.collarEast, header.collarNorth, header.collarElevation}};
}

DesurveyHole DesurveyHoleFromShots(const std::string& holeId, std::span<const ShotRecord> shots,
                                   const SurveyHeader& header, const SurveySettings& settings) {
    const double lf = LengthFactorOf(settings);
    ComparedSurvey placed = ComparedFromShots(holeId, shots, header);
    // The factor is metres per display unit: 30.48 m / 0.3048 gives 100 ft. Stations and collar
    // must both be converted before placing, since positions add the two together.
    for (Station& s : placed.stations) s.depth /= lf;
    const Collar collar{placed.collar.easting / lf, placed.collar.northing / lf,
                        placed.collar.elevation / lf};
    // The dogleg length is in the same unit as the depths, which are already converted here: 100
    // for feet, 30 otherwise. The tolerance accepts a factor that is not exactly 0.3048.
    const bool feet = std::fabs(lf - 0.3048) < 1e-6;
    return {holeId, collar, PlaceStations(placed.stations, collar, feet ? 100 : 30)};
}

SurveyComparison CompareWithSurvey(std::span<const ShotRecord> shots,
                                   const SurveyHeader& header, const SurveySettings& settings,
                                   const ComparedSurvey& other) {
    SurveyComparison result;
    const double lf = LengthFactorOf(settings);
    const double upSign = settings.ElevationPositiveUp ? 1.0 : -1.0;
    const Collar collar{header.collarEast, header.collarNorth, header.collarElevation};
    const std::vector<PathPosition> reference =
        PlaceStations(StationsFromShots(shots), UpCollar(collar, upSign), 30);
    const std::vector<PathPosition> second =
        PlaceStations(other.stations, UpCollar(other.collar, upSign), 30);

    // Both paths are still in metres here. The loop below converts the four lengths of each row;
    // the direction is an angle and stays as it is.
    result.rows = CompareSurveys(reference, second);
    for (std::size_t i = 0; i < result.rows.size(); ++i) {
        Separation& s = result.rows[i];
        s.depth /= lf;
        s.horizontal /= lf;
        s.vertical /= lf;
        s.distance /= lf;
        // The test for -1 must come first, as it keeps the index below valid. The strict
        // comparison leaves the first of equally distant rows as the largest.
        if (result.largest < 0 ||
            s.distance > result.rows[static_cast<std::size_t>(result.largest)].distance)
            result.largest = static_cast<int>(i);
    }

    // Applying upSign a second time undoes UpCollar: with downward-positive elevations, -1 * -1
    // restores the sign the settings use.
    auto plotted = [&](double e, double n, double up) {
        return Vec3{e / lf, n / lf, upSign * up / lf};
    };
    if (second.empty()) return result;
    // From the collar straight down to the first station, as it is placed.
    if (second.front().depth > 0) {
        // PlaceStations runs straight from the collar to the first station, so one extra point
        // draws that stretch. At depth 0 the two coincide and the point would be doubled.
        const Collar c = UpCollar(other.collar, upSign);
        result.path.push_back(plotted(c.easting, c.northing, c.elevation));
    }
    result.path.reserve(second.size() * kSamplesPerInterval + 1);
    for (std::size_t i = 0; i < second.size(); ++i) {
        if (i > 0) {
            const double from = second[i - 1].depth, to = second[i].depth;
            // k starts at 1 because the station at `from` is already in the path, and the one at
            // `to` is added after this loop. Stations at 0 and 10 m give points at 2.5, 5 and 7.5
            // m between them.
            for (int k = 1; k < kSamplesPerInterval; ++k) {
                const double depth = from + (to - from) * k / kSamplesPerInterval;
                if (const std::optional<PathPosition> p = PositionAt(second, depth))
                    result.path.push_back(plotted(p->easting, p->northing, p->elevation));
            }
        }
        const PathPosition& p = second[i];
        result.path.push_back(plotted(p.easting, p.northing, p.elevation));
    }
    return result;
}

void WidenPlotGeometry(PlotGeometry& g, const std::vector<Vec3>& path,
                       const SurveySettings& settings) {
    constexpr double kMax = std::numeric_limits<double>::max();
    HorizontalExtents x = g.extents;
    double low = kMax, high = -kMax;
    bool any = false;
    for (const Vec3& p : path) {
        // One infinite coordinate would stretch an axis without limit, so a point with any
        // non-finite coordinate is left out whole.
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) continue;
        any = true;
        x.minEast = std::min(x.minEast, p[0]);
        x.maxEast = std::max(x.maxEast, p[0]);
        x.minNorth = std::min(x.minNorth, p[1]);
        x.maxNorth = std::max(x.maxNorth, p[1]);
        low = std::min(low, p[2]);
        high = std::max(high, p[2]);
    }
    // Without a finite point, low and high still hold their starting extremes, which must not
    // reach the ranges.
    if (!any) return;
    g.extents = x;
    const HorizontalAxes axes = ComputeHorizontalAxes(x, settings.EqualScales);
    g.northing = axes.northing;
    g.easting = axes.easting;
    if (settings.EqualScales) {
        // With equal scales this axis follows the northing axis just computed; otherwise it only
        // grows, and only when the path leaves it.
        g.depth3D = g.northing;
    } else if (x.minNorth < g.depth3D.min || x.maxNorth > g.depth3D.max) {
        g.depth3D.min = std::min(g.depth3D.min, x.minNorth);
        g.depth3D.max = std::max(g.depth3D.max, x.maxNorth);
        g.depth3D.increment = AutoIncrement(g.depth3D.max - g.depth3D.min, 8);
    }
    if (low < g.elevation.min || high > g.elevation.max) {
        // The same small margin as the open survey's range has.
        const double lo = std::min(g.elevation.min, low), hi = std::max(g.elevation.max, high);
        // Two percent of the joint span. A range of 0 to 100 and a path from -50 to 80 give a
        // margin of 3 and a new range of -53 to 100: the upper end stays, as 83 lies inside it.
        const double margin = (hi - lo) * 0.02;
        g.elevation.min = std::min(g.elevation.min, low - margin);
        g.elevation.max = std::max(g.elevation.max, high + margin);
        if (!g.userElevationIncrement)
            g.elevation.increment = AutoIncrement(g.elevation.max - g.elevation.min, 10);
    }
}

}  // namespace velarn
