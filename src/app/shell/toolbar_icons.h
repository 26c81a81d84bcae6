#pragma once
// The tool bar pictures and the program's icon, drawn rather than shipped.

#include <QIcon>

enum class ToolIcon {
    None,
    New,
    Open,
    Save,
    Print,
    PrintSetup,
    PrintPreview,
    Cut,
    Copy,
    Paste,
    Undo,
    Redo,
};

QIcon MakeToolIcon(ToolIcon icon);

// A borehole curving down from its collar, on a teal tile.
QIcon VelarnAppIcon();
