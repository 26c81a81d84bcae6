// The survey quality window and the header's model line, on a survey opened
// in the main window as the user has it (offscreen).

#include "quality_form.h"

#include <gtest/gtest.h>

#include <QAreaSeries>
#include <QChartView>
#include <QImage>
#include <QLabel>
#include <QLineSeries>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QScatterSeries>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>
#include <QValueAxis>
#include <algorithm>

#include "core/header_edit.h"
#include "core/survey_quality.h"
#include "display_form.h"
#include "grid_form.h"
#include "header_panel.h"
#include "main_form.h"
#include "print_support.h"
#include "profile_chart.h"
#include "shell_test_support.h"
#include "survey_document.h"

namespace {

// The interference sample with the tolerances its disturbed shots fall outside.
constexpr const char* kChecks =
    "[operation]\nMagFieldNormal=55000\nMagFieldSpread=2\nMagDipNormal=-65\nMagDipSpread=1\n";

// Each test writes a settings file and a sample survey into a scratch directory, opens the survey
// in a real main form, and gets the quality window through the form's own menu action. Open has to
// run before Quality or Document, because form is null until then. The form is declared last so
// that it is destroyed before the workspace and the prompts it was constructed with.
class QualityWindow : public ::testing::Test {
protected:
    // A failed ASSERT in here leaves only Open and not the test that called it. Passing an empty
    // extraSettings leaves the settings file without the magnetic tolerances, so the quantities go
    // unchecked.
    void Open(const char* sample, const std::string& extraSettings = kChecks) {
        // The settings file and the sample must be on disk before the form is built, since the
        // constructor is given the settings path.
        scratch.WriteFile("velarn.ini",
                          QByteArray::fromStdString("[data]\nDataDirectory=" +
                                                    scratch.DirWithSlash() + "\n" + extraSettings));
        scratch.CopySample(sample, "h.raw");
        form = std::make_unique<TMainForm>(workspace, scratch.SettingsPath(), &prompts);
        form->resize(1280, 800);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        // The action has to be off while no survey is open; the tests check the other half after
        // opening one.
        EXPECT_FALSE(form->ActionToolsQuality->isEnabled());
        ASSERT_TRUE(form->OpenSurvey(scratch.Path("h.raw")));
        QCoreApplication::processEvents();
    }
    // Goes through the menu action, so the enabling and the reuse of an open window are tested
    // too. The result can be null, which is why callers assert it before use.
    TQualityForm* Quality() {
        form->ActionToolsQuality->trigger();
        QCoreApplication::processEvents();
        return form->qualityForm();
    }
    void TearDown() override {
        // With saving disabled the form has nothing to ask about when it goes away.
        if (form) form->ActionSave->setEnabled(false);
        form.reset();
        // Objects given to deleteLater wait for an event loop that a finished test no longer runs.
        // Sending the deferred deletes here stops them from outliving the fixture.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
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
    // The expected flags come from the same shots and settings as the window's, so the test
    // compares the charts with the core calculation and not with fixed counts.
    const velarn::SurveyQuality expected =
        velarn::BuildSurveyQuality(survey.Shots.data(), survey.ShotCount(), workspace.settings);
    // Without a flagged shot the loop over flagged points below would pass without checking
    // anything.
    ASSERT_GT(expected.flagged, 0);
    const long fieldOut = std::count(expected.fieldOut.begin(), expected.fieldOut.end(), 1);
    const long dipOut = std::count(expected.dipOut.begin(), expected.dipOut.end(), 1);
    // Indexed by quantity. The third chart is held to the total of flagged shots, as gravity has
    // no tolerance count of its own here.
    const long counts[3] = {fieldOut, dipOut, expected.flagged};
    // The field spread is a percentage and the dip spread is in degrees: 55000 with a spread of 2
    // gives 53900 to 56100, and -65 with a spread of 1 gives -66 to -64. There is no row for
    // gravity, so the loop must leave that quantity before it reads this table.
    const double bands[2][2] = {{55000 * 0.98, 55000 * 1.02}, {-66, -64}};

    for (int q = 0; q < TQualityForm::kQuantities; ++q) {
        SCOPED_TRACE(q);
        EXPECT_TRUE(quality->Chart(q)->isVisible());
        EXPECT_EQ(quality->Values(q)->count(), survey.ShotCount());
        EXPECT_EQ(quality->Flagged(q)->count(), counts[q]);
        // A flagged shot moves from the plain points to the flagged ones. If it were drawn in
        // both, the sum would exceed the shot count.
        EXPECT_EQ(quality->Points(q)->count() + quality->Flagged(q)->count(), survey.ShotCount());
        EXPECT_EQ(quality->Flagged(q)->color(), plot_colours::kShotOutOfTolerance);
        // One depth axis for all three.
        EXPECT_EQ(quality->DepthAxis(q)->min(), quality->DepthAxis(0)->min());
        EXPECT_EQ(quality->DepthAxis(q)->max(), quality->DepthAxis(0)->max());
        if (q == TQualityForm::kGravity) {
            EXPECT_FALSE(quality->Band(q)->isVisible());
            continue;
        }
        ASSERT_TRUE(quality->Band(q)->isVisible());
        const QList<QPointF> low = quality->Band(q)->lowerSeries()->points();
        const QList<QPointF> high = quality->Band(q)->upperSeries()->points();
        // The tolerance is the same at every depth, so two points per edge are enough. The lower
        // edge is checked at its first point and the upper edge at its last.
        ASSERT_EQ(low.size(), 2);
        EXPECT_NEAR(low[0].y(), bands[q][0], 1e-9);
        EXPECT_NEAR(high[1].y(), bands[q][1], 1e-9);
        // The axis must take in the whole band even where the measured values cover only part of
        // it.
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
    // The closed window may still be waiting for its deferred delete; flushing that first makes
    // the null check below meaningful.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(form->qualityForm(), nullptr);
    EXPECT_FALSE(form->ActionToolsQuality->isEnabled());
}

TEST_F(QualityWindow, AnUncheckedQuantityShowsNoBandAndNoFlags) {
    // The empty string replaces the default tolerances, so neither field nor dip has a normal to
    // be checked against.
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
    // The parent is the frame that holds the window in the main form's area, so that is what gets
    // resized. The events are processed before any position is asked for, because point positions
    // depend on the final chart layout.
    quality->parentWidget()->resize(760, 720);
    QCoreApplication::processEvents();
    TGridForm* grid = form->gridForm();
    const int shots = Document().survey().ShotCount();
    const int pick = shots / 2;

    // A click on the dip chart's point of one shot.
    const QPoint at = quality->PositionOf(TQualityForm::kDip, pick);
    // Confirms that the pixel leads back to the same shot before clicking it. A neighbouring point
    // lying too close would otherwise look like a fault in the selection.
    ASSERT_EQ(quality->ShotAt(TQualityForm::kDip, at), pick);
    // A chart view is a scroll area, so mouse events have to go to its viewport.
    QTest::mouseClick(quality->Chart(TQualityForm::kDip)->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(Document().SelectedShot(), pick);
    const QRect row = grid->Selection();
    // The grid's selection counts a heading row first, so shot 0 is row 1 and the picked shot is
    // one row further down.
    EXPECT_EQ(row.top(), pick + 1);
    EXPECT_EQ(row.bottom(), pick + 1);
    for (int q = 0; q < TQualityForm::kQuantities; ++q) {
        // Asserted because the next lines read the first point. The marker must sit exactly on the
        // shot's own value in each chart.
        ASSERT_EQ(quality->Picked(q)->count(), 1) << q;
        EXPECT_DOUBLE_EQ(quality->Picked(q)->at(0).x(), quality->Values(q)->at(pick).x());
        EXPECT_DOUBLE_EQ(quality->Picked(q)->at(0).y(), quality->Values(q)->at(pick).y());
    }

    // A cell picked in the grid moves the pick in every chart.
    QTableView* table = grid->DataGrid;
    // Model indexes start at zero without the heading row, so row 2 here is shot 2, unlike the
    // numbers from Selection.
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
    QProcess p;
    p.start(QStandardPaths::findExecutable("pdfinfo"), {pdf});
    // If the tool fails or takes over 30 seconds without output, the result stays at 0 pages and
    // not portrait, which fails the caller's checks.
    p.waitForFinished(30000);
    int pages = 0;
    bool portrait = false;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
        if (line.startsWith("Pages:")) pages = line.mid(6).trimmed().toInt();
        if (line.startsWith("Page size:")) {
            const QStringList parts = line.mid(10).simplified().split(' ');
            // The size reads like "612 x 792 pts", so part 0 is the width, part 1 the "x" and part
            // 2 the height; 612 below 792 means portrait.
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

    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(scratch.Path("quality.pdf"));
    ASSERT_TRUE(quality->PrintOn(printer));
    ASSERT_TRUE(QFile::exists(scratch.Path("quality.pdf")));
    // The page count and orientation are checked only where pdfinfo is installed; the file's
    // existence is checked either way.
    if (!QStandardPaths::findExecutable("pdfinfo").isEmpty()) {
        const auto [pages, portrait] = PdfPages(scratch.Path("quality.pdf"));
        EXPECT_EQ(pages, 1);
        EXPECT_TRUE(portrait);
    }

    // The preview's picture: the three charts' frames and their flagged
    // shots in the flag colour land on the page.
    QImage page(850, 1100, QImage::Format_RGB32);
    // A new QImage has undefined pixels, which could be counted as dark or flagged if the page
    // were not filled first.
    page.fill(Qt::white);
    QPainter canvas(&page);
    quality->RenderPage(canvas, page.width(), page.height(), false);
    canvas.end();
    int flagColour = 0, dark = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const QColor c = page.pixelColor(x, y);
            // Only exact matches count. Smoothed edge pixels are blended with the background and
            // drop out, so the threshold below is kept low.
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
    // Worked out from the same shots, settings, site and header date as the panel's text. It must
    // follow Open, which loads them into the workspace.
    const velarn::FieldComparison c = velarn::CompareWithModel(
        survey.Shots.data(), survey.ShotCount(), workspace.settings,
        velarn::SiteLocation{-31.95, 115.86, 20, {}}, workspace.header.date);
    // Guards the use of c.model below and prints the reason if no model value could be worked out.
    ASSERT_TRUE(c.model) << c.modelProblem;
    const QString text = header->ModelValues->text();
    EXPECT_TRUE(header->ModelValues->isVisible());
    EXPECT_TRUE(text.contains("<b>Model</b> (WMM2025, 2026-12-15)")) << text.toStdString();
    // Both sides are rounded to whole nanotesla by the same formatter, so the comparison does not
    // depend on rounding.
    EXPECT_TRUE(text.contains(QString::fromStdString(velarn::FormatFixed(c.model->totalField, 0)) +
                              " nT"));
    EXPECT_TRUE(text.contains("<b>Survey mean</b>: total field " +
                              QString::fromStdString(velarn::FormatFixed(c.measuredField.mean, 0)) +
                              " nT"));
    // 55000 nT is far from Perth's field: the normal shows in red.
    ASSERT_TRUE(c.fieldNormalOff);
    EXPECT_TRUE(text.contains("<span style=\"color:#c00000\">55000 nT</span>"));
    EXPECT_FALSE(header->ModelValues->toolTip().isEmpty());
}

TEST_F(QualityWindow, HeaderWithoutASiteSaysSoAndStillShowsTheMeans) {
    Open("curved_mining_hole.raw", "");
    const QString text = form->displayForm()->headerPanel()->ModelValues->text();
    // The means need only the shots, so they stay when the model part is missing and a note gives
    // the reason.
    EXPECT_FALSE(text.contains("<b>Model</b>"));
    EXPECT_TRUE(text.contains("<b>Survey mean</b>"));
    EXPECT_TRUE(text.contains("no site location")) << text.toStdString();
}

}  // namespace
