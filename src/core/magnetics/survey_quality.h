#pragma once
// The survey's quality at a glance: total field, magnetic dip and gravity
// magnitude of every shot against depth, the tolerance bands the settings
// give, which shots fall outside them, and the mean and spread of each.
// The quality view draws it; velarn-cli qa prints it.

#include <array>
#include <cstdint>
#include <vector>

#include <optional>
#include <string>

#include "core/magnetics/site_location.h"
#include "core/survey/survey_model.h"

namespace velarn {

struct QualityBand {
    bool enabled = false;  // the settings check this quantity
    double low = 0, high = 0;
};

struct QualityStats {
    double mean = 0;
    double spread = 0;  // sample standard deviation; 0 below two values
};

struct SurveyQuality {
    // One entry per shot, in the shots' order; depth in metres.
    std::vector<double> depth, totalField, dip, gravity;
    std::vector<uint8_t> fieldOut, dipOut;
    QualityBand fieldBand, dipBand;
    QualityStats fieldStats, dipStats, gravityStats;
    int flagged = 0;  // shots outside either band
};

// Bands: MagFieldNormal +/- MagFieldSpread percent and MagDipNormal +/-
// MagDipSpread degrees, each only when its check is on (as the grid flags).
SurveyQuality BuildSurveyQuality(const ShotRecord* shots, int32_t count,
                                 const SurveySettings& settings);

// The survey's measured field beside the model's for the site, so that a
// wrong normal shows at once.
struct FieldComparison {
    std::optional<GeomagneticField> model;  // nullopt: no site, no date or no model
    std::string modelProblem;               // why there is no model, in words
    double modelDip = 0;                    // the model's dip in the settings' sign
    QualityStats measuredField, measuredDip;
    // The settings' normal is further from the model than its tolerance
    // (at least 1 % of the field, 1 degree of dip).
    bool fieldNormalOff = false, dipNormalOff = false;
};
FieldComparison CompareWithModel(const ShotRecord* shots, int32_t count,
                                 const SurveySettings& settings,
                                 const std::optional<SiteLocation>& site,
                                 const std::string& headerDate);
// The survey's mean of total field and dip, and their spread unless `spread`
// is false (a second pass over the shots), as the quality window finds them.
void MeasureField(const ShotRecord* shots, int32_t count, QualityStats& field, QualityStats& dip,
                  bool spread = true);
// A shot's total field (nT) and dip (degrees), kept beside the shots.
using FieldReading = std::array<double, 2>;
// MeasureField's means, without the spread, from the shots' readings in
// the shots' order: the same sums, without reading the whole records.
void MeasureFieldMeans(const FieldReading* readings, int32_t count, QualityStats& field,
                       QualityStats& dip);
// CompareWithModel with the survey's measurements already made.
FieldComparison CompareWithModel(const QualityStats& measuredField, const QualityStats& measuredDip,
                                 const SurveySettings& settings,
                                 const std::optional<SiteLocation>& site,
                                 const std::string& headerDate);

}  // namespace velarn
