// Writes the program's icon as PNG files of the sizes a desktop's icon theme
// asks for, from the same drawing the windows use, so the installed icons and
// the title bar never disagree.

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QPixmap>

#include <cstdio>

#include "app/shell/toolbar_icons.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: velarn-app-icons OUTPUT_DIRECTORY\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "velarn-app-icons: cannot create %s\n", argv[1]);
        return 1;
    }
    const QIcon icon = VelarnAppIcon();
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString name = out.filePath(QStringLiteral("velarn-%1.png").arg(size));
        if (!icon.pixmap(size, size).save(name, "PNG")) {
            std::fprintf(stderr, "velarn-app-icons: cannot write %s\n", qPrintable(name));
            return 1;
        }
    }
    return 0;
}
