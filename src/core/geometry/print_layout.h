#pragma once
// Page geometry of the printouts and the print preview: where the display
// window's panels land on a page, how the result table is split into pages,
// and how the preview's page image is sized and placed. Plain integers and
// doubles in device pixels; the windows only draw what these return.

#include <cstdint>
#include <vector>

namespace velarn {

// Width of a printed frame: one pixel up to 399 dpi, thicker beyond so a
// frame stays visible on a fine printer.
int PrintFrameWidth(int dpiX);

// A rectangle on the page, right and bottom exclusive.
struct PageRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

// The display window's page: margins, usable area and the scale from the
// window's layout (screen pixels, from the header panel's top-left corner)
// to the page. One scale per direction, chosen so that the layout keeps its
// shape on paper whatever the device's two resolutions.
struct DisplayPageLayout {
    int left = 0;          // left margin, dpiX / 3
    int top = 0;           // top margin, 5 dpiY / 8 (room for the title line)
    int usableWidth = 0;   // page width - 2 dpiX / 3
    int usableHeight = 0;  // page height - 9 dpiY / 8
    double sx = 0;
    double sy = 0;
    bool widthLimits = false;  // the layout is wider than the usable area's shape

    int X(double x) const;  // trunc(x sx) + left
    int Y(double y) const;  // trunc(y sy) + top
    // Page rectangle of a layout rectangle given by its corner and size.
    PageRect Map(int x, int y, int width, int height) const;
};

// `extentX`, `extentY`: the greatest right and bottom edges of the window's
// panels. An empty layout or a page smaller than its margins gives zero
// scales (nothing drawn) rather than a division by zero.
DisplayPageLayout ComputeDisplayPageLayout(int pageWidth, int pageHeight, int dpiX, int dpiY,
                                           int extentX, int extentY);

// Point size of the header text on the page, so that it keeps its
// proportion to the header panel: trunc(fontPixels / panelHeight x 72.27 x
// headerPageHeight / dpiY), at least 1.
int DisplayTextPointSize(int fontPixels, int panelHeight, int headerPageHeight, int dpiY);

// The result table on pages. Heights are device pixels on the page.
struct GridPrintMetrics {
    int pageHeight = 0;
    int dpiX = 0;
    int dpiY = 0;
    int rowHeight = 0;       // a data row
    int titleRowHeight = 0;  // the column-title row
    int lineHeight = 0;      // one line of the page header's 8-point text
};

struct GridPage {
    int number = 1;            // from 1
    int firstRow = 0;          // index of the first shot row on the page
    int rowCount = 0;          // rows on the page
    int titleY = 0;            // top of the page header's first line
    int productY = 0;          // top of the product line
    int headerY = 0;           // base of the survey header lines (page 1)
    int tableTop = 0;          // top of the column-title row
    int firstRowY = 0;         // top of the first data row
};

// Margins of the grid pages.
int GridLeftMargin(int dpiX);        // dpiX / 2
int GridTopMargin(int dpiY);         // dpiY / 3
int GridBottomLimit(int pageHeight, int dpiY);  // pageHeight - dpiY / 3

// Number of survey header lines printed on page 1.
constexpr int kGridHeaderLines = 14;

// Splits `rowCount` rows into pages. A row that would pass the bottom limit
// starts a new page when new pages are allowed; otherwise the printout ends
// there (a preview shows the first page only). Every page holds at least one
// row, so a row taller than the page cannot leave pages with titles alone.
std::vector<GridPage> PaginateGrid(const GridPrintMetrics& metrics, int rowCount,
                                   bool newPagesAllowed);

// Print preview. Shape of the printable page, height over width: from
// inches (`inInches`, resolutions may differ) or from printer pixels.
double PreviewPageShape(int pageWidth, int pageHeight, int dpiX, int dpiY, bool inInches);

struct PixelSize {
    int width = 0;
    int height = 0;
};

// The page image: the page's shape at the largest size that fits the
// desktop. Never smaller than one pixel either way.
PixelSize PreviewBitmapSize(double pageShape, int desktopWidth, int desktopHeight);

// Where the page image sits in the scroll box at a zoom factor, and where the
// box scrolls to: at 1.0 the page fits the box, centred across; larger, the
// middle of the page shows.
struct PreviewPlacement {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int scrollX = 0;
    int scrollY = 0;
};
PreviewPlacement PlacePreviewImage(int bitmapWidth, int bitmapHeight, int boxWidth, int boxHeight,
                                   double zoom);

constexpr double kPreviewZoomMin = 0.125;
constexpr double kPreviewZoomMax = 16.0;
double PreviewZoomIn(double zoom);   // doubled, at most 16
double PreviewZoomOut(double zoom);  // halved, at least 0.125

}  // namespace velarn
