/*
 * Builds the setup window's controls and connects them to their handlers; no setting is loaded,
 * checked or stored here. TRadioGroup turns two radio buttons into one index with one signal per
 * change. CreateControls fills the dialog's public pointers page by page, has CreateSiteGroup add
 * the site part of the magnetic page, hides four pages and connects the signals last. Value
 * signals lead to Modified whether the user or code made the change, while clicked signals start
 * the handlers meant for the user's own clicks. The loading_ flag keeps the unit lists from
 * converting values during a load.
 */
#include "app/dialogs/setup_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <cmath>

#include "app/common/qt_text.h"
#include "app/dialogs/format_dialog.h"
#include "core/common/messages.h"
#include "core/magnetics/geomag.h"
#include "core/survey/header_edit.h"

#include "app/common/qt_text.h"
#include "app/dialogs/setup_controls.h"
#include "core/common/messages.h"

using namespace setup_controls;
using velarn::SetupField;

// The pages of the setup dialog and what their controls are wired to.

TRadioGroup::TRadioGroup(const QString& caption, const QString& first, const QString& second,
                         QWidget* parent)
    : QGroupBox(caption, parent) {
    // Both buttons are children of the group box, so Qt deletes them with it and, as they share a
    // parent, checking one unchecks the other. Neither is checked at first.
    auto* layout = new QVBoxLayout(this);
    items_[0] = new QRadioButton(first, this);
    items_[1] = new QRadioButton(second, this);
    for (QRadioButton* item : items_) {
        layout->addWidget(item);
        // A switch toggles both buttons, one off and one on. Passing on only the "on" gives one
        // itemChanged per switch: going from the first to the second, the first button's "off" is
        // dropped and the second's "on" is sent.
        connect(item, &QRadioButton::toggled, this, [this](bool on) {
            if (on) emit itemChanged();
        });
    }
}

// -1 means that no choice was made yet; once a button is checked, a click can only move the choice
// to the other. A caller that just compares with 0 treats -1 like 1, as DipFromModelClick does.
int TRadioGroup::ItemIndex() const {
    if (items_[0]->isChecked()) return 0;
    if (items_[1]->isChecked()) return 1;
    return -1;
}

// Any index but 0 selects the second button, so a -1 read from an unset group would come back as
// 1. The change goes through toggled, so itemChanged follows here too, unless that button was
// already checked.
void TRadioGroup::SetItemIndex(int index) {
    items_[index == 0 ? 0 : 1]->setChecked(true);
}

// Runs before anything else touches the control pointers, which are null until their page is
// built. The lists are filled before their signals are connected, because adding the first item to
// an empty combo box already changes its current index and would call the handlers in the middle
// of the build.
void TSetupDialog::CreateControls() {
    auto* outer = new QVBoxLayout(this);
    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    // Every shown tab's caption stays readable: the dialog is as wide as its tabs.
    PageControl->tabBar()->setUsesScrollButtons(false);
    outer->addWidget(PageControl);

    // Takes the tab pointer by reference, so the call sets the dialog's member. Tabs are appended,
    // so the order of the calls is the order of the indexes: Hole Header is 0, Data is 4 and
    // Magnetic QA is 8.
    auto page = [this](QWidget*& tab, const char* name, const char* caption) {
        tab = new QWidget(PageControl);
        tab->setObjectName(QString::fromLatin1(name));
        PageControl->addTab(tab, QString::fromUtf8(caption));
    };

    // Hole Header (hidden).
    page(HoleHeaderTab, "HoleHeaderTab", "Hole Header");
    {
        auto* form = Form(HoleHeaderTab);
        // The five header edits differ only in name, caption and hint, so a limit changed here
        // applies to all of them.
        auto edit = [this, form](QLineEdit*& e, const char* name, const char* caption,
                                 const char* hint) {
            e = new QLineEdit(HoleHeaderTab);
            e->setObjectName(QString::fromLatin1(name));
            // Typing stops at 39 characters, and text set by code is cut to that length as well.
            // The minimum width of 40 average characters leaves room for a full entry.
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
        // The list index is one less than the port number: COM1 is index 0 and COM4 is index 3.
        CommTabCommPort->addItems({"COM1", "COM2", "COM3", "COM4"});
        CommTabCommPort->setEnabled(false);
        SetHint(CommTabCommPort, "|Specify serial port");
        form->addRow(tr("Port:"), CommTabCommPort);
        CommTabDumpSpeed = new QComboBox(CommTab);
        CommTabDumpSpeed->setObjectName(QStringLiteral("CommTabDumpSpeed"));
        // Index and shown number are the same here, 0 to 9, so the current index can serve as the
        // speed itself. Adding an item in front would break that.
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
        // The unit labels are made without a text, because the unit depends on the choice on the
        // Units page. Where the unit is fixed, as for nT and %, a plain label is used instead.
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
        // The empty caption puts this note into the field column, right under the declination it
        // explains.
        form->addRow(QString(), new QLabel(tr("(east of north reference)"), SurveyParamTab));
    }

    // Depth/Time Interval (hidden).
    page(DepthTimeTab, "DepthTimeTab", "Depth/Time Interval");
    {
        auto* form = Form(DepthTimeTab);
        DepthTimeTabDepth = NumberEdit(DepthTimeTab, "DepthTimeTabDepth");
        // The edit starts disabled, and nothing in this function enables it. It is still connected
        // and filtered below like the other numeric edits.
        DepthTimeTabDepth->setEnabled(false);
        SetHint(DepthTimeTabDepth, "|Depth interval between shots");
        DepthTimeTabDepthUnit = UnitLabel(DepthTimeTab, "DepthTimeTabDepthUnit");
        form->addRow(tr("Depth interval:"),
                     WithUnit(DepthTimeTab, DepthTimeTabDepth, DepthTimeTabDepthUnit));
        DepthTimeTabTime = new QTimeEdit(DepthTimeTab);
        DepthTimeTabTime->setObjectName(QStringLiteral("DepthTimeTabTime"));
        // A time of day stands for the interval, so the longest one that can be entered is
        // 23:59:59.
        DepthTimeTabTime->setDisplayFormat(QStringLiteral("HH:mm:ss"));
        DepthTimeTabTime->setEnabled(false);
        SetHint(DepthTimeTabTime, "|Time interval between shots");
        form->addRow(tr("Time interval:"), DepthTimeTabTime);
    }

    // Data.
    page(DataTab, "DataTab", "Data");
    {
        auto* grid = new QGridLayout(DataTab);
        // A directory row fills four grid columns: the caption in 0, the edit across 1 and 2, the
        // button in 3. The rows below have to fit the same columns. Edit and button come back
        // through the reference parameters, and the button is connected further down, when both
        // exist.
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

        // The two format buttons get this box as their parent, which makes them exclusive between
        // themselves and independent of radio buttons elsewhere in the dialog. The box has no
        // title and spans all four columns.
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
        // The spare width goes to the format text, since a format line can be long, and the
        // buttons beside it keep their size.
        formatGrid->setColumnStretch(1, 1);
        grid->addWidget(format, 3, 0, 1, 4);

        DataTabHighRes = new QCheckBox(tr("High resolution output"), DataTab);
        DataTabHighRes->setObjectName(QStringLiteral("DataTabHighRes"));
        grid->addWidget(DataTabHighRes, 4, 1, 1, 3);

        grid->addWidget(new QLabel(tr("Threshold at which warning\nthat tool is getting full of "
                                      "data:"),
                                   DataTab),
                        5, 0, 1, 2);
        // The threshold is a percentage and starts disabled, like the depth interval. Its caption
        // takes columns 0 and 1 and the edit with its unit takes 2 and 3.
        DataTabThreshold = NumberEdit(DataTab, "DataTabThreshold");
        DataTabThreshold->setEnabled(false);
        grid->addWidget(WithUnit(DataTab, DataTabThreshold, new QLabel(tr("%"), DataTab)), 5, 2, 1,
                        2);

        // The layout has no parent yet; addLayout below hands it to the grid. The stretch in front
        // pushes both buttons to the right edge.
        auto* defaults = new QHBoxLayout;
        DataSetMiningButton = new QPushButton(tr("Set Mining Defaults"), DataTab);
        DataSetMiningButton->setObjectName(QStringLiteral("DataSetMiningButton"));
        // In a button text a single & marks the shortcut letter, so the doubled one is needed to
        // show "Oil & Gas".
        DataSetOilGasButton = new QPushButton(tr("Set Oil && Gas Defaults"), DataTab);
        DataSetOilGasButton->setObjectName(QStringLiteral("DataSetOilGasButton"));
        defaults->addStretch(1);
        defaults->addWidget(DataSetMiningButton);
        defaults->addWidget(DataSetOilGasButton);
        grid->addLayout(defaults, 6, 0, 1, 4);
        // Rows 0 to 6 are in use, so the empty row 7 takes the spare height and keeps the controls
        // together at the top. A new row has to go before it, with this number moved on.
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
        // In the three groups the first caption is index 0 and the second is index 1. Code reads
        // the convention by that index, so swapping two captions would turn its meaning round
        // without any error.
        ConventionTabZeroAngleGroup = new TRadioGroup(tr("Zero angle"), tr("Zero angle down"),
                                                      tr("Zero angle up"), ConventionTab);
        ConventionTabZeroAngleGroup->setObjectName(QStringLiteral("ConventionTabZeroAngleGroup"));
        SetHint(ConventionTabZeroAngleGroup, "|Convention for zero angle");
        // Index 0 is positive down. DipFromModelClick relies on this when it picks the sign of the
        // model's dip.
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
        // The default buttons share the cell beside the elevation group, and the stretch above
        // them keeps them at its lower edge.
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
        // The items come from core's list in its own order, so an index in the combo box is the
        // position in that list. Keep the list unsorted, and add units in core rather than here.
        for (const char* item : velarn::kLengthUnitItems)
            UnitsTabLength->addItem(QString::fromLatin1(item));
        SetHint(UnitsTabLength, "|Unit for depth and displacement");
        UnitsTabAngle = new QComboBox(UnitsTab);
        UnitsTabAngle->setObjectName(QStringLiteral("UnitsTabAngle"));
        // The text of the current item is also used as the unit behind the convergence and in the
        // model note, so it has to read well after a number.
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
        // This form layout is only there to line up the caption with its edit; addLayout below
        // gives it to the page's layout, which then owns it.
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
        // The field and dip forms are created without a parent and join the page only at the
        // addLayout calls below. The rows can therefore be filled in any order, but the checkbox,
        // form, checkbox, form sequence is set there.
        auto* field = new QFormLayout;
        // Both model buttons are made here, since they sit in the rows of this page, but
        // CreateSiteGroup connects them.
        MagneticTabFieldFromModel = FromModelButton(MagneticTab, "MagneticTabFieldFromModel",
                                                    "The total field of the World Magnetic "
                                                    "Model for the site and the survey's date");
        MagneticTabDipFromModel = FromModelButton(
            MagneticTab, "MagneticTabDipFromModel",
            "The magnetic dip of the World Magnetic Model for the site and the survey's date");
        field->addRow(tr("Normal Field Strength:"),
                      WithUnit(MagneticTab, MagneticTabField, new QLabel(tr("nT"), MagneticTab),
                               MagneticTabFieldFromModel));
        // The permitted deviation of the field is a percentage, while that of the dip further down
        // is an angle in the display unit. The two edits must not be treated alike when units
        // change.
        field->addRow(tr("Permissible Deviation:"),
                      WithUnit(MagneticTab, MagneticTabFieldDev, new QLabel(tr("%"), MagneticTab)));

        MagneticTabCheckDip = new QCheckBox(tr("Check Dip?"), MagneticTab);
        MagneticTabCheckDip->setObjectName(QStringLiteral("MagneticTabCheckDip"));
        SetHint(MagneticTabCheckDip, "|Check to request magnetic dip angle QA");
        MagneticTabDip = NumberEdit(MagneticTab, "MagneticTabDip");
        SetHint(MagneticTabDip, "|Normal magnetic dip angle");
        MagneticTabDipDev = NumberEdit(MagneticTab, "MagneticTabDipDev");
        SetHint(MagneticTabDipDev, "|Permissible deviation in magnetic dip");
        // Dip and deviation each have a label of their own, and both have to be updated when the
        // angle unit changes.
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
        // The note stays empty until ModelField writes to it. Its text is one long sentence, and
        // without wrapping it would force the whole dialog wider.
        MagneticTabModelNote->setWordWrap(true);
        layout->addWidget(MagneticTabModelNote);
        // This has to come after the page and both model buttons exist, because the site group
        // uses the page as its parent and connects the buttons. It sets SiteGroup, which the next
        // line places.
        CreateSiteGroup();
        layout->addWidget(SiteGroup);
        layout->addStretch(1);
    }

    // Hidden pages keep their index and their controls, so the rest of the dialog can still fill
    // and read them. ModelField, for one, takes the survey's date from the hidden Hole Header
    // page. Removing a page instead would shift the indexes after it.
    for (QWidget* hidden : {HoleHeaderTab, CommTab, SurveyParamTab, DepthTimeTab})
        PageControl->setTabVisible(PageControl->indexOf(hidden), false);

    // Buttons.
    auto* buttons = new QHBoxLayout;
    SetupOK = new QPushButton(tr("OK"), this);
    SetupOK->setObjectName(QStringLiteral("SetupOK"));
    // As the default button, OK is also clicked by Enter in an edit. The focus does not move then,
    // so the edit's focus-out has not happened when SetupOKClick starts.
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
    // The unit lists are connected twice, here and to their conversion below. Qt calls the slots
    // in the order they were connected, so Modified runs before the values are converted.
    for (QComboBox* list : {CommTabCommPort, CommTabDumpSpeed, UnitsTabLength, UnitsTabAngle})
        connect(list, &QComboBox::currentIndexChanged, this, &TSetupDialog::Modified);
    connect(DepthTimeTabTime, &QTimeEdit::timeChanged, this, &TSetupDialog::Modified);
    // toggled also fires when code sets a box, so Modified is called while the controls are being
    // loaded and when defaults change them, just as textChanged does for the edits.
    for (QCheckBox* box :
         {DataTabHighRes, DataTabProcLinkade, DisplayTabPrintColour, DisplayTabEqualScales})
        connect(box, &QCheckBox::toggled, this, &TSetupDialog::Modified);
    // The groups already reduce a switch to one signal, so Modified runs once and not once per
    // button.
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
        // During a load the list is set by code and the edits get their values from the same load.
        // Converting them here as well would scale numbers that are not in the old unit.
        if (!loading_) UnitsTabLengthExit();
    });
    // The same guard for angles; the conversion runs only for a change made outside a load.
    connect(UnitsTabAngle, &QComboBox::currentIndexChanged, this, [this] {
        if (!loading_) UnitsTabAngleExit();
    });

    // The lambdas tell the shared BrowseDirectory which edit belongs to the pressed button.
    connect(DataTabBrowseDataDirectory, &QPushButton::clicked, this,
            [this] { BrowseDirectory(DataTabDataDirectory); });
    connect(DataTabBrowseSyncDirectory, &QPushButton::clicked, this,
            [this] { BrowseDirectory(DataTabSyncDirectory); });
    // clicked is used from here on instead of toggled, because setChecked does not send it.
    // Loading the controls therefore does not run these handlers, and whatever depends on a box or
    // button has to be brought up to date separately after a load.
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
    // The Data and Conventions pages each have a button for the mining defaults, and both run the
    // same handler, so the result does not depend on the page it was pressed on.
    for (QPushButton* b : {DataSetMiningButton, ConventionSetMiningButton})
        connect(b, &QPushButton::clicked, this, &TSetupDialog::ConventionSetMiningButtonClick);
    for (QPushButton* b : {DataSetOilGasButton, ConventionSetOilGasButton})
        connect(b, &QPushButton::clicked, this, &TSetupDialog::ConventionSetOilGasButtonClick);
    connect(FormatWizardButton, &QPushButton::clicked, this,
            &TSetupDialog::FormatWizardButtonClick);
    // OK goes to its own handler and not to accept, so the dialog stays open unless that handler
    // closes it.
    connect(SetupOK, &QPushButton::clicked, this, &TSetupDialog::SetupOKClick);
    // Cancel rejects directly and passes through none of the dialog's own handlers.
    connect(SetupCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(SetupHelp, &QPushButton::clicked, this, &TSetupDialog::SetupHelpClick);
}
