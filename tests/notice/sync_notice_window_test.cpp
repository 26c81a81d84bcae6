/*
 * Exercises the sync notice window in two ways: through RunInstall, the program's own entry, and
 * as a bare widget built from a path or nullopt. For the first way a test points
 * VELARN_MACHINE_STORE at a file in its temporary directory, and RunInstallAnd then acts on the
 * window from inside the event loop that RunInstall runs. For the second way the test calls the
 * window's methods itself and reads its controls, signal and pixels. One test starts the real
 * executable, because an exit code of -1 only takes its final form as a process status.
 */
#include "notice/sync_notice_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/settings/machine_store.h"
#include "notice/install_main.h"
#include "notice/notice_strings.h"

namespace notice {
namespace {

// The text after the first tick, 60 - 1 = 59. It also serves as the widest countdown text when the
// width of the line is checked.
const QString kCountdown59 = QStringLiteral("(This window will automatically close in 59 seconds)");

// Points VELARN_MACHINE_STORE at a file for the life of the object.
class StoreEnvironment {
public:
    // Saves the present value in the initialisers, which run before the body overwrites it. The
    // object has to outlive the RunInstall call that is meant to see the path.
    explicit StoreEnvironment(const QString& path)
        : hadOld_(qEnvironmentVariableIsSet("VELARN_MACHINE_STORE")),
          old_(qgetenv("VELARN_MACHINE_STORE")) {
        qputenv("VELARN_MACHINE_STORE", path.toLocal8Bit());
    }
    ~StoreEnvironment() {
        // A variable that was not set is removed again. Putting back the empty old_ instead would
        // leave it set, which qEnvironmentVariableIsSet tells apart from unset.
        if (hadOld_) {
            qputenv("VELARN_MACHINE_STORE", old_);
        } else {
            qunsetenv("VELARN_MACHINE_STORE");
        }
    }

private:
    bool hadOld_;
    QByteArray old_;
};

// Matches on the object name and on visibility, so a hidden window of the same name is passed
// over. The result is null when nothing matches, and also when the match is not a
// TSyncNoticeWindow.
TSyncNoticeWindow* FindNoticeWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String(kWindowClassName) && widget->isVisible()) {
            return qobject_cast<TSyncNoticeWindow*>(widget);
        }
    }
    return nullptr;
}

// Runs Install as the program does and, once its window is up, hands it to `act`, which is
// expected to end Install. A guard ends a run that `act` failed to end, with code 99.
int RunInstallAnd(const std::function<void(TSyncNoticeWindow&)>& act) {
    // Context object of both timers. Its destruction on return cancels whichever has not fired;
    // otherwise the ten-second guard could go off in the event loop of a later test and end it
    // with 99.
    QObject scope;
    // A zero delay fires once an event loop runs, which is inside RunInstall. Capturing `act` by
    // reference works because `scope` dies before this function returns. If RunInstall returns
    // without running a loop, neither timer fires and its own code comes back.
    QTimer::singleShot(0, &scope, [&act] {
        TSyncNoticeWindow* window = FindNoticeWindow();
        if (!window) {
            ADD_FAILURE() << "no sync notice window is shown";
            // Ends the loop at once, so a run without a window does not sit out the ten seconds of
            // the guard.
            QCoreApplication::exit(99);
            return;
        }
        act(*window);
    });
    QTimer::singleShot(10000, &scope, [] { QCoreApplication::exit(99); });
    return RunInstall();
}

class SyncNoticeTest : public ::testing::Test {
protected:
    // Only names the file. It does not exist until MakeStore or the program under test opens it.
    QString StorePath() const { return dir_.filePath(QStringLiteral("machine.ini")); }
    // A store holding SyncDatapath = value, or no value at all.
    void MakeStore(const std::optional<std::string>& value) {
        // The store object is local, so it is gone before the test lets Install open the same
        // file. A failed ASSERT here leaves only this helper, not the calling test.
        auto store = velarn::MachineStore::OpenFile(StorePath().toStdString());
        ASSERT_TRUE(store.has_value());
        // nullopt leaves the key out, while an empty string writes the key with an empty value.
        // The Missing and Empty cases rely on that difference.
        if (value) {
            ASSERT_EQ(store->WriteValue("SyncDatapath", *value), velarn::MachineStoreStatus::Ok);
        }
    }
    // GoogleTest builds a new fixture for each test, so each one starts with an empty directory
    // that is deleted afterwards.
    QTemporaryDir dir_;
};

// --- the two path boxes, through the store as Install reads it ---

struct PathCase {
    const char* name;
    // What MakeStore gets: nullopt for a store without the value.
    std::optional<std::string> stored;
    QString dataBox;
    QString recoverBox;
};

class SyncNoticePathTest : public SyncNoticeTest, public ::testing::WithParamInterface<PathCase> {};

// The texts are copied inside the callback, since the window need not exist any more once
// RunInstall has returned. The code 0 also shows that the guard, which would give 99, did not end
// the run.
TEST_P(SyncNoticePathTest, BoxesShowTheStoredPathAndItsRecoverDirectory) {
    const PathCase& c = GetParam();
    MakeStore(c.stored);
    StoreEnvironment env(StorePath());
    QString dataText;
    QString recoverText;
    const int code = RunInstallAnd([&](TSyncNoticeWindow& window) {
        dataText = window.DataPathBox()->toPlainText();
        recoverText = window.RecoverPathBox()->toPlainText();
        window.OKButtonClick();
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(dataText, c.dataBox);
    EXPECT_EQ(recoverText, c.recoverBox);
}

// The recover path is the stored text with "Recover" and one separator appended, and nothing else
// is changed. That separator repeats the last one found in the text: "C:/Sync\" ends in a
// backslash and gives "C:/Sync\Recover\", although a slash comes earlier. Text with no separator
// at all, such as the empty string, gets a slash.
INSTANTIATE_TEST_SUITE_P(
    Cases, SyncNoticePathTest,
    ::testing::Values(PathCase{"WindowsPath", "C:\\Data\\", "C:\\Data\\", "C:\\Data\\Recover\\"},
                      PathCase{"LinuxPath", "/srv/survey/", "/srv/survey/", "/srv/survey/Recover/"},
                      PathCase{"Missing", std::nullopt, "", "Recover/"},
                      PathCase{"Empty", "", "", "Recover/"},
                      PathCase{"NoTrailingSeparatorGetsNoneAdded", "/srv/survey", "/srv/survey",
                               "/srv/surveyRecover/"},
                      PathCase{"LastSeparatorDecides", "C:/Sync\\", "C:/Sync\\",
                               "C:/Sync\\Recover\\"},
                      PathCase{"TakenAsStored", " /a b/ ", " /a b/ ", " /a b/ Recover/"}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// Longer than the Windows program's 500-byte buffer: shown whole, never cut.
TEST_F(SyncNoticeTest, LongPathIsShownWholeAndScrolls) {
    // 5 + 600 + 1 = 606 bytes, and 614 in the second box once "Recover/" is added.
    const std::string longPath = "/srv/" + std::string(600, 'x') + "/";
    TSyncNoticeWindow window(longPath);
    window.show();
    EXPECT_EQ(window.DataPathBox()->toPlainText(), QString::fromStdString(longPath));
    EXPECT_EQ(window.RecoverPathBox()->toPlainText(),
              QString::fromStdString(longPath + "Recover/"));
    for (QPlainTextEdit* box : {window.DataPathBox(), window.RecoverPathBox()}) {
        // One line means the path is not wrapped. A scroll range above zero then means that the
        // rest is reached sideways; the window is shown first so that the boxes have been laid
        // out.
        EXPECT_EQ(box->document()->lineCount(), 1);
        EXPECT_GT(box->horizontalScrollBar()->maximum(), 0);
    }
}

// --- the countdown ---

TEST_F(SyncNoticeTest, CountdownShowsSecondsLeftAndEndsOnTheSixtiethTick) {
    // The ticks are called by hand, so the whole minute is checked without waiting for it. Before
    // the first tick the line is empty.
    TSyncNoticeWindow window(std::string("/srv/survey/"));
    QSignalSpy ended(&window, &TSyncNoticeWindow::Ended);
    EXPECT_EQ(window.CountdownLine()->text(), QString());

    window.TimerTick();
    EXPECT_EQ(window.CountdownLine()->text(), kCountdown59);
    // 58 more calls make 59 ticks in total, which leaves 60 - 59 = 1. The wording stays plural at
    // one second.
    for (int tick = 2; tick <= 59; ++tick) window.TimerTick();
    EXPECT_EQ(window.CountdownLine()->text(),
              QStringLiteral("(This window will automatically close in 1 seconds)"));
    EXPECT_EQ(ended.count(), 0);

    window.TimerTick();
    // Stops the test when there is no signal, because at(0) below needs an entry to read.
    ASSERT_EQ(ended.count(), 1);
    EXPECT_EQ(ended.at(0).at(0).toInt(), 0);
    EXPECT_FALSE(window.CountdownRunning());
    window.TimerTick();  // a tick already queued when it ended
    EXPECT_EQ(ended.count(), 1);
}

// Here the real timer drives the countdown: StartCountdown alone must leave the line empty, and
// the text must appear only when the first interval is over.
TEST_F(SyncNoticeTest, FirstTickComesAfterOneSecond) {
    TSyncNoticeWindow window(std::nullopt);
    QElapsedTimer clock;
    clock.start();
    window.StartCountdown();
    window.show();
    // qWaitFor handles events while it waits, without which the timer could not fire. The five
    // seconds are only an upper limit for a slow machine.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.CountdownLine()->text().isEmpty(); }, 5000));
    // Below 1000 because a coarse Qt timer may fire up to 5% early, at 950 ms.
    EXPECT_GE(clock.elapsed(), 900);
    EXPECT_EQ(window.CountdownLine()->text(), kCountdown59);
    EXPECT_EQ(window.SecondsLeft(), 59);
}

// --- exit codes ---

TEST_F(SyncNoticeTest, EveryWayToEndGivesZero) {
    MakeStore("/srv/survey/");
    StoreEnvironment env(StorePath());
    // Three separate routes to the end: a real mouse event on the button, closing the window, and
    // the sixtieth tick. Each must make RunInstall return 0.
    const std::vector<std::pair<const char*, std::function<void(TSyncNoticeWindow&)>>> ways = {
        {"OK button",
         [](TSyncNoticeWindow& w) { QTest::mouseClick(w.OKButton(), Qt::LeftButton); }},
        {"close", [](TSyncNoticeWindow& w) { w.close(); }},
        {"countdown",
         [](TSyncNoticeWindow& w) {
             for (int tick = 0; tick < 60; ++tick) w.TimerTick();
         }},
    };
    // The runs follow each other in one process and on one store, so a run must also leave nothing
    // behind that upsets the next.
    for (const auto& [name, act] : ways) {
        EXPECT_EQ(RunInstallAnd(act), 0) << name;
    }
}

TEST_F(SyncNoticeTest, MissingStoreIsCreatedAndShownEmpty) {
    // Neither the file nor its directory "new" exists, so opening the store has to create both.
    StoreEnvironment env(dir_.filePath(QStringLiteral("new/machine.ini")));
    QString recoverText;
    EXPECT_EQ(RunInstallAnd([&](TSyncNoticeWindow& w) {
                  recoverText = w.RecoverPathBox()->toPlainText();
                  w.OKButtonClick();
              }),
              0);
    EXPECT_EQ(recoverText, QStringLiteral("Recover/"));
    EXPECT_TRUE(QFile::exists(dir_.filePath(QStringLiteral("new/machine.ini"))));
}

TEST_F(SyncNoticeTest, StoreThatCannotBeCreatedEndsWithMinusOneAndNoWindow) {
    // A regular file stands where the store path needs a directory, so creation fails whatever
    // rights the user has.
    QFile plain(dir_.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    StoreEnvironment env(dir_.filePath(QStringLiteral("plain/machine.ini")));
    // Counted beforehand, so that top-level widgets which already exist are not taken for a window
    // of this run.
    const int topLevelsBefore = static_cast<int>(QApplication::topLevelWidgets().size());
    EXPECT_EQ(RunInstall(), -1);
    EXPECT_EQ(QApplication::topLevelWidgets().size(), topLevelsBefore);
}

// The in-process test sees the return value of RunInstall; this one sees what a caller of the
// program gets.
TEST_F(SyncNoticeTest, ProgramExitCodeIsMinusOneWhenTheStoreCannotBeCreated) {
    QFile plain(dir_.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    QProcess install;
    // A copy of this process's environment with two values replaced. The child keeps everything
    // else it needs to start, and the variables of the test process stay as they are.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELARN_MACHINE_STORE"),
               dir_.filePath(QStringLiteral("plain/m.ini")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    install.setProcessEnvironment(env);
    install.start(QStringLiteral(VELARN_INSTALL_EXE), {});
    ASSERT_TRUE(install.waitForFinished(30000));
    // Checked along with the code because exitCode is only meaningful after a normal exit. The
    // status keeps the low eight bits, which for -1 are 255.
    EXPECT_EQ(install.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(install.exitCode(), 255);  // -1 as a process status
}

// --- the window and its controls ---

struct PlacementCase {
    QSize desktop;
    QPoint expected;
};

// Each coordinate is (desktop - window) / 2 with the window at 496 x 250, so 1280 x 800 gives 784
// / 2 = 392 and 550 / 2 = 275. Division drops the fraction towards zero: a 495-wide desktop gives
// -1 / 2 = 0, where rounding down would give -1, and 401 gives -95 / 2 = -47. A desktop smaller
// than the window yields negative positions, which are kept.
TEST(SyncNoticePlacement, CentredByTruncatingDivision) {
    const std::vector<PlacementCase> cases = {
        {{1280, 800}, {392, 275}}, {{496, 250}, {0, 0}},     {{495, 249}, {0, 0}},
        {{401, 101}, {-47, -74}},  {{300, 200}, {-98, -25}}, {{1024, 768}, {264, 259}},
    };
    for (const PlacementCase& c : cases) {
        EXPECT_EQ(TSyncNoticeWindow::CentredPosition(QRect(QPoint(0, 0), c.desktop)), c.expected)
            << c.desktop.width() << "x" << c.desktop.height();
    }
}

TEST_F(SyncNoticeTest, WindowIsPlacedCentredOnThePrimaryScreen) {
    MakeStore("/srv/survey/");
    StoreEnvironment env(StorePath());
    QPoint placed;
    EXPECT_EQ(RunInstallAnd([&](TSyncNoticeWindow& w) {
                  // Read while the window is up. The expected value uses the full geometry of the
                  // screen, not the area left free by panels.
                  placed = w.pos();
                  w.OKButtonClick();
              }),
              0);
    EXPECT_EQ(placed,
              TSyncNoticeWindow::CentredPosition(QGuiApplication::primaryScreen()->geometry()));
}

TEST_F(SyncNoticeTest, WindowHasItsClassTitleSizeAndControls) {
    TSyncNoticeWindow window(std::string("C:\\Data\\"));
    window.show();
    EXPECT_EQ(window.objectName(), QStringLiteral("RX7_ShowSyncPath"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Velarn Linkade information"));
    EXPECT_EQ(window.size(), QSize(496, 250));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(window.minimumSize(), QSize(496, 250));
    EXPECT_EQ(window.maximumSize(), QSize(496, 250));
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(window.windowIcon().isNull());
    // An icon made from an unreadable file can still be non-null, so a pixmap is drawn from it as
    // well.
    EXPECT_FALSE(window.windowIcon().pixmap(16, 16).isNull());

    EXPECT_EQ(window.DataPathBox()->geometry(), QRect(24, 24, 441, 41));
    EXPECT_EQ(window.RecoverPathBox()->geometry(), QRect(24, 96, 441, 41));
    EXPECT_EQ(window.OKButton()->geometry(), QRect(216, 168, 75, 25));
    EXPECT_EQ(window.CountdownLine()->geometry(), QRect(56, 144, 385, 21));
    EXPECT_EQ(window.OKButton()->text(), QStringLiteral("OK"));
    EXPECT_TRUE(window.CountdownLine()->alignment() & Qt::AlignHCenter);
    for (QPlainTextEdit* box : {window.DataPathBox(), window.RecoverPathBox()}) {
        EXPECT_TRUE(box->isReadOnly());
        EXPECT_EQ(box->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        // isVisible is true only when the parents are shown too, hence the show() at the start of
        // the test.
        EXPECT_TRUE(box->horizontalScrollBar()->isVisible());
        // The one line of text is not cut by the scroll bar below it.
        EXPECT_GE(box->viewport()->height(),
                  box->fontMetrics().height() + 2 * box->document()->documentMargin());
    }

    const QFont systemFont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    EXPECT_EQ(window.font(), systemFont);
    // The search is recursive, so it also covers the inner widgets of the two boxes, such as their
    // viewports.
    for (QWidget* child : window.findChildren<QWidget*>()) {
        EXPECT_EQ(child->font(), systemFont) << child->objectName().toStdString();
    }
    // The longest countdown text fits its line.
    EXPECT_LE(window.CountdownLine()->fontMetrics().horizontalAdvance(kCountdown59),
              window.CountdownLine()->contentsRect().width());
}

// Texts 4 and 5 are the two halves around the number of seconds. Id 6 has no text and gives an
// empty string rather than an error.
TEST(SyncNoticeStrings, TableHoldsTheProgramsTexts) {
    EXPECT_EQ(LoadNoticeString(1), QStringLiteral("Velarn Linkade information"));
    EXPECT_EQ(LoadNoticeString(2), QStringLiteral("OK"));
    EXPECT_EQ(LoadNoticeString(3),
              QStringLiteral("Copies of any incomplete or deleted holes can be found in:"));
    EXPECT_EQ(LoadNoticeString(4), QStringLiteral("(This window will automatically close in "));
    EXPECT_EQ(LoadNoticeString(5), QStringLiteral(" seconds)"));
    EXPECT_FALSE(LoadNoticeString(7).isEmpty());
    EXPECT_EQ(LoadNoticeString(9), QStringLiteral("Version 2.0"));
    EXPECT_EQ(LoadNoticeString(10),
              QStringLiteral("Your inclinometer data has been placed in directory:"));
    EXPECT_EQ(LoadNoticeString(6), QString());
}

// Darkest grey level of the image inside `area`.
int DarkestIn(const QImage& image, const QRect& area) {
    // Starts at white, so an area without pixels counts as 255.
    int darkest = 255;
    // QRect::bottom() and right() are the last row and column inside the area, hence <= in both
    // loops.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // A pixel counts by its brightest channel, so a strong colour is not taken for a dark
            // grey: (200, 0, 0) counts as 200.
            darkest = std::min(darkest, std::max({c.red(), c.green(), c.blue()}));
        }
    }
    return darkest;
}

TEST_F(SyncNoticeTest, PaintedTextsAreWholeAtTheirPlacesInTheirColours) {
    TSyncNoticeWindow window(std::string("/srv/survey/"));
    window.show();
    const QImage image = window.grab().toImage();
    const QFontMetrics metrics(window.font());
    // The flag is true for a text expected in black and false for one in grey, in the order of
    // kPaintedTexts.
    const std::vector<std::pair<int, bool>> expected = {{kStringDataCaption, true},
                                                        {kStringRecoverCaption, true},
                                                        {kStringCredit, false},
                                                        {kStringVersion, false}};
    // The loop below indexes all three lists with one counter, so a different length has to end
    // the test here.
    ASSERT_EQ(std::size(TSyncNoticeWindow::kPaintedTexts), expected.size());
    const std::vector<QPoint> places = {{24, 8}, {24, 80}, {260, 198}, {3, 198}};

    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& text = TSyncNoticeWindow::kPaintedTexts[i];
        EXPECT_EQ(text.stringId, expected[i].first);
        EXPECT_EQ(text.topLeft, places[i]);
        const QRect area(
            text.topLeft,
            QSize(metrics.horizontalAdvance(LoadNoticeString(text.stringId)), metrics.height()));
        SCOPED_TRACE(LoadNoticeString(text.stringId).toStdString());
        // Whole inside the window's edge and clear of every control.
        EXPECT_TRUE(window.rect().adjusted(2, 2, -2, -2).contains(area));
        for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            EXPECT_FALSE(area.intersects(child->geometry())) << child->objectName().toStdString();
        }
        // The point is the top of the text, not its baseline: nothing is drawn just above it.
        EXPECT_GE(DarkestIn(image, QRect(area.left(), area.top() - 3, area.width(), 3)), 200);
        const int darkest = DarkestIn(image, area);
        if (expected[i].second) {
            EXPECT_LE(darkest, 40);  // black
        } else {
            EXPECT_GE(darkest, 110);  // grey 128, antialiased
            // The upper limit also proves that the text was drawn at all: an empty area would stay
            // as light as the strip above it, at 200 or more.
            EXPECT_LE(darkest, 140);
        }
    }
}

}  // namespace
}  // namespace notice
