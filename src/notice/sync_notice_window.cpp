/*
 * Builds a fixed-size notice window with two read-only path boxes, an OK button and a countdown
 * line, and paints its captions straight onto the background. The data path comes in through the
 * constructor, and the second path is derived from it. The countdown runs only once StartCountdown
 * has been called. The OK button, the last tick and closing the window all meet in End, which
 * stops the timer and reports the exit code through Ended, once per window.
 */
#include "notice/sync_notice_window.h"

#include <qdrawutil.h>

#include <QCloseEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

#include "notice/app_icon.h"
#include "notice/notice_strings.h"

namespace notice {
namespace {

// A read-only, single-line path box with a horizontal scroll bar below the text, as a
// Windows edit control with a horizontal scroll bar looks. Selecting and copying still work.
QPlainTextEdit* MakePathBox(QWidget* parent, const QString& name, const QRect& geometry,
                            const QString& text) {
    auto* box = new QPlainTextEdit(parent);
    box->setObjectName(name);
    box->setGeometry(geometry);
    box->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    box->setLineWrapMode(QPlainTextEdit::NoWrap);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setReadOnly(true);
    // setReadOnly replaces the interaction flags, so this has to come after it or selecting by
    // keyboard is lost.
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box->document()->setDocumentMargin(2);
    box->setBackgroundRole(QPalette::Window);
    box->viewport()->setBackgroundRole(QPalette::Window);
    box->setPlainText(text);
    return box;
}

}  // namespace

std::string RecoverPath(const std::string& syncDatapath) {
    const size_t lastSeparator = syncDatapath.find_last_of("\\/");
    const char separator = lastSeparator == std::string::npos ? '/' : syncDatapath[lastSeparator];
    return syncDatapath + "Recover" + separator;
}

const TSyncNoticeWindow::PaintedText TSyncNoticeWindow::kPaintedTexts[4] = {
    {kStringDataCaption, QPoint(24, 8), QColor(0, 0, 0)},
    {kStringRecoverCaption, QPoint(24, 80), QColor(0, 0, 0)},
    {kStringCredit, QPoint(260, 198), QColor(128, 128, 128)},
    {kStringVersion, QPoint(3, 198), QColor(128, 128, 128)},
};

// Adding left and top keeps the result right for a screen whose origin is not 0,0. On a desktop
// smaller than the window the offset turns negative: a difference of -5 gives -2.
QPoint TSyncNoticeWindow::CentredPosition(const QRect& desktop) {
    // C++ division truncates toward zero, as the placement rule asks.
    return QPoint(desktop.left() + (desktop.width() - kClientWidth) / 2,
                  desktop.top() + (desktop.height() - kClientHeight) / 2);
}

TSyncNoticeWindow::TSyncNoticeWindow(const std::optional<std::string>& syncDatapath,
                                     QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setObjectName(QString::fromLatin1(kWindowClassName));
    setWindowTitle(LoadNoticeString(kStringTitle));
    setWindowIcon(MakeAppIcon());
    setFixedSize(kClientWidth, kClientHeight);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    // The system's variable-width font for every control and painted text.
    setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));

    // Shown exactly as read; a missing value shows as empty.
    const std::string path = syncDatapath.value_or(std::string());
    dataPathBox_ = MakePathBox(this, QStringLiteral("DataPathBox"), QRect(24, 24, 441, 41),
                               QString::fromStdString(path));
    recoverPathBox_ = MakePathBox(this, QStringLiteral("RecoverPathBox"), QRect(24, 96, 441, 41),
                                  QString::fromStdString(RecoverPath(path)));

    okButton_ = new QPushButton(LoadNoticeString(kStringOK), this);
    okButton_->setObjectName(QStringLiteral("OKButton"));
    okButton_->setGeometry(216, 168, 75, 25);
    connect(okButton_, &QPushButton::clicked, this, &TSyncNoticeWindow::OKButtonClick);

    countdownLine_ = new QLabel(this);
    countdownLine_->setObjectName(QStringLiteral("CountdownLine"));
    countdownLine_->setGeometry(56, 144, 385, 21);
    countdownLine_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    timer_.setInterval(kTickMilliseconds);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &TSyncNoticeWindow::TimerTick);
}

void TSyncNoticeWindow::StartCountdown() {
    timer_.start();
}

// Counts first, then shows: with 2 left, a tick shows 1 and the next one ends the window without
// showing 0. The line stays blank until the first tick.
void TSyncNoticeWindow::TimerTick() {
    if (ended_) return;
    --seconds_;
    if (seconds_ <= 0) {
        End(0);
        return;
    }
    countdownLine_->setText(QString::asprintf(kCountdownFormat, seconds_));
}

void TSyncNoticeWindow::OKButtonClick() {
    End(0);
}

void TSyncNoticeWindow::End(int exitCode) {
    if (ended_) return;
    // Set before the signal goes out, so a close or tick that arrives while a receiver runs stops
    // at the guard above.
    ended_ = true;
    timer_.stop();
    emit Ended(exitCode);
}

void TSyncNoticeWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    // Does nothing when OK or the last tick has already ended the window.
    End(0);
}

void TSyncNoticeWindow::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    // The sunken client edge of the Windows window.
    qDrawWinPanel(&painter, rect(), palette(), true);

    painter.setFont(font());
    painter.setBackgroundMode(Qt::TransparentMode);
    // The ascent turns a top edge into a baseline: with an ascent of 12, the caption at y 8 is
    // drawn on baseline 20.
    const QFontMetrics metrics(font());
    for (const PaintedText& text : kPaintedTexts) {
        painter.setPen(text.colour);
        // The given point is the top of the text cell, not the baseline.
        painter.drawText(text.topLeft + QPoint(0, metrics.ascent()),
                         LoadNoticeString(text.stringId));
    }
}

}  // namespace notice
