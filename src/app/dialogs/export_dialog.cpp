/*
 * Builds the export form and keeps its Export button in step with what has been entered. Edits to
 * the four text fields, and surveys added or removed, all end in Check(), which shows a problem in
 * Status and enables the button only when there is none. The Surveys list and others_ run in
 * parallel: row 0 is the open survey and has no entry, row n belongs to others_[n - 1], so the two
 * must change together. Surveys can be added only after SetLoader() has supplied a loader.
 */
#include "app/dialogs/export_dialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

namespace {

bool ParseInterval(const QString& text, double& value) {
    value = 0;
    if (text.trimmed().isEmpty()) return true;
    bool ok = false;
    value = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(value) && value > 0;
}

}  // namespace

TExportDialog::TExportDialog(const QString& directory, const QString& base, const QString& holeId,
                             const QString& unit, QWidget* parent)
    : QDialog(parent), directory_(directory) {
    setObjectName(QStringLiteral("ExportDialog"));
    setWindowTitle(QStringLiteral("Export Collar and Survey Tables"));
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(
        QStringLiteral("One collar row per hole (hole, easting, northing, elevation, total depth, "
                       "azimuth, dip) and its survey rows (hole, depth, azimuth, dip, easting, "
                       "northing, elevation) in %1, dip negative downward, as modelling packages "
                       "import them.")
            .arg(unit),
        this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* form = new QFormLayout;
    // Returns the edit so that the caller can keep it in a member. This lambda may capture by
    // reference because it runs only inside the constructor; the click handler outlives the
    // constructor and therefore copies the edit pointer and the caption.
    auto fileRow = [&](const char* name, const QString& file, const QString& caption) {
        auto* edit = new QLineEdit(QDir(directory).filePath(file), this);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setMinimumWidth(380);
        auto* browse = new QPushButton(QStringLiteral("Browse..."), this);
        connect(browse, &QPushButton::clicked, this, [this, edit, caption] {
            const QString chosen = QFileDialog::getSaveFileName(
                this, caption, edit->text(), QStringLiteral("CSV tables (*.csv);;All files (*)"),
                nullptr, QFileDialog::DontUseNativeDialog);
            // Cancelling the file dialog gives an empty string, and the name already entered is
            // kept.
            if (!chosen.isEmpty()) edit->setText(chosen);
        });
        auto* row = new QHBoxLayout;
        row->addWidget(edit, 1);
        row->addWidget(browse);
        form->addRow(caption + QLatin1Char(':'), row);
        return edit;
    };
    CollarFile = fileRow("CollarFile", base + QStringLiteral("_collar.csv"),
                         QStringLiteral("&Collar table"));
    SurveyFile = fileRow("SurveyFile", base + QStringLiteral("_survey.csv"),
                         QStringLiteral("&Survey table"));
    Interval = new QLineEdit(this);
    Interval->setObjectName(QStringLiteral("Interval"));
    Interval->setPlaceholderText(QStringLiteral("every station"));
    form->addRow(QStringLiteral("Survey row &interval (%1):").arg(unit), Interval);
    HoleId = new QLineEdit(holeId, this);
    HoleId->setObjectName(QStringLiteral("HoleId"));
    form->addRow(QStringLiteral("&Hole ID:"), HoleId);
    layout->addLayout(form);

    // Other holes of the same project go into the same pair of tables.
    auto* surveysLabel = new QLabel(QStringLiteral("Hol&es in the tables:"), this);
    layout->addWidget(surveysLabel);
    auto* surveysRow = new QHBoxLayout;
    Surveys = new QListWidget(this);
    Surveys->setObjectName(QStringLiteral("Surveys"));
    Surveys->setSelectionMode(QAbstractItemView::ExtendedSelection);
    Surveys->addItem(QStringLiteral("%1 (the open survey)").arg(holeId));
    // Without Qt::ItemIsSelectable the row cannot enter the selection that RemoveSelected() works
    // from.
    Surveys->item(0)->setFlags(Qt::ItemIsEnabled);  // always exported, never removed
    Surveys->setMaximumHeight(QFontMetrics(font()).height() * 6 + 8);
    surveysLabel->setBuddy(Surveys);
    surveysRow->addWidget(Surveys, 1);
    auto* surveyButtons = new QVBoxLayout;
    AddButton = new QPushButton(QStringLiteral("&Add Surveys..."), this);
    AddButton->setObjectName(QStringLiteral("AddSurveys"));
    RemoveButton = new QPushButton(QStringLiteral("&Remove"), this);
    RemoveButton->setObjectName(QStringLiteral("RemoveSurveys"));
    RemoveButton->setEnabled(false);
    surveyButtons->addWidget(AddButton);
    surveyButtons->addWidget(RemoveButton);
    surveyButtons->addStretch(1);
    surveysRow->addLayout(surveyButtons);
    layout->addLayout(surveysRow);
    connect(AddButton, &QPushButton::clicked, this, &TExportDialog::AddClicked);
    connect(RemoveButton, &QPushButton::clicked, this, &TExportDialog::RemoveSelected);
    connect(Surveys, &QListWidget::itemSelectionChanged, this, [this] {
        RemoveButton->setEnabled(!Surveys->selectedItems().isEmpty());
    });

    Status = new QLabel(this);
    Status->setObjectName(QStringLiteral("Status"));
    Status->setStyleSheet(QStringLiteral("color: #B00000;"));
    layout->addWidget(Status);
    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    Buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Export"));
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(Buttons);
    // Connected only now that Status and Buttons exist, since Check() writes to both. The starting
    // texts were set before this and triggered nothing, so the first check is called directly.
    for (QLineEdit* edit : {CollarFile, SurveyFile, Interval, HoleId})
        connect(edit, &QLineEdit::textChanged, this, &TExportDialog::Check);
    Check();
}

void TExportDialog::AddClicked() {
    QFileDialog dialog(this, QStringLiteral("Add surveys to the tables"), directory_,
                       QStringLiteral("Surveys and tables (*.raw *.edt *.csv *.txt);;Raw data files "
                                      "(*.raw);;Edited data files (*.edt);;Survey tables (*.csv "
                                      "*.txt);;All files (*)"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    if (dialog.exec() != QDialog::Accepted) return;
    // A file that fails to load is passed over and the remaining ones are still tried.
    for (const QString& path : dialog.selectedFiles()) AddSurvey(path);
}

// Leaves the list and others_ untouched when no loader is set or the loader returns nothing. On
// success it appends to both, which keeps row n matched to others_[n - 1].
bool TExportDialog::AddSurvey(const QString& path) {
    if (!loader_) return false;
    std::optional<velarn::DesurveyHole> hole = loader_(path);
    if (!hole) return false;
    // Both values go into one arg() call, so a percent sign in the hole ID is not taken for a
    // place marker by a second call.
    Surveys->addItem(QStringLiteral("%1 (%2)")
                         .arg(QString::fromStdString(hole->holeId), QFileInfo(path).fileName()));
    // The hole is moved away here, so the row text has to be built before this line.
    others_.push_back(std::move(*hole));
    Check();
    return true;
}

void TExportDialog::RemoveSelected() {
    // From the bottom up, so that the rows above keep their numbers.
    for (int row = Surveys->count() - 1; row >= 1; --row) {
        // The loop stops at row 1, so the open survey in row 0 is never looked at.
        if (!Surveys->item(row)->isSelected()) continue;
        // takeItem() hands ownership to the caller, hence the delete. With rows 1 and 3 selected,
        // row 3 goes first together with others_[2], then row 1 with others_[0].
        delete Surveys->takeItem(row);
        others_.erase(others_.begin() + (row - 1));
    }
    Check();
}

// Ignores the verdict of ParseInterval(), so text such as "-5" would come back as -5. Check()
// keeps the Export button disabled for such text, which leaves 0 (every station) or a positive
// length after acceptance.
double TExportDialog::IntervalValue() const {
    double value = 0;
    ParseInterval(Interval->text(), value);
    return value;
}

// The tests form a chain, so a later one is reported only when the earlier ones pass. Among the
// added surveys the last unsuitable hole ID is the one named; removing it runs the check again and
// brings up the next.
void TExportDialog::Check() {
    QString problem;
    double interval = 0;
    // Made absolute so that a bare file name and the full path of the same file compare as equal.
    const QString collar = QFileInfo(CollarFile->text().trimmed()).absoluteFilePath();
    const QString survey = QFileInfo(SurveyFile->text().trimmed()).absoluteFilePath();
    if (CollarFile->text().trimmed().isEmpty() || SurveyFile->text().trimmed().isEmpty())
        problem = QStringLiteral("Name both tables.");
    else if (collar == survey)
        problem = QStringLiteral("The collar and survey tables need two different files.");
    else if (!ParseInterval(Interval->text(), interval))
        problem = QStringLiteral("The interval is a length greater than 0, or empty for every station.");
    else if (HoleId->text().contains(QLatin1Char(',')) || HoleId->text().contains(QLatin1Char('\n')))
        problem = QStringLiteral("The hole ID cannot hold a comma.");
    else
        for (const velarn::DesurveyHole& other : others_)
            if (other.holeId.find_first_of(",\n") != std::string::npos)
                problem = QStringLiteral("The hole ID %1 cannot hold a comma: remove it.")
                              .arg(QString::fromStdString(other.holeId));
    Status->setText(problem);
    Buttons->button(QDialogButtonBox::Ok)->setEnabled(problem.isEmpty());
}
