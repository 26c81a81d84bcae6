/*
 * Measures a survey's total field, dip and gravity, flags shots outside the tolerance bands, and
 * compares the normals in the settings with the magnetic model. BuildSurveyQuality keeps a value
 * per shot, while MeasureField and MeasureFieldMeans give only the statistics for field and dip.
 * CompareWithModel takes such measurements, or makes them from the shots, and sets them beside the
 * model's field for the site and date. The functions share no state, and a count of zero or less
 * is treated as an empty survey.
 */
#include "core/magnetics/survey_quality.h"

#include <cmath>

#include "core/common/vector_state.h"

namespace velarn {

namespace {

// No values give zeros, and a single value gives its mean with a spread of 0, since the divisor n
// - 1 would be 0.
QualityStats StatsOf(const std::vector<double>& values) {
    QualityStats stats;
    if (values.empty()) return stats;
    double sum = 0;
    for (double v : values) sum += v;
    stats.mean = sum / static_cast<double>(values.size());
    if (values.size() < 2) return stats;
    // Two passes: the one-pass formula loses the spread of 55000 nT fields.
    double squares = 0;
    for (double v : values) squares += (v - stats.mean) * (v - stats.mean);
    stats.spread = std::sqrt(squares / static_cast<double>(values.size() - 1));
    return stats;
}

// The limits themselves are inside the band, and a band that is not enabled flags nothing.
bool Outside(const QualityBand& band, double value) {
    return band.enabled && (value < band.low || value > band.high);
}

// The means of MeasureField: one pass, field and dip side by side.
template <typename Reading>
void Means(std::size_t n, Reading reading, QualityStats& field, QualityStats& dip) {
    // Divides by `n` below, so callers must return early for an empty survey.
    double fieldSum = 0, dipSum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto [f, d] = reading(i);
        fieldSum += f;
        dipSum += d;
    }
    field.mean = fieldSum / static_cast<double>(n);
    dip.mean = dipSum / static_cast<double>(n);
}

}  // namespace

SurveyQuality BuildSurveyQuality(const ShotRecord* shots, int32_t count,
                                 const SurveySettings& s) {
    SurveyQuality q;
    // MagFieldSpread is a percentage of the normal: 50000 nT with a spread of 2 gives 49000 to
    // 51000. The dip band below adds and subtracts plain degrees instead.
    q.fieldBand = {s.CheckField, (1 - s.MagFieldSpread / 100) * s.MagFieldNormal,
                   (1 + s.MagFieldSpread / 100) * s.MagFieldNormal};
    q.dipBand = {s.CheckDip, s.MagDipNormal - s.MagDipSpread, s.MagDipNormal + s.MagDipSpread};
    // A negative count must become 0 before the conversion, which would otherwise make it a huge
    // unsigned size.
    const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    for (std::vector<double>* v : {&q.depth, &q.totalField, &q.dip, &q.gravity}) v->reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const ShotRecord& shot = shots[i];
        q.depth.push_back(shot.depth);
        q.totalField.push_back(shot.magField);
        q.dip.push_back(shot.magDip);
        q.gravity.push_back(shot.gravityMagnitude);
        const bool fieldOut = Outside(q.fieldBand, shot.magField);
        const bool dipOut = Outside(q.dipBand, shot.magDip);
        q.fieldOut.push_back(fieldOut ? 1 : 0);
        q.dipOut.push_back(dipOut ? 1 : 0);
        // A shot outside both bands counts once.
        if (fieldOut || dipOut) ++q.flagged;
    }
    q.fieldStats = StatsOf(q.totalField);
    q.dipStats = StatsOf(q.dip);
    q.gravityStats = StatsOf(q.gravity);
    return q;
}

void MeasureField(const ShotRecord* shots, int32_t count, QualityStats& field, QualityStats& dip,
                  bool spread) {
    ClearUpperVectorState();
    // The sums of BuildSurveyQuality's StatsOf, in the same order, without
    // its per-shot lists; field and dip in one pass over the shots (a million
    // records are read twice, not four times).
    field = dip = {};
    // The results are already zeroed, so an empty survey does not leave the caller's earlier
    // values in place.
    if (count <= 0) return;
    const auto n = static_cast<std::size_t>(count);
    Means(n, [shots](std::size_t i) { return FieldReading{shots[i].magField, shots[i].magDip}; },
          field, dip);
    // The squares need the finished means, hence the second pass. Without it `spread` stays 0,
    // which then does not mean that the readings agree.
    if (n < 2 || !spread) return;
    double fieldSquares = 0, dipSquares = 0;
    for (std::size_t i = 0; i < n; ++i) {
        fieldSquares += (shots[i].magField - field.mean) * (shots[i].magField - field.mean);
        dipSquares += (shots[i].magDip - dip.mean) * (shots[i].magDip - dip.mean);
    }
    field.spread = std::sqrt(fieldSquares / static_cast<double>(n - 1));
    dip.spread = std::sqrt(dipSquares / static_cast<double>(n - 1));
}

void MeasureFieldMeans(const FieldReading* readings, int32_t count, QualityStats& field,
                       QualityStats& dip) {
    ClearUpperVectorState();
    field = dip = {};
    if (count <= 0) return;
    Means(static_cast<std::size_t>(count), [readings](std::size_t i) { return readings[i]; }, field,
          dip);
}

FieldComparison CompareWithModel(const ShotRecord* shots, int32_t count,
                                 const SurveySettings& s,
                                 const std::optional<SiteLocation>& site,
                                 const std::string& headerDate) {
    QualityStats field, dip;
    // Asks for the spread as well, by the default argument, so the comparison carries complete
    // statistics.
    MeasureField(shots, count, field, dip);
    return CompareWithModel(field, dip, s, site, headerDate);
}

FieldComparison CompareWithModel(const QualityStats& measuredField, const QualityStats& measuredDip,
                                 const SurveySettings& s,
                                 const std::optional<SiteLocation>& site,
                                 const std::string& headerDate) {
    FieldComparison c;
    c.measuredField = measuredField;
    c.measuredDip = measuredDip;
    SiteField at = FieldAtSite(site, headerDate);
    c.model = at.field;
    c.modelProblem = std::move(at.problem);
    // Both flags are still false here, so a caller must look at `model` before reading them as
    // agreement.
    if (!c.model) return c;
    // MagDipNormal follows the sign convention of the settings, so the model's dip has to be
    // converted before the two are compared.
    c.modelDip = DipNormalFromModel(*c.model, s);
    // The larger of 1 % of the model's field and the settings' own tolerance applies. With a model
    // of 50000, a normal of 49000 and a spread of 1, that is the larger of 500 and 490; the
    // difference of 1000 exceeds it and sets the flag.
    const double fieldTolerance =
        std::fmax(0.01 * c.model->totalField, std::fabs(s.MagFieldSpread) / 100 * s.MagFieldNormal);
    c.fieldNormalOff = std::fabs(s.MagFieldNormal - c.model->totalField) > fieldTolerance;
    // With a model dip of -65, a normal of -63 and a spread of 1.5, the difference of 2 exceeds
    // 1.5 and sets the flag.
    c.dipNormalOff = std::fabs(s.MagDipNormal - c.modelDip) > std::fmax(1.0, s.MagDipSpread);
    return c;
}

}  // namespace velarn
