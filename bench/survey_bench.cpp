// Reading and reducing a probe data file, the reduction alone, and the
// trajectory pass.
//   make bench   (or build/release/bench/survey_bench)
// Target: at least 3,000,000 records read and reduced per second of CPU time
// on one core.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "bench_hole.h"
#include "bench_prompts.h"
#include "core/probe/probe_file.h"
#include "core/probe/reduction.h"
#include "core/survey/trajectory.h"
#include "synth.h"

#include "heap_peak.h"

namespace {

using namespace velarn;

// The file is written on the first call only, and later calls return the stored path without
// looking at `shots`, so every caller in a run must ask for the same count.
const std::string& SurveyFile(int shots) {
    static std::string path;
    if (path.empty()) {
        path = (std::filesystem::temp_directory_path() / "velarn-bench-survey.raw").string();
        const synth::Options o = bench::BenchNoise();
        const auto survey = synth::MakeSurvey(synth::PlanCurve(bench::BenchCurve(shots)), {}, {}, o);
        if (!synth::WriteFile(path, synth::FileText(survey, o))) std::abort();
    }
    return path;
}

void BM_ReadAndReduce(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string& path = SurveyFile(n);
    bench::YesPrompts prompts;
    std::size_t peakPerShot = 0;
    for (auto _ : state) {
        // The workspace and the vector start empty in each iteration, so growing the vector is
        // part of the measured time and of the peak.
        Workspace ws;
        std::vector<ShotRecord> shots;
        // Lowering the peak to the bytes live now leaves out what the program already held. With
        // 80 MB live before and a high of 200 MB, a million shots give 120 bytes each, rounded
        // down.
        const std::size_t before = gLive.load();
        gPeak.store(before);
        if (!ReadSurveyFile(path, ws, prompts, shots)) state.SkipWithError("read failed");
        peakPerShot = (gPeak.load() - before) / shots.size();
        benchmark::DoNotOptimize(shots.data());
    }
    // A pass over 1,000,000 shots may take about 333 ms of CPU time to meet the target of
    // 3,000,000 a second.
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["peak_bytes_per_shot"] = static_cast<double>(peakPerShot);
    // The size of one record, to set beside the peak: the rest is what reading needs on top of the
    // shots themselves.
    state.counters["record_bytes"] = sizeof(ShotRecord);
}
BENCHMARK(BM_ReadAndReduce)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The reduction alone, over shots already in memory: what is left of
// BM_ReadAndReduce when the file is not parsed.
void BM_ReduceShots(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    synth::Survey survey =
        synth::MakeSurvey(synth::PlanCurve(bench::BenchCurve(n)), {}, {}, bench::BenchNoise());
    const SurveySettings settings;
    for (auto _ : state) {
        // The same records are reduced again in place in each iteration, so no copy is timed.
        for (ShotRecord& shot : survey.shots) ReduceShot(shot, survey.calibration, 8.0, settings);
        benchmark::DoNotOptimize(survey.shots.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ReduceShots)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_ComputeTrajectory(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    synth::Curve curve;
    curve.count = n;
    curve.step = 1;
    curve.build = 0.7;
    curve.turn = 0.4;
    std::vector<ShotRecord> shots(static_cast<std::size_t>(n));
    const auto plan = synth::PlanCurve(curve);
    for (int i = 0; i < n; ++i) {
        // The directions are set straight from the plan, without probe readings or a reduction.
        // `d` is the angle from straight up: dip -90 gives 180 degrees and the direction (0, 0,
        // -1), while dip 0 at azimuth 90 gives (1, 0, 0), so the axes are east, north and up.
        const double d = (90 - plan[i].dip) * 0.017453292522222223, a = plan[i].azimuth * 0.017453292522222223;
        shots[i].depth = plan[i].depth;
        shots[i].shotId = i;
        shots[i].direction = {std::sin(d) * std::sin(a), std::sin(d) * std::cos(a), std::cos(d)};
    }
    SurveyHeader header;
    SurveySettings settings;
    for (auto _ : state) {
        ComputeTrajectory(n, shots.data(), header, settings);
        benchmark::DoNotOptimize(shots.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ComputeTrajectory)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
