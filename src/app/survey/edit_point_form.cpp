/*
 * Shows one shot's depth and azimuth in display units and lets the user retype them. SetShot fills
 * the fields, the event filter checks a field when the focus leaves it, and OkClick checks both
 * again before accepting. The shot itself is not touched here: the opener reads the two texts once
 * exec() has returned. Both kinds of check end in CheckNumber, whose checking_ flag tells the
 * event filter to ignore focus changes while a message is showing.
 */
#include "app/survey/edit_point_form.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include "app/common/qt_text.h"
#include "core/common/messages.h"
#include "core/survey/header_edit.h"
#include "core/survey/point_edit.h"

TEditPointForm::TEditPointForm(velarn::Prompts& prompts, QWidget* owner)
    : QDialog(owner), prompts_(prompts) {
    setObjectName(QStringLiteral("EditPointForm"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(310, 96);
    setModal(true);

    Label1 = new QLabel(QStringLiteral("Depth:"), this);
    Label1->setGeometry(10, 14, 60, 20);
    DepthEditMemo = new QLineEdit(this);
    DepthEditMemo->setObjectName(QStringLiteral("DepthEditMemo"));
    DepthEditMemo->setGeometry(72, 12, 104, 24);
    EditDepthUnit = new QLabel(QStringLiteral("LENGTHUNIT"), this);
    EditDepthUnit->setGeometry(182, 14, 40, 20);

    Label2 = new QLabel(QStringLiteral("Azimuth:"), this);
    Label2->setGeometry(10, 56, 60, 20);
    AzimuthEditMemo = new QLineEdit(this);
    AzimuthEditMemo->setObjectName(QStringLiteral("AzimuthEditMemo"));
    AzimuthEditMemo->setGeometry(72, 54, 104, 24);
    EditAzimuthUnit = new QLabel(QStringLiteral("ANGLEUNIT"), this);
    EditAzimuthUnit->setGeometry(182, 56, 40, 20);

    Button1 = new QPushButton(QStringLiteral("&OK"), this);
    Button1->setGeometry(226, 11, 76, 26);
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("&Cancel"), this);
    Button2->setGeometry(226, 53, 76, 26);
    connect(Button1, &QPushButton::clicked, this, &TEditPointForm::OkClick);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);

    // The filter sees the FocusOut events of both edits, which saves a QLineEdit subclass for the
    // leave check.
    DepthEditMemo->installEventFilter(this);
    AzimuthEditMemo->installEventFilter(this);

    // Subtracting half the dialog's size centres it: on an available area of 1920 x 1040 at the
    // origin, (959, 519) minus (154, 47) puts the corner at (805, 472).
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TEditPointForm::SetShot(int index, const velarn::ShotRecord& shot,
                             const velarn::SurveySettings& settings) {
    shotIndex_ = index;
    // The caption counts from one, so shotId 0 is shown as 1. It comes from the record's shotId,
    // not from `index`, which is a position in the array.
    setWindowTitle(Q(velarn::Message(velarn::kMsgShot)) + QLatin1Char(' ') +
                   QString::number(static_cast<qint64>(shot.shotId) + 1));
    // Stored values are divided by the unit factor for display: a depth of 30.48 with a factor of
    // 0.3048 reads "100.00". The texts are rounded, so an untouched field returns the rounded
    // number, not the stored one.
    DepthEditMemo->setText(Q(velarn::FormatFixed(shot.depth / settings.LengthFactor, 2)));
    AzimuthEditMemo->setText(Q(velarn::FormatFixed(shot.azimuth / settings.AngleFactor, 1)));
    EditDepthUnit->setText(Q(settings.LengthUnit));
    EditAzimuthUnit->setText(Q(settings.AngleUnit));
}

QString TEditPointForm::DepthText() const {
    return DepthEditMemo->text();
}

QString TEditPointForm::AzimuthText() const {
    return AzimuthEditMemo->text();
}

bool TEditPointForm::CheckNumber(QLineEdit* edit) {
    if (velarn::ParseFloatText(edit->text().toStdString())) return true;
    // Set around the box because showing it takes the focus from the edit, which must not start
    // another check.
    checking_ = true;
    prompts_.ShowWarning(velarn::Message(velarn::kMsgInvalidNumber));
    checking_ = false;
    edit->setFocus(Qt::OtherFocusReason);
    // With the whole text selected, the next keystroke replaces the bad entry.
    edit->selectAll();
    return false;
}

bool TEditPointForm::DepthEditMemoExit() {
    return CheckNumber(DepthEditMemo);
}

bool TEditPointForm::AzimuthEditMemoExit() {
    return CheckNumber(AzimuthEditMemo);
}

bool TEditPointForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut && !checking_ &&
        (watched == DepthEditMemo || watched == AzimuthEditMemo)) {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // Leaving for another control of the dialog; not for Cancel, which
        // throws the texts away anyway, nor when another window comes up.
        const bool toCancel =
            QApplication::focusWidget() == Button2 || Button2->isDown() || Button2->underMouse();
        // Other reasons are passed over, including the OtherFocusReason that CheckNumber uses.
        // With both fields bad, Tab from depth to azimuth reports depth and moves the focus back;
        // azimuth then loses it for that reason and is not reported too, so the fields can't send
        // the focus to and fro.
        if ((reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
             reason == Qt::MouseFocusReason || reason == Qt::ShortcutFocusReason) &&
            !toCancel) {
            auto* edit = static_cast<QLineEdit*>(watched);
            // After the focus has moved, so that it can be put back.
            QMetaObject::invokeMethod(
                this,
                [this, edit] {
                    // The dialog may have been closed before the queued call runs; a hidden one
                    // must not complain. If it has been destroyed, Qt drops the call, as `this` is
                    // its context.
                    if (isVisible()) CheckNumber(edit);
                },
                Qt::QueuedConnection);
        }
    }
    // The event still goes on to the edit, which needs it for its own focus handling.
    return QDialog::eventFilter(watched, event);
}

// Depth is checked first, and a failure there skips azimuth, so one click brings at most one
// message from here.
void TEditPointForm::OkClick() {
    // A field that still holds no number (the leave check bypassed by
    // Enter) is reported, and nothing is applied.
    if (!DepthEditMemoExit() || !AzimuthEditMemoExit()) return;
    accept();
}
