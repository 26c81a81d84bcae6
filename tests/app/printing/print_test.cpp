// The printouts drawn offscreen onto images and PDF files: the display
// window's page (margins, scale, frames, colours) and the grid's pages
// (breaks, repeated titles, the first page alone for a preview).
#include <gtest/gtest.h>

#include <QFrame>
#include <QHeaderView>
#include <QImage>
#include <QLineSeries>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTableView>
#include <memory>
#include <string>

#include "app/printing/print_export.h"
#include "app/printing/print_grid.h"
#include "app/survey/display_form.h"
#include "app/survey/grid_form.h"
#include "app/survey/header_panel.h"
#include "app/survey/profile_chart.h"
#include "core/geometry/print_layout.h"
#include "core/probe/probe_file.h"
#include "shell_test_support.h"

namespace {

// A survey read from a sample, both windows laid out as on a screen.
struct OpenSurvey {
    shelltest::Scratch scratch;
    shelltest::ScriptedPrompts prompts;
    velarn::Workspace workspace;
    // The grid is built on the display, and both on the workspace. Members are destroyed in
    // reverse order, so the grid goes first and the workspace outlasts both.
    std::unique_ptr<TDisplayForm> display;
    std::unique_ptr<TGridForm> grid;

    explicit OpenSurvey(const char* sample, bool printColour = false) {
        // The settings have to be in place before the survey is read and the windows are built,
        // since both are handed this workspace.
        workspace.settings.DataDirectory = scratch.DirWithSlash();
        workspace.settings.PrintColour = printColour;
        workspace.settings.CheckField = true;  // the interference sample's shots go yellow
        workspace.settings.MagFieldNormal = 55000;
        // Two per cent of 55000 is 1100. NoYellowForShotsOutsideTheTolerance needs at least one
        // shot flagged under these values.
        workspace.settings.MagFieldSpread = 2;  // per cent
        std::vector<velarn::ShotRecord> shots;
        const bool read = velarn::ReadSurveyFile(std::string(VELARN_SAMPLES "/") + sample,
                                                 workspace, prompts, shots, velarn::PairChoice::Raw);
        // EXPECT and not ASSERT, because a fatal assertion returns from its function and cannot be
        // used in a constructor.
        EXPECT_TRUE(read) << sample;
        // The shots are moved into the display, so from here on they are reached through
        // display->survey().
        display = std::make_unique<TDisplayForm>(workspace, std::move(shots));
        grid = std::make_unique<TGridForm>(workspace, *display);
        display->RecomputeAndPlot();
        // The panels need their final geometry before a test renders, because LayoutFor() works
        // from the panel rectangles.
        display->SettleOffscreen(QSize(1200, 860));
    }
};

// A white page image at `dpi`, `inchesW` x `inchesH` printable.
QImage Page(double inchesW, double inchesH, int dpi) {
    // For example, 10.5 x 8 inches at 100 dpi gives 1050 x 800 pixels.
    QImage image(static_cast<int>(inchesW * dpi), static_cast<int>(inchesH * dpi),
                 QImage::Format_RGB32);
    // An inch is 0.0254 m, so 100 dpi becomes 3937 dots per metre. Without this the image would
    // report a default resolution, and margins and frames would be sized for that.
    image.setDotsPerMeterX(qRound(dpi / 0.0254));
    image.setDotsPerMeterY(qRound(dpi / 0.0254));
    // A new QImage holds uninitialised pixels, and the tests count on an untouched pixel being
    // white.
    image.fill(Qt::white);
    return image;
}

void RenderDisplay(TDisplayForm& display, QImage& image) {
    // The painter ends when this function returns, so callers read a finished image.
    QPainter canvas(&image);
    display.RenderPage(canvas, image.width(), image.height(), false);
}

bool Dark(QRgb c) {
    // The three channels must all be below 80, so black lines count while saturated red and the
    // pale greys of smoothed edges do not.
    return qRed(c) < 80 && qGreen(c) < 80 && qBlue(c) < 80;
}

// The display page's layout as the printout computes it for `image`.
velarn::DisplayPageLayout LayoutFor(const TDisplayForm& display, const QImage& image) {
    // Takes the smallest extent from the origin that holds the header and the four view panels. It
    // is read from the current geometry, so a panel moved by a test counts at its new place.
    int ex = 0, ey = 0;
    for (const QWidget* w : {static_cast<const QWidget*>(display.headerPanel()),
                             static_cast<const QWidget*>(display.NSPanel),
                             static_cast<const QWidget*>(display.WEPanel),
                             static_cast<const QWidget*>(display.PlanPanel),
                             static_cast<const QWidget*>(display.ThreeDPanel)}) {
        // QRect::right() is the last column inside the rectangle. A panel at x 0 with width 100
        // has right() 99, and adding 1 gives the extent 100.
        ex = std::max(ex, w->geometry().right() + 1);
        ey = std::max(ey, w->geometry().bottom() + 1);
    }
    return velarn::ComputeDisplayPageLayout(image.width(), image.height(),
                                            image.logicalDpiX(), image.logicalDpiY(), ex, ey);
}

TEST(DisplayPrintout, LayoutWiderThanThePageIsScaledByItsWidthLeavingTheBottomEmpty) {
    OpenSurvey s("curved_mining_hole.raw");
    // The west-east view dragged far to the right.
    const QRect we = s.display->WEPanel->geometry();
    // Moving the panel 1600 pixels makes the layout far wider in proportion than the 1050 x 800
    // page, so width and not height sets the scale. The assertion on widthLimits confirms it.
    s.display->WEPanel->setGeometry(we.x() + 1600, we.y(), we.width(), we.height());
    QImage image = Page(10.5, 8, 100);
    RenderDisplay(*s.display, image);

    const velarn::DisplayPageLayout l = LayoutFor(*s.display, image);
    ASSERT_TRUE(l.widthLimits);
    // At 100 dpi these are margins of 0.33 inch at the left and 0.62 inch at the top.
    EXPECT_EQ(l.left, 33);
    EXPECT_EQ(l.top, 62);
    // The moved panel's right frame edge is at the usable area's right edge.
    const velarn::PageRect moved =
        l.Map(we.x() + 1600, we.y(), we.width(), we.height());
    // One pixel of slack allows for rounding to whole pixels.
    EXPECT_LE(std::abs(moved.right - (l.left + l.usableWidth)), 1);
    const int midY = (moved.top + moved.bottom) / 2;
    // The mapped right edge lies one past the last pixel, so the frame is at right - 1, and two
    // pixels beyond the edge the page must be clear.
    EXPECT_TRUE(Dark(image.pixel(moved.right - 1, midY)));
    EXPECT_FALSE(Dark(image.pixel(moved.right + 2, midY)));
    // Below the lowest panel the page stays white.
    const velarn::PageRect plan = l.Map(s.display->PlanPanel->x(), s.display->PlanPanel->y(),
                                        s.display->PlanPanel->width(),
                                        s.display->PlanPanel->height());
    // Makes sure that there is a band below the plan view to look at; without one the loop would
    // check nothing.
    ASSERT_LT(plan.bottom + 20, image.height());
    // Looks at every third row and column, one pixel in nine, which is quick and still crosses any
    // text or panel left there.
    for (int y = plan.bottom + 2; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            ASSERT_EQ(image.pixel(x, y), qRgb(255, 255, 255)) << x << "," << y;
}

// The parameter pairs a resolution in dpi with the frame width in pixels expected at it.
class FramePrintout : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(FramePrintout, FramesAreAsWideAsTheResolutionAsks) {
    const auto [dpi, expected] = GetParam();
    OpenSurvey s("curved_mining_hole.raw");
    QImage image = Page(5, 4, dpi);
    RenderDisplay(*s.display, image);
    const velarn::DisplayPageLayout l = LayoutFor(*s.display, image);
    const velarn::PageRect header = l.Map(0, 0, s.display->headerPanel()->width(),
                                          s.display->headerPanel()->height());
    // Across the header's left edge, halfway down.
    const int y = (header.top + header.bottom) / 2;
    // Counts dark pixels from the header's mapped left edge inwards up to the first light one. The
    // pixel just outside is checked too, so a frame that began further left could not pass with
    // part of its width.
    int width = 0;
    while (Dark(image.pixel(header.left + width, y))) ++width;
    EXPECT_EQ(width, expected);
    EXPECT_FALSE(Dark(image.pixel(header.left - 1, y)));
}

// Checks 1 pixel at 300 dpi and 3 at 600. The last argument names the cases "300dpi" and "600dpi",
// as test names may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Resolutions, FramePrintout,
                         ::testing::Values(std::pair{300, 1}, std::pair{600, 3}),
                         [](const auto& info) { return std::to_string(info.param.first) + "dpi"; });

struct Colours {
    int green = 0, purple = 0, red = 0;
};

// The limits exclude one another, so a pixel adds to one count at most: (0, 128, 0) is green,
// (128, 0, 128) purple and (255, 0, 0) red. A half-faded green such as (128, 192, 128) counts as
// none.
Colours CountColours(const QImage& image) {
    Colours c;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            const int r = qRed(p), g = qGreen(p), b = qBlue(p);
            if (g > 90 && r < 70 && b < 70) ++c.green;
            if (r > 90 && b > 90 && g < 70) ++c.purple;
            if (r > 200 && g < 70 && b < 70) ++c.red;
        }
    return c;
}

TEST(DisplayPrintout, WithoutPrintColourLinesPrintBlackAndTheShotsKeepTheirRed) {
    OpenSurvey s("curved_mining_hole.raw", false);
    QImage image = Page(10.5, 8, 150);
    RenderDisplay(*s.display, image);
    const Colours c = CountColours(image);
    // Exactly zero, because a single line left in its screen colour would show up here. The red
    // count proves that the page was drawn and that the shots were not blackened as well.
    EXPECT_EQ(c.green, 0);
    EXPECT_EQ(c.purple, 0);
    EXPECT_GT(c.red, 200);
}

TEST(DisplayPrintout, WithPrintColourLinesKeepTheirScreenColours) {
    OpenSurvey s("curved_mining_hole.raw", true);
    QImage image = Page(10.5, 8, 150);
    RenderDisplay(*s.display, image);
    const Colours c = CountColours(image);
    // Lower bounds, since the exact counts depend on how lines and edges are smoothed.
    EXPECT_GT(c.green, 50);
    EXPECT_GT(c.purple, 50);
    EXPECT_GT(c.red, 200);
}

TEST(DisplayPrintout, PrintingGivesTheViewsTheirScreenLookBack) {
    OpenSurvey s("curved_mining_hole.raw", false);
    // The pens are copied before printing. PrintColour is off because that is the case where lines
    // are printed in black, so there is a screen look to restore.
    const QPen smooth = s.display->NSChart->SmoothSeries()->pen();
    const QPen axis = s.display->NSChart->AxisSeries()->pen();
    QImage image = Page(10.5, 8, 100);
    RenderDisplay(*s.display, image);
    EXPECT_EQ(s.display->NSChart->SmoothSeries()->pen(), smooth);
    EXPECT_EQ(s.display->NSChart->AxisSeries()->pen(), axis);
}

// Poppler's tools read what a PDF viewer shows.
QString Poppler(const QString& tool, const QStringList& arguments) {
    const QString exe = QStandardPaths::findExecutable(tool);
    // A missing tool gives an empty string, as does one that prints nothing. PageCount() then
    // returns -1, Landscape() false and PageText() an empty text.
    if (exe.isEmpty()) return {};
    QProcess p;
    p.start(exe, arguments);
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

int PageCount(const QString& pdf) {
    const QString info = Poppler(QStringLiteral("pdfinfo"), {pdf});
    for (const QString& line : info.split('\n'))
        if (line.startsWith(QLatin1String("Pages:"))) return line.mid(6).trimmed().toInt();
    return -1;
}

bool Landscape(const QString& pdf, int page) {
    // Equal first and last page numbers limit the report to one page, whose line then reads like
    // "Page    2 size: 595 x 842 pts".
    const QString info = Poppler(QStringLiteral("pdfinfo"), {"-f", QString::number(page), "-l",
                                                             QString::number(page), pdf});
    // The "Pages:" line also starts with "Page", so "size:" is required as well. What follows the
    // colon splits into width, "x" and height.
    for (const QString& line : info.split('\n'))
        if (line.startsWith(QLatin1String("Page")) && line.contains(QLatin1String("size:"))) {
            const QStringList parts = line.section(':', 1).simplified().split(' ');
            return parts.size() >= 3 && parts[0].toDouble() > parts[2].toDouble();
        }
    return false;
}

QString PageText(const QString& pdf, int page) {
    // The final "-" makes pdftotext write to standard output, where Poppler() reads it, instead of
    // to a file.
    return Poppler(QStringLiteral("pdftotext"),
                   {"-f", QString::number(page), "-l", QString::number(page), pdf, "-"});
}

// A macro because GTEST_SKIP() returns from the function it stands in; inside a helper function
// the test itself would carry on.
#define NEED_POPPLER()                                                         \
    if (QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty() || \
        QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) \
    GTEST_SKIP() << "poppler-utils not installed"

TEST(ReportPrintout, DisplayPageThenGridPagesWithTitlesOnEveryPage) {
    NEED_POPPLER();
    OpenSurvey s("curved_mining_hole.raw");
    const QString pdf = s.scratch.Path("report.pdf");
    ASSERT_TRUE(WriteReportPdf(*s.display, *s.grid, pdf));
    const int pages = PageCount(pdf);
    ASSERT_GE(pages, 3);  // the display page and at least two grid pages
    EXPECT_TRUE(Landscape(pdf, 1));
    const QString first = PageText(pdf, 1);
    EXPECT_TRUE(first.contains("RX7 Borehole Survey Tool - Halvik Tools Corp."));
    EXPECT_TRUE(first.contains("DDH-0412"));
    EXPECT_TRUE(first.contains("North-South"));

    for (int page = 2; page <= pages; ++page) {
        SCOPED_TRACE(page);
        EXPECT_FALSE(Landscape(pdf, page));
        const QString text = PageText(pdf, page);
        EXPECT_TRUE(text.contains(QStringLiteral("Results for hole DDH-0412. (printed at ")));
        // The grid numbers its own pages from 1 and the display page comes first, so PDF page 2 is
        // titled "Page 1".
        EXPECT_TRUE(text.contains(QStringLiteral("). Page %1").arg(page - 1)));
        EXPECT_TRUE(text.contains(QStringLiteral("HoleID")));
        EXPECT_TRUE(text.contains(QStringLiteral("Depth")));
        // The survey header only on the first grid page.
        EXPECT_EQ(text.contains(QStringLiteral("Collar Elevation:")), page == 2);
        EXPECT_EQ(text.contains(QStringLiteral("Angle unit:")), page == 2);
        // The title line names the hole too, so more than ten matches can only come from the rows
        // beneath it.
        EXPECT_GT(text.count(QStringLiteral("DDH-0412")), 10);  // the rows' hole column
    }
    // The depths are text a viewer can find, from the first row to the last.
    EXPECT_TRUE(PageText(pdf, 2).contains(s.grid->cells()->CellText(2, 1).trimmed()));
    // The row count includes the title row, so the last shot's index is the count less one.
    const int rows = s.grid->cells()->GridRowCount() - 1;
    const QString lastDepth = s.grid->cells()->CellText(2, rows).trimmed();
    EXPECT_TRUE(PageText(pdf, pages).contains(lastDepth)) << lastDepth.toStdString();
}

TEST(ReportPrintout, WithoutNewPagesTheGridDrawsItsFirstPageOnly) {
    NEED_POPPLER();
    OpenSurvey s("curved_mining_hole.raw");
    const QString pdf = s.scratch.Path("first.pdf");
    {
        // The block destroys the painter and then the writer, which completes the PDF file before
        // pdfinfo opens it.
        QPdfWriter writer(pdf);
        writer.setResolution(300);
        QPainter canvas(&writer);
        // The final false forbids new pages, so drawing has to stop at the foot of the first one.
        s.grid->RenderPage(canvas, writer.width(), writer.height(), false);
    }
    EXPECT_EQ(PageCount(pdf), 1);
    const QString text = PageText(pdf, 1);
    EXPECT_TRUE(text.contains(QStringLiteral("). Page 1")));
    const int rows = s.grid->cells()->GridRowCount() - 1;
    // The last depth must be absent, which shows that the later rows were left out and not drawn
    // over the first page.
    EXPECT_FALSE(text.contains(s.grid->cells()->CellText(2, rows).trimmed()));
}

TEST(ReportPrintout, NoYellowForShotsOutsideTheTolerance) {
    OpenSurvey s("magnetic_interference.raw");
    bool anyOut = false;
    for (const velarn::ShotRecord& shot : s.display->survey().Shots) anyOut |= shot.outOfTolerance;
    // Without a shot out of tolerance there would be nothing to colour, and the search for yellow
    // would pass without testing anything.
    ASSERT_TRUE(anyOut);
    QImage image = Page(8, 10.5, 100);
    {
        QPainter canvas(&image);
        s.grid->RenderPage(canvas, image.width(), image.height(), false);
    }
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // Yellow is high red and green with low blue. White has blue at 255 and so does not
            // match.
            ASSERT_FALSE(qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) < 100) << x << "," << y;
        }
}

TEST(ReportPrintout, WideTableRunsOffThePageUnscaled) {
    OpenSurvey s("curved_mining_hole.raw");
    // A page narrower than the table: the columns keep their scaled widths.
    QImage image = Page(3, 10.5, 100);
    {
        QPainter canvas(&image);
        s.grid->RenderPage(canvas, image.width(), image.height(), false);
    }
    // Scales from screen to page resolution. With a 96 dpi screen the factor is about 1.04, and a
    // column of 80 pixels becomes 83 after the cast cuts off the fraction.
    const double sx = 100.0 / s.grid->DataGrid->logicalDpiX();
    const int firstColumn = static_cast<int>(s.grid->DataGrid->columnWidth(0) * sx);
    // The second column's left frame sits one scaled column width in from the margin.
    const int x = velarn::GridLeftMargin(100) + firstColumn;
    bool frame = false;
    // Searches 40 rows from mid-page for two dark pixels one above the other, as a vertical frame
    // line gives.
    for (int y = image.height() / 2; y < image.height() / 2 + 40 && !frame; ++y)
        frame = Dark(image.pixel(x, y)) && Dark(image.pixel(x, y + 1));
    EXPECT_TRUE(frame);
    // Text reaches the right edge of the page.
    int dark = 0;
    // Each dark pixel adds 1. Dark pixels in the page's last column show that the table continues
    // past the edge instead of being shrunk to fit.
    for (int y = 0; y < image.height(); ++y) dark += Dark(image.pixel(image.width() - 1, y));
    EXPECT_GT(dark, 20);
}

}  // namespace
