/*
 * Builds the Site group and works out what follows from it: the grid convergence, and the field
 * and dip of the World Magnetic Model. The entries are collected as raw text and read by core with
 * the current length factor. SiteChanged does this after every change and only updates the
 * display, while ModelField does it on a button press and reports problems. Both button handlers
 * take their value from ModelField, convert and round it, and run the edit's usual leave check.
 * Angles from core are divided by Work.angleFactor for display.
 */
#include "app/dialogs/setup_dialog.h"

#include <QComboBox>
#include <QDate>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cmath>

#include "app/common/qt_text.h"
#include "app/dialogs/format_dialog.h"
#include "core/common/messages.h"
#include "core/magnetics/geomag.h"
#include "core/survey/header_edit.h"

#include "app/common/qt_text.h"
#include "app/dialogs/setup_controls.h"
#include "core/common/messages.h"
#include "core/magnetics/geomag.h"

using namespace setup_controls;

// The site and the magnetic model's values there.

void TSetupDialog::CreateSiteGroup() {
    // The group is only created here; CreateControls places it in the page's layout.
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
    // With "None" at index 0, the index is the zone number: zone 31 is index 31.
    // CollectSiteEntries passes it on as it is.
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

    // textChanged fires at every key, so the convergence follows the typing and has to cope with
    // half-entered numbers.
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
    // The north choice does not enter the convergence, so only Modified is called.
    connect(SiteNorthGroup, &TRadioGroup::itemChanged, this, &TSetupDialog::Modified);
    connect(MagneticTabFieldFromModel, &QPushButton::clicked, this,
            &TSetupDialog::FieldFromModelClick);
    connect(MagneticTabDipFromModel, &QPushButton::clicked, this,
            &TSetupDialog::DipFromModelClick);
}

// Copies the entries without checking them, so the texts may be empty or unreadable;
// ReadSiteEntries judges them. The north choice is not part of them.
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
    // Convergence and grid north only have a meaning within a UTM zone. Disabling the two controls
    // keeps their selection for when a zone is chosen again.
    const bool zone = SiteUtmZone->currentIndex() > 0;
    SiteHemisphere->setEnabled(zone);
    SiteNorthGroup->setEnabled(zone);
    if (!zone) {
        SiteConvergence->setText(tr("none (no UTM zone)"));
        return;
    }
    // A problem in the entries is not reported here, since a warning at every key would interrupt
    // the typing.
    if (!read.site) {
        SiteConvergence->setText(tr("needs the latitude and longitude"));
        return;
    }
    const std::optional<double> convergence = velarn::SiteConvergence(*read.site);
    // No value means that the site lies too far from the chosen zone. Otherwise the angle is
    // converted: with a factor of 0.9, 1.8 is shown as 2.
    SiteConvergence->setText(
        convergence ? Q(velarn::FormatFixed(*convergence / Work.angleFactor, 3)) + QLatin1Char(' ') +
                          UnitsTabAngle->currentText()
                    : tr("the site is too far from this zone"));
}

std::optional<velarn::GeomagneticField> TSetupDialog::ModelField() {
    const velarn::SiteEntriesResult read =
        velarn::ReadSiteEntries(CollectSiteEntries(), Work.lengthFactor);
    // An unreadable entry is handled before a missing site, so the warning and the focus go to the
    // edit at fault: 0 is latitude, 1 longitude, anything else height.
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
    // The first call fills %1 and %2, the single ones %3 and %4, and the last %5 and both places
    // of %6.
    MagneticTabModelNote->setText(
        tr("World Magnetic Model for %1%2: total field %3 nT, dip %4 %6, declination %5 %6")
            .arg(Q(date), today ? tr(" (today: no survey date)") : QString())
            .arg(Q(velarn::FormatFixed(f.totalField, 0)))
            .arg(Q(velarn::FormatFixed(f.dip / Work.angleFactor, 2)))
            .arg(Q(velarn::FormatFixed(f.declination / Work.angleFactor, 2)), angleUnit));
    // This only warns; the value is still returned and used.
    if (f.outsideModelYears) prompts_.ShowWarning(velarn::ModelYearsWarning(f));
    return f;
}

void TSetupDialog::FieldFromModelClick() {
    const std::optional<velarn::GeomagneticField> field = ModelField();
    if (!field) return;
    // Whole nT are enough here: 48211.6 becomes 48212.
    MagneticTabField->setText(Q(velarn::ShownNumber(std::round(field->totalField))));
    // setText clears the modified flag, so it is set again to make the value count as typed.
    MagneticTabField->setModified(true);
    NumericFieldExit(MagneticTabField);
}

void TSetupDialog::DipFromModelClick() {
    const std::optional<velarn::GeomagneticField> field = ModelField();
    if (!field) return;
    // The sign the reduction will give, by the conventions page as it is now.
    velarn::SurveySettings convention;
    // Only the dip sign is taken from the page; the other settings keep their defaults.
    convention.DipPosDown = ConventionTabDipAngleGroup->ItemIndex() == 0;
    const double dip = velarn::DipNormalFromModel(*field, convention) / Work.angleFactor;
    // Rounds to two decimals in the display unit: 67.238 becomes 67.24.
    MagneticTabDip->setText(Q(velarn::ShownNumber(std::round(dip * 100) / 100)));
    MagneticTabDip->setModified(true);
    NumericFieldExit(MagneticTabDip);
}
