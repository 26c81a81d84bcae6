// The survey quality window and the header's model line, on a survey opened
// in the main window as the user has it (offscreen).

#include "app/tools/quality_form.h"

#include <gtest/gtest.h>

#include <QAreaSeries>
#include <QChartView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QScrollArea>
#include <QScatterSeries>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>
#include <QValueAxis>
#include <QGraphicsLayout>
#include <algorithm>
#include <cmath>
#include <optional>

#include "app/printing/print_support.h"
#include "app/shell/main_form.h"
#include "app/survey/display_form.h"
#include "app/survey/grid_form.h"
#include "app/survey/header_panel.h"
#include "app/survey/profile_chart.h"
#include "app/survey/survey_document.h"
#include "app/survey/view_3d.h"
#include "core/magnetics/survey_quality.h"
#include "core/survey/header_edit.h"
#include "shell_test_support.h"

namespace {

// The interference sample with the tolerances its disturbed shots fall outside.
constexpr const char* kChecks =
    "[operation]\nMagFieldNormal=55000\nMagFieldSpread=2\nMagDipNormal=-65\nMagDipSpread=1\n";

// The shared course of these tests: Open writes the settings, copies a sample and opens it,
// Quality brings up the window through the menu action, and TearDown closes without a question.
// The form is declared last because it is built on the workspace, the prompts and the scratch
// directory, which have to outlive it.
class QualityWindow : public ::testing::Test {
protected:
    // The extra settings are INI text appended after the data section, so they must begin with
    // their own section header. The assertions in here end only this method, not the calling test,
    // which is one reason the tests check what they fetch afterwards.
    void Open(const char* sample, const std::string& extraSettings = kChecks,
              QSize screen = {1280, 800}) {
        // The settings must be on disk before the form is built, since the form is handed their
        // path in its constructor.
        scratch.WriteFile("velarn.ini",
                          QByteArray::fromStdString("[data]\nDataDirectory=" +
                                                    scratch.DirWithSlash() + "\n" + extraSettings));
        // Each sample gets the same name in the scratch directory, so the open call below need not
        // know which one is in use.
        scratch.CopySample(sample, "h.raw");
        form = std::make_unique<TMainForm>(workspace, scratch.SettingsPath(), &prompts);
        form->resize(screen);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        // Checked before a survey is opened: the action is to be enabled by the opening, not from
        // the start.
        EXPECT_FALSE(form->ActionToolsQuality->isEnabled());
        ASSERT_TRUE(form->OpenSurvey(scratch.Path("h.raw")));
        QCoreApplication::processEvents();
    }
    // Goes through the action as a user would. Triggering a disabled action does nothing, so Open
    // has to come first, and callers check the result for null before they use it.
    TQualityForm* Quality() {
        form->ActionToolsQuality->trigger();
        QCoreApplication::processEvents();
        return form->qualityForm();
    }
    void TearDown() override {
        // Save is disabled so that closing the form has no unsaved work to ask about. The form is
        // null when Open never got as far as making it.
        if (form) form->ActionSave->setEnabled(false);
        form.reset();
        // No event loop runs between tests, so widgets marked for later deletion are deleted here,
        // while the workspace and prompts still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Reaches the document through the display window, so it is usable only while a survey is
    // open. The reference goes stale once that window is closed.
    SurveyDocument& Document() { return form->displayForm()->document(); }

    shelltest::Scratch scratch;
    shelltest::ScriptedPrompts prompts;
    velarn::Workspace workspace;
    std::unique_ptr<TMainForm> form;
};

TEST_F(QualityWindow, OpensWithThreeChartsBandsAndFlaggedShots) {
    Open("magnetic_interference.raw");
    ASSERT_TRUE(form->ActionToolsQuality->isEnabled());
    TQualityForm* quality = Quality();
    ASSERT_NE(quality, nullptr);
    EXPECT_EQ(quality->windowTitle(), "Survey quality for hole DDH-0415");
    EXPECT_EQ(form->activeChild(), quality);

    const velarn::Survey& survey = Document().survey();
    // The expected flags come from the core function on the same shots and settings, so the test
    // compares the window with the calculation instead of with counts written down by hand.
    const velarn::SurveyQuality expected =
        velarn::BuildSurveyQuality(survey.Shots.data(), survey.ShotCount(), workspace.settings);
    // With no flagged shot the loop over flagged points further down would have nothing to check
    // and would pass unnoticed.
    ASSERT_GT(expected.flagged, 0);
    const long fieldOut = std::count(expected.fieldOut.begin(), expected.fieldOut.end(), 1);
    const long dipOut = std::count(expected.dipOut.begin(), expected.dipOut.end(), 1);
    // Both arrays are indexed by the chart number. The last count is that of all flagged shots,
    // while the bands have only two rows: 55000 with 2 percent either way is 53900 to 56100, and
    // -65 with 1 degree either way is -66 to -64.
    const long counts[3] = {fieldOut, dipOut, expected.flagged};
    const double bands[2][2] = {{55000 * 0.98, 55000 * 1.02}, {-66, -64}};

    for (int q = 0; q < TQualityForm::kQuantities; ++q) {
        SCOPED_TRACE(q);
        EXPECT_TRUE(quality->Chart(q)->isVisible());
        EXPECT_EQ(quality->Values(q)->count(), survey.ShotCount());
        EXPECT_EQ(quality->Flagged(q)->count(), counts[q]);
        // The ordinary and the flagged markers share out the shots between them, while the values
        // series holds them all. A shot drawn in both, or in neither, would upset this sum.
        EXPECT_EQ(quality->Points(q)->count() + quality->Flagged(q)->count(), survey.ShotCount());
        EXPECT_EQ(quality->Flagged(q)->color(), plot_colours::kShotOutOfTolerance);
        // One depth axis for all three.
        EXPECT_EQ(quality->DepthAxis(q)->min(), quality->DepthAxis(0)->min());
        EXPECT_EQ(quality->DepthAxis(q)->max(), quality->DepthAxis(0)->max());
        // Gravity shows no band here, and leaving the loop at this point also keeps the chart from
        // reading a row that the bands array does not have.
        if (q == TQualityForm::kGravity) {
            EXPECT_FALSE(quality->Band(q)->isVisible());
            continue;
        }
        ASSERT_TRUE(quality->Band(q)->isVisible());
        const QList<QPointF> low = quality->Band(q)->lowerSeries()->points();
        const QList<QPointF> high = quality->Band(q)->upperSeries()->points();
        // The band's edge is a straight line given by its two end points, so one end of each edge
        // is enough to read its level.
        ASSERT_EQ(low.size(), 2);
        EXPECT_NEAR(low[0].y(), bands[q][0], 1e-9);
        EXPECT_NEAR(high[1].y(), bands[q][1], 1e-9);
        // The value axis has to take in the whole band, even where the shots themselves cover a
        // smaller range.
        EXPECT_LE(quality->ValueAxis(q)->min(), bands[q][0]);
        EXPECT_GE(quality->ValueAxis(q)->max(), bands[q][1]);
        // Every flagged point lies outside the band.
        for (const QPointF& p : quality->Flagged(q)->points())
            EXPECT_TRUE(p.y() < bands[q][0] || p.y() > bands[q][1]) << p.x();
    }

    // A second Tools > Survey Quality brings the same window back.
    EXPECT_EQ(Quality(), quality);
    form->ActionSave->setEnabled(false);  // nothing to ask about
    form->ActionCloseExecute();
    // The closed windows wait for deferred deletion, which has to be delivered by hand as no event
    // loop is running. Only after that can the main form be asked whether the quality window is
    // gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(form->qualityForm(), nullptr);
    EXPECT_FALSE(form->ActionToolsQuality->isEnabled());
}

TEST_F(QualityWindow, AnUncheckedQuantityShowsNoBandAndNoFlags) {
    // No tolerances are given in the settings, so there is nothing to draw a band from or to flag
    // a shot against.
    Open("curved_mining_hole.raw", "");
    TQualityForm* quality = Quality();
    ASSERT_NE(quality, nullptr);
    for (int q = 0; q < TQualityForm::kQuantities; ++q) {
        EXPECT_FALSE(quality->Band(q)->isVisible()) << q;
        EXPECT_EQ(quality->Flagged(q)->count(), 0) << q;
    }
}

TEST_F(QualityWindow, APickedShotIsPickedInTheGridAndTheOtherWayRound) {
    Open("magnetic_interference.raw");
    TQualityForm* quality = Quality();
    ASSERT_NE(quality, nullptr);
    // The parent is the subwindow that frames the form in the main window's area. It is resized,
    // and the events are worked off, before any position is asked for, because a shot's pixel
    // position holds only for the current layout.
    quality->parentWidget()->resize(760, 720);
    QCoreApplication::processEvents();
    TGridForm* grid = form->gridForm();
    const int shots = Document().survey().ShotCount();
    const int pick = shots / 2;

    // A click on the dip chart's point of one shot.
    const QPoint at = quality->PositionOf(TQualityForm::kDip, pick);
    // Position and hit test must be inverses of each other. Checking this first tells a wrong hit
    // test from a click that does not reach the selection.
    ASSERT_EQ(quality->ShotAt(TQualityForm::kDip, at), pick);
    QTest::mouseClick(quality->Chart(TQualityForm::kDip)->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(Document().SelectedShot(), pick);
    const QRect row = grid->Selection();
    // The grid's selection counts the first shot as row 1, so shot 0 is row 1 and shot 5 is row 6.
    // The table model's own rows start at 0, as the click on the grid below shows.
    EXPECT_EQ(row.top(), pick + 1);
    EXPECT_EQ(row.bottom(), pick + 1);
    for (int q = 0; q < TQualityForm::kQuantities; ++q) {
        // Each chart carries the pick as a series of its own with a single point, which must lie
        // exactly on that shot's entry in the values series.
        ASSERT_EQ(quality->Picked(q)->count(), 1) << q;
        EXPECT_DOUBLE_EQ(quality->Picked(q)->at(0).x(), quality->Values(q)->at(pick).x());
        EXPECT_DOUBLE_EQ(quality->Picked(q)->at(0).y(), quality->Values(q)->at(pick).y());
    }

    // A cell picked in the grid moves the pick in every chart.
    QTableView* table = grid->DataGrid;
    // Row 2 of the model is shot 2, without the offset that the grid's selection has. It differs
    // from the earlier pick as long as the sample has at least six shots.
    const QModelIndex cell = table->model()->index(2, 1);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(cell).center());
    EXPECT_EQ(Document().SelectedShot(), 2);
    for (int q = 0; q < TQualityForm::kQuantities; ++q)
        EXPECT_DOUBLE_EQ(quality->Picked(q)->at(0).x(), quality->Values(q)->at(2).x()) << q;

    // A click far from any shot changes nothing.
    QTest::mouseClick(quality->Chart(TQualityForm::kTotalField)->viewport(), Qt::LeftButton, {},
                      QPoint(2, 2));
    EXPECT_EQ(Document().SelectedShot(), 2);
}

// pdfinfo's page count and whether page 1 is portrait.
std::pair<int, bool> PdfPages(const QString& pdf) {
    // When the tool cannot be started or does not finish within 30 seconds, nothing is parsed and
    // the result stays at zero pages and not portrait.
    QProcess p;
    p.start(QStandardPaths::findExecutable("pdfinfo"), {pdf});
    p.waitForFinished(30000);
    int pages = 0;
    bool portrait = false;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
        if (line.startsWith("Pages:")) pages = line.mid(6).trimmed().toInt();
        if (line.startsWith("Page size:")) {
            // A line such as "Page size: 595 x 842 pts" splits after its label into 595, x, 842
            // and pts. Parts 0 and 2 are the width and the height, and 595 below 842 makes it
            // portrait.
            const QStringList parts = line.mid(10).simplified().split(' ');
            portrait = parts.size() >= 3 && parts[0].toDouble() < parts[2].toDouble();
        }
    }
    return {pages, portrait};
}

TEST_F(QualityWindow, PrintsOnePortraitPageAndPreviewsIt) {
    Open("magnetic_interference.raw");
    TQualityForm* quality = Quality();
    ASSERT_NE(quality, nullptr);
    // The active window turns the printer its way.
    EXPECT_EQ(CurrentPrinter().pageLayout().orientation(), QPageLayout::Portrait);

    // The test prints through a printer of its own, set to write a PDF into the scratch directory,
    // so no real printer is needed.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(scratch.Path("quality.pdf"));
    ASSERT_TRUE(quality->PrintOn(printer));
    ASSERT_TRUE(QFile::exists(scratch.Path("quality.pdf")));
    // The page count is checked only where the pdfinfo tool is installed. Elsewhere the file's
    // existence has to do.
    if (!QStandardPaths::findExecutable("pdfinfo").isEmpty()) {
        const auto [pages, portrait] = PdfPages(scratch.Path("quality.pdf"));
        EXPECT_EQ(pages, 1);
        EXPECT_TRUE(portrait);
    }

    // The preview's picture: the three charts' frames and their flagged
    // shots in the flag colour land on the page.
    QImage page(850, 1100, QImage::Format_RGB32);
    // A new image holds undefined pixels, so it is filled before drawing. White also keeps the
    // bare paper out of both counts below.
    page.fill(Qt::white);
    QPainter canvas(&page);
    quality->RenderPage(canvas, page.width(), page.height(), false);
    // Painting has to be finished before the pixels are read back.
    canvas.end();
    int flagColour = 0, dark = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const QColor c = page.pixelColor(x, y);
            // Only pixels of exactly the flag colour count. The softened rim of a marker, blended
            // with the background, is left out, so the bound below is on solid marker area.
            flagColour += c == plot_colours::kShotOutOfTolerance;
            dark += c.lightness() < 60;
        }
    EXPECT_GT(flagColour, 20);
    EXPECT_GT(dark, 2000);  // frames, axes and text
}

// --- The header's model line --------------------------------------------------

TEST_F(QualityWindow, HeaderShowsTheModelBesideTheMeasuredMeans) {
    Open("magnetic_interference.raw",
         std::string(kChecks) + "[site]\nLatitude=-31.95\nLongitude=115.86\nHeight=20\n");
    HeaderPanel* header = form->displayForm()->headerPanel();
    const velarn::Survey& survey = Document().survey();
    // The same comparison is made here with the site written in the settings above and the date
    // from the opened header, so the label is checked against computed values.
    const velarn::FieldComparison c = velarn::CompareWithModel(
        survey.Shots.data(), survey.ShotCount(), workspace.settings,
        velarn::SiteLocation{-31.95, 115.86, 20, {}}, workspace.header.date);
    ASSERT_TRUE(c.model) << c.modelProblem;
    const QString text = header->ModelValues->text();
    EXPECT_TRUE(header->ModelValues->isVisible());
    EXPECT_TRUE(text.contains("<b>Model</b> (WMM2025, 2026-12-15)")) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromStdString(velarn::FormatFixed(c.model->totalField, 0)) +
                              " nT"));
    EXPECT_TRUE(text.contains("<b>Survey mean</b>: total field " +
                              QString::fromStdString(velarn::FormatFixed(c.measuredField.mean, 0)) +
                              " nT"));
    // 55000 nT is far from Perth's field: the normal shows in red.
    ASSERT_TRUE(c.fieldNormalOff);
    // The red markup is looked for only once the comparison has confirmed that the normal is off.
    // Otherwise a missing span could mean either a wrong label or a changed sample.
    EXPECT_TRUE(text.contains("<span style=\"color:#c00000\">55000 nT</span>"));
    EXPECT_FALSE(header->ModelValues->toolTip().isEmpty());
}

TEST_F(QualityWindow, HeaderWithoutASiteSaysSoAndStillShowsTheMeans) {
    // Neither tolerances nor a site are set. The means come from the shots alone and so remain,
    // while the model part gives way to the reason it is missing.
    Open("curved_mining_hole.raw", "");
    const QString text = form->displayForm()->headerPanel()->ModelValues->text();
    EXPECT_FALSE(text.contains("<b>Model</b>"));
    EXPECT_TRUE(text.contains("<b>Survey mean</b>"));
    EXPECT_TRUE(text.contains("no site location")) << text.toStdString();
}

// The header's means follow a deletion and its undo, and stay through an
// edited azimuth.
TEST_F(QualityWindow, HeaderMeansFollowDeletionsAndKeepThroughEdits) {
    Open("magnetic_interference.raw");
    const velarn::Survey& survey = Document().survey();
    HeaderPanel* header = form->displayForm()->headerPanel();
    // Captures the survey by reference, so each call works out the means from the shots as they
    // are at that moment. Site and date are left empty because only the measured means are used.
    auto expected = [&] {
        const velarn::FieldComparison c = velarn::CompareWithModel(
            survey.Shots.data(), survey.ShotCount(), workspace.settings, std::nullopt, "");
        return "<b>Survey mean</b>: total field " +
               QString::fromStdString(velarn::FormatFixed(c.measuredField.mean, 0)) + " nT, dip " +
               QString::fromStdString(velarn::FormatFixed(c.measuredDip.mean, 2));
    };
    const QString opened = expected();
    ASSERT_TRUE(header->ModelValues->text().contains(opened)) << header->ModelValues->text().toStdString();

    // The most disturbed shot moves the means when it goes.
    int worst = 0;
    // Finds the shot with the strongest field. The comparison is strict, so the first of several
    // equal shots is taken.
    for (int i = 1; i < survey.ShotCount(); ++i)
        if (survey.Shots[i].magField > survey.Shots[worst].magField) worst = i;
    ASSERT_TRUE(Document().DeleteShot(worst));
    const QString deleted = expected();
    // If the rounded means came out the same, the label could pass below without having been
    // refreshed at all.
    ASSERT_NE(deleted, opened);
    EXPECT_TRUE(header->ModelValues->text().contains(deleted)) << header->ModelValues->text().toStdString();

    ASSERT_EQ(Document().ApplyPointEdit(3, "", "123.4"), velarn::PointEditResult::Changed);
    Document().Recompute();
    EXPECT_TRUE(header->ModelValues->text().contains(deleted));

    // Undo works backwards, so the edit has to come off before the deletion can. After both steps
    // the means must be those of the freshly opened survey.
    ASSERT_TRUE(Document().Undo());  // the edit
    ASSERT_TRUE(Document().Undo());  // the deletion
    EXPECT_TRUE(header->ModelValues->text().contains(opened)) << header->ModelValues->text().toStdString();
}

// A name longer than its field (the client's at the usual screen size) is
// read whole from the field's tip, also after it is typed.
TEST_F(QualityWindow, HeaderTextsShowWholeInTheirTips) {
    Open("curved_mining_hole.raw", "");
    HeaderPanel* header = form->displayForm()->headerPanel();
    ASSERT_EQ(header->ClientEdit->text(), "Northgate Mining");
    for (QLineEdit* e : {header->ClientEdit, header->SiteEdit, header->OperatorEdit, header->CommentEdit})
        EXPECT_EQ(e->toolTip(), e->text()) << e->objectName().toStdString();
    // Setting the text in code emits textChanged but not textEdited, so the tip has to follow the
    // former to pass here.
    header->CommentEdit->setText("A longer comment typed by hand");
    EXPECT_EQ(header->CommentEdit->toolTip(), "A longer comment typed by hand");
}

// The parameter comes in through the interface class because the fixture is already a test.
// Deriving from TestWithParam as well would bring in the test base class twice.
class ModelLineAt : public QualityWindow, public ::testing::WithParamInterface<QSize> {};

TEST_P(ModelLineAt, TheModelLineIsWholeInTheNarrowDisplayWindow) {
    // A site with a grid convergence: the longest model line there is.
    Open("magnetic_interference.raw",
         std::string(kChecks) +
             "[site]\nLatitude=-31.95\nLongitude=115.86\nHeight=20\nUtmZone=50S\n"
             "GridNorth=y\n",
         GetParam());
    // The parameter was passed to Open as the main window's size, so the display window has the
    // width it gets on that screen.
    TDisplayForm* display = form->displayForm();
    QCoreApplication::processEvents();
    // A second pass for the layout requests that the first one posts: a wrapped label's height
    // depends on the width it has just been given.
    QCoreApplication::processEvents();
    QLabel* line = display->headerPanel()->ModelValues;
    ASSERT_TRUE(line->text().contains("<b>Model</b>")) << line->text().toStdString();
    ASSERT_TRUE(line->isVisible());

    // Every line the text needs at the label's width fits in the label, the
    // label in the header, and the views start below it.
    EXPECT_GE(line->height(), line->heightForWidth(line->width()));
    EXPECT_TRUE(display->headerPanel()->rect().contains(line->geometry()));
    EXPECT_GT(display->NSPanel->y(), display->headerPanel()->geometry().bottom());
    // Readable without scrolling sideways.
    const QWidget* viewport = display->findChild<QScrollArea*>()->viewport();
    // Mapped into the scroll area's viewport, a label that begins left of the visible part has a
    // negative x, and one that is too wide ends beyond the viewport's width.
    const QPoint left = line->mapTo(viewport, QPoint(0, 0));
    EXPECT_GE(left.x(), 0);
    EXPECT_LE(left.x() + line->width(), viewport->width());
}

INSTANTIATE_TEST_SUITE_P(Screens, ModelLineAt,
                         ::testing::Values(QSize(1280, 800), QSize(1440, 900), QSize(1920, 1080)),
                         [](const ::testing::TestParamInfo<QSize>& info) {
                             // Gives names such as Screen1280x800, without the punctuation that
                             // test names may not contain.
                             return "Screen" + std::to_string(info.param.width()) + "x" +
                                    std::to_string(info.param.height());
                         });

// --- The picked shot in the display window's views ----------------------------

// The four views of the display window, by name.
enum class ViewName { NS, WE, Plan, ThreeD };

// Serves as the name generator of the parameterised tests and as a label in failure messages,
// where callers build the info by hand with index 0. The names must stay unique, as two tests of
// one suite cannot share a name.
std::string ViewTitle(const ::testing::TestParamInfo<ViewName>& info) {
    switch (info.param) {
        case ViewName::NS: return "NorthSouthProfile";
        case ViewName::WE: return "WestEastProfile";
        case ViewName::Plan: return "Plan";
        case ViewName::ThreeD: return "ThreeD";
    }
    return "Unknown";
}

constexpr ViewName kViews[] = {ViewName::NS, ViewName::WE, ViewName::Plan, ViewName::ThreeD};

// Null for the 3D view, which is no ProfileChart. The helpers below take the null as the sign to
// use the 3D widget instead.
ProfileChart* ChartOf(TDisplayForm& d, ViewName v) {
    return v == ViewName::NS ? d.NSChart : v == ViewName::WE ? d.WEChart
                                       : v == ViewName::Plan ? d.PlanChart
                                                             : nullptr;
}

QWidget* Surface(TDisplayForm& d, ViewName v) {
    // A graphics view receives its mouse events and draws on its viewport, not on the view widget
    // itself. Clicks, grabs and the positions below therefore all refer to the viewport.
    if (ProfileChart* c = ChartOf(d, v)) return c->viewport();
    return d.ThreeDChart;
}

// Where the view draws shot `i`'s marker, in its surface's coordinates.
QPointF Drawn(TDisplayForm& d, ViewName v, int i) {
    // A profile marker passes through four systems: the plot value, the position in the chart
    // item, the scene and at last the viewport. Going through the live transforms keeps the result
    // right after a resize or a change of the axes. The 3D view projects the shot's point itself.
    if (ProfileChart* c = ChartOf(d, v)) {
        const velarn::PlotPoint shot = c->EditData().Shot(static_cast<std::size_t>(i));
        const QPointF value(shot.x, shot.y);
        const QPointF inChart = c->chart()->mapToPosition(value, c->ShotSeries());
        return c->viewportTransform().map(c->chart()->mapToScene(inChart));
    }
    return d.ThreeDChart->Project(d.geometry().shots[static_cast<std::size_t>(i)]);
}

std::optional<QPointF> RingOf(TDisplayForm& d, ViewName v) {
    // Empty when nothing is picked, which the tests use to show that there is no ring.
    if (ProfileChart* c = ChartOf(d, v)) return c->PickedPosition();
    return d.ThreeDChart->PickedPosition();
}

// The shot farthest on screen from every other: a click on it can mean no other.
int LoneShot(TDisplayForm& d, ViewName v) {
    // Takes for each shot the distance to its nearest neighbour and keeps the shot where that is
    // largest. With markers at 0, 3 and 10 on a line the gaps are 3, 3 and 7, so the last one
    // wins. A tie goes to the lower index, a single shot is its own answer, and an empty survey
    // gives -1.
    const int n = d.survey().ShotCount();
    int best = -1;
    double bestGap = -1;
    for (int i = 0; i < n; ++i) {
        double gap = INFINITY;
        for (int j = 0; j < n; ++j)
            if (j != i) {
                const QPointF a = Drawn(d, v, i), b = Drawn(d, v, j);
                gap = std::min(gap, std::hypot(a.x() - b.x(), a.y() - b.y()));
            }
        if (gap > bestGap) {
            bestGap = gap;
            best = i;
        }
    }
    return best;
}

// Of 24 rays from the ring's centre, how many cross the ring's bright core,
// and how many its dark edge just outside the core.
std::pair<int, int> RingPixels(const QImage& image, const QPointF& centre) {
    // The centre is in widget coordinates, which match the image's pixels at a device pixel ratio
    // of 1. A ray is counted at most once for the core and once for the edge, so 24 is the highest
    // either number can reach.
    int core = 0, edge = 0;
    for (int k = 0; k < 24; ++k) {
        // The rays are 15 degrees apart: pi/12 times 24 makes one full turn.
        const double a = k * M_PI / 12;
        const auto at = [&](double r) {
            return image.pixelColor(
                QPoint(static_cast<int>(std::lround(centre.x() + r * std::cos(a))),
                       static_cast<int>(std::lround(centre.y() + r * std::sin(a)))));
        };
        bool bright = false, dark = false;
        // Nine samples from one pixel inside the radius to one outside it. A single hit is enough,
        // as rounding to whole pixels and smoothing shift the line a little from ray to ray. The
        // margin of 50 in each colour channel allows for blended pixels.
        for (double r = kPickedRingRadius - 1; r <= kPickedRingRadius + 1; r += 0.25) {
            const QColor c = at(r);
            bright = bright || (std::abs(c.red() - plot_colours::kPicked.red()) < 50 &&
                                std::abs(c.green() - plot_colours::kPicked.green()) < 50 &&
                                std::abs(c.blue() - plot_colours::kPicked.blue()) < 50);
        }
        for (double r = kPickedRingRadius + 1.25; r <= kPickedRingRadius + 2.75; r += 0.25)
            dark = dark || at(r).lightness() < 45;  // darker than the path and the outlines
        core += bright;
        edge += dark;
    }
    return {core, edge};
}

class PickInView : public QualityWindow, public ::testing::WithParamInterface<ViewName> {};

TEST_P(PickInView, AClickOnAMarkerPicksTheShotInEveryWindow) {
    Open("magnetic_interference.raw");
    TQualityForm* quality = Quality();
    ASSERT_NE(quality, nullptr);
    TDisplayForm& display = *form->displayForm();
    display.DisplayTimerTimer();  // the markers show
    QCoreApplication::processEvents();
    // A ring that was there before any click would make the checks after it worthless.
    for (ViewName v : kViews) EXPECT_FALSE(RingOf(display, v)) << "ring before any pick";

    const ViewName view = GetParam();
    // Some markers lie over one another in a given view, so the shot is chosen per view, for the
    // click to be unambiguous there.
    const int shot = LoneShot(display, view);
    ASSERT_GE(shot, 0);
    QTest::mouseClick(Surface(display, view), Qt::LeftButton, {},
                      Drawn(display, view, shot).toPoint());

    EXPECT_EQ(Document().SelectedShot(), shot);
    // The selection's rows count from 1, hence the shot's index plus one. Top and bottom being
    // equal means that just this one row is selected.
    EXPECT_EQ(form->gridForm()->Selection().top(), shot + 1);
    EXPECT_EQ(form->gridForm()->Selection().bottom(), shot + 1);
    ASSERT_EQ(quality->Picked(TQualityForm::kDip)->count(), 1);
    EXPECT_DOUBLE_EQ(quality->Picked(TQualityForm::kDip)->at(0).x(),
                     quality->Values(TQualityForm::kDip)->at(shot).x());
    // The click was made in one view only, but the ring must appear in all four, each time on that
    // view's own marker for the shot.
    for (ViewName v : kViews) {
        const std::optional<QPointF> ring = RingOf(display, v);
        ASSERT_TRUE(ring) << ViewTitle({v, 0});
        const QPointF marker = Drawn(display, v, shot);
        EXPECT_NEAR(ring->x(), marker.x(), 0.5) << ViewTitle({v, 0});
        EXPECT_NEAR(ring->y(), marker.y(), 0.5) << ViewTitle({v, 0});
    }

    // A click beside every marker keeps the pick.
    QTest::mouseClick(Surface(display, view), Qt::LeftButton, {}, QPoint(3, 3));
    // A click that hits no marker is not taken as a wish to clear the selection.
    EXPECT_EQ(Document().SelectedShot(), shot);
}

INSTANTIATE_TEST_SUITE_P(Views, PickInView, ::testing::ValuesIn(kViews), ViewTitle);

TEST_F(QualityWindow, AFlaggedShotPickedInTheGridIsRingedInTheFourViews) {
    Open("magnetic_interference.raw");
    TDisplayForm& display = *form->displayForm();
    display.DisplayTimerTimer();
    QCoreApplication::processEvents();
    // One entry for each shot, with 1 for a shot outside the tolerances, so the distance from the
    // start is the shot's index.
    const std::vector<uint8_t>& flagged = display.geometry().outOfTolerance;
    const auto first = std::find(flagged.begin(), flagged.end(), 1);
    ASSERT_NE(first, flagged.end());
    const int shot = static_cast<int>(first - flagged.begin());

    QTableView* table = form->gridForm()->DataGrid;
    const QModelIndex cell = table->model()->index(shot, 1);
    // The row may lie below the visible part of the table. It is scrolled into view first, as the
    // click needs a position inside the viewport.
    table->scrollTo(cell);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(cell).center());
    ASSERT_EQ(Document().SelectedShot(), shot);

    // The ring's bright core and dark edge over the yellow marker, the red
    // ones and the path, in each view as the user sees it.
    for (ViewName v : kViews) {
        SCOPED_TRACE(ViewTitle({v, 0}));
        const std::optional<QPointF> ring = RingOf(display, v);
        ASSERT_TRUE(ring);
        // The ring is checked in the drawn picture and not just by its reported position, since it
        // could be hidden under the markers or the path.
        const QImage image = Surface(display, v)->grab().toImage();
        const auto [core, edge] = RingPixels(image, *ring);
        EXPECT_GE(core, 22);
        EXPECT_GE(edge, 18);  // blended where it crosses the path
    }

    // The quality window rings it alike on its three charts.
    TQualityForm* quality = Quality();
    // The window is opened only after the shot was picked, so it must take over the existing
    // selection and not just react to later changes.
    ASSERT_NE(quality, nullptr);
    quality->parentWidget()->resize(760, 720);
    QCoreApplication::processEvents();
    for (int q = 0; q < TQualityForm::kQuantities; ++q) {
        SCOPED_TRACE(q);
        const QImage image = quality->Chart(q)->viewport()->grab().toImage();
        const auto [core, edge] = RingPixels(image, quality->PositionOf(q, shot));
        EXPECT_GE(core, 22);
        EXPECT_GE(edge, 18);
    }

    // The pick taken away: no ring.
    Document().SelectShot(-1);
    for (ViewName v : kViews) EXPECT_FALSE(RingOf(display, v)) << ViewTitle({v, 0});
}

// --- The quality charts' geometry ---------------------------------------------

// The plot area of chart q in the quality window's coordinates.
QRectF PlotAreaInForm(TQualityForm& quality, int q) {
    // The plot area is known in the chart's own coordinates. It is taken through the scene into
    // the view and from there into the form, the one system in which separate charts can be
    // compared.
    QChartView* view = quality.Chart(q);
    const QRectF area = view->chart()->plotArea();
    const QPolygonF inView = view->mapFromScene(view->chart()->mapToScene(area));
    return QRectF(view->mapTo(&quality, inView.boundingRect().topLeft().toPoint()),
                  inView.boundingRect().size());
}

class QualityWidth : public QualityWindow, public ::testing::WithParamInterface<int> {};

TEST_P(QualityWidth, ThePlotAreasShareTheirLeftAndRightEdges) {
    Open("magnetic_interference.raw");
    TQualityForm* quality = Quality();
    ASSERT_NE(quality, nullptr);
    quality->parentWidget()->resize(GetParam(), 720);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const QRectF first = PlotAreaInForm(*quality, 0);
    // The edges of plot areas shrunk to nothing could agree too, so the first must be wider than
    // half the window: above 380 at 760 pixels.
    EXPECT_GT(first.width(), GetParam() / 2);
    for (int q = 1; q < TQualityForm::kQuantities; ++q) {
        const QRectF area = PlotAreaInForm(*quality, q);
        EXPECT_NEAR(area.left(), first.left(), 0.5) << q;
        EXPECT_NEAR(area.right(), first.right(), 0.5) << q;
    }
    // The value labels differ in width ("55000" against "-64.0"): none of
    // them is cut by the shared edge.
    for (int q = 0; q < TQualityForm::kQuantities; ++q) {
        // The longest label is taken to be the end of the axis with the larger magnitude. On an
        // axis from -66 to -64 that is -66, printed in the axis's own label format.
        QValueAxis* axis = quality->ValueAxis(q);
        const QFontMetricsF fm(axis->labelsFont());
        const QString widest = QString::asprintf(axis->labelFormat().toLatin1().constData(),
                                                 std::abs(axis->min()) > std::abs(axis->max())
                                                     ? axis->min()
                                                     : axis->max());
        const QRectF area = quality->Chart(q)->chart()->plotArea();
        // The labels stand between the chart's left edge and the plot area, so the area has to
        // begin further right than the widest label is long.
        EXPECT_GT(area.left(), fm.horizontalAdvance(widest)) << q;
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, QualityWidth, ::testing::Values(560, 760, 1100),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "Pixels";
                         });

TEST_F(QualityWindow, TheDepthAxisEndsWithinOneLabelStepOfTheDeepestShot) {
    Open("curved_mining_hole.raw");
    TQualityForm* quality = Quality();
    ASSERT_NE(quality, nullptr);
    // In the values series x is the depth and y the measured quantity.
    const QList<QPointF> points = quality->Values(0)->points();
    ASSERT_FALSE(points.isEmpty());
    double deepest = 0;
    for (const QPointF& p : points) deepest = std::max(deepest, p.x());
    QValueAxis* depth = quality->DepthAxis(0);
    // Also keeps the division in the next line sound, which would fail with a single tick.
    ASSERT_GE(depth->tickCount(), 3);
    // The ticks include both ends, so there is one interval fewer than ticks: 0 to 300 with 7
    // ticks gives a step of 50.
    const double step = (depth->max() - depth->min()) / (depth->tickCount() - 1);
    EXPECT_EQ(depth->min(), 0);
    EXPECT_GE(depth->max(), deepest);
    // For a deepest shot at 262 and a step of 50, an end at 300 leaves 38 and passes. An end at
    // 350 would leave 88, a whole empty interval.
    EXPECT_LT(depth->max() - deepest, step) << "max " << depth->max() << ", deepest " << deepest;
    // Labels on round numbers: the step is 1, 2 or 5 times a power of ten.
    const double mantissa = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    // For a step of 50 the power of ten below it is 10, which leaves 5. The small addition before
    // rounding down guards exact powers: a logarithm of 100 that came out just under 2 would
    // otherwise leave 10 and not 1.
    EXPECT_TRUE(std::abs(mantissa - 1) < 1e-9 || std::abs(mantissa - 2) < 1e-9 ||
                std::abs(mantissa - 5) < 1e-9)
        << step;
    for (int q = 1; q < TQualityForm::kQuantities; ++q) {
        // With equal ends and equal tick counts, a given depth has its label at the same place on
        // every chart.
        EXPECT_EQ(quality->DepthAxis(q)->max(), depth->max());
        EXPECT_EQ(quality->DepthAxis(q)->tickCount(), depth->tickCount());
    }
}

}  // namespace
