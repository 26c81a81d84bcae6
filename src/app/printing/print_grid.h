#pragma once
// The result grid's printout: portrait pages with a title block, the survey
// header on the first page and the column titles on every page. Columns keep
// their screen widths scaled to the printer; nothing is fitted to the paper.

#include <QFont>
#include <QString>
#include <utility>
#include <vector>

class QPainter;
class QTableView;
class TGridCellModel;

struct GridPrintSource {
    const TGridCellModel* cells = nullptr;
    const QTableView* grid = nullptr;  // column widths, row heights, font, screen resolution
    QString caption;                   // "Results for hole ... ."
    std::vector<std::pair<QString, QString>> header;  // caption and value, printed on page 1
};

// Draws the pages into 0,0 - width,height (device pixels) of the canvas,
// starting a new page of the canvas's device when a row would pass the
// bottom limit and `newPagesAllowed`; otherwise it stops there. The width is
// not used. Returns the number of pages drawn.
int RenderGridPages(const GridPrintSource& source, QPainter& canvas, int width, int height,
                    bool newPagesAllowed);
