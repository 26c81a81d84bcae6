/*
 * Brings shot positions, the smoothed path and the plot geometry up to date after an edit, redoing
 * as little as it can. Note records a change to the shot list, and Run then either follows that
 * single change through the kept steps, block bounds and path samples, or sorts and computes
 * everything again. The queries in between use the kept state only while it is valid and no change
 * is pending. A shot edited in place must therefore be noted, because nothing here would detect
 * it.
 */
#include "core/survey/incremental_recompute.h"

#include <algorithm>
#include <cmath>

#include "core/common/vector_state.h"
#include "core/survey/trajectory.h"

namespace velarn {

namespace {

// Blocks of shots whose bounds are kept: a change rebuilds the bounds of
// the blocks from its own on and joins the rest.
constexpr int32_t kBlock = 4096;

// The order SortShots gives (depth, then shotId).
bool DepthOrder(const ShotRecord& a, const ShotRecord& b) {
    if (a.depth != b.depth) return a.depth < b.depth;
    return a.shotId < b.shotId;
}

}  // namespace

// Only the latest change is kept, but the count goes on rising. Follow accepts a count of exactly
// one, so two edits before a Run lead to a whole computation, and so does a Run with nothing
// noted.
void IncrementalRecompute::Note(const ShotChange& change) {
    ++pending_;
    change_ = change;
}

// The size comparison catches a shot added or removed without a Note; a value altered inside a
// shot is not seen here.
bool IncrementalRecompute::UpToDate(const Survey& survey, const SurveyHeader& header,
                                    const SurveySettings& settings) const {
    return valid_ && pending_ == 0 && steps_.size() == survey.Shots.size() &&
           SameInputs(inputs_, InputsOf(header, settings));
}

// On false, `field` and `dip` are left untouched and the caller has to measure the means another
// way.
bool IncrementalRecompute::MeasureFieldMeans(const Survey& survey, QualityStats& field,
                                             QualityStats& dip) const {
    if (!valid_ || pending_ != 0 || readings_.size() != survey.Shots.size()) return false;
    // The qualified name is needed: inside the class, the member of the same name hides the free
    // function.
    velarn::MeasureFieldMeans(readings_.data(), survey.ShotCount(), field, dip);
    return true;
}

IncrementalRecompute::Inputs IncrementalRecompute::InputsOf(const SurveyHeader& header,
                                                            const SurveySettings& settings) {
    return {header.collarEast, header.collarNorth, header.collarElevation, header.declination,
            settings};
}

bool IncrementalRecompute::SameInputs(const Inputs& a, const Inputs& b) {
    // Everything that places, reduces, checks or scales a shot. A value that
    // is not a number never compares equal, so it always recomputes all.
    const SurveySettings& x = a.settings;
    const SurveySettings& y = b.settings;
    return a.collarEast == b.collarEast && a.collarNorth == b.collarNorth &&
           a.collarElevation == b.collarElevation && a.declination == b.declination &&
           x.LengthUnit == y.LengthUnit && x.LengthFactor == y.LengthFactor &&
           x.AngleUnit == y.AngleUnit && x.AngleFactor == y.AngleFactor &&
           x.MiningMode == y.MiningMode && x.ZeroHorizontal == y.ZeroHorizontal &&
           x.ZeroAngleDown == y.ZeroAngleDown && x.DipPosDown == y.DipPosDown &&
           x.ElevationPositiveUp == y.ElevationPositiveUp && x.HighResAngle == y.HighResAngle &&
           x.LinkadeProc == y.LinkadeProc && x.MagFieldNormal == y.MagFieldNormal &&
           x.MagFieldSpread == y.MagFieldSpread && x.MagDipNormal == y.MagDipNormal &&
           x.MagDipSpread == y.MagDipSpread && x.CheckField == y.CheckField &&
           x.CheckDip == y.CheckDip && x.EqualScales == y.EqualScales &&
           x.WantsUserIncrement == y.WantsUserIncrement &&
           x.UserDepthIncrement == y.UserDepthIncrement && x.GridNorth == y.GridNorth &&
           x.GridConvergence == y.GridConvergence;
}

// Returns false for fewer than two shots, leaving `geometry` as it was and dropping the kept
// state, so the next Run that has enough shots computes everything. The pending count is cleared
// only at the end because Follow reads it.
bool IncrementalRecompute::Run(Survey& survey, const SurveyHeader& header,
                               const SurveySettings& settings, PlotGeometry& geometry) {
    ClearUpperVectorState();
    if (survey.ShotCount() < 2) {
        valid_ = false;
        pending_ = 0;
        return false;
    }
    lastWhole_ = !Follow(survey, header, settings, geometry);
    if (lastWhole_) Whole(survey, header, settings, geometry);
    pending_ = 0;
    return true;
}

// After a Run the shots are in depth order, so the first and last give the depth range, and the
// flag count is already kept. In any other state the survey itself is examined.
SurveyStatus IncrementalRecompute::Describe(const Survey& survey, const SurveyHeader& header,
                                            const SurveySettings& settings) const {
    const int32_t count = survey.ShotCount();
    if (!valid_ || pending_ != 0 || count < 2 || static_cast<std::size_t>(count) != steps_.size() ||
        !SameInputs(inputs_, InputsOf(header, settings)))
        return DescribeSurvey(survey, settings);
    return DescribeSurvey(count, survey.Shots.front().depth, survey.Shots.back().depth, flagged_,
                          settings);
}

// Step i depends on shots i and i - 1 alone, and step 0 on the first shot and the collar. A change
// to shot k therefore touches steps k and k + 1 and no others.
void IncrementalRecompute::ComputeStep(const ShotRecord* shots, int32_t i,
                                       const SurveyHeader& header) {
    // As ComputeTrajectory steps: the first shot from the collar station.
    if (i == 0) {
        const ShotRecord collar = MakeCollarStation(shots[0], header);
        steps_[0] = MinimumCurvatureStep(collar.direction, shots[0].direction,
                                         shots[0].depth - collar.depth);
    } else {
        steps_[i] = MinimumCurvatureStep(shots[i].direction, shots[i - 1].direction,
                                         shots[i].depth - shots[i - 1].depth);
    }
}

// Sums the steps into positions from the start of the block holding `from` to the last shot, since
// a moved shot carries all later ones with it. Steps from `from` on must be current, and the
// positions before that block must still be those of the last Run.
void IncrementalRecompute::Place(Survey& survey, int32_t from, const SurveyHeader& header,
                                 const SurveySettings& settings, PlotGeometry& g) {
    ShotRecord* shots = survey.Shots.data();
    const int32_t count = survey.ShotCount();
    const int32_t firstBlock = from / kBlock;
    const int32_t start = firstBlock * kBlock;
    // The running sums of ComputeTrajectory, taken up where they stood.
    double east = header.collarEast, north = header.collarNorth, elevation = header.collarElevation;
    // With `from` 5000 the work starts at shot 4096, and the sums resume from the position stored
    // in shot 4095. Starting at the block's edge lets its bounds be rebuilt in full.
    if (start > 0) {
        east = shots[start - 1].easting;
        north = shots[start - 1].northing;
        elevation = shots[start - 1].elevation;
    }
    const double upSign = settings.ElevationPositiveUp ? 1.0 : -1.0;
    // As ShownPosition, with the factor read once.
    const double lf = DisplayFactor(settings);
    // Rounds up, so a partly filled last block counts: 10000 shots need 3 blocks. Bounds of blocks
    // before firstBlock survive the resize.
    blocks_.resize(static_cast<std::size_t>((count + kBlock - 1) / kBlock));
    for (int32_t b = firstBlock; b * kBlock < count; ++b) {
        ShotBounds bounds;
        const int32_t end = std::min(count, (b + 1) * kBlock);
        for (int32_t i = b * kBlock; i < end; ++i) {
            const Vec3& delta = steps_[i];
            east += delta[0];
            north += delta[1];
            elevation += upSign * delta[2];
            // The records are far apart: ask for the ones ahead early.
            if (i + 16 < end) __builtin_prefetch(&shots[i + 16].easting, 1);
            ShotRecord& shot = shots[i];
            shot.easting = east;
            shot.northing = north;
            shot.elevation = elevation;
            const Vec3 shown = InDisplayUnits(east, north, elevation, lf);
            g.shots[i] = shown;
            bounds.Add(east, north, shown[2]);
        }
        blocks_[b] = bounds;
    }
}

// Rebuilds all kept state. The order matters: sorting comes first because a step joins neighbours,
// the checks are marked before their flags are copied and counted, and the positions are placed
// before the path that is built on them.
void IncrementalRecompute::Whole(Survey& survey, const SurveyHeader& header,
                                 const SurveySettings& settings, PlotGeometry& g) {
    ShotRecord* shots = survey.Shots.data();
    const int32_t count = survey.ShotCount();
    SortShots(shots, count);
    inputs_ = InputsOf(header, settings);
    steps_.resize(static_cast<std::size_t>(count));
    bool depthsAreNumbers = true;
    for (int32_t i = 0; i < count; ++i) {
        ComputeStep(shots, i, header);
        if (std::isnan(shots[i].depth)) depthsAreNumbers = false;
    }
    MarkMagneticChecks(shots, count, settings);
    readings_.resize(static_cast<std::size_t>(count));
    for (int32_t i = 0; i < count; ++i) readings_[i] = {shots[i].magField, shots[i].magDip};
    g.shots.resize(static_cast<std::size_t>(count));
    g.outOfTolerance.resize(static_cast<std::size_t>(count));
    flagged_ = 0;
    for (int32_t i = 0; i < count; ++i) {
        g.outOfTolerance[i] = shots[i].outOfTolerance;
        flagged_ += shots[i].outOfTolerance != 0;
    }
    Place(survey, 0, header, settings, g);
    // A first shot of 0 makes UpdatePath compute every sample afresh.
    UpdatePath(survey, 0, count - 1, 0, settings);
    ShotBounds bounds;
    for (const ShotBounds& b : blocks_) bounds.Add(b);
    FinishPlotGeometry(survey, settings, bounds, g);
    // Without a strict order (a depth that is not a number) a change cannot
    // be put in place by itself.
    valid_ = depthsAreNumbers;
}

// Applies one noted change to the kept state. Each refusal comes before anything is altered, so
// Whole can take over from an untouched state. The survey already contains the change, while the
// kept arrays still have the layout of the last Run.
bool IncrementalRecompute::Follow(Survey& survey, const SurveyHeader& header,
                                  const SurveySettings& settings, PlotGeometry& g) {
    if (!valid_ || pending_ != 1 || !SameInputs(inputs_, InputsOf(header, settings)))
        return false;
    ShotRecord* shots = survey.Shots.data();
    const int32_t count = survey.ShotCount();
    const auto before = static_cast<int32_t>(steps_.size());
    const int32_t k = change_.index;
    if (g.shots.size() != steps_.size() || g.outOfTolerance.size() != steps_.size()) return false;

    // [lo, hi]: the shots whose step from the one before changed.
    int32_t lo = 0, hi = 0;
    // The last shot whose depth or direction is not that of the shot
    // `shift` places before it at the last Run.
    int32_t disturbedHi = 0, shift = 0;
    switch (change_.kind) {
        case ShotChange::Changed: {
            if (count != before || k < 0 || k >= count || std::isnan(shots[k].depth)) return false;
            // The other shots are in order: this one goes back or forward.
            int32_t at = k;
            // Comparing with one neighbour on each side is enough, as the others are in order. If
            // depths 10, 20, 30, 40 become 10, 20, 30, 15, the search gives position 1, and the
            // rotation yields 10, 15, 20, 30.
            if (k > 0 && DepthOrder(shots[k], shots[k - 1])) {
                at = static_cast<int32_t>(
                    std::lower_bound(shots, shots + k, shots[k], DepthOrder) - shots);
                std::rotate(shots + at, shots + k, shots + k + 1);
                std::rotate(g.outOfTolerance.begin() + at, g.outOfTolerance.begin() + k,
                            g.outOfTolerance.begin() + k + 1);
                std::rotate(readings_.begin() + at, readings_.begin() + k,
                            readings_.begin() + k + 1);
            } else if (k + 1 < count && DepthOrder(shots[k + 1], shots[k])) {
                // The search runs over the shots behind k, and the 1 is taken off because shot k
                // leaves its own place. With 10, 35, 30, 40 and k = 1 it finds index 3, so the
                // shot lands at 2.
                at = static_cast<int32_t>(
                         std::lower_bound(shots + k + 1, shots + count, shots[k], DepthOrder) -
                         shots) -
                     1;
                std::rotate(shots + k, shots + k + 1, shots + at + 1);
                std::rotate(g.outOfTolerance.begin() + k, g.outOfTolerance.begin() + k + 1,
                            g.outOfTolerance.begin() + at + 1);
                std::rotate(readings_.begin() + k, readings_.begin() + k + 1,
                            readings_.begin() + at + 1);
            }
            const uint8_t flag = ShotOutOfTolerance(shots[at], settings) ? 1 : 0;
            // The rotation has brought the shot's old flag to `at`, so the difference adjusts the
            // count by -1, 0 or 1.
            flagged_ += flag - g.outOfTolerance[at];
            shots[at].outOfTolerance = flag;
            g.outOfTolerance[at] = flag;
            // Every shot between the old and the new place has a new neighbour, as has the one
            // just after. All those steps are computed again below, which is why steps_ is not
            // rotated with the other arrays.
            lo = std::min(k, at);
            hi = std::max(k, at) + 1;
            disturbedHi = std::max(k, at);
            break;
        }
        case ShotChange::Inserted: {
            // The new shot must already stand in strict order between its neighbours; one with the
            // same depth and shotId as a neighbour is refused and left to Whole.
            if (count != before + 1 || k < 0 || k >= count || std::isnan(shots[k].depth) ||
                (k > 0 && !DepthOrder(shots[k - 1], shots[k])) ||
                (k + 1 < count && !DepthOrder(shots[k], shots[k + 1])))
                return false;
            const uint8_t flag = ShotOutOfTolerance(shots[k], settings) ? 1 : 0;
            shots[k].outOfTolerance = flag;
            flagged_ += flag;
            // An empty place that moves the later steps along by one; the loop below fills it,
            // since lo is k.
            steps_.insert(steps_.begin() + k, Vec3{});
            g.outOfTolerance.insert(g.outOfTolerance.begin() + k, flag);
            readings_.insert(readings_.begin() + k, {shots[k].magField, shots[k].magDip});
            lo = k;
            hi = k + 1;
            disturbedHi = k;
            shift = 1;
            break;
        }
        case ShotChange::Removed: {
            // The index dates from before the removal, so it is checked against the old count and
            // may equal the new one when the last shot went.
            if (count != before - 1 || k < 0 || k >= before) return false;
            flagged_ -= g.outOfTolerance[k];
            steps_.erase(steps_.begin() + k);
            g.outOfTolerance.erase(g.outOfTolerance.begin() + k);
            readings_.erase(readings_.begin() + k);
            lo = hi = k;
            // No remaining shot was altered: the one now at k stood at k + 1 before, which is the
            // shift of -1. Only the step leading to it is new.
            disturbedHi = k - 1;
            shift = -1;
            break;
        }
        case ShotChange::None:
            return false;
    }
    // hi can lie one past the end, when the last shot changed. After the last shot was removed lo
    // does too, and no step is computed.
    for (int32_t i = lo; i <= std::min(hi, count - 1); ++i) ComputeStep(shots, i, header);
    g.shots.resize(static_cast<std::size_t>(count));
    Place(survey, std::min(lo, count - 1), header, settings, g);
    UpdatePath(survey, lo, disturbedHi, shift, settings);
    ShotBounds bounds;
    for (const ShotBounds& b : blocks_) bounds.Add(b);
    FinishPlotGeometry(survey, settings, bounds, g);
    return true;
}

// Refreshes the path samples after the positions are placed. It needs the new positions, since
// each kept sample is stored as a displacement from the shot its interval refers to.
void IncrementalRecompute::UpdatePath(Survey& survey, int32_t lo, int32_t disturbedHi,
                                      int32_t shift, const SurveySettings& settings) {
    const ShotRecord* shots = survey.Shots.data();
    const int32_t count = survey.ShotCount();
    const int32_t samples = survey.PathPointCount();
    Vec3* path = survey.PathPoints.data();
    const bool up = settings.ElevationPositiveUp;
    // Compared before the kept depths are overwritten. If either end of the survey moved, or the
    // number of samples differs, the old samples no longer match the new ones and all are
    // computed.
    const bool sameEnds = shots[0].depth == firstDepth_ && shots[count - 1].depth == lastDepth_;
    firstDepth_ = shots[0].depth;
    lastDepth_ = shots[count - 1].depth;
    if (lo < 1 || !sameEnds || intervals_.size() != static_cast<std::size_t>(samples)) {
        intervals_.resize(static_cast<std::size_t>(samples));
        deltas_.resize(static_cast<std::size_t>(samples));
        ComputeSmoothedPathSamples(shots, count, up, path, samples, 0, samples, intervals_.data(),
                                   deltas_.data());
        return;
    }
    // Samples at depths above shot lo - 1 lie between unchanged shots and
    // stay; those from the first undisturbed shot after the change on keep
    // their displacement and follow their shot; those between are new.
    const auto firstAtOrBelow = [&](double depth) {
        // A binary search, which needs sample depths that do not decrease with t. It gives
        // `samples` when none is deep enough. Sample 0 is left out: this branch is reached only
        // with the first shot unchanged.
        int32_t a = 1, b = samples;  // the first t in [1, samples) at or below depth
        while (a < b) {
            const int32_t m = a + (b - a) / 2;
            if (SmoothedPathDepth(shots, count, samples, m) < depth)
                a = m + 1;
            else
                b = m;
        }
        return a;
    };
    // One sample more than the search asks for is computed on each side, so a sample lying right
    // at a shot's depth is not left with an old interval.
    const int32_t begin = std::max(1, firstAtOrBelow(shots[lo - 1].depth) - 1);
    // When the change reaches the last shot, no undisturbed shot follows and the new samples run
    // to the end.
    const int32_t end =
        disturbedHi + 1 <= count - 1
            ? std::min(samples, firstAtOrBelow(shots[disturbedHi + 1].depth) + 1)
            : samples;
    ComputeSmoothedPathSamples(shots, count, up, path, samples, begin, end, intervals_.data(),
                               deltas_.data());
    const double upSign = up ? 1.0 : -1.0;
    // Starting after the computed range keeps the shift from being applied to intervals that are
    // already new. After an insertion, a sample kept for shot 7 now belongs to shot 8 and takes
    // that shot's new position plus its old displacement.
    for (int32_t t = std::max(begin, end); t < samples; ++t) {
        const int32_t k = intervals_[t] + shift;
        intervals_[t] = k;
        const ShotRecord& a = shots[k];
        const Vec3& delta = deltas_[t];
        path[t] = {a.easting + delta[0], a.northing + delta[1], a.elevation + upSign * delta[2]};
    }
}

}  // namespace velarn
