/*
 * Turns the raw text of a delimited table into survey stations under the user's choice of columns,
 * units and collar. The text is kept whole in text_, and a change to any choice parses it again
 * through Reparse(), which refreshes table_, the preview, the status line and the OK button
 * together. A change in the header line count first runs FillColumns(), because the titles may
 * then be on another row. Depths stay in the table's own unit and the collar is held in metres, so
 * users of the result need LengthToMetres() for the depths only.
 */
#include "app/dialogs/import_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>

#include "core/exchange/survey_table.h"

namespace {

// Metres in one foot. Multiplying by it turns feet into metres, and the collar fields divide by it
// for display.
constexpr double kFoot = 0.3048;
// 400 grads make 360 degrees, so 100 grads are 90 degrees.
constexpr double kDegreesPerGrad = 0.9;
constexpr int kFileLinesShown = 10;
// A table larger than this is no survey table.
constexpr qint64 kMaxTableBytes = 256 * 1024 * 1024;

// These are row numbers of the AngleKind box, so they must keep the order in which the constructor
// adds its three entries.
enum AngleKindIndex { kInclination = 0, kDipNegativeDown = 1, kDipPositiveDown = 2 };

bool ParseLength(const QString& text, double& value) {
    bool ok = false;
    value = text.trimmed().isEmpty() ? 0.0 : text.trimmed().toDouble(&ok);
    return (ok || text.trimmed().isEmpty()) && std::isfinite(value);
}

}  // namespace

// Returns false with a message in error and leaves text as it was on every failure. The type and
// size are tested before the file is opened, so an oversized file is never read into memory:
// exactly 268435456 bytes still passes, one more does not.
bool TImportDialog::LoadText(const QString& path, std::string& text, QString& error) {
    QFile file(path);
    const QFileInfo info(path);
    if (!info.isFile()) {
        error = QStringLiteral("%1: not a file that can be read").arg(path);
        return false;
    }
    if (info.size() > kMaxTableBytes) {
        error = QStringLiteral("%1: too large for a survey table").arg(path);
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: cannot be opened (%2)").arg(path, file.errorString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    // readAll() has no failure result of its own and may return only part of the data, so the
    // error state is checked before the bytes are used.
    if (file.error() != QFileDevice::NoError) {
        error = QStringLiteral("%1: could not be read (%2)").arg(path, file.errorString());
        return false;
    }
    text.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return true;
}

// Builds the widgets with their starting values first, connects the signals next, and only then
// fills the column boxes and parses. Reparse() touches nearly all of the widgets, so it must not
// run before they exist.
TImportDialog::TImportDialog(const QString& path, std::string text, const Defaults& defaults,
                             QWidget* parent)
    : QDialog(parent), text_(std::move(text)) {
    setObjectName(QStringLiteral("ImportDialog"));
    setWindowTitle(QStringLiteral("Import Survey Table - %1").arg(QFileInfo(path).fileName()));
    fileHole_ = QFileInfo(path).completeBaseName();

    auto* layout = new QVBoxLayout(this);

    // The file as it is, so the title row and header lines can be counted.
    auto* fileBox = new QGroupBox(QStringLiteral("File"), this);
    auto* fileLayout = new QVBoxLayout(fileBox);
    FileLines = new QPlainTextEdit(fileBox);
    FileLines->setObjectName(QStringLiteral("FileLines"));
    FileLines->setReadOnly(true);
    FileLines->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont fixed(QStringLiteral("DejaVu Sans Mono"));
    fixed.setStyleHint(QFont::Monospace);
    fixed.setPointSizeF(9);
    FileLines->setFont(fixed);
    {
        QString shown;
        std::size_t start = 0;
        // Stopping at start == size avoids an extra blank row after a final newline: "a\nb\n"
        // moves start from 0 to 2 to 4 and shows two lines.
        for (int n = 1; n <= kFileLinesShown && start < text_.size(); ++n) {
            std::size_t end = text_.find('\n', start);
            if (end == std::string::npos) end = text_.size();
            // Cut to 200 bytes so that a file without line breaks does not put one enormous line
            // into the box.
            std::string line = text_.substr(start, std::min<std::size_t>(end - start, 200));
            if (!line.empty() && line.back() == '\r') line.pop_back();
            shown += QStringLiteral("%1  %2\n").arg(n, 3).arg(QString::fromUtf8(line));
            start = end + 1;
        }
        FileLines->setPlainText(shown);
    }
    FileLines->setFixedHeight(QFontMetrics(fixed).height() * 6 + 12);
    fileLayout->addWidget(FileLines);
    layout->addWidget(fileBox);

    auto* choices = new QHBoxLayout;
    auto* columnsBox = new QGroupBox(QStringLiteral("Columns"), this);
    auto* columns = new QFormLayout(columnsBox);
    HeaderLines = new QSpinBox(columnsBox);
    HeaderLines->setObjectName(QStringLiteral("HeaderLines"));
    HeaderLines->setRange(0, 1000);
    HeaderLines->setToolTip(QStringLiteral("Lines before the row that names the columns"));
    columns->addRow(QStringLiteral("&Header lines before the titles:"), HeaderLines);
    DepthColumn = new QComboBox(columnsBox);
    DepthColumn->setObjectName(QStringLiteral("DepthColumn"));
    columns->addRow(QStringLiteral("&Depth (MD):"), DepthColumn);
    AngleColumn = new QComboBox(columnsBox);
    AngleColumn->setObjectName(QStringLiteral("AngleColumn"));
    AngleKind = new QComboBox(columnsBox);
    AngleKind->setObjectName(QStringLiteral("AngleKind"));
    AngleKind->addItems({QStringLiteral("Inclination from vertical (0 = down)"),
                         QStringLiteral("Dip from horizontal, negative down"),
                         QStringLiteral("Dip from horizontal, positive down")});
    auto* angleRow = new QHBoxLayout;
    angleRow->addWidget(AngleColumn, 1);
    angleRow->addWidget(AngleKind, 2);
    auto* angleLabel = new QLabel(QStringLiteral("&Inclination or dip:"), columnsBox);
    angleLabel->setBuddy(AngleColumn);
    columns->addRow(angleLabel, angleRow);
    AzimuthColumn = new QComboBox(columnsBox);
    AzimuthColumn->setObjectName(QStringLiteral("AzimuthColumn"));
    columns->addRow(QStringLiteral("&Azimuth (from north):"), AzimuthColumn);
    HoleColumn = new QComboBox(columnsBox);
    HoleColumn->setObjectName(QStringLiteral("HoleColumn"));
    columns->addRow(QStringLiteral("H&ole ID (optional):"), HoleColumn);
    choices->addWidget(columnsBox, 3);

    auto* unitsBox = new QGroupBox(QStringLiteral("Units and collar"), this);
    auto* units = new QFormLayout(unitsBox);
    LengthUnit = new QComboBox(unitsBox);
    LengthUnit->setObjectName(QStringLiteral("LengthUnit"));
    LengthUnit->addItems({QStringLiteral("metres (m)"), QStringLiteral("feet (ft)")});
    LengthUnit->setCurrentIndex(defaults.feet ? 1 : 0);
    units->addRow(QStringLiteral("&Lengths in:"), LengthUnit);
    AngleUnit = new QComboBox(unitsBox);
    AngleUnit->setObjectName(QStringLiteral("AngleUnit"));
    AngleUnit->addItems({QStringLiteral("degrees"), QStringLiteral("grads (400 to a circle)")});
    units->addRow(QStringLiteral("A&ngles in:"), AngleUnit);
    // The defaults arrive in metres but are shown in the unit preselected above: 100 m appears as
    // 328.08 when that unit is feet.
    const double unit = defaults.feet ? kFoot : 1.0;
    auto lengthEdit = [&](const char* name, double metres) {
        auto* edit = new QLineEdit(QString::number(metres / unit, 'f', 2), unitsBox);
        edit->setObjectName(QString::fromLatin1(name));
        return edit;
    };
    CollarEast = lengthEdit("CollarEast", defaults.collar.easting);
    CollarNorth = lengthEdit("CollarNorth", defaults.collar.northing);
    CollarElevation = lengthEdit("CollarElevation", defaults.collar.elevation);
    units->addRow(QStringLiteral("Collar &easting:"), CollarEast);
    units->addRow(QStringLiteral("Collar n&orthing:"), CollarNorth);
    units->addRow(QStringLiteral("Collar ele&vation:"), CollarElevation);
    // The file's base name stands in when the caller has no hole ID to offer.
    HoleIdEdit = new QLineEdit(defaults.holeId.isEmpty() ? fileHole_ : defaults.holeId, unitsBox);
    HoleIdEdit->setObjectName(QStringLiteral("HoleIdEdit"));
    HoleIdEdit->setToolTip(QStringLiteral("Used when the table has no hole column"));
    units->addRow(QStringLiteral("Hole &ID:"), HoleIdEdit);
    choices->addWidget(unitsBox, 2);
    layout->addLayout(choices);

    auto* previewBox = new QGroupBox(QStringLiteral("Stations as they will be read"), this);
    auto* previewLayout = new QVBoxLayout(previewBox);
    Preview = new QTableWidget(0, 4, previewBox);
    Preview->setObjectName(QStringLiteral("Preview"));
    Preview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Preview->verticalHeader()->setVisible(false);
    Preview->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    Preview->verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).height() + 4);
    previewLayout->addWidget(Preview);
    Status = new QLabel(previewBox);
    Status->setObjectName(QStringLiteral("Status"));
    Status->setWordWrap(true);
    Status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    previewLayout->addWidget(Status);
    layout->addWidget(previewBox, 1);

    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(Buttons);

    // The columns must be refilled before parsing, as Options() reads the chosen column numbers
    // from the boxes.
    connect(HeaderLines, &QSpinBox::valueChanged, this, [this] {
        FillColumns();
        Reparse();
    });
    for (QComboBox* box :
         {DepthColumn, AngleColumn, AngleKind, AzimuthColumn, HoleColumn, LengthUnit, AngleUnit})
        connect(box, &QComboBox::currentIndexChanged, this, [this] {
            // FillColumns() changes several boxes in a row; parsing between those changes would
            // use a mix of old and new columns.
            if (!filling_) Reparse();
        });
    // The exact metres are kept apart from the edits, whose text is rounded to two decimals. They
    // are set before the handlers below are connected.
    collarMetres_[0] = defaults.collar.easting;
    collarMetres_[1] = defaults.collar.northing;
    collarMetres_[2] = defaults.collar.elevation;
    QLineEdit* const collarEdits[3] = {CollarEast, CollarNorth, CollarElevation};
    for (int i = 0; i < 3; ++i) {
        // Only a readable number typed by the user updates the metres. Other text leaves the last
        // good value in place, while Reparse() reports the field and keeps OK disabled.
        connect(collarEdits[i], &QLineEdit::textChanged, this, [this, i](const QString& text) {
            double value = 0;
            if (!convertingCollar_ && ParseLength(text, value))
                collarMetres_[i] = value * LengthToMetres();
        });
    }
    connect(LengthUnit, &QComboBox::currentIndexChanged, this, [this, collarEdits] {
        // The shown text is rounded: the metres stay as they were.
        convertingCollar_ = true;
        for (int i = 0; i < 3; ++i)
            collarEdits[i]->setText(QString::number(collarMetres_[i] / LengthToMetres(), 'f', 2));
        convertingCollar_ = false;
    });
    // Connected after the handlers that store the metres, and Qt calls slots in the order of
    // connection, so collarMetres_ is up to date when Reparse() runs.
    for (QLineEdit* edit : {CollarEast, CollarNorth, CollarElevation, HoleIdEdit})
        connect(edit, &QLineEdit::textChanged, this, [this] { Reparse(); });

    FillColumns();
    Reparse();
    resize(760, 640);
}

// Reads the titles found after the skipped lines and preselects the columns recognised from them,
// replacing whatever the user had picked. Signals are ignored through filling_ meanwhile, so the
// caller has to run Reparse() afterwards.
void TImportDialog::FillColumns() {
    filling_ = true;
    const std::vector<std::string> titles = velarn::TableColumnTitles(text_, HeaderLines->value());
    const velarn::TableColumns found = velarn::FindTableColumns(titles);
    QStringList names;
    // The leading number, counted from 1, tells apart columns with equal or blank titles.
    for (std::size_t c = 0; c < titles.size(); ++c)
        names << QStringLiteral("%1: %2").arg(c + 1).arg(QString::fromStdString(titles[c]));
    auto fill = [&](QComboBox* box, int chosen, bool optional) {
        box->clear();
        if (optional) box->addItem(QStringLiteral("(none)"));
        box->addItems(names);
        // An optional box has "(none)" in row 0, so its columns sit one row lower: found column 4
        // becomes row 5, and no match selects row 0. A required box without a match gets -1,
        // nothing selected, which Reparse() reports as a column to choose.
        box->setCurrentIndex(chosen >= 0 ? chosen + (optional ? 1 : 0) : (optional ? 0 : -1));
    };
    fill(DepthColumn, found.depth, false);
    fill(AngleColumn, found.angle, false);
    fill(AzimuthColumn, found.azimuth, false);
    fill(HoleColumn, found.hole, true);
    // The titles can suggest a dip but not its sign here, so negative down is assumed and the user
    // can switch it. With no angle column found, the present choice stays.
    if (found.angle >= 0) AngleKind->setCurrentIndex(found.angleIsDip ? kDipNegativeDown : kInclination);
    filling_ = false;
}

// Translates the widgets into parser options on each call, holding no state of its own.
velarn::TableOptions TImportDialog::Options() const {
    velarn::TableOptions o;
    o.skipLines = HeaderLines->value();
    o.lengthFactor = 1.0;  // depths stay in the table's unit; LengthToMetres converts
    // With grads selected, an angle of 50 becomes 45 degrees.
    o.angleFactor = AngleUnit->currentIndex() == 1 ? kDegreesPerGrad : 1.0;
    // A column not chosen stays unmatched rather than falling back on titles.
    auto chosen = [](const QComboBox* box, int offset) {
        // Undoes the shift made in FillColumns(): row 5 of the hole box is column 4, and its
        // "(none)" row gives -1 and so kNoColumn. Reparse() tests for columns below 0, which
        // relies on kNoColumn being negative.
        const int i = box->currentIndex() - offset;
        return i >= 0 ? i : velarn::kNoColumn;
    };
    o.depthColumn = chosen(DepthColumn, 0);
    o.angleColumn = chosen(AngleColumn, 0);
    o.azimuthColumn = chosen(AzimuthColumn, 0);
    o.holeColumn = chosen(HoleColumn, 1);
    o.angleKind = AngleKind->currentIndex() == kInclination ? velarn::AngleColumn::Inclination
                                                            : velarn::AngleColumn::Dip;
    o.dipPositiveDown = AngleKind->currentIndex() == kDipPositiveDown;
    return o;
}

// The factor for depths in the table, which are left unconverted; it follows the unit box, so read
// it together with the table.
double TImportDialog::LengthToMetres() const {
    return LengthUnit->currentIndex() == 1 ? kFoot : 1.0;
}

velarn::Collar TImportDialog::CollarMetres() const {
    return {collarMetres_[0], collarMetres_[1], collarMetres_[2]};
}

// The name found in the table wins over the typed one, which is trimmed and may be empty.
std::string TImportDialog::HoleId() const {
    if (!table_.holeId.empty()) return table_.holeId;
    return HoleIdEdit->text().trimmed().toStdString();
}

// Checks the column choices, then parses, then checks the collar fields, and stops at the first
// error so that its message survives. Everything that depends on the outcome is then updated,
// whether it worked or not, so no part of the dialog still shows an earlier reading.
void TImportDialog::Reparse() {
    velarn::StationTable read;
    std::string error;
    const velarn::TableOptions options = Options();
    bool ok = true;
    // Caught before parsing so that the message can say which choice is needed and where the
    // titles are.
    if (options.depthColumn < 0 || options.angleColumn < 0 || options.azimuthColumn < 0) {
        int titleLine = -1;
        velarn::TableColumnTitles(text_, options.skipLines, &titleLine);
        const std::string where =
            titleLine >= 0 ? "line " + std::to_string(titleLine + 1) + ": " : std::string();
        error = titleLine < 0 ? "the table is empty: no line names its columns"
                : options.depthColumn < 0 ? where + "choose the depth column"
                : options.angleColumn < 0 ? where + "choose the inclination or dip column"
                                          : where + "choose the azimuth column";
        ok = false;
    }
    // The short circuit skips the parser when a column is not chosen.
    ok = ok && velarn::ParseStationTable(text_, options, read, error);
    for (const auto& [edit, name] : {std::pair{CollarEast, "easting"},
                                     std::pair{CollarNorth, "northing"},
                                     std::pair{CollarElevation, "elevation"}}) {
        double v = 0;
        if (ok && !ParseLength(edit->text(), v)) {
            error = std::string("the collar ") + name + " is not a number";
            ok = false;
        }
    }
    reads_ = ok;
    // A failed reading leaves an empty table, not the previous one, so HoleId() then falls back to
    // the typed name.
    table_ = ok ? std::move(read) : velarn::StationTable{};
    // A hole column names the hole; the typed name is for tables without one.
    if (!table_.holeId.empty()) {
        // Setting the text would emit textChanged and call Reparse() again from within itself.
        const QSignalBlocker quiet(HoleIdEdit);
        // The enabled state tells whether the field still holds the user's own text. It is saved
        // only then; on later runs the field shows the table's name, which would overwrite it.
        // Typed "A1" gives way to the table's "H7" and returns once the hole column is set to
        // none.
        if (HoleIdEdit->isEnabled()) typedHole_ = HoleIdEdit->text();
        HoleIdEdit->setText(QString::fromStdString(table_.holeId));
        HoleIdEdit->setEnabled(false);
    } else if (!HoleIdEdit->isEnabled()) {
        const QSignalBlocker quiet(HoleIdEdit);
        HoleIdEdit->setText(typedHole_);
        HoleIdEdit->setEnabled(true);
    }

    const QString unit = LengthUnit->currentIndex() == 1 ? QStringLiteral("ft") : QStringLiteral("m");
    Preview->setHorizontalHeaderLabels({QStringLiteral("Station"),
                                        QStringLiteral("Depth (%1)").arg(unit),
                                        QStringLiteral("Inclination (°)"),
                                        QStringLiteral("Azimuth (°)")});
    // A failed reading shows no rows; a long table is cut to kPreviewRows, while the station count
    // in the status line stays complete.
    const int rows = ok ? static_cast<int>(std::min<std::size_t>(table_.stations.size(), kPreviewRows)) : 0;
    Preview->setRowCount(rows);
    for (int r = 0; r < rows; ++r) {
        const velarn::Station& s = table_.stations[static_cast<std::size_t>(r)];
        // Angles are taken from the parsed direction, not from the file's text, so a table of dips
        // appears here as inclinations and a wrong sign choice becomes visible.
        const QString cells[4] = {QString::number(r + 1), QString::number(s.depth, 'f', 2),
                                  QString::number(velarn::InclinationOf(s.direction), 'f', 2),
                                  QString::number(velarn::StationAzimuth(s), 'f', 2)};
        for (int c = 0; c < 4; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // The table widget takes ownership of the item and deletes the one it replaces.
            Preview->setItem(r, c, item);
        }
    }
    if (ok) {
        // back() and front() need at least one station, so this relies on ParseStationTable() not
        // reporting success for a table without any.
        const velarn::Station& last = table_.stations.back();
        Status->setStyleSheet(QString());
        // The hole ID is inserted last, so a percent sign in it cannot be taken for a marker by a
        // later arg().
        Status->setText(QStringLiteral("%1 stations, depth %2 to %3 %4%5")
                            .arg(table_.stations.size())
                            .arg(table_.stations.front().depth, 0, 'f', 2)
                            .arg(last.depth, 0, 'f', 2)
                            .arg(unit)
                            .arg(table_.holeId.empty()
                                     ? QString()
                                     : QStringLiteral(", hole %1").arg(QString::fromStdString(table_.holeId))));
    } else {
        Status->setStyleSheet(QStringLiteral("color: #B00000; font-weight: bold;"));
        Status->setText(QString::fromStdString(error));
    }
    // OK is available only for a reading that succeeded, so an accepted dialog has a filled
    // table_.
    Buttons->button(QDialogButtonBox::Ok)->setEnabled(ok);
}
