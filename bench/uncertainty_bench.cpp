// Position uncertainty: the 35 terms of ISCWSA MWD Rev 5.1 propagated along
// a survey, the totals alone and with every term's covariance.
//   build/release/bench/uncertainty_bench
// Target: 1,000,000 stations, totals only, in at most 0.5 s of CPU time on
// one core, with memory linear in the stations (no array a term).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/uncertainty/position_uncertainty.h"

#include "heap_peak.h"

namespace {

using namespace velarn;

// A long well: vertical to 300 m, a build to 88 degrees, then a hold that
// turns and undulates; stations every 30 m with a few short courses.
std::vector<SurveyPoint> LongWell(std::size_t n) {
    std::vector<SurveyPoint> stations(n);
    double md = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const double x = static_cast<double>(k);
        stations[k].md = md;
        stations[k].inclination = k < 10   ? 0
                                  : k < 40 ? (x - 10) * 88.0 / 30
                                           : 88 + 2 * std::sin(x / 50);
        stations[k].azimuth = std::fmod(30 + 0.01 * x, 360);
        md += k % 97 == 0 ? 6 : 30;
    }
    return stations;
}

// `fresh`: a new result every time, its memory mapped anew; else one result
// reused, as a program recomputing after an edit does.
void Run(benchmark::State& state, bool perTerm, bool fresh) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const std::vector<SurveyPoint> stations = LongWell(n);
    const std::optional<ErrorModel> model = BuiltInErrorModel("iscwsa-mwd-rev5");
    if (!model) {
        state.SkipWithError("no Rev5 model");
        return;
    }
    UncertaintyInputs in;
    in.stations = stations;
    in.totalField = 50000;
    in.dip = 72;
    in.declination = -4;
    std::size_t peakPerStation = 0, resultPerStation = 0;
    UncertaintyResult reused;
    for (auto _ : state) {
        UncertaintyResult own;
        UncertaintyResult& result = fresh ? own : reused;
        std::string error;
        const std::size_t before = gLive.load();
        gPeak.store(before);
        if (!ComputePositionUncertainty(*model, in, perTerm, result, error))
            state.SkipWithError(error.c_str());
        peakPerStation = (gPeak.load() - before) / n;
        resultPerStation =
            (result.total.capacity() + result.terms.capacity()) * sizeof(NevCovariance) / n;
        benchmark::DoNotOptimize(result.total.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
    // What one call allocates (nothing when the result is reused) and what
    // the result holds.
    state.counters["new_bytes_per_station"] = static_cast<double>(peakPerStation);
    state.counters["result_bytes_per_station"] = static_cast<double>(resultPerStation);
    state.counters["terms"] = static_cast<double>(model->terms.size());
}

void BM_UncertaintyTotals(benchmark::State& state) {
    Run(state, false, false);
}
BENCHMARK(BM_UncertaintyTotals)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_UncertaintyTotalsFreshMemory(benchmark::State& state) {
    Run(state, false, true);
}
BENCHMARK(BM_UncertaintyTotalsFreshMemory)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_UncertaintyEveryTerm(benchmark::State& state) {
    Run(state, true, false);
}
BENCHMARK(BM_UncertaintyEveryTerm)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
