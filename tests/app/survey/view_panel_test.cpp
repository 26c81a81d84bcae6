// The display window's panels driven by the mouse, offscreen: moving a panel
// by its Move button, resizing it by its edges, turning and zooming the 3-D
// view, the Marks buttons.
#include "app/survey/view_panel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QScatterSeries>
#include <QScrollArea>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "app/survey/display_form.h"
#include "app/survey/header_panel.h"
#include "app/survey/profile_chart.h"
#include "app/survey/view_3d.h"
#include "core/probe/probe_file.h"
#include "shell_test_support.h"

namespace {

// A real survey in a display window of its own, shown offscreen.
class PanelTest : public ::testing::Test {
protected:
    // Each test gets its own survey and window. A failed assertion here ends SetUp, and GoogleTest
    // then skips the test's body, so no test runs on a missing form.
    void SetUp() override {
        shelltest::ScriptedPrompts prompts;
        std::vector<velarn::ShotRecord> shots;
        const std::string path = std::string(VELARN_SAMPLES) + "/curved_mining_hole.raw";
        ASSERT_TRUE(velarn::ReadSurveyFile(path, ws, prompts, shots, velarn::PairChoice::Raw));
        form = std::make_unique<TDisplayForm>(ws, std::move(shots));
        form->resize(1000, 760);
        form->RecomputeAndPlot();
        form->show();
        // The tests below read and compare panel geometry, so the window must be on screen first.
        // The events still queued after the timer's handler are delivered here too, not in the
        // middle of a drag.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        form->DisplayTimerTimer();
        QCoreApplication::processEvents();
    }

    QWidget* desk() const { return form->NSPanel->parentWidget(); }
    // QRect::bottom() is the last row inside the header, not the one after it. The first free row
    // for a panel is therefore headerBottom() + 1.
    int headerBottom() const { return form->headerPanel()->geometry().bottom(); }

    // A drag with the left button on `control`: pressed at `from` (the
    // control's coordinates), then the mouse at each of `path`, given as
    // offsets from the press on the desk (so a control that moves under the
    // mouse reports where the mouse is on it), then released.
    void Drag(QWidget* control, QPoint from, const std::vector<QPoint>& path,
              Qt::MouseButton button = Qt::LeftButton) {
        // The press is fixed in desk coordinates before anything moves, because the desk stays put
        // while the control may travel with its panel.
        const QPoint pressOnDesk = control->mapTo(desk(), from);
        QTest::mousePress(control, button, {}, from);
        QPoint last = from;
        for (const QPoint& step : path) {
            // Mapped afresh at each step, since the previous one may have moved the control. With
            // a Move button pressed at (10, 8) and steps (20, 5) and (50, 30), the panel has
            // already gone (20, 5) by the second step, so the button sees the mouse at (40, 33),
            // not (60, 38).
            last = control->mapFrom(desk(), pressOnDesk + step);
            QTest::mouseMove(control, last);
        }
        // With an empty path `last` is still `from`, so the drag is a press and a release on the
        // spot.
        QTest::mouseRelease(control, button, {}, last);
    }

    // The mouse over `control` with no button held.
    static void Hover(QWidget* control, QPoint at) {
        QMouseEvent move(QEvent::MouseMove, at, control->mapToGlobal(at), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        // sendEvent delivers the move before it returns, so a test can read the cursor on its next
        // line. The event goes straight to `control`, wherever the real mouse pointer is.
        QApplication::sendEvent(control, &move);
    }

    // Declared before the form, so it is destroyed after it: the form is built on this workspace.
    velarn::Workspace ws;
    std::unique_ptr<TDisplayForm> form;
};

TEST_F(PanelTest, MoveButtonDragsThePanelAndBringsItToTheFront) {
    ViewPanel* panel = form->NSPanel;
    const QRect before = panel->geometry();
    EXPECT_EQ(form->NSButtonMove->text(), "Move");
    EXPECT_EQ(form->NSButtonMove->cursor().shape(), Qt::SizeAllCursor);
    EXPECT_FALSE(form->PanelsArranged());

    // Steps count from the press and do not add up: the panel ends 50 right and 30 down, not 70
    // and 35.
    Drag(form->NSButtonMove, {10, 8}, {{20, 5}, {50, 30}});
    EXPECT_EQ(panel->geometry(), before.translated(50, 30));
    // Qt keeps sibling widgets in stacking order and raising one puts it at the end of its
    // parent's children, so the last child is the topmost.
    EXPECT_EQ(desk()->children().last(), panel) << "the dragged panel lies on top";
    EXPECT_FALSE(form->LeftDragging);
    EXPECT_TRUE(form->PanelsArranged());

    // The window's size no longer lays the panels out; the desk grows to
    // hold every panel, so scrolling reaches them.
    form->resize(900, 700);
    QCoreApplication::processEvents();
    EXPECT_EQ(panel->geometry(), before.translated(50, 30));
    Drag(form->ThreeDButtonMove, {10, 8}, {{600, 400}});
    // QRect::right() is x + width - 1, so a desk that holds the whole panel is at least one pixel
    // wider than that number. The same goes for bottom() and the height.
    EXPECT_GE(desk()->width(), form->ThreeDPanel->geometry().right() + 1);
    EXPECT_GE(desk()->height(), form->ThreeDPanel->geometry().bottom() + 1);
}

TEST_F(PanelTest, SecondPressOfADoubleClickStillDrags) {
    ViewPanel* panel = form->PlanPanel;
    const QRect before = panel->geometry();
    QTest::mouseClick(form->PlanButtonMove, Qt::LeftButton, {}, {10, 8});
    // Qt reports the second press of a double click as MouseButtonDblClick instead of
    // MouseButtonPress. A button that began its drags only on the ordinary press would leave the
    // panel where it was.
    QTest::mouseDClick(form->PlanButtonMove, Qt::LeftButton, {}, {10, 8});
    QTest::mouseMove(form->PlanButtonMove, {40, 28});
    QTest::mouseRelease(form->PlanButtonMove, Qt::LeftButton, {}, {40, 28});
    // The single move goes from (10, 8) to (40, 28), hence 30 and 20. `before` was taken ahead of
    // the first click, so this also checks that a click alone shifts nothing.
    EXPECT_EQ(panel->geometry(), before.translated(30, 20));
}

TEST_F(PanelTest, MovedPanelStaysOnTheDeskBelowTheHeader) {
    ViewPanel* panel = form->ThreeDPanel;
    Drag(form->ThreeDButtonMove, {10, 8}, {{-3000, -3000}});
    // A drag far past the corner is held at the desk's left edge and at the first row under the
    // header, each direction on its own limit.
    EXPECT_EQ(panel->pos(), QPoint(0, headerBottom() + 1));
}

TEST_F(PanelTest, RightButtonMovesNothingAndBlocksALeftDrag) {
    ViewPanel* panel = form->WEPanel;
    const QRect before = panel->geometry();
    Drag(form->WEButtonMove, {10, 8}, {{40, 40}}, Qt::RightButton);
    EXPECT_EQ(panel->geometry(), before);

    // A left press while the right button's drag lasts starts no drag.
    QTest::mousePress(form->WEButtonMove, Qt::RightButton, {}, {10, 8});
    EXPECT_TRUE(form->RightDragging);
    QTest::mousePress(form->WEButtonMove, Qt::LeftButton, {}, {10, 8});
    QTest::mouseMove(form->WEButtonMove, {60, 40});
    // Checked while both buttons are still down, so a left drag that had started would show here.
    EXPECT_EQ(panel->geometry(), before);
    // The left button goes up first, while the right one's drag is still on. Both flags must be
    // clear once the right one is up as well.
    QTest::mouseRelease(form->WEButtonMove, Qt::LeftButton, {}, {60, 40});
    QTest::mouseRelease(form->WEButtonMove, Qt::RightButton, {}, {60, 40});
    EXPECT_FALSE(form->RightDragging);
    EXPECT_FALSE(form->LeftDragging);
}

// --- Resizing by the edge zones ----------------------------------------------

// Where on a panel w x h each zone is pressed: in the panel's own border, 5
// pixels from its edges (the bottom one beside the buttons).
QPoint ZonePoint(PanelZone zone, int w, int h) {
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when a zone is added.
    switch (zone) {
        case PanelZone::TopLeft:
            return {5, 5};
        case PanelZone::BottomLeft:
            return {5, h - 5};
        case PanelZone::Left:
            return {5, h / 2};
        case PanelZone::TopRight:
            return {w - 5, 5};
        case PanelZone::BottomRight:
            return {w - 5, h - 5};
        case PanelZone::Right:
            return {w - 5, h / 2};
        case PanelZone::Top:
            return {w / 2, 5};
        case PanelZone::Bottom:
            return {w / 2, h - 5};
        case PanelZone::Inside:
            return {w / 2, h - 22};  // the button bar, beside the buttons
    }
    return {};
}

struct EdgeCase {
    const char* name;
    PanelZone zone;
    QPoint move;  // one step of the mouse
    // How far each edge goes: left, top, right, bottom.
    int left, top, right, bottom;
    Qt::CursorShape cursor;
};

// Moves of a single edge also carry a few pixels in the other direction, which must have no
// effect: LeftOut moves by (-30, 7), yet only the left edge shifts. Corners take both parts of the
// move, each on its own edge.
const EdgeCase kEdgeCases[] = {
    {"LeftOut", PanelZone::Left, {-30, 7}, -30, 0, 0, 0, Qt::SizeHorCursor},
    {"LeftIn", PanelZone::Left, {30, 7}, 30, 0, 0, 0, Qt::SizeHorCursor},
    {"RightOut", PanelZone::Right, {30, -7}, 0, 0, 30, 0, Qt::SizeHorCursor},
    {"RightIn", PanelZone::Right, {-30, -7}, 0, 0, -30, 0, Qt::SizeHorCursor},
    {"TopUp", PanelZone::Top, {9, -25}, 0, -25, 0, 0, Qt::SizeVerCursor},
    {"BottomDown", PanelZone::Bottom, {9, 25}, 0, 0, 0, 25, Qt::SizeVerCursor},
    {"BottomUp", PanelZone::Bottom, {9, -25}, 0, 0, 0, -25, Qt::SizeVerCursor},
    {"TopLeftOut", PanelZone::TopLeft, {-20, -10}, -20, -10, 0, 0, Qt::SizeFDiagCursor},
    {"BottomLeftOut", PanelZone::BottomLeft, {-20, 10}, -20, 0, 0, 10, Qt::SizeBDiagCursor},
    {"TopRightOut", PanelZone::TopRight, {20, -10}, 0, -10, 20, 0, Qt::SizeBDiagCursor},
    {"BottomRightOut", PanelZone::BottomRight, {20, 10}, 0, 0, 20, 10, Qt::SizeFDiagCursor},
    {"BottomRightIn", PanelZone::BottomRight, {-20, -10}, 0, 0, -20, -10, Qt::SizeFDiagCursor},
    {"InsideMovesNothing", PanelZone::Inside, {40, 40}, 0, 0, 0, 0, Qt::ArrowCursor},
};

// TEST_P needs a fixture that is both a Test and a WithParamInterface. Inheriting from the two
// keeps PanelTest's window and helpers, and adds GetParam().
class PanelEdge : public PanelTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(PanelEdge, MovesItsEdgesAndShowsItsCursor) {
    const EdgeCase& c = GetParam();
    ViewPanel* panel = form->NSPanel;
    // The place leaves room for the largest outward moves in the table, 30 left and 25 up, before
    // the desk's edge or the header stops them. The size stays above 100 pixels after each inward
    // move, so the shrinking rule does not interfere.
    panel->setGeometry(200, headerBottom() + 80, 300, 220);
    const QRect before = panel->geometry();
    const QPoint at = ZonePoint(c.zone, before.width(), before.height());
    // Ties the hand-picked point to the panel's own zone function. If the zones change size, the
    // test stops here and does not go on to measure another zone's behaviour.
    ASSERT_EQ(PanelZoneAt(at.x(), at.y(), before.width(), before.height()), c.zone);

    // Clears a cursor left from before, so the shape read next comes from this hover.
    panel->unsetCursor();
    Hover(panel, at);
    EXPECT_EQ(panel->cursor().shape(), c.cursor) << "before any button goes down";

    Drag(panel, at, {c.move});
    const QRect after = panel->geometry();
    // All four edges are compared, not just the size, so a panel that moved as a whole while
    // keeping its size would fail.
    EXPECT_EQ(after.left() - before.left(), c.left);
    EXPECT_EQ(after.top() - before.top(), c.top);
    EXPECT_EQ(after.right() - before.right(), c.right);
    EXPECT_EQ(after.bottom() - before.bottom(), c.bottom);
}

INSTANTIATE_TEST_SUITE_P(Zones, PanelEdge, ::testing::ValuesIn(kEdgeCases),
                         [](const ::testing::TestParamInfo<EdgeCase>& info) {
                             // The name becomes part of the test's name, so it must be unique in
                             // the table and made of letters, digits or underscores.
                             return std::string(info.param.name);
                         });

// A panel shrinks only while it is wider (higher) than 100 pixels.
struct ShrinkCase {
    const char* name;
    PanelZone zone;
    QSize size;                // the panel's before the drag
    std::vector<QPoint> path;  // the mouse's steps from the press
    QSize expected;
};

// The rule looks at the size before each step. From 101, a step to -60 gives 41; at 41 the step to
// -80 is refused. From 100 the step to -10 is refused, but the later one to +15 gives 115, not
// 125, because offsets count from the press even after a refused step.
const ShrinkCase kShrinkCases[] = {
    {"Width101NarrowedOnceThenNoFurther",
     PanelZone::Right,
     {101, 200},
     {{-60, 0}, {-80, 0}},
     {41, 200}},
    {"Width101NarrowedOnceByTheLeftEdge",
     PanelZone::Left,
     {101, 200},
     {{60, 0}, {80, 0}},
     {41, 200}},
    {"Width100OnlyWidens", PanelZone::Right, {100, 200}, {{-10, 0}, {15, 0}}, {115, 200}},
    {"Height101LoweredOnceThenNoFurther",
     PanelZone::Bottom,
     {200, 101},
     {{0, -60}, {0, -80}},
     {200, 41}},
    {"Height101LoweredOnceByTheTopEdge", PanelZone::Top, {200, 101}, {{0, 60}, {0, 80}}, {200, 41}},
    {"RightOutAndBackKeepsTheWidth", PanelZone::Right, {300, 200}, {{30, 0}, {0, 0}}, {300, 200}},
    {"BottomOutAndBackKeepsTheHeight",
     PanelZone::Bottom,
     {300, 200},
     {{0, 30}, {0, 0}},
     {300, 200}},
    // One large step would turn the panel inside out; it stops where both
    // edge zones still fit.
    {"LargeStepStopsAtTheSmallestPanel", PanelZone::Right, {101, 200}, {{-300, 0}}, {40, 200}},
    {"LargeStepOfTheTopEdgeStopsThere", PanelZone::Top, {200, 101}, {{0, 300}}, {200, 40}},
};

class PanelShrink : public PanelTest, public ::testing::WithParamInterface<ShrinkCase> {};

TEST_P(PanelShrink, FollowsTheHundredPixelRule) {
    const ShrinkCase& c = GetParam();
    ViewPanel* panel = form->NSPanel;
    // The offset from the desk's edge and the header gives the near edges room, so only the size
    // rule limits the drag.
    panel->setGeometry(QRect(QPoint(300, headerBottom() + 100), c.size));
    const QRect before = panel->geometry();
    Drag(panel, ZonePoint(c.zone, c.size.width(), c.size.height()), c.path);
    EXPECT_EQ(panel->size(), c.expected);
    // The far edge stays where it was when the near one moves.
    if (c.zone == PanelZone::Left) {
        EXPECT_EQ(panel->geometry().right(), before.right());
    }
    if (c.zone == PanelZone::Top) {
        EXPECT_EQ(panel->geometry().bottom(), before.bottom());
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PanelShrink, ::testing::ValuesIn(kShrinkCases),
                         [](const ::testing::TestParamInfo<ShrinkCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(PanelTest, LeftEdgeStopsAtTheDesksEdge) {
    ViewPanel* panel = form->PlanPanel;
    panel->setGeometry(30, headerBottom() + 50, 300, 200);
    Drag(panel, {5, 100}, {{-200, 0}});
    // The left edge can travel only 30 pixels of the 200 asked for. The width grows by just those
    // 30, to 330, so the right edge stays in place.
    EXPECT_EQ(panel->geometry(), QRect(0, headerBottom() + 50, 330, 200));
}

// --- Turning and zooming the 3-D view ----------------------------------------

struct TurnCase {
    const char* name;
    bool zoomButton;  // else Rotate
    QPoint move;
    int rotation, elevation, zoom;
};

// A rotate drag counts from rotation 315 and elevation 345, one degree a pixel, and each is held
// between 270 and 360: (10, -5) gives 325 and 340. A zoom drag counts from 82, one per cent a
// pixel upwards, held between 50 and 100: ten up gives 92, and the 30 sideways are ignored.
// Rotating leaves the zoom at 80.
const TurnCase kTurnCases[] = {
    {"RotateSlightlyRightAndUp", false, {10, -5}, 325, 340, 80},
    {"RotateFarLeft", false, {-500, 0}, 270, 345, 80},
    {"RotateFarRight", false, {500, 0}, 360, 345, 80},
    {"RotateFarDown", false, {0, 500}, 315, 360, 80},
    {"RotateFarUp", false, {0, -500}, 315, 270, 80},
    {"ZoomUpTen", true, {30, -10}, 315, 345, 92},
    {"ZoomUpHundred", true, {0, -100}, 315, 345, 100},
    {"ZoomDownHundred", true, {0, 100}, 315, 345, 50},
};

class ThreeDTurn : public PanelTest, public ::testing::WithParamInterface<TurnCase> {};

TEST_P(ThreeDTurn, StaysWithinItsLimits) {
    const TurnCase& c = GetParam();
    QPushButton* button = c.zoomButton ? form->ThreeDButtonZoom : form->ThreeDButtonRotate;
    EXPECT_EQ(button->text(), c.zoomButton ? "Zoom" : "Rotate");
    Drag(button, {20, 10}, {c.move});
    // All three values are checked in each case, so a drag on one button that disturbed the
    // other's setting would fail.
    EXPECT_EQ(form->ThreeDChart->Rotation(), c.rotation);
    EXPECT_EQ(form->ThreeDChart->Elevation(), c.elevation);
    EXPECT_EQ(form->ThreeDChart->Zoom(), c.zoom);
}

INSTANTIATE_TEST_SUITE_P(Drags, ThreeDTurn, ::testing::ValuesIn(kTurnCases),
                         [](const ::testing::TestParamInfo<TurnCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(PanelTest, EveryRotateDragStartsFromTheSameView) {
    View3D* view = form->ThreeDChart;
    const QImage first = view->grab().toImage();
    Drag(form->ThreeDButtonRotate, {20, 10}, {{500, -500}});
    // Both angles must be at their limits first. Otherwise the small drag below could not tell a
    // fresh start from one that continues the last.
    ASSERT_EQ(view->Rotation(), 360);
    ASSERT_EQ(view->Elevation(), 270);
    EXPECT_NE(view->grab().toImage(), first) << "the view is drawn turned";
    Drag(form->ThreeDButtonRotate, {20, 10}, {{1, 1}});
    // One pixel from the starting 315 and 345 gives 316 and 346. Continuing from the last drag
    // would have given 360 and 271.
    EXPECT_EQ(view->Rotation(), 316);
    EXPECT_EQ(view->Elevation(), 346);
    // Zoom likewise starts from 82 per cent, whatever the last drag left.
    Drag(form->ThreeDButtonZoom, {20, 10}, {{0, -100}});
    Drag(form->ThreeDButtonZoom, {20, 10}, {{0, 1}});
    // One pixel down from 82 is 81; counting from the 100 just reached would give 99.
    EXPECT_EQ(view->Zoom(), 81);
    EXPECT_EQ(view->Rotation(), 316) << "zooming keeps the turn";
}

TEST_F(PanelTest, RotatePressBringsTheThreeDPanelToTheFront) {
    Drag(form->ThreeDButtonMove, {10, 8}, {{-200, -150}});  // over the plan
    Drag(form->PlanButtonMove, {10, 8}, {{1, 1}});
    ASSERT_EQ(desk()->children().last(), form->PlanPanel);
    // No movement at all: the press alone has to raise the panel. The drag of the plan just before
    // put that one on top, so the 3-D panel cannot be there already.
    Drag(form->ThreeDButtonRotate, {20, 10}, {});
    EXPECT_EQ(desk()->children().last(), form->ThreeDPanel);
}

// --- Marks -------------------------------------------------------------------

struct MarksCase {
    const char* name;
    // A pointer to member, because the table is built before any form exists; each test applies it
    // to its own form.
    QPushButton* TDisplayForm::*button;
    int view;  // 0 NS, 1 WE, 2 plan, 3 3-D
};

const MarksCase kMarksCases[] = {
    {"NorthSouth", &TDisplayForm::NSButtonMarks, 0},
    {"WestEast", &TDisplayForm::WEButtonMarks, 1},
    {"Plan", &TDisplayForm::PlanButtonMarks, 2},
    {"ThreeD", &TDisplayForm::ThreeDButtonMarks, 3},
};

class MarksButton : public PanelTest, public ::testing::WithParamInterface<MarksCase> {
protected:
    // The order must match the numbers in MarksCase::view, which index this list.
    std::vector<bool> Visible() const {
        return {form->NSChart->MarkersVisible(), form->WEChart->MarkersVisible(),
                form->PlanChart->MarkersVisible(), form->ThreeDChart->MarkersVisible()};
    }
};

TEST_P(MarksButton, TogglesItsOwnViewsMarkers) {
    const MarksCase& c = GetParam();
    // std::unique_ptr has no ->* operator, so the member pointer is applied to the raw pointer.
    QPushButton* button = form.get()->*c.button;
    EXPECT_EQ(button->text(), "Marks");
    std::vector<bool> expected(4, true);
    ASSERT_EQ(Visible(), expected);
    QTest::mouseClick(button, Qt::LeftButton);
    expected[static_cast<std::size_t>(c.view)] = false;
    // Comparing the whole list shows that the click hid this view's markers and left the other
    // three alone.
    EXPECT_EQ(Visible(), expected);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(Visible(), std::vector<bool>(4, true));
}

INSTANTIATE_TEST_SUITE_P(Views, MarksButton, ::testing::ValuesIn(kMarksCases),
                         [](const ::testing::TestParamInfo<MarksCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(PanelTest, HiddenMarkersShowNoHint) {
    ProfileChart* chart = form->NSChart;
    const velarn::PlotPoint p = chart->EditData().Shot(3);
    // The shot's data values become a position in the chart through the series' axes, then a scene
    // position, then a pixel of the chart widget, which is what the mouse handler is given.
    const QPoint at = chart->mapFromScene(chart->chart()->mapToScene(
        chart->chart()->mapToPosition(QPointF(p.x, p.y), chart->ShotSeries())));
    form->ChartMouseMove(chart, at);
    // The hint must appear while the markers show. This proves that the point really hits a shot,
    // so the empty hint below comes from hiding the markers and not from a miss.
    ASSERT_FALSE(form->HintText().isEmpty());
    QTest::mouseClick(form->NSButtonMarks, Qt::LeftButton);
    form->ChartMouseMove(chart, at);
    EXPECT_TRUE(form->HintText().isEmpty());
}

}  // namespace
