// Install's application icon, drawn in code so no image plugin or resource file is needed.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace notice {

// The icon at one pixel size (square).
QPixmap DrawAppIcon(int size);

// The icon in the sizes a title bar, task bar and switcher ask for.
QIcon MakeAppIcon();

}  // namespace notice
