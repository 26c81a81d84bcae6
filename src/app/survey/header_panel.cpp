/*
 * Shows the survey's header in line edits, writes what the user changes back to the workspace, and
 * compares the survey's magnetic normals with a field model. Fill turns the stored values into
 * texts and ends in ShowModelValues. In the other direction a finished edit goes through
 * HeaderEditChange to ApplyHeaderEdit, and signals tell the owner what followed. An edit's
 * modified mark separates the user's text from the panel's own: filling_ guards it during a fill,
 * and busy_ keeps a warning from starting another change. The button for the model's declination
 * takes the same path as typing.
 */
#include "app/survey/header_panel.h"

#include <algorithm>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "core/common/messages.h"
#include "core/magnetics/geomag.h"
#include "core/magnetics/survey_quality.h"
#include "core/survey/header_edit.h"

namespace {

// Set on the captions in the same property as the edits' item codes, and well outside the 1 to 11
// that Edit() accepts.
constexpr int kCaptionTag = 999;
const char* const kTagProperty = "tag";

QString FromStd(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

// Builds the fields empty; Fill has to be called before they show the survey.
HeaderPanel::HeaderPanel(velarn::Workspace& workspace, velarn::Survey& survey, QWidget* parent)
    : QFrame(parent), workspace_(workspace), survey_(survey) {
    setObjectName(QStringLiteral("HeaderPanel"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    // The panel's texts at the grid's 8 points: twelve items in three
    // columns leave the comment room for a sentence beside the grid.
    QFont small = font();
    small.setPointSizeF(8);
    setFont(small);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 6, 8, 6);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(3);

    auto caption = [this](const char* text) {
        auto* label = new QLabel(QString::fromLatin1(text), this);
        QFont f = label->font();
        f.setBold(true);
        label->setFont(f);
        label->setProperty(kTagProperty, kCaptionTag);
        return label;
    };
    // Makes one edit and wires it up. The tag tells HeaderEditChange which header item the text
    // belongs to, and also decides the width here.
    auto edit = [this](const char* name, int tag) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        e->setProperty(kTagProperty, tag);
        // Numbers and dates are short: their widest usual text is their
        // width, and the texts take the room there is.
        const bool angle = tag >= velarn::kHeaderDeclination && tag <= velarn::kHeaderPlannedAzimuth;
        if (velarn::IsNumericHeaderItem(tag) || tag == velarn::kHeaderDate) {
            e->setMinimumWidth(48);
            const QString widest = angle ? QStringLiteral("-000.00\u00B0") : QStringLiteral("-000000.00ft");
            e->setMaximumWidth(e->fontMetrics().horizontalAdvance(widest) + 12);
        } else {
            e->setMinimumWidth(64);
            // A name or comment longer than its field is read whole from its tip.
            connect(e, &QLineEdit::textChanged, e, [e](const QString& text) { e->setToolTip(text); });
        }
        // editingFinished comes on Enter and on loss of focus, even if nothing was typed;
        // HeaderEditChange sorts that out by the modified mark.
        connect(e, &QLineEdit::editingFinished, this, [this, e] { HeaderEditChange(e); });
        // A text set from outside (a screen reader or GUI test tool through
        // the accessibility interface) counts as typed: only the panel's
        // own fill leaves the edit unmodified.
        connect(e, &QLineEdit::textChanged, this, [this, e] {
            if (!filling_) e->setModified(true);
        });
        return e;
    };

    HoleIDValue = new QLabel(this);
    HoleIDValue->setObjectName(QStringLiteral("HoleIDValue"));
    HoleIDValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setAccessibleName(QStringLiteral("Survey header"));
    ClientEdit = edit("ClientEdit", velarn::kHeaderClient);
    SiteEdit = edit("SiteEdit", velarn::kHeaderSite);
    OperatorEdit = edit("OperatorEdit", velarn::kHeaderOperator);
    DateEdit = edit("DateEdit", velarn::kHeaderDate);
    DeclEdit = edit("DeclEdit", velarn::kHeaderDeclination);
    PlndDipEdit = edit("PlndDipEdit", velarn::kHeaderPlannedDip);
    PlndAzEdit = edit("PlndAzEdit", velarn::kHeaderPlannedAzimuth);
    CollarNEdit = edit("CollarNEdit", velarn::kHeaderCollarNorth);
    CollarEEdit = edit("CollarEEdit", velarn::kHeaderCollarEast);
    CollarElvEdit = edit("CollarElvEdit", velarn::kHeaderCollarElevation);
    CommentEdit = edit("CommentEdit", velarn::kHeaderComment);

    // The declination shares its cell with the button that fills it.
    auto* declCell = new QWidget(this);
    auto* declRow = new QHBoxLayout(declCell);
    declRow->setContentsMargins(0, 0, 0, 0);
    declRow->setSpacing(4);
    declRow->addWidget(DeclEdit, 1);
    DeclFromModelButton = new QPushButton(QStringLiteral("From model"), declCell);
    DeclFromModelButton->setObjectName(QStringLiteral("DeclFromModelButton"));
    DeclFromModelButton->setToolTip(QStringLiteral(
        "The declination of the World Magnetic Model for the site and the survey's date"));
    declRow->addWidget(DeclFromModelButton);
    connect(DeclFromModelButton, &QPushButton::clicked, this, &HeaderPanel::DeclinationFromModel);

    // Three columns of four rows, each a caption and its value.
    struct Item {
        const char* caption;
        QWidget* value;
    };
    const Item columns[3][4] = {
        {{"Hole ID:", HoleIDValue},
         {"Client:", ClientEdit},
         {"Site:", SiteEdit},
         {"Operator:", OperatorEdit}},
        {{"Date:", DateEdit},
         {"Declination:", declCell},
         {"Planned Dip:", PlndDipEdit},
         {"Planned Azimuth:", PlndAzEdit}},
        {{"Collar North:", CollarNEdit},
         {"Collar East:", CollarEEdit},
         {"Collar Elevation:", CollarElvEdit},
         {"Comment:", CommentEdit}},
    };
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 4; ++r) {
            QLabel* label = caption(columns[c][r].caption);
            // The declination's cell is a plain container, so the caption's buddy and the
            // accessible name go to the edit inside it, while the layout below still gets the
            // whole cell.
            QWidget* value = columns[c][r].value == declCell ? DeclEdit : columns[c][r].value;
            label->setBuddy(value);
            // The accessible name is the caption without its colon: "Date:" becomes "Date".
            value->setAccessibleName(QString::fromLatin1(columns[c][r].caption).chopped(1));
            // Caption and value take two layout columns per group, so group 1 uses columns 2 and
            // 3. The stretch numbers below, 1, 3 and 5, are therefore the value columns.
            grid->addWidget(label, r, 2 * c, Qt::AlignRight | Qt::AlignVCenter);
            grid->addWidget(columns[c][r].value, r, 2 * c + 1);
        }
    }
    // Widening goes mostly to the column of the comment, the longest text;
    // the numbers of the middle column keep their width.
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 0);
    grid->setColumnStretch(5, 2);

    ModelValues = new QLabel(this);
    ModelValues->setObjectName(QStringLiteral("ModelValues"));
    ModelValues->setTextFormat(Qt::RichText);
    ModelValues->setWordWrap(true);
    ModelValues->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Row 4 is the first one below the items, and the label spans all six layout columns.
    grid->addWidget(ModelValues, 4, 0, 1, 6);

    // A default that the owner can replace, for instance to show warnings in some other way. The
    // callers test it, so it may also be empty.
    showWarning = [this](const QString& text) {
        QMessageBox::warning(this, FromStd(velarn::Message(velarn::kMsgError)), text);
    };
}

// The array must stay in the order of the item codes, starting from 1: tag 4 gives edits[3], the
// date. Any tag outside 1 to 11 gives null.
QLineEdit* HeaderPanel::Edit(int tag) const {
    QLineEdit* const edits[] = {ClientEdit,  SiteEdit,      OperatorEdit, DateEdit,
                                DeclEdit,    PlndDipEdit,   PlndAzEdit,   CollarNEdit,
                                CollarEEdit, CollarElvEdit, CommentEdit};
    return tag >= 1 && tag <= 11 ? edits[tag - 1] : nullptr;
}

// Writes the workspace's header into the fields, replacing text that has not been applied. Values
// are held in degrees and metres and divided by the unit's factor: with a LengthFactor of 0.3048,
// 30.48 shows as 100.00 followed by the unit.
void HeaderPanel::Fill() {
    const velarn::SurveyHeader& h = workspace_.header;
    const velarn::SurveySettings& s = workspace_.settings;
    const QString angleUnit = FromStd(s.AngleUnit);
    const QString lengthUnit = FromStd(s.LengthUnit);
    auto angle = [&](double degrees) {
        return FromStd(velarn::FormatFixed(degrees / s.AngleFactor, 1)) + angleUnit;
    };
    auto length = [&](double metres) {
        return FromStd(velarn::FormatFixed(metres / s.LengthFactor, 2)) + lengthUnit;
    };
    // Keeps the textChanged handler from marking these texts as typed. Otherwise the next loss of
    // focus would write the rounded text back over the exact stored value.
    filling_ = true;
    HoleIDValue->setText(FromStd(h.holeId));
    // setText clears the edit's modified mark.
    ClientEdit->setText(FromStd(h.client));
    SiteEdit->setText(FromStd(h.site));
    OperatorEdit->setText(FromStd(h.operator_));
    DateEdit->setText(FromStd(h.date));
    DeclEdit->setText(angle(h.declination));
    PlndDipEdit->setText(angle(h.plannedDip));
    PlndAzEdit->setText(angle(h.plannedAzimuth));
    CollarNEdit->setText(length(h.collarNorth));
    CollarEEdit->setText(length(h.collarEast));
    CollarElvEdit->setText(length(h.collarElevation));
    CommentEdit->setText(FromStd(h.comment));
    // setText leaves the cursor at the end, and a long text would show its tail; from position 0
    // its beginning is seen.
    for (QLineEdit* e : {ClientEdit, SiteEdit, OperatorEdit, DateEdit, CommentEdit})
        e->setCursorPosition(0);
    filling_ = false;
    ShowModelValues();
}

// Builds one line of rich text from up to four parts: the model's values, the survey's means, the
// normals in the settings, and the reason when there is no model. It reads the workspace and the
// shots afresh, so it can be called without a Fill.
void HeaderPanel::ShowModelValues() {
    const velarn::SurveySettings& s = workspace_.settings;
    const std::optional<velarn::SiteLocation> site =
        siteLocation ? siteLocation() : std::optional<velarn::SiteLocation>();
    // Only the means are shown.
    velarn::QualityStats measuredField, measuredDip;
    // The owner can supply the means through this hook; without it they are measured over all the
    // shots on every call.
    if (measureFieldMeans)
        measureFieldMeans(measuredField, measuredDip);
    else
        velarn::MeasureField(survey_.Shots.data(), survey_.ShotCount(), measuredField, measuredDip,
                             false);
    const velarn::FieldComparison c =
        velarn::CompareWithModel(measuredField, measuredDip, s, site, workspace_.header.date);
    const QString angleUnit = FromStd(s.AngleUnit);
    auto angle = [&](double degrees) {
        return FromStd(velarn::FormatFixed(degrees / s.AngleFactor, 2)) + angleUnit;
    };
    auto field = [](double nT) { return FromStd(velarn::FormatFixed(nT, 0)) + " nT"; };
    auto flagged = [](const QString& text, bool off) {
        return off ? QStringLiteral("<span style=\"color:#c00000\">%1</span>").arg(text) : text;
    };
    QStringList parts;
    if (c.model) {
        // The date is typed text and the label reads markup, so it is escaped. Passing all values
        // to one arg() call fills the places in a single pass, so a "%2" inside the date is not
        // taken for a place.
        QString model = QStringLiteral("<b>Model</b> (WMM2025, %1): declination %2, total field "
                                       "%3, dip %4")
                            .arg(FromStd(workspace_.header.date).toHtmlEscaped(),
                                 angle(c.model->declination), field(c.model->totalField),
                                 angle(c.modelDip));
        // The convergence is named only when grid north is in use and it is not zero.
        if (s.GridNorth && s.GridConvergence != 0)
            model += QStringLiteral(", grid convergence %1").arg(angle(s.GridConvergence));
        parts << model;
    }
    // Shots from a table carry no readings: there is no mean to show.
    const bool readings =
        std::any_of(survey_.Shots.begin(), survey_.Shots.end(),
                    [](const velarn::ShotRecord& shot) { return !shot.noReadings; });
    // With no shots at all this part is left out, rather than saying that there are no readings.
    if (survey_.ShotCount() > 0 && readings)
        parts << QStringLiteral("<b>Survey mean</b>: total field %1, dip %2")
                     .arg(field(c.measuredField.mean), angle(c.measuredDip.mean));
    else if (survey_.ShotCount() > 0)
        parts << QStringLiteral("<b>Survey mean</b>: no readings");
    parts << QStringLiteral("<b>Normals</b>: %1, %2")
                 .arg(flagged(field(s.MagFieldNormal), c.fieldNormalOff),
                      flagged(angle(s.MagDipNormal), c.dipNormalOff));
    // Without a site the text says where to set one; with a site it gives the reason reported by
    // the comparison.
    if (!c.model)
        parts << QStringLiteral("<i>no model values: %1</i>")
                     .arg(FromStd(site ? c.modelProblem : "no site location (Tools > Setup, "
                                                          "Magnetic QA)")
                              .toHtmlEscaped());
    ModelValues->setText(parts.join(QStringLiteral(" &nbsp;&middot;&nbsp; ")));
    ModelValues->setToolTip(
        c.fieldNormalOff || c.dipNormalOff
            ? QStringLiteral("A normal in red is further from the model than its tolerance")
            : QString());
}

// Applies one edit to the workspace. Invalid text is reported and gets the focus back; it keeps
// its modified mark, so the next Enter or loss of focus tries it again.
void HeaderPanel::HeaderEditChange(QLineEdit* edit) {
    // A warning box takes the focus and so makes the edit report editingFinished once more; busy_
    // stops that from opening a second box. An unmodified edit holds a rounded display text and
    // must not be written back.
    if (busy_ || edit == nullptr || !edit->isModified()) return;
    const int tag = edit->property(kTagProperty).toInt();
    std::string text = edit->text().toStdString();
    if (velarn::IsNumericHeaderItem(tag)) {
        text = velarn::CleanHeaderNumber(text);
        // The cleaned text goes back into the edit, which stays modified.
        edit->setText(QString::fromStdString(text));
        // setText clears the mark, and when cleaning changed nothing there is no textChanged to
        // set it again, so it is set by hand.
        edit->setModified(true);
    }
    const velarn::HeaderEditResult result = velarn::ApplyHeaderEdit(tag, text, workspace_, survey_);
    if (!result.valid) {
        busy_ = true;
        if (showWarning) showWarning(FromStd(velarn::Message(velarn::kMsgInvalidNumber)));
        busy_ = false;
        edit->setFocus();
    } else {
        emit headerChanged();
    }
    // Comes after headerChanged, so listeners have heard of the new header before a recompute
    // starts.
    if (result.recompute) emit recomputeRequested();
}

// Needs a site, a date that can be read and a field from the model, in that order. Each failure
// warns and returns before the edit is touched, so the old declination stays.
void HeaderPanel::DeclinationFromModel() {
    auto warn = [this](const std::string& text) {
        // Showing the box can end an edit that has the focus; the flag keeps HeaderEditChange from
        // running underneath it.
        busy_ = true;
        if (showWarning) showWarning(FromStd(text));
        busy_ = false;
    };
    const std::optional<velarn::SiteLocation> site =
        siteLocation ? siteLocation() : std::optional<velarn::SiteLocation>();
    if (!site) {
        warn("No site location is set: enter the latitude and longitude of the site in the "
             "settings first.");
        return;
    }
    const std::optional<velarn::CalendarDate> date = velarn::SurveyDate(workspace_.header.date);
    if (!date) {
        warn("The survey's date \"" + workspace_.header.date +
             "\" is not a date the model can use (YYYY-MM-DD or DD/MM/YYYY).");
        return;
    }
    std::string error;
    const auto field = velarn::ExpectedField(site->latitude, site->longitude, site->height,
                                             velarn::DecimalYear(*date), &error);
    if (!field) {
        warn(error);
        return;
    }
    const velarn::SurveySettings& s = workspace_.settings;
    // The model's degrees are turned into the display unit as in Fill, but with two decimals and
    // no unit text: 11.256 with an AngleFactor of 1 becomes 11.26.
    DeclEdit->setText(FromStd(velarn::FormatFixed(field->declination / s.AngleFactor, 2)));
    DeclEdit->setModified(true);
    // Text set from code does not raise editingFinished, so the change is applied by a direct
    // call. The mark above is needed for it to be accepted, even if the text is the same as
    // before.
    HeaderEditChange(DeclEdit);
    // A date outside the model's years does not stop the fill; the value goes in first and the
    // warning follows.
    if (field->outsideModelYears) warn(velarn::ModelYearsWarning(*field));
}
