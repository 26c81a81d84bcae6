// Writing results: the .edt, .prn and .out of a save together, and the whole
// of `velarn-cli process` (read, reduce, sort, trajectory, save) of a large file.
//   make bench   (or build/release/bench/write_bench)
// Targets: at least 500,000 stations per second written; a 1,000,000-shot
// file processed within 1.5 seconds of CPU time.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_hole.h"
#include "bench_prompts.h"
#include "core/probe/probe_file.h"
#include "core/probe/reduction.h"
#include "core/results/result_fields.h"
#include "core/results/save_survey.h"
#include "core/survey/trajectory.h"
#include "synth.h"

namespace {

using namespace velarn;

using bench::YesPrompts;

std::string ScratchDirectory() {
    static std::string dir;
    if (dir.empty()) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "velarn-write-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern + "/";
        std::atexit([] { std::filesystem::remove_all(dir); });
    }
    return dir;
}

// A realistic hole of `count` shots: reduced, sorted and placed.
synth::Survey MakeHole(int count) {
    synth::Options o = bench::BenchNoise();
    o.handAzimuths = count / 100;
    SurveyHeader header;
    header.holeId = "BENCH-1";
    header.serialNo = "RX07-1042";
    return synth::MakeSurvey(synth::PlanCurve(bench::BenchCurve(count)), {}, header, o);
}

// Stations written per second by a text save (.edt, .prn and .out).
void BM_SaveText(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::string dir = ScratchDirectory();
    const std::string raw = dir + "hole.raw";
    synth::Options o;
    if (!synth::WriteFile(raw, synth::FileText(MakeHole(count), o))) std::abort();
    Workspace ws;
    YesPrompts prompts;
    std::vector<ShotRecord> shots;
    ws.settings.DataDirectory = dir;
    if (!ReadSurveyFile(raw, ws, prompts, shots, PairChoice::Raw)) std::abort();
    SortShots(shots.data(), static_cast<int32_t>(shots.size()));
    ws.settings.DataFormat =
        state.range(1) == 0 ? "!1 !2 !3 !4 !5 !6 !7 !11 !12" : "!2 !6 !7 !5 !4 !3 !21 !22 !23";
    ws.resultName = "saved";
    SaveOptions options;
    options.showSummary = false;
    for (auto _ : state) {
        if (SaveSurvey(shots.data(), static_cast<int32_t>(shots.size()), ws, prompts, options) !=
            SaveStatus::Saved) {
            state.SkipWithError("save failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(shots.size()));
    state.SetLabel(state.range(1) == 0 ? "mining fields" : "oil and gas fields");
}
BENCHMARK(BM_SaveText)
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(3);

// Result lines built in memory (no file): the line builder alone, for the
// two usual field sets and for every field (the time of day among them).
void BM_ResultLines(benchmark::State& state) {
    static const synth::Survey hole = [&] {
        synth::Survey h = MakeHole(static_cast<int>(state.range(0)));
        const SurveySettings defaults;
        for (ShotRecord& s : h.shots) ReduceShot(s, h.calibration, h.header.declination, defaults);
        const auto n = static_cast<int32_t>(h.shots.size());
        SortShots(h.shots.data(), n);
        ComputeTrajectory(n, h.shots.data(), h.header, defaults);
        return h;
    }();
    static const char* const kFormats[] = {"!1 !2 !3 !4 !5 !6 !7 !11 !12",
                                           "!2 !6 !7 !5 !4 !3 !21 !22 !23",
                                           "!1 !2 !3 !4 !5 !6 !7 !8 !9 !10 !11 !12 !13 !14 !15 !16 "
                                           "!17 !18 !19 !20 !21 !22 !23 !24 !25 !26"};
    static const char* const kLabels[] = {"mining fields", "oil and gas fields", "every field"};
    SurveySettings settings;
    settings.DataFormat = kFormats[state.range(1)];
    const std::vector<ShotRecord>& shots = hole.shots;
    OutputFieldList list;
    std::string line;
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < shots.size(); ++i) {
            line.clear();
            AppendResultLine(line, settings.DataFormat, &shots[i], i > 0 ? &shots[i - 1] : nullptr,
                             &shots[0], false, hole.header, settings, list);
            bytes += line.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(shots.size()));
    state.SetLabel(kLabels[state.range(1)]);
}
BENCHMARK(BM_ResultLines)
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Args({1000000, 2})
    ->Unit(benchmark::kMillisecond);

// The whole of `velarn-cli process` of a 1,000,000-shot file, as it runs it.
void BM_ProcessFile(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::string dir = ScratchDirectory();
    const std::string raw = dir + "big.raw";
    synth::Options o;
    if (!synth::WriteFile(raw, synth::FileText(MakeHole(count), o))) std::abort();
    for (auto _ : state) {
        Workspace ws;
        YesPrompts prompts;
        ws.settings.DataDirectory = dir;
        std::vector<ShotRecord> shots;
        if (!ReadSurveyFile(raw, ws, prompts, shots, PairChoice::Raw)) {
            state.SkipWithError("read failed");
            break;
        }
        const auto n = static_cast<int32_t>(shots.size());
        SortShots(shots.data(), n);
        ComputeTrajectory(n, shots.data(), ws.header, ws.settings);
        SaveOptions options;
        options.showSummary = false;
        if (SaveSurvey(shots.data(), n, ws, prompts, options) != SaveStatus::Saved) {
            state.SkipWithError("save failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ProcessFile)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
