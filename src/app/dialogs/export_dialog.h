#pragma once
// File > Export: the collar and survey tables of the open survey, and of
// other surveys added to it, for geological modelling packages. The dialog
// gathers the two file names, the interval, the hole id and the other
// surveys (read by the main window's loader as they are added); the main
// window writes the tables.

#include <QDialog>
#include <functional>
#include <optional>
#include <vector>

#include "core/exchange/survey_table.h"

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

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
    QListWidget* Surveys = nullptr;  // the open survey first, then those added
    QPushButton* AddButton = nullptr;
    QPushButton* RemoveButton = nullptr;
    QLabel* Status = nullptr;
    QDialogButtonBox* Buttons = nullptr;

    // Reads a survey file (.raw, .edt or a table) as one hole in the display
    // unit; nullopt when it was not read (the loader has said why).
    using Loader = std::function<std::optional<velarn::DesurveyHole>(const QString& path)>;
    void SetLoader(Loader loader) { loader_ = std::move(loader); }
    // Adds the survey of `path` below the open one; false when not read.
    bool AddSurvey(const QString& path);
    // The surveys added, in the order listed.
    const std::vector<velarn::DesurveyHole>& Others() const { return others_; }

    // Valid once accepted (OK is enabled only then).
    double IntervalValue() const;

private:
    void Check();
    void AddClicked();
    void RemoveSelected();

    QString directory_;
    Loader loader_;
    std::vector<velarn::DesurveyHole> others_;
};
