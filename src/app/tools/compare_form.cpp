/*
 * Shows the separation between the open survey and a compared one as a table with a caption. The
 * document owns the results: TCompareModel reads them on demand and stores just the row count,
 * while TCompareForm reloads the model and rewrites the caption when comparisonChanged arrives.
 * The form's lifetime bounds the comparison, since its destructor clears it in the document.
 */
#include "app/tools/compare_form.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QVBoxLayout>

#include "app/survey/survey_document.h"

TCompareModel::TCompareModel(const SurveyDocument& document, QString lengthUnit, QObject* parent)
    : QAbstractTableModel(parent), document_(document), unit_(std::move(lengthUnit)) {
    Reload();
}

// The count changes between the begin and end of the reset, so attached views drop their old
// indexes and ask for everything again.
void TCompareModel::Reload() {
    beginResetModel();
    rows_ = static_cast<int>(document_.comparison().rows.size());
    endResetModel();
}

int TCompareModel::rowCount(const QModelIndex& parent) const {
    // A table's cells have no children, so a valid parent has no rows; the same holds for columns
    // below.
    return parent.isValid() ? 0 : rows_;
}

int TCompareModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 5;
}

QVariant TCompareModel::data(const QModelIndex& index, int role) const {
    const auto& rows = document_.comparison().rows;
    // Checked against the document's rows and not rows_, because the document's results can change
    // before Reload has brought the count up to date.
    if (!index.isValid() || index.row() >= static_cast<int>(rows.size())) return {};
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignRight | Qt::AlignVCenter);
    // `largest` is a row index; a negative one matches no row, so nothing is highlighted.
    if (role == Qt::BackgroundRole && index.row() == document_.comparison().largest)
        return QColor(0xFF, 0xF0, 0xC0);
    if (role != Qt::DisplayRole) return {};
    const velarn::Separation& s = rows[static_cast<std::size_t>(index.row())];
    switch (index.column()) {
        case 0:
            return QString::number(s.depth, 'f', 2);
        case 1:
            return QString::number(s.horizontal, 'f', 3);
        case 2:
            return QString::number(s.vertical, 'f', 3);
        case 3:
            return QString::number(s.distance, 'f', 3);
        // The limit is half of the last digit shown in the horizontal column: 0.0004 appears there
        // as 0.000 and its direction stays blank.
        default:
            // No direction between two points on one vertical.
            return s.horizontal > 0.0005 ? QString::number(s.direction, 'f', 1) : QString();
    }
}

QVariant TCompareModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case 0:
            return QStringLiteral("Depth (%1)").arg(unit_);
        case 1:
            return QStringLiteral("Horizontal (%1)").arg(unit_);
        case 2:
            return QStringLiteral("Vertical (%1)").arg(unit_);
        case 3:
            return QStringLiteral("Distance (%1)").arg(unit_);
        default:
            return QStringLiteral("Direction (°)");
    }
}

TCompareForm::TCompareForm(SurveyDocument& document, QString lengthUnit, QWidget* parent)
    : QWidget(parent), document_(&document) {
    setObjectName(QStringLiteral("CompareForm"));
    setWindowTitle(QStringLiteral("Separation from %1")
                       .arg(QString::fromStdString(document.compared().name)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    Caption = new QLabel(this);
    Caption->setObjectName(QStringLiteral("CompareCaption"));
    Caption->setWordWrap(true);
    layout->addWidget(Caption);
    model_ = new TCompareModel(document, lengthUnit, this);
    Table = new QTableView(this);
    Table->setObjectName(QStringLiteral("CompareTable"));
    Table->setModel(model_);
    Table->verticalHeader()->setVisible(false);
    Table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    Table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    layout->addWidget(Table, 1);
    // The signal reports later changes only, so the call after it fills the caption for the
    // comparison that already exists.
    connect(&document, &SurveyDocument::comparisonChanged, this, &TCompareForm::Refresh);
    Refresh();
}

TCompareForm::~TCompareForm() {
    // The overlay goes with its table.
    if (document_) document_->ClearComparison();
}

void TCompareForm::Refresh() {
    if (!document_) return;
    // The model goes first, so the table and the caption describe the same results.
    model_->Reload();
    const velarn::SurveyComparison& c = document_->comparison();
    const QString name = QString::fromStdString(document_->compared().name);
    // A single arg call replaces every %1, so the name lands in all three places.
    QString text = QStringLiteral(
                       "Separation of %1 from the open survey at each of its depths (minimum "
                       "curvature between the stations of %1). Vertical: up positive. Direction: "
                       "from the open survey to %1, clockwise from north.")
                       .arg(name);
    // A negative `largest` means that no row was found. HasComparison then tells a survey that
    // shares no depth with the open one from having no comparison at all, where the caption gets
    // no extra line.
    if (c.largest >= 0) {
        const velarn::Separation& s = c.rows[static_cast<std::size_t>(c.largest)];
        text += QStringLiteral("\nLargest separation %1 at depth %2 (highlighted).")
                    .arg(s.distance, 0, 'f', 3)
                    .arg(s.depth, 0, 'f', 2);
    } else if (document_->HasComparison()) {
        text += QStringLiteral("\n%1 reaches none of the open survey's depths.").arg(name);
    }
    Caption->setText(text);
}
