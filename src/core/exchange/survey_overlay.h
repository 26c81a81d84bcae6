#pragma once
// A second survey (a plan, a gyro run) shown over the open one: its path in
// the views' coordinates and its separation from the open survey at each of
// the open survey's depths.

#include <span>
#include <string>
#include <vector>

#include "core/exchange/survey_table.h"
#include "core/geometry/plot_geometry.h"
#include "core/survey/survey_model.h"

namespace velarn {

struct ComparedSurvey {
    std::string name;               // what the legend and the table call it
    std::vector<Station> stations;  // depths in metres, ascending
    Collar collar;                  // metres, in the settings' elevation convention
};

struct SurveyComparison {
    // At every depth of the open survey that the second one reaches;
    // lengths and depths in display units, vertical up positive.
    std::vector<Separation> rows;
    int largest = -1;  // the row of the largest 3-D distance, -1 for none
    // The second survey's path (easting, northing, elevation), display
    // units and the settings' elevation convention, as the views plot.
    std::vector<Vec3> path;
};

// The stations and collar of shots as a survey to compare with (the shots
// sorted; the first of equal depths counts).
ComparedSurvey ComparedFromShots(const std::string& name, std::span<const ShotRecord> shots,
                                 const SurveyHeader& header);

// The survey as one hole of the desurvey tables, in display units (dogleg
// severity per 100 ft with feet, else per 30 m), as velarn-cli export
// writes a probe file.
DesurveyHole DesurveyHoleFromShots(const std::string& holeId, std::span<const ShotRecord> shots,
                                   const SurveyHeader& header, const SurveySettings& settings);

// `shots` are the open survey's, sorted and placed from `header`'s collar.
SurveyComparison CompareWithSurvey(std::span<const ShotRecord> shots,
                                   const SurveyHeader& header, const SurveySettings& settings,
                                   const ComparedSurvey& other);

// Widens the views' ranges so that `path` (as SurveyComparison::path) shows
// beside the open survey.
void WidenPlotGeometry(PlotGeometry& geometry, const std::vector<Vec3>& path,
                       const SurveySettings& settings);

}  // namespace velarn
