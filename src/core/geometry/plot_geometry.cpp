/*
 * Turns a survey's shots into what the charts draw: points in display units, a smoothed path, axis
 * ranges with label increments, tolerance flags and status text. RecomputeSurvey runs the chain in
 * a fixed order: sort by depth, place, flag, smooth, then build the geometry, each step reading
 * what the one before left in the survey. Stored lengths are divided by DisplayFactor on their way
 * into PlotGeometry. The axis helpers choose round label steps and bring degenerate ranges to a
 * usable span. The thinning functions return ascending indices into the caller's points, so the
 * full data stays untouched.
 */
#include "core/geometry/plot_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "core/common/vector_state.h"
#include "core/survey/header_edit.h"
#include "core/survey/trajectory.h"

namespace velarn {

namespace {

// cos(0.005 degree): directions closer than this are not interpolated, since
// the spherical interpolation would divide by a sine near 0.
constexpr double kParallelCosine = 0.999999996192282;

// More labels than this on an axis are never drawn; a user increment that
// would give more is stretched to a multiple of itself.
constexpr double kMaxAxisLabels = 200;

// Automatic vertical ranges get this share of their span as a margin on each
// side, so that the end markers are not cut by the frame.
constexpr double kElevationMargin = 0.02;

double Dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

bool Finite(const Vec3& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// A range that is never empty: a zero (or non-finite) span becomes 1 around
// the value.
AxisScale NonEmpty(double lo, double hi, double increment) {
    // One bad bound discards the other as well, so the range becomes -0.5 to 0.5 rather than
    // carrying a NaN or infinity into the axis.
    if (!std::isfinite(lo) || !std::isfinite(hi)) lo = hi = 0;
    if (!(hi > lo)) {
        lo -= 0.5;
        hi += 0.5;
    }
    return {lo, hi, increment};
}

}  // namespace

// The field spread is a percentage of the normal value, the dip spread an absolute amount: a
// normal of 50000 with a spread of 2 accepts 49000 to 51000, while a dip of 70 with a spread of 2
// accepts 68 to 72. The limits themselves are still within tolerance.
bool ShotOutOfTolerance(const ShotRecord& shot, const SurveySettings& s) {
    // Without readings there is no field or dip to check.
    if (shot.noReadings) return false;
    bool out = false;
    if (s.CheckField) {
        const double low = (1 - s.MagFieldSpread / 100) * s.MagFieldNormal;
        const double high = (1 + s.MagFieldSpread / 100) * s.MagFieldNormal;
        if (shot.magField < low || shot.magField > high) out = true;
    }
    if (s.CheckDip) {
        if (shot.magDip < s.MagDipNormal - s.MagDipSpread ||
            shot.magDip > s.MagDipNormal + s.MagDipSpread)
            out = true;
    }
    return out;
}

// Overwrites every flag, so one left from earlier settings is cleared. Must run before
// BuildPlotGeometry, which copies the flags.
void MarkMagneticChecks(ShotRecord* shots, int32_t count, const SurveySettings& settings) {
    for (int32_t i = 0; i < count; ++i)
        shots[i].outOfTolerance = ShotOutOfTolerance(shots[i], settings) ? 1 : 0;
}

// The factor is used as it comes, so the caller must pass one that can divide, such as the result
// of DisplayFactor. Without shots the bounds stay inverted (min above max) and the extents become
// 0.
HorizontalExtents ComputeHorizontalExtents(const ShotRecord* shots, int32_t count,
                                           double lengthFactor) {
    // Only the horizontal bounds are read back, so the elevation passed to Add is a dummy 0.
    ShotBounds bounds;
    for (int32_t i = 0; i < count; ++i) bounds.Add(shots[i].easting, shots[i].northing, 0.0);
    double minE = bounds.minEast, maxE = bounds.maxEast;
    double minN = bounds.minNorth, maxN = bounds.maxNorth;
    if (minE > maxE) minE = maxE = 0;
    if (minN > maxN) minN = maxN = 0;
    return {minE / lengthFactor, maxE / lengthFactor, minN / lengthFactor, maxN / lengthFactor};
}

void ComputeSmoothedPath(const ShotRecord* shots, int32_t count, bool elevationPositiveUp,
                         Vec3* path, int32_t pathCount) {
    ComputeSmoothedPathSamples(shots, count, elevationPositiveUp, path, pathCount, 0, pathCount,
                               nullptr, nullptr);
}

// Samples are evenly spaced in depth: from 0 to 100 with a pathCount of 5 the step is 25, and t =
// 2 gives 50. With a pathCount of 1 one of the two early returns is taken for whatever t, so the
// division by pathCount - 1 never sees 0.
double SmoothedPathDepth(const ShotRecord* shots, int32_t count, int32_t pathCount, int32_t t) {
    const double first = shots[0].depth, last = shots[count - 1].depth;
    if (t <= 0) return first;
    // The last sample is the last shot's depth itself, so that rounding
    // in first + t * step cannot move the path's end off the last shot.
    if (t >= pathCount - 1) return last;
    const double step = (last - first) / (pathCount - 1);
    return first + t * step;
}

// Fills samples from (included) to to (excluded). The arrays are indexed by t itself, not by t -
// from, so they must reach up to the end of the range. Each sample depends on the shots alone and
// not on its neighbours, so a path may be computed in separate ranges with the same result. The
// shots must be sorted by depth and already placed; intervals and deltas may be null.
void ComputeSmoothedPathSamples(const ShotRecord* shots, int32_t count, bool elevationPositiveUp,
                                Vec3* path, int32_t pathCount, int32_t from, int32_t to,
                                int32_t* intervals, Vec3* deltas) {
    if (count < 2 || pathCount < 1) return;
    to = std::min(to, pathCount);
    // Sample 0 is the first shot itself, with no step from it. The loop below therefore starts at
    // 1.
    if (from <= 0 && to > 0) {
        const ShotRecord& first = shots[0];
        path[0] = {first.easting, first.northing, first.elevation};
        if (intervals != nullptr) intervals[0] = 0;
        if (deltas != nullptr) deltas[0] = {0, 0, 0};
    }
    from = std::max(from, 1);
    if (from >= to) return;
    // The step's third component points up, so it is subtracted where elevations are stored
    // growing downward.
    const double upSign = elevationPositiveUp ? 1.0 : -1.0;

    // Depths grow with t, so the interval index only moves forward: the
    // largest k <= count - 2 whose depth is not greater than d. A later
    // start finds its interval by a search (the shots being in order).
    int32_t k = 0;
    // The search covers the inner shots only, which keeps k + 1 a valid shot. With depths 0, 10,
    // 20, 30, 40 and d = 20 it stops at 30, two places in, so k = 2 and the interval is 20 to 30,
    // as the forward walk would find.
    if (from > 1) {
        const double d = SmoothedPathDepth(shots, count, pathCount, from);
        const ShotRecord* inner = shots + 1;
        k = static_cast<int32_t>(
            std::upper_bound(inner, shots + count - 1, d,
                             [](double v, const ShotRecord& s) { return v < s.depth; }) -
            inner);
    }
    // Many samples can fall between the same two shots, so the angle and its sine are worked out
    // once per interval and reused until k changes.
    int32_t cachedK = -1;
    double c = 1, theta = 0, sinTheta = 0;
    bool parallel = true;
    for (int32_t t = from; t < to; ++t) {
        const double d = SmoothedPathDepth(shots, count, pathCount, t);
        while (k + 1 <= count - 2 && shots[k + 1].depth <= d) ++k;
        const ShotRecord& a = shots[k];
        const ShotRecord& b = shots[k + 1];
        const double length = b.depth - a.depth;
        const double s = d - a.depth;
        // The walk above steps past shots of equal depth, so a zero length is left only between
        // the last two shots. Taking f = 1 there avoids 0 / 0, and s is then 0, so the sample lies
        // on the shot.
        const double f = length == 0 ? 1.0 : s / length;

        if (k != cachedK) {
            cachedK = k;
            // The directions are unit vectors, so their product is the cosine of the angle between
            // them.
            c = Dot(a.direction, b.direction);
            // The absolute value also catches opposite directions, whose sine is near 0 too. Such
            // an interval is followed straight along the upper shot's direction.
            parallel = !(std::fabs(c) <= kParallelCosine);  // NaN counts as parallel
            if (!parallel) {
                theta = std::acos(c);
                sinTheta = std::sin(theta);
            }
        }
        Vec3 v = a.direction;
        if (!parallel) {
            // Weights of a spherical interpolation, which turns the direction at a constant rate:
            // f = 0 gives 1 and 0, f = 1 gives 0 and 1, and halfway through a right angle both are
            // 0.7071, which keeps the length at 1.
            const double w0 = std::sin((1 - f) * theta) / sinTheta;
            const double w1 = std::sin(f * theta) / sinTheta;
            for (int i = 0; i < 3; ++i) v[i] = w0 * a.direction[i] + w1 * b.direction[i];
        }
        // The step is taken from the shot above, not from the previous sample, so rounding does
        // not build up along the path.
        const Vec3 delta = MinimumCurvatureStep(a.direction, v, s);
        path[t] = {a.easting + delta[0], a.northing + delta[1], a.elevation + upSign * delta[2]};
        if (intervals != nullptr) intervals[t] = k;
        if (deltas != nullptr) deltas[t] = delta;
    }
}

// A tenth of the power of ten at or above the span: 45 rounds up to 100 and gives 10, and 110
// rounds up to 1000 and gives 100. A span that is zero, negative or not finite gives 1.
double NiceIncrement(double span) {
    if (!(span > 0) || !std::isfinite(span)) return 1;
    const int e = static_cast<int>(std::ceil(std::log10(span)) + 0.001);
    return std::pow(10.0, e) * 0.1;
}

// The smallest step of 1, 2, 5 or 10 times a power of ten that divides the span into at most
// maxLabels parts. A span of 104 with 10 labels needs at least 10.4, so the step is 20.
double AutoIncrement(double span, int maxLabels) {
    if (!(span > 0) || !std::isfinite(span) || maxLabels < 1) return 1;
    const double raw = span / maxLabels;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * power >= raw) return m * power;
    }
    // Reached only when rounding in the logarithm leaves the power a little too low for raw.
    return 10 * power;
}

// Tells to draw each k-th label only, k running through 1, 2, 5, 10, 20 and so on. With 300 pixels
// and 40 per label 7 fit; a span of 100 in steps of 5 has 21 labels, and k = 5 is the first to
// bring them down to 8 or fewer. Arguments that make no sense give 1, which thins nothing.
int LabelThinning(double span, double increment, double pixels, double labelPixels) {
    if (!(span > 0) || !(increment > 0) || !(pixels > 0) || !(labelPixels > 0) ||
        !std::isfinite(span / increment))
        return 1;
    const double room = std::max(1.0, std::floor(pixels / labelPixels));  // labels that fit
    const double labels = span / increment + 1;
    int k = 1;
    for (int power = 1; power <= 1000000000; power *= 10) {
        for (int m : {1, 2, 5}) {
            k = m * power;
            if (labels / k <= room + 1) return k;
        }
    }
    return k;
}

// Counts the multiples of the increment from min to max, both ends included: 1.2 to 1.8 in steps
// of 1 holds none.
int LabelCount(double min, double max, double increment) {
    if (!(increment > 0) || !std::isfinite(min) || !std::isfinite(max) || !(max >= min)) return 0;
    // The small allowance keeps a label that lies on an end of the range: 0.3 / 0.1 comes out just
    // below 3, and floor alone would lose the label at 0.3.
    const double first = std::ceil(min / increment - 1e-9);
    const double last = std::floor(max / increment + 1e-9);
    const double count = last - first + 1;
    if (!std::isfinite(count)) return 0;
    // The upper limit keeps the conversion to int defined for a tiny increment on a long axis.
    return static_cast<int>(std::clamp(count, 0.0, 1e9));
}

// Refines an increment that would put fewer than three labels on the axis. From 12 to 18 a step of
// 10 has no label and a step of 5 only 15, but a step of 2 has 12, 14, 16 and 18, so 2 is
// returned. When no finer step helps, the increment comes back unchanged.
double LabelIncrement(double min, double max, double increment) {
    if (!(increment > 0) || !std::isfinite(increment) || !(max > min)) return increment;
    if (LabelCount(min, max, increment) >= 3) return increment;
    // increment / 2, / 5, / 10, / 20, / 50, ... down to a thousandth of the span.
    for (double power = 1; increment / power > (max - min) * 1e-3; power *= 10) {
        for (double d : {2.0, 5.0, 10.0}) {
            const double step = increment / (power * d);
            if (LabelCount(min, max, step) >= 3) return step;
        }
    }
    return increment;
}

// Gives both axes the same units per pixel by widening the finer one, so nothing in view is cut
// off. With 100 units over 500 pixels in x and over 250 in y, x has 0.2 per pixel against 0.4 and
// is widened to 200 units about its centre. The increments stay as they were.
void EqualizeScales(AxisScale& x, AxisScale& y, double pixelsX, double pixelsY) {
    const double spanX = x.max - x.min;
    const double spanY = y.max - y.min;
    if (!(pixelsX > 0) || !(pixelsY > 0) || !(spanX > 0) || !(spanY > 0) ||
        !std::isfinite(spanX) || !std::isfinite(spanY))
        return;
    const double perPixelX = spanX / pixelsX;
    const double perPixelY = spanY / pixelsY;
    auto widen = [](AxisScale& a, double span) {
        // Halving before adding keeps the sum of two very large bounds from overflowing.
        const double centre = a.min / 2 + a.max / 2;
        a.min = centre - span / 2;
        a.max = centre + span / 2;
    };
    if (perPixelX < perPixelY)
        widen(x, perPixelY * pixelsX);
    else if (perPixelY < perPixelX)
        widen(y, perPixelX * pixelsY);
}

// With equal scales both axes get the same span, 1.1 times the larger extent, each centred on its
// own data. Northings 0 to 100 with eastings 0 to 40 give -5 to 105 and -35 to 75. Otherwise each
// axis takes a margin of 5 % of its own extent at either end.
HorizontalAxes ComputeHorizontalAxes(const HorizontalExtents& x, bool equalScales) {
    double rN = x.maxNorth - x.minNorth;
    double rE = x.maxEast - x.minEast;
    HorizontalAxes axes;
    if (equalScales) {
        double r = 1.1 * std::max(rN, rE);
        // A vertical hole has no horizontal extent at all, and the axes still need a span.
        if (r == 0) r = 1.1;
        const double increment = NiceIncrement(r);
        const double n0 = x.minNorth - (r - rN) / 2;
        const double e0 = x.minEast - (r - rE) / 2;
        axes.northing = {n0, n0 + r, increment};
        axes.easting = {e0, e0 + r, increment};
    } else {
        if (rN == 0) rN = 1;
        if (rE == 0) rE = 1;
        const double n0 = x.minNorth - 0.05 * rN;
        const double e0 = x.minEast - 0.05 * rE;
        axes.northing = {n0, n0 + 1.1 * rN, NiceIncrement(1.1 * rN)};
        axes.easting = {e0, e0 + 1.1 * rE, NiceIncrement(1.1 * rE)};
    }
    // Coordinates beyond the double range leave no usable axis: a unit span
    // stands in, so that no chart is asked for endless labels.
    for (AxisScale* a : {&axes.northing, &axes.easting}) {
        // The test of max against min also catches a span so small beside its coordinates that
        // both ends round to the same number.
        if (!std::isfinite(a->min) || !std::isfinite(a->max) || !(a->max > a->min) ||
            !std::isfinite(a->increment) || !(a->increment > 0))
            *a = NonEmpty(0, 0, 1);
    }
    return axes;
}

// The result is a divisor: with a factor of 0.3048, a stored 30.48 is shown as 100.
double DisplayFactor(const SurveySettings& settings) {
    // A factor that cannot divide (a hand-edited settings file) shows metres.
    return std::isfinite(settings.LengthFactor) && settings.LengthFactor != 0
               ? settings.LengthFactor
               : 1.0;
}

// Minimum and maximum do not depend on the order of merging, so bounds gathered over separate
// parts of the shots can be joined before FinishPlotGeometry.
void ShotBounds::Add(const ShotBounds& other) {
    minEast = std::min(minEast, other.minEast);
    maxEast = std::max(maxEast, other.maxEast);
    minNorth = std::min(minNorth, other.minNorth);
    maxNorth = std::max(maxNorth, other.maxNorth);
    low = std::min(low, other.low);
    high = std::max(high, other.high);
}

Vec3 ShownPosition(const ShotRecord& s, const SurveySettings& settings) {
    const double lf = DisplayFactor(settings);
    return InDisplayUnits(s.easting, s.northing, s.elevation, lf);
}

// Needs the shots placed and flagged and the path points computed, since it only converts and
// copies them.
void BuildPlotGeometry(const Survey& survey, const SurveySettings& settings, PlotGeometry& g) {
    const int32_t count = survey.ShotCount();
    g.shots.resize(count);
    g.outOfTolerance.resize(count);
    // The horizontal extents in the same pass: a million shots are read
    // once, not twice.
    ShotBounds bounds;
    for (int32_t i = 0; i < count; ++i) {
        const ShotRecord& s = survey.Shots[i];
        g.shots[i] = ShownPosition(s, settings);
        g.outOfTolerance[i] = s.outOfTolerance;
        bounds.Add(s, g.shots[i]);
    }
    FinishPlotGeometry(survey, settings, bounds, g);
}

// The second half of BuildPlotGeometry, for a caller that has filled g.shots and the bounds
// itself. The bounds mix units: the horizontal ones are as stored and are divided here, while low
// and high are already in display units.
void FinishPlotGeometry(const Survey& survey, const SurveySettings& settings,
                        const ShotBounds& bounds, PlotGeometry& g) {
    const double lf = DisplayFactor(settings);
    const int32_t count = survey.ShotCount();
    constexpr double kMax = std::numeric_limits<double>::max();
    double shotLow = bounds.low, shotHigh = bounds.high;
    if (shotLow > shotHigh) shotLow = shotHigh = 0;

    const int32_t pathCount = survey.PathPointCount();
    g.path.resize(pathCount);
    // The elevation range starts from the shots and is widened by the path, whose arcs can reach
    // beyond them. The shots' own range is kept apart for the three axes set at the end.
    double low = shotLow, high = shotHigh;
    double pathNorthLow = kMax, pathNorthHigh = -kMax;
    for (int32_t i = 0; i < pathCount; ++i) {
        const Vec3& p = survey.PathPoints[i];
        g.path[i] = InDisplayUnits(p[0], p[1], p[2], lf);
        // A broken point stays in the path, keeping the indices aligned with survey.PathPoints,
        // but must not reach the ranges.
        if (!Finite(g.path[i])) continue;
        low = std::min(low, g.path[i][2]);
        high = std::max(high, g.path[i][2]);
        pathNorthLow = std::min(pathNorthLow, g.path[i][1]);
        pathNorthHigh = std::max(pathNorthHigh, g.path[i][1]);
    }

    double minE = bounds.minEast, maxE = bounds.maxEast;
    double minN = bounds.minNorth, maxN = bounds.maxNorth;
    if (minE > maxE) minE = maxE = 0;
    if (minN > maxN) minN = maxN = 0;
    g.extents = {minE / lf, maxE / lf, minN / lf, maxN / lf};
    const HorizontalAxes axes = ComputeHorizontalAxes(g.extents, settings.EqualScales);
    g.northing = axes.northing;
    g.easting = axes.easting;
    // Without a single finite path point the northing limits are still inverted, and the northing
    // axis stands in.
    if (settings.EqualScales || pathNorthLow > pathNorthHigh) {
        g.depth3D = g.northing;
    } else {
        g.depth3D =
            NonEmpty(pathNorthLow, pathNorthHigh, AutoIncrement(pathNorthHigh - pathNorthLow, 8));
    }

    const double margin = (high - low) * kElevationMargin;
    // The increment of 1 is a placeholder, since the real one depends on the span found here.
    // Elevations 0 to 100 become -2 to 102.
    g.elevation = NonEmpty(low - margin, high + margin, 1);
    const double span = g.elevation.max - g.elevation.min;
    g.userElevationIncrement = settings.WantsUserIncrement && settings.UserDepthIncrement > 0 &&
                               std::isfinite(settings.UserDepthIncrement);
    if (g.userElevationIncrement) {
        double increment = settings.UserDepthIncrement;
        const double labels = span / increment;
        // A whole multiple keeps the labels on multiples of the user's own increment: 0.1 over a
        // span of 104 would give 1040 labels, 5.2 times the limit, so the step becomes 0.6.
        if (labels > kMaxAxisLabels) increment *= std::ceil(labels / kMaxAxisLabels);
        g.elevation.increment = increment;
    } else {
        g.elevation.increment = AutoIncrement(span, 10);
    }

    // The three axes take the horizontal position of the first shot and run over the shots'
    // elevations, without the margin or the path's overshoot.
    const Vec3 first = count > 0 ? g.shots[0] : Vec3{0, 0, 0};
    g.nsAxis = {first[1], 0, shotLow, shotHigh};
    g.weAxis = {first[0], 0, shotLow, shotHigh};
    g.threeDAxis = {first[0], first[1], shotLow, shotHigh};
}

// Returns false with the survey and geometry untouched when there are fewer than two shots. The
// caller must have sized survey.PathPoints beforehand: its length decides how many samples are
// computed. Sorting comes first because the path sampling searches the shots by depth, and this
// reorders the caller's shots.
bool RecomputeSurvey(Survey& survey, const SurveyHeader& header, const SurveySettings& settings,
                     PlotGeometry& geometry) {
    ClearUpperVectorState();
    const int32_t count = survey.ShotCount();
    if (count < 2) return false;
    ShotRecord* shots = survey.Shots.data();
    SortShots(shots, count);
    ComputeTrajectory(count, shots, header, settings);
    MarkMagneticChecks(shots, count, settings);
    ComputeSmoothedPath(shots, count, settings.ElevationPositiveUp, survey.PathPoints.data(),
                        survey.PathPointCount());
    BuildPlotGeometry(survey, settings, geometry);
    return true;
}

SurveyStatus DescribeSurvey(const Survey& survey, const SurveySettings& settings) {
    const int32_t count = survey.ShotCount();
    double low = 0, high = 0;
    if (count > 0) {
        // The depths are searched for rather than read from the ends, so the shots need not be
        // sorted here.
        const auto [lowShot, highShot] = std::minmax_element(
            survey.Shots.begin(), survey.Shots.end(),
            [](const ShotRecord& a, const ShotRecord& b) { return a.depth < b.depth; });
        low = lowShot->depth;
        high = highShot->depth;
    }
    int64_t flagged = 0;
    // Counts the flags already stored on the shots and does not check them afresh, so
    // MarkMagneticChecks must have run with the same settings.
    if (settings.CheckField || settings.CheckDip)
        flagged = std::count_if(survey.Shots.begin(), survey.Shots.end(),
                                [](const ShotRecord& s) { return s.outOfTolerance; });
    return DescribeSurvey(count, low, high, flagged, settings);
}

// Works from totals alone, for a caller that already has them. Depths are given as stored and
// converted here, as in "2 shots, depth 0.00 to 30.00 m". The tolerance text stays empty when
// neither check is on.
SurveyStatus DescribeSurvey(int32_t count, double lowDepth, double highDepth, int64_t flagged,
                            const SurveySettings& settings) {
    const double lf = DisplayFactor(settings);
    SurveyStatus status;
    status.shots = std::to_string(count) + (count == 1 ? " shot" : " shots");
    if (count > 0) {
        status.shots += ", depth " + FormatFixed(lowDepth / lf, 2) + " to " +
                        FormatFixed(highDepth / lf, 2) + " " + settings.LengthUnit;
    }
    if (settings.CheckField || settings.CheckDip) {
        const char* which = settings.CheckField && settings.CheckDip ? "field/dip"
                            : settings.CheckField                    ? "field"
                                                                     : "dip";
        status.tolerance = std::to_string(flagged) + " of " + std::to_string(count) +
                           " shots outside the " + which + " tolerance";
    }
    return status;
}

// An empty text means there is something to draw; the limit of two shots is the one
// RecomputeSurvey applies.
std::string NothingToDrawText(int32_t shotCount) {
    if (shotCount >= 2) return "";
    return shotCount == 1 ? "Nothing to draw: the survey has one shot"
                          : "Nothing to draw: the survey has no shots";
}

namespace {

// Data coordinates to pixels, measured from the grid's x0 and y0 and growing with the data in both
// directions. An empty or inverted range gets a scale of 0, which avoids the division and puts
// finite points at pixel 0.
struct PixelMap {
    double sx, sy, x0, y0;
    explicit PixelMap(const PixelGrid& g)
        : sx(g.x1 > g.x0 ? g.pixelsX / (g.x1 - g.x0) : 0),
          sy(g.y1 > g.y0 ? g.pixelsY / (g.y1 - g.y0) : 0),
          x0(g.x0),
          y0(g.y0) {}
    double X(double x) const { return (x - x0) * sx; }
    double Y(double y) const { return (y - y0) * sy; }
};

}  // namespace

// Keeps the first and last points, and between them those at least `tolerance` pixels from the
// last one kept. Measuring from the kept point lets small steps add up: at pixels 0, 0.6, 1.2 and
// 1.5 with a tolerance of 1, only 0.6 is dropped.
std::vector<int32_t> DecimatePolyline(const std::vector<PlotPoint>& points, const PixelGrid& grid,
                                      double tolerance) {
    std::vector<int32_t> kept;
    const int32_t n = static_cast<int32_t>(points.size());
    if (n == 0) return kept;
    const PixelMap map(grid);
    const double tol2 = tolerance * tolerance;
    kept.push_back(0);
    double lastX = map.X(points[0].x), lastY = map.Y(points[0].y);
    for (int32_t i = 1; i < n - 1; ++i) {
        const double px = map.X(points[i].x), py = map.Y(points[i].y);
        const double dx = px - lastX, dy = py - lastY;
        // A non-finite point is kept, so that the chart shows the break.
        if (!(dx * dx + dy * dy < tol2)) {
            // After a non-finite point the next distance is not finite either, so the following
            // point is kept too and the line resumes right after the break.
            kept.push_back(i);
            lastX = px;
            lastY = py;
        }
    }
    if (n > 1) kept.push_back(n - 1);
    return kept;
}

namespace {

// floor() for a value known to be finite and well inside int64.
int64_t CellOf(double v) {
    // The conversion cuts toward 0, which is wrong for negative fractions: -0.5 becomes 0, is
    // found to be greater than v, and is corrected to -1. A whole -2 stays.
    const auto t = static_cast<int64_t>(v);
    return static_cast<double>(t) > v ? t - 1 : t;
}

// Cells [minX, minX + spanX) x [minY, minY + spanY), one bit each.
struct CellWindow {
    // Spans of 0 make an empty window, which sends all cells to the hash set.
    int64_t minX = 0, minY = 0, spanX = 0, spanY = 0;
};

// From the last marker back, the first seen of each cell (its last) goes to
// `kept`. Cells in the window get a bit each, the others a hash entry;
// false when more than `farLimit` cells lie outside the window.
bool ThinToCells(const std::vector<PlotPoint>& points, double x0, double toCellX, double y0,
                 double toCellY, const CellWindow& w, std::size_t farLimit,
                 std::vector<int32_t>& kept) {
    // A first attempt that was given up leaves a partial list, so each call starts afresh. The
    // indices are collected in descending order, and the caller reverses them.
    kept.clear();
    std::vector<uint64_t> seen(static_cast<std::size_t>((w.spanX * w.spanY + 63) / 64));
    std::unordered_set<uint64_t> seenFar;
    // Shots lie close along the hole: most share the cell of the one after.
    int64_t lastX = INT64_MIN, lastY = INT64_MIN;
    for (auto i = static_cast<int32_t>(points.size()) - 1; i >= 0; --i) {
        const double x = (points[i].x - x0) * toCellX;
        const double y = (points[i].y - y0) * toCellY;
        // The limit also keeps the conversion to int64 defined and the cell numbers small enough
        // for the 32-bit halves of the hash key. Points beyond it are neither thinned nor counted
        // against farLimit.
        if (!(std::fabs(x) < 1e9 && std::fabs(y) < 1e9)) {  // also NaN: kept as it is
            kept.push_back(i);
            continue;
        }
        const int64_t cx = CellOf(x) - w.minX, cy = CellOf(y) - w.minY;
        if (cx == lastX && cy == lastY) continue;
        lastX = cx;
        lastY = cy;
        if (cx >= 0 && cx < w.spanX && cy >= 0 && cy < w.spanY) {
            // Cells are numbered column by column: with a spanY of 10, cell (3, 4) is bit 34.
            const auto bit = static_cast<uint64_t>(cx * w.spanY + cy);
            uint64_t& word = seen[bit / 64];
            const uint64_t mask = uint64_t{1} << (bit % 64);
            if ((word & mask) == 0) {
                word |= mask;
                kept.push_back(i);
            }
        } else {
            // Cell numbers relative to the window stay within about 2e9 either way, so adding 2^31
            // makes them non-negative and they still fit 32 bits. Two different cells therefore
            // cannot share a key.
            const auto ux = static_cast<uint64_t>(cx + (int64_t{1} << 31)) & 0xFFFFFFFFu;
            const auto uy = static_cast<uint64_t>(cy + (int64_t{1} << 31)) & 0xFFFFFFFFu;
            if (seenFar.insert((ux << 32) | uy).second) {
                if (seenFar.size() > farLimit) return false;
                kept.push_back(i);
            }
        }
    }
    return true;
}

}  // namespace

// Returns the indices of the set flags in ascending order. Eight flags are tested at once as one
// word, so long runs without a flag pass quickly, and the last few are tested singly.
std::vector<int32_t> FlaggedShots(const std::vector<uint8_t>& flags, std::size_t count) {
    std::vector<int32_t> found;
    const std::size_t n = std::min(count, flags.size());
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        // Copying the bytes reads the word without needing the flags to be aligned for it.
        std::memcpy(&word, flags.data() + i, sizeof word);
        if (word == 0) continue;
        for (std::size_t k = i; k < i + 8; ++k)
            if (flags[k] != 0) found.push_back(static_cast<int32_t>(k));
    }
    for (; i < n; ++i)
        if (flags[i] != 0) found.push_back(static_cast<int32_t>(i));
    return found;
}

// Drops shots that lie within the tolerance, on all three axes, of the last one kept. Going from
// the end back keeps the deepest shot of each cluster, in line with DecimateMarkers, which keeps
// the last marker of a cell.
std::vector<int32_t> MarkerCandidates(const std::vector<Vec3>& shots, const Vec3& tolerance) {
    std::vector<int32_t> kept;
    const auto n = static_cast<int32_t>(shots.size());
    if (n == 0) return kept;
    kept.push_back(n - 1);
    Vec3 last = shots[n - 1];
    for (int32_t i = n - 2; i >= 0; --i) {
        const Vec3& p = shots[i];
        // Comparisons that fail for a coordinate that is not a number keep it.
        if (!(std::fabs(p[0] - last[0]) <= tolerance[0] && std::fabs(p[1] - last[1]) <= tolerance[1] &&
              std::fabs(p[2] - last[2]) <= tolerance[2])) {
            kept.push_back(i);
            last = p;
        }
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

Vec3 MarkerTolerance(const PlotGeometry& g) {
    // A view of 4000 pixels, the 3-D view zoomed in by a quarter, and an
    // eighth of a pixel: far below what a marker's position is drawn to.
    constexpr double kPixelsAcross = 4000 * 1.25 * 8;
    auto span = [](const AxisScale& s) {
        // A range without a usable span gives a tolerance of 0, so on that axis only equal
        // coordinates count as close.
        const double d = s.max - s.min;
        return std::isfinite(d) && d > 0 ? d : 0.0;
    };
    // An easting range of 400 gives a tolerance of 0.01. Northings are drawn on two axes, so the
    // narrower one, where a difference shows more, decides.
    return {span(g.easting) / kPixelsAcross,
            std::min(span(g.northing), span(g.depth3D)) / kPixelsAcross,
            span(g.elevation) / kPixelsAcross};
}

// Keeps one marker, the last, for each square cell of `cellPixels`, and returns their indices in
// ascending order. A cell size that is not positive counts as 1 pixel.
std::vector<int32_t> DecimateMarkers(const std::vector<PlotPoint>& points, const PixelGrid& grid,
                                     double cellPixels) {
    const PixelMap map(grid);
    const double cell = cellPixels > 0 ? cellPixels : 1;
    // Pixels to cells in one product (exact for the usual cells of a power
    // of two pixels).
    const double toCellX = map.sx / cell, toCellY = map.sy / cell;
    constexpr int64_t kMaxBits = int64_t{1} << 26;
    auto fits = [&](CellWindow& w) {
        // Each span is tested by itself first, so that the product cannot overflow. A window above
        // the limit, 8 MiB of bits, is emptied and its cells go to the hash set instead.
        if (w.spanX > kMaxBits || w.spanY > kMaxBits || w.spanX * w.spanY > kMaxBits)
            w.spanX = w.spanY = 0;
    };
    std::vector<int32_t> kept;
    // A million markers per view and change, read once: the view and a
    // quarter of it around it hold nearly all of them.
    auto across = [&](double pixels) {
        // The limits come before the conversion to an integer: a NaN or tiny size counts as 1
        // pixel. With cells of 2 pixels, 1000 pixels give 501.
        return static_cast<int64_t>(std::ceil(std::fmin(std::fmax(pixels, 1.0), 1e6) / cell)) + 1;
    };
    const int64_t wideX = across(grid.pixelsX), wideY = across(grid.pixelsY);
    // For 501 cells across, the window starts at -126 and is 753 wide, so it reaches to cell 626.
    CellWindow view{-wideX / 4 - 1, -wideY / 4 - 1, 0, 0};
    view.spanX = wideX - 2 * view.minX;
    view.spanY = wideY - 2 * view.minY;
    fits(view);
    constexpr std::size_t kFarCells = 1 << 16;
    if (!ThinToCells(points, map.x0, toCellX, map.y0, toCellY, view, kFarCells, kept)) {
        // Many lie outside the view: a window over all of them instead.
        double lowX = 1e9, highX = -1e9, lowY = 1e9, highY = -1e9;
        for (const PlotPoint& p : points) {
            const double x = (p.x - map.x0) * toCellX, y = (p.y - map.y0) * toCellY;
            // The same test as in ThinToCells, so points it keeps without a cell do not stretch
            // the window.
            if (!(std::fabs(x) < 1e9 && std::fabs(y) < 1e9)) continue;
            lowX = std::min(lowX, x);
            highX = std::max(highX, x);
            lowY = std::min(lowY, y);
            highY = std::max(highY, y);
        }
        // Stays empty when no point has a usable cell, as the limits are then still inverted.
        CellWindow all;
        if (lowX <= highX) {
            all = {CellOf(lowX), CellOf(lowY), 0, 0};
            all.spanX = CellOf(highX) - all.minX + 1;
            all.spanY = CellOf(highY) - all.minY + 1;
            fits(all);
        }
        // With no limit on the cells outside, this pass cannot give up, so its result need not be
        // checked.
        ThinToCells(points, map.x0, toCellX, map.y0, toCellY, all, SIZE_MAX, kept);
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

}  // namespace velarn
