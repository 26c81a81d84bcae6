// The desktop program on a survey of a million shots: Open and the first
// frame of the main window, and an edit, a deletion, an undo and a redo each
// with the frame drawn again. Targets: 3 s for Open, 100 ms for the others.
// The frames are the real windows (offscreen platform) painted by Qt's
// event loop.
//   make bench   (or build/release/bench/app_bench)
// The file is the hole of `velarn-synth --count 1000000 --step 0.1 --dip -75
// --build 0.05 --turn 0.04 --interference 1000`, written by the same code.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <string>

#include "app/shell/main_form.h"
#include "app/survey/display_form.h"
#include "app/survey/display_popup.h"
#include "app/survey/grid_form.h"
#include "app/survey/survey_document.h"
#include "bench_prompts.h"
#include "core/survey/undo_stack.h"
#include "core/survey/workspace.h"
#include "synth.h"

namespace {

using namespace velarn;

constexpr int kShots = 1000000;
constexpr int kAzimuthField = 7;

// Deletions are confirmed; closing a survey never saves it.
class BenchPrompts : public bench::YesPrompts {
public:
    Answer AskYesNoCancel(const std::string&) override { return Answer::No; }
};

void EnsureApplication() {
    static int argc = 1;
    static char name[] = "app_bench";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() != nullptr) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
}

// A scratch directory with the survey file, its own settings and machine
// store, and the main window.
struct Desk {
    QTemporaryDir dir;
    std::string survey;
    Workspace workspace;
    BenchPrompts prompts;
    std::unique_ptr<TMainForm> form;

    Desk() {
        EnsureApplication();
        qputenv("VELARN_MACHINE_STORE", QDir(dir.path()).filePath("machine.ini").toLocal8Bit());
        survey = QDir(dir.path()).filePath("million.raw").toStdString();
        synth::Curve curve;
        curve.count = kShots;
        curve.step = 0.1;
        curve.dip = -75;
        curve.build = 0.05;
        curve.turn = 0.04;
        synth::Options options;
        options.interferenceShots = 1000;
        SurveyHeader header;
        header.holeId = "MILLION";
        header.plannedDip = curve.dip;
        header.plannedAzimuth = curve.azimuth;
        const synth::Survey s =
            synth::MakeSurvey(synth::PlanCurve(curve), synth::EarthField{}, header, options);
        if (!synth::WriteFile(survey, synth::FileText(s, options))) std::abort();
        form = std::make_unique<TMainForm>(
            workspace, QDir(dir.path()).filePath("velarn.ini").toStdString(), &prompts);
        form->resize(1280, 800);
        form->show();
        QApplication::processEvents();
    }

    bool Open() {
        if (!form->OpenSurvey(QString::fromStdString(survey))) return false;
        QApplication::processEvents();
        // The markers, shown a moment after the window, are part of the picture.
        form->displayForm()->DisplayTimerTimer();
        return true;
    }
    void Close() {
        form->ActionCloseExecute();
        QApplication::processEvents();
    }
    // Opened once and kept open for the edits.
    void EnsureOpen() {
        if (form->displayForm() == nullptr && !Open()) std::abort();
    }

    // Events handled: the views' queued layout, then the parts of the
    // window that changed painted into its backing store, as on a screen.
    // (Rendering the whole window into an image on top of that would paint
    // every widget a second time, which the program never does.)
    void Frame() { QApplication::processEvents(); }

    int AzimuthColumn() const {
        const TGridCellModel* cells = form->gridForm()->cells();
        for (int c = 1; c < cells->GridColumnCount(); ++c)
            if (cells->FieldCode(c) == kAzimuthField) return c;
        return -1;
    }

    void Counters(benchmark::State& state) const {
        const UndoStack& undo = workspace.undo;
        const double survey = static_cast<double>(
            form->displayForm()->survey().Shots.capacity() * sizeof(ShotRecord));
        state.counters["shots"] = form->displayForm()->survey().ShotCount();
        state.counters["undo_entries"] = undo.Top();
        state.counters["undo_bytes"] = static_cast<double>(undo.MemoryBytes());
        state.counters["undo_bytes_per_entry"] =
            undo.Top() > 0 ? static_cast<double>(undo.MemoryBytes()) / undo.Top() : 0;
        state.counters["survey_bytes"] = survey;
    }
};

Desk& TheDesk() {
    static Desk desk;
    return desk;
}

// Open: read, reduce, sort, place, fill the grid and the views, first frame.
void BM_OpenAndFirstPaint(benchmark::State& state) {
    Desk& d = TheDesk();
    if (d.form->displayForm() != nullptr) d.Close();
    double openSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!d.Open()) {
            state.SkipWithError("the survey did not open");
            return;
        }
        openSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        d.Frame();
        state.PauseTiming();
        d.Close();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kShots);
    state.counters["open_ms"] = 1000 * openSeconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OpenAndFirstPaint)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A shot's azimuth typed into the grid, Enter, and the frame.
void BM_EditAzimuthAndRepaint(benchmark::State& state) {
    Desk& d = TheDesk();
    d.EnsureOpen();
    const int column = d.AzimuthColumn();
    if (column < 0) {
        state.SkipWithError("no azimuth column in the grid");
        return;
    }
    TGridForm* grid = d.form->gridForm();
    // Kept across the benchmark's runs: a run that typed what the shot
    // already holds would time an edit that changes nothing.
    static int row = 1000;
    static double azimuth = 10;
    // Where the time goes: the edit with the recompute and the views' data,
    // then the events and the frame.
    double editSeconds = 0, frameSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        grid->DataGridSetEditText(column, row, QString::number(azimuth, 'f', 1));
        grid->DataGridKeyDown(Qt::Key_Return);
        const auto edited = std::chrono::steady_clock::now();
        d.Frame();
        editSeconds += std::chrono::duration<double>(edited - start).count();
        frameSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - edited).count();
        row += 997;
        azimuth += 1.5;
    }
    d.Counters(state);
    state.counters["edit_ms"] = 1000 * editSeconds / static_cast<double>(state.iterations());
    state.counters["frame_ms"] = 1000 * frameSeconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EditAzimuthAndRepaint)->Unit(benchmark::kMillisecond)->UseRealTime();

// A shot deleted from the popup (confirmed), and the frame; the deletions
// start near the top of the hole, or half way down (the most records to
// move on either side). The undo and redo below take back the latter.
void BM_DeleteAndRepaint(benchmark::State& state) {
    Desk& d = TheDesk();
    d.EnsureOpen();
    TDisplayPopup* popup = d.form->displayForm()->DisplayPopup;
    int index = static_cast<int>(state.range(0)) * (kShots / 100) + 5000;
    for (auto _ : state) {
        popup->SelectedIndex = index;
        popup->DisplayPopupDeleteClick();
        d.Frame();
        index += 991;
    }
    d.Counters(state);
}
BENCHMARK(BM_DeleteAndRepaint)->ArgName("from_percent")->Arg(0)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

// Edit > Undo and the frame; each undo is done again untimed.
void BM_UndoAndRepaint(benchmark::State& state) {
    Desk& d = TheDesk();
    d.EnsureOpen();
    if (!d.workspace.undo.CanUndo()) {
        state.SkipWithError("nothing to undo");
        return;
    }
    for (auto _ : state) {
        d.form->ActionEditUndoExecute();
        d.Frame();
        state.PauseTiming();
        d.form->ActionEditRedoExecute();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    d.Counters(state);
}
BENCHMARK(BM_UndoAndRepaint)->Unit(benchmark::kMillisecond)->UseRealTime();

// Edit > Redo and the frame; each redo is taken back again untimed.
void BM_RedoAndRepaint(benchmark::State& state) {
    Desk& d = TheDesk();
    d.EnsureOpen();
    if (!d.workspace.undo.CanUndo()) {
        state.SkipWithError("nothing to redo");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        d.form->ActionEditUndoExecute();
        QApplication::processEvents();
        state.ResumeTiming();
        d.form->ActionEditRedoExecute();
        d.Frame();
    }
    d.Counters(state);
}
BENCHMARK(BM_RedoAndRepaint)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
