// Editing a survey through the real windows, offscreen: the popup menu of
// the views, the edit-point dialog, deletion, undo and redo, the hint of a
// shot under the mouse and the depth increment commands.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <QAction>
#include <QApplication>
#include <QChart>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScatterSeries>
#include <QTableView>
#include <QValueAxis>
#include <QtTest/QTest>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/main_form.h"
#include "app/survey/display_form.h"
#include "app/survey/display_popup.h"
#include "app/survey/edit_point_form.h"
#include "app/survey/grid_form.h"
#include "app/survey/profile_chart.h"
#include "app/survey/survey_document.h"
#include "core/common/messages.h"
#include "core/geometry/plot_geometry.h"
#include "core/settings/settings_store.h"
#include "shell_test_support.h"

using shelltest::ModalAnswerer;
using shelltest::Scratch;
using shelltest::ScriptedPrompts;
using velarn::Answer;
using velarn::Message;
using velarn::ShotRecord;

namespace {

// Where the marker of shot `shot` sits in the chart's viewport.
QPoint MarkerPos(ProfileChart* chart, int shot) {
    // Goes through three coordinate systems: the shot's data values become a chart position
    // through the axes of ShotSeries, then a scene point, then a viewport pixel. The result holds
    // just for the current axis ranges and window size, so take it again after anything that
    // replots or resizes.
    const velarn::PlotPoint p = chart->EditData().Shot(static_cast<std::size_t>(shot));
    const QPointF scene = chart->chart()->mapToScene(
        chart->chart()->mapToPosition(QPointF(p.x, p.y), chart->ShotSeries()));
    return chart->mapFromScene(scene);
}

// Handling one event can post others, such as a layout request after a replot, so a single pass
// may stop halfway. Three rounds let such short chains run out without waiting on a timer.
void Settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// The ids come out in the order of Shots, so comparing two of these lists checks the order of the
// shots as well as which ones are there.
std::vector<int32_t> Ids(const velarn::Survey& survey) {
    std::vector<int32_t> ids;
    for (const ShotRecord& s : survey.Shots) ids.push_back(s.shotId);
    return ids;
}

// A survey opened in the main window, as the user has it.
class EditTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The ini file has to be on disk before TMainForm is built, because the form is given its
        // path in the constructor.
        scratch.WriteFile(
            "velarn.ini",
            QByteArray::fromStdString("[data]\nDataDirectory=" + scratch.DirWithSlash() + "\n"));
        scratch.CopySample("curved_mining_hole.raw", "h.raw");
        form = std::make_unique<TMainForm>(workspace, scratch.SettingsPath(), &prompts);
        form->resize(1280, 900);
        form->show();
        // Marker and cell positions depend on the real layout, so the window must be exposed
        // first. A failed ASSERT in SetUp keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        ASSERT_TRUE(form->OpenSurvey(scratch.Path("h.raw")));
        display = form->displayForm();
        grid = form->gridForm();
        // Runs the timer's handler directly instead of waiting for the timer to fire.
        display->DisplayTimerTimer();
        Settle();
        popup = display->DisplayPopup;
        // With the flag cleared here, a later check that ActionSave is enabled shows that the
        // tested change enabled it.
        form->ActionSave->setEnabled(false);  // as after a save
    }
    void TearDown() override {
        // The unsaved state is cleared first, so the form is not destroyed while it still counts
        // as having work to save.
        form->ActionSave->setEnabled(false);
        form.reset();
        // Objects released through deleteLater wait for an event loop, and none runs here, so
        // their deletion is forced now and does not spill into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    velarn::Survey& survey() { return display->survey(); }

    // Right-clicks the marker of `shot` in the north-south view and picks
    // `entry` from the popup menu.
    void PopupOnShot(int shot, QAction* entry) {
        ProfileChart* chart = display->NSChart;
        const QPoint at = MarkerPos(chart, shot);
        // The move must precede the click: it sets HoverIndex, and the right click then carries
        // that shot over to SelectedIndex, which the menu entries work on.
        QTest::mouseMove(chart->viewport(), at);
        ASSERT_EQ(popup->HoverIndex, shot);
        QTest::mouseClick(chart->viewport(), Qt::RightButton, {}, at);
        Settle();
        ASSERT_EQ(popup->SelectedIndex, shot);
        // The ASSERTs in this helper return from the helper alone, so a calling test runs on after
        // a failure and its own checks have to hold without relying on them.
        ASSERT_TRUE(entry->isEnabled());
        // The entry is triggered from code rather than picked with the mouse, so the open menu is
        // closed by hand first.
        popup->close();
        entry->trigger();
    }
    // Delivers queued slot calls, then whatever events they post. Tests call it after triggering
    // an entry, since the entry's work may be waiting in the queue. If that work opens a modal
    // dialog, this returns after the dialog has closed.
    void RunQueued() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        Settle();
    }

    // Members are destroyed in reverse order, so the form goes before the prompts, the workspace
    // and the scratch folder that it uses. Keep it declared after them.
    Scratch scratch;
    velarn::Workspace workspace;
    ScriptedPrompts prompts;
    std::unique_ptr<TMainForm> form;
    // These three pointers are taken from the form in SetUp and are not owned here; they are no
    // longer valid once the form is reset.
    TDisplayForm* display = nullptr;
    TGridForm* grid = nullptr;
    TDisplayPopup* popup = nullptr;
};

TEST_F(EditTest, PopupEditThroughTheDialogUndoAndRedo) {
    // A copy, not a reference, because the edit changes the record in place.
    const ShotRecord before = survey().Shots[10];
    const int rows = grid->cells()->GridRowCount();
    // The answerer has to exist before the dialog opens: the dialog blocks the test, so its checks
    // and clicks run from inside this callback.
    ModalAnswerer answer([&](QWidget* modal) {
        auto* dialog = qobject_cast<TEditPointForm*>(modal);
        ASSERT_NE(dialog, nullptr);
        // Ids count from 0 and titles from 1, so a shot with id 10 is shown as "Shot 11".
        EXPECT_EQ(dialog->windowTitle(), QString("Shot %1").arg(before.shotId + 1));
        EXPECT_EQ(dialog->DepthText(), QString::number(before.depth, 'f', 2));
        EXPECT_EQ(dialog->EditDepthUnit->text(), "m");
        EXPECT_EQ(dialog->size(), QSize(310, 96));
        dialog->AzimuthEditMemo->setText("123.4");
        QTest::mouseClick(dialog->Button1, Qt::LeftButton);
    });
    PopupOnShot(10, popup->DisplayPopupEdit);
    RunQueued();
    // Guards against a dialog that did not open, in which case none of the checks in the callback
    // would have run.
    ASSERT_EQ(answer.answered(), 1);
    EXPECT_EQ(survey().Shots[10].shotId, before.shotId);
    EXPECT_NEAR(survey().Shots[10].azimuth, 123.4, 1e-9);
    EXPECT_EQ(survey().Shots[10].azimuthEdits, before.azimuthEdits + 1);
    EXPECT_TRUE(form->ActionSave->isEnabled());
    EXPECT_EQ(grid->cells()->GridRowCount(), rows);
    // The chart was clicked: the display window is in front.
    EXPECT_EQ(form->activeChild(), display);

    // The state of undo and redo is refreshed explicitly before it is read, rather than relying on
    // the edit to do so.
    form->UpdateCommands();
    EXPECT_TRUE(form->ActionEditUndo->isEnabled());
    EXPECT_FALSE(form->ActionEditRedo->isEnabled());
    form->ActionEditUndo->trigger();
    // Compared exactly, because undo must bring back the stored value itself. The typed 123.4 went
    // through text and gets a small tolerance instead.
    EXPECT_EQ(survey().Shots[10].azimuth, before.azimuth);
    EXPECT_EQ(survey().Shots[10].azimuthEdits, before.azimuthEdits);
    form->UpdateCommands();
    EXPECT_FALSE(form->ActionEditUndo->isEnabled());
    EXPECT_TRUE(form->ActionEditRedo->isEnabled());
    form->ActionEditRedo->trigger();
    EXPECT_NEAR(survey().Shots[10].azimuth, 123.4, 1e-9);
}

TEST_F(EditTest, InvalidNumberInTheDialogKeepsItOpenAndChangesNothing) {
    const std::vector<ShotRecord> before(survey().Shots.begin(), survey().Shots.end());
    ModalAnswerer answer([&](QWidget* modal) {
        auto* dialog = qobject_cast<TEditPointForm*>(modal);
        ASSERT_NE(dialog, nullptr);
        // Trailing characters make the whole entry invalid here: "12a" is not taken as 12.
        dialog->DepthEditMemo->setText("12a");
        dialog->DepthEditMemo->setFocus();
        // Enter takes OK without leaving the field.
        QTest::keyClick(dialog->DepthEditMemo, Qt::Key_Return);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(prompts.Count("warning"), 1);
        EXPECT_EQ(prompts.asked.back().text, "Invalid floating point number");
        // Tabbing out of a field with no number gives the message too, and
        // the focus comes back. Focus moves only in the active window, and
        // the dialog's activation may still be queued on a loaded machine.
        dialog->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
        dialog->AzimuthEditMemo->setText("");
        dialog->AzimuthEditMemo->setFocus();
        QTest::keyClick(dialog->AzimuthEditMemo, Qt::Key_Tab);
        Settle();
        // Count runs over the whole test, so 2 means one more warning since the Enter key.
        EXPECT_EQ(prompts.Count("warning"), 2);
        // Leaves the dialog without applying the fields. The checks after it expect the old depth,
        // no undo step and no unsaved work.
        QTest::mouseClick(dialog->Button2, Qt::LeftButton);
    });
    PopupOnShot(3, popup->DisplayPopupEdit);
    RunQueued();
    ASSERT_EQ(answer.answered(), 1);
    EXPECT_EQ(survey().Shots.size(), before.size());
    EXPECT_EQ(survey().Shots[3].depth, before[3].depth);
    EXPECT_FALSE(workspace.undo.CanUndo());
    EXPECT_FALSE(form->ActionSave->isEnabled());
}

TEST_F(EditTest, DeleteAsksAndUndoPutsTheShotBack) {
    const std::vector<int32_t> ids = Ids(survey());
    const int rows = grid->cells()->GridRowCount();

    // The answer must be in place before the entry is triggered, as the question is asked while
    // RunQueued is delivering the call. With No, the ids must stay as they were.
    prompts.answers = {Answer::No};
    PopupOnShot(5, popup->DisplayPopupDelete);
    RunQueued();
    EXPECT_EQ(prompts.asked.back().text, "Delete this record?");
    EXPECT_EQ(Ids(survey()), ids);
    EXPECT_FALSE(form->ActionSave->isEnabled());

    prompts.answers = {Answer::Yes};
    PopupOnShot(5, popup->DisplayPopupDelete);
    RunQueued();
    std::vector<int32_t> without = ids;
    without.erase(without.begin() + 5);
    EXPECT_EQ(Ids(survey()), without);
    EXPECT_EQ(grid->cells()->GridRowCount(), rows - 1);
    EXPECT_TRUE(form->ActionSave->isEnabled());
    // The deleted shot was the selected one, so the entry stays disabled until another shot is
    // picked; otherwise a second delete could act on a stale index.
    EXPECT_FALSE(popup->DisplayPopupDelete->isEnabled());

    // Cleared again so that the check after the undo proves the undo itself marked the results as
    // changed.
    form->ActionSave->setEnabled(false);
    form->UpdateCommands();
    form->ActionEditUndo->trigger();
    EXPECT_EQ(Ids(survey()), ids);
    EXPECT_EQ(grid->cells()->GridRowCount(), rows);
    EXPECT_TRUE(form->ActionSave->isEnabled());  // an undo changes the results too
    form->UpdateCommands();
    form->ActionEditRedo->trigger();
    EXPECT_EQ(Ids(survey()), without);
}

TEST_F(EditTest, DeletingDownToOneShotLeavesOneRowInTheGrid) {
    const int rows = grid->cells()->GridRowCount();
    const int shots = survey().ShotCount();
    while (survey().ShotCount() > 1) ASSERT_TRUE(display->document().DeleteShot(0));
    Settle();
    // The row count includes the title row. With 50 shots there are 51 rows; after 49 deletions 51
    // - 49 = 2 remain, the title and one shot.
    EXPECT_EQ(grid->cells()->GridRowCount(), rows - (shots - 1));
    // One undo takes back one deletion, so the same 50 shots would now show 51 - 48 = 3 rows.
    ASSERT_TRUE(display->document().Undo());
    EXPECT_EQ(grid->cells()->GridRowCount(), rows - (shots - 2));
}

TEST_F(EditTest, ClosingEmptiesTheUndoStack) {
    prompts.answers = {Answer::Yes};
    PopupOnShot(2, popup->DisplayPopupDelete);
    RunQueued();
    EXPECT_TRUE(workspace.undo.CanUndo());
    // Deleted work is unsaved work: closing asks.
    prompts.answers = {Answer::No};
    // The question about saving gets No, and the close still goes through. The undo steps must go
    // with the survey, since they describe shots that are no longer open.
    form->ActionCloseExecute();
    Settle();
    EXPECT_EQ(prompts.asked.back().text, "Save results?");
    EXPECT_FALSE(workspace.undo.CanUndo());
    form->UpdateCommands();
    EXPECT_FALSE(form->ActionEditUndo->isEnabled());
    EXPECT_FALSE(form->ActionEditRedo->isEnabled());
}

TEST_F(EditTest, DepthIncrementCommandsKeepTheirSettings) {
    // The entry is a toggle, so the "y" and "n" expected in the file depend on starting from off.
    ASSERT_FALSE(workspace.settings.WantsUserIncrement);
    popup->UseMyIncrement->trigger();
    EXPECT_TRUE(workspace.settings.WantsUserIncrement);
    EXPECT_TRUE(popup->UseMyIncrement->isChecked());
    // Reads the file back while the form is still open, which shows that the setting is written
    // when it changes and not at exit.
    velarn::SettingsStore store(scratch.SettingsPath());
    EXPECT_EQ(store.ReadSetting("display", "WantsUserIncrement", ""), "y");

    // One run of the command uses up the three inputs. The last question repeats the rejected -5,
    // and "25x" ends the loop as 25: a leading number is enough here, unlike in the edit dialog.
    prompts.inputs = {"abc", "-5", "25x"};
    popup->SpecifyIncrement->trigger();
    RunQueued();
    EXPECT_EQ(workspace.settings.UserDepthIncrement, 25.0);
    EXPECT_EQ(prompts.Count("warning"), 1);
    EXPECT_EQ(prompts.Count("input"), 3);
    EXPECT_EQ(prompts.asked.back().text, "Please enter a positive value:|-5");
    // A fresh store is built for the check so that the value comes from the file as it is now, not
    // from what an earlier store may have read.
    EXPECT_EQ(velarn::SettingsStore(scratch.SettingsPath())
                  .ReadSetting("display", "UserDepthIncrement", ""),
              "25");
    // Labels at multiples of 25 (every k-th where they would collide on the
    // elevation range widened for equal scales).
    const double interval = display->NSChart->AxisY()->tickInterval();
    EXPECT_GE(interval, 25.0);
    // remainder gives the distance to the nearest multiple of 25: an interval of 50 gives 0, while
    // 60 gives 10 and 40 gives -10. Testing for a multiple instead of for 25 itself allows for the
    // thinned labels.
    EXPECT_NEAR(std::remainder(interval, 25.0), 0, 1e-9) << interval;
    EXPECT_FALSE(form->ActionSave->isEnabled());  // not a change of the results

    popup->UseMyIncrement->trigger();
    EXPECT_EQ(velarn::SettingsStore(scratch.SettingsPath())
                  .ReadSetting("display", "WantsUserIncrement", ""),
              "n");
}

// ---------------------------------------------------------------------------
// The hint of a shot under the mouse

struct HintCase {
    // Becomes the suffix of the test's name, so it may hold letters and digits but no spaces.
    const char* name;
    const char* unit;
    // Metres in one display unit. Depths are kept in metres and divided by it for the hint: 12.34
    // / 0.3048 = 40.49, shown as 40.5ft.
    double factor;
    const char* secondLine;
};

// Does not use the EditTest fixture: the test builds a bare TDisplayForm from shots made in
// memory, so the expected values are exact and no file or main window is involved.
class ShotHint : public ::testing::TestWithParam<HintCase> {};

TEST_P(ShotHint, NamesTheShotAndItsValues) {
    const HintCase& c = GetParam();
    velarn::Workspace ws;
    ws.settings.LengthUnit = c.unit;
    ws.settings.LengthFactor = c.factor;
    std::vector<ShotRecord> shots;
    for (int i = 0; i < 4; ++i) {
        ShotRecord s;
        s.shotId = i;
        s.depth = i == 0 ? 12.34 : 12.34 + 10 * i;
        // The unit vector that matches the angles set below it: a dip of -60 gives cos 60 = 0.5
        // horizontally, which azimuth 90 puts wholly in the first component, and -sin 60 = -0.866
        // vertically. Change the three together.
        s.direction = {0.5, 0, -0.8660254037844386};
        s.azimuth = 90;
        s.dip = -60;
        s.magDip = 55;
        s.magField = 57000;
        shots.push_back(s);
    }
    TDisplayForm form(ws, std::move(shots));
    form.resize(1000, 760);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // The form stands alone here, so the test does the first recompute and the timer step itself
    // before it looks for markers.
    form.RecomputeAndPlot();
    form.DisplayTimerTimer();
    Settle();

    // The hole runs due east, so this view shows it at full slant and neighbouring markers lie
    // well apart.
    ProfileChart* chart = form.WEChart;
    QTest::mouseMove(chart->viewport(), MarkerPos(chart, 0));
    EXPECT_EQ(form.DisplayPopup->HoverIndex, 0);
    EXPECT_TRUE(form.DisplayPopup->DisplayPopupEdit->isEnabled());
    EXPECT_EQ(form.HintText(), QString::fromUtf8("Shot 1\n") + QString::fromUtf8(c.secondLine));

    // The smoothed path between two shots and the empty plot show nothing.
    const QPoint a = MarkerPos(chart, 1), b = MarkerPos(chart, 2);
    QTest::mouseMove(chart->viewport(), (a + b) / 2);
    // -1 stands for no shot under the mouse. The midpoint between markers 1 and 2 lies on the
    // drawn path, which must not count as a hit.
    EXPECT_EQ(form.DisplayPopup->HoverIndex, -1);
    EXPECT_TRUE(form.HintText().isEmpty());
    EXPECT_FALSE(form.DisplayPopup->DisplayPopupEdit->isEnabled());
    EXPECT_FALSE(form.DisplayPopup->DisplayPopupDelete->isEnabled());
}

// The unit changes the depth alone; angles and field read the same in both cases. The degree sign
// is spelled out as its two UTF-8 bytes, which is why the test decodes these strings with
// fromUtf8.
const HintCase kHintCases[] = {
    {"Metres", "m", 1.0,
     "12.3m (Az = 90.0\xC2\xB0; Dip = -60.0\xC2\xB0;\n M-Dip = 55.0; M-Magn = 57000)"},
    {"Feet", "ft", 0.3048,
     "40.5ft (Az = 90.0\xC2\xB0; Dip = -60.0\xC2\xB0;\n M-Dip = 55.0; M-Magn = 57000)"},
};

INSTANTIATE_TEST_SUITE_P(Units, ShotHint, ::testing::ValuesIn(kHintCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// ---------------------------------------------------------------------------
// Editing in the grid

namespace {

// Looks a column up by its field code, so the tests do not depend on the column order. Code 2 is
// the depth and 7 the azimuth. Columns count from 1, and -1 means the grid does not show that
// field.
int ColumnOf(TGridForm* grid, int code) {
    for (int c = 1; c < grid->cells()->GridColumnCount(); ++c)
        if (grid->cells()->FieldCode(c) == code) return c;
    return -1;
}

// Grid coordinates count the title as row 0 and start columns at 1, while the model starts both at
// 0. Column 1, row 7 is therefore index(6, 0), the cell of Shots[6].
QPoint CellCentre(TGridForm* grid, int column, int row) {
    return grid->DataGrid->visualRect(grid->cells()->index(row - 1, column - 1)).center();
}

QLineEdit* OpenEditor(TGridForm* grid, int column, int row) {
    const QModelIndex index = grid->cells()->index(row - 1, column - 1);
    // A cell outside the visible part has its rectangle outside the viewport and the click would
    // miss it, so scroll before asking for the centre.
    grid->DataGrid->scrollTo(index);
    QTest::mouseClick(grid->DataGrid->viewport(), Qt::LeftButton, {},
                      CellCentre(grid, column, row));
    Settle();
    // Null when the click opened no line editor in that cell. OtherCellsDoNotOpenForEditing relies
    // on this, so callers that need an editor must check.
    return qobject_cast<QLineEdit*>(grid->DataGrid->indexWidget(index));
}

}  // namespace

TEST_F(EditTest, GridDepthEditMovesTheShotInTheDepthOrderAndUndoes) {
    const int depth = ColumnOf(grid, 2);
    ASSERT_GT(depth, 0);
    const int32_t id = survey().Shots[3].shotId;
    const double old = survey().Shots[3].depth;
    const double deepest = survey().Shots.back().depth;

    QLineEdit* editor = OpenEditor(grid, depth, 4);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), grid->cells()->CellText(depth, 4).trimmed());
    // Deeper than any other shot, so the edit must also move the shot from index 3 to the end.
    editor->setText(QString::number(deepest + 5, 'f', 2));
    QTest::keyClick(editor, Qt::Key_Return);
    RunQueued();
    EXPECT_EQ(survey().Shots.back().shotId, id);
    // The value went through text with two decimals, so this tolerance holds just when deepest + 5
    // has no more than two.
    EXPECT_NEAR(survey().Shots.back().depth, deepest + 5, 1e-9);
    // With the title in row 0, the last shot sits in the row numbered ShotCount.
    EXPECT_EQ(grid->cells()->CellText(depth, survey().ShotCount()).trimmed(),
              QString::number(deepest + 5, 'f', 2));
    EXPECT_EQ(form->activeChild(), grid);
    EXPECT_TRUE(form->ActionSave->isEnabled());
    // The new depth and the move in the order form a single step, so one undo must restore both.
    EXPECT_EQ(workspace.undo.Top(), 1);

    form->UpdateCommands();
    form->ActionEditUndo->trigger();
    EXPECT_EQ(survey().Shots[3].shotId, id);
    EXPECT_EQ(survey().Shots[3].depth, old);
}

TEST_F(EditTest, InvalidNumberInAGridCellKeepsTheEditorOpen) {
    const int azimuth = ColumnOf(grid, 7);
    ASSERT_GT(azimuth, 0);
    const std::vector<ShotRecord> before(survey().Shots.begin(), survey().Shots.end());
    // Row 2 is Shots[1], the record compared at the end.
    QLineEdit* editor = OpenEditor(grid, azimuth, 2);
    ASSERT_NE(editor, nullptr);
    editor->setText("abc");
    QTest::keyClick(editor, Qt::Key_Return);
    RunQueued();
    EXPECT_EQ(prompts.Count("warning"), 1);
    EXPECT_EQ(prompts.asked.back().text, "Invalid floating point number");
    // The editor is looked up again through the model index, as the earlier pointer need not be
    // the widget now in the cell. Finding "abc" in it shows the entry was kept for correcting.
    auto* again =
        qobject_cast<QLineEdit*>(grid->DataGrid->indexWidget(grid->cells()->index(1, azimuth - 1)));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->text(), "abc");
    EXPECT_EQ(survey().Shots[1].azimuth, before[1].azimuth);
    EXPECT_FALSE(workspace.undo.CanUndo());
}

TEST_F(EditTest, OtherCellsDoNotOpenForEditing) {
    // Picks column 1, or column 2 if the depth happens to be in column 1. The check after it makes
    // sure the choice did not land on the azimuth, which does open.
    const int other = ColumnOf(grid, 2) == 1 ? 2 : 1;
    ASSERT_NE(grid->cells()->FieldCode(other), 7);
    EXPECT_EQ(OpenEditor(grid, other, 2), nullptr);
}

TEST_F(EditTest, RightClickOnAGridRowThenDeleteDeletesThatShot) {
    const int32_t id = survey().Shots[6].shotId;
    const int count = survey().ShotCount();
    prompts.answers = {Answer::Yes};
    // Row 7 holds Shots[6], which is why SelectedIndex is expected to be 6 after the click.
    const QPoint at = CellCentre(grid, 1, 7);
    QTest::mouseMove(grid->DataGrid->viewport(), at);
    QTest::mouseClick(grid->DataGrid->viewport(), Qt::RightButton, {}, at);
    Settle();
    EXPECT_EQ(popup->SelectedIndex, 6);
    // Records which view the click came from. The deletion must then leave the grid in front,
    // whereas an edit started from the chart leaves the display window there.
    EXPECT_FALSE(popup->LastClickInChart);
    ASSERT_TRUE(popup->DisplayPopupDelete->isEnabled());
    popup->close();
    popup->DisplayPopupDelete->trigger();
    RunQueued();
    EXPECT_EQ(survey().ShotCount(), count - 1);
    // Searches by id, because after the deletion index 6 belongs to the following shot.
    for (const ShotRecord& s : survey().Shots) EXPECT_NE(s.shotId, id);
    EXPECT_EQ(grid->cells()->GridRowCount(), count);  // title row + one fewer
    EXPECT_EQ(form->activeChild(), grid);
}

TEST_F(EditTest, DraggedBlockAcrossEveryColumnCopiesAsCells) {
    const int last = grid->cells()->GridColumnCount() - 1;
    QTest::mousePress(grid->DataGrid->viewport(), Qt::LeftButton, {}, CellCentre(grid, 1, 2));
    QTest::mouseMove(grid->DataGrid->viewport(), CellCentre(grid, last, 3));
    QTest::mouseRelease(grid->DataGrid->viewport(), Qt::LeftButton, {}, CellCentre(grid, last, 3));
    // The selection is in grid coordinates, with columns as x and rows as y, and both corners are
    // included: rows 2 and 3 across all columns.
    EXPECT_EQ(grid->Selection(), QRect(QPoint(1, 2), QPoint(last, 3)));
    // Covering every column by dragging must still copy plain cells, so the text starts with the
    // first cell's value and not with an empty leading field.
    EXPECT_FALSE(grid->SelectionText().startsWith('\t'));
    // Select All, then a keyboard move: a single cell again.
    grid->EditSelectAll();
    EXPECT_TRUE(grid->AllSelected);
    QTest::keyClick(grid->DataGrid, Qt::Key_Down);
    EXPECT_FALSE(grid->AllSelected);
    // Left equal to right means the selection is one column wide again.
    EXPECT_EQ(grid->Selection().left(), grid->Selection().right());
}

// After every change made in the windows the survey, the views' geometry and
// the status line are what a recompute of the whole survey gives: the
// recompute that follows a single change starts where it is and must not
// leave anything behind.
TEST_F(EditTest, EveryChangeLeavesWhatAWholeRecomputeGives) {
    workspace.settings.CheckField = true;  // flagged shots to count and move
    // Taking the normal from shot 20 itself gives a reference that fits the sample, with that shot
    // exactly on it.
    workspace.settings.MagFieldNormal = survey().Shots[20].magField;
    workspace.settings.MagFieldSpread = 0.05;
    // The settings were changed directly in the workspace, so the survey and plot have to be
    // brought in line before the first comparison.
    display->RecomputeAndPlot();
    const int azimuth = ColumnOf(grid, 7);
    const int depth = ColumnOf(grid, 2);
    ASSERT_GT(azimuth, 0);
    ASSERT_GT(depth, 0);

    // Recomputes a copy of the survey in full and compares it with what the window holds after its
    // own update. The trace adds the step's name to a failure, which matters because one check
    // serves ten steps.
    const auto expectWhole = [&](const std::string& step) {
        SCOPED_TRACE(step);
        Settle();
        velarn::Survey whole = survey();
        velarn::PlotGeometry w;
        ASSERT_TRUE(velarn::RecomputeSurvey(whole, workspace.header, workspace.settings, w));
        ASSERT_EQ(whole.ShotCount(), survey().ShotCount());
        // Records are compared byte for byte, so even a last-digit rounding difference fails and
        // new plain fields are covered without a change here. A member holding a pointer would
        // break this, as copies would differ in address.
        for (int i = 0; i < whole.ShotCount(); ++i)
            ASSERT_EQ(std::memcmp(&whole.Shots[i], &survey().Shots[i], sizeof(ShotRecord)), 0)
                << "shot " << i;
        ASSERT_EQ(whole.PathPoints, survey().PathPoints);
        const velarn::PlotGeometry& g = display->geometry();
        EXPECT_EQ(g.shots, w.shots);
        EXPECT_EQ(g.outOfTolerance, w.outOfTolerance);
        EXPECT_EQ(g.path, w.path);
        EXPECT_EQ(g.easting.min, w.easting.min);
        EXPECT_EQ(g.elevation.max, w.elevation.max);
        const velarn::SurveyStatus status = velarn::DescribeSurvey(whole, workspace.settings);
        EXPECT_EQ(display->ShotsPanel->text().toStdString(), status.shots);
        EXPECT_EQ(display->TolerancePanel->text().toStdString(), status.tolerance);
    };
    const auto typeInto = [&](int column, int row, double value) {
        QLineEdit* editor = OpenEditor(grid, column, row);
        ASSERT_NE(editor, nullptr);
        editor->setText(QString::number(value, 'f', 2));
        QTest::keyClick(editor, Qt::Key_Return);
        RunQueued();
    };
    const auto undo = [&] {
        form->UpdateCommands();
        form->ActionEditUndo->trigger();
    };
    const auto redo = [&] {
        form->UpdateCommands();
        form->ActionEditRedo->trigger();
    };

    // Row 1 is the first shot, so there is no earlier shot for the recompute to start from.
    typeInto(azimuth, 1, 123.45);
    expectWhole("azimuth of the first shot");
    typeInto(azimuth, 30, 200);
    expectWhole("azimuth in the middle");
    // Row 12 is Shots[11]. Its new depth lies 0.5 beyond Shots[40], so it moves behind that shot
    // and those between shift up by one. The recompute then has to start from the old place, not
    // the new one.
    typeInto(depth, 12, survey().Shots[40].depth + 0.5);
    expectWhole("depth moved forward");
    undo();
    expectWhole("depth edit undone");
    redo();
    expectWhole("depth edit redone");
    // Sets the selection and calls the handler directly, skipping the mouse, so shots can be
    // deleted without first finding their markers on screen.
    const auto deleteShot = [&](int shot) {
        prompts.answers = {Answer::Yes};
        popup->SelectedIndex = shot;
        popup->DisplayPopupDeleteClick();
        RunQueued();
    };
    deleteShot(20);
    expectWhole("shot deleted");
    undo();
    expectWhole("deletion undone");
    redo();
    expectWhole("deletion redone");
    // The other edge: no shot follows the deleted one, so the recompute has nothing after it to
    // work on, yet the path, ranges and status line must still shrink.
    deleteShot(survey().ShotCount() - 1);
    expectWhole("last shot deleted");
    // Puts a shot back at the very end of the list, where it has to be appended rather than
    // inserted before another.
    undo();
    expectWhole("last shot back");
}
