// The display window's recompute after a header change, with and without
// drawing the frame, on synthetic surveys of 1,000 to 100,000 shots. The
// target is one frame (16 ms) for RecomputeAndPlot on 10,000 shots.
//   make bench   (or build/release/bench/plot_bench)

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QLineSeries>
#include <QPainter>
#include <QScatterSeries>
#include <cmath>
#include <memory>
#include <vector>

#include "app/survey/display_form.h"
#include "app/survey/profile_chart.h"
#include "core/geometry/plot_geometry.h"
#include "core/probe/reduction.h"
#include "synth.h"

namespace {

using namespace velarn;

void EnsureApplication() {
    static int argc = 1;
    static char name[] = "plot_bench";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() != nullptr) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
}

// A curved hole of `count` shots a metre apart, read and reduced as Open does.
struct Fixture {
    Workspace workspace;
    std::vector<ShotRecord> shots;

    explicit Fixture(int count) {
        synth::Curve curve;
        curve.count = count;
        curve.step = 1;
        curve.dip = -70;
        curve.build = 0.2;
        curve.turn = 0.3;
        synth::Options options;
        options.interferenceShots = count / 100;
        SurveyHeader header;
        header.holeId = "BENCH";
        header.collarEast = 5000;
        header.collarNorth = 10000;
        header.collarElevation = 350;
        header.declination = 8;
        synth::Survey s =
            synth::MakeSurvey(synth::PlanCurve(curve), synth::EarthField{}, header, options);
        workspace.header = s.header;
        workspace.calibration = s.calibration;
        workspace.settings.MagFieldNormal = 55000;
        workspace.settings.MagFieldSpread = 5;
        workspace.settings.CheckField = true;
        shots = std::move(s.shots);
        for (ShotRecord& shot : shots)
            ReduceShot(shot, workspace.calibration, workspace.header.declination,
                       workspace.settings);
    }
};

// The window at a usual size, shown offscreen, markers on.
std::unique_ptr<TDisplayForm> ShownForm(Fixture& f) {
    EnsureApplication();
    auto form = std::make_unique<TDisplayForm>(f.workspace, std::vector<ShotRecord>(f.shots));
    form->resize(1000, 760);
    form->RecomputeAndPlot();
    form->show();
    form->DisplayTimerTimer();
    QApplication::processEvents();
    return form;
}

// A header change (the collar moves) and the recompute it runs: sort,
// trajectory, checks, smoothed path, scales, series.
void BM_RecomputeAndPlot(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)));
    auto form = ShownForm(f);
    for (auto _ : state) {
        f.workspace.header.collarElevation += 0.5;
        form->RecomputeAndPlot();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["path_points"] = static_cast<double>(form->survey().PathPointCount());
    state.counters["drawn_ns_path_points"] =
        static_cast<double>(form->NSChart->SmoothSeries()->count());
    state.counters["drawn_ns_markers"] = static_cast<double>(form->NSChart->ShotSeries()->count());
}
BENCHMARK(BM_RecomputeAndPlot)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same and the frame drawn: the window rendered into an image as the
// screen would show it.
void BM_RecomputeAndDrawFrame(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)));
    auto form = ShownForm(f);
    QImage frame(form->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        f.workspace.header.collarElevation += 0.5;
        form->RecomputeAndPlot();
        QApplication::processEvents();
        QPainter painter(&frame);
        form->render(&painter);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RecomputeAndDrawFrame)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// The core's part alone.
void BM_RecomputeSurvey(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)));
    Survey survey;
    survey.Shots = std::vector<ShotRecord>(f.shots);
    survey.PathPoints.resize(5 * survey.Shots.size());
    PlotGeometry geometry;
    for (auto _ : state) {
        f.workspace.header.collarElevation += 0.5;
        RecomputeSurvey(survey, f.workspace.header, f.workspace.settings, geometry);
        benchmark::DoNotOptimize(geometry.path.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RecomputeSurvey)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Thinning a million markers along a hole to the cells of a 600 x 400 view:
// each view does it at every change of the survey.
void BM_DecimateMarkers(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<PlotPoint> points(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / n;
        points[i] = {1000 + 300 * std::sin(3 * t), -2000 * t + 40 * std::cos(5 * t)};
    }
    const PixelGrid grid{650, 1350, -2050, 50, 600, 400};
    std::size_t kept = 0;
    for (auto _ : state) {
        const std::vector<int32_t> drawn = DecimateMarkers(points, grid, 0.5);
        kept = drawn.size();
        benchmark::DoNotOptimize(drawn.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_DecimateMarkers)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
