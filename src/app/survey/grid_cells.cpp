/*
 * Supplies the result grid with texts, colours and edit permissions through Qt's table model
 * interface. Fill takes the column layout from the settings and keeps pointers to the shots and
 * the workspace; cell texts are then made row by row on demand. A lookup goes through layers:
 * CellText tries changed_ first, then Stored tries frozen_, and last BuildRow formats the live
 * shot. The next Fill empties the upper layers and the row cache. Model indexes start at 0, while
 * the grid coordinates of CellText, SetCellText and FreezeRows start at 1 for data cells.
 */
#include "app/survey/grid_cells.h"

#include <QBrush>
#include <QColor>
#include <algorithm>

#include "core/results/result_fields.h"
#include "core/survey/trajectory.h"

namespace {

const QColor kOutOfToleranceGround(0xFF, 0xFF, 0x00);  // yellow
const QColor kOutOfToleranceText(0x00, 0x00, 0xFF);    // blue

QString Trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed();
}

}  // namespace

void TGridCellModel::Fill(const velarn::SlidingArray<velarn::ShotRecord>& shots,
                          velarn::Workspace& workspace) {
    // The parsed list is stored in the workspace as well, so this call changes its argument.
    workspace.fieldList = velarn::ParseOutputFieldList(workspace.settings.DataFormat);
    const velarn::OutputFieldList& list = workspace.fieldList;
    const int rows = static_cast<int>(shots.size());
    // The count is compared first, which keeps std::equal within codes_ and the same number of new
    // codes. Going from 500 shots to 499, or swapping two columns, counts as a new shape.
    const bool sameShape = rows == rows_ && list.count == columns_ &&
                           std::equal(codes_.begin(), codes_.end(), list.codes.begin());
    // Same rows and columns: the texts change in place and the view keeps
    // its current cell, scroll position and sizes.
    if (!sameShape) beginResetModel();
    shots_ = &shots;
    workspace_ = &workspace;
    rows_ = rows;
    columns_ = list.count;
    codes_.assign(list.codes.begin(), list.codes.begin() + columns_);
    titles_.clear();
    for (int code : codes_)
        titles_.push_back(
            code == 0 ? QString()
                      : Trimmed(velarn::ResultFieldTitle(code, workspace.settings.MiningMode)));
    // Without this, BuildRow would take the same shot number for an up-to-date row and return
    // texts from before the fill.
    builtRow_ = -1;
    frozen_.clear();
    changed_.clear();
    // A reset must be closed after the members are set; otherwise the views are told to read
    // everything again. The size test avoids ranges ending at row or column -1.
    if (!sameShape) {
        endResetModel();
    } else if (rows_ > 0 && columns_ > 0) {
        emit dataChanged(index(0, 0), index(rows_ - 1, columns_ - 1));
        emit headerDataChanged(Qt::Horizontal, 0, columns_ - 1);
        emit headerDataChanged(Qt::Vertical, 0, rows_ - 1);
    }
}

// Needs a non-null shots_ and a valid index, both of which Stored checks first.
void TGridCellModel::BuildRow(int shot) const {
    if (builtRow_ == shot) return;
    const velarn::ShotRecord* shots = shots_->data();
    // The neighbours the result files give a station: the first shot follows
    // the collar station and has no collar of its own; every later shot is
    // measured from the collar station, not from the first shot.
    const velarn::ShotRecord collar = velarn::MakeCollarStation(shots[0], workspace_->header);
    const velarn::ShotRecord* previous = shot > 0 ? &shots[shot - 1] : &collar;
    const velarn::ShotRecord* fromCollar = shot > 0 ? &collar : nullptr;
    rowText_.clear();
    rowOffsets_.clear();
    for (int code : codes_) {
        // Offsets mark where each cell starts: "100.0" and "45.0" give 0, 5 and, from the push
        // after the loop, 9. That last entry lets the final cell be measured like the others.
        rowOffsets_.push_back(static_cast<uint32_t>(rowText_.size()));
        velarn::AppendResultField(rowText_, shots[shot], previous, fromCollar, code,
                                  workspace_->header, workspace_->settings);
    }
    rowOffsets_.push_back(static_cast<uint32_t>(rowText_.size()));
    builtRow_ = shot;
}

// Has to run before the shot is changed, as it copies what the rows say now. Rows are clamped to
// 1..rows_, which leaves the title row out.
void TGridCellModel::FreezeRows(int first, int last) {
    for (int row = std::max(first, 1); row <= std::min(last, rows_); ++row) {
        // A row frozen earlier keeps its first copy; making it again could pick up a change
        // already made to the shot.
        if (frozen_.count(row) != 0) continue;
        std::vector<QString> texts;
        texts.reserve(static_cast<std::size_t>(columns_));
        // Stored, not CellText: texts in changed_ stay a separate layer above the frozen ones.
        for (int c = 1; c <= columns_; ++c) texts.push_back(Stored(c, row));
        frozen_[row] = std::move(texts);
    }
}

// Columns and titles remain, so the headings still show. workspace_ is left set, but BuildRow is
// its reader and Stored does not call that without shots_.
void TGridCellModel::Detach() {
    beginResetModel();
    shots_ = nullptr;
    rows_ = 0;
    builtRow_ = -1;
    frozen_.clear();
    changed_.clear();
    endResetModel();
}

// Tested against rows_ and the array, since they can differ: with 10 rows and a shot just deleted,
// shot 9 is within rows_ but past the end of the array, and gives false.
bool TGridCellModel::OutOfTolerance(int shot) const {
    return shot >= 0 && shot < rows_ && shots_ != nullptr &&
           static_cast<std::size_t>(shot) < shots_->size() &&
           (*shots_)[static_cast<std::size_t>(shot)].outOfTolerance != 0;
}

// A table has no children, so a valid parent has no rows; the same goes for columns.
int TGridCellModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

int TGridCellModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columns_;
}

int TGridCellModel::FieldCode(int column) const {
    return column >= 1 && column <= columns_ ? codes_[column - 1] : 0;
}

int TGridCellModel::NextFlaggedShot(int shot, bool forward) const {
    if (rows_ == 0) return -1;
    const int start = std::clamp(shot, -1, rows_);
    for (int step = 1; step <= rows_; ++step) {
        // The second remainder brings negative numbers back into range: with 5 rows, backward from
        // 0 gives -1 and then 4, and forward from 4 gives 5 and then 0. The last step lands on the
        // starting row itself, so a lone flagged shot finds itself.
        int s = forward ? start + step : start - step;
        s = ((s % rows_) + rows_) % rows_;
        if (OutOfTolerance(s)) return s;
    }
    return -1;
}

QString TGridCellModel::Stored(int column, int row) const {
    if (row == 0) return column >= 1 && column <= columns_ ? titles_[column - 1] : QString();
    if (column < 1 || column > columns_ || row > rows_) return QString();
    // Looked up before the array, because a frozen row must hide what the shot says now.
    if (auto it = frozen_.find(row); it != frozen_.end()) return it->second[column - 1];
    // Between a deletion and the fill that follows it the array is one short.
    if (shots_ == nullptr || static_cast<std::size_t>(row) > shots_->size()) return QString();
    BuildRow(row - 1);
    const std::size_t cell = static_cast<std::size_t>(column - 1);
    return QString::fromUtf8(rowText_.data() + rowOffsets_[cell],
                             rowOffsets_[cell + 1] - rowOffsets_[cell]);
}

QString TGridCellModel::CellText(int column, int row) const {
    auto it = changed_.find({column, row});
    return it != changed_.end() ? it->second : Stored(column, row);
}

// Lays a text over the cell without touching the shot. The fixed column is accepted and stored
// too, but has no model index, so no signal is sent for it.
void TGridCellModel::SetCellText(int column, int row, const QString& text) {
    if (column < 0 || column > columns_ || row < 0 || row > rows_) return;
    changed_[{column, row}] = text;
    if (row == 0 && column >= 1)
        emit headerDataChanged(Qt::Horizontal, column - 1, column - 1);
    else if (row >= 1 && column >= 1)
        emit dataChanged(index(row - 1, column - 1), index(row - 1, column - 1));
}

QVariant TGridCellModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const int shot = index.row();
    switch (role) {
        case Qt::DisplayRole:
            return CellText(index.column() + 1, shot + 1);
        case Qt::EditRole:
            // Trimmed so that the editor opens without any padding around the number.
            return CellText(index.column() + 1, shot + 1).trimmed();
        case Qt::BackgroundRole:
            if (OutOfTolerance(shot)) return QBrush(kOutOfToleranceGround);
            return {};
        case Qt::ForegroundRole:
            if (OutOfTolerance(shot)) return QBrush(kOutOfToleranceText);
            return {};
        case Qt::TextAlignmentRole:
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        case Qt::AccessibleDescriptionRole:
            if (OutOfTolerance(shot)) return QStringLiteral("Outside the magnetic tolerance");
            return {};
        default:
            return {};
    }
}

Qt::ItemFlags TGridCellModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // Three conditions meet here: editing is switched on, the index is valid, and the column's
    // field code is an editable one.
    if (editing_ && index.isValid() && IsEditableField(FieldCode(index.column() + 1)))
        f |= Qt::ItemIsEditable;
    return f;
}

bool TGridCellModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid()) return false;
    // The model stores nothing itself. The handler gets the raw text in grid coordinates, so model
    // cell (0, 0) arrives as column 1, row 1, and it decides what becomes of it.
    if (onEditText) onEditText(index.column() + 1, index.row() + 1, value.toString());
    return true;
}

QVariant TGridCellModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // The fixed cell of a flagged row is coloured with the row.
    if (orientation == Qt::Vertical && role == Qt::BackgroundRole && OutOfTolerance(section))
        return QBrush(kOutOfToleranceGround);
    // Column titles are row 0 of the grid, so a title set through SetCellText shows here. Rows
    // return an empty string because Qt's default would number them.
    if (role == Qt::DisplayRole)
        return orientation == Qt::Horizontal ? CellText(section + 1, 0) : QVariant(QString());
    // The fixed column shows nothing; a screen reader hears the shot.
    if (role == Qt::AccessibleTextRole && orientation == Qt::Vertical && section >= 0 &&
        section < rows_ && shots_ != nullptr &&
        static_cast<std::size_t>(section) < shots_->size())
        return QStringLiteral("Shot %1").arg((*shots_)[static_cast<std::size_t>(section)].shotId);
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}
