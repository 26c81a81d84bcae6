#include "app/shell/main_form.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <algorithm>
#include <cmath>
#include <ctime>

#include "app/dialogs/about_form.h"
#include "app/dialogs/help_form.h"
#include "app/dialogs/setup_dialog.h"
#include "app/printing/preview_form.h"
#include "app/printing/print_support.h"
#include "app/shell/window_placement.h"
#include "app/survey/display_form.h"
#include "app/survey/grid_form.h"
#include "app/survey/survey_document.h"
#include "app/tools/compare_form.h"
#include "app/tools/quality_form.h"
#include "app/tools/terminal_form.h"
namespace {

// Where the window opens when no placement is stored yet: most of the
// screen, up to a size at which the views and the grid have room.
QSize DesignSize(const QRect& available) {
    return QSize(std::min(available.width() * 94 / 100, 1500),
                 std::min(available.height() * 94 / 100, 960));
}

}  // namespace

// Where the main window and the survey windows stand.

void TMainForm::RestorePlacement() {
    const std::string stored = settings_->ReadSetting("window", "Position", kDefaultPosition);
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);

    // A first start (no key yet) is placed from the default text.
    std::optional<WindowPlacement> placement = ParsePosition(stored);
    if (placement) {
        const QRect wanted(placement->left, placement->top, placement->width, placement->height);
        if (wanted.width() > 0 && wanted.height() > 0 && available.intersects(wanted)) {
            // The numbers are the outer window, frame included; the frame is
            // known once the window is shown (showEvent takes it off).
            move(wanted.topLeft());
            resize(wanted.size());
            restoredOuter_ = wanted.size();
        } else {
            placement.reset();
        }
    }
    if (!placement) {
        const QSize size = DesignSize(available);
        resize(size);
        move(available.center() - QPoint(size.width() / 2, size.height() / 2));
    }
    if (placement && placement->maximized) setWindowState(windowState() | Qt::WindowMaximized);
}

void TMainForm::StorePlacement() {
    const std::string stored = settings_->ReadSetting("window", "Position", kDefaultPosition);
    const bool maximized = isMaximized();
    const QRect frame = frameGeometry();
    settings_->WriteSetting(
        "window", "Position",
        PositionToStore(stored, maximized, frame.y(), frame.height(), frame.x(), frame.width()));
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == MdiArea->viewport() && event->type() == QEvent::Resize) MdiAreaResized();
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Only a size still as restored (nobody resized the window before showing it).
    if (restoredOuter_.isValid() && !isMaximized() && size() == restoredOuter_) {
        const QSize frame = frameGeometry().size() - geometry().size();
        if (!frame.isEmpty()) resize(restoredOuter_ - frame);
    }
    restoredOuter_ = QSize();
}

// ---------------------------------------------------------------------------
// Survey windows

void TMainForm::LayoutSurveyWindows() {
    // Both windows side by side inside the area they get, however small the
    // main window is: each scrolls its own contents, so nothing lies beyond
    // the visible area. The grid opens wide enough for all its columns (the
    // magnetic ones at the right explain a flagged row) and no wider, up to
    // half the area; the plot takes the rest at the left.
    if (!displayWindow_ || !gridWindow_) return;
    const QSize area = MdiArea->viewport()->size();
    const int frame = 2 * gridWindow_->style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth);
    const int gridWidth =
        std::clamp(grid_->sizeHint().width() + frame, area.width() / 4, area.width() / 2);
    const int plotWidth = area.width() - gridWidth;
    displayWindow_->setGeometry(0, 0, plotWidth, area.height());
    gridWindow_->setGeometry(plotWidth, 0, area.width() - plotWidth, area.height());
    surveyLayout_ = {area, displayWindow_->geometry(), gridWindow_->geometry()};
    if (compareWindow_ && gridHeightBeforeCompare_ > 0) {
        gridHeightBeforeCompare_ = area.height();
        SplitGridColumn();
    }
}

void TMainForm::SplitGridColumn() {
    if (!gridWindow_ || !compareWindow_ || gridHeightBeforeCompare_ <= 0) return;
    const QRect grid = gridWindow_->geometry();
    const bool asPut = surveyLayout_.area.isValid() && grid == surveyLayout_.grid;
    const int full = gridHeightBeforeCompare_;
    const int top = full * 55 / 100;
    gridWindow_->setGeometry(grid.left(), grid.top(), grid.width(), top);
    compareWindow_->setGeometry(grid.left(), grid.top() + top, grid.width(), full - top);
    if (asPut) surveyLayout_.grid = gridWindow_->geometry();
}

void TMainForm::MdiAreaResized() {
    // Windows still where they were put follow the area (a survey opened in
    // a small first-start window grows with it); once the user has moved,
    // resized, maximised or arranged one, they stay.
    if (!displayWindow_ || !gridWindow_ || !surveyLayout_.area.isValid()) return;
    if (MdiArea->viewport()->size() == surveyLayout_.area) return;
    auto normal = [](const QMdiSubWindow* sub) {
        return !sub->isMaximized() && !sub->isMinimized() && !sub->isFullScreen();
    };
    const bool asPut = normal(displayWindow_) && normal(gridWindow_) &&
                       displayWindow_->geometry() == surveyLayout_.display &&
                       gridWindow_->geometry() == surveyLayout_.grid;
    if (asPut)
        LayoutSurveyWindows();
    else
        surveyLayout_ = {};
}
