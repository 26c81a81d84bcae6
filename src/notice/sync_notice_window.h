// The sync notice window of Install: where the synchronised survey data lies, where the
// copies of incomplete or deleted holes are, and a sixty-second countdown to its own end.
#pragma once

#include <QPoint>
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <optional>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace notice {

// Stands for the Windows window class; Install uses it as the X11 class (WM_CLASS) too.
inline constexpr const char* kWindowClassName = "RX7_ShowSyncPath";

// The sync path followed by "Recover" and a separator, with none added in between. The
// separator is the one the stored value uses (its last "\" or "/"), "/" when it has none.
std::string RecoverPath(const std::string& syncDatapath);

class TSyncNoticeWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int kClientWidth = 496;
    static constexpr int kClientHeight = 250;
    static constexpr int kStartSeconds = 60;
    static constexpr int kTickMilliseconds = 1000;

    // Window placement centred on a desktop of this rectangle, by integer division that
    // truncates toward zero: a desktop narrower than the window gives a negative x.
    static QPoint CentredPosition(const QRect& desktop);

    // syncDatapath: the machine store's SyncDatapath as read; nullopt when it is missing.
    explicit TSyncNoticeWindow(const std::optional<std::string>& syncDatapath,
                               QWidget* parent = nullptr);

    QPlainTextEdit* DataPathBox() const { return dataPathBox_; }
    QPlainTextEdit* RecoverPathBox() const { return recoverPathBox_; }
    QPushButton* OKButton() const { return okButton_; }
    QLabel* CountdownLine() const { return countdownLine_; }
    int SecondsLeft() const { return seconds_; }
    bool CountdownRunning() const { return timer_.isActive(); }

    // Starts the one-second timer that calls TimerTick.
    void StartCountdown();

    // One second has passed: count down, show the seconds left, or end at zero.
    void TimerTick();
    // Ends Install with exit code 0.
    void OKButtonClick();

    // The painted captions: text number, where its top left corner lies, and its colour.
    struct PaintedText {
        int stringId;
        QPoint topLeft;
        QColor colour;
    };
    static const PaintedText kPaintedTexts[4];

signals:
    // Install is to end with this exit code. Emitted once.
    void Ended(int exitCode);

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void End(int exitCode);

    QPlainTextEdit* dataPathBox_;
    QPlainTextEdit* recoverPathBox_;
    QPushButton* okButton_;
    QLabel* countdownLine_;
    QTimer timer_;
    int seconds_ = kStartSeconds;
    bool ended_ = false;
};

}  // namespace notice
