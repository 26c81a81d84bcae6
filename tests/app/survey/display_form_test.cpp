// The display window over real windows, offscreen: what the views plot, their
// colours and axes, the markers' delay, the header panel's rules.
#include "app/survey/display_form.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMessageBox>
#include <QPushButton>
#include <QScatterSeries>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/survey/header_panel.h"
#include "app/survey/profile_chart.h"
#include "app/survey/view_3d.h"
#include "core/common/prompts.h"
#include "core/common/units.h"
#include "core/magnetics/geomag.h"
#include "core/probe/probe_file.h"
#include "core/survey/header_edit.h"

namespace {

using velarn::ShotRecord;

// Red marks a shot inside the field tolerance band and yellow one outside it; green is the
// reference line and purple the smoothed path. The image tests look for red and yellow exactly but
// give the two line colours a margin, because smoothing blends line pixels with their background.
const QColor kGreen(0x00, 0x80, 0x00), kPurple(0x80, 0x00, 0x80), kRed(0xFF, 0x00, 0x00),
    kYellow(0xFF, 0xFF, 0x00);

// Reading a sample asks nothing; any question is a failure.
class NoQuestions : public velarn::Prompts {
public:
    void ShowWarning(const std::string& text) override { ADD_FAILURE() << "warning: " << text; }
    bool AskYesNo(const std::string& text) override {
        // ADD_FAILURE does not stop the test, so the reader still needs an answer. Each override
        // gives the declining one: false, No, Cancel or no text.
        ADD_FAILURE() << text;
        return false;
    }
    velarn::Answer AskYesNoHelp(const std::string& text) override {
        ADD_FAILURE() << text;
        return velarn::Answer::No;
    }
    velarn::Answer AskYesNoCancel(const std::string& text) override {
        ADD_FAILURE() << text;
        return velarn::Answer::Cancel;
    }
    std::optional<std::string> InputText(const std::string&, const std::string& prompt,
                                         const std::string&) override {
        ADD_FAILURE() << prompt;
        return std::nullopt;
    }
    // An information box asks nothing, so it is ignored and not counted as a failure.
    void ShowInformation(const std::string&, const std::string&) override {}
};

// A hole straight down from the collar (100, 200, 300), a shot every 10 m;
// shots 3 and 7 have a total field outside the tolerance band.
std::vector<ShotRecord> VerticalHole(int count = 12) {
    std::vector<ShotRecord> shots;
    for (int i = 0; i < count; ++i) {
        ShotRecord s;
        s.shotId = i;
        // Depth starts at 10, not 0, so with the collar at 300 the default twelve shots lie at
        // elevations 290 down to 180. Many expected numbers below rest on this.
        s.depth = 10.0 * (i + 1);
        // The components are east, north and up, so -1 in the last one points straight down.
        s.direction = {0, 0, -1};
        // The workspace below sets a normal field of 55000 with a spread of 5 per cent, a band of
        // 52250 to 57750. 55000 sits in its middle and 70000 well outside, so shots 3 and 7 are
        // flagged.
        s.magField = (i == 3 || i == 7) ? 70000 : 55000;
        shots.push_back(s);
    }
    return shots;
}

// Holds the collar and the tolerance band that VerticalHole is built for. Each test keeps the
// result in a local declared before its form, because the window works on the caller's workspace
// and that must outlive it.
velarn::Workspace VerticalWorkspace() {
    velarn::Workspace ws;
    ws.header.holeId = "V-1";
    ws.header.collarEast = 100;
    ws.header.collarNorth = 200;
    ws.header.collarElevation = 300;
    ws.settings.MagFieldNormal = 55000;
    ws.settings.MagFieldSpread = 5;
    ws.settings.CheckField = true;
    return ws;
}

// A series has one colour, and single points may override it through their point configuration. A
// point without an override is drawn in the series colour, so the lookup falls back to that.
QColor PointColour(QScatterSeries* series, int i) {
    const auto config = series->pointConfiguration(i);
    const auto it = config.find(QXYSeries::PointConfiguration::Color);
    return it == config.end() ? series->color() : it->value<QColor>();
}

// Dynamic ticks anchored at 0 put the labels on multiples of the increment, whatever the axis
// minimum is. An axis from 199.45 with increment 0.5 gets its first label at 199.5. Checking the
// range alone would miss a lost anchor.
void ExpectAxis(QValueAxis* axis, double min, double max, double increment) {
    EXPECT_NEAR(axis->min(), min, 1e-9);
    EXPECT_NEAR(axis->max(), max, 1e-9);
    EXPECT_NEAR(axis->tickInterval(), increment, 1e-12);
    EXPECT_EQ(axis->tickType(), QValueAxis::TicksDynamic);
    EXPECT_EQ(axis->tickAnchor(), 0);
}

TEST(DisplayForm, VerticalHoleSeriesColoursAndAxes) {
    for (bool equal : {true, false}) {
        SCOPED_TRACE(equal ? "EqualScales on" : "EqualScales off");
        velarn::Workspace ws = VerticalWorkspace();
        ws.settings.EqualScales = equal;
        TDisplayForm form(ws, VerticalHole());
        form.resize(1000, 760);
        form.RecomputeAndPlot();

        // Horizontal axes around the one easting and northing of the hole,
        // increment 1; one or two whole metres inside are labelled every half.
        const double lo = equal ? -0.55 : -0.05, hi = equal ? 0.55 : 1.05;
        // Both ranges are 1.1 m wide. With equal scales the northing axis runs from 199.45 to
        // 200.55 and holds 199.5, 200 and 200.5; otherwise it runs from 199.95 to 201.05 and holds
        // 200, 200.5 and 201. Whole metres alone would give one label in the first case and two in
        // the second.
        ExpectAxis(form.NSChart->AxisX(), 200 + lo, 200 + hi, 0.5);
        ExpectAxis(form.WEChart->AxisX(), 100 + lo, 100 + hi, 0.5);
        ExpectAxis(form.PlanChart->AxisX(), 100 + lo, 100 + hi, 0.5);
        ExpectAxis(form.PlanChart->AxisY(), 200 + lo, 200 + hi, 0.5);
        // Vertical axes hold every elevation plotted, 180 to 290.
        for (ProfileChart* c : {form.NSChart, form.WEChart}) {
            EXPECT_LE(c->AxisY()->min(), 180);
            EXPECT_GE(c->AxisY()->max(), 290);
            // The plotted elevations span 110 m, so the axis must stay under 121 m. Together with
            // the two checks above, this keeps the data whole without letting the axis grow far
            // past it.
            EXPECT_LT(c->AxisY()->max() - c->AxisY()->min(), 110 * 1.1);
        }

        // Shots: one marker per shot, in the survey's order, red or yellow.
        QScatterSeries* ns = form.NSChart->ShotSeries();
        EXPECT_EQ(ns->objectName(), "NSSeries");
        ASSERT_EQ(ns->count(), 12);
        for (int i = 0; i < 12; ++i) {
            // ShotIndex maps a drawn marker back to its shot. It is the identity here because the
            // shots are far enough apart to get a marker each; the plan below shows the case where
            // it is not.
            EXPECT_EQ(form.NSChart->ShotIndex(i), i);
            EXPECT_NEAR(ns->at(i).x(), 200, 1e-9);
            EXPECT_NEAR(ns->at(i).y(), 300 - 10.0 * (i + 1), 1e-9);
            EXPECT_EQ(PointColour(ns, i), (i == 3 || i == 7) ? kYellow : kRed) << i;
        }
        // In plan the shots of a vertical hole share one pixel: one marker, the last drawn.
        ASSERT_EQ(form.PlanChart->ShotSeries()->count(), 1);
        // All twelve shots fall on (100, 200) in plan, and the surviving marker has to report the
        // last of them, index 11.
        EXPECT_EQ(form.PlanChart->ShotIndex(0), 11);
        EXPECT_EQ(form.PlanChart->ShotSeries()->at(0), QPointF(100, 200));
        EXPECT_EQ(ns->markerShape(), QScatterSeries::MarkerShapeRectangle);
        EXPECT_EQ(ns->markerSize(), 5);  // red shows on both sides of the path over it
        // The flag is kept twice, in the plotted geometry and on the shot record itself, and both
        // have to agree with the marker colours.
        EXPECT_EQ(form.geometry().outOfTolerance[3], 1);
        EXPECT_EQ(form.survey().Shots[7].outOfTolerance, 1);

        // Reference line through the first shot, from the lowest to the highest shot.
        QLineSeries* axis = form.NSChart->AxisSeries();
        EXPECT_EQ(axis->objectName(), "NSAxis");
        EXPECT_EQ(axis->pen().color(), kGreen);
        EXPECT_EQ(axis->pen().width(), 2);
        ASSERT_EQ(axis->count(), 2);
        // The line is stored from low to high: 180 is the deepest shot and 290 the first one. The
        // smoothed path checked below runs the other way, in survey order.
        EXPECT_EQ(axis->at(0), QPointF(200, 180));
        EXPECT_EQ(axis->at(1), QPointF(200, 290));
        EXPECT_EQ(form.WEChart->AxisSeries()->at(0), QPointF(100, 180));
        // Seen from above, a vertical reference line is a single point, so the plan has no series
        // for it and callers must expect null.
        EXPECT_EQ(form.PlanChart->AxisSeries(), nullptr);

        // Smoothed path: purple, from the first to the last shot.
        QLineSeries* smooth = form.NSChart->SmoothSeries();
        EXPECT_EQ(smooth->objectName(), "NSSmooth");
        EXPECT_EQ(smooth->pen().color(), kPurple);
        EXPECT_EQ(smooth->pen().width(), 2);
        ASSERT_GE(smooth->count(), 2);
        EXPECT_NEAR(smooth->at(0).y(), 290, 1e-9);
        EXPECT_NEAR(smooth->at(smooth->count() - 1).y(), 180, 1e-9);
        // The path holds five points for each shot: 12 x 5 = 60 here, and 50000 for the survey of
        // 10000 shots further down.
        EXPECT_EQ(form.survey().PathPointCount(), 60);

        EXPECT_EQ(form.NSChart->chart()->title(), "North-South Profile (m)");
        EXPECT_EQ(form.WEChart->chart()->title(), "East-West Profile (m)");
        EXPECT_EQ(form.PlanChart->chart()->title(), "Plan Profile (m)");

        // The 3-D view: easting along the bottom, northing in depth.
        const View3D::Data& d = form.ThreeDChart->data();
        EXPECT_EQ(d.Shots().size(), 12u);
        EXPECT_NEAR(d.easting.min, 100 + lo, 1e-9);
        // With EqualScales off the 3-D northing starts at 199.5, while the profile's own axis
        // starts at 199.95. The easting uses the same lower limit in both views.
        EXPECT_NEAR(d.northing.min, equal ? 200 + lo : 199.5, 1e-9);
        // The 3-D reference line needs two horizontal positions, the easting and the northing of
        // the first shot.
        EXPECT_EQ(d.reference.position, 100);
        EXPECT_EQ(d.reference.position2, 200);
        EXPECT_EQ(form.ThreeDChart->Rotation(), 315);
        EXPECT_EQ(form.ThreeDChart->Elevation(), 345);
        EXPECT_EQ(form.ThreeDChart->Zoom(), 80);
    }
}

TEST(DisplayForm, FeetKeepTheReferenceLineOnTheFirstMarker) {
    velarn::Workspace ws = VerticalWorkspace();
    ws.settings.LengthUnit = "ft";
    ws.settings.LengthFactor = velarn::kMetresPerFoot;
    ws.header.collarNorth = 30.48;
    std::vector<ShotRecord> shots = VerticalHole();
    // The vector has length 1, so every 10 m along the hole goes 6 m east and 8 m down. The
    // northing never changes, which keeps the north-south line at 100 ft.
    for (ShotRecord& s : shots) s.direction = {0.6, 0, -0.8};  // leaning east
    TDisplayForm form(ws, std::move(shots));
    form.resize(1000, 760);
    form.RecomputeAndPlot();

    const ShotRecord& first = form.survey().Shots[0];
    QScatterSeries* we = form.WEChart->ShotSeries();
    ASSERT_GT(we->count(), 0);
    // The survey records stay in metres whatever the display unit is; only the plotted values are
    // divided by 0.3048. The line and the marker must go through the same conversion, or they
    // drift apart on the chart.
    EXPECT_NEAR(we->at(0).x(), first.easting / 0.3048, 1e-9);
    EXPECT_NEAR(we->at(0).y(), first.elevation / 0.3048, 1e-9);
    EXPECT_NEAR(form.WEChart->AxisSeries()->at(0).x(), we->at(0).x(), 1e-9);
    EXPECT_NEAR(form.NSChart->AxisSeries()->at(0).x(), 100, 1e-9);  // 30.48 m
    EXPECT_EQ(form.NSChart->chart()->title(), "North-South Profile (ft)");
    EXPECT_EQ(form.headerPanel()->CollarNEdit->text(), "100.00ft");
    EXPECT_EQ(form.headerPanel()->CollarElvEdit->text(),
              QString("%1ft").arg(300 / 0.3048, 0, 'f', 2));
    // The easting extent is 12 shots x 10 m x 0.6 = 72 m, in feet.
    const double spanFt = 66 / 0.3048;
    // Twelve shots have eleven steps of 6 m between them, which gives 66 m or about 216.5 ft. The
    // axis adds a tenth to that, about 238.2 ft in all.
    EXPECT_NEAR(form.WEChart->AxisX()->max() - form.WEChart->AxisX()->min(), 1.1 * spanFt, 1e-6);
}

TEST(DisplayForm, MarkersAppearAfterTheWindowIsShown) {
    velarn::Workspace ws = VerticalWorkspace();
    TDisplayForm form(ws, VerticalHole());
    form.RecomputeAndPlot();
    // Plotting alone does not show the markers. They wait for DisplayTimer, which gets going once
    // the window is shown.
    EXPECT_FALSE(form.NSChart->MarkersVisible());
    EXPECT_FALSE(form.ThreeDChart->MarkersVisible());
    form.show();
    EXPECT_EQ(form.windowTitle(), "Check plot for hole V-1.");
    // Still hidden straight after show(), because no events have been processed that would let the
    // timer fire.
    EXPECT_FALSE(form.PlanChart->MarkersVisible());
    // qWaitFor runs the event loop while it polls, so the timer can fire during the wait. Once the
    // plan has its markers the other views must have theirs too, as they are switched on together.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.PlanChart->MarkersVisible(); }, 2000));
    EXPECT_TRUE(form.NSChart->MarkersVisible());
    EXPECT_TRUE(form.WEChart->MarkersVisible());
    EXPECT_TRUE(form.ThreeDChart->MarkersVisible());
    // The timer must have stopped by now. If it kept running, it would turn markers back on after
    // the user had hidden them.
    EXPECT_FALSE(form.DisplayTimer->isActive());
}

// A restore from minimised shows the window again: the markers stay as the
// Marks buttons left them.
TEST(DisplayForm, MarksChosenSurviveMinimiseAndRestore) {
    velarn::Workspace ws = VerticalWorkspace();
    TDisplayForm form(ws, VerticalHole());
    form.RecomputeAndPlot();
    form.show();
    // The markers have to be on before the clicks below. The Marks buttons toggle, so a click that
    // came too early could be undone by the timer or switch the markers on instead of off.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.PlanChart->MarkersVisible(); }, 2000));
    QTest::mouseClick(form.NSButtonMarks, Qt::LeftButton);
    QTest::mouseClick(form.ThreeDButtonMarks, Qt::LeftButton);
    ASSERT_FALSE(form.NSChart->MarkersVisible());
    form.showMinimized();
    QApplication::processEvents();
    form.showNormal();
    QTest::qWait(300);  // longer than the markers' delay
    EXPECT_FALSE(form.NSChart->MarkersVisible());
    EXPECT_FALSE(form.ThreeDChart->MarkersVisible());
    // The plan's button was not clicked, so its markers must still be there. This rules out a
    // restore that simply hides everything.
    EXPECT_TRUE(form.PlanChart->MarkersVisible());
}

TEST(DisplayForm, OneShotShowsNothing) {
    velarn::Workspace ws = VerticalWorkspace();
    TDisplayForm form(ws, VerticalHole(1));
    form.RecomputeAndPlot();
    // With nothing plotted the titles carry no unit, and the second one reads West-East where a
    // plotted view reads East-West.
    EXPECT_EQ(form.NSChart->chart()->title(), "North-South Profile");
    EXPECT_EQ(form.WEChart->chart()->title(), "West-East Profile");
    EXPECT_EQ(form.NSChart->ShotSeries()->count(), 0);
    EXPECT_TRUE(form.geometry().shots.empty());
}

TEST(DisplayForm, LargeSurveyDrawsWhatThePixelsShow) {
    velarn::Workspace ws = VerticalWorkspace();
    std::vector<ShotRecord> shots;
    for (int i = 0; i < 10000; ++i) {
        ShotRecord s;
        s.shotId = i;
        s.depth = 1.0 * i;
        // The dip flattens evenly from -90 degrees at the first shot to about -30 at the last, so
        // the hole curves all the way. The horizontal part is split 0.6 to 0.8 between east and
        // north, which keeps each direction at length 1.
        const double dip = (-90 + 0.006 * i) * velarn::kRadiansPerDegree;
        s.direction = {std::cos(dip) * 0.6, std::cos(dip) * 0.8, std::sin(dip)};
        // Flags every thousandth shot, ten in all, so the loop at the end can meet both colours.
        s.magField = i % 1000 == 0 ? 80000 : 55000;
        shots.push_back(s);
    }
    TDisplayForm form(ws, std::move(shots));
    form.resize(1000, 760);
    form.RecomputeAndPlot();
    EXPECT_EQ(form.survey().PathPointCount(), 50000);
    QLineSeries* smooth = form.NSChart->SmoothSeries();
    // The survey keeps all 50000 path points, but the series must hold far fewer, since many of
    // them land on the same pixel. The first point has to survive this thinning exactly.
    EXPECT_LT(smooth->count(), 10000);
    // Points are stored as easting, northing, elevation. The north-south profile therefore takes
    // element 1 across and element 2 upwards.
    EXPECT_EQ(smooth->at(0),
              QPointF(form.geometry().path.front()[1], form.geometry().path.front()[2]));
    QScatterSeries* ns = form.NSChart->ShotSeries();
    EXPECT_LT(ns->count(), 10000);
    // Every drawn marker stands for a real shot and carries its colour.
    for (int i = 0; i < ns->count(); ++i) {
        const int shot = form.NSChart->ShotIndex(i);
        // ASSERT rather than EXPECT, because the index is used for element access on the next
        // lines and a negative one must end the test first.
        ASSERT_GE(shot, 0);
        const velarn::Vec3& p = form.geometry().shots[shot];
        ASSERT_EQ(ns->at(i), QPointF(p[1], p[2]));
        ASSERT_EQ(PointColour(ns, i), form.geometry().outOfTolerance[shot] ? kYellow : kRed);
    }
}

TEST(DisplayForm, RenderPlotDrawsTheWindowWithItsMarkers) {
    velarn::Workspace ws = VerticalWorkspace();
    std::vector<ShotRecord> shots = VerticalHole();
    // On a straight vertical hole the markers and the path would cover the reference line, leaving
    // little green to count.
    for (ShotRecord& s : shots) s.direction = {0.6, 0.3, -0.74};  // off the reference line
    TDisplayForm form(ws, std::move(shots));
    form.RecomputeAndPlot();
    // The form is neither shown nor given its timer call here, yet the markers must be in the
    // image. RenderPlot has to switch them on itself instead of waiting for the delay.
    const QImage image = form.RenderPlot(QSize(900, 700));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(900, 700));
    EXPECT_TRUE(form.NSChart->MarkersVisible());
    // Lines are drawn smoothed, so their pixels are only near their colour.
    int red = 0, green = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c == kRed) ++red;
            // Accepts greens close to 0x008000 (0, 128, 0), with red and blue below 60 and green
            // between 101 and 159. Red markers are counted by their exact colour on the line
            // above.
            if (c.red() < 60 && c.green() > 100 && c.green() < 160 && c.blue() < 60) ++green;
        }
    }
    EXPECT_GT(red, 20);
    EXPECT_GT(green, 20);
}

TEST(DisplayForm, UserIncrementSpacesTheElevationLabels) {
    velarn::Workspace ws = VerticalWorkspace();
    ws.settings.WantsUserIncrement = true;
    ws.settings.UserDepthIncrement = 25;
    TDisplayForm form(ws, VerticalHole());
    form.resize(1000, 760);
    form.RecomputeAndPlot();
    // The user's 25 m replaces the automatic spacing of the elevation axes in both profiles. The
    // 3-D view takes the same value and must also report that its increment is no longer
    // automatic.
    for (ProfileChart* c : {form.NSChart, form.WEChart}) EXPECT_EQ(c->AxisY()->tickInterval(), 25);
    EXPECT_FALSE(form.ThreeDChart->data().automaticElevationIncrement);
    EXPECT_EQ(form.ThreeDChart->data().elevation.increment, 25);
    // The plan's vertical axis is the northing, spaced like the horizontal
    // ones (increment 1, halved for three labels on its 1.1 m).
    EXPECT_EQ(form.PlanChart->AxisY()->tickInterval(), 0.5);
}

TEST(DisplayForm, ThreeDViewDrawsItsWallsPathAndMarkers) {
    velarn::Workspace ws = VerticalWorkspace();
    std::vector<ShotRecord> shots = VerticalHole();
    for (ShotRecord& s : shots) s.direction = {0.6, 0.3, -0.74};
    TDisplayForm form(ws, std::move(shots));
    form.RecomputeAndPlot();
    // Calls the timer's handler directly, which turns the markers on without showing the window or
    // waiting for the delay.
    form.DisplayTimerTimer();
    View3D* view = form.ThreeDChart;
    view->resize(500, 400);
    const QImage image = view->grab().toImage();
    int wall = 0, red = 0, purple = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c == QColor(0xFF, 0xFF, 0xE0)) ++wall;
            if (c == kRed) ++red;
            if (c.red() > 90 && c.red() < 160 && c.green() < 60 && c.blue() > 90 && c.blue() < 160)
                ++purple;
        }
    }
    EXPECT_GT(wall, 2000);  // the light yellow left wall, between its grid lines
    // Ten of the twelve shots are red, at most 40 pixels at four each. Asking for 24 leaves room
    // for overlaps but still fails when markers are missing.
    EXPECT_GE(red, 4 * 6);  // 2 x 2 markers, some may overlap
    EXPECT_GT(purple, 20);  // the smoothed path
    // The first shot is drawn where the reference line starts at the top.
    const velarn::Vec3& first = form.geometry().shots.front();
    const velarn::ReferenceLine& r = form.geometry().threeDAxis;
    // Project takes easting, northing and elevation. The hole only descends, so its first shot is
    // also its highest, and the top of the reference line must land on the same point of the view.
    const QPointF a = view->Project(first), b = view->Project({r.position, r.position2, r.high});
    EXPECT_NEAR(a.x(), b.x(), 1e-9);
    EXPECT_NEAR(a.y(), b.y(), 1e-9);
    EXPECT_TRUE(QRectF(view->rect()).contains(a));
}

// --- Header panel -----------------------------------------------------------

struct SampleForm {
    // Declared before the form so that it is destroyed after it. The header panel writes typed
    // values straight into this workspace, and the tests read them back from here.
    velarn::Workspace ws;
    std::unique_ptr<TDisplayForm> form;
    std::vector<QString> warnings;

    explicit SampleForm(const char* name, double lengthFactor = 1.0, const char* lengthUnit = "m") {
        ws.settings.LengthFactor = lengthFactor;
        ws.settings.LengthUnit = lengthUnit;
        NoQuestions prompts;
        std::vector<ShotRecord> shots;
        const std::string path = std::string(VELARN_SAMPLES) + "/" + name;
        // A constructor cannot use ASSERT, which needs to return from a void function. A failed
        // read is reported here and the form is still built from whatever shots came back.
        EXPECT_TRUE(velarn::ReadSurveyFile(path, ws, prompts, shots, velarn::PairChoice::Raw))
            << path;
        form = std::make_unique<TDisplayForm>(ws, std::move(shots));
        form->resize(1000, 760);
        form->RecomputeAndPlot();
        // Collects the warnings in place of a message box, which would block the test. The lambda
        // keeps this object's address, so a SampleForm has to stay where it was constructed.
        panel()->showWarning = [this](const QString& text) { warnings.push_back(text); };
    }
    HeaderPanel* panel() const { return form->headerPanel(); }
    // Types `text` over the edit's contents and presses Enter.
    void Type(QLineEdit* edit, const QString& text) const {
        edit->selectAll();
        // Typing would replace the selection by itself, but not when `text` is empty: no key would
        // be sent and the old value would remain. Deleting first makes an empty entry a real edit.
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }
};

TEST(HeaderPanel, FromModelFillsTheSitesDeclinationAndRecomputes) {
    SampleForm s("curved_mining_hole.raw");  // surveyed 2026-12-15, declination 8
    // Stands in for the program's site setting: latitude, longitude and elevation, the same three
    // values handed to ExpectedField below.
    s.panel()->siteLocation = [] { return velarn::SiteLocation{-31.95, 115.86, 20, {}}; };
    std::vector<double> before;
    for (const ShotRecord& shot : s.form->survey().Shots) before.push_back(shot.azimuth);
    QSignalSpy changed(s.form.get(), &TDisplayForm::surveyChanged);

    QTest::mouseClick(s.panel()->DeclFromModelButton, Qt::LeftButton);

    const auto field = velarn::ExpectedField(-31.95, 115.86, 20,
                                             velarn::DecimalYear({2026, 12, 15}));
    ASSERT_TRUE(field);
    EXPECT_TRUE(s.warnings.empty());
    // The margin is half a unit in the second decimal, so a declination stored to two decimals
    // passes. The azimuths below are compared with the stored value, not the model's, and can be
    // held to 1e-9.
    EXPECT_NEAR(s.ws.header.declination, field->declination, 0.005);
    EXPECT_EQ(changed.count(), 1);
    const auto& shots = s.form->survey().Shots;
    const double turn = s.ws.header.declination - 8.0;
    // Changing the declination turns every azimuth by the same angle: the new value less the
    // sample's 8 degrees.
    for (size_t i = 0; i < shots.size(); ++i)
        EXPECT_NEAR(std::remainder(shots[i].azimuth - before[i] - turn, 360), 0, 1e-9) << i;
    EXPECT_EQ(s.panel()->DeclEdit->text(),
              QString::fromStdString(velarn::FormatFixed(s.ws.header.declination, 1)) +
                  QString::fromUtf8("\xC2\xB0"));
}

TEST(HeaderPanel, FromModelWithoutASiteOrADateExplainsAndChangesNothing) {
    SampleForm s("curved_mining_hole.raw");
    QSignalSpy changed(s.form.get(), &TDisplayForm::surveyChanged);
    // No site location has been supplied at this point, so the click can only explain itself.
    QTest::mouseClick(s.panel()->DeclFromModelButton, Qt::LeftButton);
    ASSERT_EQ(s.warnings.size(), 1u);
    EXPECT_TRUE(s.warnings[0].startsWith("No site location is set"));

    s.panel()->siteLocation = [] { return velarn::SiteLocation{60, 11, 0, {}}; };
    // Set directly in the shared workspace, past the panel's edits. The panel must read the date
    // at the time of the click.
    s.ws.header.date = "yesterday";
    QTest::mouseClick(s.panel()->DeclFromModelButton, Qt::LeftButton);
    ASSERT_EQ(s.warnings.size(), 2u);
    EXPECT_TRUE(s.warnings[1].contains("\"yesterday\" is not a date"));
    EXPECT_EQ(s.ws.header.declination, 8.0);
    // The spy covers both clicks, so neither failure may announce a changed survey.
    EXPECT_EQ(changed.count(), 0);
}

TEST(HeaderPanel, DeclinationWithDegreeSignReducesEveryShot) {
    SampleForm s("curved_mining_hole.raw");
    ASSERT_EQ(s.ws.header.declination, 8.0);
    std::vector<double> before;
    for (const ShotRecord& shot : s.form->survey().Shots) before.push_back(shot.azimuth);
    QSignalSpy changed(s.form.get(), &TDisplayForm::surveyChanged);

    QLineEdit* edit = s.panel()->DeclEdit;
    edit->selectAll();
    QTest::keyClicks(edit, "12.5 ");
    // The sign goes in at the cursor, behind the typed number and its space. The panel has to
    // strip both before it reads 12.5.
    edit->insert(QString::fromUtf8("\xC2\xB0"));
    ASSERT_EQ(edit->text(), QString::fromUtf8("12.5 \xC2\xB0"));
    QTest::keyClick(edit, Qt::Key_Return);

    EXPECT_EQ(s.ws.header.declination, 12.5);
    EXPECT_TRUE(s.warnings.empty());
    // One Enter has to give exactly one recompute. Refilling the edits afterwards must not count
    // as another change.
    EXPECT_EQ(changed.count(), 1);
    const auto& shots = s.form->survey().Shots;
    for (size_t i = 0; i < shots.size(); ++i) {
        // The declination went from 8 to 12.5, so each azimuth grows by 4.5. The remainder absorbs
        // the wrap at north: from 359 to 3.5 the sum is 3.5 - 359 - 4.5 = -360, which becomes 0.
        EXPECT_NEAR(std::remainder(shots[i].azimuth - before[i] - 4.5, 360), 0, 1e-9) << i;
    }
    // Recomputed and filled again: formatted, with its unit, unmodified.
    EXPECT_EQ(edit->text(), QString::fromUtf8("12.5\xC2\xB0"));
    // The modified flag tells typed text from filled text. If the refill left it set, merely
    // leaving the edit would be taken for a new entry.
    EXPECT_FALSE(edit->isModified());
}

TEST(HeaderPanel, CollarNumbersAreCleanedAndConverted) {
    SampleForm s("curved_mining_hole.raw", velarn::kMetresPerFoot, "ft");
    const double firstEast = s.form->survey().Shots[0].easting;
    s.Type(s.panel()->CollarNEdit, "100");
    // Entries are in the display unit and stored in metres: 100 ft becomes 30.48 m.
    EXPECT_DOUBLE_EQ(s.ws.header.collarNorth, 30.48);
    EXPECT_EQ(s.panel()->CollarNEdit->text(), "100.00ft");

    s.Type(s.panel()->CollarEEdit, "1e3");  // read as 13
    // 13 ft is 3.9624 m. The sample's collar easting is 5000 m, so the first shot must move by
    // 3.9624 - 5000 = -4996.0376 m.
    EXPECT_DOUBLE_EQ(s.ws.header.collarEast, 13 * 0.3048);
    EXPECT_EQ(s.panel()->CollarEEdit->text(), "13.00ft");
    // The hole moved with its collar.
    EXPECT_NEAR(s.form->survey().Shots[0].easting - firstEast, 13 * 0.3048 - 5000, 1e-6);
    EXPECT_TRUE(s.warnings.empty());
}

TEST(HeaderPanel, PlannedDipIsStoredWithoutRecompute) {
    SampleForm s("curved_mining_hole.raw");
    // A collar changed behind the window's back shows whether a recompute ran.
    const double east = s.form->survey().Shots[0].easting;
    // With a recompute, the first shot's easting would rise by 50 m and the comparison below would
    // fail.
    s.ws.header.collarEast += 50;
    s.Type(s.panel()->PlndDipEdit, "-50.25 deg");
    EXPECT_EQ(s.ws.header.plannedDip, -50.25);
    EXPECT_EQ(s.panel()->PlndDipEdit->text(), "-50.25");  // cleaned, no unit yet
    // No recompute means no refill, so the edit keeps its modified flag and lacks the unit that a
    // filled value would show.
    EXPECT_TRUE(s.panel()->PlndDipEdit->isModified());
    EXPECT_EQ(s.form->survey().Shots[0].easting, east);

    // Leaving an edit that was not typed in changes nothing either.
    QSignalSpy changed(s.form.get(), &TDisplayForm::surveyChanged);
    // Calls the handler as if the edit had been left. Nothing was typed in it, so it must return
    // without storing or recomputing. The spy starts only after the planned dip entry, which is
    // judged by the easting alone.
    s.panel()->HeaderEditChange(s.panel()->CollarElvEdit);
    QTest::keyClick(s.panel()->DeclEdit, Qt::Key_Return);
    EXPECT_EQ(s.form->survey().Shots[0].easting, east);
    EXPECT_EQ(changed.count(), 0);
}

TEST(HeaderPanel, TypedGarbageNeverChangesTheSurvey) {
    SampleForm s("magnetic_interference.raw");
    const velarn::SurveyHeader header = s.ws.header;
    const auto& held = s.form->survey().Shots;
    // A deep copy, because `held` refers to the live survey and would change along with it. The
    // header above is copied for the same reason.
    const std::vector<ShotRecord> shots(held.begin(), held.end());
    // These must all fail as numbers: empty text, signs alone, several decimal points, words that
    // some parsers take for special values, and 400 nines, which is beyond the largest double of
    // about 1.8e308.
    const QString garbage[] = {"",    "abc",
                               "--",  "1.2.3",
                               "+-1", QString::fromUtf8("\xC2\xB0\xC2\xB0"),
                               "nan", "inf",
                               "e-",  QString(400, QChar(0x39)),
                               "-",   ". . ."};
    int tested = 0;
    // Walks the header tags in sequence from declination to collar elevation, six edits in all.
    // This relies on their values being consecutive.
    for (int tag = velarn::kHeaderDeclination; tag <= velarn::kHeaderCollarElevation; ++tag) {
        for (const QString& text : garbage) {
            s.warnings.clear();
            s.Type(s.panel()->Edit(tag), text);
            // ASSERT because the next line reads warnings[0]. More than one entry would mean that
            // a single Enter was handled twice.
            ASSERT_EQ(s.warnings.size(), 1u) << tag << " " << text.left(20).toStdString();
            EXPECT_EQ(s.warnings[0], "Invalid floating point number");
            ++tested;
        }
    }
    // Proves that both loops ran in full, 72 entries, so a changed tag range cannot quietly shrink
    // the test.
    EXPECT_EQ(tested, 6 * 12);
    EXPECT_EQ(s.ws.header.declination, header.declination);
    EXPECT_EQ(s.ws.header.collarEast, header.collarEast);
    EXPECT_EQ(s.ws.header.collarNorth, header.collarNorth);
    EXPECT_EQ(s.ws.header.collarElevation, header.collarElevation);
    EXPECT_EQ(s.ws.header.plannedDip, header.plannedDip);
    EXPECT_EQ(s.ws.header.plannedAzimuth, header.plannedAzimuth);
    // Every shot as it was: the reduction with the same declination gives the same values.
    const auto& now = s.form->survey().Shots;
    ASSERT_EQ(now.size(), shots.size());
    for (size_t i = 0; i < now.size(); ++i) {
        // Exact equality is intended: invalid text leaves the inputs untouched, so a repeated
        // calculation has to give identical bits.
        EXPECT_EQ(now[i].azimuth, shots[i].azimuth);
        EXPECT_EQ(now[i].easting, shots[i].easting);
        EXPECT_EQ(now[i].elevation, shots[i].elevation);
    }
    // Text items take anything as typed.
    s.Type(s.panel()->CommentEdit, QString::fromUtf8("1e3 \xC2\xB0 <b>;"));
    // The digits, the sign and the markup characters come back unchanged. The cleaning that turns
    // 1e3 into 13 belongs to the number edits only.
    EXPECT_EQ(s.ws.header.comment, "1e3 \xC2\xB0 <b>;");
    // Empty is a valid text entry, although the number edits refuse it.
    s.Type(s.panel()->ClientEdit, "");
    EXPECT_EQ(s.ws.header.client, "");
}

TEST(HeaderPanel, InvalidNumberShowsTheErrorBoxAndKeepsTheFocus) {
    SampleForm s("curved_mining_hole.raw");
    s.panel()->showWarning = nullptr;
    HeaderPanel fresh(s.ws, s.form->survey());  // with its own message box
    // This panel is not connected to the form, so a request only reaches the spy and no survey is
    // recomputed.
    QSignalSpy recompute(&fresh, &HeaderPanel::recomputeRequested);
    fresh.show();
    // Keyboard focus belongs to the active window, so the panel has to be active before the focus
    // check at the end means anything.
    QApplication::setActiveWindow(&fresh);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&fresh));
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Must be queued before the keys are sent, because Enter does not return until the box is
    // closed. The timer fires inside the box's own event loop. If no box is up the lambda does
    // nothing, the captured text stays empty and the checks below fail.
    QTimer::singleShot(0, &fresh, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        caption = box->windowTitle();
        text = box->text();
        icon = box->icon();
        box->button(QMessageBox::Ok)->click();
    });
    // Tied to `fresh`, so this timer is dropped with the panel when the test ends early and cannot
    // close a later test's dialog.
    QTimer::singleShot(5000, &fresh, [] {  // never hang on a box nobody answers
        if (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
    fresh.CollarElvEdit->setFocus();
    fresh.CollarElvEdit->selectAll();
    QTest::keyClicks(fresh.CollarElvEdit, "x");
    QTest::keyClick(fresh.CollarElvEdit, Qt::Key_Return);
    EXPECT_EQ(caption, "Error");
    EXPECT_EQ(text, "Invalid floating point number");
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(s.ws.header.collarElevation, 350);
    EXPECT_EQ(recompute.count(), 1);  // the collar recomputes, valid or not
    // After a refused value the cursor stays in the same edit, ready for a correction.
    EXPECT_EQ(fresh.focusWidget(), fresh.CollarElvEdit);
}

}  // namespace

// --- Reading the views at a glance -------------------------------------------

// A sample read as the program reads it, with the total-field check on around
// the sample's median field (5 per cent), in a display window of its own.
struct CheckedSample {
    // Comes before the form for the same reason as in SampleForm: the window uses it until it is
    // destroyed.
    velarn::Workspace ws;
    std::unique_ptr<TDisplayForm> form;

    // `fieldNormal` scales the tolerance band's centre from the median.
    explicit CheckedSample(const char* name, bool equalScales = true, double fieldNormal = 1) {
        NoQuestions prompts;
        std::vector<ShotRecord> shots;
        const std::string path = std::string(VELARN_SAMPLES) + "/" + name;
        EXPECT_TRUE(velarn::ReadSurveyFile(path, ws, prompts, shots, velarn::PairChoice::Raw))
            << path;
        std::vector<double> fields;
        for (const ShotRecord& s : shots) fields.push_back(s.magField);
        // Partial sort that puts the median at the middle position; with an even count this is the
        // upper of the two middle values. It needs at least one shot.
        std::nth_element(fields.begin(), fields.begin() + fields.size() / 2, fields.end());
        // At a factor of 1 the band is the median plus or minus 5 per cent. At 1.5 it runs from
        // 1.425 to 1.575 times the median, so a survey with a steady field falls outside it
        // entirely.
        ws.settings.MagFieldNormal = fields[fields.size() / 2] * fieldNormal;
        ws.settings.MagFieldSpread = 5;
        ws.settings.CheckField = true;
        ws.settings.EqualScales = equalScales;
        form = std::make_unique<TDisplayForm>(ws, std::move(shots));
        form->resize(1000, 760);
        form->RecomputeAndPlot();
        // Turns the markers on at once, as the window itself is not shown in these tests.
        form->DisplayTimerTimer();
    }
};

// A view on its own at `size`, shown and laid out, with `data` in it.
std::unique_ptr<ProfileChart> LaidOutChart(const ProfileChart::Data& data, QSize size) {
    // The name and titles are the plan's even when a test passes in profile data. Ranges, shots
    // and path come from `data`, so sizes and scales can still be compared.
    auto chart = std::make_unique<ProfileChart>("Plan", "Plan Profile (m)", false);
    chart->SetAxisTitles("Easting (m)", "Northing (m)");
    chart->resize(size);
    chart->show();
    chart->SetData(data);
    // The plot area settles through queued layouts.
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    return chart;
}

// Data units covered by one pixel, for example 1.1 m over 550 pixels gives 0.002. Equal values on
// both axes mean that the scales are equal.
double PerPixel(QValueAxis* axis, double pixels) {
    return (axis->max() - axis->min()) / pixels;
}

struct PanelShape {
    const char* name;
    QSize size;
};

class PlanOnPanels : public ::testing::TestWithParam<PanelShape> {};

TEST_P(PlanOnPanels, EqualScalesGiveEqualMetresPerPixel) {
    CheckedSample s("curved_mining_hole.raw");
    auto chart = LaidOutChart(s.form->PlanChart->EditData(), GetParam().size);
    const QRectF area = chart->chart()->plotArea();
    // Stops here if the layout has not settled, before a tiny plot area makes the ratio below
    // meaningless.
    ASSERT_GT(area.width(), 50);
    const double across = PerPixel(chart->AxisX(), area.width());
    const double upDown = PerPixel(chart->AxisY(), area.height());
    // One per cent of slack allows for a plot area that does not divide evenly.
    EXPECT_NEAR(across / upDown, 1, 0.01) << across << " " << upDown;
    // The data stay whole and centred: the rule's ranges only grow.
    const ProfileChart::Data& d = chart->EditData();
    EXPECT_LE(chart->AxisX()->min(), d.x.min + 1e-9);
    EXPECT_GE(chart->AxisX()->max(), d.x.max - 1e-9);
    EXPECT_LE(chart->AxisY()->min(), d.y.min + 1e-9);
    EXPECT_GE(chart->AxisY()->max(), d.y.max - 1e-9);
    // Minimum plus maximum is twice the centre, so equal sums mean equal centres. A range of 0 to
    // 10 widened to -5 to 15 still sums to 10.
    EXPECT_NEAR(chart->AxisX()->min() + chart->AxisX()->max(), d.x.min + d.x.max, 1e-6);
    EXPECT_NEAR(chart->AxisY()->min() + chart->AxisY()->max(), d.y.min + d.y.max, 1e-6);

    // With EqualScales off the rule's own ranges stand.
    CheckedSample off("curved_mining_hole.raw", false);
    auto free = LaidOutChart(off.form->PlanChart->EditData(), GetParam().size);
    EXPECT_NEAR(free->AxisX()->min(), free->EditData().x.min, 1e-9);
    EXPECT_NEAR(free->AxisY()->max(), free->EditData().y.max, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Shapes, PlanOnPanels,
                         ::testing::Values(PanelShape{"Wide3to2", QSize(600, 400)},
                                           PanelShape{"Square", QSize(450, 450)},
                                           PanelShape{"Tall2to3", QSize(400, 600)}),
                         [](const ::testing::TestParamInfo<PanelShape>& info) {
                             // The name becomes the suffix of the test's name. GoogleTest wants
                             // letters, digits and underscores there, hence Wide3to2 and not 3:2.
                             return info.param.name;
                         });

TEST(DisplayForm, ProfilesShowElevationAtTheHorizontalScale) {
    CheckedSample s("curved_mining_hole.raw");
    for (ProfileChart* view : {s.form->NSChart, s.form->WEChart}) {
        // Only the plot area sets the scale, so the profile's data is laid out again at a size of
        // its own, apart from the window's panels.
        auto chart = LaidOutChart(view->EditData(), QSize(520, 380));
        const QRectF area = chart->chart()->plotArea();
        EXPECT_NEAR(PerPixel(chart->AxisX(), area.width()) / PerPixel(chart->AxisY(), area.height()),
                    1, 0.01)
            << view->objectName().toStdString();
    }
}

TEST(DisplayForm, EveryAxisCarriesAtLeastThreeLabels) {
    // A vertical hole: each horizontal axis spans 1.1 m, one whole metre inside.
    velarn::Workspace ws = VerticalWorkspace();
    TDisplayForm form(ws, VerticalHole());
    form.resize(1000, 760);
    form.RecomputeAndPlot();
    for (ProfileChart* c : {form.NSChart, form.WEChart, form.PlanChart}) {
        for (QValueAxis* axis : {c->AxisX(), c->AxisY()}) {
            // Counts from the limits and interval the axis really has after plotting, so a range
            // widened for equal scales is covered as well.
            EXPECT_GE(velarn::LabelCount(axis->min(), axis->max(), axis->tickInterval()), 3)
                << c->objectName().toStdString() << " " << axis->min() << " " << axis->max();
        }
    }
    EXPECT_EQ(form.NSChart->AxisX()->titleText(), "Northing (m)");
    EXPECT_EQ(form.NSChart->AxisY()->titleText(), "Elevation (m)");
    EXPECT_EQ(form.WEChart->AxisX()->titleText(), "Easting (m)");
    EXPECT_EQ(form.PlanChart->AxisY()->titleText(), "Northing (m)");
}

// Pixels of a colour, exactly or within a tolerance per channel.
int CountPixels(const QImage& image, const QColor& colour, int tolerance) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // All three channels have to be within the tolerance; 0 asks for the exact colour.
            // With 40, purple accepts red and blue from 88 to 168 and green up to 40.
            if (std::abs(c.red() - colour.red()) <= tolerance &&
                std::abs(c.green() - colour.green()) <= tolerance &&
                std::abs(c.blue() - colour.blue()) <= tolerance)
                ++n;
        }
    }
    return n;
}

TEST(DisplayForm, FlaggedShotsAndThePathStayVisibleInASmallView) {
    CheckedSample s("magnetic_interference.raw");
    int flagged = 0;
    // Each flag is 0 or 1, so their sum is the number of flagged shots.
    for (uint8_t out : s.form->geometry().outOfTolerance) flagged += out;
    ASSERT_GE(flagged, 3);
    ASSERT_GE(s.form->survey().ShotCount(), 50);
    for (ProfileChart* view : {s.form->NSChart, s.form->PlanChart}) {
        SCOPED_TRACE(view->objectName().toStdString());
        auto chart = LaidOutChart(view->EditData(), QSize(400, 300));
        // Thinning by pixel must not drop a flagged shot, so this count has to match the survey
        // even in a view of 400 x 300.
        EXPECT_EQ(chart->FlaggedSeries()->count(), flagged);
        const QImage image = chart->grab().toImage();
        // Each flagged shot shows a block of yellow inside its dark outline
        // (5 x 5 pixels), more than a 3-pixel speck even where two touch.
        EXPECT_GE(CountPixels(image, kYellow, 0), flagged * 12);
        // The path is drawn over the red markers along its whole length.
        EXPECT_GT(CountPixels(image, kPurple, 40), 150);
    }
}

TEST(DisplayForm, AFlaggedShotCoveredByLaterShotsStillShows) {
    // Shot 0 is flagged; shot 1 lies on the same pixel and is drawn over it.
    ProfileChart::Data data;
    data.shots = {{5, 5}, {5, 5}, {9, 9}};
    // One flag for each shot, in the same order as `shots`.
    data.outOfTolerance = {1, 0, 1};
    data.path = {{5, 5}, {9, 9}};
    // Minimum, maximum and increment of the axis.
    data.x = {0, 10, 1};
    data.y = {0, 10, 1};
    auto chart = LaidOutChart(data, QSize(400, 300));
    // Three shots on two pixels leave two markers. The flagged series still holds both flagged
    // shots, so the first one shows although shot 1 took its place among the ordinary markers.
    EXPECT_EQ(chart->ShotSeries()->count(), 2);
    EXPECT_EQ(chart->FlaggedSeries()->count(), 2);
    EXPECT_EQ(chart->FlaggedSeries()->at(0), QPointF(5, 5));
}

TEST(DisplayForm, CrowdedFlaggedShotsShowYellowNotTheirOutlines) {
    // Every shot of the well outside the band: the markers touch along the path.
    CheckedSample s("oil_gas_well_ft.raw", true, 1.5);
    // Every shot has to be flagged, or red markers would thin out the yellow and the pixel counts
    // would say nothing about the outlines.
    for (uint8_t out : s.form->geometry().outOfTolerance) ASSERT_EQ(out, 1);
    const QColor outline(0x30, 0x30, 0x30);
    for (ProfileChart* view : {s.form->NSChart, s.form->PlanChart}) {
        SCOPED_TRACE(view->objectName().toStdString());
        auto chart = LaidOutChart(view->EditData(), QSize(400, 300));
        const QImage image = chart->grab().toImage();
        const int yellow = CountPixels(image, kYellow, 0);
        // The margin of 24 accepts channel values from 24 to 72, which takes in outline pixels
        // softened by smoothing.
        const int dark = CountPixels(image, outline, 24);
        // A yellow band edged in dark (the dark count takes in the titles
        // too); outlines over the neighbours' yellow left a dark band with
        // a few dozen yellow pixels.
        EXPECT_GT(yellow, 1000);
        EXPECT_GT(yellow, dark) << yellow << " yellow, " << dark << " dark";
    }
    View3D& three = *s.form->ThreeDChart;
    three.resize(400, 300);
    QImage image(three.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so it is filled before the view is drawn on it.
    // Otherwise pixels left unpainted could be counted by chance.
    image.fill(Qt::white);
    three.render(&image);
    const int yellow = CountPixels(image, kYellow, 0);
    const int dark = CountPixels(image, outline, 24);
    EXPECT_GT(yellow, 1000);
    EXPECT_GT(yellow, dark) << yellow << " yellow, " << dark << " dark";
}

TEST(DisplayForm, StatusLineCountsShotsDepthsAndFlags) {
    CheckedSample s("magnetic_interference.raw");
    const velarn::SurveyStatus status = velarn::DescribeSurvey(s.form->survey(), s.ws.settings);
    EXPECT_EQ(s.form->ShotsPanel->text().toStdString(), status.shots);
    // Counted from the shot records themselves, so the panel's text is checked against the survey
    // and not against another formatted string.
    int flagged = 0;
    for (const ShotRecord& shot : s.form->survey().Shots) flagged += shot.outOfTolerance;
    EXPECT_EQ(s.form->TolerancePanel->text(),
              QString("%1 of %2 shots outside the field tolerance")
                  .arg(flagged)
                  .arg(s.form->survey().ShotCount()));
    EXPECT_TRUE(s.form->ShotsPanel->text().startsWith(
        QString("%1 shots, depth ").arg(s.form->survey().ShotCount())));
}

TEST(DisplayForm, OneShotSaysThereIsNothingToDraw) {
    velarn::Workspace ws = VerticalWorkspace();
    TDisplayForm form(ws, VerticalHole(1));
    form.resize(800, 600);
    form.RecomputeAndPlot();
    // The timer's handler has to cope with a window that has nothing plotted.
    form.DisplayTimerTimer();
    const QImage image = form.NSChart->grab().toImage();
    EXPECT_EQ(form.NSChart->EmptyText(), "Nothing to draw: the survey has one shot");
    // Accepts channels from 20 to 140 around the text's grey, because the edges of the letters are
    // smoothed. More than 30 such pixels show that the message was really drawn.
    EXPECT_GT(CountPixels(image, QColor(0x50, 0x50, 0x50), 60), 30);  // the text
    EXPECT_FALSE(form.NSChart->AxisX()->isVisible());
    // The singular form is used for one shot, and both ends of the depth range are its own depth
    // of 10 m.
    EXPECT_EQ(form.ShotsPanel->text(), "1 shot, depth 10.00 to 10.00 m");
}
