#pragma once
// The hole every benchmark measures: a curving, gently turning survey with a
// little sensor noise, so timings compare across benchmarks.

#include "synth.h"

namespace velarn::bench {

inline synth::Curve BenchCurve(int count) {
    synth::Curve curve;
    curve.count = count;
    curve.step = 0.5;
    curve.dip = -80;
    curve.build = 0.5;
    curve.turn = 0.3;
    return curve;
}

inline synth::Options BenchNoise() {
    synth::Options o;
    o.noise = 0.2;
    return o;
}

}  // namespace velarn::bench
