#include "app/dialogs/setup_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFocusEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusTipEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include "app/common/qt_text.h"
#include "app/dialogs/format_dialog.h"
#include "core/common/messages.h"
#include "core/magnetics/geomag.h"
#include "core/survey/header_edit.h"

namespace {

using velarn::SetupField;

// "Short|Long": the tool tip and the longer text for the owner's status bar.
void SetHint(QWidget* widget, const char* hint) {
    const QString text = QString::fromUtf8(hint);
    const int bar = text.indexOf('|');
    widget->setToolTip(bar < 0 ? text : text.left(bar));
    widget->setStatusTip(bar < 0 ? text : text.mid(bar + 1));
}

QLineEdit* NumberEdit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setMaximumWidth(120);
    return edit;
}

QLabel* UnitLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QStringLiteral("Gradians/Gons")));
    return label;
}

// A form whose fields keep their own width.
QFormLayout* Form(QWidget* page) {
    auto* form = new QFormLayout(page);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    return form;
}

// An edit with its unit label (and a button) beside it, as one row of a form.
QWidget* WithUnit(QWidget* parent, QWidget* edit, QWidget* unit, QWidget* button = nullptr) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(edit);
    layout->addWidget(unit);
    if (button != nullptr) layout->addWidget(button);
    layout->addStretch(1);
    return row;
}

QPushButton* FromModelButton(QWidget* parent, const char* name, const char* hint) {
    auto* button = new QPushButton(QStringLiteral("From model"), parent);
    button->setObjectName(QString::fromLatin1(name));
    SetHint(button, hint);
    return button;
}

// Degrees as the site's edits show them: enough digits for a metre.
QString DegreesText(double degrees) {
    return Q(velarn::ShownNumber(std::round(degrees * 1e6) / 1e6));
}

}  // namespace

// ---------------------------------------------------------------------------

TRadioGroup::TRadioGroup(const QString& caption, const QString& first, const QString& second,
                         QWidget* parent)
    : QGroupBox(caption, parent) {
    auto* layout = new QVBoxLayout(this);
    items_[0] = new QRadioButton(first, this);
    items_[1] = new QRadioButton(second, this);
    for (QRadioButton* item : items_) {
        layout->addWidget(item);
        connect(item, &QRadioButton::toggled, this, [this](bool on) {
            if (on) emit itemChanged();
        });
    }
}

int TRadioGroup::ItemIndex() const {
    if (items_[0]->isChecked()) return 0;
    if (items_[1]->isChecked()) return 1;
    return -1;
}

void TRadioGroup::SetItemIndex(int index) {
    items_[index == 0 ? 0 : 1]->setChecked(true);
}

// ---------------------------------------------------------------------------

TSetupDialog::TSetupDialog(velarn::Workspace& workspace, velarn::SettingsStore& store,
                           velarn::Prompts& prompts, QWidget* parent)
    : QDialog(parent), workspace_(workspace), store_(store), prompts_(prompts) {
    setWindowTitle(tr("Setup Velarn"));
    setModal(true);
    CreateControls();
    FormCreate();
}

void TSetupDialog::CreateControls() {
    auto* outer = new QVBoxLayout(this);
    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    // Every shown tab's caption stays readable: the dialog is as wide as its tabs.
    PageControl->tabBar()->setUsesScrollButtons(false);
    outer->addWidget(PageControl);

    auto page = [this](QWidget*& tab, const char* name, const char* caption) {
        tab = new QWidget(PageControl);
        tab->setObjectName(QString::fromLatin1(name));
        PageControl->addTab(tab, QString::fromUtf8(caption));
    };

    // Hole Header (hidden).
    page(HoleHeaderTab, "HoleHeaderTab", "Hole Header");
    {
        auto* form = Form(HoleHeaderTab);
        auto edit = [this, form](QLineEdit*& e, const char* name, const char* caption,
                                 const char* hint) {
            e = new QLineEdit(HoleHeaderTab);
            e->setObjectName(QString::fromLatin1(name));
            e->setMaxLength(39);
            e->setMinimumWidth(e->fontMetrics().averageCharWidth() * 40);
            SetHint(e, hint);
            form->addRow(QString::fromUtf8(caption), e);
        };
        edit(HoleHeaderTabClient, "HoleHeaderTabClient", "Client:", "Client|Client Identifier");
        edit(HoleHeaderTabSite, "HoleHeaderTabSite", "Site:", "Site|Site Identifier");
        edit(HoleHeaderTabDate, "HoleHeaderTabDate", "Date:", "Date|Date or other information");
        edit(HoleHeaderTabOperator, "HoleHeaderTabOperator", "Operator:", "Operator|Tool operator");
        edit(HoleHeaderTabComment, "HoleHeaderTabComment", "Comment:", "Comment|Survey comment");
    }

    // Communications (hidden).
    page(CommTab, "CommTab", "Communications");
    {
        auto* form = Form(CommTab);
        CommTabCommPort = new QComboBox(CommTab);
        CommTabCommPort->setObjectName(QStringLiteral("CommTabCommPort"));
        CommTabCommPort->addItems({"COM1", "COM2", "COM3", "COM4"});
        CommTabCommPort->setEnabled(false);
        SetHint(CommTabCommPort, "|Specify serial port");
        form->addRow(tr("Port:"), CommTabCommPort);
        CommTabDumpSpeed = new QComboBox(CommTab);
        CommTabDumpSpeed->setObjectName(QStringLiteral("CommTabDumpSpeed"));
        for (int i = 0; i <= 9; ++i) CommTabDumpSpeed->addItem(QString::number(i));
        CommTabDumpSpeed->setEnabled(false);
        SetHint(CommTabDumpSpeed, "|Data transmission speed (lower number is faster)");
        form->addRow(tr("Dump speed:"),
                     WithUnit(CommTab, CommTabDumpSpeed,
                              new QLabel(tr("(0 = fastest, 9 = slowest)"), CommTab)));
    }

    // Survey Parameters (hidden).
    page(SurveyParamTab, "SurveyParamTab", "Survey Parameters");
    {
        auto* form = Form(SurveyParamTab);
        SurveyParamTabDip = NumberEdit(SurveyParamTab, "SurveyParamTabDip");
        SurveyParamTabAzimuth = NumberEdit(SurveyParamTab, "SurveyParamTabAzimuth");
        SurveyParamTabDeclination = NumberEdit(SurveyParamTab, "SurveyParamTabDeclination");
        SurveyParamTabDipUnit = UnitLabel(SurveyParamTab, "SurveyParamTabDipUnit");
        SurveyParamTabAzimuthUnit = UnitLabel(SurveyParamTab, "SurveyParamTabAzimuthUnit");
        SurveyParamTabDeclinationUnit = UnitLabel(SurveyParamTab, "SurveyParamTabDeclinationUnit");
        SetHint(SurveyParamTabDip, "|Planned Dip for this survey");
        SetHint(SurveyParamTabAzimuth, "|Planned Azimuth for this survey");
        SetHint(SurveyParamTabDeclination, "|Local magnetic deviation");
        form->addRow(tr("Planned dip:"),
                     WithUnit(SurveyParamTab, SurveyParamTabDip, SurveyParamTabDipUnit));
        form->addRow(tr("Planned azimuth:"),
                     WithUnit(SurveyParamTab, SurveyParamTabAzimuth, SurveyParamTabAzimuthUnit));
        form->addRow(
            tr("Magnetic declination:"),
            WithUnit(SurveyParamTab, SurveyParamTabDeclination, SurveyParamTabDeclinationUnit));
        form->addRow(QString(), new QLabel(tr("(east of north reference)"), SurveyParamTab));
    }

    // Depth/Time Interval (hidden).
    page(DepthTimeTab, "DepthTimeTab", "Depth/Time Interval");
    {
        auto* form = Form(DepthTimeTab);
        DepthTimeTabDepth = NumberEdit(DepthTimeTab, "DepthTimeTabDepth");
        DepthTimeTabDepth->setEnabled(false);
        SetHint(DepthTimeTabDepth, "|Depth interval between shots");
        DepthTimeTabDepthUnit = UnitLabel(DepthTimeTab, "DepthTimeTabDepthUnit");
        form->addRow(tr("Depth interval:"),
                     WithUnit(DepthTimeTab, DepthTimeTabDepth, DepthTimeTabDepthUnit));
        DepthTimeTabTime = new QTimeEdit(DepthTimeTab);
        DepthTimeTabTime->setObjectName(QStringLiteral("DepthTimeTabTime"));
        DepthTimeTabTime->setDisplayFormat(QStringLiteral("HH:mm:ss"));
        DepthTimeTabTime->setEnabled(false);
        SetHint(DepthTimeTabTime, "|Time interval between shots");
        form->addRow(tr("Time interval:"), DepthTimeTabTime);
    }

    // Data.
    page(DataTab, "DataTab", "Data");
    {
        auto* grid = new QGridLayout(DataTab);
        auto directoryRow = [this, grid](int row, QLineEdit*& edit, QPushButton*& browse,
                                         const char* name, const char* browseName,
                                         const char* caption, const char* hint) {
            grid->addWidget(new QLabel(QString::fromUtf8(caption), DataTab), row, 0);
            edit = new QLineEdit(DataTab);
            edit->setObjectName(QString::fromLatin1(name));
            edit->setMinimumWidth(300);
            SetHint(edit, hint);
            grid->addWidget(edit, row, 1, 1, 2);
            browse = new QPushButton(tr("Browse"), DataTab);
            browse->setObjectName(QString::fromLatin1(browseName));
            SetHint(browse, "|Select directory");
            grid->addWidget(browse, row, 3);
        };
        directoryRow(0, DataTabDataDirectory, DataTabBrowseDataDirectory, "DataTabDataDirectory",
                     "DataTabBrowseDataDirectory",
                     "Data directory:", "|Default directory for opening data files");
        directoryRow(1, DataTabSyncDirectory, DataTabBrowseSyncDirectory, "DataTabSyncDirectory",
                     "DataTabBrowseSyncDirectory", "Linkade directory:",
                     "|Directory where data is transfer from Corvo during Linkade");
        DataTabProcLinkade = new QCheckBox(tr("Process data during Linkade"), DataTab);
        DataTabProcLinkade->setObjectName(QStringLiteral("DataTabProcLinkade"));
        grid->addWidget(DataTabProcLinkade, 2, 1, 1, 3);

        auto* format = new QGroupBox(DataTab);
        auto* formatGrid = new QGridLayout(format);
        DataTabDataFormatASCII = new QRadioButton(tr("ASCII"), format);
        DataTabDataFormatASCII->setObjectName(QStringLiteral("DataTabDataFormatASCII"));
        SetHint(DataTabDataFormatASCII, "|Results output as plain text");
        DataTabDataFormatWKS = new QRadioButton(tr("WKS Spreadsheet"), format);
        DataTabDataFormatWKS->setObjectName(QStringLiteral("DataTabDataFormatWKS"));
        SetHint(DataTabDataFormatWKS, "|Output in spreadsheet format");
        DataTabDataFormat = new QLineEdit(format);
        DataTabDataFormat->setObjectName(QStringLiteral("DataTabDataFormat"));
        SetHint(DataTabDataFormat, "|Data format for text output");
        FormatWizardButton = new QPushButton(tr("Format Wizard"), format);
        FormatWizardButton->setObjectName(QStringLiteral("FormatWizardButton"));
        formatGrid->addWidget(DataTabDataFormatASCII, 0, 0);
        formatGrid->addWidget(DataTabDataFormat, 0, 1);
        formatGrid->addWidget(FormatWizardButton, 0, 2);
        formatGrid->addWidget(DataTabDataFormatWKS, 1, 0);
        formatGrid->setColumnStretch(1, 1);
        grid->addWidget(format, 3, 0, 1, 4);

        DataTabHighRes = new QCheckBox(tr("High resolution output"), DataTab);
        DataTabHighRes->setObjectName(QStringLiteral("DataTabHighRes"));
        grid->addWidget(DataTabHighRes, 4, 1, 1, 3);

        grid->addWidget(new QLabel(tr("Threshold at which warning\nthat tool is getting full of "
                                      "data:"),
                                   DataTab),
                        5, 0, 1, 2);
        DataTabThreshold = NumberEdit(DataTab, "DataTabThreshold");
        DataTabThreshold->setEnabled(false);
        grid->addWidget(WithUnit(DataTab, DataTabThreshold, new QLabel(tr("%"), DataTab)), 5, 2, 1,
                        2);

        auto* defaults = new QHBoxLayout;
        DataSetMiningButton = new QPushButton(tr("Set Mining Defaults"), DataTab);
        DataSetMiningButton->setObjectName(QStringLiteral("DataSetMiningButton"));
        DataSetOilGasButton = new QPushButton(tr("Set Oil && Gas Defaults"), DataTab);
        DataSetOilGasButton->setObjectName(QStringLiteral("DataSetOilGasButton"));
        defaults->addStretch(1);
        defaults->addWidget(DataSetMiningButton);
        defaults->addWidget(DataSetOilGasButton);
        grid->addLayout(defaults, 6, 0, 1, 4);
        grid->setRowStretch(7, 1);
        grid->setColumnStretch(1, 1);
    }

    // Conventions.
    page(ConventionTab, "ConventionTab", "Conventions");
    {
        auto* grid = new QGridLayout(ConventionTab);
        ConventionTabZeroHorizontal = new QCheckBox(tr("Zero angle is horizontal"), ConventionTab);
        ConventionTabZeroHorizontal->setObjectName(QStringLiteral("ConventionTabZeroHorizontal"));
        SetHint(ConventionTabZeroHorizontal, "|Zero dip angle indicates horizontal hole");
        ConventionTabZeroAngleGroup = new TRadioGroup(tr("Zero angle"), tr("Zero angle down"),
                                                      tr("Zero angle up"), ConventionTab);
        ConventionTabZeroAngleGroup->setObjectName(QStringLiteral("ConventionTabZeroAngleGroup"));
        SetHint(ConventionTabZeroAngleGroup, "|Convention for zero angle");
        ConventionTabDipAngleGroup =
            new TRadioGroup(tr("Dip Angle"), tr("Positive down"), tr("Positive up"), ConventionTab);
        ConventionTabDipAngleGroup->setObjectName(QStringLiteral("ConventionTabDipAngleGroup"));
        SetHint(ConventionTabDipAngleGroup, "|Convention for dip angle");
        ConventionTabElevationGroup = new TRadioGroup(tr("Elevation"), tr("Increases upward"),
                                                      tr("Increases downward"), ConventionTab);
        ConventionTabElevationGroup->setObjectName(QStringLiteral("ConventionTabElevationGroup"));
        SetHint(ConventionTabElevationGroup, "|Convention for elevation");
        ConventionSetMiningButton = new QPushButton(tr("Set Mining Defaults"), ConventionTab);
        ConventionSetMiningButton->setObjectName(QStringLiteral("ConventionSetMiningButton"));
        ConventionSetOilGasButton = new QPushButton(tr("Set Oil && Gas Defaults"), ConventionTab);
        ConventionSetOilGasButton->setObjectName(QStringLiteral("ConventionSetOilGasButton"));
        grid->addWidget(ConventionTabZeroHorizontal, 0, 0, 1, 2);
        grid->addWidget(ConventionTabZeroAngleGroup, 1, 0);
        grid->addWidget(ConventionTabDipAngleGroup, 1, 1);
        grid->addWidget(ConventionTabElevationGroup, 2, 0);
        auto* defaults = new QVBoxLayout;
        defaults->addStretch(1);
        defaults->addWidget(ConventionSetMiningButton);
        defaults->addWidget(ConventionSetOilGasButton);
        grid->addLayout(defaults, 2, 1);
        grid->setRowStretch(3, 1);
    }

    // Units.
    page(UnitsTab, "UnitsTab", "Units");
    {
        auto* form = Form(UnitsTab);
        UnitsTabLength = new QComboBox(UnitsTab);
        UnitsTabLength->setObjectName(QStringLiteral("UnitsTabLength"));
        for (const char* item : velarn::kLengthUnitItems)
            UnitsTabLength->addItem(QString::fromLatin1(item));
        SetHint(UnitsTabLength, "|Unit for depth and displacement");
        UnitsTabAngle = new QComboBox(UnitsTab);
        UnitsTabAngle->setObjectName(QStringLiteral("UnitsTabAngle"));
        for (const char* item : velarn::kAngleUnitItems)
            UnitsTabAngle->addItem(QString::fromLatin1(item));
        SetHint(UnitsTabAngle, "|Unit for angles");
        form->addRow(tr("Length:"), UnitsTabLength);
        form->addRow(tr("Angle:"), UnitsTabAngle);
    }

    // Display/Printing.
    page(DisplayTab, "DisplayTab", "Display/Printing");
    {
        auto* layout = new QVBoxLayout(DisplayTab);
        DisplayTabEqualScales = new QCheckBox(tr("Use equal scales for profiles"), DisplayTab);
        DisplayTabEqualScales->setObjectName(QStringLiteral("DisplayTabEqualScales"));
        SetHint(DisplayTabEqualScales, "|Use equal horizontal scales for profile and plan views");
        DisplayTabWantUserIncrement =
            new QCheckBox(tr("User specified depth increment"), DisplayTab);
        DisplayTabWantUserIncrement->setObjectName(QStringLiteral("DisplayTabWantUserIncrement"));
        DisplayTabUserIncrement = NumberEdit(DisplayTab, "DisplayTabUserIncrement");
        DisplayTabLengthUnit = UnitLabel(DisplayTab, "DisplayTabLengthUnit");
        auto* incrementRow = new QFormLayout;
        incrementRow->addRow(tr("Depth increment for plotting:"),
                             WithUnit(DisplayTab, DisplayTabUserIncrement, DisplayTabLengthUnit));
        auto* printer = new QGroupBox(tr("Printer options"), DisplayTab);
        auto* printerLayout = new QVBoxLayout(printer);
        DisplayTabPrintColour = new QCheckBox(tr("Print in Colour"), printer);
        DisplayTabPrintColour->setObjectName(QStringLiteral("DisplayTabPrintColour"));
        SetHint(DisplayTabPrintColour, "|Print graphics in colour");
        printerLayout->addWidget(DisplayTabPrintColour);
        layout->addWidget(DisplayTabEqualScales);
        layout->addWidget(DisplayTabWantUserIncrement);
        layout->addLayout(incrementRow);
        layout->addWidget(printer);
        layout->addStretch(1);
    }

    // Magnetic QA.
    page(MagneticTab, "MagneticTab", "Magnetic QA");
    {
        auto* layout = new QVBoxLayout(MagneticTab);
        MagneticTabCheckField = new QCheckBox(tr("Check Field?"), MagneticTab);
        MagneticTabCheckField->setObjectName(QStringLiteral("MagneticTabCheckField"));
        SetHint(MagneticTabCheckField, "|Check to request Field Strength QA");
        MagneticTabField = NumberEdit(MagneticTab, "MagneticTabField");
        SetHint(MagneticTabField, "|Normal magnetic field strength");
        MagneticTabFieldDev = NumberEdit(MagneticTab, "MagneticTabFieldDev");
        SetHint(MagneticTabFieldDev, "|Persmissible deviation in field strength");
        auto* field = new QFormLayout;
        MagneticTabFieldFromModel = FromModelButton(MagneticTab, "MagneticTabFieldFromModel",
                                                    "The total field of the World Magnetic "
                                                    "Model for the site and the survey's date");
        MagneticTabDipFromModel = FromModelButton(
            MagneticTab, "MagneticTabDipFromModel",
            "The magnetic dip of the World Magnetic Model for the site and the survey's date");
        field->addRow(tr("Normal Field Strength:"),
                      WithUnit(MagneticTab, MagneticTabField, new QLabel(tr("nT"), MagneticTab),
                               MagneticTabFieldFromModel));
        field->addRow(tr("Permissible Deviation:"),
                      WithUnit(MagneticTab, MagneticTabFieldDev, new QLabel(tr("%"), MagneticTab)));

        MagneticTabCheckDip = new QCheckBox(tr("Check Dip?"), MagneticTab);
        MagneticTabCheckDip->setObjectName(QStringLiteral("MagneticTabCheckDip"));
        SetHint(MagneticTabCheckDip, "|Check to request magnetic dip angle QA");
        MagneticTabDip = NumberEdit(MagneticTab, "MagneticTabDip");
        SetHint(MagneticTabDip, "|Normal magnetic dip angle");
        MagneticTabDipDev = NumberEdit(MagneticTab, "MagneticTabDipDev");
        SetHint(MagneticTabDipDev, "|Permissible deviation in magnetic dip");
        MagneticTabDipUnit = UnitLabel(MagneticTab, "MagneticTabDipUnit");
        MagneticTabDipDevUnit = UnitLabel(MagneticTab, "MagneticTabDipDevUnit");
        auto* dip = new QFormLayout;
        dip->addRow(tr("Normal Magnetic Dip:"),
                    WithUnit(MagneticTab, MagneticTabDip, MagneticTabDipUnit,
                             MagneticTabDipFromModel));
        dip->addRow(tr("Permissible Deviation:"),
                    WithUnit(MagneticTab, MagneticTabDipDev, MagneticTabDipDevUnit));
        layout->addWidget(MagneticTabCheckField);
        layout->addLayout(field);
        layout->addSpacing(12);
        layout->addWidget(MagneticTabCheckDip);
        layout->addLayout(dip);
        MagneticTabModelNote = new QLabel(MagneticTab);
        MagneticTabModelNote->setObjectName(QStringLiteral("MagneticTabModelNote"));
        MagneticTabModelNote->setWordWrap(true);
        layout->addWidget(MagneticTabModelNote);
        CreateSiteGroup();
        layout->addWidget(SiteGroup);
        layout->addStretch(1);
    }

    for (QWidget* hidden : {HoleHeaderTab, CommTab, SurveyParamTab, DepthTimeTab})
        PageControl->setTabVisible(PageControl->indexOf(hidden), false);

    // Buttons.
    auto* buttons = new QHBoxLayout;
    SetupOK = new QPushButton(tr("OK"), this);
    SetupOK->setObjectName(QStringLiteral("SetupOK"));
    SetupOK->setDefault(true);
    SetupCancel = new QPushButton(tr("Cancel"), this);
    SetupCancel->setObjectName(QStringLiteral("SetupCancel"));
    SetupHelp = new QPushButton(tr("Help"), this);
    SetupHelp->setObjectName(QStringLiteral("SetupHelp"));
    buttons->addStretch(1);
    buttons->addWidget(SetupOK);
    buttons->addWidget(SetupCancel);
    buttons->addWidget(SetupHelp);
    outer->addLayout(buttons);

    // Handlers.
    for (QLineEdit* edit :
         {HoleHeaderTabClient, HoleHeaderTabSite, HoleHeaderTabDate, HoleHeaderTabOperator,
          HoleHeaderTabComment, SurveyParamTabDip, SurveyParamTabAzimuth, SurveyParamTabDeclination,
          DepthTimeTabDepth, DataTabDataDirectory, DataTabSyncDirectory, DataTabDataFormat,
          DataTabThreshold, DisplayTabUserIncrement})
        connect(edit, &QLineEdit::textChanged, this, &TSetupDialog::Modified);
    for (QComboBox* list : {CommTabCommPort, CommTabDumpSpeed, UnitsTabLength, UnitsTabAngle})
        connect(list, &QComboBox::currentIndexChanged, this, &TSetupDialog::Modified);
    connect(DepthTimeTabTime, &QTimeEdit::timeChanged, this, &TSetupDialog::Modified);
    for (QCheckBox* box :
         {DataTabHighRes, DataTabProcLinkade, DisplayTabPrintColour, DisplayTabEqualScales})
        connect(box, &QCheckBox::toggled, this, &TSetupDialog::Modified);
    for (TRadioGroup* group :
         {ConventionTabZeroAngleGroup, ConventionTabDipAngleGroup, ConventionTabElevationGroup})
        connect(group, &TRadioGroup::itemChanged, this, &TSetupDialog::Modified);

    // The leave checks run when the focus moves on (see eventFilter).
    for (QLineEdit* edit :
         {SurveyParamTabDip, SurveyParamTabAzimuth, SurveyParamTabDeclination, DepthTimeTabDepth,
          MagneticTabField, MagneticTabFieldDev, MagneticTabDip, MagneticTabDipDev,
          DataTabThreshold, DisplayTabUserIncrement, DataTabDataDirectory, DataTabSyncDirectory})
        edit->installEventFilter(this);

    // A new unit converts the shown values at once, so that OK never reads
    // an edit still in the old unit.
    connect(UnitsTabLength, &QComboBox::currentIndexChanged, this, [this] {
        if (!loading_) UnitsTabLengthExit();
    });
    connect(UnitsTabAngle, &QComboBox::currentIndexChanged, this, [this] {
        if (!loading_) UnitsTabAngleExit();
    });

    connect(DataTabBrowseDataDirectory, &QPushButton::clicked, this,
            [this] { BrowseDirectory(DataTabDataDirectory); });
    connect(DataTabBrowseSyncDirectory, &QPushButton::clicked, this,
            [this] { BrowseDirectory(DataTabSyncDirectory); });
    connect(MagneticTabCheckField, &QCheckBox::clicked, this,
            &TSetupDialog::MagneticTabCheckFieldClick);
    connect(MagneticTabCheckDip, &QCheckBox::clicked, this,
            &TSetupDialog::MagneticTabCheckDipClick);
    connect(DataTabDataFormatASCII, &QRadioButton::clicked, this,
            &TSetupDialog::DataTabDataFormatASCIIClick);
    connect(DataTabDataFormatWKS, &QRadioButton::clicked, this,
            &TSetupDialog::DataTabDataFormatWKSClick);
    connect(ConventionTabZeroHorizontal, &QCheckBox::clicked, this,
            &TSetupDialog::ConventionTabZeroHorizontalClick);
    connect(DisplayTabWantUserIncrement, &QCheckBox::clicked, this,
            &TSetupDialog::DisplayTabWantUserIncrementClick);
    for (QPushButton* b : {DataSetMiningButton, ConventionSetMiningButton})
        connect(b, &QPushButton::clicked, this, &TSetupDialog::ConventionSetMiningButtonClick);
    for (QPushButton* b : {DataSetOilGasButton, ConventionSetOilGasButton})
        connect(b, &QPushButton::clicked, this, &TSetupDialog::ConventionSetOilGasButtonClick);
    connect(FormatWizardButton, &QPushButton::clicked, this,
            &TSetupDialog::FormatWizardButtonClick);
    connect(SetupOK, &QPushButton::clicked, this, &TSetupDialog::SetupOKClick);
    connect(SetupCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(SetupHelp, &QPushButton::clicked, this, &TSetupDialog::SetupHelpClick);
}

void TSetupDialog::FormCreate() {
    loading_ = true;
    const velarn::SurveySettings& s = workspace_.settings;
    const velarn::SetupEntries e = velarn::LoadSetupEntries(s, workspace_.header);
    Work = velarn::LoadWorkingCopies(s, workspace_.header);

    MiningFlag = s.MiningMode;
    UnitsTabLength->setCurrentIndex(e.lengthUnitIndex);
    UnitsTabAngle->setCurrentIndex(e.angleUnitIndex);
    const QString angleUnit = UnitsTabAngle->currentText();
    const QString lengthUnit = UnitsTabLength->currentText();

    HoleHeaderTabClient->setText(Q(e.client));
    HoleHeaderTabSite->setText(Q(e.site));
    HoleHeaderTabDate->setText(Q(e.date));
    HoleHeaderTabOperator->setText(Q(e.operator_));
    HoleHeaderTabComment->setText(Q(e.comment));

    SurveyParamTabDip->setText(Q(e.plannedDip));
    SurveyParamTabAzimuth->setText(Q(e.plannedAzimuth));
    SurveyParamTabDeclination->setText(Q(e.declination));
    for (QLabel* unit : {SurveyParamTabDipUnit, SurveyParamTabAzimuthUnit,
                         SurveyParamTabDeclinationUnit, MagneticTabDipUnit, MagneticTabDipDevUnit})
        unit->setText(angleUnit);

    DepthTimeTabDepth->setText(Q(e.depthInterval));
    DepthTimeTabDepthUnit->setText(lengthUnit);
    DepthTimeTabTime->setTime(QTime(0, 0).addSecs(e.timeSeconds % 86400));

    MagneticTabCheckField->setChecked(e.checkField);
    MagneticTabField->setText(Q(e.magField));
    MagneticTabFieldDev->setText(Q(e.magFieldDev));
    MagneticTabField->setEnabled(e.checkField);
    MagneticTabFieldDev->setEnabled(e.checkField);
    MagneticTabCheckDip->setChecked(e.checkDip);
    MagneticTabDip->setText(Q(e.magDip));
    MagneticTabDipDev->setText(Q(e.magDipDev));
    MagneticTabDip->setEnabled(e.checkDip);
    MagneticTabDipDev->setEnabled(e.checkDip);

    DisplayTabPrintColour->setChecked(e.printColour);
    DisplayTabEqualScales->setChecked(e.equalScales);
    DisplayTabWantUserIncrement->setChecked(e.wantsUserIncrement);
    DisplayTabUserIncrement->setText(Q(e.userIncrement));
    DisplayTabUserIncrement->setEnabled(e.wantsUserIncrement);
    DisplayTabLengthUnit->setText(lengthUnit);

    CommTabCommPort->setCurrentIndex(e.portIndex);
    CommTabDumpSpeed->setCurrentIndex(e.dumpSpeedIndex);

    DataTabDataDirectory->setText(Q(e.dataDirectory));
    DataTabSyncDirectory->setText(Q(e.syncDirectory));
    DataTabDataFormatASCII->setChecked(e.ascii);
    DataTabDataFormatWKS->setChecked(!e.ascii);
    DataTabDataFormat->setEnabled(e.ascii);
    DataTabDataFormat->setText(Q(e.dataFormat));

    DataTabThreshold->setText(Q(velarn::ShownNumber(s.Threshold)));
    DataTabHighRes->setChecked(e.highRes);
    DataTabProcLinkade->setChecked(e.linkadeProc);
    ConventionTabZeroHorizontal->setChecked(e.zeroHorizontal);

    ConventionTabZeroAngleGroup->SetItemIndex(e.zeroAngleDown ? 0 : 1);
    ConventionTabZeroAngleGroup->setEnabled(!e.zeroHorizontal);
    ConventionTabDipAngleGroup->SetItemIndex(e.dipPosDown ? 0 : 1);
    ConventionTabDipAngleGroup->setEnabled(e.zeroHorizontal);
    ConventionTabElevationGroup->SetItemIndex(e.elevationPositiveUp ? 0 : 1);

    const std::optional<velarn::SiteLocation> site = velarn::LoadSiteLocation(store_);
    SiteLatitude->setText(site ? DegreesText(site->latitude) : QString());
    SiteLongitude->setText(site ? DegreesText(site->longitude) : QString());
    SiteHeight->setText(site ? Q(velarn::ShownNumber(std::round(site->height / Work.lengthFactor *
                                                                  1000) /
                                                       1000))
                             : QString());
    SiteHeightUnit->setText(lengthUnit);
    SiteUtmZone->setCurrentIndex(site && site->utmZone ? site->utmZone->zone : 0);
    SiteHemisphere->setCurrentIndex(site && site->utmZone && !site->utmZone->north ? 1 : 0);
    SiteNorthGroup->SetItemIndex(s.GridNorth ? 1 : 0);
    SiteChanged();

    ModifiedFlag = false;
    loading_ = false;
}

void TSetupDialog::showEvent(QShowEvent* event) {
    PageControl->setCurrentWidget(DataTab);
    QDialog::showEvent(event);
}

bool TSetupDialog::event(QEvent* event) {
    // The long hints go to the owner's status bar, as the main window's do.
    if (event->type() == QEvent::StatusTip && parentWidget() != nullptr) {
        QStatusTipEvent tip(static_cast<QStatusTipEvent*>(event)->tip());
        QCoreApplication::sendEvent(parentWidget(), &tip);
        return true;
    }
    return QDialog::event(event);
}

bool TSetupDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) {
        auto* edit = qobject_cast<QLineEdit*>(watched);
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        const bool moved = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                           reason == Qt::MouseFocusReason || reason == Qt::ShortcutFocusReason ||
                           reason == Qt::OtherFocusReason;
        // Cancel throws everything away, so it needs no check; OK checks
        // every field itself.
        QWidget* next = QApplication::focusWidget();
        if (edit != nullptr && moved && next != SetupCancel && next != SetupOK) {
            // Checked once the click or key that moved the focus is done, so
            // a message box never cuts into a button press.
            QPointer<QLineEdit> target = edit;
            QTimer::singleShot(0, this, [this, target] {
                if (!target || target->hasFocus() || !isVisible()) return;
                if (target == DataTabDataDirectory || target == DataTabSyncDirectory)
                    DirectoryExit(target);
                else
                    NumericFieldExit(target);
            });
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TSetupDialog::Modified() {
    if (!loading_) ModifiedFlag = true;
}

QLineEdit* TSetupDialog::EditOf(SetupField field) const {
    switch (field) {
        case SetupField::PlannedDip:
            return SurveyParamTabDip;
        case SetupField::PlannedAzimuth:
            return SurveyParamTabAzimuth;
        case SetupField::Declination:
            return SurveyParamTabDeclination;
        case SetupField::DepthInterval:
            return DepthTimeTabDepth;
        case SetupField::MagField:
            return MagneticTabField;
        case SetupField::MagFieldDev:
            return MagneticTabFieldDev;
        case SetupField::MagDip:
            return MagneticTabDip;
        case SetupField::MagDipDev:
            return MagneticTabDipDev;
        case SetupField::Threshold:
            return DataTabThreshold;
        case SetupField::UserIncrement:
            return DisplayTabUserIncrement;
    }
    return nullptr;
}

void TSetupDialog::FocusField(QLineEdit* edit) {
    // The user may have gone to another page meanwhile.
    for (int i = 0; i < PageControl->count(); ++i)
        if (PageControl->widget(i)->isAncestorOf(edit) && PageControl->isTabVisible(i))
            PageControl->setCurrentIndex(i);
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
}

bool TSetupDialog::NumericFieldExit(QLineEdit* edit) {
    std::optional<SetupField> field;
    for (SetupField f : {SetupField::PlannedDip, SetupField::PlannedAzimuth,
                         SetupField::Declination, SetupField::DepthInterval, SetupField::MagField,
                         SetupField::MagFieldDev, SetupField::MagDip, SetupField::MagDipDev,
                         SetupField::Threshold, SetupField::UserIncrement})
        if (EditOf(f) == edit) field = f;
    if (!field) return true;

    const velarn::FieldExit exit =
        velarn::LeaveSetupField(*field, edit->text().toStdString(), edit->isModified(), Work);
    if (exit.outcome != velarn::FieldExit::Accepted) {
        prompts_.ShowWarning(exit.outcome == velarn::FieldExit::InvalidNumber
                                 ? velarn::Message(velarn::kMsgInvalidNumber)
                                 : velarn::kMsgDepthIntervalPositive);
        FocusField(edit);
        return false;
    }
    if (exit.refill) edit->setText(Q(*exit.refill));  // also clears the edit's modified mark
    edit->setModified(false);
    if (exit.modified) ModifiedFlag = true;
    return true;
}

void TSetupDialog::RefillAngleEdits() {
    const double f = Work.angleFactor;
    MagneticTabDip->setText(Q(velarn::ShownNumber(Work.magDip / f)));
    MagneticTabDipDev->setText(Q(velarn::ShownNumber(Work.magDipDev / f)));
    SurveyParamTabDip->setText(Q(velarn::ShownNumber(Work.plannedDip / f)));
    SurveyParamTabAzimuth->setText(Q(velarn::ShownNumber(Work.plannedAzimuth / f)));
    SurveyParamTabDeclination->setText(Q(velarn::ShownNumber(Work.declination / f)));
}

void TSetupDialog::UnitsTabAngleExit() {
    Work.angleFactor = velarn::AngleFactorOfItem(UnitsTabAngle->currentText().toStdString());
    RefillAngleEdits();
    for (QLabel* unit : {SurveyParamTabDipUnit, SurveyParamTabAzimuthUnit,
                         SurveyParamTabDeclinationUnit, MagneticTabDipUnit, MagneticTabDipDevUnit})
        unit->setText(UnitsTabAngle->currentText());
    SiteChanged();
}

void TSetupDialog::UnitsTabLengthExit() {
    const double before = Work.lengthFactor;
    Work.lengthFactor = velarn::LengthFactorOfItem(UnitsTabLength->currentText().toStdString());
    if (const auto height = velarn::EnteredNumber(SiteHeight->text().toStdString()))
        SiteHeight->setText(
            Q(velarn::ShownNumber(std::round(*height * before / Work.lengthFactor * 1000) / 1000)));
    SiteHeightUnit->setText(UnitsTabLength->currentText());
    DepthTimeTabDepth->setText(Q(velarn::ShownNumber(Work.depthInterval / Work.lengthFactor)));
    DepthTimeTabDepthUnit->setText(UnitsTabLength->currentText());
}

bool TSetupDialog::DirectoryExit(QLineEdit* edit) {
    std::string text = edit->text().toStdString();
    const bool accepted = velarn::CheckDirectoryEntry(text, prompts_);
    if (Q(text) != edit->text()) edit->setText(Q(text));
    if (!accepted) {
        FocusField(edit);
        return false;
    }
    return true;
}

void TSetupDialog::BrowseDirectory(QLineEdit* edit) {
    QFileDialog chooser(this, tr("Select directory"), edit->text());
    chooser.setFileMode(QFileDialog::Directory);
    chooser.setOption(QFileDialog::ShowDirsOnly);
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.resize(720, 480);
    // A start that is not a directory opens where the chooser would anyway.
    if (!QFileInfo(edit->text()).isDir()) chooser.setDirectory(QString());
    if (chooser.exec() == QDialog::Accepted && !chooser.selectedFiles().isEmpty())
        edit->setText(chooser.selectedFiles().constFirst());
    DirectoryExit(edit);
}

void TSetupDialog::MagneticTabCheckFieldClick() {
    const bool on = MagneticTabCheckField->isChecked();
    MagneticTabField->setEnabled(on);
    MagneticTabFieldDev->setEnabled(on);
    if (!on) MagneticTabFieldDev->setText(QStringLiteral("0"));
    ModifiedFlag = true;
}

void TSetupDialog::MagneticTabCheckDipClick() {
    const bool on = MagneticTabCheckDip->isChecked();
    MagneticTabDip->setEnabled(on);
    MagneticTabDipDev->setEnabled(on);
    if (!on) {
        MagneticTabDipDev->setText(QStringLiteral("0"));
        Work.magDipDev = 0;
    }
    ModifiedFlag = true;
}

void TSetupDialog::DataTabDataFormatASCIIClick() {
    DataTabDataFormat->setEnabled(DataTabDataFormatASCII->isChecked());
    ModifiedFlag = true;
}

void TSetupDialog::DataTabDataFormatWKSClick() {
    DataTabDataFormat->setEnabled(!DataTabDataFormatWKS->isChecked());
    ModifiedFlag = true;
}

void TSetupDialog::ConventionTabZeroHorizontalClick() {
    const bool horizontal = ConventionTabZeroHorizontal->isChecked();
    ConventionTabZeroAngleGroup->setEnabled(!horizontal);
    ConventionTabDipAngleGroup->setEnabled(horizontal);
    ModifiedFlag = true;
}

void TSetupDialog::DisplayTabWantUserIncrementClick() {
    DisplayTabUserIncrement->setEnabled(DisplayTabWantUserIncrement->isChecked());
    ModifiedFlag = true;
}

void TSetupDialog::ApplyDefaults(const velarn::DefaultSet& set) {
    ConventionTabZeroAngleGroup->SetItemIndex(set.zeroAngleDown ? 0 : 1);
    ConventionTabDipAngleGroup->SetItemIndex(set.dipPosDown ? 0 : 1);
    ConventionTabElevationGroup->SetItemIndex(set.elevationPositiveUp ? 0 : 1);
    ConventionTabZeroHorizontal->setChecked(set.zeroHorizontal);
    MiningFlag = set.miningFlag;
    DataTabDataFormat->setText(QString::fromLatin1(set.dataFormat));
    ConventionTabZeroHorizontalClick();
}

void TSetupDialog::ConventionSetMiningButtonClick() {
    ApplyDefaults(velarn::MiningDefaults());
}

void TSetupDialog::ConventionSetOilGasButtonClick() {
    ApplyDefaults(velarn::OilGasDefaults());
}

void TSetupDialog::FormatWizardButtonClick() {
    TFormatDialog wizard(*this, *DataTabDataFormat, workspace_.settings.MiningMode,
                         [this] { Modified(); });
    wizard.exec();
}

velarn::SetupEntries TSetupDialog::CollectEntries() const {
    velarn::SetupEntries e;
    auto text = [](const QLineEdit* edit) { return edit->text().toStdString(); };
    e.lengthUnitIndex = UnitsTabLength->currentIndex();
    e.angleUnitIndex = UnitsTabAngle->currentIndex();
    e.client = text(HoleHeaderTabClient);
    e.site = text(HoleHeaderTabSite);
    e.date = text(HoleHeaderTabDate);
    e.operator_ = text(HoleHeaderTabOperator);
    e.comment = text(HoleHeaderTabComment);
    e.plannedDip = text(SurveyParamTabDip);
    e.plannedAzimuth = text(SurveyParamTabAzimuth);
    e.declination = text(SurveyParamTabDeclination);
    e.checkField = MagneticTabCheckField->isChecked();
    e.checkDip = MagneticTabCheckDip->isChecked();
    e.magField = text(MagneticTabField);
    e.magFieldDev = text(MagneticTabFieldDev);
    e.magDip = text(MagneticTabDip);
    e.magDipDev = text(MagneticTabDipDev);
    e.dumpSpeedIndex = CommTabDumpSpeed->currentIndex();
    e.portIndex = CommTabCommPort->currentIndex();
    e.dataDirectory = text(DataTabDataDirectory);
    e.syncDirectory = text(DataTabSyncDirectory);
    e.ascii = DataTabDataFormatASCII->isChecked();
    e.dataFormat = text(DataTabDataFormat);
    e.highRes = DataTabHighRes->isChecked();
    e.linkadeProc = DataTabProcLinkade->isChecked();
    e.miningFlag = MiningFlag;
    e.zeroHorizontal = ConventionTabZeroHorizontal->isChecked();
    e.zeroAngleDown = ConventionTabZeroAngleGroup->ItemIndex() == 0;
    e.dipPosDown = ConventionTabDipAngleGroup->ItemIndex() == 0;
    e.elevationPositiveUp = ConventionTabElevationGroup->ItemIndex() == 0;
    e.depthInterval = text(DepthTimeTabDepth);
    e.timeSeconds = velarn::SecondsOfTimeOfDay(DepthTimeTabTime->time().msecsSinceStartOfDay());
    e.printColour = DisplayTabPrintColour->isChecked();
    e.equalScales = DisplayTabEqualScales->isChecked();
    e.wantsUserIncrement = DisplayTabWantUserIncrement->isChecked();
    e.userIncrement = text(DisplayTabUserIncrement);
    return e;
}

bool TSetupDialog::LeaveFocusedField() {
    // Enter takes OK without leaving the field: its check runs now.
    auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    if (edit == nullptr || !isAncestorOf(edit)) return true;
    if (edit == DataTabDataDirectory || edit == DataTabSyncDirectory) return DirectoryExit(edit);
    return NumericFieldExit(edit);
}

void TSetupDialog::SetupOKClick() {
    if (!LeaveFocusedField()) return;
    if (!ModifiedFlag) {
        accept();
        return;
    }
    const velarn::SetupEntries entries = CollectEntries();
    if (const auto problem = velarn::CheckSetupEntries(entries)) {
        prompts_.ShowWarning(problem->message);
        FocusField(EditOf(problem->field));
        return;
    }
    // The site is checked before anything is written, like the numbers.
    const velarn::SiteEntriesResult site =
        velarn::ReadSiteEntries(CollectSiteEntries(), Work.lengthFactor);
    if (!site.problem.empty()) {
        prompts_.ShowWarning(site.problem);
        FocusField(site.field == 0 ? SiteLatitude : site.field == 1 ? SiteLongitude : SiteHeight);
        return;
    }
    velarn::StoreSetupEntries(entries, workspace_.settings, workspace_.header, store_);
    velarn::SaveSiteLocation(store_, site.site);
    workspace_.settings.GridNorth = SiteNorthGroup->ItemIndex() == 1;
    velarn::SaveNorthReference(store_, workspace_.settings.GridNorth);
    velarn::ApplySiteConvergence(site.site, workspace_.settings);
    if (onStored) onStored();
    accept();
}

void TSetupDialog::CreateSiteGroup() {
    SiteGroup = new QGroupBox(tr("Site"), MagneticTab);
    SiteGroup->setObjectName(QStringLiteral("SiteGroup"));
    auto* form = new QFormLayout(SiteGroup);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    SiteLatitude = NumberEdit(SiteGroup, "SiteLatitude");
    SiteLongitude = NumberEdit(SiteGroup, "SiteLongitude");
    SiteHeight = NumberEdit(SiteGroup, "SiteHeight");
    SetHint(SiteLatitude, "|Latitude of the site in degrees, north positive");
    SetHint(SiteLongitude, "|Longitude of the site in degrees, east positive");
    SetHint(SiteHeight, "|Height of the site above the WGS84 ellipsoid");
    SiteHeightUnit = UnitLabel(SiteGroup, "SiteHeightUnit");
    form->addRow(tr("Latitude:"),
                 WithUnit(SiteGroup, SiteLatitude, new QLabel(tr("degrees north"), SiteGroup)));
    form->addRow(tr("Longitude:"),
                 WithUnit(SiteGroup, SiteLongitude, new QLabel(tr("degrees east"), SiteGroup)));
    form->addRow(tr("Height above ellipsoid:"), WithUnit(SiteGroup, SiteHeight, SiteHeightUnit));

    SiteUtmZone = new QComboBox(SiteGroup);
    SiteUtmZone->setObjectName(QStringLiteral("SiteUtmZone"));
    SiteUtmZone->addItem(tr("None"));
    for (int zone = 1; zone <= 60; ++zone) SiteUtmZone->addItem(QString::number(zone));
    SetHint(SiteUtmZone, "|UTM zone of the collar coordinates, when they are UTM");
    SiteHemisphere = new QComboBox(SiteGroup);
    SiteHemisphere->setObjectName(QStringLiteral("SiteHemisphere"));
    SiteHemisphere->addItems({tr("North"), tr("South")});
    form->addRow(tr("Collar in UTM zone:"), WithUnit(SiteGroup, SiteUtmZone, SiteHemisphere));
    SiteConvergence = new QLabel(SiteGroup);
    SiteConvergence->setObjectName(QStringLiteral("SiteConvergence"));
    form->addRow(tr("Grid convergence:"), SiteConvergence);
    SiteNorthGroup = new TRadioGroup(tr("Azimuths referenced to"), tr("True north"),
                                     tr("Grid north"), SiteGroup);
    SiteNorthGroup->setObjectName(QStringLiteral("SiteNorthGroup"));
    SetHint(SiteNorthGroup,
            "|Grid north takes the grid convergence off the declination (collar in UTM)");
    form->addRow(SiteNorthGroup);

    for (QLineEdit* edit : {SiteLatitude, SiteLongitude, SiteHeight})
        connect(edit, &QLineEdit::textChanged, this, [this] {
            Modified();
            SiteChanged();
        });
    for (QComboBox* list : {SiteUtmZone, SiteHemisphere})
        connect(list, &QComboBox::currentIndexChanged, this, [this] {
            Modified();
            SiteChanged();
        });
    connect(SiteNorthGroup, &TRadioGroup::itemChanged, this, &TSetupDialog::Modified);
    connect(MagneticTabFieldFromModel, &QPushButton::clicked, this,
            &TSetupDialog::FieldFromModelClick);
    connect(MagneticTabDipFromModel, &QPushButton::clicked, this,
            &TSetupDialog::DipFromModelClick);
}

velarn::SiteEntries TSetupDialog::CollectSiteEntries() const {
    velarn::SiteEntries e;
    e.latitude = SiteLatitude->text().toStdString();
    e.longitude = SiteLongitude->text().toStdString();
    e.height = SiteHeight->text().toStdString();
    e.utmZone = SiteUtmZone->currentIndex();
    e.north = SiteHemisphere->currentIndex() == 0;
    return e;
}

void TSetupDialog::SiteChanged() {
    const velarn::SiteEntriesResult read =
        velarn::ReadSiteEntries(CollectSiteEntries(), Work.lengthFactor);
    const bool zone = SiteUtmZone->currentIndex() > 0;
    SiteHemisphere->setEnabled(zone);
    SiteNorthGroup->setEnabled(zone);
    if (!zone) {
        SiteConvergence->setText(tr("none (no UTM zone)"));
        return;
    }
    if (!read.site) {
        SiteConvergence->setText(tr("needs the latitude and longitude"));
        return;
    }
    const std::optional<double> convergence = velarn::SiteConvergence(*read.site);
    SiteConvergence->setText(
        convergence ? Q(velarn::FormatFixed(*convergence / Work.angleFactor, 3)) + QLatin1Char(' ') +
                          UnitsTabAngle->currentText()
                    : tr("the site is too far from this zone"));
}

std::optional<velarn::GeomagneticField> TSetupDialog::ModelField() {
    const velarn::SiteEntriesResult read =
        velarn::ReadSiteEntries(CollectSiteEntries(), Work.lengthFactor);
    if (!read.problem.empty()) {
        prompts_.ShowWarning(read.problem);
        FocusField(read.field == 0 ? SiteLatitude : read.field == 1 ? SiteLongitude : SiteHeight);
        return std::nullopt;
    }
    if (!read.site) {
        prompts_.ShowWarning("No site location is set: enter the latitude and longitude of the "
                             "site in the Site group first.");
        FocusField(SiteLatitude);
        return std::nullopt;
    }
    // The survey's date; with none at all (no survey open) the model is
    // read for today, and the note says so.
    std::string date = HoleHeaderTabDate->text().trimmed().toStdString();
    const bool today = date.empty();
    if (today) date = QDate::currentDate().toString(Qt::ISODate).toStdString();
    const velarn::SiteField result = velarn::FieldAtSite(read.site, date);
    if (!result.field) {
        prompts_.ShowWarning(result.problem);
        return std::nullopt;
    }
    const velarn::GeomagneticField& f = *result.field;
    const QString angleUnit = UnitsTabAngle->currentText();
    MagneticTabModelNote->setText(
        tr("World Magnetic Model for %1%2: total field %3 nT, dip %4 %6, declination %5 %6")
            .arg(Q(date), today ? tr(" (today: no survey date)") : QString())
            .arg(Q(velarn::FormatFixed(f.totalField, 0)))
            .arg(Q(velarn::FormatFixed(f.dip / Work.angleFactor, 2)))
            .arg(Q(velarn::FormatFixed(f.declination / Work.angleFactor, 2)), angleUnit));
    if (f.outsideModelYears) prompts_.ShowWarning(velarn::ModelYearsWarning(f));
    return f;
}

void TSetupDialog::FieldFromModelClick() {
    const std::optional<velarn::GeomagneticField> field = ModelField();
    if (!field) return;
    MagneticTabField->setText(Q(velarn::ShownNumber(std::round(field->totalField))));
    MagneticTabField->setModified(true);
    NumericFieldExit(MagneticTabField);
}

void TSetupDialog::DipFromModelClick() {
    const std::optional<velarn::GeomagneticField> field = ModelField();
    if (!field) return;
    // The sign the reduction will give, by the conventions page as it is now.
    velarn::SurveySettings convention;
    convention.DipPosDown = ConventionTabDipAngleGroup->ItemIndex() == 0;
    const double dip = velarn::DipNormalFromModel(*field, convention) / Work.angleFactor;
    MagneticTabDip->setText(Q(velarn::ShownNumber(std::round(dip * 100) / 100)));
    MagneticTabDip->setModified(true);
    NumericFieldExit(MagneticTabDip);
}

void TSetupDialog::SetupHelpClick() {
    prompts_.ShowInformation("Help not available", "Help not yet implemented here");
}
