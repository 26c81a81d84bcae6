#pragma once
// Small surveys built in a test: a shot with a depth and a direction, a collar.

#include "core/survey/survey_model.h"

namespace velarn::testing {

inline ShotRecord Shot(int id, double depth, Vec3 direction) {
    ShotRecord s;
    s.shotId = id;
    s.depth = depth;
    s.direction = direction;
    return s;
}

inline SurveyHeader Collar(double e, double n, double z) {
    SurveyHeader h;
    h.collarEast = e;
    h.collarNorth = n;
    h.collarElevation = z;
    return h;
}

}  // namespace velarn::testing
