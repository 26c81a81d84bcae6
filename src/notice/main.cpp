// velarn-install: tells the user where a handheld synchronisation put the survey data.
// Takes no arguments.
#include <QApplication>

#include "notice/app_icon.h"
#include "notice/install_main.h"
#include "notice/sync_notice_window.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // The application name becomes the X11 window class, the Windows window class here.
    QApplication::setApplicationName(QString::fromLatin1(notice::kWindowClassName));
    QApplication::setWindowIcon(notice::MakeAppIcon());
    return notice::RunInstall();
}
