#pragma once
// The printouts as PDF files, without a printer or a screen: vectors with
// real text, written through a temporary file so that a failed export
// leaves no half file behind.

#include <QString>

class TDisplayForm;
class TGridForm;

// The display window's page (landscape). False when the file cannot be written.
bool WriteDisplayPdf(TDisplayForm& display, const QString& path);

// What File > Print gives for both windows: the display page (landscape),
// then the grid's pages (portrait). False when the file cannot be written.
bool WriteReportPdf(TDisplayForm& display, TGridForm& grid, const QString& path);
