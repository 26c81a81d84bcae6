#pragma once
// Where the hole could be: an error model's terms propagated along the
// survey into a covariance at every station, as the ISCWSA error-model
// workbooks compute it (their cells are the definition: weighting
// functions, propagation, the singular forms at vertical stations, the
// first interval's tie-on, the minimum course length factor and the XCL
// terms).

#include <cstddef>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/uncertainty/covariance.h"
#include "core/uncertainty/error_model.h"

namespace velarn {

// One survey station as the model takes it.
struct SurveyPoint {
    double md = 0;           // measured depth, metres
    double inclination = 0;  // degrees from vertical, 0 to 180
    double azimuth = 0;      // degrees clockwise from true or grid north
};

enum class AzimuthReference { True, Grid };

// 1 degree per 100 ft, in radians per metre: the XCL terms' tortuosity.
inline constexpr double kDefaultTortuosity = std::numbers::pi / 180.0 / (100 * 0.3048);

// Below this inclination (radians) a station takes the weighting functions'
// vertical limits, as the workbooks do (0.0001 degrees); likewise within it
// of 180 degrees.
inline constexpr double kVerticalInclinationLimit = 0.0001 * std::numbers::pi / 180.0;

struct UncertaintyInputs {
    std::span<const SurveyPoint> stations;  // depths never decreasing
    // The TVD of every station in metres as the survey gives it (the
    // depth-stretch term weighs it), or empty for minimum curvature's.
    std::span<const double> tvd;
    double totalField = 0;   // nT
    double dip = 0;          // degrees, positive downward
    double declination = 0;  // degrees, east positive
    double gravity = 9.80665;
    AzimuthReference azimuthReference = AzimuthReference::True;
    double convergence = 0;                  // degrees; a true azimuth is a grid azimuth plus it
    double tortuosity = kDefaultTortuosity;  // radians per metre
    // Overrides the model's own rule for the first interval when set.
    std::optional<bool> firstIntervalFull;
};

struct UncertaintyResult {
    // Every station's total covariance, in metres squared, north being true
    // north.
    std::vector<NevCovariance> total;
    // When asked for: every term's covariance, station by station in the
    // model's order of terms (termCount a station).
    std::vector<NevCovariance> terms;
    std::size_t termCount = 0;

    const NevCovariance& Term(std::size_t station, std::size_t term) const {
        return terms[station * termCount + term];
    }
};

// Propagates `model` along the stations: one pass, memory for the results
// only. Without `perTerm` only the totals are kept (and terms that always
// move together are computed as one); with it also every term's
// covariance. A result used before keeps its memory when it has room (a
// recompute after an edit allocates nothing). False with `error` saying
// what of the inputs cannot be used (a station's numbers, or the field or
// gravity when the model's terms read them); `result` is then untouched.
bool ComputePositionUncertainty(const ErrorModel& model, const UncertaintyInputs& inputs,
                                bool perTerm, UncertaintyResult& result, std::string& error);

// Positions by minimum curvature from the surface, the hole running straight
// along the first station's direction down to it; in the stations' length
// unit, north being theirs (true or grid).
struct StationPosition {
    double north = 0;
    double east = 0;
    double tvd = 0;
};
std::vector<StationPosition> MinimumCurvaturePositions(std::span<const SurveyPoint> stations);

}  // namespace velarn
