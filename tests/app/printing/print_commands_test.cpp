// The print commands of the main window, the print preview and the print
// panel, over a survey opened in the real windows; printing goes to a PDF
// file, as "Print to File" in the print dialog does.
#include <gtest/gtest.h>

#include <QAction>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QStandardPaths>
#include <QToolButton>
#include <memory>

#include "app/printing/preview_form.h"
#include "app/printing/print_panel.h"
#include "app/printing/print_support.h"
#include "app/shell/main_form.h"
#include "app/survey/display_form.h"
#include "app/survey/grid_form.h"
#include "shell_test_support.h"

using shelltest::ModalAnswerer;

namespace {

// Counts pixels of exactly 255, 255, 255. Compared with width times height, an equal count means a
// blank page and a smaller one means that something was drawn.
int WhitePixels(const QImage& image) {
    int white = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) white += image.pixel(x, y) == qRgb(255, 255, 255);
    return white;
}

// pdfinfo's page count, and whether page 1 is landscape.
std::pair<int, bool> PdfPages(const QString& pdf) {
    // When pdfinfo prints nothing the result stays {0, false}, which fails the page count checks
    // of the callers.
    QProcess p;
    p.start(QStandardPaths::findExecutable("pdfinfo"), {pdf});
    p.waitForFinished(30000);
    int pages = 0;
    bool landscape = false;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
        if (line.startsWith("Pages:")) pages = line.mid(6).trimmed().toInt();
        if (line.startsWith("Page size:")) {
            // "Page size:" is ten characters long. A rest such as "842 x 595 pts" splits into
            // "842", "x", "595", "pts", so parts 0 and 2 are width and height, and 842 > 595 reads
            // as landscape.
            const QStringList parts = line.mid(10).simplified().split(' ');
            landscape = parts.size() >= 3 && parts[0].toDouble() > parts[2].toDouble();
        }
    }
    return {pages, landscape};
}

// CurrentPrinter() hands out a printer shared with the windows under test, and tests change its
// file and orientation. SetUp therefore sets both again each time, so no test depends on the one
// before.
class PrintCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings file and the survey have to be in the scratch directory before the main
        // form is built and opens them.
        scratch.WriteFile("velarn.ini", QByteArray::fromStdString("[data]\nDataDirectory=" +
                                                                  scratch.DirWithSlash() + "\n"));
        scratch.CopySample("curved_mining_hole.raw", "h.raw");
        QPrinter& printer = CurrentPrinter();
        printer.setOutputFormat(QPrinter::PdfFormat);
        // Printing lands in the test's own scratch directory, so whether this file exists tells
        // whether anything was printed.
        printer.setOutputFileName(scratch.Path("printed.pdf"));
        printer.setPageOrientation(QPageLayout::Portrait);
        form = std::make_unique<TMainForm>(workspace, scratch.SettingsPath(), &prompts);
        form->resize(1100, 800);
        form->show();
    }
    void TearDown() override {
        form.reset();
        // Objects released with deleteLater() wait for an event. Sending those events here deletes
        // them while the workspace and scratch directory still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Returns void because ASSERT_TRUE needs that. UpdateCommands() comes after the events are
    // processed, so the actions reflect the windows that are now open.
    void Open() {
        ASSERT_TRUE(form->OpenSurvey(scratch.Path("h.raw")));
        QCoreApplication::processEvents();
        form->UpdateCommands();
    }
    void Activate(QWidget* child) {
        // The MDI area activates subwindows, not their contents, so the child's parent is what
        // gets passed. The printer's orientation and the print actions are checked only after the
        // events and UpdateCommands() have run.
        form->MdiArea->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(child->parentWidget()));
        QCoreApplication::processEvents();
        form->UpdateCommands();
    }
    static void Show(QWidget& window) {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    static void WaitFor(const ModalAnswerer& answerer) {
        // Waits at most 500 times 10 ms, about five seconds, with the event loop running so that
        // the dialog can be answered. It returns in either case, and the checks after it decide
        // the test.
        for (int i = 0; i < 500 && !answerer.done(); ++i) QTest::qWait(10);
    }

    shelltest::Scratch scratch;
    shelltest::ScriptedPrompts prompts;
    velarn::Workspace workspace;
    // Built from the workspace and the prompts, so it is declared after them and destroyed before
    // them.
    std::unique_ptr<TMainForm> form;
};

TEST_F(PrintCommands, WithNoWindowOpenPrintAndPreviewDoNothing) {
    // A dialog that should not appear fails the test and is closed, since an open modal dialog
    // would otherwise hold the test up.
    ModalAnswerer unexpected([](QWidget* modal) {
        ADD_FAILURE() << "a dialog came up: " << modal->metaObject()->className();
        modal->close();
    });
    // Called directly because QAction::trigger() does nothing on a disabled action, and the action
    // is disabled here, as checked below.
    form->ActionPrintExecute();
    form->ActionPrintPreviewExecute();
    QTest::qWait(50);
    EXPECT_FALSE(QFile::exists(scratch.Path("printed.pdf")));
    EXPECT_FALSE(form->ActionPrint->isEnabled());
}

TEST_F(PrintCommands, TheActiveWindowTurnsThePrinter) {
    Open();
    // SetUp leaves the printer in portrait, so landscape shows a real change, and activating the
    // grid then shows the turn back.
    Activate(form->displayForm());
    EXPECT_EQ(CurrentPrinter().pageLayout().orientation(), QPageLayout::Landscape);
    Activate(form->gridForm());
    EXPECT_EQ(CurrentPrinter().pageLayout().orientation(), QPageLayout::Portrait);
}

TEST_F(PrintCommands, PrintAsksThenPrintsTheActiveWindow) {
    if (QStandardPaths::findExecutable("pdfinfo").isEmpty()) GTEST_SKIP() << "no pdfinfo";
    Open();
    Activate(form->displayForm());
    ModalAnswerer answer([](QWidget* modal) {
        ASSERT_NE(qobject_cast<QPrintDialog*>(modal), nullptr);
        static_cast<QDialog*>(modal)->accept();
    });
    form->ActionPrint->trigger();
    WaitFor(answer);
    EXPECT_EQ(answer.answered(), 1);
    const auto [pages, landscape] = PdfPages(scratch.Path("printed.pdf"));
    EXPECT_EQ(pages, 1);
    EXPECT_TRUE(landscape);

    Activate(form->gridForm());
    // The display's one-page file must go first, or a second print that failed could be judged by
    // the old file.
    QFile::remove(scratch.Path("printed.pdf"));
    ModalAnswerer again([](QWidget* modal) { static_cast<QDialog*>(modal)->accept(); });
    form->ActionPrint->trigger();
    WaitFor(again);
    const auto [gridPages, gridLandscape] = PdfPages(scratch.Path("printed.pdf"));
    EXPECT_GE(gridPages, 2);
    EXPECT_FALSE(gridLandscape);
    // A printer that fails to start is reported through these prompts, so an empty list means that
    // both printouts went through without a message.
    EXPECT_TRUE(prompts.asked.empty());
}

TEST_F(PrintCommands, PrintCancelledPrintsNothing) {
    Open();
    ModalAnswerer cancel([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
    form->ActionPrint->trigger();
    WaitFor(cancel);
    // The scratch directory starts without this file, so its absence shows that rejecting the
    // dialog stopped the printout.
    EXPECT_FALSE(QFile::exists(scratch.Path("printed.pdf")));
}

TEST_F(PrintCommands, PrinterThatWillNotStartIsReported) {
    Open();
    // The directory does not exist, so the PDF file cannot be created and the printout fails after
    // the dialog was accepted.
    CurrentPrinter().setOutputFileName(scratch.Path("no/such/dir/printed.pdf"));
    ModalAnswerer answer([](QWidget* modal) { static_cast<QDialog*>(modal)->accept(); });
    form->ActionPrint->trigger();
    WaitFor(answer);
    // Fatal, because the next lines index the first entry.
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].kind, "warning");
    EXPECT_NE(prompts.asked[0].text.find("Could not print to"), std::string::npos);
}

TEST_F(PrintCommands, PrintSetupShowsThePageSetupDialog) {
    ModalAnswerer answer([](QWidget* modal) {
        EXPECT_NE(qobject_cast<QPageSetupDialog*>(modal), nullptr);
        static_cast<QDialog*>(modal)->accept();
    });
    // Returns only once the dialog is answered, so the answerer has to exist before the call and
    // no WaitFor() is needed. True stands for an accepted dialog, as with the callback a
    // TPreviewForm takes.
    EXPECT_TRUE(form->RunPrintSetup());
    EXPECT_EQ(answer.answered(), 1);
}

TEST_F(PrintCommands, PreviewShowsTheActiveWindowsFirstPage) {
    Open();
    Activate(form->gridForm());
    ModalAnswerer answer([this](QWidget* modal) {
        auto* preview = qobject_cast<TPreviewForm*>(modal);
        ASSERT_NE(preview, nullptr);
        EXPECT_EQ(preview->SourceWindow, form->gridForm());
        // A portrait page on a desktop no taller than it: as high as the desktop.
        const QSize desktop = preview->screen()->geometry().size();
        EXPECT_EQ(preview->PageBitmap.height(), desktop.height());
        EXPECT_LT(preview->PageBitmap.width(), preview->PageBitmap.height());
        EXPECT_LT(WhitePixels(preview->PageBitmap),
                  preview->PageBitmap.width() * preview->PageBitmap.height());
        // At zoom 1 the page's height fits the box.
        EXPECT_DOUBLE_EQ(preview->ZoomFactor, 1.0);
        // The viewport's size as if no scroll bars were needed, so the expected size does not
        // depend on whether bars are showing.
        const QSize box = preview->PreviewScroll->maximumViewportSize();
        EXPECT_EQ(preview->PreviewImage->height(), box.height());
        EXPECT_LE(preview->PreviewImage->width(), box.width());
        preview->PreviewCloseButton->click();
    });
    form->ActionPrintPreview->trigger();
    WaitFor(answer);
    EXPECT_EQ(answer.answered(), 1);
}

TEST_F(PrintCommands, ZoomStepsStopAtSixteenAndAnEighth) {
    Open();
    Activate(form->gridForm());  // a portrait page
    // The second argument is the callback behind the setup button. This test never clicks that
    // button, so null will do.
    TPreviewForm preview(form.get(), nullptr);
    preview.SourceWindow = form->gridForm();
    Show(preview);
    // Each click doubles the factor, starting from 1. The fifth click finds 16 and has to leave it
    // there.
    for (double expected : {2.0, 4.0, 8.0, 16.0, 16.0}) {
        preview.ZoomInButton->click();
        EXPECT_DOUBLE_EQ(preview.ZoomFactor, expected);
    }
    // Zoomed in, the page outgrows the box and the view shows its middle.
    const QSize box = preview.PreviewScroll->maximumViewportSize();
    EXPECT_EQ(preview.PreviewImage->height(), box.height() * 16);
    // Zero would be the page's left edge, so a positive value shows that the view was moved
    // inwards.
    EXPECT_GT(preview.PreviewScroll->horizontalScrollBar()->value(), 0);
    // Set directly, so the next click halves from 1 rather than from 16. The fourth click has to
    // stay at 0.125.
    preview.ZoomFactor = 1.0;
    for (double expected : {0.5, 0.25, 0.125, 0.125}) {
        preview.ZoomOutButton->click();
        EXPECT_DOUBLE_EQ(preview.ZoomFactor, expected);
    }
    preview.close();
}

TEST_F(PrintCommands, PreviewOfAWindowThatDrawsNothingIsABlankPage) {
    // Declared before the preview, which keeps a pointer to it, so that it outlives the preview.
    TVelarnForm plain;
    TPreviewForm preview(form.get(), nullptr);
    preview.SourceWindow = &plain;
    Show(preview);
    // A null bitmap has no pixels, and the comparison below would then pass as 0 == 0.
    ASSERT_FALSE(preview.PageBitmap.isNull());
    EXPECT_EQ(WhitePixels(preview.PageBitmap),
              preview.PageBitmap.width() * preview.PageBitmap.height());
    preview.close();
}

TEST_F(PrintCommands, ConfirmedSetupReshapesAndRendersThePageAgain) {
    Open();
    // Opening a survey can turn the printer, so the starting orientation is set again here.
    CurrentPrinter().setPageOrientation(QPageLayout::Portrait);
    bool asked = false;
    // Takes the place of the page setup dialog: it turns the printer and returns true, as a
    // confirmed dialog would.
    TPreviewForm preview(form.get(), [&asked] {
        asked = true;
        CurrentPrinter().setPageOrientation(QPageLayout::Landscape);
        return true;
    });
    preview.SourceWindow = form->displayForm();
    Show(preview);
    // Proves that the first rendering was portrait, so the landscape page below can only come from
    // the click.
    ASSERT_LT(preview.PageBitmap.width(), preview.PageBitmap.height());
    preview.PreviewSetupButton->click();
    EXPECT_TRUE(asked);
    EXPECT_GT(preview.PageBitmap.width(), preview.PageBitmap.height());
    // The reshaped page must hold the window's drawing again and not just be a blank sheet of the
    // new shape.
    EXPECT_LT(WhitePixels(preview.PageBitmap),
              preview.PageBitmap.width() * preview.PageBitmap.height());
    preview.close();
}

TEST_F(PrintCommands, PreviewPrintsItsWindowWithoutAskingAndReportsAFailure) {
    if (QStandardPaths::findExecutable("pdfinfo").isEmpty()) GTEST_SKIP() << "no pdfinfo";
    Open();
    Activate(form->gridForm());
    TPreviewForm preview(form.get(), nullptr);
    preview.SourceWindow = form->gridForm();
    Show(preview);
    {
        // The block ends this answerer before the second print, where a message box is expected
        // and must not count as a failure.
        ModalAnswerer unexpected([](QWidget* modal) {
            ADD_FAILURE() << "a dialog came up: " << modal->metaObject()->className();
            modal->close();
        });
        preview.PreviewPrintButton->click();
    }
    EXPECT_GE(PdfPages(scratch.Path("printed.pdf")).first, 2);

    CurrentPrinter().setOutputFileName(scratch.Path("no/such/dir/printed.pdf"));
    // The preview reports through a real message box, unlike the main window's print command,
    // whose warning goes to the scripted prompts. The click returns after the box is answered, so
    // the text is ready for the check.
    QString shown;
    ModalAnswerer answer([&shown](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        shown = box->text();
        box->accept();
    });
    preview.PreviewPrintButton->click();
    EXPECT_TRUE(shown.startsWith("Could not print to ")) << shown.toStdString();
    preview.close();
}

TEST_F(PrintCommands, PrintPanelRunsTheMainWindowsCommands) {
    Open();
    TDisplayForm* display = form->displayForm();
    EXPECT_FALSE(display->NSButtonPrint->isVisible());
    ModalAnswerer answer([this](QWidget* modal) {
        auto* panel = qobject_cast<TPrintPanelDialog*>(modal);
        ASSERT_NE(panel, nullptr);
        // The panel's buttons carry the main window's own actions, so text, enabled state and
        // effect stay the same in both places.
        EXPECT_EQ(panel->FilePrintButton->defaultAction(), form->ActionPrint);
        EXPECT_EQ(panel->FilePrintSetupButton->defaultAction(), form->ActionPrintSetup);
        EXPECT_EQ(panel->FilePrintPreviewButton->defaultAction(), form->ActionPrintPreview);
        panel->PrintPanelCancelButton->click();
    });
    display->ButtonPrintClick();
    EXPECT_EQ(answer.answered(), 1);
}

}  // namespace
