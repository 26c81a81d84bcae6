#pragma once
// The result grid: one row per shot, one column per output field, the texts
// exactly as the result files have them.

#include <QPointer>
#include <QRect>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/common/velarn_form.h"
#include "app/survey/grid_cells.h"
#include "core/survey/workspace.h"

class QTableView;
class SurveyDocument;
class TDisplayForm;
class TDisplayPopup;

class TGridForm : public TVelarnForm {
    Q_OBJECT
public:
    // Shows the display window's survey and shares its popup menu; it fills
    // itself whenever the survey has been recomputed.
    TGridForm(velarn::Workspace& workspace, TDisplayForm& display, QWidget* parent = nullptr);
    TGridForm(velarn::Workspace& workspace, SurveyDocument& document, TDisplayPopup* popup,
              QWidget* parent = nullptr);

    void FillGrid();

    QTableView* DataGrid = nullptr;
    TGridCellModel* cells() const { return cells_; }

    // The selected block in whole-grid coordinates (left, top, right, bottom
    // cells inclusive); empty when nothing is selected.
    QRect Selection() const;
    // Selects a block given in whole-grid coordinates.
    void SetSelection(const QRect& block);
    // The block's texts: cells joined by tabs, rows by line feeds.
    QString SelectionText() const;

    // The window's caption, "Results for hole " + hole identifier + ".".
    QString Caption() const;

    // The printout: portrait pages of the table.
    bool PrintOn(QPrinter& printer) override;
    void RenderPage(QPainter& canvas, int width, int height, bool newPagesAllowed) override;
    void FormActivate() override;  // the printer turns to portrait

    // The main window's clipboard commands on the grid.
    void EditCopy();
    void EditCut();
    void EditPaste();
    void EditSelectAll();

    // The editor's text of cell (column, row) when editing ends: a number
    // (or nothing) is applied to the row's shot; anything else is reported
    // and the editor opens again.
    void DataGridSetEditText(int column, int row, const QString& text);
    // Enter: the survey is recomputed and the grid comes to the front.
    void DataGridKeyDown(int key);
    // Opens the cell editor on a depth or azimuth cell; false for others.
    bool OpenCellEditor(int column, int row);
    // The last text from the cell editor was not a number.
    bool LastEditRefused() const { return lastEditRefused_; }

    // F3 / Shift+F3: the current cell moves to the next / previous shot
    // outside the magnetic tolerance, in the same column, going round the
    // end. Returns the shot, or -1 (and a beep) when no shot is flagged.
    int GoToFlaggedShot(bool forward);

    // Wide enough for every column and the row scroll bar.
    QSize sizeHint() const override;

    // Mouse selection state.
    int AnchorRow = 0;
    bool RowSelecting = false;
    bool LeftButtonDown = false;
    bool AllSelected = false;
    // The selection was made through the fixed column or title row: whole
    // rows, copied with their fixed cell.
    bool RowsSelected = false;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FitColumns();
    void RecomputeFromGrid(bool toFront = true);
    void GridMouse(QEvent* event);

    velarn::Workspace& workspace_;
    QPointer<SurveyDocument> document_;
    QPointer<TDisplayPopup> popup_;
    QPointer<TDisplayForm> display_;
    bool lastEditRefused_ = false;  // its header panel heads the printout
    TGridCellModel* cells_ = nullptr;
    bool syncingSelection_ = false;  // the survey's picked shot is being shown
};
