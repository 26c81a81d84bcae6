// TComThread on a pseudo-terminal: properties and their checks, opening,
// the packet rule, writes and their timeout, a long transfer both ways.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "pty.h"
#include "serial/com_thread.h"

namespace {

// Exposes the reader for the tests that look at how it ended.
class TestComThread : public TComThread {
public:
    // Lends the pointer, it does not hand it over. The tests use it while the port is initialised.
    TComport* Reader() const { return ReaderThread; }
};

// A component on a fresh pseudo-terminal, collecting its packets.
class ComThreadTest : public ::testing::Test {
protected:
    // Each packet is recorded twice: `packets` keeps the boundaries, `received` joins the bytes
    // for tests where only the content and order count.
    void SetUp() override {
        com.MapPort(3, pty.SlavePath());
        com.SetPort(3);
        com.OnPacketReceived = [this](QObject*, const std::string& packet) {
            packets.push_back(packet);
            received += packet;
        };
    }
    void Open() {
        // True means failure, so the error text is printed when this assertion does not hold.
        ASSERT_FALSE(com.ComInit()) << com.LastErrorText();
        ASSERT_TRUE(com.PortOk());
    }

    // Declared first so that it outlives `com`, whose reader works on its far side.
    PseudoTerminal pty;
    TestComThread com;
    std::vector<std::string> packets;
    std::string received;
};

// Repeatable bytes from a linear congruential generator whose 32-bit product wraps around. The top
// byte is used because the low bits of such a generator repeat after short periods. Seed 1 gives x
// = 1,015,568,748 and a first byte of 60. Different seeds give different streams, so data from the
// wrong direction would not match.
std::string Pattern(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    uint32_t x = seed;
    for (char& c : bytes) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return bytes;
}

TEST(ComThreadDefaults, AreThoseOfTheDesigner) {
    TComThread com;
    EXPECT_EQ(com.BufSize(), 128u);
    EXPECT_EQ(com.Baud(), 19200u);
    EXPECT_EQ(com.DataBits(), 8u);
    EXPECT_EQ(com.Parity(), TParity::none);
    EXPECT_EQ(com.StopBits(), TStopBits::s1);
    EXPECT_EQ(com.Port(), 1u);
    EXPECT_EQ(com.PacketSize(), 80u);
    EXPECT_EQ(com.Timeout(), 100u);
    EXPECT_FALSE(com.OnPacketReceived);
    EXPECT_FALSE(com.PortOk());
    EXPECT_EQ(com.LastErrorText(), "");
    EXPECT_FALSE(com.Initialized());
    // Port numbers start at 1 and device numbers at 0, so port 1 is ttyS0.
    EXPECT_EQ(com.DevicePath(), "/dev/ttyS0");
}

// The limit is bytes x 28,800,000 / baud in milliseconds: 1 x 28,800,000 / 19200 = 1500, and half
// the rate doubles it. For 150 bytes the product is 4,320,000,000, above the 32-bit limit of
// 4,294,967,295, so the multiplication must be done in 64 bits.
TEST(ComThreadWriteTimeout, ScalesWithTheBaudRateInSixtyFourBits) {
    EXPECT_EQ(WriteTimeoutMs(1, 19200), 1500u);
    EXPECT_EQ(WriteTimeoutMs(1, 9600), 3000u);
    // 150 x 28,800,000 no longer fits in 32 bits.
    EXPECT_EQ(WriteTimeoutMs(150, 19200), 225000u);
    EXPECT_EQ(WriteTimeoutMs(1u << 20, 115200), 262144000u);
}

// One property with its setter, getter and refusal text. The getter returns a number, so enum
// properties are cast. The setter has to use a value other than the default, or the last check of
// the test could not see a change.
struct SetterCase {
    const char* name;
    std::function<void(TComThread&)> set;
    std::function<uint32_t(const TComThread&)> get;
    const char* message;
};

class ComThreadSetterTest : public ComThreadTest,
                            public ::testing::WithParamInterface<SetterCase> {};

// Runs the same setter twice: on the open port it must throw and leave the value alone, and after
// ComClose it must take effect.
TEST_P(ComThreadSetterTest, RefusedWhileOpenAndValueKept) {
    Open();
    const uint32_t before = GetParam().get(com);
    try {
        GetParam().set(com);
        FAIL() << "no exception";
    } catch (const EComError& e) {
        EXPECT_STREQ(e.what(), GetParam().message);
    }
    EXPECT_EQ(GetParam().get(com), before);
    com.ComClose();
    GetParam().set(com);
    EXPECT_NE(GetParam().get(com), before);
}

INSTANTIATE_TEST_SUITE_P(
    Setters, ComThreadSetterTest,
    ::testing::Values(
        SetterCase{"BufSize", [](TComThread& c) { c.SetBufSize(4096); },
                   [](const TComThread& c) { return c.BufSize(); },
                   "Buffer can only be resized before ComInit()!"},
        SetterCase{"Baud", [](TComThread& c) { c.SetBaud(9600); },
                   [](const TComThread& c) { return c.Baud(); },
                   "Baud rate can only be set before ComInit()!"},
        SetterCase{"DataBits", [](TComThread& c) { c.SetDataBits(7); },
                   [](const TComThread& c) { return c.DataBits(); },
                   "Data bits can only be set before ComInit()!"},
        SetterCase{"Parity", [](TComThread& c) { c.SetParity(TParity::even); },
                   [](const TComThread& c) { return static_cast<uint32_t>(c.Parity()); },
                   "Parity can only be set before ComInit()!"},
        SetterCase{"StopBits", [](TComThread& c) { c.SetStopBits(TStopBits::s2); },
                   [](const TComThread& c) { return static_cast<uint32_t>(c.StopBits()); },
                   "Stop bits can only be set before ComInit()!"},
        SetterCase{"Port", [](TComThread& c) { c.SetPort(7); },
                   [](const TComThread& c) { return c.Port(); },
                   "Port can only be set before ComInit()!"},
        SetterCase{"PacketSize", [](TComThread& c) { c.SetPacketSize(16); },
                   [](const TComThread& c) { return c.PacketSize(); },
                   "Packet Size can only be set before ComInit()!"},
        SetterCase{"Timeout", [](TComThread& c) { c.SetTimeout(500); },
                   [](const TComThread& c) { return c.Timeout(); },
                   "Timeout can only be set before ComInit()!"}),
    [](const ::testing::TestParamInfo<SetterCase>& info) { return std::string(info.param.name); });

// The rule is enforced from both sides. With the default 8 data bits 1.5 stop bits are refused,
// and once 5 and 1.5 are set, 6 data bits are refused. Data bits therefore have to go to 5 first
// on the way in, and stop bits have to change first on the way out.
TEST(ComThreadStopBits, OneAndAHalfOnlyWithFiveDataBits) {
    const char* combination = "1.5 Stop Bits with 6,7, or 8 Data Bits is an invalid combination";
    TComThread com;
    try {
        com.SetStopBits(TStopBits::s1_5);
        FAIL() << "no exception";
    } catch (const EComError& e) {
        EXPECT_STREQ(e.what(), combination);
    }
    EXPECT_EQ(com.StopBits(), TStopBits::s1);

    com.SetDataBits(5);
    com.SetStopBits(TStopBits::s1_5);
    try {
        com.SetDataBits(6);
        FAIL() << "no exception";
    } catch (const EComError& e) {
        EXPECT_STREQ(e.what(), combination);
    }
    EXPECT_EQ(com.DataBits(), 5u);
    // Setting the value it already has is accepted and does not disturb the stop bits.
    com.SetDataBits(5);
    EXPECT_EQ(com.StopBits(), TStopBits::s1_5);
}

// This call breaks two rules at once, the invalid combination and the open port. The message shows
// which check comes first.
TEST_F(ComThreadTest, CombinationIsCheckedBeforeTheOpenPort) {
    com.SetDataBits(5);
    com.SetStopBits(TStopBits::s1_5);
    Open();
    try {
        com.SetDataBits(8);
        FAIL() << "no exception";
    } catch (const EComError& e) {
        EXPECT_STREQ(e.what(), "1.5 Stop Bits with 6,7, or 8 Data Bits is an invalid combination");
    }
}

// An empty write leaves no error text even though the port is closed, so the length is looked at
// before the port. One byte, as in the next test, does set the text.
TEST(ComThreadClosed, WriteOfNothingDoesNothing) {
    TComThread com;
    com.Write("", 0);
    com.Write(std::string());
    EXPECT_EQ(com.LastErrorText(), "");
}

TEST(ComThreadClosed, WriteOnAClosedPortOnlyReportsIt) {
    TComThread com;
    EXPECT_NO_THROW(com.Write("A"));
    EXPECT_FALSE(com.PortOk());
    EXPECT_EQ(com.LastErrorText(), "Com not initialized.");
}

TEST(ComThreadClosed, MissingPortNamesItsDeviceAndStaysClosed) {
    TComThread com;
    // 9 - 1 = 8 gives ttyS8. MapPort then replaces this built-in name for port 9.
    com.SetPort(9);
    EXPECT_EQ(com.DevicePath(), "/dev/ttyS8");
    const std::string missing =
        (std::filesystem::temp_directory_path() / "velarn-no-such-port").string();
    com.MapPort(9, missing);
    EXPECT_TRUE(com.ComInit());
    EXPECT_EQ(com.LastErrorText(), "Comport failed to open " + missing);
    EXPECT_FALSE(com.PortOk());
    EXPECT_FALSE(com.Initialized());
    // Both calls must be harmless on a port that never opened; an exception would fail the test.
    com.Purge();
    com.ComClose();
}

// The device itself opens, but the line refuses this baud rate. ComInit reports that by its result
// and text rather than by an exception, and leaves the component closed.
TEST_F(ComThreadTest, PortTheLineCannotTakeIsReportedNotRaised) {
    com.SetBaud(12345);
    EXPECT_TRUE(com.ComInit());
    EXPECT_EQ(com.LastErrorText(), "SetCommState Failed.");
    EXPECT_FALSE(com.PortOk());
    EXPECT_FALSE(com.Initialized());
}

// The first 80 bytes fill a packet, which is the default size. The other 20 do not, so they are
// delivered when no more bytes come.
TEST_F(ComThreadTest, BurstOfHundredBytesArrivesAsEightyAndTwenty) {
    Open();
    const std::string burst = Pattern(100, 1);
    pty.Send(burst);
    ASSERT_TRUE(ProcessEventsUntil([&] { return received.size() >= 100; }));
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].size(), 80u);
    EXPECT_EQ(packets[1].size(), 20u);
    EXPECT_EQ(received, burst);
}

TEST_F(ComThreadTest, QuietLineEndsAPacket) {
    Open();
    pty.Send("$DIP 12.5\r\n");
    ASSERT_TRUE(ProcessEventsUntil([&] { return packets.size() == 1; }));
    // Keeps the line silent between the two messages. Both are far shorter than 80 bytes, so only
    // a pause can end a packet here.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pty.Send("$AZI 271\r\n");
    ASSERT_TRUE(ProcessEventsUntil([&] { return packets.size() == 2; }));
    EXPECT_EQ(packets[0], "$DIP 12.5\r\n");
    EXPECT_EQ(packets[1], "$AZI 271\r\n");
}

TEST_F(ComThreadTest, PacketsNamesTheReaderAsSender) {
    QObject* sender = nullptr;
    // Replaces the collecting handler of the fixture, so `packets` and `received` stay empty in
    // this test.
    com.OnPacketReceived = [&](QObject* s, const std::string&) { sender = s; };
    Open();
    pty.Send("x");
    ASSERT_TRUE(ProcessEventsUntil([&] { return sender != nullptr; }));
    EXPECT_EQ(sender, com.Reader());
}

TEST_F(ComThreadTest, WritesReachTheFarEnd) {
    com.SetBaud(9600);
    Open();
    com.Write("R\r");
    // The explicit length keeps the zero byte; built from the bare literal, the string would end
    // before it. With the two bytes of the first write the far end gets four.
    com.Write(std::string("\0\x03", 2));
    EXPECT_TRUE(com.PortOk());
    EXPECT_EQ(pty.Receive(4), std::string("R\r\0\x03", 4));
}

TEST_F(ComThreadTest, WriteToAPortNobodyReadsTimesOut) {
    // 7 ms per byte at this rate: a chunk that no longer fits waits half a
    // second, then the output is purged.
    com.SetBaud(4000000);
    Open();
    const std::string chunk(64, 'w');
    int written = 0;
    try {
        // Nobody reads the far end, so the queue fills and one of the writes has to time out. The
        // bound only keeps the loop finite. `written` counts the chunks accepted before that.
        for (; written < 1'000'000; ++written) com.Write(chunk);
        FAIL() << "the queue never filled";
    } catch (const EComError& e) {
        EXPECT_STREQ(e.what(), "Send Timeout");
    }
    EXPECT_GT(written, 0);
    // The purge emptied the queue: the port takes writes again.
    EXPECT_NO_THROW(com.Write(chunk));
}

TEST_F(ComThreadTest, MegabyteBothWaysArrivesWholeAndInOrder) {
    com.SetBaud(115200);
    com.SetBufSize(4096);
    Open();
    // The two directions use different seeds, so bytes that are echoed or crossed over would not
    // compare equal.
    const std::string out = Pattern(1 << 20, 2);
    const std::string in = Pattern(1 << 20, 3);
    std::string farEndGot;
    // The far end sends and receives at the same time, on two threads. If it did one after the
    // other, a full queue in one direction could hold up both sides.
    std::thread farEnd([&] {
        std::thread sender([&] { pty.Send(in); });
        farEndGot = pty.Receive(out.size(), 20000);
        sender.join();
    });
    com.Write(out);
    // The result is kept and checked only after the join. Leaving the test with the thread still
    // joinable would end the whole program.
    const bool all = ProcessEventsUntil([&] { return received.size() >= in.size(); }, 120000);
    farEnd.join();
    EXPECT_TRUE(all);
    // Compared inside EXPECT_TRUE so that a failure prints the size instead of a megabyte of
    // bytes.
    EXPECT_TRUE(farEndGot == out) << "far end got " << farEndGot.size() << " bytes";
    EXPECT_TRUE(received == in) << "port got " << received.size() << " bytes";
    for (const std::string& packet : packets) EXPECT_LE(packet.size(), 80u);
}

TEST_F(ComThreadTest, CloseWhileDataFlowsEndsTheReaderAndDeliversNoMore) {
    Open();
    std::atomic<bool> stop{false};
    // The far end must not block once the closed port stops reading.
    ::fcntl(pty.Master(), F_SETFL, ::fcntl(pty.Master(), F_GETFL) | O_NONBLOCK);
    std::thread farEnd([&] {
        const std::string chunk = Pattern(512, 4);
        while (!stop.load()) {
            pollfd out{pty.Master(), POLLOUT, 0};
            // The wait is limited to 10 ms so that the loop looks at `stop` again even when the
            // line is full. A partial or failed write is ignored, because this test counts bytes
            // and does not compare them.
            if (::poll(&out, 1, 10) > 0) (void)!::write(pty.Master(), chunk.data(), chunk.size());
        }
    });
    ASSERT_TRUE(ProcessEventsUntil([&] { return received.size() > 4096; }));
    com.ComClose();
    // Taken after ComClose. Handling events afterwards would deliver any packet still queued, so
    // an unchanged size shows that closing drops them.
    const size_t atClose = received.size();
    EXPECT_FALSE(com.Initialized());
    QCoreApplication::processEvents();
    EXPECT_EQ(received.size(), atClose);
    stop.store(true);
    farEnd.join();
}

// Closing the far end makes the read fail with error 5, EIO on Linux. The plain reader ends on it
// and keeps the text in FatalException.
TEST_F(ComThreadTest, ReadErrorEndsThePlainReader) {
    Open();
    pty.CloseMaster();
    ASSERT_TRUE(ProcessEventsUntil([&] { return com.Reader()->Finished(); }));
    EXPECT_EQ(com.Reader()->FatalException(), "Read Error (C): 5");
    // The end of the reader does not close the component; only ComClose does.
    EXPECT_TRUE(com.Initialized());
    com.ComClose();
    EXPECT_FALSE(com.Initialized());
}

TEST_F(ComThreadTest, ReopenedPortReadsAgain) {
    Open();
    // ComInit on a port that is already open succeeds without a ComClose in between, and the data
    // sent afterwards must still arrive.
    ASSERT_FALSE(com.ComInit());
    pty.Send("again");
    ASSERT_TRUE(ProcessEventsUntil([&] { return received == "again"; }));
}

}  // namespace
