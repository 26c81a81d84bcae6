/*
 * Checks the pixel arithmetic behind printing: fitting an on-screen layout to a page, splitting
 * grid rows into pages, and sizing, placing and zooming a preview image. Expected values come from
 * page sizes and resolutions worked through by hand, or from relations between the results, so no
 * printer or window is needed. Layout tests share the letter-page constants, pagination tests
 * start from Letter600, and no state passes from one test to another. Frame widths and bitmap
 * sizes are tables run through parameterized tests.
 */
#include "core/geometry/print_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velarn {
namespace {

struct FrameCase {
    int dpi;
    int width;
};

class FrameWidth : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameWidth, GrowsWithTheResolutionFrom400Dpi) {
    EXPECT_EQ(PrintFrameWidth(GetParam().dpi), GetParam().width);
}

// The widths agree with dpi / 200 truncated and raised to at least 1: 72 would give 0 and becomes
// 1, 399 stays at 1, 400 gives 2. Rounding instead would fail at 300 and 399.
INSTANTIATE_TEST_SUITE_P(Resolutions, FrameWidth,
                         ::testing::Values(FrameCase{72, 1}, FrameCase{96, 1}, FrameCase{300, 1},
                                           FrameCase{399, 1}, FrameCase{400, 2},
                                           FrameCase{600, 3}, FrameCase{1200, 6}),
                         [](const auto& info) { return std::to_string(info.param.dpi) + "dpi"; });

// A US letter landscape page at 600 dpi with quarter-inch unprintable edges:
// 10.5 x 8 inches printable.
constexpr int kLetterW = 6300, kLetterH = 4800;

// The side margins are 200 pixels each, a third of an inch. The 675 pixels taken from the height
// are 375 above the usable area and 300 below it, so the vertical margins differ.
TEST(DisplayPageLayout, MarginsAndUsableArea) {
    const DisplayPageLayout l = ComputeDisplayPageLayout(kLetterW, kLetterH, 600, 600, 1000, 700);
    EXPECT_EQ(l.left, 200);
    EXPECT_EQ(l.top, 375);
    EXPECT_EQ(l.usableWidth, 6300 - 400);
    EXPECT_EQ(l.usableHeight, 4800 - 675);
}

TEST(DisplayPageLayout, LayoutWiderThanThePageIsScaledByTheWidth) {
    // 2000 x 600 screen pixels is far wider than 5900 x 4125.
    const DisplayPageLayout l = ComputeDisplayPageLayout(kLetterW, kLetterH, 600, 600, 2000, 600);
    // 5900 / 2000 = 2.95 is smaller than 4125 / 600 = 6.875. Both axes take the smaller scale, or
    // the layout would overflow or be stretched.
    EXPECT_TRUE(l.widthLimits);
    EXPECT_DOUBLE_EQ(l.sx, 5900.0 / 2000);
    EXPECT_DOUBLE_EQ(l.sy, l.sx);
    // The right edge meets the usable width; the bottom leaves room empty.
    const PageRect all = l.Map(0, 0, 2000, 600);
    EXPECT_EQ(all.left, l.left);
    EXPECT_EQ(all.right, l.left + l.usableWidth);
    EXPECT_LT(all.bottom, l.top + l.usableHeight - 1000);
}

TEST(DisplayPageLayout, TallLayoutIsScaledByTheHeight) {
    const DisplayPageLayout l = ComputeDisplayPageLayout(kLetterW, kLetterH, 600, 600, 800, 900);
    EXPECT_FALSE(l.widthLimits);
    EXPECT_DOUBLE_EQ(l.sy, 4125.0 / 900);
    const PageRect all = l.Map(0, 0, 800, 900);
    EXPECT_EQ(all.bottom, l.top + l.usableHeight);
    EXPECT_LT(all.right, l.left + l.usableWidth);
}

TEST(DisplayPageLayout, UnequalResolutionsKeepTheShapeOnPaper) {
    // 600 x 300 dpi: a square of the layout is as wide as it is high in inches.
    const DisplayPageLayout l = ComputeDisplayPageLayout(6300, 2400, 600, 300, 1000, 1000);
    const PageRect r = l.Map(0, 0, 1000, 1000);
    // Truncation to whole pixels can shorten a side by up to 1/300 inch on the coarser axis, hence
    // a tolerance and not equality.
    EXPECT_NEAR(r.Width() / 600.0, r.Height() / 300.0, 0.01);
    EXPECT_DOUBLE_EQ(l.sx, 2 * l.sy);
}

TEST(DisplayPageLayout, PointsAreTruncatedThenMoved) {
    // Filling the fields by hand tests the mapping apart from the fitting. Y is the telling case:
    // rounding 1.5 would give 22, while 8.25 comes to 8 either way.
    DisplayPageLayout l;
    l.left = 10;
    l.top = 20;
    l.sx = 2.75;
    l.sy = 0.5;
    EXPECT_EQ(l.X(3), 18);  // trunc(8.25) + 10
    EXPECT_EQ(l.Y(3), 21);  // trunc(1.5) + 20
}

// Nothing can be fitted to a layout of zero width, to a 300-pixel page narrower than its two
// 200-pixel margins, or at zero resolution. The scale must then be zero, not negative or infinite.
TEST(DisplayPageLayout, EmptyLayoutOrTinyPageDrawsNothing) {
    for (const DisplayPageLayout& l :
         {ComputeDisplayPageLayout(kLetterW, kLetterH, 600, 600, 0, 700),
          ComputeDisplayPageLayout(300, 300, 600, 600, 1000, 700),
          ComputeDisplayPageLayout(kLetterW, kLetterH, 0, 600, 1000, 700)}) {
        EXPECT_EQ(l.sx, 0);
        EXPECT_EQ(l.sy, 0);
    }
}

TEST(DisplayTextPointSize, KeepsTheTextsShareOfTheHeaderPanel) {
    // 16-pixel text in a 100-pixel panel printed 1.5 inches high: 0.24 inch
    // of text, 17 points after truncation.
    EXPECT_EQ(DisplayTextPointSize(16, 100, 900, 600), 17);
    // Never below one point.
    EXPECT_EQ(DisplayTextPointSize(16, 100, 1, 600), 1);
    // A panel of zero height has no share to compute, so the one-point minimum applies.
    EXPECT_EQ(DisplayTextPointSize(16, 0, 900, 600), 1);
}

// Letter portrait at 600 dpi: 8 x 10.5 inches printable; 8-point lines of 80
// pixels, rows of 150, a title row of 170.
GridPrintMetrics Letter600() {
    GridPrintMetrics m;
    m.pageHeight = 6300;
    m.dpiX = 600;
    m.dpiY = 600;
    m.rowHeight = 150;
    m.titleRowHeight = 170;
    m.lineHeight = 80;
    return m;
}

TEST(PaginateGrid, FirstPageCarriesTheSurveyHeaderLaterPagesDoNot) {
    const GridPrintMetrics m = Letter600();
    const std::vector<GridPage> pages = PaginateGrid(m, 100, true);
    ASSERT_GE(pages.size(), 2u);
    const GridPage& first = pages[0];
    EXPECT_EQ(first.titleY, 200);
    EXPECT_EQ(first.productY, 280);
    EXPECT_EQ(first.headerY, 280 + 24);
    // Sixteen lines of 80 pixels put the table at 304 + 1280 = 1584 and the first row at 1754.
    // Later pages keep a single line there.
    EXPECT_EQ(first.tableTop, first.headerY + 16 * 80);
    EXPECT_EQ(first.firstRowY, first.tableTop + 170);
    const GridPage& second = pages[1];
    EXPECT_EQ(second.tableTop, second.headerY + 80);
    // Rows fill each page down to the bottom limit and no further.
    const int bottom = 6300 - 200;
    for (const GridPage& p : pages) {
        EXPECT_LE(p.firstRowY + p.rowCount * m.rowHeight, bottom) << "page " << p.number;
        // The last page may be partly filled, so only the pages before it must lack space for one
        // more row.
        if (p.number < static_cast<int>(pages.size())) {
            EXPECT_GT(p.firstRowY + (p.rowCount + 1) * m.rowHeight, bottom) << "page " << p.number;
        }
    }
    // (6100 - 1754) / 150 is 28.97, and integer division keeps the 28 whole rows.
    EXPECT_EQ(first.rowCount, (bottom - first.firstRowY) / 150);
    EXPECT_EQ(second.rowCount, (bottom - second.firstRowY) / 150);
}

TEST(PaginateGrid, EveryRowOnExactlyOnePageNumberedInOrder) {
    const std::vector<GridPage> pages = PaginateGrid(Letter600(), 250, true);
    int next = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(pages[i].number, static_cast<int>(i) + 1);
        // next is the sum of the earlier row counts, so a gap or overlap between pages fails here;
        // the total after the loop catches rows lost at the end.
        EXPECT_EQ(pages[i].firstRow, next);
        next += pages[i].rowCount;
    }
    EXPECT_EQ(next, 250);
}

// Rows beyond the first page are left out, not squeezed in: the page holds as many as in the full
// run.
TEST(PaginateGrid, WithoutNewPagesOnlyTheFirstPageIsLaidOut) {
    const std::vector<GridPage> all = PaginateGrid(Letter600(), 250, true);
    const std::vector<GridPage> first = PaginateGrid(Letter600(), 250, false);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].rowCount, all[0].rowCount);
}

TEST(PaginateGrid, RowsThatFitStayOnOnePage) {
    const std::vector<GridPage> pages = PaginateGrid(Letter600(), 5, true);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].rowCount, 5);
}

TEST(PaginateGrid, NoRowsStillGivesTheFirstPageWithItsTitles) {
    const std::vector<GridPage> pages = PaginateGrid(Letter600(), 0, true);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].rowCount, 0);
}

// Each page must take at least one row even if it does not fit. A page of zero rows would not
// advance firstRow, and pagination could not end.
TEST(PaginateGrid, RowTallerThanThePageTakesAPageOfItsOwn) {
    GridPrintMetrics m = Letter600();
    m.rowHeight = 20000;
    const std::vector<GridPage> pages = PaginateGrid(m, 3, true);
    ASSERT_EQ(pages.size(), 3u);
    for (const GridPage& p : pages) EXPECT_EQ(p.rowCount, 1);
}

struct BitmapCase {
    const char* name;
    // Page height divided by width, so values above 1 are portrait; zero gives a square.
    double shape;
    int desktopW, desktopH;
    PixelSize expected;
};

class PreviewBitmap : public ::testing::TestWithParam<BitmapCase> {};

TEST_P(PreviewBitmap, PageShapeAtTheLargestSizeOnTheDesktop) {
    const BitmapCase& c = GetParam();
    const PixelSize s = PreviewBitmapSize(c.shape, c.desktopW, c.desktopH);
    EXPECT_EQ(s.width, c.expected.width);
    EXPECT_EQ(s.height, c.expected.height);
}

// The desktop's own shape, 1024 / 1280 = 0.8, decides which side limits. A taller page gets 1024 /
// 1.3125 = 780 pixels of width, a flatter one 1280 * 0.7619 = 975 of height, and the square takes
// the shorter side, 768.
INSTANTIATE_TEST_SUITE_P(
    Shapes, PreviewBitmap,
    ::testing::Values(
        // Portrait letter (10.5 / 8) on a landscape desktop: as high as the desktop.
        BitmapCase{"PortraitOnLandscapeDesktop", 10.5 / 8, 1280, 1024, {780, 1024}},
        // Landscape letter (8 / 10.5): 0.7619 < 0.8, as wide as the desktop.
        BitmapCase{"LandscapeOnLandscapeDesktop", 8 / 10.5, 1280, 1024, {1280, 975}},
        BitmapCase{"SameShapeAsTheDesktop", 0.75, 1024, 768, {1024, 768}},
        BitmapCase{"NoShapeIsASquare", 0.0, 1024, 768, {768, 768}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PreviewPageShape, InchesOrPrinterPixels) {
    // 600 x 300 dpi, 8 x 10.5 inches.
    EXPECT_DOUBLE_EQ(PreviewPageShape(4800, 3150, 600, 300, true), 10.5 / 8);
    // In raw pixels the same page looks landscape, 3150 / 4800 = 0.656, because the dots are twice
    // as dense across as down.
    EXPECT_DOUBLE_EQ(PreviewPageShape(4800, 3150, 600, 300, false), 3150.0 / 4800);
    EXPECT_DOUBLE_EQ(PreviewPageShape(0, 3150, 600, 300, true), 1.0);
}

TEST(PlacePreviewImage, AtZoomOneTheTallPageFitsTheBoxHeightCentred) {
    const PreviewPlacement p = PlacePreviewImage(780, 1024, 1000, 600, 1.0);
    EXPECT_EQ(p.top, 0);
    EXPECT_EQ(p.height, 600);
    EXPECT_EQ(p.width, 457);  // trunc(600 / 1.3128)
    EXPECT_EQ(p.left, (1000 - 457) / 2);
    EXPECT_EQ(p.scrollX, 0);
}

TEST(PlacePreviewImage, ZoomedTallPageScrollsToItsMiddle) {
    const PreviewPlacement p = PlacePreviewImage(780, 1024, 1000, 600, 4.0);
    EXPECT_EQ(p.height, 2400);
    EXPECT_EQ(p.width, 1828);
    EXPECT_EQ(p.left, 0);
    // Once the image is wider than the box, scrolling takes over the centring: 828 hidden pixels
    // put the scroll at 414.
    EXPECT_EQ(p.scrollX, (1828 - 1000) / 2);
}

TEST(PlacePreviewImage, WidePageFitsTheBoxWidthCentredVertically) {
    const PreviewPlacement p = PlacePreviewImage(1280, 975, 600, 1000, 1.0);
    EXPECT_EQ(p.left, 0);
    EXPECT_EQ(p.width, 600);
    EXPECT_EQ(p.height, 457);
    EXPECT_EQ(p.top, (1000 - 457) / 2);
    const PreviewPlacement z = PlacePreviewImage(1280, 975, 600, 1000, 8.0);
    EXPECT_EQ(z.top, 0);
    EXPECT_EQ(z.scrollY, (z.height - 1000) / 2);
}

TEST(PlacePreviewImage, EmptyBoxPlacesNothing) {
    const PreviewPlacement p = PlacePreviewImage(780, 1024, 0, 600, 1.0);
    EXPECT_EQ(p.width, 0);
    EXPECT_EQ(p.height, 0);
}

// Each result is fed back in, so the repeated last values show the limits, 16 and 0.125.
TEST(PreviewZoom, FourStepsInAndThreeOutFromOneThenItStays) {
    double zoom = 1.0;
    for (double expected : {2.0, 4.0, 8.0, 16.0, 16.0, 16.0}) {
        zoom = PreviewZoomIn(zoom);
        EXPECT_DOUBLE_EQ(zoom, expected);
    }
    zoom = 1.0;
    for (double expected : {0.5, 0.25, 0.125, 0.125}) {
        zoom = PreviewZoomOut(zoom);
        EXPECT_DOUBLE_EQ(zoom, expected);
    }
}

}  // namespace
}  // namespace velarn
