/*
 * Shows the sync path read from the machine store in a notice window and turns that window's end
 * into the process exit code.
 */
#include "notice/install_main.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include "core/settings/machine_store.h"
#include "notice/sync_notice_window.h"

namespace notice {

int RunInstall() {
    const auto store = velarn::MachineStore::Open();
    if (!store) return -1;
    const std::optional<std::string> syncDatapath = store->ReadValue(velarn::kSyncDatapathValue);

    TSyncNoticeWindow window(syncDatapath);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        window.move(TSyncNoticeWindow::CentredPosition(screen->geometry()));
    }
    // Connected before the countdown starts; the code that Ended carries becomes the return value
    // of exec() below.
    QObject::connect(&window, &TSyncNoticeWindow::Ended, qApp,
                     [](int exitCode) { QCoreApplication::exit(exitCode); });
    window.StartCountdown();
    window.show();
    return QApplication::exec();
}

}  // namespace notice
