#pragma once
// "Setup Velarn": the processing, unit, convention, output and display
// options. The values, their checks and the store on OK are core's
// (core/setup_values.h); this window shows them and passes on what the user
// does.

#include <QDialog>
#include <QGroupBox>
#include <QPointer>
#include <functional>

#include "core/common/prompts.h"
#include "core/magnetics/site_location.h"
#include "core/settings/settings_store.h"
#include "core/settings/setup_values.h"
#include "core/survey/workspace.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTimeEdit;

// A group of two radio buttons with an item index, as the conventions tab
// uses them.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    TRadioGroup(const QString& caption, const QString& first, const QString& second,
                QWidget* parent = nullptr);
    int ItemIndex() const;
    void SetItemIndex(int index);
    QRadioButton* Item(int index) const { return items_[index]; }

signals:
    void itemChanged();

private:
    QRadioButton* items_[2] = {};
};

class TSetupDialog : public QDialog {
    Q_OBJECT
public:
    // Loads the controls from `workspace`; OK stores into it and `store`.
    TSetupDialog(velarn::Workspace& workspace, velarn::SettingsStore& store,
                 velarn::Prompts& prompts, QWidget* parent = nullptr);

    // Runs after OK stored a change (the display window's recompute).
    std::function<void()> onStored;

    bool ModifiedFlag = false;
    bool MiningFlag = true;
    velarn::SetupWorkingCopies Work;

    QTabWidget* PageControl = nullptr;
    QWidget* HoleHeaderTab = nullptr;
    QWidget* CommTab = nullptr;
    QWidget* SurveyParamTab = nullptr;
    QWidget* DepthTimeTab = nullptr;
    QWidget* DataTab = nullptr;
    QWidget* ConventionTab = nullptr;
    QWidget* UnitsTab = nullptr;
    QWidget* DisplayTab = nullptr;
    QWidget* MagneticTab = nullptr;

    QLineEdit* HoleHeaderTabClient = nullptr;
    QLineEdit* HoleHeaderTabSite = nullptr;
    QLineEdit* HoleHeaderTabDate = nullptr;
    QLineEdit* HoleHeaderTabOperator = nullptr;
    QLineEdit* HoleHeaderTabComment = nullptr;
    QComboBox* CommTabCommPort = nullptr;
    QComboBox* CommTabDumpSpeed = nullptr;
    QLineEdit* SurveyParamTabDip = nullptr;
    QLineEdit* SurveyParamTabAzimuth = nullptr;
    QLineEdit* SurveyParamTabDeclination = nullptr;
    QLabel* SurveyParamTabDipUnit = nullptr;
    QLabel* SurveyParamTabAzimuthUnit = nullptr;
    QLabel* SurveyParamTabDeclinationUnit = nullptr;
    QLineEdit* DepthTimeTabDepth = nullptr;
    QLabel* DepthTimeTabDepthUnit = nullptr;
    QTimeEdit* DepthTimeTabTime = nullptr;
    QLineEdit* DataTabDataDirectory = nullptr;
    QLineEdit* DataTabSyncDirectory = nullptr;
    QPushButton* DataTabBrowseDataDirectory = nullptr;
    QPushButton* DataTabBrowseSyncDirectory = nullptr;
    QCheckBox* DataTabProcLinkade = nullptr;
    QRadioButton* DataTabDataFormatASCII = nullptr;
    QRadioButton* DataTabDataFormatWKS = nullptr;
    QLineEdit* DataTabDataFormat = nullptr;
    QPushButton* FormatWizardButton = nullptr;
    QCheckBox* DataTabHighRes = nullptr;
    QLineEdit* DataTabThreshold = nullptr;
    QPushButton* DataSetMiningButton = nullptr;
    QPushButton* DataSetOilGasButton = nullptr;
    QCheckBox* ConventionTabZeroHorizontal = nullptr;
    TRadioGroup* ConventionTabZeroAngleGroup = nullptr;
    TRadioGroup* ConventionTabDipAngleGroup = nullptr;
    TRadioGroup* ConventionTabElevationGroup = nullptr;
    QPushButton* ConventionSetMiningButton = nullptr;
    QPushButton* ConventionSetOilGasButton = nullptr;
    QComboBox* UnitsTabLength = nullptr;
    QComboBox* UnitsTabAngle = nullptr;
    QCheckBox* DisplayTabEqualScales = nullptr;
    QCheckBox* DisplayTabWantUserIncrement = nullptr;
    QLineEdit* DisplayTabUserIncrement = nullptr;
    QLabel* DisplayTabLengthUnit = nullptr;
    QCheckBox* DisplayTabPrintColour = nullptr;
    QCheckBox* MagneticTabCheckField = nullptr;
    QLineEdit* MagneticTabField = nullptr;
    QLineEdit* MagneticTabFieldDev = nullptr;
    QCheckBox* MagneticTabCheckDip = nullptr;
    QLineEdit* MagneticTabDip = nullptr;
    QLineEdit* MagneticTabDipDev = nullptr;
    QLabel* MagneticTabDipUnit = nullptr;
    QLabel* MagneticTabDipDevUnit = nullptr;
    QPushButton* MagneticTabFieldFromModel = nullptr;
    QPushButton* MagneticTabDipFromModel = nullptr;
    QLabel* MagneticTabModelNote = nullptr;  // what the model gave, for which date

    // The site, beside the magnetic checks: where the hole is on the earth,
    // for the magnetic model and for grid north ([site] in the settings).
    QGroupBox* SiteGroup = nullptr;
    QLineEdit* SiteLatitude = nullptr;
    QLineEdit* SiteLongitude = nullptr;
    QLineEdit* SiteHeight = nullptr;  // display length unit, above the ellipsoid
    QLabel* SiteHeightUnit = nullptr;
    QComboBox* SiteUtmZone = nullptr;     // "None", then zones 1 to 60
    QComboBox* SiteHemisphere = nullptr;  // "North", "South"
    QLabel* SiteConvergence = nullptr;
    TRadioGroup* SiteNorthGroup = nullptr;  // true north (0) or grid north (1)
    QPushButton* SetupOK = nullptr;
    QPushButton* SetupCancel = nullptr;
    QPushButton* SetupHelp = nullptr;

    // Handlers.
    void Modified();
    // Leaving a numeric edit; false when the focus went back into it.
    bool NumericFieldExit(QLineEdit* edit);
    void UnitsTabLengthExit();
    void UnitsTabAngleExit();
    // Leaving a directory edit; false when the focus went back into it.
    bool DirectoryExit(QLineEdit* edit);
    void BrowseDirectory(QLineEdit* edit);
    void MagneticTabCheckFieldClick();
    void MagneticTabCheckDipClick();
    void DataTabDataFormatASCIIClick();
    void DataTabDataFormatWKSClick();
    void ConventionTabZeroHorizontalClick();
    void DisplayTabWantUserIncrementClick();
    void ConventionSetMiningButtonClick();
    void ConventionSetOilGasButtonClick();
    void FormatWizardButtonClick();
    void SetupOKClick();
    // "From model": the World Magnetic Model's total field or dip for the
    // site in the Site group and the survey's date, in the display units
    // and the dip sign of the conventions page.
    void FieldFromModelClick();
    void DipFromModelClick();
    // The convergence line and the north choice follow the site.
    void SiteChanged();
    velarn::SiteEntries CollectSiteEntries() const;
    void SetupHelpClick();

    // What the controls hold now, as OK would store it.
    velarn::SetupEntries CollectEntries() const;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void CreateControls();
    void FormCreate();
    void ApplyDefaults(const velarn::DefaultSet& set);
    void RefillAngleEdits();
    QLineEdit* EditOf(velarn::SetupField field) const;
    bool LeaveFocusedField();
    void FocusField(QLineEdit* edit);
    void CreateSiteGroup();
    std::optional<velarn::GeomagneticField> ModelField();

    velarn::Workspace& workspace_;
    velarn::SettingsStore& store_;
    velarn::Prompts& prompts_;
    bool loading_ = false;
    QPointer<QLineEdit> leftForOk_;  // the edit a click on OK took the focus from
};
