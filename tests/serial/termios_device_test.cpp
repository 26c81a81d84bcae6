// The termios device against a pseudo-terminal: raw bytes both ways, the
// read timeouts, cancelling, the write timeout, line settings.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "pty.h"
#include "serial/termios_device.h"

namespace {

using Clock = std::chrono::steady_clock;

// EXPECT in place of ASSERT, because an ASSERT macro returns without a value and so can't be used
// in a function that returns something. A failed open therefore still reaches the caller as a null
// pointer, and each test has to stop on it with ASSERT_TRUE(device) before using the device.
std::unique_ptr<SerialDevice> OpenPort(const PseudoTerminal& pty) {
    int error = 0;
    auto device = TermiosDevice::Open(pty.SlavePath(), error);
    EXPECT_EQ(error, 0);
    return device;
}

// The set includes NUL, CR, LF, XON and XOFF, Ctrl-C and 0xFF, which a terminal not in raw mode
// may translate or act on. The counter is an int because a char could not reach the limit of 256.
std::string AllBytes() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    return bytes;
}

TEST(TermiosDeviceTest, CarriesEveryByteValueUnchangedBothWays) {
    PseudoTerminal pty;
    auto device = OpenPort(pty);
    ASSERT_TRUE(device);
    ASSERT_EQ(device->SetTimeouts({11, 11, 100}), 0);
    const std::string bytes = AllBytes();

    // The test has one thread, so nobody reads the master side while Write runs: all 256 bytes
    // must fit in the terminal's queue before Receive starts to drain it.
    const WriteResult written = device->Write(bytes.data(), bytes.size(), 5000);
    EXPECT_EQ(written.status, WriteStatus::Done);
    EXPECT_EQ(written.written, bytes.size());
    EXPECT_EQ(pty.Receive(bytes.size()), bytes);

    pty.Send(bytes);
    std::string got;
    char buffer[300];
    // One read may return just a part of the data, so the pieces are joined. A read that times out
    // with nothing ends the loop, so lost bytes show up as a mismatch below and not as a hang.
    while (got.size() < bytes.size()) {
        const ReadResult read = device->Read(buffer, sizeof buffer);
        ASSERT_EQ(read.error, 0);
        if (read.count == 0) break;
        got.append(buffer, read.count);
    }
    EXPECT_EQ(got, bytes);
}

TEST(TermiosDeviceTest, EmptyReadEndsAfterTheTotalTimeoutNotBefore) {
    PseudoTerminal pty;
    auto device = OpenPort(pty);
    ASSERT_TRUE(device);
    // The component's defaults: 100 + 11 x 80 = 980 ms.
    ASSERT_EQ(device->SetTimeouts({11, 11, 100}), 0);
    // The buffer size is part of the expected time: the second timeout value counts once per byte
    // asked for, so a different size would need different limits below.
    char buffer[80];
    const auto start = Clock::now();
    const ReadResult read = device->Read(buffer, sizeof buffer);
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(read.error, 0);
    EXPECT_EQ(read.count, 0u);
    // This leaves 30 ms of slack below the computed 980 ms. A device that used just the constant
    // part would be back after 100 ms and fail here. The upper limit is wide so that a busy
    // machine still passes.
    EXPECT_GE(elapsed, std::chrono::milliseconds(950));
    EXPECT_LT(elapsed, std::chrono::seconds(30));
}

TEST(TermiosDeviceTest, ReadReturnsWhatArrivedWhenTheLineGoesQuiet) {
    PseudoTerminal pty;
    auto device = OpenPort(pty);
    ASSERT_TRUE(device);
    // No total limit: only the gap after the bytes can end this read.
    ASSERT_EQ(device->SetTimeouts({11, 0, 0}), 0);
    // Three bytes arrive for a request of 80. If the 11 ms gap did not end the read, it would go
    // on waiting for the other 77.
    pty.Send("ABC");
    char buffer[80];
    const ReadResult read = device->Read(buffer, sizeof buffer);
    EXPECT_EQ(read.error, 0);
    EXPECT_EQ(std::string(buffer, read.count), "ABC");
}

TEST(TermiosDeviceTest, CancelEndsAReadThatWouldWaitForever) {
    PseudoTerminal pty;
    auto device = OpenPort(pty);
    ASSERT_TRUE(device);
    // With all three values zero neither a gap nor a total limit applies, so nothing but the
    // cancel can end this read while the far end stays silent.
    ASSERT_EQ(device->SetTimeouts({0, 0, 0}), 0);
    char buffer[16];
    // The pause gives Read time to start waiting. Should the cancel still come first, the result
    // is the same, as the next test requires. The thread uses the device by reference, so it must
    // be joined before the test leaves this scope, and no ASSERT may return in between.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        device->CancelRead();
    });
    const ReadResult read = device->Read(buffer, sizeof buffer);
    canceller.join();
    EXPECT_EQ(read.error, 0);
    EXPECT_EQ(read.count, 0u);
}

TEST(TermiosDeviceTest, CancelBeforeTheReadIsNotLost) {
    PseudoTerminal pty;
    auto device = OpenPort(pty);
    ASSERT_TRUE(device);
    ASSERT_EQ(device->SetTimeouts({0, 0, 0}), 0);
    // The device has to remember a cancel that finds no read in progress and spend it on the next
    // one. If it were dropped, the read below would have no timeout to end it.
    device->CancelRead();
    char buffer[16];
    EXPECT_EQ(device->Read(buffer, sizeof buffer).count, 0u);
}

TEST(TermiosDeviceTest, WriteNobodyReadsTimesOutAfterFillingTheQueue) {
    PseudoTerminal pty;
    auto device = OpenPort(pty);
    ASSERT_TRUE(device);
    // 1,048,576 bytes are meant to exceed what the terminal can queue, so Write gets stuck part
    // way. A timed-out write must still report how many bytes it handed over, hence the checks for
    // more than none and less than all.
    const std::string megabyte(1 << 20, 'x');
    const WriteResult result = device->Write(megabyte.data(), megabyte.size(), 200);
    EXPECT_EQ(result.status, WriteStatus::TimedOut);
    EXPECT_GT(result.written, 0u);
    EXPECT_LT(result.written, megabyte.size());
}

TEST(TermiosDeviceTest, HungUpLineEndsTheReadWithAnError) {
    PseudoTerminal pty;
    auto device = OpenPort(pty);
    ASSERT_TRUE(device);
    ASSERT_EQ(device->SetTimeouts({11, 11, 100}), 0);
    // A hang-up has to be distinguishable from silence: a timed-out read gives error 0 and count
    // 0, while this one must give EIO. CloseMaster also resets the descriptor, so the destructor
    // does not close it a second time.
    pty.CloseMaster();
    char buffer[16];
    const ReadResult read = device->Read(buffer, sizeof buffer);
    EXPECT_EQ(read.error, EIO);
    EXPECT_TRUE(read.waited);
}

TEST(TermiosDeviceTest, PseudoTerminalHasNoModemLinesOn) {
    PseudoTerminal pty;
    auto device = OpenPort(pty);
    ASSERT_TRUE(device);
    // Starts with bits set, so that the zero checked below proves the call stored a result.
    uint32_t bits = 0xFF;
    EXPECT_EQ(device->GetModemStatus(bits), 0);
    EXPECT_EQ(bits, 0u);
    // A pseudo-terminal has no such lines to drive, yet each of these calls is expected to report
    // success.
    EXPECT_EQ(device->SetDtr(true), 0);
    EXPECT_EQ(device->SetRts(false), 0);
    EXPECT_EQ(device->SetBreak(true), 0);
    EXPECT_EQ(device->SetBreak(false), 0);
    EXPECT_EQ(device->Purge(true, true), 0);
}

TEST(TermiosDeviceTest, OpeningFailsForAMissingPathAndAFile) {
    int error = 0;
    EXPECT_FALSE(TermiosDevice::Open("/nonexistent-velarn-port", error));
    EXPECT_EQ(error, ENOENT);

    // A regular file can be opened but is not a terminal, so the failure differs from that of a
    // missing path. The temporary stream below is closed at the end of its own statement, before
    // Open sees the file.
    const auto file = std::filesystem::temp_directory_path() / "velarn_not_a_port";
    std::ofstream(file) << "x";
    EXPECT_FALSE(TermiosDevice::Open(file.string(), error));
    EXPECT_EQ(error, ENOTTY);
    std::filesystem::remove(file);
}

// One parameter set for both suites below. The name becomes part of the test's name, so it must be
// unique within its suite and hold just letters, digits and underscores.
struct LineCase {
    const char* name;
    LineSettings line;
};

class TermiosLineTest : public ::testing::TestWithParam<LineCase> {};

// A pseudo-terminal keeps only the rate and the stop bits (it forces eight
// data bits and no parity), so the mapping is checked on the settings.
TEST_P(TermiosLineTest, SettingsReadBackAsSet) {
    const LineSettings& wanted = GetParam().line;
    // Zeroed and then made raw, so the fields LineToTermios leaves alone have known values.
    termios tio{};
    ::cfmakeraw(&tio);
    ASSERT_EQ(LineToTermios(wanted, tio), 0);
    const LineSettings got = LineFromTermios(tio);
    EXPECT_EQ(got.Baud, wanted.Baud);
    EXPECT_EQ(got.DataBits, wanted.DataBits);
    EXPECT_EQ(got.Parity, wanted.Parity);
    EXPECT_EQ(got.StopBits, wanted.StopBits);
}

// One and a half stop bits are paired with five data bits here; the same stop setting with eight
// data bits belongs to the refused cases further down.
INSTANTIATE_TEST_SUITE_P(
    Lines, TermiosLineTest,
    ::testing::Values(
        LineCase{"Probe9600_8N1", {9600, 8, TParity::none, TStopBits::s1}},
        LineCase{"Default19200_8N1", {19200, 8, TParity::none, TStopBits::s1}},
        LineCase{"Fast115200_7E2", {115200, 7, TParity::even, TStopBits::s2}},
        LineCase{"Odd300_6O1", {300, 6, TParity::odd, TStopBits::s1}},
        LineCase{"Mark1200_8M1", {1200, 8, TParity::mark, TStopBits::s1}},
        LineCase{"Space2400_8S2", {2400, 8, TParity::space, TStopBits::s2}},
        LineCase{"OneAndHalf110_5N1_5", {110, 5, TParity::none, TStopBits::s1_5}}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(TermiosDeviceTest, PortTakesTheRate) {
    PseudoTerminal pty;
    auto device = OpenPort(pty);
    ASSERT_TRUE(device);
    LineSettings line;
    line.Baud = 115200;
    ASSERT_EQ(device->SetLine(line), 0);
    LineSettings got;
    ASSERT_EQ(device->GetLine(got), 0);
    EXPECT_EQ(got.Baud, 115200u);
}

class TermiosRefusedLineTest : public ::testing::TestWithParam<LineCase> {};

// 38400 is the rate a new pseudo-terminal starts with, and no case asks for it. Reading it back
// after the refusal shows that SetLine did not apply the rate before it rejected the rest.
TEST_P(TermiosRefusedLineTest, IsRefused) {
    PseudoTerminal pty;
    auto device = OpenPort(pty);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->SetLine(GetParam().line), EINVAL);
    LineSettings got;
    ASSERT_EQ(device->GetLine(got), 0);
    EXPECT_EQ(got.Baud, 38400u);  // the port keeps what it had
}

// The last three cases use 9600, which is accepted above, so their refusal must come from the
// other fields. 12345 has no termios speed constant, and a zero rate means hang-up in termios.
INSTANTIATE_TEST_SUITE_P(
    Lines, TermiosRefusedLineTest,
    ::testing::Values(
        LineCase{"UnnamedRate", {12345, 8, TParity::none, TStopBits::s1}},
        LineCase{"ZeroRate", {0, 8, TParity::none, TStopBits::s1}},
        LineCase{"FourDataBits", {9600, 4, TParity::none, TStopBits::s1}},
        LineCase{"OneAndHalfStopWithEightBits", {9600, 8, TParity::none, TStopBits::s1_5}},
        LineCase{"DtrHandshake",
                 {9600, 8, TParity::none, TStopBits::s1, TDtrControl::dtrHandshake}}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

}  // namespace
