#pragma once
// File > Export: the collar and survey tables of the open survey for
// geological modelling packages. The dialog only gathers the two file names,
// the interval and the hole id; the main window writes the tables.

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

class TExportDialog : public QDialog {
    Q_OBJECT
public:
    // `directory` and `base` suggest the file names (base_collar.csv,
    // base_survey.csv); `unit` is the display length unit.
    TExportDialog(const QString& directory, const QString& base, const QString& holeId,
                  const QString& unit, QWidget* parent = nullptr);

    QLineEdit* CollarFile = nullptr;
    QLineEdit* SurveyFile = nullptr;
    QLineEdit* Interval = nullptr;  // empty: a row at every station
    QLineEdit* HoleId = nullptr;
    QLabel* Status = nullptr;
    QDialogButtonBox* Buttons = nullptr;

    // Valid once accepted (OK is enabled only then).
    double IntervalValue() const;

private:
    void Check();
};
