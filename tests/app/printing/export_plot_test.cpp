// velarn --export-plot and --export-report, run as a user runs them.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <vector>

#include "app/printing/print_export.h"
#include "app/survey/display_form.h"
#include "app/survey/header_panel.h"
#include "core/probe/probe_file.h"
#include "shell_test_support.h"

namespace {

// Checks plot and report exports, mostly by running the program as a child process through
// Velarn() and reading back its exit code, error text and output file. One test instead builds the
// form in-process, because it needs the header panel's position to know where in the picture to
// look. PNG output is checked by pixels and embedded text, PDF output through the poppler command
// line tools, and those PDF tests are skipped where the tools are absent. Each child run gets its
// settings file from the test's temporary directory.
struct Outcome {
    int exitCode = -1;
    QString errors;
};

Outcome Velarn(const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");  // the export needs no screen
    // An inherited value would choose the Qt platform plugin for the child. Without it the program
    // has to manage by its own choice.
    environment.remove("QT_QPA_PLATFORM");
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VELARN_EXE), arguments);
    // A program that cannot start also ends up here, not just one that runs past 60 seconds. The
    // default Outcome has exit code -1, which matches neither the 0 nor the 1 that tests expect.
    if (!process.waitForFinished(60000)) {
        process.kill();
        return {};
    }
    // After a crash exitCode() means nothing, so -1 stands in for it, while the error text is
    // still passed on.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAllStandardError())};
}

TEST(ExportPlot, WritesThePictureOfTheDisplayWindow) {
    QTemporaryDir dir;
    const QString out = dir.filePath("plot.png");
    const Outcome run = Velarn({"--settings", dir.filePath("velarn.ini"), "--export-plot", out,
                            VELARN_SAMPLES "/oil_gas_well_ft.raw"});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_TRUE(run.errors.isEmpty()) << run.errors.toStdString();
    const QImage image(out);
    // A missing or undecodable file gives a null image, so this must hold before sizes and pixels
    // are read.
    ASSERT_FALSE(image.isNull());
    EXPECT_GE(image.width(), 800);
    EXPECT_GE(image.height(), 600);
    // Something is drawn in the series' red.
    int red = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) red += image.pixelColor(x, y) == QColor(Qt::red);
    EXPECT_GT(red, 20);
}

TEST(ExportPlot, FileThatDoesNotOpenExitsWithItsMessage) {
    QTemporaryDir dir;
    const QString out = dir.filePath("plot.png");
    const Outcome run = Velarn({"--settings", dir.filePath("velarn.ini"), "--export-plot", out,
                            dir.filePath("missing.raw")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.errors.contains("Error opening input file")) << run.errors.toStdString();
    EXPECT_FALSE(QFile::exists(out));

    const QString empty = dir.filePath("empty.raw");
    QFile file(empty);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("* Hole ID    : X\n");
    // Closing flushes the line to disk before the child process reads the file.
    file.close();
    const Outcome second =
        Velarn({"--settings", dir.filePath("velarn.ini"), "--export-plot", out, empty});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_TRUE(second.errors.contains("Data file is empty")) << second.errors.toStdString();
}

// A sample cut down to its first `records` record lines.
QString CutSample(const QTemporaryDir& dir, const char* sample, int records) {
    // The name is fixed, so two cuts in one directory share a path. Use the first cut before
    // making the second.
    const QString path = dir.filePath(QStringLiteral("cut.raw"));
    return shelltest::CopyRecords(sample, path, records) ? path : QString();
}

TEST(ExportPlot, OneShotIsNothingToDrawAndNoPicture) {
    QTemporaryDir dir;
    const QString survey = CutSample(dir, "curved_mining_hole.raw", 1);
    // The refusal must be the same for both output formats, and neither may leave a file behind.
    for (const char* name : {"plot.png", "plot.pdf"}) {
        SCOPED_TRACE(name);
        const QString out = dir.filePath(name);
        const Outcome run =
            Velarn({"--settings", dir.filePath("velarn.ini"), "--export-plot", out, survey});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.errors.contains("Nothing to draw: the survey has one shot"))
            << run.errors.toStdString();
        EXPECT_FALSE(QFile::exists(out));
    }
    // Two shots draw.
    const QString two = CutSample(dir, "curved_mining_hole.raw", 2);
    // Two records is the smallest survey that must export, which pins the limit between one shot
    // and two.
    const Outcome run = Velarn({"--settings", dir.filePath("velarn.ini"), "--export-plot",
                                dir.filePath("two.png"), two});
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
}

TEST(ExportPlot, TitleBlockNamesTheHoleAndShowsTheColours) {
    QTemporaryDir dir;
    const QString out = dir.filePath("plot.png");
    const Outcome run = Velarn({"--settings", dir.filePath("velarn.ini"), "--export-plot", out,
                                VELARN_SAMPLES "/magnetic_interference.raw"});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    const QImage image(out);
    ASSERT_FALSE(image.isNull());
    // Text stored in the PNG's metadata, not read from the pixels. The title must match exactly,
    // while the description only has to contain each fact, in whatever order.
    EXPECT_EQ(image.text("Title"), "Hole DDH-0415");
    const QString description = image.text("Description");
    for (const char* fact : {"Client: Synthetic", "Site: Test bench", "Date: 2026-12-15",
                             "Declination: 8.0", "Lengths in m"})
        EXPECT_TRUE(description.contains(fact)) << fact << " in " << description.toStdString();

}

// Pixels of exactly `colour` inside `box`.
int Count(const QImage& image, QRect box, QColor colour) {
    int n = 0;
    // Clips the box so that pixelColor() is never asked for a point outside the image. A box
    // wholly outside becomes empty, the loops do not run and the count is 0.
    box &= image.rect();
    // QRect's bottom() and right() are the last row and column inside the box, hence <=. A box
    // with top 0 and height 40 has bottom 39.
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) n += image.pixelColor(x, y) == colour;
    return n;
}

TEST(ExportPlot, TitleBlockStandsWhereTheHeaderEditsWere) {
    velarn::Workspace workspace;
    std::vector<velarn::ShotRecord> shots;
    shelltest::ScriptedPrompts prompts;
    ASSERT_TRUE(velarn::ReadSurveyFile(VELARN_SAMPLES "/magnetic_interference.raw", workspace,
                                       prompts, shots, velarn::PairChoice::Raw));
    TDisplayForm display(workspace, std::move(shots));
    display.RecomputeAndPlot();
    const QImage image = RenderPlotImage(display, workspace, QSize(1200, 860));
    ASSERT_EQ(image.size(), QSize(1200, 860));
    const HeaderPanel* header = display.headerPanel();
    // The panel's rectangle in the form's coordinates, used below directly as a pixel rectangle in
    // both images.
    const QRect block(header->mapTo(&display, QPoint(0, 0)), header->size());
    // Guards against a collapsed panel, whose tiny block would make the counts below meaningless.
    ASSERT_GT(block.height(), 40);
    // No edit box is drawn there; the legend shows the markers' and the
    // path's colours; the views below have no flagged shot (checks off).
    const QImage plain = display.RenderPlot(QSize(1200, 860));
    EXPECT_GE(Count(image, block, QColor(0xFF, 0xFF, 0x00)), 16);
    EXPECT_GE(Count(image, block, QColor(0xFF, 0x00, 0x00)), 16);
    EXPECT_GE(Count(image, block, QColor(0x80, 0x00, 0x80)), 8);
    // Everything under the block at full width. If the block ended at row 99, the views would
    // start at row 100 and have 860 - 99 - 1 = 760 rows.
    const QRect views(0, block.bottom() + 1, image.width(), image.height() - block.bottom() - 1);
    EXPECT_EQ(Count(image, views, QColor(0xFF, 0xFF, 0x00)), 0);
    // The grey panel with its white edit boxes became a white block.
    EXPECT_GT(Count(image, block, QColor(Qt::white)), 2 * Count(plain, block, QColor(Qt::white)));
}

// pdfinfo's page count and each page's width and height in points.
struct PdfPages {
    // Read from a different output line than the sizes, so tests compare the two before indexing.
    int count = 0;
    std::vector<QSizeF> sizes;
};

PdfPages ReadPdfPages(const QString& pdf) {
    PdfPages pages;
    QProcess p;
    // The page range makes pdfinfo print one size line per page. Pages after 99 would be counted
    // but have no size.
    p.start(QStandardPaths::findExecutable("pdfinfo"), {"-f", "1", "-l", "99", pdf});
    p.waitForFinished(30000);
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
        // Skips the six characters of "Pages:". With no such line the count stays 0, which the
        // callers' asserts reject.
        if (line.startsWith("Pages:")) pages.count = line.mid(6).trimmed().toInt();
        // The "Pages:" line also starts with "Page", so "size:" is needed to tell them apart.
        if (line.startsWith("Page") && line.contains("size:")) {
            // From "Page 1 size: 842 x 595 pts" this leaves "842", "x", "595", "pts", so width is
            // part 0 and height part 2.
            const QStringList parts = line.section(':', 1).simplified().split(' ');
            if (parts.size() >= 3) pages.sizes.push_back({parts[0].toDouble(), parts[2].toDouble()});
        }
    }
    return pages;
}

QString PdfText(const QString& pdf) {
    QProcess p;
    // The dash sends the text to standard output instead of a file.
    p.start(QStandardPaths::findExecutable("pdftotext"), {pdf, "-"});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

bool HavePoppler() {
    return !QStandardPaths::findExecutable("pdfinfo").isEmpty() &&
           !QStandardPaths::findExecutable("pdftotext").isEmpty();
}

TEST(ExportPlot, PdfIsOneLandscapePageWithSearchableText) {
    if (!HavePoppler()) GTEST_SKIP() << "poppler-utils not installed";
    QTemporaryDir dir;
    const QString out = dir.filePath("plot.pdf");
    const Outcome run = Velarn({"--settings", dir.filePath("velarn.ini"), "--export-plot", out,
                                VELARN_SAMPLES "/curved_mining_hole.raw"});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    const PdfPages pages = ReadPdfPages(out);
    ASSERT_EQ(pages.count, 1);
    ASSERT_EQ(pages.sizes.size(), 1u);
    EXPECT_GT(pages.sizes[0].width(), pages.sizes[0].height());
    // Words can be extracted only if the page holds them as text, not as pixels.
    const QString text = PdfText(out);
    EXPECT_TRUE(text.contains("DDH-0412"));
    EXPECT_TRUE(text.contains("RX7 Borehole Survey Tool"));
    // A vector page, not a picture of the window.
    EXPECT_LT(QFileInfo(out).size(), 400 * 1024);
}

TEST(ExportReport, DisplayPageLandscapeThenGridPagesPortrait) {
    if (!HavePoppler()) GTEST_SKIP() << "poppler-utils not installed";
    QTemporaryDir dir;
    const QString out = dir.filePath("report.pdf");
    const Outcome run = Velarn({"--settings", dir.filePath("velarn.ini"), "--export-report", out,
                                VELARN_SAMPLES "/curved_mining_hole.raw"});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_TRUE(run.errors.isEmpty()) << run.errors.toStdString();
    const PdfPages pages = ReadPdfPages(out);
    // At least the display page and one grid page.
    ASSERT_GE(pages.count, 2);
    ASSERT_EQ(pages.sizes.size(), static_cast<size_t>(pages.count));
    EXPECT_GT(pages.sizes[0].width(), pages.sizes[0].height());
    // Starts at the second page, since the first is the landscape one. The message counts pages
    // from 1.
    for (int i = 1; i < pages.count; ++i)
        EXPECT_LT(pages.sizes[i].width(), pages.sizes[i].height()) << "page " << i + 1;
    const QString text = PdfText(out);
    EXPECT_TRUE(text.contains("Results for hole DDH-0412."));
    // The hole's first shot depth, as the grid writes it.
    EXPECT_TRUE(text.contains("6.00"));
    EXPECT_TRUE(text.contains("Angle unit:"));
}

TEST(ExportReport, UnwritablePdfOrUnreadableSurveyExitsWithItsMessage) {
    QTemporaryDir dir;
    // These directories are never created, so the output cannot be opened although the survey is
    // good.
    const QString out = dir.filePath("no/such/dir/report.pdf");
    for (const char* option : {"--export-report", "--export-plot"}) {
        SCOPED_TRACE(option);
        const Outcome run = Velarn({"--settings", dir.filePath("velarn.ini"), option, out,
                                    VELARN_SAMPLES "/curved_mining_hole.raw"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.errors.contains("Cannot write")) << run.errors.toStdString();
        EXPECT_FALSE(QFile::exists(out));
    }
    // Here the output path is writable, so the failure must come from the survey.
    const QString good = dir.filePath("report.pdf");
    const Outcome missing = Velarn({"--settings", dir.filePath("velarn.ini"), "--export-report",
                                    good, dir.filePath("missing.raw")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.errors.contains("Error opening input file"))
        << missing.errors.toStdString();
    EXPECT_FALSE(QFile::exists(good));
}

}  // namespace
