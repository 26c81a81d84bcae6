/*
 * Shows the survey's results in a table and lets some cells be edited in place. Whole-grid
 * coordinates count a fixed column 0 and a title row 0, while model indexes start at the first
 * shot and field, so grid cell (c, r) is index (r - 1, c - 1). A click ends in OpenCellEditor; the
 * delegate commits the text, which comes back through onEditText to DataGridSetEditText and goes
 * on to the document. Enter or a focus change then recomputes, and the document's signals lead to
 * FillGrid. RowsSelected and AllSelected must be right before Selection() is read.
 */
#include "app/survey/grid_form.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPrinter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <algorithm>

#include "app/common/qt_prompts.h"
#include "app/printing/print_grid.h"
#include "app/printing/print_support.h"
#include "app/survey/display_form.h"
#include "app/survey/display_popup.h"
#include "app/survey/header_panel.h"
#include "app/survey/survey_document.h"
#include "core/common/messages.h"
#include "core/results/result_fields.h"
#include "core/survey/point_edit.h"

namespace {

// Draws the focused cell as selected, and lets Enter in the cell editor
// reach the grid once the text is in.
class TGridDelegate : public QStyledItemDelegate {
public:
    TGridDelegate(TGridForm* grid) : QStyledItemDelegate(grid), grid_(grid) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem o(option);
        // The current cell can lie outside the selection, as after clearSelection(), and would
        // then be hard to find; the state is set on a copy, so the selection model is untouched.
        if (index == grid_->DataGrid->currentIndex()) o.state |= QStyle::State_Selected;
        QStyledItemDelegate::paint(painter, o, index);
    }

    // The editor opens with its whole value selected, so that what is typed
    // replaces the value.
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        QStyledItemDelegate::setEditorData(editor, index);
        if (auto* line = qobject_cast<QLineEdit*>(editor)) line->selectAll();
    }

protected:
    // Runs on the editor's events before the editor sees them. Enter is handled in full here, so
    // the base class does not commit a second time; other keys, such as Escape and Tab, keep the
    // base class's handling.
    bool eventFilter(QObject* editor, QEvent* event) override {
        // A double click opens the editor with its first click; its second
        // would select one word of the number ("131" of "+131.5").
        if (event->type() == QEvent::MouseButtonDblClick) {
            if (auto* line = qobject_cast<QLineEdit*>(editor)) {
                line->selectAll();
                return true;
            }
        }
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                // The text goes in first; the recompute then sees it.
                auto* widget = static_cast<QWidget*>(editor);
                // The commit runs synchronously into DataGridSetEditText, so LastEditRefused()
                // just below already speaks of this text.
                emit commitData(widget);
                emit closeEditor(widget, QAbstractItemDelegate::NoHint);
                // A refused text keeps its editor; nothing to recompute.
                if (grid_->LastEditRefused()) return true;
                // The recompute refills the grid and may take long, so it waits until the editor's
                // own key event has been left. The guarded pointer covers a grid that is deleted
                // in between.
                QPointer<TGridForm> grid = grid_;
                QMetaObject::invokeMethod(
                    grid_,
                    [grid, key] {
                        if (grid) grid->DataGridKeyDown(key);
                    },
                    Qt::QueuedConnection);
                return true;
            }
        }
        return QStyledItemDelegate::eventFilter(editor, event);
    }

private:
    TGridForm* grid_;
};

constexpr int kRowHeight = 20;
constexpr int kFixedColumnWidth = 10;
// Longest text, in characters, that a paste puts into a cell; the rest of the clipboard's text is
// cut off.
constexpr int kPasteLimit = 19;

}  // namespace

// ---------------------------------------------------------------------------
// TGridForm

TGridForm::TGridForm(velarn::Workspace& workspace, TDisplayForm& display, QWidget* parent)
    : TGridForm(workspace, display.document(), display.DisplayPopup, parent) {
    // Set only by this constructor. A grid made straight from a document keeps display_ null, and
    // its printout then has no header items.
    display_ = &display;
}

TGridForm::TGridForm(velarn::Workspace& workspace, SurveyDocument& document, TDisplayPopup* popup,
                     QWidget* parent)
    : TVelarnForm(parent), workspace_(workspace), document_(&document), popup_(popup) {
    // Both outcomes of a recompute refill the grid, so it also follows a survey that has too few
    // shots for results.
    connect(&document, &SurveyDocument::recomputed, this, &TGridForm::FillGrid);
    connect(&document, &SurveyDocument::tooFewShots, this, &TGridForm::FillGrid);
    // The popup is optional and can be destroyed before the grid, so its uses in this class test
    // popup_ first.
    if (popup_) popup_->SetWindows(popup_->parentWidget(), this);
    setObjectName(QStringLiteral("GridForm"));
    cells_ = new TGridCellModel(this);
    // The texts are made from the survey's shots when shown: none once the
    // survey is gone.
    connect(&document, &QObject::destroyed, cells_, &TGridCellModel::Detach);
    DataGrid = new QTableView(this);
    DataGrid->setObjectName(QStringLiteral("DataGrid"));
    DataGrid->setAccessibleName(QStringLiteral("Results"));
    DataGrid->setModel(cells_);

    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPointSize(8);
    // The values are padded to equal length with characters, which lines them up only in a
    // fixed-pitch font. Where Courier New resolves to a proportional face, the system's fixed font
    // takes over at the same size.
    if (!QFontInfo(font).fixedPitch()) {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPointSize(8);
    }
    DataGrid->setFont(font);

    QHeaderView* rows = DataGrid->verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(kRowHeight);
    rows->setMinimumSectionSize(kRowHeight);
    rows->setFixedWidth(kFixedColumnWidth);
    QHeaderView* titles = DataGrid->horizontalHeader();
    titles->setSectionResizeMode(QHeaderView::Interactive);
    titles->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    titles->setHighlightSections(false);
    titles->setFixedHeight(kRowHeight + 2);
    titles->setFont(font);
    DataGrid->setShowGrid(true);
    DataGrid->setWordWrap(false);
    DataGrid->setSelectionMode(QAbstractItemView::ContiguousSelection);
    DataGrid->setSelectionBehavior(QAbstractItemView::SelectItems);
    // The view opens no editor by itself. OpenCellEditor calls edit() after checking the cell, so
    // a double click or a typed character cannot start editing in a field that is not editable.
    DataGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DataGrid->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    DataGrid->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    // Tab leaves the table for the next control instead of moving from cell to cell.
    DataGrid->setTabKeyNavigation(false);

    DataGrid->setItemDelegate(new TGridDelegate(this));
    // The model hands over the editor's text here instead of storing it, so the number check and
    // the change of the shot stay in one place.
    cells_->onEditText = [this](int column, int row, const QString& text) {
        DataGridSetEditText(column, row, text);
    };
    // Without tracking, moves arrive only while a button is held, and the popup's HoverIndex would
    // not follow the plain pointer.
    DataGrid->viewport()->setMouseTracking(true);
    DataGrid->viewport()->installEventFilter(this);
    // The fixed column and the title row give the popup too; hovering the
    // fixed column points at its shot.
    for (QHeaderView* header : {DataGrid->verticalHeader(), DataGrid->horizontalHeader()}) {
        header->viewport()->setMouseTracking(true);
        header->viewport()->installEventFilter(this);
    }
    // A scroll area gets its mouse events on the viewport but its key events on the view itself,
    // so both carry the filter.
    DataGrid->installEventFilter(this);
    // Leaving the grid for another control of the program brings the views
    // up to date with what was typed; not so for a menu or message box.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        // A null widget means the focus came from or went to another program. The second line
        // leaves out other top-level windows and a grid that is a window of its own, so this works
        // only while the form is embedded in a larger window.
        if (old == nullptr || now == nullptr || !isAncestorOf(old) || isAncestorOf(now)) return;
        if (now->window() != window() || now->window() == this) return;
        // The user has put the focus elsewhere: the grid stays behind.
        QPointer<TGridForm> self = this;
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self) self->RecomputeFromGrid(false);
            },
            Qt::QueuedConnection);
    });
    // A press on the fixed column goes to the header's viewport and never reaches GridMouse, so
    // the flags are set here. AnchorRow is a whole-grid row: section 0 gives 1.
    connect(rows, &QHeaderView::sectionPressed, this, [this](int row) {
        RowsSelected = true;
        RowSelecting = true;
        AllSelected = false;
        LeftButtonDown = true;
        AnchorRow = row + 1;
    });
    // QTableView has no accessor for its corner button, so it is looked up as a child. Pressing it
    // selects the table, and AllSelected then makes Selection() take in the title row.
    if (auto* corner = DataGrid->findChild<QAbstractButton*>()) {
        connect(corner, &QAbstractButton::pressed, this, [this] {
            RowSelecting = true;
            RowsSelected = true;
            AllSelected = true;
            AnchorRow = 0;
        });
    }

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(DataGrid);
    setFocusProxy(DataGrid);
    resize(520, 560);

    // A shot picked in another window is its whole row here; a row picked
    // here is the survey's picked shot.
    connect(&document, &SurveyDocument::shotSelected, this, [this](int index) {
        // A negative index means no shot, and the present selection stays. For index 4 the block
        // runs from (0, 5) to the last column of row 5; starting at column 0 is what marks it as a
        // whole row. syncingSelection_ keeps the handler below from sending the same shot back to
        // the document.
        if (index < 0 || syncingSelection_) return;
        syncingSelection_ = true;
        SetSelection(QRect(QPoint(0, index + 1), QPoint(cells_->GridColumnCount() - 1, index + 1)));
        DataGrid->scrollTo(cells_->index(index, 0));
        syncingSelection_ = false;
    });
    // A selection within one row picks that row's shot, even if it is a single cell: grid row 5
    // becomes shot 4. Blocks over several rows, and those that take in the title row, leave the
    // picked shot as it was. The flag stops the resulting shotSelected from widening a single cell
    // to its whole row.
    connect(DataGrid->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (syncingSelection_ || !document_) return;
        const QRect block = Selection();
        if (block.isEmpty() || block.top() != block.bottom() || block.top() < 1) return;
        syncingSelection_ = true;
        document_->SelectShot(block.top() - 1);
        syncingSelection_ = false;
    });
}

// Reads the shots anew and keeps the user's selection across the fill. The block is taken first,
// because the fill may change the rows and columns it refers to. Does nothing once the document is
// gone.
void TGridForm::FillGrid() {
    if (!document_) return;
    velarn::Survey& survey = document_->survey();
    const QRect before = Selection();
    cells_->Fill(survey.Shots, workspace_);
    FitColumns();
    // The old block comes back only if it still fits. With 12 shots the grid has 13 rows, so a
    // block ending at row 12 is restored; with 10 shots left it is dropped, not cut down.
    if (!before.isEmpty() && before.bottom() < cells_->GridRowCount() &&
        before.right() < cells_->GridColumnCount()) {
        // SetSelection works the flag out again from the block's corner, so the earlier value is
        // kept aside and put back.
        const bool all = AllSelected;
        SetSelection(before);
        AllSelected = all;
    }
    DataGrid->viewport()->update();
}

// Sets the widths from the texts now in the model, so it has to follow a fill. Column 0 is
// skipped: it is the vertical header, whose width was fixed in the constructor.
void TGridForm::FitColumns() {
    // The formatter pads every value of a field to one width: the title and
    // the first row tell the column's width.
    const QFontMetrics metrics(DataGrid->font());
    const QFontMetrics titleMetrics(DataGrid->horizontalHeader()->font());
    // The padding is the cell's own text margins and a pixel of air: the
    // whole grid of the default fields fits beside the display window.
    for (int c = 1; c < cells_->GridColumnCount(); ++c) {
        int width = titleMetrics.horizontalAdvance(cells_->CellText(c, 0)) + 10;
        // At most three rows are measured, which keeps a long survey quick; with no rows the title
        // alone counts. A title of 50 pixels gives 60, a value of 70 gives 78, so the column
        // becomes 78. Nothing goes below 40.
        for (int r = 1; r <= std::min(cells_->GridRowCount() - 1, 3); ++r)
            width = std::max(width, metrics.horizontalAdvance(cells_->CellText(c, r)) + 8);
        DataGrid->setColumnWidth(c - 1, std::max(width, 40));
    }
}

// The width adds up the present column widths, so it is right only after FitColumns has run. The
// scroll bar's room is counted whether or not the bar is showing.
QSize TGridForm::sizeHint() const {
    const QHeaderView* titles = DataGrid->horizontalHeader();
    const int frame = 2 * DataGrid->frameWidth();
    const int width = DataGrid->verticalHeader()->width() + titles->length() + frame +
                      DataGrid->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 2;
    return {width, 560};
}

int TGridForm::GoToFlaggedShot(bool forward) {
    const QModelIndex current = DataGrid->currentIndex();
    // With no current cell the search starts just outside the table, at -1 going forward or at the
    // row count going back, so that the first or last shot is looked at too.
    const int from = current.isValid() ? current.row() : (forward ? -1 : cells_->rowCount());
    const int shot = cells_->NextFlaggedShot(from, forward);
    if (shot < 0) {
        QApplication::beep();
        return -1;
    }
    // Model columns become grid columns by adding 1, and the scroll below takes the 1 off again.
    // Selecting the cell also picks the shot in the document, through the selection handler.
    const int column = current.isValid() ? current.column() + 1 : 1;
    SetSelection(QRect(QPoint(column, shot + 1), QPoint(column, shot + 1)));
    DataGrid->scrollTo(cells_->index(shot, column - 1));
    return shot;
}

QString TGridForm::Caption() const {
    return QString::fromStdString(velarn::Message(velarn::kMsgResultsForHole) +
                                  workspace_.header.holeId +
                                  velarn::Message(velarn::kMsgResultsForHoleEnd));
}

bool TGridForm::PrintOn(QPrinter& printer) {
    return PrintDocument(printer);
}

void TGridForm::RenderPage(QPainter& canvas, int width, int height, bool newPagesAllowed) {
    GridPrintSource source;
    source.cells = cells_;
    source.grid = DataGrid;
    source.caption = Caption();
    // The texts the display window's header panel shows, and the units.
    const HeaderPanel* h = display_ ? display_->headerPanel() : nullptr;
    if (h)
        source.header = {
            {QStringLiteral("Hole ID:"), h->HoleIDValue->text()},
            {QStringLiteral("Client:"), h->ClientEdit->text()},
            {QStringLiteral("Site:"), h->SiteEdit->text()},
            {QStringLiteral("Operator:"), h->OperatorEdit->text()},
            {QStringLiteral("Date:"), h->DateEdit->text()},
            {QStringLiteral("Declination:"), h->DeclEdit->text()},
            {QStringLiteral("Planned Dip:"), h->PlndDipEdit->text()},
            {QStringLiteral("Planned Azimuth:"), h->PlndAzEdit->text()},
            {QStringLiteral("Collar North:"), h->CollarNEdit->text()},
            {QStringLiteral("Collar East:"), h->CollarEEdit->text()},
            {QStringLiteral("Collar Elevation:"), h->CollarElvEdit->text()},
            {QStringLiteral("Comment:"), h->CommentEdit->text()},
            {QStringLiteral("Length unit:"),
             QString::fromStdString(workspace_.settings.LengthUnit)},
            {QStringLiteral("Angle unit:"), QString::fromStdString(workspace_.settings.AngleUnit)},
        };
    RenderGridPages(source, canvas, width, height, newPagesAllowed);
}

void TGridForm::FormActivate() {
    CurrentPrinter().setPageOrientation(QPageLayout::Portrait);
}

void TGridForm::showEvent(QShowEvent* event) {
    // A survey of one shot is never recomputed: the grid still shows the
    // column titles and its row.
    if (cells_->columnCount() == 0) FillGrid();
    setWindowTitle(Caption());
    RowSelecting = false;
    AllSelected = false;
    TVelarnForm::showEvent(event);
}

// Watches the table, its viewport and both header viewports. Context menus, Enter and F3 are used
// up here; other events are only looked at and still reach the view, which does the actual
// selecting.
bool TGridForm::eventFilter(QObject* watched, QEvent* event) {
    QHeaderView* rows = DataGrid->verticalHeader();
    QHeaderView* titles = DataGrid->horizontalHeader();
    if (popup_ && (watched == rows->viewport() || watched == titles->viewport())) {
        const bool onRows = watched == rows->viewport();
        if (event->type() == QEvent::MouseMove && onRows) {
            // logicalIndexAt gives -1 below the last row. HoverIndex then keeps its last shot, and
            // SetPointing(false) says that the pointer is not on one.
            const int row = rows->logicalIndexAt(static_cast<QMouseEvent*>(event)->position().toPoint().y());
            if (row >= 0) popup_->HoverIndex = row;
            popup_->SetPointing(row >= 0);
        } else if (event->type() == QEvent::ContextMenu) {
            const auto* menu = static_cast<QContextMenuEvent*>(event);
            const int row = onRows ? rows->logicalIndexAt(menu->pos().y()) : -1;
            popup_->LastClickInChart = false;
            if (row >= 0) popup_->HoverIndex = row;
            popup_->SetPointing(row >= 0);
            // A right click on the title row or past the last row has no shot of its own, so the
            // menu works on the one last hovered.
            popup_->SelectedIndex = popup_->HoverIndex;
            popup_->popup(menu->globalPos());
            return true;
        }
    }
    if (watched == DataGrid->viewport()) {
        if (event->type() == QEvent::ContextMenu) {
            const auto* menu = static_cast<QContextMenuEvent*>(event);
            const QModelIndex at = DataGrid->indexAt(menu->pos());
            if (popup_) {
                popup_->LastClickInChart = false;
                if (at.isValid()) popup_->HoverIndex = at.row();
                popup_->SetPointing(at.isValid());
                popup_->SelectedIndex = popup_->HoverIndex;
                popup_->popup(menu->globalPos());
            }
            // The event is used up even without a popup, so it does not go on to the parent
            // widget.
            return true;
        }
        // The filter runs before the view handles the event: on a press the flags are reset before
        // the new selection is made, and on a release Selection() gives what the drag has built
        // up.
        GridMouse(event);
    } else if (watched == DataGrid && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // (In the cell editor the delegate takes Enter itself.)
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            DataGridKeyDown(key);
            return true;
        }
        if (key == Qt::Key_F3) {
            GoToFlaggedShot(!(static_cast<QKeyEvent*>(event)->modifiers() & Qt::ShiftModifier));
            return true;
        }
        // A keyboard move makes a cell selection of whatever was selected.
        AllSelected = false;
        RowsSelected = false;
    }
    return TVelarnForm::eventFilter(watched, event);
}

// Follows a press, its moves and its release. A left click that ends on one cell opens its editor,
// a drag over several cells leaves a block, and another button sets the shot for the popup menu.
void TGridForm::GridMouse(QEvent* event) {
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
        type != QEvent::MouseButtonRelease)
        return;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const QModelIndex at = DataGrid->indexAt(mouse->position().toPoint());
    if (type == QEvent::MouseButtonPress) {
        cells_->SetEditing(false);
        AllSelected = false;
        // Remembered for the release, which takes the left or the other path by it.
        LeftButtonDown = mouse->button() == Qt::LeftButton;
        if (!LeftButtonDown) {
            if (popup_) popup_->LastClickInChart = false;
            return;
        }
        RowSelecting = false;
        RowsSelected = false;
    } else if (type == QEvent::MouseMove) {
        if (!popup_) return;
        if (at.isValid()) popup_->HoverIndex = at.row();
        popup_->SetPointing(at.isValid());
    } else {
        if (!LeftButtonDown) {
            if (popup_) popup_->SelectedIndex = popup_->HoverIndex;
            return;
        }
        RowSelecting = false;
        const QRect block = Selection();
        // A drag over two rows and three columns gives 2 * 3 = 6 cells and no editor. The area of
        // a single cell is 1, and that of an empty selection is 0; both go on, as long as the
        // release is over a cell.
        if (block.width() * block.height() > 1 || !at.isValid()) return;
        if (OpenCellEditor(at.column() + 1, at.row() + 1) && popup_)
            popup_->SelectedIndex = at.row();
    }
}

// Takes whole-grid coordinates. The title row, a row past the end and a field that is not editable
// are turned down, and the editing state is switched off with them.
bool TGridForm::OpenCellEditor(int column, int row) {
    if (row < 1 || row >= cells_->GridRowCount() ||
        !TGridCellModel::IsEditableField(cells_->FieldCode(column))) {
        cells_->SetEditing(false);
        return false;
    }
    const QModelIndex index = cells_->index(row - 1, column - 1);
    // edit() asks the model whether the cell can be edited, so the model is put into its editing
    // state first.
    cells_->SetEditing(true);
    DataGrid->setCurrentIndex(index);
    DataGrid->edit(index);
    return true;
}

void TGridForm::DataGridSetEditText(int column, int row, const QString& text) {
    const QString typed = text.trimmed();
    // Cleared for each text that comes in, so that a refusal does not stick to the next, correct
    // entry.
    lastEditRefused_ = false;
    // An empty text is let through; anything else must parse as a number. A refused text never
    // reaches the document.
    if (!typed.isEmpty() && !velarn::ParseFloatText(typed.toStdString())) {
        lastEditRefused_ = true;
        if (popup_) {
            popup_->prompts().ShowWarning(velarn::Message(velarn::kMsgInvalidNumber));
        } else {
            TQtPrompts prompts(this);
            prompts.ShowWarning(velarn::Message(velarn::kMsgInvalidNumber));
        }
        // The cell again, its editor open on what was typed.
        QPointer<TGridForm> self = this;
        // The refused editor is still being closed at this point, so opening it again has to wait
        // for the event loop.
        QMetaObject::invokeMethod(
            this,
            [self, column, row, text] {
                if (!self || !self->OpenCellEditor(column, row)) return;
                const QModelIndex index = self->cells_->index(row - 1, column - 1);
                // indexWidget returns the editor just opened. It was loaded with the cell's old
                // value, so the refused text is put back for the user to correct.
                if (auto* editor = qobject_cast<QLineEdit*>(self->DataGrid->indexWidget(index)))
                    editor->setText(text);
            },
            Qt::QueuedConnection);
        return;
    }
    if (!document_ || row < 1) return;
    // Only the edited value goes in: the other cell's shown text is rounded
    // and could move its value by a hair.
    const int code = cells_->FieldCode(column);
    const std::string value = typed.toStdString();
    if (popup_) popup_->SelectedIndex = row - 1;
    // The row and the next (which reads this shot as its previous) keep
    // their texts until Enter recomputes.
    cells_->FreezeRows(row, row + 1);
    // An empty string stands for the value that was not edited. Typing 131.5 in row 5 under field
    // code 7 gives ApplyPointEdit(4, "", "131.5"); under code 2 the number goes in the first
    // place.
    const velarn::PointEditResult result = document_->ApplyPointEdit(
        row - 1, code == 2 ? value : std::string(), code == 7 ? value : std::string());
    // The typed value shows until the next fill.
    if (result == velarn::PointEditResult::Changed) cells_->SetCellText(column, row, text);
}

void TGridForm::DataGridKeyDown(int key) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) RecomputeFromGrid();
}

// Enter comes with toFront set; losing the focus comes without it, as raising the grid would take
// the user away from the control just chosen. The refill is not done here but follows from the
// document's signals.
void TGridForm::RecomputeFromGrid(bool toFront) {
    if (!document_) return;
    // Enter and leaving the grid are frequent; with nothing typed since the
    // last recompute the results stand (a long survey takes a second).
    if (!document_->UpToDate()) document_->Recompute();
    if (toFront) BringFormToFront(this);
}

// Joins the selected ranges into one enclosing rectangle and turns it into whole-grid coordinates.
// Model rows 3 to 5 and columns 1 to 2 become the block from (2, 4) to (3, 6). QRect built from
// two points includes both corners, so one cell has width and height 1.
QRect TGridForm::Selection() const {
    const QItemSelection selection = DataGrid->selectionModel()->selection();
    if (selection.isEmpty()) return {};
    int top = INT32_MAX, left = INT32_MAX, bottom = -1, right = -1;
    for (const QItemSelectionRange& range : selection) {
        top = std::min(top, range.top());
        left = std::min(left, range.left());
        bottom = std::max(bottom, range.bottom());
        right = std::max(right, range.right());
    }
    if (bottom < 0) return {};
    // Whole rows run from the fixed column; the whole grid from the title row.
    // A block dragged across every column is still a block of cells.
    const bool wholeRows =
        left == 0 && right == cells_->columnCount() - 1 && (RowsSelected || AllSelected);
    const int gridLeft = wholeRows ? 0 : left + 1;
    const int gridTop = AllSelected ? 0 : top + 1;
    return QRect(QPoint(gridLeft, gridTop), QPoint(right + 1, bottom + 1));
}

// The reverse of Selection(): column 0 and row 0 have no model index, so they live on in the flags
// while the block is clipped to the model. (0, 0) to (3, 5) selects model rows 0 to 4 and columns
// 0 to 2.
void TGridForm::SetSelection(const QRect& block) {
    QItemSelectionModel* model = DataGrid->selectionModel();
    const int lastRow = cells_->rowCount() - 1;
    const int lastColumn = cells_->columnCount() - 1;
    const int top = std::max(block.top(), 1) - 1;
    const int left = std::max(block.left(), 1) - 1;
    const int bottom = std::min(block.bottom() - 1, lastRow);
    const int right = std::min(block.right() - 1, lastColumn);
    // The flags come before select(), because the selectionChanged handler calls Selection(),
    // which reads them. With an old AllSelected the block would start at row 0, and a single shot
    // would not be recognised.
    AllSelected = block.top() == 0 && block.left() == 0;
    RowsSelected = block.left() == 0;
    // Happens for an empty model, or for a block of just the title row or the fixed column.
    if (bottom < top || right < left) {
        model->clearSelection();
        return;
    }
    model->select(QItemSelection(cells_->index(top, left), cells_->index(bottom, right)),
                  QItemSelectionModel::ClearAndSelect);
    // NoUpdate moves the current cell without reducing the new block to that one cell.
    model->setCurrentIndex(cells_->index(top, left), QItemSelectionModel::NoUpdate);
}

// Separators go between items and not after them, so the text ends without a line feed. Since
// Selection() may start at row 0 or column 0, whole rows bring their fixed cell and the whole grid
// its titles.
QString TGridForm::SelectionText() const {
    const QRect block = Selection();
    if (block.isEmpty()) return {};
    QString text;
    for (int r = block.top(); r <= block.bottom(); ++r) {
        if (r > block.top()) text += '\n';
        for (int c = block.left(); c <= block.right(); ++c) {
            if (c > block.left()) text += '\t';
            text += cells_->CellText(c, r);
        }
    }
    return text;
}

void TGridForm::EditCopy() {
    QApplication::clipboard()->setText(SelectionText());
}

// Works on the block's top left cell alone, whatever its size. The cell's text is blanked in the
// model; ApplyPointEdit is not called.
void TGridForm::EditCut() {
    const QRect block = Selection();
    if (block.isEmpty()) return;
    QApplication::clipboard()->setText(cells_->CellText(block.left(), block.top()));
    cells_->SetCellText(block.left(), block.top(), QString());
}

// Like EditCut, this touches the top left cell only: clipboard text with tabs or line feeds is not
// spread over several cells, and it goes in without the number check of DataGridSetEditText.
void TGridForm::EditPaste() {
    const QRect block = Selection();
    if (block.isEmpty()) return;
    cells_->SetCellText(block.left(), block.top(),
                        QApplication::clipboard()->text().left(kPasteLimit));
}

// Starting at (0, 0) sets both flags, so a copy made next includes the title row and the fixed
// column.
void TGridForm::EditSelectAll() {
    SetSelection(
        QRect(QPoint(0, 0), QPoint(cells_->GridColumnCount() - 1, cells_->GridRowCount() - 1)));
}
