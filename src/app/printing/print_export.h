#pragma once
// The printouts as PDF files, without a printer or a screen: vectors with
// real text, written through a temporary file so that a failed export
// leaves no half file behind.

#include <QImage>
#include <QSize>
#include <QString>

#include "core/survey/workspace.h"

class TDisplayForm;
class TGridForm;

// The display window's page (landscape). False when the file cannot be written.
bool WriteDisplayPdf(TDisplayForm& display, const QString& path);

// What File > Print gives for both windows: the display page (landscape),
// then the grid's pages (portrait). False when the file cannot be written.
bool WriteReportPdf(TDisplayForm& display, TGridForm& grid, const QString& path);

// The display window as a picture (--export-plot): its views, with a title
// block in place of the header panel's edit boxes: hole, client, site, date,
// declination, units and what the colours mean. The PNG text fields
// "Title" and "Description" carry the same. Null when nothing was drawn.
QImage RenderPlotImage(TDisplayForm& display, const velarn::Workspace& workspace, QSize size);
