// The main window's file dialogs, opened and answered as a user does.
#include "app/shell/file_dialogs.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFile>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// The completion popup is a top-level widget of its own, so the dialog having closed does not by
// itself show that the popup has gone.
TEST(FileDialogs, CompletionPopupClosesWithTheDialog) {
    QTemporaryDir dir;
    for (const char* name : {"alpha_one.raw", "alpha_two.raw", "beta.raw"}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    QFileDialog dialog;
    // The test finds the name field and file model as child objects, which only Qt's own widget
    // dialog has.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    PrepareFileDialog(dialog, QFileDialog::AcceptOpen, QFileDialog::ExistingFile, "Open",
                      dir.path(), "Raw files|*.raw");
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    ASSERT_NE(name->completer(), nullptr);
    QAbstractItemView* popup = name->completer()->popup();
    bool listed = false, popupShown = false;
    auto* files = dialog.findChild<QFileSystemModel*>();
    ASSERT_NE(files, nullptr);
    // Queued before exec() because exec() blocks; the typing then runs inside the dialog's event
    // loop.
    QTimer::singleShot(0, &dialog, [&] {
        // The directory listing arrives from a thread of its own.
        listed = QTest::qWaitFor([&] { return files->rowCount(files->index(dir.path())) == 3; });
        name->setFocus();
        QTest::keyClicks(name, "alpha");
        popupShown = QTest::qWaitFor([&] { return popup->isVisible(); });
        QTest::keyClicks(name, "_two.raw");
        QTest::keyClick(name, Qt::Key_Return);
    });
    // Turns a dialog that was never accepted into a Rejected result after five seconds, where
    // exec() would otherwise hang.
    QTimer::singleShot(5000, &dialog, [&] { dialog.reject(); });
    ASSERT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_TRUE(listed);
    EXPECT_TRUE(popupShown);
    EXPECT_EQ(dialog.selectedFiles().value(0), dir.filePath("alpha_two.raw"));
    // Delivers events still posted by the closing before the popup is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(popup->isVisible());
}

}  // namespace
