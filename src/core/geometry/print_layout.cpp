/*
 * Turns page sizes, resolutions and zoom into integer pixel positions for printing and preview.
 * For the display page, ComputeDisplayPageLayout fixes the margins and one scale per direction,
 * and X, Y and Map then apply them to layout coordinates. PaginateGrid stacks title, header and
 * table offsets on each page and fills it with rows down to the bottom limit. For the preview, the
 * page shape sets the bitmap size, and the bitmap's own proportions then set its place in the box.
 * No state is kept between calls.
 */
#include "core/geometry/print_layout.h"

#include <algorithm>
#include <cmath>

namespace velarn {

namespace {

// Drops the fraction toward zero. Casting a double outside int's range is undefined, so huge
// values are clamped first, and NaN or infinity becomes 0.
int Trunc(double value) {
    if (!std::isfinite(value)) return 0;
    return static_cast<int>(std::clamp(value, -2e9, 2e9));
}

}  // namespace

int PrintFrameWidth(int dpiX) {
    return std::max(1, dpiX / 200);
}

int DisplayPageLayout::X(double x) const {
    return Trunc(x * sx) + left;
}

int DisplayPageLayout::Y(double y) const {
    return Trunc(y * sy) + top;
}

PageRect DisplayPageLayout::Map(int x, int y, int width, int height) const {
    // Both edges go through X and Y instead of scaling the size, so panels that share an edge in
    // the layout share it on paper despite truncation.
    return {X(x), Y(y), X(static_cast<double>(x) + width), Y(static_cast<double>(y) + height)};
}

DisplayPageLayout ComputeDisplayPageLayout(int pageWidth, int pageHeight, int dpiX, int dpiY,
                                           int extentX, int extentY) {
    DisplayPageLayout l;
    l.left = dpiX / 3;
    l.top = 5 * dpiY / 8;
    l.usableWidth = std::max(0, pageWidth - 2 * dpiX / 3);
    l.usableHeight = std::max(0, pageHeight - 9 * dpiY / 8);
    if (extentX <= 0 || extentY <= 0 || dpiX <= 0 || dpiY <= 0 || l.usableWidth == 0 ||
        l.usableHeight == 0)
        return l;
    // (W / dpiX) / (H / dpiY) < Ex / Ey, multiplied out.
    const double pageShape = static_cast<double>(l.usableWidth) * dpiY * extentY;
    const double layoutShape = static_cast<double>(l.usableHeight) * dpiX * extentX;
    // With 4000 x 6000 usable pixels, equal resolutions and a 1000 x 1000 layout, width limits and
    // sx is 4.
    l.widthLimits = pageShape < layoutShape;
    if (l.widthLimits) {
        l.sx = static_cast<double>(l.usableWidth) / extentX;
        // Converts the scale through inches: sx 4 at 600 dpi across and 300 dpi down gives sy 2,
        // the same length on paper.
        l.sy = l.sx * dpiY / dpiX;
    } else {
        l.sy = static_cast<double>(l.usableHeight) / extentY;
        l.sx = l.sy * dpiX / dpiY;
    }
    return l;
}

int DisplayTextPointSize(int fontPixels, int panelHeight, int headerPageHeight, int dpiY) {
    if (panelHeight <= 0 || dpiY <= 0) return 1;
    const double points = static_cast<double>(fontPixels) / panelHeight * 72.27 *
                          (static_cast<double>(headerPageHeight) / dpiY);
    return std::max(1, Trunc(points));
}

int GridLeftMargin(int dpiX) {
    return dpiX / 2;
}

int GridTopMargin(int dpiY) {
    return dpiY / 3;
}

int GridBottomLimit(int pageHeight, int dpiY) {
    return pageHeight - dpiY / 3;
}

std::vector<GridPage> PaginateGrid(const GridPrintMetrics& m, int rowCount,
                                   bool newPagesAllowed) {
    std::vector<GridPage> pages;
    const int bottom = GridBottomLimit(m.pageHeight, m.dpiY);
    auto startPage = [&](int number, int firstRow) {
        GridPage p;
        p.number = number;
        p.firstRow = firstRow;
        p.titleY = GridTopMargin(m.dpiY);
        p.productY = p.titleY + m.lineHeight;
        p.headerY = p.productY + m.dpiY / 25;
        p.tableTop = p.headerY + (number == 1 ? (kGridHeaderLines + 2) * m.lineHeight : m.lineHeight);
        p.firstRowY = p.tableTop + m.titleRowHeight;
        pages.push_back(p);
    };
    if (rowCount <= 0) {
        startPage(1, 0);
        // With no rows there is still one page, carrying its titles and a rowCount of 0.
        return pages;
    }
    startPage(1, 0);
    int y = pages.back().firstRowY;
    for (int r = 0; r < rowCount; ++r) {
        GridPage& page = pages.back();
        // A row ending exactly on the limit still fits. Requiring a row on the page first stops an
        // oversized row from starting new pages forever.
        if (page.rowCount > 0 && y + m.rowHeight > bottom) {
            if (!newPagesAllowed) break;
            startPage(page.number + 1, r);
            y = pages.back().firstRowY;
        }
        // Fetched again because startPage may have reallocated the vector, leaving `page`
        // dangling.
        ++pages.back().rowCount;
        y += m.rowHeight;
    }
    return pages;
}

double PreviewPageShape(int pageWidth, int pageHeight, int dpiX, int dpiY, bool inInches) {
    if (pageWidth <= 0 || pageHeight <= 0) return 1.0;
    // 5100 x 3300 pixels at 600 x 300 dpi is 8.5 x 11 inches: shape 1.29, where pixels alone would
    // give 0.65.
    if (inInches && dpiX > 0 && dpiY > 0)
        return (static_cast<double>(pageHeight) / dpiY) / (static_cast<double>(pageWidth) / dpiX);
    return static_cast<double>(pageHeight) / pageWidth;
}

PixelSize PreviewBitmapSize(double pageShape, int desktopWidth, int desktopHeight) {
    desktopWidth = std::max(1, desktopWidth);
    desktopHeight = std::max(1, desktopHeight);
    // The negated test also catches NaN.
    if (!(pageShape > 0) || !std::isfinite(pageShape)) pageShape = 1.0;
    const double desktopShape = static_cast<double>(desktopHeight) / desktopWidth;
    PixelSize size;
    // Shape 1.25 on a 1920 x 1080 desktop is limited by height, giving 864 x 1080.
    if (pageShape > desktopShape) {
        size.height = desktopHeight;
        size.width = Trunc(desktopHeight / pageShape);
    } else {
        size.width = desktopWidth;
        size.height = Trunc(desktopWidth * pageShape);
    }
    size.width = std::max(1, size.width);
    size.height = std::max(1, size.height);
    return size;
}

PreviewPlacement PlacePreviewImage(int bitmapWidth, int bitmapHeight, int boxWidth, int boxHeight,
                                   double zoom) {
    PreviewPlacement p;
    if (bitmapWidth <= 0 || bitmapHeight <= 0 || boxWidth <= 0 || boxHeight <= 0) return p;
    const float r = static_cast<float>(bitmapHeight) / static_cast<float>(bitmapWidth);
    const float s = static_cast<float>(boxHeight) / static_cast<float>(boxWidth);
    if (r > s) {
        p.top = 0;
        p.height = Trunc(boxHeight * zoom);
        p.width = Trunc(boxHeight / r * zoom);
        const int x = (boxWidth - p.width) / 2;
        // A page wider than the box cannot be centred by a negative offset, so half the excess
        // becomes scroll: width 800 in a box of 400 gives scrollX 200.
        if (x < 0) {
            p.left = 0;
            p.scrollX = -x;
        } else {
            p.left = x;
        }
    } else {
        p.left = 0;
        p.width = Trunc(boxWidth * zoom);
        p.height = Trunc(boxWidth * r * zoom);
        const int y = (boxHeight - p.height) / 2;
        if (y < 0) {
            p.top = 0;
            p.scrollY = -y;
        } else {
            p.top = y;
        }
    }
    return p;
}

double PreviewZoomIn(double zoom) {
    return std::min(zoom * 2, kPreviewZoomMax);
}

double PreviewZoomOut(double zoom) {
    return std::max(zoom * 0.5, kPreviewZoomMin);
}

}  // namespace velarn
