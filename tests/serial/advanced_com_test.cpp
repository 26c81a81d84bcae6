// TAdvancedCom: line control, break, modem status events and a reader that
// goes on after read errors. A pseudo-terminal has no modem lines, so those
// come from a device that wraps the real one and adds them.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "pty.h"
#include "serial/advanced_com.h"
#include "serial/termios_device.h"

namespace {

// The real pseudo-terminal device, with modem input lines the test sets
// and a UART driver that can do DTR handshaking; it can also make one read
// fail at its start.
class ModemLinesDevice final : public SerialDevice {
public:
    // Takes over the real device but only refers to the two atomics, which have to outlive it. The
    // test changes them while the port is open.
    ModemLinesDevice(std::unique_ptr<SerialDevice> line, std::atomic<uint32_t>& lines,
                     std::atomic<int>& failNextRead)
        : line_(std::move(line)), lines_(lines), failNextRead_(failNextRead) {}

    int GetLine(LineSettings& l) override { return line_->GetLine(l); }
    int SetLine(const LineSettings& l) override {
        // Works on a copy and swaps DTR handshaking for plain dtrEnable before the pseudo-terminal
        // sees it. The caller gets the result for the replaced mode, so the component goes on as
        // if handshaking had been set.
        LineSettings wire = l;
        if (wire.DtrControl == TDtrControl::dtrHandshake) wire.DtrControl = TDtrControl::dtrEnable;
        return line_->SetLine(wire);
    }
    int GetTimeouts(ReadTimeouts& t) override { return line_->GetTimeouts(t); }
    int SetTimeouts(const ReadTimeouts& t) override { return line_->SetTimeouts(t); }
    int SetQueueSizes(uint32_t in, uint32_t out) override { return line_->SetQueueSizes(in, out); }
    ReadResult Read(void* buffer, size_t length) override {
        // exchange fetches the error and clears it in one atomic step, so a value set by the test
        // fails exactly one read. That read never reaches the real device.
        if (const int error = failNextRead_.exchange(0); error != 0) {
            ReadResult failed;
            failed.error = error;
            return failed;
        }
        return line_->Read(buffer, length);
    }
    void CancelRead() override { line_->CancelRead(); }
    WriteResult Write(const void* data, size_t length, uint64_t timeoutMs) override {
        return line_->Write(data, length, timeoutMs);
    }
    int Purge(bool input, bool output) override { return line_->Purge(input, output); }
    int SetDtr(bool on) override { return line_->SetDtr(on); }
    int SetRts(bool on) override { return line_->SetRts(on); }
    int SetBreak(bool on) override { return line_->SetBreak(on); }
    int GetModemStatus(uint32_t& bits) override {
        // Answers from the test's own bits; the wrapped device is not asked.
        bits = lines_.load();
        return 0;
    }
    int ClearError() override { return line_->ClearError(); }

private:
    std::unique_ptr<SerialDevice> line_;
    std::atomic<uint32_t>& lines_;
    std::atomic<int>& failNextRead_;
};

struct Status {
    // Same order as the arguments of OnStatusChanged, so a braced list in a test reads as CTS,
    // DSR, RING, RLSD.
    bool cts, dsr, ring, rlsd;
    bool operator==(const Status&) const = default;
};

class AdvancedComTest : public ::testing::Test {
protected:
    // Maps port 2 to the pseudo-terminal and puts the wrapper in through the device opener. When
    // the real open fails, the opener returns null and `error` keeps what TermiosDevice::Open put
    // there.
    void SetUp() override {
        com.MapPort(2, pty.SlavePath());
        com.SetPort(2);
        com.SetDeviceOpener([this](const std::string& path, int& error) {
            auto line = TermiosDevice::Open(path, error);
            return line ? std::make_unique<ModemLinesDevice>(std::move(line), lines, failNextRead)
                        : nullptr;
        });
        com.OnPacketReceived = [this](QObject*, const std::string& p) { received += p; };
        com.OnStatusChanged = [this](QObject*, bool cts, bool dsr, bool ring, bool rlsd) {
            statuses.push_back({cts, dsr, ring, rlsd});
        };
    }
    void Open() {
        // ComInit returns true on failure, hence ASSERT_FALSE. Settings that are refused on an
        // open port have to be made before this call.
        ASSERT_FALSE(com.ComInit()) << com.LastErrorText();
        ASSERT_TRUE(com.PortOk());
    }

    // Declared before `com` and so destroyed after it. The device held by an open `com` refers to
    // the two atomics below.
    PseudoTerminal pty;
    std::atomic<uint32_t> lines{0};
    std::atomic<int> failNextRead{0};
    TAdvancedCom com;
    std::string received;
    std::vector<Status> statuses;
};

// Compares the text of the message, not the pointer. Only EComError is caught; an exception of
// another type leaves the helper and fails the test.
void ExpectThrows(const std::function<void()>& call, const char* message) {
    try {
        call();
        ADD_FAILURE() << "no exception, expected " << message;
    } catch (const EComError& e) {
        EXPECT_STREQ(e.what(), message);
    }
}

TEST(AdvancedComDefaults, RaiseDtrAndToggleRts) {
    TAdvancedCom com;
    EXPECT_EQ(com.DtrControl(), TDtrControl::dtrEnable);
    EXPECT_EQ(com.RtsControl(), TRtsControl::rtsToggle);
    EXPECT_FALSE(com.OnStatusChanged);
    EXPECT_EQ(com.Baud(), 19200u);
}

TEST(AdvancedComClosed, LineControlNeedsAnOpenPort) {
    TAdvancedCom com;
    ExpectThrows([&] { com.SetDtr(true); }, "Initialize port before setting DTR");
    ExpectThrows([&] { com.SetRts(true); }, "Initialize port before setting RTS");
    ExpectThrows([&] { com.SetBreak(true); }, "Initialize port before setting BREAK");
    // GetStatus shares the message of SetBreak. Reading Break() needs no open port and gives
    // false.
    ExpectThrows([&] { (void)com.GetStatus(); }, "Initialize port before setting BREAK");
    EXPECT_FALSE(com.Break());
}

TEST_F(AdvancedComTest, LineModesAreRefusedWhileOpen) {
    Open();
    ExpectThrows([&] { com.SetDtrControl(TDtrControl::dtrDisable); },
                 "Dtr control can only be set before ComInit()!");
    ExpectThrows([&] { com.SetRtsControl(TRtsControl::rtsEnable); },
                 "Rts control can only be set before ComInit()!");
    // A refused call leaves the former mode in place. After ComClose the same call is accepted.
    EXPECT_EQ(com.DtrControl(), TDtrControl::dtrEnable);
    EXPECT_EQ(com.RtsControl(), TRtsControl::rtsToggle);
    com.ComClose();
    com.SetDtrControl(TDtrControl::dtrDisable);
    EXPECT_EQ(com.DtrControl(), TDtrControl::dtrDisable);
}

// The port can be opened in this mode only because ModemLinesDevice replaces DTR handshaking on
// its way to the pseudo-terminal. The component still remembers the mode and refuses manual
// control.
TEST_F(AdvancedComTest, HandshakeLinesCannotBeSetByHand) {
    com.SetDtrControl(TDtrControl::dtrHandshake);
    com.SetRtsControl(TRtsControl::rtsHandshake);
    Open();
    ExpectThrows([&] { com.SetDtr(false); }, "Can't set DTR when DtrControl is dtrHandshake");
    ExpectThrows([&] { com.SetRts(false); }, "Can't set RTS when RtsControl is rtsHandshake");
}

TEST_F(AdvancedComTest, OpenPortRemembersLineStatesAndBreak) {
    Open();
    // DTR is raised by default, so false is the value that shows the call had an effect.
    com.SetDtr(false);
    com.SetRts(true);
    com.SetBreak(true);
    EXPECT_FALSE(com.Dtr());
    EXPECT_TRUE(com.Rts());
    EXPECT_TRUE(com.Break());
    com.SetBreak(false);
    EXPECT_FALSE(com.Break());
}

TEST_F(AdvancedComTest, StatusBitsAreTheModemLines) {
    // Set before opening, so the bits are there from the first query.
    lines = kModemCtsOn | kModemRlsdOn;
    Open();
    EXPECT_EQ(com.GetStatus(), kModemCtsOn | kModemRlsdOn);
}

TEST_F(AdvancedComTest, LinesOnAtOpeningAreReportedAtOnce) {
    lines = kModemDsrOn | kModemRingOn;
    Open();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !statuses.empty(); }));
    EXPECT_EQ(statuses.front(), (Status{false, true, true, false}));
}

TEST_F(AdvancedComTest, AllLinesOffAtOpeningAreNotReported) {
    Open();
    // The byte makes the reader complete a round and deliver something. Once it has arrived, an
    // empty status list means no report was made, not that the reader had yet to run.
    pty.Send("x");
    ASSERT_TRUE(ProcessEventsUntil([&] { return received == "x"; }));
    EXPECT_TRUE(statuses.empty());
}

TEST_F(AdvancedComTest, CtsChangeWithoutDataIsReportedAfterTheReadTimesOut) {
    // That is 260 ms, so a change on a silent line is noticed about a quarter of a second later at
    // most.
    com.SetTimeout(20);  // an empty read then ends after 20 + 3 x 80 ms
    Open();
    lines = kModemCtsOn;
    ASSERT_TRUE(ProcessEventsUntil([&] { return !statuses.empty(); }));
    EXPECT_EQ(statuses.back(), (Status{true, false, false, false}));
    // Changed back only after the first report has arrived; two quick changes between two queries
    // could cancel out and go unseen.
    lines = 0;
    ASSERT_TRUE(ProcessEventsUntil([&] { return statuses.size() == 2; }));
    EXPECT_EQ(statuses.back(), (Status{false, false, false, false}));
}

TEST_F(AdvancedComTest, ReadErrorIsPostedAndReadingGoesOn) {
    com.SetTimeout(10);
    std::vector<std::pair<int, int>> errors;
    com.OnReadError = [&](int word, int error) { errors.emplace_back(word, error); };
    // Set before opening, so it is the very first read that fails.
    failNextRead = EBADF;
    Open();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !errors.empty(); }));
    EXPECT_EQ(errors.front(), std::make_pair(66, EBADF));
    // Data that arrives after the error proves the reader survived it. `received` joins the
    // packets, so a split does not matter.
    pty.Send("still here");
    ASSERT_TRUE(ProcessEventsUntil([&] { return received == "still here"; }));
}

TEST_F(AdvancedComTest, HungUpLineDoesNotEndTheReader) {
    com.SetTimeout(10);
    Open();
    pty.CloseMaster();
    // The reader keeps trying; closing still ends it promptly.
    QEventLoop loop;
    // Runs the event loop for 300 ms, which gives the reader time to meet the hang-up. PortOk
    // stays true, whereas the plain TComThread's reader ends on the same event.
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_TRUE(com.PortOk());
    com.ComClose();
    EXPECT_FALSE(com.Initialized());
}

// This component has no device opener of its own and so works on the pseudo-terminal directly. The
// fixture's `com` stays closed, which leaves one reader on the line.
TEST_F(AdvancedComTest, DestroyingAnOpenComponentClosesIt) {
    auto other = std::make_unique<TAdvancedCom>();
    other->MapPort(1, pty.SlavePath());
    int packets = 0;
    other->OnPacketReceived = [&](QObject*, const std::string&) { ++packets; };
    ASSERT_FALSE(other->ComInit());
    pty.Send("x");
    ASSERT_TRUE(ProcessEventsUntil([&] { return packets == 1; }));
    other.reset();
    // Handles whatever was still queued when the component died. The count must stay at 1, so
    // nothing may reach the handler after the destruction.
    QCoreApplication::processEvents();
    EXPECT_EQ(packets, 1);
}

}  // namespace
