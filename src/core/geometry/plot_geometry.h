#pragma once
// The geometry of the display window's views: magnetic checks, extents, the
// smoothed path, axis scales and what each view plots, in display units. The
// window only draws what these functions return.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/survey/survey_model.h"

namespace velarn {

// True when the shot's total field or magnetic dip lies outside the tolerance
// band of the checks that are on. Values equal to a bound pass.
bool ShotOutOfTolerance(const ShotRecord& shot, const SurveySettings& settings);

// Sets `outOfTolerance` of every shot from ShotOutOfTolerance.
void MarkMagneticChecks(ShotRecord* shots, int32_t count, const SurveySettings& settings);

// Least and greatest easting and northing over the shots, display units.
struct HorizontalExtents {
    double minEast = 0;
    double maxEast = 0;
    double minNorth = 0;
    double maxNorth = 0;
};

// Non-finite coordinates take no part; with none finite every value is 0.
HorizontalExtents ComputeHorizontalExtents(const ShotRecord* shots, int32_t count,
                                           double lengthFactor);

// Samples the minimum-curvature path between the shots (sorted by depth) at
// `pathCount` evenly spaced depths into `path` (easting, northing, elevation,
// metres). The up component of each displacement is subtracted when elevation
// grows downward, as the trajectory does, so the path passes through the
// first and the last shot in both conventions. Needs count >= 2.
void ComputeSmoothedPath(const ShotRecord* shots, int32_t count, bool elevationPositiveUp,
                         Vec3* path, int32_t pathCount);

// The depth of path sample t (0 to pathCount - 1). Needs count >= 2.
double SmoothedPathDepth(const ShotRecord* shots, int32_t count, int32_t pathCount, int32_t t);

// Samples [from, to) of ComputeSmoothedPath, the others left alone. With
// `intervals` and `deltas` (pathCount each, or nullptr) each sample also
// records the shot it starts from and its displacement from that shot (before
// the sign of the elevation), with which the sample moves along when only
// that shot's place changes.
void ComputeSmoothedPathSamples(const ShotRecord* shots, int32_t count, bool elevationPositiveUp,
                                Vec3* path, int32_t pathCount, int32_t from, int32_t to,
                                int32_t* intervals, Vec3* deltas);

// Label increment of the horizontal axes for a span R > 0: 10^e / 10 with e
// the integer part of ceil(log10 R) + 0.001. 5.5 gives 1, 550 gives 100,
// exactly 100 gives 10, anything in (0.01, 1] gives 0.1.
double NiceIncrement(double span);

// A label spacing of 1, 2 or 5 times a power of ten that puts at most
// `maxLabels` labels on `span` (the choice left to the chart). Spans that are
// not positive and finite give 1.
double AutoIncrement(double span, int maxLabels);

// Labels that would run into each other are thinned as a chart does: every
// k-th multiple of `increment` is labelled, k the first of 1, 2, 5, 10, 20,
// 50, ... that leaves `labelPixels` for each label on an axis `pixels` long.
int LabelThinning(double span, double increment, double pixels, double labelPixels);

// An axis: its range and its label spacing (labels at multiples of
// `increment`).
struct AxisScale {
    double min = 0;
    double max = 1;
    double increment = 1;
};

// Multiples of `increment` that lie in [min, max]: the labels of the axis.
int LabelCount(double min, double max, double increment);

// The spacing the labels of [min, max] use: `increment` itself when it puts
// at least three labels on the axis, else the largest of increment / 2, / 5,
// / 10, / 20, ... that does (a span just over 100 with increment 100 is
// labelled every 50 or 20, not with one "0").
double LabelIncrement(double min, double max, double increment);

// Equal length per pixel on a plot area of `pixelsX` by `pixelsY`: the range
// that is short for its side is widened about its centre until one unit is
// as long on screen across as up and down. Bearings and dips then look as
// they are. Ranges that are not positive and finite are left alone.
void EqualizeScales(AxisScale& x, AxisScale& y, double pixelsX, double pixelsY);

struct HorizontalAxes {
    AxisScale northing;
    AxisScale easting;
};

// The northing and easting axes around the extents: a common span and
// increment with the data centred when `equalScales`, else each axis 5 per
// cent wider than its data on each side. A zero extent never gives an empty
// range.
HorizontalAxes ComputeHorizontalAxes(const HorizontalExtents& extents, bool equalScales);

// A point of a 2-D view.
struct PlotPoint {
    double x = 0;
    double y = 0;
};

// A vertical reference line of a view: at `position` on the horizontal axis
// (and `position2` on the depth axis of the 3-D view) from `low` to `high`.
struct ReferenceLine {
    double position = 0;
    double position2 = 0;
    double low = 0;
    double high = 0;
};

// Everything the four views show, display units. Shot arrays are in the
// order of the survey's shots (index i is Shots[i]); path arrays in the order
// of PathPoints.
struct PlotGeometry {
    std::vector<Vec3> shots;              // easting, northing, elevation
    std::vector<uint8_t> outOfTolerance;  // per shot
    std::vector<Vec3> path;               // easting, northing, elevation

    HorizontalExtents extents;
    AxisScale northing;                   // north-south view horizontal, plan vertical
    AxisScale easting;                    // west-east and plan horizontal, 3-D bottom
    AxisScale elevation;                  // vertical of the profiles and of the 3-D view
    AxisScale depth3D;                    // the 3-D view's depth axis (northing)
    bool userElevationIncrement = false;  // elevation.increment is the user's

    ReferenceLine nsAxis;      // at the first shot's northing
    ReferenceLine weAxis;      // at the first shot's easting
    ReferenceLine threeDAxis;  // at the first shot's easting (position) and northing (position2)
};

// The survey brought up to date for plotting: sorts the shots, places them
// from the collar, marks the magnetic checks, samples the smoothed path and
// returns the scales and point lists of the views. Returns false and leaves
// everything as it was when the survey has fewer than 2 shots.
bool RecomputeSurvey(Survey& survey, const SurveyHeader& header, const SurveySettings& settings,
                     PlotGeometry& geometry);

// Fills `geometry` from shots that are already sorted and placed (the second
// half of RecomputeSurvey).
void BuildPlotGeometry(const Survey& survey, const SurveySettings& settings,
                       PlotGeometry& geometry);

// What BuildPlotGeometry learns from the shots: the least and greatest finite
// easting and northing (metres) and shown elevation (display units). Bounds
// of parts of the survey join into those of the whole.
struct ShotBounds {
    double minEast = std::numeric_limits<double>::max();
    double maxEast = -std::numeric_limits<double>::max();
    double minNorth = std::numeric_limits<double>::max();
    double maxNorth = -std::numeric_limits<double>::max();
    double low = std::numeric_limits<double>::max();
    double high = -std::numeric_limits<double>::max();
    void Add(const ShotRecord& shot, const Vec3& shown) { Add(shot.easting, shot.northing, shown[2]); }
    void Add(const ShotBounds& other);
    // Inline: a million shots are added at each change of the survey.
    void Add(double east, double north, double shownElevation) {
        if (std::isfinite(east)) {
            minEast = std::min(minEast, east);
            maxEast = std::max(maxEast, east);
        }
        if (std::isfinite(north)) {
            minNorth = std::min(minNorth, north);
            maxNorth = std::max(maxNorth, north);
        }
        if (std::isfinite(shownElevation)) {
            low = std::min(low, shownElevation);
            high = std::max(high, shownElevation);
        }
    }
};

// The display unit's length in metres, which ShownPosition divides by.
double DisplayFactor(const SurveySettings& settings);
// A place in metres in display units, `factor` being DisplayFactor's.
inline Vec3 InDisplayUnits(double east, double north, double elevation, double factor) {
    return {east / factor, north / factor, elevation / factor};
}
// A shot's place in display units, as the views show it.
Vec3 ShownPosition(const ShotRecord& shot, const SurveySettings& settings);

// The rest of BuildPlotGeometry once `geometry.shots` and `outOfTolerance`
// are filled and the shots' bounds known: the path, the scales and the
// reference lines.
void FinishPlotGeometry(const Survey& survey, const SurveySettings& settings,
                        const ShotBounds& bounds, PlotGeometry& geometry);

// What the display window's status line says about the survey.
struct SurveyStatus {
    std::string shots;      // "100 shots, depth 0.00 to 990.00 m"
    std::string tolerance;  // "7 of 100 shots outside the field/dip tolerance"; "" with no check on
};

// Depths in display units; the counts of `outOfTolerance` as last marked.
SurveyStatus DescribeSurvey(const Survey& survey, const SurveySettings& settings);
// The same from the count, the least and greatest depth (metres) and the
// number of flagged shots, where these are already known.
SurveyStatus DescribeSurvey(int32_t count, double lowDepth, double highDepth, int64_t flagged,
                            const SurveySettings& settings);

// What the views say instead of a plot: "" when there is something to draw
// (two shots or more), else "Nothing to draw: the survey has one shot".
std::string NothingToDrawText(int32_t shotCount);

// Decimation of what is drawn. A view of `pixelsX` by `pixelsY` pixels shows
// the range [x0, x1] by [y0, y1] (a grid of 0 to 1 over 1 pixel takes points
// that are already in pixels).
struct PixelGrid {
    double x0 = 0, x1 = 1, y0 = 0, y1 = 1;
    double pixelsX = 1, pixelsY = 1;
};

// Indices of the polyline points to draw: a point is kept when it lies at
// least `tolerance` pixels from the last kept point; the first and the last
// point are always kept. Every dropped point lies within `tolerance` pixels
// of the drawn line.
std::vector<int32_t> DecimatePolyline(const std::vector<PlotPoint>& points, const PixelGrid& grid,
                                      double tolerance);

// Shots worth a marker in any view: from the last shot back, a shot is
// dropped when it lies within `tolerance` (per coordinate) of the last one
// kept, since that one's marker covers it. Indices in order; a shot that is
// not a number is kept. A survey logged continuously has many shots to a
// pixel: the views thin these few instead of every shot.
std::vector<int32_t> MarkerCandidates(const std::vector<Vec3>& shots, const Vec3& tolerance);

// The tolerance for MarkerCandidates that no view can tell from the shots'
// own places: a small part of a pixel of the largest view at the least
// span of each coordinate among the views' scales.
Vec3 MarkerTolerance(const PlotGeometry& geometry);

// Indices i below `count` whose flag is set, in order (a few among a
// million shots, found eight flags at a time).
std::vector<int32_t> FlaggedShots(const std::vector<uint8_t>& flags, std::size_t count);

// Indices of the markers to draw, in their original order: of the markers
// that fall into one cell of `cellPixels` pixels only the last is kept, since
// it is drawn over the others in that cell.
std::vector<int32_t> DecimateMarkers(const std::vector<PlotPoint>& points, const PixelGrid& grid,
                                     double cellPixels);

}  // namespace velarn
