#pragma once
// File > Import and File > Compare With for tables of depth, inclination (or
// dip) and azimuth from other instruments: the columns, units, angle
// convention and header lines chosen with a live preview of the stations as
// they would be read. OK stays disabled while the table does not read; the
// reason, with its line, shows in the dialog.

#include <QDialog>
#include <QString>
#include <string>

#include "core/exchange/survey_table.h"

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class QTableWidget;

class TImportDialog : public QDialog {
    Q_OBJECT
public:
    // What the dialog starts with: the collar and hole of the open survey
    // (metres) or none, the display length unit.
    struct Defaults {
        velarn::Collar collar;  // metres
        bool feet = false;
        QString holeId;
    };
    TImportDialog(const QString& path, std::string text, const Defaults& defaults,
                  QWidget* parent = nullptr);

    // The file's text; false with `error` naming the file's problem.
    static bool LoadText(const QString& path, std::string& text, QString& error);

    // What was read with the current choices (valid while Reads()).
    bool Reads() const { return reads_; }
    const velarn::StationTable& table() const { return table_; }
    velarn::TableOptions Options() const;
    double LengthToMetres() const;   // per table length unit
    velarn::Collar CollarMetres() const;
    std::string HoleId() const;

    // The controls.
    QSpinBox* HeaderLines = nullptr;
    QComboBox* DepthColumn = nullptr;
    QComboBox* AngleColumn = nullptr;
    QComboBox* AngleKind = nullptr;  // inclination, dip negative down, dip positive down
    QComboBox* AzimuthColumn = nullptr;
    QComboBox* HoleColumn = nullptr;  // first entry: none
    QComboBox* LengthUnit = nullptr;  // m, ft
    QComboBox* AngleUnit = nullptr;   // degrees, grads
    QLineEdit* CollarEast = nullptr;
    QLineEdit* CollarNorth = nullptr;
    QLineEdit* CollarElevation = nullptr;
    QLineEdit* HoleIdEdit = nullptr;
    QPlainTextEdit* FileLines = nullptr;  // the first lines of the file, numbered
    QTableWidget* Preview = nullptr;      // the first stations as read
    QLabel* Status = nullptr;             // the error naming its line, or what was read
    QDialogButtonBox* Buttons = nullptr;

    static constexpr int kPreviewRows = 12;

private:
    void FillColumns();
    void Reparse();

    std::string text_;
    velarn::StationTable table_;
    bool reads_ = false;
    bool filling_ = false;
    // The collar in metres, as last typed or given: a change of the length
    // unit shows it again in the new unit, so that a collar and its unit
    // always travel together.
    double collarMetres_[3] = {0, 0, 0};
    bool convertingCollar_ = false;  // a unit change refilling the edits
    QString fileHole_;   // the hole id of the file name
    QString typedHole_;  // the Hole ID edit's text while a hole column fills it
};
