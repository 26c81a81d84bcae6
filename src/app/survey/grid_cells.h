#pragma once
// The texts of the result grid's cells, shared by the grid window and its
// printout.

#include <QAbstractTableModel>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/survey/sliding_array.h"
#include "core/survey/workspace.h"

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
