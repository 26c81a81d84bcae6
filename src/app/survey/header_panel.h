#pragma once
// The survey header across the top of the display window: the hole
// identifier and eleven edits. Text items are stored as typed; numbers are
// cleaned of their unit text, converted from display units and stored; the
// declination and the collar move the hole and ask for a recompute.

#include <QFrame>
#include <functional>
#include <optional>

#include "core/magnetics/site_location.h"
#include "core/magnetics/survey_quality.h"
#include "core/survey/survey_model.h"
#include "core/survey/workspace.h"

class QLabel;
class QLineEdit;
class QPushButton;

class HeaderPanel : public QFrame {
    Q_OBJECT
public:
    HeaderPanel(velarn::Workspace& workspace, velarn::Survey& survey, QWidget* parent = nullptr);

    QLabel* HoleIDValue = nullptr;
    QLineEdit* ClientEdit = nullptr;
    QLineEdit* SiteEdit = nullptr;
    QLineEdit* OperatorEdit = nullptr;
    QLineEdit* DateEdit = nullptr;
    QLineEdit* DeclEdit = nullptr;
    QLineEdit* PlndDipEdit = nullptr;
    QLineEdit* PlndAzEdit = nullptr;
    QLineEdit* CollarNEdit = nullptr;
    QLineEdit* CollarEEdit = nullptr;
    QLineEdit* CollarElvEdit = nullptr;
    QLineEdit* CommentEdit = nullptr;
    QPushButton* DeclFromModelButton = nullptr;
    // The magnetic model's values for the site and date beside the survey's
    // measured mean field and dip and the normals in use (a normal far from
    // the model in the flag colour).
    QLabel* ModelValues = nullptr;

    // The edit with tag 1 to 11, nullptr for another tag.
    QLineEdit* Edit(int tag) const;

    // Writes every header value into the panel; the edits count as unmodified.
    void Fill();

    // Applies the edit's text when the user has modified it (runs when the
    // edit loses the focus and on Enter).
    void HeaderEditChange(QLineEdit* edit);

    // Puts the magnetic model's declination for the site and the survey's
    // date into the declination edit and applies it as if typed. Explains
    // instead when there is no site or no date it can read.
    void DeclinationFromModel();

    // Brings ModelValues up to date (Fill does it too).
    void ShowModelValues();

    // The site's location from the settings; unset or nullopt means none.
    std::function<std::optional<velarn::SiteLocation>()> siteLocation;
    // Measures the survey's field and dip means; unset: MeasureField over
    // the shots.
    std::function<void(velarn::QualityStats&, velarn::QualityStats&)> measureFieldMeans;

    // Shows message 65003 (caption "Error", warning icon); replaceable so
    // that a caller can route it elsewhere.
    std::function<void(const QString&)> showWarning;

signals:
    // A header value was stored (the results are no longer saved).
    void headerChanged();
    // The declination or the collar was edited: RecomputeAndPlot is due.
    void recomputeRequested();

private:
    velarn::Workspace& workspace_;
    velarn::Survey& survey_;
    bool busy_ = false;     // a message box is up: its focus change is not an edit
    bool filling_ = false;  // Fill is writing the values: not an edit
};
