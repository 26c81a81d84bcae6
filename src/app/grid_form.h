#pragma once
// The result grid: one row per shot, one column per output field, the texts
// exactly as the result files have them.

#include <QAbstractTableModel>
#include <QPointer>
#include <QRect>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/workspace.h"
#include "velarn_form.h"

class QTableView;
class SurveyDocument;
class TDisplayForm;
class TDisplayPopup;

// The grid's cell texts. Coordinates of the grid as a whole count the fixed
// title row and the fixed (empty) first column: cell (c, r) with c, r >= 1
// is model index (r - 1, c - 1). A row's texts are made when the view asks
// for them, from the survey's shots as the last fill left them, so a million
// rows cost nothing until they are scrolled to.
class TGridCellModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    // Shows `shots` (the survey's sorted array, which must outlive the next
    // fill) with the output field list; every text is made again.
    void Fill(const velarn::SlidingArray<velarn::ShotRecord>& shots, velarn::Workspace& workspace);
    // Keeps the texts of grid rows first..last as they are now, until the
    // next fill: a change to a shot waiting for the recompute does not show
    // in the other cells before it.
    void FreezeRows(int first, int last);
    // The shots are gone (the survey closed before its grid): no rows.
    void Detach();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Whole-grid coordinates, fixed row and column included.
    QString CellText(int column, int row) const;
    void SetCellText(int column, int row, const QString& text);
    int GridColumnCount() const { return columns_ + 1; }
    int GridRowCount() const { return rows_ + 1; }
    bool OutOfTolerance(int shot) const;
    int FieldCode(int column) const;  // 0 for the fixed column
    // The flagged shot after (or before) `shot`, going round the end; -1
    // when no shot is flagged. `shot` -1 starts before the first.
    int NextFlaggedShot(int shot, bool forward) const;

    // Depth and azimuth cells open for editing while this is on.
    void SetEditing(bool on) { editing_ = on; }
    bool Editing() const { return editing_; }
    static bool IsEditableField(int code) { return code == 2 || code == 7; }
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // The editor's text when editing ends goes here (whole-grid column, row).
    std::function<void(int column, int row, const QString& text)> onEditText;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

private:
    QString Stored(int column, int row) const;
    // Makes the texts of shot `shot` into rowText_ (one row is kept: a view
    // asks for a row's cells one after the other).
    void BuildRow(int shot) const;

    bool editing_ = false;
    int rows_ = 0;
    int columns_ = 0;
    std::vector<int> codes_;
    std::vector<QString> titles_;
    const velarn::SlidingArray<velarn::ShotRecord>* shots_ = nullptr;
    const velarn::Workspace* workspace_ = nullptr;
    mutable int builtRow_ = -1;                       // shot whose texts rowText_ holds
    mutable std::string rowText_;                     // its cells' texts, one after the other
    mutable std::vector<uint32_t> rowOffsets_;        // columns_ + 1 starts into rowText_
    std::map<int, std::vector<QString>> frozen_;      // grid row -> its texts, until the next fill
    std::map<std::pair<int, int>, QString> changed_;  // Cut and Paste, until the next fill
};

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
    void RecomputeFromGrid();
    void GridMouse(QEvent* event);

    velarn::Workspace& workspace_;
    QPointer<SurveyDocument> document_;
    QPointer<TDisplayPopup> popup_;
    QPointer<TDisplayForm> display_;
    bool lastEditRefused_ = false;  // its header panel heads the printout
    TGridCellModel* cells_ = nullptr;
    bool syncingSelection_ = false;  // the survey's picked shot is being shown
};
