/*
 * Shows one survey as three 2-D profiles and a 3-D view under a header, with a status line below.
 * RecomputeAndPlot asks the document to recompute; the document's signal then runs PlotSeries,
 * which refills the views from the document's geometry. The views keep a pointer to the shots in
 * that geometry, so the document must outlive them. Mouse input arrives through eventFilter, which
 * passes panel drags to PanelEvent and chart events to the hit test and the popup. A drag's start,
 * button and grabbed edge are kept in members from press to release.
 */
#include "app/survey/display_form.h"

#include <QApplication>
#include <QChart>
#include <QContextMenuEvent>
#include <QEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QScatterSeries>
#include <QScrollArea>
#include <QStatusBar>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cstdio>

#include "app/printing/print_display.h"
#include "app/printing/print_panel.h"
#include "app/printing/print_support.h"
#include "app/survey/display_popup.h"
#include "app/survey/header_panel.h"
#include "app/survey/profile_chart.h"
#include "app/survey/survey_document.h"
#include "app/survey/view_3d.h"
#include "core/common/messages.h"
#include "core/common/vector_state.h"
#include "core/survey/point_edit.h"

namespace {

constexpr int kMarkerDelayMs = 100;
constexpr int kGap = 4;             // between the panels, pixels
constexpr int kMinViewWidth = 240;  // below this the window scrolls
constexpr int kMinViewHeight = 200;

// Picks two of the three coordinates of each point; x and y are indices into the point (see kEast
// below), not positions. Resizing `out` instead of building a new vector lets a repeated plot
// reuse its buffer.
void Project(const std::vector<velarn::Vec3>& points, int x, int y,
             std::vector<velarn::PlotPoint>& out) {
    out.resize(points.size());
    for (size_t i = 0; i < points.size(); ++i) out[i] = {points[i][x], points[i][y]};
}

// Positions of the coordinates inside a point of the path. They serve both to project paths and,
// as xAxis and yAxis, to tell a chart which coordinates of a shot to read, so they must match the
// order in which the geometry stores them.
constexpr int kEast = 0, kNorth = 1, kElevation = 2;

// One 2-D view's data: the shots and the path seen along two coordinates.
void FillProfile(ProfileChart::Data& d, const velarn::PlotGeometry& g, int x, int y,
                 const velarn::AxisScale& xScale, const velarn::AxisScale& yScale,
                 bool automaticYIncrement) {
    // The shots are read from the geometry in place.
    d.shots.clear();
    // A pointer, not a copy: the chart reads the shots from the geometry later, whenever it draws
    // or is hit-tested, so `g` must be the document's own geometry and never a temporary. The
    // path, by contrast, is projected into the chart's own buffer.
    d.places = &g.shots;
    d.xAxis = x;
    d.yAxis = y;
    d.outOfTolerance = g.outOfTolerance;
    Project(g.path, x, y, d.path);
    d.x = xScale;
    d.y = yScale;
    d.automaticYIncrement = automaticYIncrement;
}

}  // namespace

// Builds the whole window but plots nothing: the views stay empty until RecomputeAndPlot is
// called. The order matters, since the header and the popup need the document, the panels need the
// desk, and LayOutPanels at the end needs the header and all four panels.
TDisplayForm::TDisplayForm(velarn::Workspace& workspace, std::vector<velarn::ShotRecord>&& shots,
                           QWidget* parent)
    : TVelarnForm(parent), workspace_(workspace) {
    document_ = new SurveyDocument(workspace, std::move(shots), this);
    // Plotting hangs on the signal rather than on RecomputeAndPlot, so a recompute started by
    // anyone sharing the document redraws these views too. The picked shot travels the same way,
    // which keeps the rings in step with the other windows.
    connect(document_, &SurveyDocument::recomputed, this, &TDisplayForm::PlotSeries);
    connect(document_, &SurveyDocument::shotSelected, this, &TDisplayForm::ShowPicked);

    setObjectName(QStringLiteral("DisplayForm"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The desk must not follow the viewport's size by itself: LayOutPanels computes its size,
    // which may be larger than the visible area so that scroll bars appear.
    scroll_->setWidgetResizable(false);
    outer->addWidget(scroll_);
    // The survey at a glance: shots, depths, how many fail the magnetic checks.
    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("DisplayStatusBar"));
    StatusBar->setAccessibleName(QStringLiteral("Survey status"));
    StatusBar->setSizeGripEnabled(false);
    ShotsPanel = new QLabel(StatusBar);
    ShotsPanel->setObjectName(QStringLiteral("ShotsPanel"));
    ShotsPanel->setAccessibleName(QStringLiteral("Shots"));
    TolerancePanel = new QLabel(StatusBar);
    TolerancePanel->setObjectName(QStringLiteral("TolerancePanel"));
    TolerancePanel->setAccessibleName(QStringLiteral("Magnetic checks"));
    ComparePanel = new QLabel(StatusBar);
    ComparePanel->setObjectName(QStringLiteral("ComparePanel"));
    ComparePanel->setAccessibleName(QStringLiteral("Comparison"));
    StatusBar->addWidget(ShotsPanel);
    StatusBar->addWidget(TolerancePanel, 1);
    StatusBar->addPermanentWidget(ComparePanel);
    outer->addWidget(StatusBar);
    desk_ = new QWidget;
    scroll_->setWidget(desk_);
    // The viewport's resize and the desk's layout requests are the two events that make
    // eventFilter call LayOutPanels again.
    scroll_->viewport()->installEventFilter(this);
    desk_->installEventFilter(this);

    header_ = new HeaderPanel(workspace_, document_->survey(), desk_);
    // The lambda copies the document pointer instead of capturing the form. The header calls it
    // when it needs the means, so it must not be called once the document is gone.
    header_->measureFieldMeans = [document = document_](velarn::QualityStats& field,
                                                        velarn::QualityStats& dip) {
        document->MeasureFieldMeans(field, dip);
    };
    connect(header_, &HeaderPanel::recomputeRequested, this, &TDisplayForm::RecomputeAndPlot);
    connect(header_, &HeaderPanel::headerChanged, this, &TDisplayForm::surveyChanged);

    NSChart = new ProfileChart(QStringLiteral("NS"), QStringLiteral("North-South Profile"), true);
    WEChart = new ProfileChart(QStringLiteral("WE"), QStringLiteral("West-East Profile"), true);
    PlanChart = new ProfileChart(QStringLiteral("Plan"), QStringLiteral("Plan Profile"), false);
    ThreeDChart = new View3D;
    ThreeDChart->setObjectName(QStringLiteral("ThreeDChart"));
    NSChart->setObjectName(QStringLiteral("NSChart"));
    WEChart->setObjectName(QStringLiteral("WEChart"));
    PlanChart->setObjectName(QStringLiteral("PlanChart"));
    NSPanel = new ViewPanel(QStringLiteral("NS"), NSChart, false, desk_);
    WEPanel = new ViewPanel(QStringLiteral("WE"), WEChart, false, desk_);
    PlanPanel = new ViewPanel(QStringLiteral("Plan"), PlanChart, false, desk_);
    ThreeDPanel = new ViewPanel(QStringLiteral("ThreeD"), ThreeDChart, true, desk_);
    // The form's button members are aliases for buttons created by the panels; the panels own
    // them, so they must not be deleted here.
    NSButtonMove = NSPanel->ButtonMove;
    WEButtonMove = WEPanel->ButtonMove;
    PlanButtonMove = PlanPanel->ButtonMove;
    ThreeDButtonMove = ThreeDPanel->ButtonMove;
    ThreeDButtonRotate = ThreeDPanel->ButtonRotate;
    ThreeDButtonZoom = ThreeDPanel->ButtonZoom;
    NSButtonMarks = NSPanel->ButtonMarks;
    WEButtonMarks = WEPanel->ButtonMarks;
    PlanButtonMarks = PlanPanel->ButtonMarks;
    ThreeDButtonMarks = ThreeDPanel->ButtonMarks;
    connect(NSButtonMarks, &QPushButton::clicked, this, &TDisplayForm::NSButtonMarksClick);
    connect(WEButtonMarks, &QPushButton::clicked, this, &TDisplayForm::WEButtonMarksClick);
    connect(PlanButtonMarks, &QPushButton::clicked, this, &TDisplayForm::PlanButtonMarksClick);
    connect(ThreeDButtonMarks, &QPushButton::clicked, this, &TDisplayForm::ThreeDButtonMarksClick);
    // The filter sends these widgets' mouse events to PanelEvent. A new drag control has to be
    // added here, in the destructor's list and in PanelEvent's button test. The list type is
    // spelled out because panel and button pointers give no common type to deduce.
    for (QWidget* w : std::initializer_list<QWidget*>{
             NSPanel, WEPanel, PlanPanel, ThreeDPanel, NSButtonMove, WEButtonMove, PlanButtonMove,
             ThreeDButtonMove, ThreeDButtonRotate, ThreeDButtonZoom})
        w->installEventFilter(this);

    NSButtonPrint = new QPushButton(QStringLiteral("Print"), NSPanel);
    WEButtonPrint = new QPushButton(QStringLiteral("Print"), WEPanel);
    PlanButtonPrint = new QPushButton(QStringLiteral("Print"), PlanPanel);
    NSButtonPrint->setObjectName(QStringLiteral("NSButtonPrint"));
    WEButtonPrint->setObjectName(QStringLiteral("WEButtonPrint"));
    PlanButtonPrint->setObjectName(QStringLiteral("PlanButtonPrint"));
    for (QPushButton* b : {NSButtonPrint, WEButtonPrint, PlanButtonPrint}) {
        b->hide();
        connect(b, &QPushButton::clicked, this, &TDisplayForm::ButtonPrintClick);
    }

    // The markers appear a moment after the window, once the lines are drawn.
    for (ProfileChart* c : {NSChart, WEChart, PlanChart}) c->SetMarkersVisible(false);
    // Hidden here, the markers return through DisplayTimerTimer, which the timer started by the
    // first showEvent calls, or which SettleOffscreen calls directly.
    ThreeDChart->SetMarkersVisible(false);
    DisplayTimer = new QTimer(this);
    DisplayTimer->setSingleShot(true);
    DisplayTimer->setInterval(kMarkerDelayMs);
    connect(DisplayTimer, &QTimer::timeout, this, &TDisplayForm::DisplayTimerTimer);

    DisplayPopup = new TDisplayPopup(*document_, this);
    DisplayPopup->SetWindows(this, nullptr);
    // Lets the popup's edits take the same route as other changes, including the early return for
    // fewer than two shots.
    DisplayPopup->recomputeAndPlot = [this] { RecomputeAndPlot(); };
    for (ProfileChart* c : {NSChart, WEChart, PlanChart}) {
        // Without tracking, Qt reports mouse moves only while a button is held, and pointing at a
        // marker would give no hint. The filter sits on the viewport because that is the widget of
        // a scrolling view that receives the mouse; the 3-D view is watched directly below.
        c->viewport()->setMouseTracking(true);
        c->viewport()->installEventFilter(this);
    }
    ThreeDChart->installEventFilter(this);

    header_->Fill();
    UpdateCaption();
    UpdateStatus();
    LayOutPanels();
}

// Takes the event filters off first and then deletes the desk with the panels and views on it. The
// document, a child of the form, goes later with the base class, so the views' pointers into its
// geometry hold for as long as the views exist.
TDisplayForm::~TDisplayForm() {
    // The views' events stop coming here before the views go: a view half
    // destroyed is no view to ask about its viewport.
    for (ProfileChart* c : {NSChart, WEChart, PlanChart}) c->viewport()->removeEventFilter(this);
    desk_->removeEventFilter(this);
    ThreeDChart->removeEventFilter(this);
    for (QWidget* w : std::initializer_list<QWidget*>{
             NSPanel, WEPanel, PlanPanel, ThreeDPanel, NSButtonMove, WEButtonMove, PlanButtonMove,
             ThreeDButtonMove, ThreeDButtonRotate, ThreeDButtonZoom})
        w->removeEventFilter(this);
    // The panels go first, while the survey they edit and show is still here.
    delete scroll_->takeWidget();
}

velarn::Survey& TDisplayForm::survey() {
    return document_->survey();
}

const velarn::PlotGeometry& TDisplayForm::geometry() const {
    return document_->geometry();
}

// Brings the window up to date after a change. With fewer than two shots it recomputes nothing and
// touches only the status line and, where nothing was ever drawn, the text in the empty views. An
// older picture may therefore still show shots that the survey no longer has.
void TDisplayForm::RecomputeAndPlot() {
    if (document_->survey().ShotCount() < 2) {
        // Views that never had anything to draw say why; views that had keep it.
        if (document_->geometry().shots.empty()) {
            const QString text =
                QString::fromStdString(velarn::NothingToDrawText(document_->survey().ShotCount()));
            for (ProfileChart* c : {NSChart, WEChart, PlanChart}) c->SetEmptyText(text);
            ThreeDChart->SetEmptyText(text);
        }
        UpdateStatus();
        return;
    }
    // The redraw happens inside this call, through the signal to PlotSeries, so the views are
    // already current when the window comes forward.
    document_->Recompute();  // the views and the grid redraw on its signal
    BringToFront();
}

// Refills the views from the geometry the document has just computed. Each chart's data, scales
// and titles have to be set before its Refresh. The overlays, the rings and the header follow once
// the new data is in place.
void TDisplayForm::PlotSeries() {
    velarn::ClearUpperVectorState();
    const velarn::PlotGeometry& g = document_->geometry();
    for (ProfileChart* c : {NSChart, WEChart, PlanChart}) c->SetEmptyText(QString());
    ThreeDChart->SetEmptyText(QString());
    UpdateStatus();
    const QString unit = QString::fromStdString(workspace_.settings.LengthUnit);

    // The shots worth a marker, found once for the four views.
    std::vector<int32_t> candidates = velarn::MarkerCandidates(g.shots, velarn::MarkerTolerance(g));
    // When every shot deserves a marker the list says nothing, so the views get an empty list
    // instead of one naming all of them.
    if (candidates.size() == g.shots.size()) candidates.clear();
    for (ProfileChart* c : {NSChart, WEChart, PlanChart}) c->EditData().candidates = candidates;
    // Moved, not copied, so this must stay the last use of the list; the three 2-D views took
    // their copies above.
    ThreeDChart->EditData().candidates = std::move(candidates);

    // The views' data are refilled in place: tens of thousands of points
    // per recompute, without new buffers each time.
    ProfileChart::Data& ns = NSChart->EditData();
    // North runs across and elevation upwards. The automatic increment is switched off when the
    // user has set an elevation increment, so that the user's value stands.
    FillProfile(ns, g, kNorth, kElevation, g.northing, g.elevation, !g.userElevationIncrement);
    // The reference line is vertical in this view: both ends share one northing and differ only in
    // elevation.
    ns.referenceLow = {g.nsAxis.position, g.nsAxis.low};
    ns.referenceHigh = {g.nsAxis.position, g.nsAxis.high};

    ProfileChart::Data& we = WEChart->EditData();
    FillProfile(we, g, kEast, kElevation, g.easting, g.elevation, !g.userElevationIncrement);
    we.referenceLow = {g.weAxis.position, g.weAxis.low};
    we.referenceHigh = {g.weAxis.position, g.weAxis.high};

    // The plan has north upwards, gets no reference line here and never uses an automatic
    // increment, since its vertical axis is not an elevation.
    FillProfile(PlanChart->EditData(), g, kEast, kNorth, g.easting, g.northing, false);
    // Equal metres per pixel keep bearings and dips true on screen.
    for (ProfileChart* c : {NSChart, WEChart, PlanChart})
        c->EditData().equalScales = workspace_.settings.EqualScales;
    const QString northing = QStringLiteral("Northing (") + unit + QStringLiteral(")");
    const QString easting = QStringLiteral("Easting (") + unit + QStringLiteral(")");
    const QString elevation = QStringLiteral("Elevation (") + unit + QStringLiteral(")");
    NSChart->SetAxisTitles(northing, elevation);
    WEChart->SetAxisTitles(easting, elevation);
    PlanChart->SetAxisTitles(easting, northing);

    NSChart->Refresh();
    WEChart->Refresh();
    PlanChart->Refresh();

    View3D::Data& three = ThreeDChart->EditData();
    three.shots.clear();
    // As in the 2-D views, the shots are shared with the geometry by pointer, while the path is
    // copied.
    three.places = &g.shots;
    three.outOfTolerance = g.outOfTolerance;
    three.path = g.path;
    three.reference = g.threeDAxis;
    three.easting = g.easting;
    three.elevation = g.elevation;
    // The northing axis of the 3-D view takes its scale from depth3D, not from the northing scale
    // that the profile and the plan use. Changing g.northing alone does not change this axis.
    three.northing = g.depth3D;
    three.automaticElevationIncrement = !g.userElevationIncrement;
    // With equal scales on, the northing increment must not be chosen automatically; the elevation
    // increment above depends on the user's setting instead.
    three.automaticNorthingIncrement = !workspace_.settings.EqualScales;
    ThreeDChart->Refresh();

    NSChart->SetTitle(QStringLiteral("North-South Profile (") + unit + QStringLiteral(")"));
    WEChart->SetTitle(QStringLiteral("East-West Profile (") + unit + QStringLiteral(")"));
    PlanChart->SetTitle(QStringLiteral("Plan Profile (") + unit + QStringLiteral(")"));

    PlotComparison();
    // The selection belongs to the document, so the rings are set again from it after each refill;
    // the index kept by a view could name another shot after a sort or a delete.
    ShowPicked(document_->SelectedShot());

    header_->Fill();
    UpdateCaption();
    update();
}

// Lays the compared survey's path over the four views and writes the largest separation in the
// status bar. It runs on every plot, with or without a comparison: without one the views get empty
// paths, which replace an overlay left from before.
void TDisplayForm::PlotComparison() {
    const SurveyDocument& doc = *document_;
    const velarn::SurveyComparison& c = doc.comparison();
    const bool shown = doc.HasComparison();
    const QString name = QString::fromStdString(doc.compared().name);
    // The survey's own label is its hole id, or the result name when the id is blank.
    const QString own = QString::fromStdString(
        workspace_.header.holeId.empty() ? workspace_.resultName : workspace_.header.holeId);
    // Builds the overlay for one plane, choosing coordinates by index as Project does. With no
    // comparison the path stays empty, but both names are still filled in.
    auto plane = [&](int x, int y) {
        ProfileChart::Overlay o;
        if (shown) {
            o.path.resize(c.path.size());
            for (std::size_t i = 0; i < c.path.size(); ++i) o.path[i] = {c.path[i][x], c.path[i][y]};
        }
        o.name = name;
        o.surveyName = own;
        return o;
    };
    NSChart->SetOverlay(plane(kNorth, kElevation));
    WEChart->SetOverlay(plane(kEast, kElevation));
    PlanChart->SetOverlay(plane(kEast, kNorth));
    ThreeDChart->SetOverlay({shown ? c.path : std::vector<velarn::Vec3>{}, name, own});

    QString text;
    if (shown) {
        const QString unit = QString::fromStdString(workspace_.settings.LengthUnit);
        // `largest` is an index into the rows; a negative value means no row could be compared, so
        // it must be tested before it is used as an index.
        if (c.largest >= 0) {
            const velarn::Separation& s = c.rows[static_cast<std::size_t>(c.largest)];
            // The unit stands twice in the text, but one argument fills both places. With survey
            // B, a distance of 1.254, depth 340 and unit m this reads "Largest separation from B:
            // 1.25 m at depth 340.00 m".
            text = QStringLiteral("Largest separation from %1: %2 %3 at depth %4 %3")
                       .arg(name)
                       .arg(s.distance, 0, 'f', 2)
                       .arg(unit)
                       .arg(s.depth, 0, 'f', 2);
        } else {
            text = QStringLiteral("%1 reaches none of the survey's depths").arg(name);
        }
    }
    ComparePanel->setText(text);
    ComparePanel->setVisible(shown);
}

void TDisplayForm::ShowPicked(int index) {
    for (ProfileChart* c : {NSChart, WEChart, PlanChart}) c->SetPicked(index);
    ThreeDChart->SetPicked(index);
}

void TDisplayForm::UpdateStatus() {
    const velarn::SurveyStatus status = document_->Status();
    ShotsPanel->setText(QString::fromStdString(status.shots));
    TolerancePanel->setText(QString::fromStdString(status.tolerance));
}

// Shows all markers. Stopping the timer matters when SettleOffscreen calls this directly: a
// timeout still to come would otherwise show the markers again after a Marks button had hidden
// them.
void TDisplayForm::DisplayTimerTimer() {
    DisplayTimer->stop();
    for (ProfileChart* c : {NSChart, WEChart, PlanChart}) c->SetMarkersVisible(true);
    ThreeDChart->SetMarkersVisible(true);
}

void TDisplayForm::showEvent(QShowEvent* event) {
    TVelarnForm::showEvent(event);
    // The hole id may have changed while the window was hidden, so the caption is built afresh at
    // each show.
    UpdateCaption();
    if (!markersArmed_) {
        markersArmed_ = true;
        DisplayTimer->start();
    }
}

void TDisplayForm::UpdateCaption() {
    setWindowTitle(QString::fromStdString(velarn::Message(velarn::kMsgCheckPlotForHole) +
                                          workspace_.header.holeId +
                                          velarn::Message(velarn::kMsgCheckPlotForHoleEnd)));
}

void TDisplayForm::BringToFront() {
    // Inside the main window's MDI area; a window of its own (the plot
    // export) has nothing to come in front of.
    if (qobject_cast<QMdiSubWindow*>(parentWidget())) BringFormToFront(this);
}

// Finds the 2-D chart a watched object belongs to; nullptr for anything else, including the 3-D
// view, which eventFilter treats separately.
ProfileChart* TDisplayForm::ChartOfViewport(QObject* object) const {
    for (ProfileChart* c : {NSChart, WEChart, PlanChart})
        if (object == c->viewport()) return c;
    return nullptr;
}

// Returns the index of the shot whose marker lies nearest to `pos`, or -1 when none is within
// reach. It maps each shot from axis values to chart pixels and measures there, so the reach is
// the same at any scale. `pos` is in viewport coordinates.
int TDisplayForm::ShotUnderMouse(ProfileChart* chart, const QPoint& pos) const {
    // Only markers that show can be pointed at; the path and the reference
    // line never count.
    if (!chart->MarkersVisible()) return -1;
    const ProfileChart::Data& d = chart->EditData();
    const QRectF area = chart->chart()->plotArea();
    // Viewport to scene to chart: the plot area is given in the chart's coordinates, so the mouse
    // has to be brought there before distances mean anything.
    const QPointF at = chart->chart()->mapFromScene(chart->mapToScene(pos));
    const double xMin = chart->AxisX()->min(), xSpan = chart->AxisX()->max() - xMin;
    const double yMin = chart->AxisY()->min(), ySpan = chart->AxisY()->max() - yMin;
    // Written as "not greater than zero" so that a NaN span is refused along with an empty or
    // reversed one; the span is a divisor below.
    if (!(xSpan > 0) || !(ySpan > 0)) return -1;
    constexpr double kReach = 4.5;  // pixels around a 3-pixel marker
    // Distances are compared squared, which saves the root. The limit is 20.25: a marker 4 pixels
    // away counts (16), one that is 3 across and 4 down does not (25).
    double best = kReach * kReach;
    int found = -1;
    // The last drawn marker lies on top.
    for (int i = static_cast<int>(d.ShotCount()) - 1; i >= 0; --i) {
        const velarn::PlotPoint shot = d.Shot(static_cast<std::size_t>(i));
        // Linear mapping of the axis range onto the plot area. With an axis from 0 to 200 and an
        // area starting at 50 and 400 wide, the value 50 lands at 50 + 0.25 * 400 = 150. The
        // vertical line below subtracts from the bottom because pixels grow downwards.
        const double x = area.left() + (shot.x - xMin) / xSpan * area.width();
        const double y = area.bottom() - (shot.y - yMin) / ySpan * area.height();
        const double dx = x - at.x(), dy = y - at.y();
        const double d2 = dx * dx + dy * dy;
        // Strictly less: of two markers equally far away the one met first wins, and as the loop
        // runs backwards that is the one drawn on top.
        if (d2 < best) {
            best = d2;
            found = i;
        }
    }
    return found;
}

// Updates the popup's hover index, its pointing state and the hint for one mouse position. The
// index is reset to -1 first, so a move off the markers leaves no old shot behind for the popup to
// act on. While a delete is running nothing changes.
void TDisplayForm::ChartMouseMove(QWidget* chart, const QPoint& pos) {
    if (document_->DeleteInProgress) return;
    DisplayPopup->HoverIndex = -1;
    auto* profile = qobject_cast<ProfileChart*>(chart);
    const int shot = profile ? ShotUnderMouse(profile, pos) : -1;
    const velarn::Survey& s = document_->survey();
    // The upper bound is checked too because the picture can be older than the survey: below two
    // shots RecomputeAndPlot leaves the views as they were.
    if (shot >= 0 && shot < s.ShotCount()) {
        DisplayPopup->HoverIndex = shot;
        hint_ = QString::fromStdString(
            velarn::ShotHintText(s.Shots[static_cast<std::size_t>(shot)], workspace_.settings));
    } else {
        hint_.clear();
    }
    DisplayPopup->SetPointing(!hint_.isEmpty());
    if (hint_.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(chart->mapToGlobal(pos), hint_, chart);
}

// Routes the watched widgets' events in a fixed order: the desk, the viewport's resize, panel
// drags, then the charts. Most events go on to the base class afterwards, so the charts still get
// them; a panel's own mouse events and a 2-D chart's context menu end here.
bool TDisplayForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == desk_) {
        // The header's lines changed (a longer model line wraps once more).
        // Its children are still being made while the window is.
        if (event->type() == QEvent::LayoutRequest && ThreeDPanel != nullptr) LayOutPanels();
        return TVelarnForm::eventFilter(watched, event);
    }
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) LayOutPanels();
    if (PanelEvent(watched, event)) return true;
    if (ProfileChart* chart = ChartOfViewport(watched)) {
        switch (event->type()) {
            case QEvent::MouseMove:
                ChartMouseMove(chart, static_cast<QMouseEvent*>(event)->position().toPoint());
                break;
            case QEvent::MouseButtonPress: {
                DisplayPopup->LastClickInChart = true;
                // A left press on a marker picks its shot in every window
                // (on the press: a press the chart leaves unanswered goes
                // on to the panel, and so does its release).
                const auto* mouse = static_cast<QMouseEvent*>(event);
                if (mouse->button() == Qt::LeftButton && !document_->DeleteInProgress) {
                    const int shot = ShotUnderMouse(chart, mouse->position().toPoint());
                    if (shot >= 0) document_->SelectShot(shot);
                }
                break;
            }
            case QEvent::MouseButtonRelease:
                // The release turns the shot last pointed at into the selected one; -1 carries
                // over too and clears the selection.
                DisplayPopup->SelectedIndex = DisplayPopup->HoverIndex;
                break;
            case QEvent::Leave:
                QToolTip::hideText();
                break;
            case QEvent::ContextMenu: {
                // The menu may open on the press, before the release.
                const auto* menu = static_cast<QContextMenuEvent*>(event);
                // The hover index is worked out again at the menu's own position, since no mouse
                // move need have come just before. Only then is it copied to the selected index,
                // which must be right before the menu opens.
                ChartMouseMove(chart, menu->pos());
                DisplayPopup->LastClickInChart = true;
                DisplayPopup->SelectedIndex = DisplayPopup->HoverIndex;
                QToolTip::hideText();
                DisplayPopup->popup(menu->globalPos());
                return true;
            }
            default:
                break;
        }
    } else if (watched == ThreeDChart && event->type() == QEvent::MouseButtonRelease) {
        DisplayPopup->SelectedIndex = DisplayPopup->HoverIndex;
    } else if (watched == ThreeDChart && event->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && !document_->DeleteInProgress) {
            // The 3-D view does its own hit test because its projection is not the linear axis
            // mapping of ShotUnderMouse.
            const int shot = ThreeDChart->ShotAt(mouse->position());
            if (shot >= 0) document_->SelectShot(shot);
        }
    }
    return TVelarnForm::eventFilter(watched, event);
}

void TDisplayForm::LayOutPanels() {
    // The header across the top, the four views two by two below it, filling
    // the visible area; a window too small for readable views scrolls. Once
    // the user has placed the views they stay where he put them.
    const QSize room = scroll_->viewport()->size();
    // Never narrower than two smallest views with their three gaps, 2 * 240 + 3 * 4 = 492 pixels,
    // nor than the header can shrink.
    int width =
        std::max({room.width(), 2 * kMinViewWidth + 3 * kGap, header_->minimumSizeHint().width()});
    // The model line wraps: the header is as high as its lines need at this
    // width, not at the width its size hint guesses.
    const int headerHeight = header_->hasHeightForWidth()
                                 ? std::max(header_->heightForWidth(width),
                                            header_->minimumSizeHint().height())
                                 : header_->sizeHint().height();
    // Has to follow the header's height, which itself depends on the final width. A header 100
    // high asks for at least 100 + 2 * 200 + 3 * 4 = 512 pixels.
    int height = std::max(room.height(), headerHeight + 2 * kMinViewHeight + 3 * kGap);
    header_->setGeometry(0, 0, width, headerHeight);
    const std::initializer_list<ViewPanel*> panels = {NSPanel, WEPanel, PlanPanel, ThreeDPanel};
    if (!panelsArranged_) {
        // For a desk of 1000 by 700 and a header 100 high: top is 104, each view is (1000 - 12) /
        // 2 = 494 wide and (700 - 104 - 8) / 2 = 294 high. The right column starts at 502 and the
        // lower row at 402, which leaves a gap of 4 at the right and bottom edges.
        const int top = headerHeight + kGap;
        const int viewW = (width - 3 * kGap) / 2;
        const int viewH = (height - top - 2 * kGap) / 2;
        NSPanel->setGeometry(kGap, top, viewW, viewH);
        WEPanel->setGeometry(2 * kGap + viewW, top, viewW, viewH);
        PlanPanel->setGeometry(kGap, top + viewH + kGap, viewW, viewH);
        ThreeDPanel->setGeometry(2 * kGap + viewW, top + viewH + kGap, viewW, viewH);
    }
    // Scrolling reaches every panel wherever it was put.
    for (ViewPanel* p : panels) {
        // QRect::right() is the last pixel inside the rectangle, hence the 1 added before the gap.
        // The desk only grows here; a panel dragged far out widens it, and one dragged back lets
        // it shrink again on the next layout.
        width = std::max(width, p->geometry().right() + 1 + kGap);
        height = std::max(height, p->geometry().bottom() + 1 + kGap);
    }
    desk_->resize(width, height);
}

// Draws the window into an image. The result keeps the window's proportions, so it can be smaller
// than `size` in one direction: a window of 1000 by 800 asked for at 2000 by 1200 gives 1500 by
// 1200.
QImage TDisplayForm::RenderPlot(QSize size) {
    SettleOffscreen(size);
    QImage image(this->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        // The inner block ends the painter before the image is scaled or returned; an image should
        // not be replaced while a painter is still active on it.
        QPainter painter(&image);
        render(&painter);
    }
    if (image.size() != size)
        image = image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

bool TDisplayForm::PrintOn(QPrinter& printer) {
    return PrintDocument(printer);
}

void TDisplayForm::RenderPage(QPainter& canvas, int width, int height, bool) {
    const DisplayPageSource source{*this,      *header_,   NSPanel,     WEPanel,
                                   PlanPanel,  ThreeDPanel, *ThreeDChart};
    // The last argument receives the problems met while drawing the page: a visible window shows
    // them in a message box, a hidden one writes them to stderr.
    RenderDisplayPage(
        source, workspace_.settings.PrintColour, canvas, width, height, [this](const QString& text) {
            if (isVisible())
                QMessageBox::warning(
                    this, QString::fromStdString(velarn::Message(velarn::kMsgError)), text);
            else
                std::fprintf(stderr, "%s\n", qPrintable(text));
        });
}

void TDisplayForm::ButtonPrintClick() {
    // The three actions are set from outside after construction; until all of them are there the
    // button does nothing.
    if (PrintAction == nullptr || PrintSetupAction == nullptr || PrintPreviewAction == nullptr)
        return;
    TPrintPanelDialog panel(this, PrintAction, PrintSetupAction, PrintPreviewAction);
    panel.exec();
}

void TDisplayForm::FormActivate() {
    CurrentPrinter().setPageOrientation(QPageLayout::Landscape);
}

void TDisplayForm::SettleOffscreen(QSize size) {
    // Shows the markers at once instead of waiting for the timer. This call also serves a window
    // inside another, which skips the block below.
    DisplayTimerTimer();
    if (isWindow()) {
        if (!isVisible()) {
            // Laid out and drawn as on a screen, but never shown on one.
            setAttribute(Qt::WA_DontShowOnScreen, true);
            // The attribute has to be set before show() to take effect. A first show also runs
            // showEvent, which starts the marker timer; the second DisplayTimerTimer call below
            // stops it again.
            show();
        }
        resize(size);
        DisplayTimerTimer();
    }
    // Layouts and the charts' plot areas settle through posted events.
    for (int i = 0; i < 3; ++i) {
        // One round is not enough, as handling a layout event can post further ones. User input is
        // held back so that a click or key cannot change the window in the middle of an export.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
}

// --- Panels: move, resize, turn and zoom, markers ------------------------------

ViewPanel* TDisplayForm::PanelOf(QWidget* control) const {
    // Starts with the control itself, so a panel is its own answer; a button is traced up through
    // its parents.
    for (QWidget* w = control; w != nullptr; w = w->parentWidget())
        if (auto* panel = qobject_cast<ViewPanel*>(w)) return panel;
    return nullptr;
}

// The area whose left and top edges limit a panel's move or resize. The right and bottom follow
// the desk's present size, and the sizes are kept at 1 or more so that the rectangle is never
// empty.
QRect TDisplayForm::PanelBounds() const {
    // A panel's left and top edges stay on the desk, below the header, so
    // scrolling always reaches it and it never hides the header's fields.
    const int top = header_->geometry().bottom() + 1;
    return {0, top, std::max(desk_->width(), 1), std::max(desk_->height() - top, 1)};
}

void TDisplayForm::StartPanelDrag(QWidget* control, Qt::MouseButton button, int x, int y) {
    // Done before the check for a running drag, so any press brings the panel forward, even one
    // that starts no new drag.
    if (ViewPanel* panel = PanelOf(control)) panel->raise();
    // A second button pressed during a drag must not replace its start point or its edge.
    if (LeftDragging || RightDragging) return;
    LeftDragging = button == Qt::LeftButton;
    RightDragging = button == Qt::RightButton && !LeftDragging;
    DragStartX = x;
    DragStartY = y;
    // The edge grabbed stays the one dragged, however fast the mouse leaves
    // its zone: a quick move inward would otherwise stop the resize or, once
    // across the panel, pull the opposite edge instead.
    auto* panel = qobject_cast<ViewPanel*>(control);
    // A press on a button has no edge and is stored as Inside, so PanelMouseMove cannot take it
    // for a resize.
    dragZone_ =
        panel != nullptr ? PanelZoneAt(x, y, panel->width(), panel->height()) : PanelZone::Inside;
    // The pressed control keeps the mouse until the button is released
    // (Qt's implicit grab).
}

void TDisplayForm::StopPanelDrag() {
    LeftDragging = false;
    RightDragging = false;
}

// From here on LayOutPanels leaves the panels where they are; it is still called because the desk
// may have to grow or shrink around the new position.
void TDisplayForm::PanelMoved() {
    panelsArranged_ = true;
    LayOutPanels();
}

// Sets the cursor for the edge under the mouse and, during a left-button drag that began on an
// edge, resizes the panel. While resizing, the zone comes from the press, not from the mouse's
// present position.
void TDisplayForm::PanelMouseMove(ViewPanel* panel, Qt::MouseButtons buttons, int x, int y) {
    const bool resizing =
        LeftDragging && (buttons & Qt::LeftButton) && dragZone_ != PanelZone::Inside;
    const PanelZone zone =
        resizing ? dragZone_ : PanelZoneAt(x, y, panel->width(), panel->height());
    if (zone != PanelZone::Inside) panel->setCursor(PanelZoneCursor(zone));
    if (!resizing) return;
    QPoint start(DragStartX, DragStartY);
    const QRect geometry = ResizePanelStep(panel->geometry(), zone, x - DragStartX, y - DragStartY,
                                           start, PanelBounds());
    // Mouse positions are relative to the panel, whose origin shifts when its left or top edge is
    // dragged. The step therefore hands back an adjusted start, which must be stored even if the
    // geometry did not change.
    DragStartX = start.x();
    DragStartY = start.y();
    if (geometry == panel->geometry()) return;
    panel->setGeometry(geometry);
    PanelMoved();
}

void TDisplayForm::ButtonMoveMouseMove(QWidget* button, Qt::MouseButtons buttons, int x, int y) {
    if (!LeftDragging || !(buttons & Qt::LeftButton)) return;
    ViewPanel* panel = PanelOf(button);
    if (panel == nullptr) return;
    const QRect bounds = PanelBounds();
    // The button travels with its panel, so the start point stays fixed and the difference is the
    // distance still to go. Pressed at 10 with the mouse now at 25, a panel at x = 100 moves to
    // 115, after which the mouse reads 10 again. The left and top limits keep it on the desk and
    // below the header.
    const QPoint to(std::max(panel->x() + x - DragStartX, bounds.left()),
                    std::max(panel->y() + y - DragStartY, bounds.top()));
    if (to == panel->pos()) return;
    panel->move(to);
    PanelMoved();
}

void TDisplayForm::ThreeDButtonRotateMouseMove(Qt::MouseButtons buttons, int x, int y) {
    if (!LeftDragging || !(buttons & Qt::LeftButton)) return;
    // Each drag counts from the fixed start angles, not from the view's present ones, one degree
    // per pixel, held between 270 and 360. From 315, a move 30 to the right gives 345 and one of
    // 60 stops at 360; the elevation starts at 345 and reaches 360 after 15 pixels down.
    const int rotation = std::max(std::min(x - DragStartX + kDragStartRotation, 360), 270);
    const int elevation = std::max(std::min(y - DragStartY + kDragStartElevation, 360), 270);
    ThreeDChart->SetView(rotation, elevation, ThreeDChart->Zoom());
}

void TDisplayForm::ThreeDButtonZoomMouseMove(Qt::MouseButtons buttons, int, int y) {
    if (!LeftDragging || !(buttons & Qt::LeftButton)) return;
    // Upwards enlarges, as y grows downwards. From the start value of 82, 10 pixels up give 92, 18
    // or more stop at 100, and 32 or more down stop at 50.
    const int zoom = std::max(std::min(DragStartY - y + kDragStartZoom, 100), 50);
    ThreeDChart->SetView(ThreeDChart->Rotation(), ThreeDChart->Elevation(), zoom);
}

void TDisplayForm::NSButtonMarksClick() {
    NSChart->SetMarkersVisible(!NSChart->MarkersVisible());
}

void TDisplayForm::WEButtonMarksClick() {
    WEChart->SetMarkersVisible(!WEChart->MarkersVisible());
}

void TDisplayForm::PlanButtonMarksClick() {
    PlanChart->SetMarkersVisible(!PlanChart->MarkersVisible());
}

void TDisplayForm::ThreeDButtonMarksClick() {
    ThreeDChart->SetMarkersVisible(!ThreeDChart->MarkersVisible());
}

// Turns presses, moves and releases on the panels and their drag buttons into calls of the drag
// methods. Returns true when the event is used up, which is the case for the panels only; false
// lets eventFilter go on with it.
bool TDisplayForm::PanelEvent(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // The second press of a double click is a press too: a quick second
    // grab still drags.
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
        type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return false;
    auto* control = qobject_cast<QWidget*>(watched);
    ViewPanel* panel = qobject_cast<ViewPanel*>(watched);
    // The Marks and Print buttons are left out on purpose: they act through their clicked signals
    // and start no drag.
    const bool isButton =
        control != nullptr && (control == NSButtonMove || control == WEButtonMove ||
                               control == PlanButtonMove || control == ThreeDButtonMove ||
                               control == ThreeDButtonRotate || control == ThreeDButtonZoom);
    if (panel == nullptr && !isButton) return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint at = mouse->position().toPoint();
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            StartPanelDrag(control, mouse->button(), at.x(), at.y());
            break;
        case QEvent::MouseButtonRelease:
            // The release of any button ends the drag, whichever button began it.
            StopPanelDrag();
            break;
        default:
            if (panel != nullptr)
                PanelMouseMove(panel, mouse->buttons(), at.x(), at.y());
            else if (control == ThreeDButtonRotate)
                ThreeDButtonRotateMouseMove(mouse->buttons(), at.x(), at.y());
            else if (control == ThreeDButtonZoom)
                ThreeDButtonZoomMouseMove(mouse->buttons(), at.x(), at.y());
            else
                ButtonMoveMouseMove(control, mouse->buttons(), at.x(), at.y());
            break;
    }
    // The panel takes its own mouse; the buttons still show themselves pressed.
    return panel != nullptr;
}
