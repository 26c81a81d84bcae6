// The two survey windows as they open in the main window on usual screens:
// every grid column in view beside the plot, the header's texts whole; in the
// small first-start window, both inside the visible area, following the main
// window until the user places them.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <functional>
#include <memory>

#include "app/shell/main_form.h"
#include "app/survey/display_form.h"
#include "app/survey/grid_form.h"
#include "app/survey/header_panel.h"
#include "shell_test_support.h"

namespace {

// The size is given to the main window itself, which stands in for a maximised window on such a
// screen.
struct ScreenCase {
    const char* name;
    QSize size;
};

class SurveyWindowsOnScreen : public ::testing::TestWithParam<ScreenCase> {};

// The text fits the edit without scrolling.
bool ShowsWhole(const QLineEdit* edit) {
    // An edit with 120 pixels inside its frame and no text margins has room for a text of 116
    // pixels.
    const int room = edit->contentsRect().width() - edit->textMargins().left() -
                     edit->textMargins().right() - 4;  // the edit's own inner margins
    return edit->fontMetrics().horizontalAdvance(edit->text()) <= room;
}

TEST_P(SurveyWindowsOnScreen, EveryGridColumnAndTheCommentShow) {
    shelltest::Scratch scratch;
    shelltest::ScriptedPrompts prompts;
    // The survey and the settings file both lie in the scratch directory, so the form works on a
    // copy and not on settings stored elsewhere.
    scratch.CopySample("magnetic_interference.raw", "m.raw");
    velarn::Workspace workspace;
    TMainForm form(workspace, scratch.SettingsPath(), &prompts);
    form.resize(GetParam().size);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_TRUE(form.OpenSurvey(scratch.Path("m.raw")));
    QCoreApplication::processEvents();

    TGridForm* grid = form.gridForm();
    ASSERT_NE(grid, nullptr);
    QTableView* view = grid->DataGrid;
    const int last = view->model()->columnCount() - 1;
    ASSERT_GE(last, 8);
    // Position plus size is the first pixel after the last column. A column at 400 that is 60 wide
    // ends at 460, so the two checks below accept a viewport from 460 to 500 pixels wide.
    const int right = view->horizontalHeader()->sectionViewportPosition(last) +
                      view->horizontalHeader()->sectionSize(last);
    EXPECT_LE(right, view->viewport()->width())
        << "the last column ends at " << right << " of " << view->viewport()->width();
    // and no room left empty beside it that the views could use.
    EXPECT_LE(view->viewport()->width() - right, 40)
        << "the last column ends at " << right << " of " << view->viewport()->width();
    // Each window wholly inside the area, side by side.
    const QRect area = form.MdiArea->viewport()->rect();
    for (QMdiSubWindow* sub : form.MdiArea->subWindowList())
        EXPECT_TRUE(area.contains(sub->geometry())) << sub->windowTitle().toStdString();

    auto* display = qobject_cast<TDisplayForm*>(form.MdiArea->subWindowList().at(0)->widget());
    ASSERT_NE(display, nullptr);
    const HeaderPanel* header = display->headerPanel();
    // Checks that the sample's header reached the panel; an empty edit would pass the width check
    // whatever its size.
    EXPECT_EQ(header->CommentEdit->text(), "Casing to 15 m, rods nearby");
    for (const QLineEdit* edit : {header->CommentEdit, header->ClientEdit, header->SiteEdit,
                                  header->DateEdit, header->DeclEdit})
        EXPECT_TRUE(ShowsWhole(edit)) << edit->objectName().toStdString() << " "
                                      << edit->text().toStdString() << " in "
                                      << edit->width();
}

INSTANTIATE_TEST_SUITE_P(Screens, SurveyWindowsOnScreen,
                         ::testing::Values(ScreenCase{"Laptop1280x800", QSize(1280, 800)},
                                           ScreenCase{"Desktop1920x1080", QSize(1920, 1080)}),
                         [](const ::testing::TestParamInfo<ScreenCase>& info) {
                             return info.param.name;
                         });

// A main window at the first-start placement (no stored Position) with a
// sample open in it.
class FirstStart : public ::testing::Test {
protected:
    void SetUp() override {
        scratch.CopySample("magnetic_interference.raw", "m.raw");
        form = std::make_unique<TMainForm>(workspace, scratch.SettingsPath(), &prompts);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        // The later tests depend on starting small: in a larger frame the views would fit without
        // scrolling.
        ASSERT_EQ(form->frameGeometry().size(), QSize(500, 300));
        ASSERT_TRUE(form->OpenSurvey(scratch.Path("m.raw")));
        QCoreApplication::processEvents();
        ASSERT_EQ(form->MdiArea->subWindowList().size(), 2);
    }
    QRect Area() const { return form->MdiArea->viewport()->rect(); }
    // Index 0 is the display and 1 the grid, the order in which PlacedCase::place receives them.
    QMdiSubWindow* Sub(int i) const { return form->MdiArea->subWindowList().at(i); }
    void ResizeMain(QSize size) {
        form->resize(size);
        // Child windows may be placed again by events that follow the resize, so these are handled
        // before any geometry is read.
        QCoreApplication::processEvents();
    }

    shelltest::Scratch scratch;
    shelltest::ScriptedPrompts prompts;
    velarn::Workspace workspace;
    // Declared last and so destroyed first: the form was given the workspace and a pointer to the
    // prompts, which have to outlive it.
    std::unique_ptr<TMainForm> form;
};

TEST_F(FirstStart, SurveyWindowsOpenInsideTheVisibleArea) {
    for (QMdiSubWindow* sub : form->MdiArea->subWindowList())
        EXPECT_TRUE(Area().contains(sub->geometry()))
            << sub->windowTitle().toStdString() << " at " << sub->geometry().width() << "x"
            << sub->geometry().height() << " in " << Area().width() << "x" << Area().height();
    EXPECT_EQ(form->MdiArea->horizontalScrollBar()->maximum(), 0) << "nothing lies beyond it";
    EXPECT_EQ(form->MdiArea->verticalScrollBar()->maximum(), 0);
    // QRect::right() is the last pixel inside. A window 250 wide at 0 ends at 249, so its
    // neighbour must start at 250, with neither gap nor overlap.
    EXPECT_EQ(Sub(0)->geometry().right() + 1, Sub(1)->geometry().left()) << "side by side";

    // Inside the display window every view is reached by scrolling.
    auto* display = form->displayForm();
    auto* scroll = display->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // What can be reached is the visible part plus the scroll range: 240 visible pixels and a
    // maximum of 400 reach 640.
    const QSize reach(scroll->viewport()->width() + scroll->horizontalScrollBar()->maximum(),
                      scroll->viewport()->height() + scroll->verticalScrollBar()->maximum());
    for (const ViewPanel* panel :
         {display->NSPanel, display->WEPanel, display->PlanPanel, display->ThreeDPanel}) {
        EXPECT_LE(panel->geometry().right() + 1, reach.width()) << panel->objectName().toStdString();
        EXPECT_LE(panel->geometry().bottom() + 1, reach.height()) << panel->objectName().toStdString();
    }
}

// What the user did to the survey windows before the main window was made larger.
struct PlacedCase {
    const char* name;
    // Runs before the main window grows and plays the user's part by moving or resizing a window,
    // or by doing nothing.
    std::function<void(QMdiSubWindow* display, QMdiSubWindow* grid)> place;
    bool follows;  // the windows grow with the area
};

class FirstStartThenLarger : public FirstStart, public ::testing::WithParamInterface<PlacedCase> {};

TEST_P(FirstStartThenLarger, SurveyWindowsFollowTheAreaUntilTheUserPlacesThem) {
    GetParam().place(Sub(0), Sub(1));
    QCoreApplication::processEvents();
    // Taken after the placement and before the resize, so a placed window is held to where the
    // user left it.
    const QRect displayBefore = Sub(0)->geometry();
    const QRect gridBefore = Sub(1)->geometry();

    ResizeMain(QSize(1280, 760));
    if (GetParam().follows) {
        EXPECT_EQ(Sub(0)->geometry().topLeft(), QPoint(0, 0));
        EXPECT_EQ(Sub(0)->geometry().height(), Area().height());
        // Both sides are last pixels inside, so they are compared without adding one.
        EXPECT_EQ(Sub(1)->geometry().right(), Area().right()) << "the grid reaches the right edge";
        EXPECT_EQ(Sub(0)->geometry().right() + 1, Sub(1)->geometry().left());
        EXPECT_GT(Sub(0)->geometry().width(), displayBefore.width());
    } else {
        // Placing either window stops both from following: GridMoved touches only the grid, yet
        // the display must keep its geometry too.
        EXPECT_EQ(Sub(0)->geometry(), displayBefore);
        EXPECT_EQ(Sub(1)->geometry(), gridBefore);
    }

    // Made small again, the area scrolls to every corner of both windows.
    ResizeMain(QSize(400, 260));
    QMdiArea* mdi = form->MdiArea;
    for (QMdiSubWindow* sub : {Sub(0), Sub(1)}) {
        // Scrolling shifts the windows themselves, so the scroll values are added back to get a
        // position in the whole content. A window at -30 with the bar at 30 lies at 0.
        const QRect g = sub->geometry().translated(mdi->horizontalScrollBar()->value(),
                                                   mdi->verticalScrollBar()->value());
        // The far edge must not pass the visible width plus the scroll range, or part of the
        // window could never be brought into view.
        EXPECT_LE(g.right() + 1, Area().width() + mdi->horizontalScrollBar()->maximum())
            << sub->windowTitle().toStdString();
        EXPECT_LE(g.bottom() + 1, Area().height() + mdi->verticalScrollBar()->maximum())
            << sub->windowTitle().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Placements, FirstStartThenLarger,
    ::testing::Values(
        PlacedCase{"Untouched", [](QMdiSubWindow*, QMdiSubWindow*) {}, true},
        PlacedCase{"GridMoved",
                   [](QMdiSubWindow*, QMdiSubWindow* grid) { grid->move(grid->pos() + QPoint(30, 20)); },
                   false},
        PlacedCase{"DisplayResized",
                   [](QMdiSubWindow* display, QMdiSubWindow*) {
                       // A change of size without a move must count as placing the window as well.
                       display->resize(display->size() + QSize(60, 40));
                   },
                   false}),
    [](const ::testing::TestParamInfo<PlacedCase>& info) { return info.param.name; });

}  // namespace

namespace {

// Leaving the grid recomputes what was typed in it; that must not bring the
// grid back over the window the user went to (Ctrl+P then printed the table).
TEST(SurveyWindowFocus, LeavingTheGridForThePlotLeavesThePlotActive) {
    shelltest::Scratch scratch;
    shelltest::ScriptedPrompts prompts;
    scratch.CopySample("curved_mining_hole.raw", "h.raw");
    velarn::Workspace workspace;
    TMainForm form(workspace, scratch.SettingsPath(), &prompts);
    form.resize(1280, 800);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_TRUE(form.OpenSurvey(scratch.Path("h.raw")));
    QCoreApplication::processEvents();
    TGridForm* grid = form.gridForm();
    TDisplayForm* display = form.displayForm();
    ASSERT_NE(grid, nullptr);
    ASSERT_NE(display, nullptr);
    auto subOf = [&](QWidget* w) {
        // The area's windows are wrappers, so the one wanted is found by the form it holds.
        for (QMdiSubWindow* sub : form.MdiArea->subWindowList())
            if (sub->widget() == w) return sub;
        // The cast gives both returns of the lambda the same type, which its deduced return type
        // requires.
        return static_cast<QMdiSubWindow*>(nullptr);
    };
    form.MdiArea->setActiveSubWindow(subOf(grid));
    // The grid must really hold the focus, since it is the loss of focus that sets off the work on
    // leaving it.
    grid->DataGrid->setFocus(Qt::MouseFocusReason);
    QCoreApplication::processEvents();
    ASSERT_EQ(form.MdiArea->activeSubWindow(), subOf(grid));

    form.MdiArea->setActiveSubWindow(subOf(display));  // a click on the plot window
    // Several rounds, because an activation that brought the grid back could be queued by an event
    // handled in an earlier one.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(form.MdiArea->activeSubWindow(), subOf(display));
}

}  // namespace
