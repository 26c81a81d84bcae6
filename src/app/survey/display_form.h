#pragma once
// The display window: it owns the open survey, brings it up to date after
// every change (RecomputeAndPlot) and shows it in four views under the
// header panel: north-south profile, west-east profile, plan and 3-D.

#include <QImage>
#include <QPointer>
#include <vector>

#include "app/common/velarn_form.h"
#include "app/survey/view_panel.h"
#include "core/geometry/plot_geometry.h"
#include "core/survey/survey_model.h"
#include "core/survey/workspace.h"

class QAction;
class QFrame;
class QLabel;
class QPushButton;
class QStatusBar;
class SurveyDocument;
class TDisplayPopup;
class QScrollArea;
class QTimer;
class HeaderPanel;
class ProfileChart;
class View3D;

class TDisplayForm : public TVelarnForm {
    Q_OBJECT
public:
    // Takes the shots of a successful read; the smoothed path gets 5 points
    // per shot (at most 250,000), a count that later deletes do not change.
    TDisplayForm(velarn::Workspace& workspace, std::vector<velarn::ShotRecord>&& shots,
                 QWidget* parent = nullptr);
    ~TDisplayForm() override;

    velarn::Survey& survey();
    const velarn::PlotGeometry& geometry() const;
    // The open survey, shared with the grid and the edit commands.
    SurveyDocument& document() { return *document_; }

    // Sorts, places the shots, marks the magnetic checks, samples the
    // smoothed path, scales and fills the views and the header panel (the
    // grid fills itself on the survey's word) and brings the window to the
    // front. Does nothing below 2 shots.
    void RecomputeAndPlot();

    // The window as the user sees it once the markers are shown, drawn at
    // `size` (for --export-plot). A window inside another is drawn at its own
    // size and scaled.
    QImage RenderPlot(QSize size);
    // Lays the window out at `size` as on a screen, without showing it on
    // one, markers shown (for the exports); a window inside another keeps
    // its size.
    void SettleOffscreen(QSize size);

    // The printout: one landscape page whatever the flag.
    bool PrintOn(QPrinter& printer) override;
    void RenderPage(QPainter& canvas, int width, int height, bool newPagesAllowed) override;
    void FormActivate() override;  // the printer turns to landscape

    // Shows the shot markers of the four views (100 ms after the window is shown).
    void DisplayTimerTimer();

    QSize sizeHint() const override { return {1000, 760}; }

    // The panels and views (named as the window's components).
    HeaderPanel* headerPanel() const { return header_; }
    ViewPanel* NSPanel = nullptr;
    ViewPanel* WEPanel = nullptr;
    ViewPanel* PlanPanel = nullptr;
    ViewPanel* ThreeDPanel = nullptr;
    ProfileChart* NSChart = nullptr;
    ProfileChart* WEChart = nullptr;
    ProfileChart* PlanChart = nullptr;
    View3D* ThreeDChart = nullptr;
    QTimer* DisplayTimer = nullptr;
    QStatusBar* StatusBar = nullptr;
    QLabel* ShotsPanel = nullptr;      // shots and depth range
    QLabel* TolerancePanel = nullptr;  // shots outside the magnetic checks
    QLabel* ComparePanel = nullptr;    // the largest separation from a compared survey

    // Each 2-D view's "Print" button, hidden in the window; it would open
    // the print panel over the main window's print commands (set by the main
    // window).
    QPushButton* NSButtonPrint = nullptr;
    QPushButton* WEButtonPrint = nullptr;
    QPushButton* PlanButtonPrint = nullptr;
    QAction* PrintAction = nullptr;
    QAction* PrintSetupAction = nullptr;
    QAction* PrintPreviewAction = nullptr;
    void ButtonPrintClick();

    // The panels' buttons: Move drags a panel, Rotate and Zoom turn and
    // zoom the 3-D view, Marks shows or hides a view's shot markers.
    QPushButton* NSButtonMove = nullptr;
    QPushButton* WEButtonMove = nullptr;
    QPushButton* PlanButtonMove = nullptr;
    QPushButton* ThreeDButtonMove = nullptr;
    QPushButton* ThreeDButtonRotate = nullptr;
    QPushButton* ThreeDButtonZoom = nullptr;
    QPushButton* NSButtonMarks = nullptr;
    QPushButton* WEButtonMarks = nullptr;
    QPushButton* PlanButtonMarks = nullptr;
    QPushButton* ThreeDButtonMarks = nullptr;
    void NSButtonMarksClick();
    void WEButtonMarksClick();
    void PlanButtonMarksClick();
    void ThreeDButtonMarksClick();

    // A drag on a panel or on its Move, Rotate or Zoom button, from the
    // mouse-down to the mouse-up on that control. The start is in the pressed
    // control's coordinates.
    int DragStartX = 0;
    int DragStartY = 0;
    bool LeftDragging = false;
    bool RightDragging = false;
    // Brings the panel holding `control` to the front and starts a drag
    // unless one is already in progress.
    void StartPanelDrag(QWidget* control, Qt::MouseButton button, int x, int y);
    void StopPanelDrag();
    // Mouse moves (x, y in the control's coordinates); they act only in a
    // drag begun with the left button while that button is held.
    void PanelMouseMove(ViewPanel* panel, Qt::MouseButtons buttons, int x, int y);
    void ButtonMoveMouseMove(QWidget* button, Qt::MouseButtons buttons, int x, int y);
    void ThreeDButtonRotateMouseMove(Qt::MouseButtons buttons, int x, int y);
    void ThreeDButtonZoomMouseMove(Qt::MouseButtons buttons, int x, int y);
    // Turn and zoom a drag on Rotate and Zoom starts from.
    static constexpr int kDragStartRotation = 315;
    static constexpr int kDragStartElevation = 345;
    static constexpr int kDragStartZoom = 82;
    // True once the user has moved or resized a panel: the window's size
    // then no longer lays them out.
    bool PanelsArranged() const { return panelsArranged_; }

    // The popup menu of the 2-D views and the grid; it keeps the pointed
    // and the selected shot.
    TDisplayPopup* DisplayPopup = nullptr;

    // Pointing at a shot in a 2-D view: the hover index, the popup's Edit
    // and Delete and the hint. `pos` is in the chart's coordinates.
    void ChartMouseMove(QWidget* chart, const QPoint& pos);
    // The hint of the shot last pointed at (empty for none).
    QString HintText() const { return hint_; }

    // Rings the survey's picked shot in the four views (-1 takes the rings away).
    void ShowPicked(int index);

signals:
    void surveyChanged();  // the header panel changed the survey (results now unsaved)

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void PlotSeries();
    void PlotComparison();
    ProfileChart* ChartOfViewport(QObject* object) const;
    int ShotUnderMouse(ProfileChart* chart, const QPoint& pos) const;
    void LayOutPanels();
    bool PanelEvent(QObject* watched, QEvent* event);
    ViewPanel* PanelOf(QWidget* control) const;
    void PanelMoved();
    QRect PanelBounds() const;
    void UpdateCaption();
    void UpdateStatus();
    void BringToFront();

    velarn::Workspace& workspace_;
    SurveyDocument* document_ = nullptr;
    QString hint_;
    HeaderPanel* header_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* desk_ = nullptr;  // holds the panels at their own positions
    bool panelsArranged_ = false;
    // The markers come once, after the first show; later shows (a restore
    // from minimised) keep what the Marks buttons chose.
    bool markersArmed_ = false;
    PanelZone dragZone_ = PanelZone::Inside;  // the edges a panel drag moves
};
