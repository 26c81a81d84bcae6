#pragma once
// Recomputing the open survey after an edit, a deletion, an undo or a redo.
// A change to one shot leaves every shot before it where it was, so only the
// shots from there on are placed again (from each shot's minimum-curvature
// step, kept from the last pass) and only their part of the views' geometry
// is rebuilt. The results are those of RecomputeSurvey, bit for bit; anything
// it cannot follow (several changes, other settings, a new collar or
// declination, a depth that is not a number) gets the whole recompute.

#include <cstdint>
#include <vector>

#include "core/geometry/plot_geometry.h"
#include "core/magnetics/survey_quality.h"
#include "core/survey/point_edit.h"
#include "core/survey/sliding_array.h"
#include "core/survey/survey_model.h"

namespace velarn {

class IncrementalRecompute {
public:
    // The next Run recomputes everything.
    void Invalidate() { valid_ = false; }
    // A change made since the last Run (index as it was at that moment).
    void Note(const ShotChange& change);

    // As RecomputeSurvey (false, nothing touched, below two shots), with
    // the shots, the path and `geometry` left as it would leave them.
    // `geometry` must be the one the last Run filled.
    bool Run(Survey& survey, const SurveyHeader& header, const SurveySettings& settings,
             PlotGeometry& geometry);

    // Shots outside the field/dip tolerance after the last Run.
    int32_t FlaggedCount() const { return flagged_; }
    // DescribeSurvey, from what the last Run found while nothing changed
    // since (the shots in order: the first and last hold the depths).
    SurveyStatus Describe(const Survey& survey, const SurveyHeader& header,
                          const SurveySettings& settings) const;
    // True when a Run now would find nothing to do: no change noted since
    // the last, the same inputs, and shots it could follow.
    bool UpToDate(const Survey& survey, const SurveyHeader& header,
                  const SurveySettings& settings) const;
    // True when the last Run recomputed everything.
    bool LastRunWasWhole() const { return lastWhole_; }
    // MeasureFieldMeans of `survey` from the field and dip kept beside its
    // shots; false when they may not be the shots' (a change since the last
    // Run, or shots it cannot follow).
    bool MeasureFieldMeans(const Survey& survey, QualityStats& field, QualityStats& dip) const;

private:
    struct Inputs {
        double collarEast = 0, collarNorth = 0, collarElevation = 0, declination = 0;
        SurveySettings settings;
    };
    static Inputs InputsOf(const SurveyHeader& header, const SurveySettings& settings);
    static bool SameInputs(const Inputs& a, const Inputs& b);

    void Whole(Survey& survey, const SurveyHeader& header, const SurveySettings& settings,
               PlotGeometry& geometry);
    bool Follow(Survey& survey, const SurveyHeader& header, const SurveySettings& settings,
                PlotGeometry& geometry);
    void ComputeStep(const ShotRecord* shots, int32_t i, const SurveyHeader& header);
    // Places shots [from, count) and rebuilds their geometry and bounds.
    void Place(Survey& survey, int32_t from, const SurveyHeader& header,
               const SurveySettings& settings, PlotGeometry& geometry);

    bool valid_ = false;
    bool lastWhole_ = true;
    int pending_ = 0;
    ShotChange change_;
    Inputs inputs_;
    std::vector<Vec3> steps_;         // each shot's displacement from the one before
    std::vector<ShotBounds> blocks_;  // bounds of each block of kBlock shots
    // Each shot's field and dip in the shots' order, for the survey's means
    // (a pass over them reads a sixteenth of the records' bytes).
    SlidingArray<FieldReading> readings_;
    int32_t flagged_ = 0;
    // The smoothed path's samples: the shot each starts from, its
    // displacement from it, and the depths of the path's ends.
    void UpdatePath(Survey& survey, int32_t lo, int32_t disturbedHi, int32_t shift,
                    const SurveySettings& settings);
    std::vector<int32_t> intervals_;
    std::vector<Vec3> deltas_;
    double firstDepth_ = 0, lastDepth_ = 0;
};

}  // namespace velarn
