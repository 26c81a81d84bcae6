// Control requests: buffer checks and results, timeouts, the connection table
// for each kind of handheld, the vendor requests and the preamble search.
#include <chrono>

#include <thread>

#include "driver_fixture.h"

namespace corvo_test {
namespace {

// Runs the driver against simulated handhelds and compares what a caller gets back (status, byte
// count, data) with the device extension and with the handheld's own record of transfers, resets
// and aborts. HandheldConfig decides what a handheld will answer, and SetParameter the driver's
// search timeouts. Both must be set before Plug, because the start inside it already sends the
// vendor requests and searches for the preamble. Tests that need a fresh start for each case call
// SetUp and Shutdown inside their loop. Waits are measured in kernel time, which passes 20 times
// as fast as real time.
struct BufferCase {
    ULONG Code;
    ULONG In;
    ULONG Out;
    NTSTATUS Status;
    // The number of bytes returned, not the room offered: 100 bytes offered for the port info give
    // 20. A refused request must report 0.
    ULONG_PTR Information;
};

TEST_F(DriverTest, ControlRequestsCheckTheirBuffers) {
    Handheld *h = Plug();
    System::Handle device = 0;
    ASSERT_EQ(system_->Open(CorvoName(h), &device), STATUS_SUCCESS);
    // One configuration descriptor (9), one interface (9) and two endpoints (7 each) make 32
    // bytes, the exact length at which the request still succeeds.
    const ULONG configLength = 9 + 9 + 7 + 7;
    // The rows run in order on one open handle, so a row sees the state left by those before it.
    // The expected refusals differ by request: a short buffer gives STATUS_INVALID_BUFFER_SIZE for
    // the port info but STATUS_INVALID_PARAMETER for the timeouts, and a descriptor buffer one
    // byte short gives STATUS_UNSUCCESSFUL. The pipe reset is refused here because this handle
    // names the device and no pipe.
    const BufferCase cases[] = {
        {IOCTL_CORVOUSBD_GET_CONFIG_DESCRIPTOR, 0, 100, STATUS_SUCCESS, configLength},
        {IOCTL_USB_GET_CONFIG_DESCRIPTOR, 0, configLength, STATUS_SUCCESS, configLength},
        {IOCTL_USB_GET_CONFIG_DESCRIPTOR, 0, configLength - 1, STATUS_UNSUCCESSFUL, 0},
        {IOCTL_USB_GET_CONFIG_DESCRIPTOR, 0, 0, STATUS_INVALID_PARAMETER, 0},
        {IOCTL_CORVOUSBD_GET_AVAILABLE_BYTE, 0, 2, STATUS_SUCCESS, 2},
        {IOCTL_USB_GET_AVAILABLE_BYTE, 0, 1, STATUS_INVALID_BUFFER_SIZE, 0},
        {IOCTL_USB_GET_CONNECTIONS, 0, 17, STATUS_INVALID_BUFFER_SIZE, 0},
        {IOCTL_USB_GET_PORT_INFO, 0, 19, STATUS_INVALID_BUFFER_SIZE, 0},
        {IOCTL_USB_GET_PORT_INFO, 0, 100, STATUS_SUCCESS, 20},
        {IOCTL_USB_GET_VENDOR_AND_PRODUCT_ID, 0, 8, STATUS_SUCCESS, 8},
        {IOCTL_USB_GET_VENDOR_AND_PRODUCT_ID, 0, 7, STATUS_INVALID_BUFFER_SIZE, 0},
        {IOCTL_USB_GET_TIMEOUTS, 0, 16, STATUS_SUCCESS, 8},
        {IOCTL_USB_GET_TIMEOUTS, 0, 7, STATUS_INVALID_PARAMETER, 0},
        {IOCTL_USB_SET_TIMEOUTS, 8, 0, STATUS_SUCCESS, 0},
        {IOCTL_USB_SET_TIMEOUTS, 7, 0, STATUS_INVALID_PARAMETER, 0},
        {IOCTL_USB_GET_IS_OVERLAP_SUPPORTED, 0, 4, STATUS_SUCCESS, 1},
        {IOCTL_USB_GET_IS_OVERLAP_SUPPORTED, 0, 0, STATUS_INVALID_PARAMETER, 0},
        {IOCTL_USB_RESET_PIPE, 0, 0, STATUS_INVALID_PARAMETER, 0},
        {IOCTL_CORVOUSBD_SUSPEND_DEVICE, 0, 0, STATUS_SUCCESS, 0},
        {0x222444, 0, 0, STATUS_INVALID_PARAMETER, 0},
    };
    for (const BufferCase &c : cases) {
        // Zeros are valid input for the timeout request, so its two rows differ only in length, 8
        // against 7.
        std::vector<uint8_t> in(c.In, 0);
        // The extra byte keeps the vector from being empty when Out is 0, so such a row passes a
        // real pointer and is judged on its length alone.
        std::vector<uint8_t> out(c.Out + 1, 0xEE);
        IoResult result = system_->Ioctl(device, c.Code, in.data(), c.In, out.data(), c.Out);
        // std::hex stays in force for the rest of the message, so the lengths print in hex too:
        // 100 appears as 64.
        EXPECT_EQ(result.Status, c.Status) << std::hex << c.Code << " " << c.In << "/" << c.Out;
        EXPECT_EQ(result.Information, c.Information) << std::hex << c.Code;
    }
    system_->Close(device);
}

TEST_F(DriverTest, ControlRequestResultsAreTheHandheldsAndTheDrivers) {
    HandheldConfig config;
    // A product number set here shows that the answer comes from this handheld's descriptor and
    // not from a fixed value.
    config.ProductId = 0x1234;
    Handheld *h = Plug(config);
    System::Handle device = 0;
    ASSERT_EQ(system_->Open(CorvoName(h), &device), STATUS_SUCCESS);

    uint32_t ids[2] = {};
    system_->Ioctl(device, IOCTL_USB_GET_VENDOR_AND_PRODUCT_ID, nullptr, 0, ids, 8);
    EXPECT_EQ(ids[0], 0x082Du);
    EXPECT_EQ(ids[1], 0x1234u);

    uint16_t available = 0;
    // 300 bytes are waiting, yet the expected answer is 1: callers must not take the result for a
    // count of the queued bytes.
    h->QueueInbound(0x81, Pattern(300));
    system_->Ioctl(device, IOCTL_USB_GET_AVAILABLE_BYTE, nullptr, 0, &available, 2);
    EXPECT_EQ(available, 1);

    uint8_t overlap = 0;
    system_->Ioctl(device, IOCTL_USB_GET_IS_OVERLAP_SUPPORTED, nullptr, 0, &overlap, 1);
    EXPECT_EQ(overlap, 1);

    std::vector<uint8_t> config1(64);
    IoResult result = system_->Ioctl(device, IOCTL_CORVOUSBD_GET_CONFIG_DESCRIPTOR, nullptr, 0,
                                     config1.data(), 64);
    // This is the driver's own copy, owned by the extension. The request must return it byte for
    // byte, over the total length that the descriptor itself states.
    PUSB_CONFIGURATION_DESCRIPTOR held = Extension(h)->ConfigurationDescriptor;
    ASSERT_EQ(result.Information, held->wTotalLength);
    EXPECT_EQ(memcmp(config1.data(), held, held->wTotalLength), 0);
    system_->Close(device);
}

// A set request turns milliseconds into negative counts of 100 ns, the kernel's form for a
// relative wait, at 10,000 per millisecond. A get request converts back, so the caller sees the
// raised value and not the one it sent.
TEST_F(DriverTest, TimeoutsAreStoredInHundredsOfNanosecondsWithAFloorOf100Ms) {
    Handheld *h = Plug();
    System::Handle device = 0;
    ASSERT_EQ(system_->Open(CorvoName(h), &device), STATUS_SUCCESS);
    struct Case {
        LONG Read, Write;
        LONGLONG StoredRead, StoredWrite;
        LONG GotRead, GotWrite;
    };
    // 50 is raised to 100 and stored as -1,000,000, while 2500 is kept and stored as -25,000,000.
    // Zero is exempt from the floor: it stays 0 both ways. The first row mixes the two to show
    // that read and write are treated separately.
    const Case cases[] = {
        {50, 0, -1000000, 0, 100, 0},
        {1, 99, -1000000, -1000000, 100, 100},
        {100, 2500, -1000000, -25000000, 100, 2500},
        {0, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        LONG set[2] = {c.Read, c.Write};
        ASSERT_EQ(system_->Ioctl(device, IOCTL_USB_SET_TIMEOUTS, set, 8, nullptr, 0).Status,
                  STATUS_SUCCESS);
        EXPECT_EQ(Extension(h)->ReadTimeout.QuadPart, c.StoredRead);
        EXPECT_EQ(Extension(h)->WriteTimeout.QuadPart, c.StoredWrite);
        // -1 is no value the driver could return here, so a field it failed to write cannot pass
        // for a timeout of 0. Room for four values is offered, but just two are filled in.
        LONG got[4] = {-1, -1, -1, -1};
        IoResult result = system_->Ioctl(device, IOCTL_USB_GET_TIMEOUTS, nullptr, 0, got, 16);
        EXPECT_EQ(result.Information, 8u);
        EXPECT_EQ(got[0], c.GotRead);
        EXPECT_EQ(got[1], c.GotWrite);
    }
    system_->Close(device);
}

// The counterpart of the refused row in the buffer table: the handle now names a pipe, so the
// reset has a target. \OUT2 is endpoint 0x02, and the handheld's own count proves that the reset
// reached the bus.
TEST_F(DriverTest, ResetPipeRequestResetsTheHandlesPipe) {
    Handheld *h = Plug();
    System::Handle pipe = 0;
    ASSERT_EQ(OpenPipe(h, u"\\OUT2", &pipe), STATUS_SUCCESS);
    EXPECT_EQ(system_->Ioctl(pipe, IOCTL_CORVOUSBD_RESET_PIPE, nullptr, 0, nullptr, 0).Status,
              STATUS_SUCCESS);
    EXPECT_EQ(h->PipeResets(0x02), 1);
    system_->Close(pipe);
}

// What each kind of handheld leaves after start, and what the two
// connection requests then answer.
struct ConnectionCase {
    const char *Name;
    VendorAnswer Answers;
    std::vector<uint8_t> Preamble;
    // The first flag says whether a vendor request was answered; the second, which form the record
    // has. It is 0 just for request 3, whose short record serves the connections request, and it
    // stays 1 even when nothing was found.
    uint8_t VendorRequestsSupported, ExtendedConnectionInfo;
    NTSTATUS PortInfo;
    // Compared only when PortInfo is a success; otherwise left empty.
    std::vector<uint8_t> PortInfoBytes;
    NTSTATUS Connections;
};

// At most one of the two requests succeeds for a given handheld. An extended record, from request
// 4 or the preamble, answers the port info, and a request 3 record answers the connections.
// Neither form is converted into the other.
TEST_F(DriverTest, ConnectionTableForEachKindOfHandheld) {
    HandheldConfig base;
    std::vector<uint8_t> preamble = {'V', 'N', 'D', 'R', '1', '0', 9, 8, 7};
    // The record made from a preamble is always 64 bytes: what follows the six signature and
    // version bytes moves to the front and the rest is zero. Here 9, 8, 7 land at offsets 0 to 2.
    std::vector<uint8_t> payload(64, 0);
    payload[0] = 9;
    payload[1] = 8;
    payload[2] = 7;
    const ConnectionCase cases[] = {
        {"request 4", VendorAnswer::Request4, {}, 1, 1, STATUS_SUCCESS, base.Reply4,
         STATUS_DEVICE_DATA_ERROR},
        {"request 3", VendorAnswer::Request3, {}, 1, 0, STATUS_DEVICE_DATA_ERROR, {}, STATUS_SUCCESS},
        {"preamble", VendorAnswer::Neither, preamble, 0, 1, STATUS_SUCCESS, payload,
         STATUS_DEVICE_DATA_ERROR},
        {"nothing", VendorAnswer::Neither, {}, 0, 1, STATUS_DEVICE_DATA_ERROR, {},
         STATUS_DEVICE_DATA_ERROR},
    };
    for (const ConnectionCase &c : cases) {
        // The record is gathered during start, so each row needs its own system and handheld. The
        // Shutdown and the removal of dir_ at the end of the loop clear the way for the next row.
        SetUp();
        HandheldConfig config;
        config.Answers = c.Answers;
        config.Preamble = c.Preamble;
        Handheld *h = Plug(config);
        PDeviceExtension ext = Extension(h);
        EXPECT_EQ(ext->VendorRequestsSupported, c.VendorRequestsSupported) << c.Name;
        EXPECT_EQ(ext->ExtendedConnectionInfo, c.ExtendedConnectionInfo) << c.Name;
        // A record must exist exactly when one of the two requests can be answered from it.
        EXPECT_EQ(ext->ConnectionInfo != nullptr, c.PortInfo == STATUS_SUCCESS || c.Connections == STATUS_SUCCESS)
            << c.Name;
        System::Handle device = 0;
        ASSERT_EQ(system_->Open(CorvoName(h), &device), STATUS_SUCCESS);
        std::vector<uint8_t> out(100, 0xEE);
        IoResult port = system_->Ioctl(device, IOCTL_USB_GET_PORT_INFO, nullptr, 0, out.data(), 100);
        EXPECT_EQ(port.Status, c.PortInfo) << c.Name;
        if (NT_SUCCESS(c.PortInfo)) {
            // Cutting at the returned length checks that length as well: 20 bytes for request 4,
            // 64 for the preamble. Beyond it the buffer still holds filler.
            EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + (long)port.Information),
                      c.PortInfoBytes)
                << c.Name;
        }
        // 18 bytes is the least this request accepts, so a failure below is due to the kind of
        // record and not to the buffer.
        std::vector<uint8_t> shortForm(18, 0xEE);
        IoResult connections =
            system_->Ioctl(device, IOCTL_CORVOUSBD_GET_CONNECTIONS, nullptr, 0, shortForm.data(), 18);
        EXPECT_EQ(connections.Status, c.Connections) << c.Name;
        if (NT_SUCCESS(c.Connections)) {
            EXPECT_EQ(shortForm, base.Reply3) << c.Name;
        }
        system_->Close(device);
        Shutdown();
        std::filesystem::remove_all(dir_);
    }
}

TEST_F(DriverTest, VendorRequestRejectedAtTheEndpointIsRetriedToTheInterface) {
    HandheldConfig config;
    config.VendorOnlyToInterface = true;
    config.InterfaceNumber = 2;
    Handheld *h = Plug(config);
    EXPECT_EQ(Extension(h)->InterfaceNumber, 2);
    // Request 4 goes to the endpoint, is rejected, and goes again to the interface. A count of 2
    // together with the extended form shows that the second try succeeded and request 3 was never
    // needed.
    EXPECT_EQ(h->VendorRequests(), 2);
    EXPECT_NE(Extension(h)->ConnectionInfo, nullptr);
    EXPECT_EQ(Extension(h)->ExtendedConnectionInfo, 1);
}

TEST_F(DriverTest, InterfaceNumberIsTheFirstVendorSpecificInterface) {
    HandheldConfig config;
    config.LeadingOtherInterface = true;  // interface 0 of class 0x0A, then 1 of 0xFF
    // With the endpoint rejecting vendor requests, a record can only have come by way of the
    // interface.
    config.VendorOnlyToInterface = true;
    Handheld *h = Plug(config);
    EXPECT_EQ(Extension(h)->InterfaceNumber, 1);
    EXPECT_NE(Extension(h)->ConnectionInfo, nullptr);
}

TEST_F(DriverTest, WithoutAVendorSpecificInterfaceTheSelectedInterfaceTakesTheRequests) {
    HandheldConfig config;
    // The class is not 0xFF, so the search for a vendor-specific interface finds none and the
    // number of the selected interface, 3, is used instead.
    config.InterfaceClass = 0x08;
    config.InterfaceNumber = 3;
    config.VendorOnlyToInterface = true;
    Handheld *h = Plug(config);
    EXPECT_EQ(Extension(h)->InterfaceNumber, 3);
    EXPECT_EQ(Extension(h)->DeviceState, Working);
    EXPECT_NE(Extension(h)->ConnectionInfo, nullptr);
}

TEST_F(DriverTest, SilentHandheldIsSearchedThreeTimesOnEveryInboundPipe) {
    HandheldConfig config;
    config.Answers = VendorAnswer::Neither;
    // Bit 7 of the address marks an inbound endpoint, so 0x81 and 0x83 are searched and 0x02 and
    // 0x04 are not. Each read asks for one full packet of 64 bytes.
    config.Endpoints = {{0x81, 64}, {0x02, 64}, {0x83, 64}, {0x04, 64}};
    auto start = std::chrono::steady_clock::now();
    Handheld *h = Plug(config);
    // The clock must enclose Plug, since the search runs inside it. Two pipes at 600 ms each are
    // 1200 ms of kernel time, at least 60 ms of real time.
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(h->TransferLengths(0x81), (std::vector<ULONG>{64, 64, 64}));
    EXPECT_EQ(h->TransferLengths(0x83), (std::vector<ULONG>{64, 64, 64}));
    EXPECT_TRUE(h->TransferLengths(0x02).empty());
    // Each pipe waits 100, 200 and 300 ms of kernel time.
    EXPECT_GE(elapsed, std::chrono::milliseconds(2 * 600 / 20));
    EXPECT_EQ(Extension(h)->ConnectionInfo, nullptr);
    EXPECT_EQ(Extension(h)->DeviceState, Working);
    // The search reads the pipe without leaving it marked open, so a later open starts from a
    // closed pipe.
    EXPECT_EQ(Extension(h)->PipeContexts[0].PipeOpen, 0);
}

// Six bytes are the shortest preamble accepted. With no payload after them there is still a
// record, which differs from finding none.
TEST_F(DriverTest, PreambleOfSixBytesGivesAnAllZeroRecord) {
    HandheldConfig config;
    config.Answers = VendorAnswer::Neither;
    config.Preamble = {'V', 'N', 'D', 'R', '1', '0'};
    Handheld *h = Plug(config);
    ASSERT_NE(Extension(h)->ConnectionInfo, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(Extension(h)->ConnectionInfo, Extension(h)->ConnectionInfo + 64),
              std::vector<uint8_t>(64, 0));
}

// One block has the wrong version, one the wrong signature, and two end too early, at three and
// five bytes. Each must be turned down without a record being left behind.
TEST_F(DriverTest, PreambleWithAnotherVersionOrSignatureIsNotAccepted) {
    for (const std::vector<uint8_t> &block :
         {std::vector<uint8_t>{'V', 'N', 'D', 'R', '1', '1', 5}, std::vector<uint8_t>{'V', 'N', 'D'},
          std::vector<uint8_t>{'V', 'N', 'D', 'X', '1', '0', 5}, std::vector<uint8_t>{'V', 'N', 'D', 'R', '1'}}) {
        SetUp();
        HandheldConfig config;
        config.Answers = VendorAnswer::Neither;
        config.Preamble = block;
        Handheld *h = Plug(config);
        EXPECT_EQ(Extension(h)->ConnectionInfo, nullptr);
        Shutdown();
        std::filesystem::remove_all(dir_);
    }
}

TEST_F(DriverTest, PreambleSearchWithIncrementZeroEndsAfterOnePass) {
    // With no increment the timeout would never climb past its end value, so the search has to
    // stop by itself after the first pass.
    SetParameter(u"VndrReqIncrementTimeout", 0);
    HandheldConfig config;
    config.Answers = VendorAnswer::Neither;
    Handheld *h = Plug(config);
    EXPECT_EQ(h->TransferLengths(0x81).size(), 1u);
}

TEST_F(DriverTest, PreambleSearchNearTheTopOfTheRangeDoesNotWrap) {
    // In 32 bits the next timeout, 0xFFFFFFF0 + 0x20, would come out as 0x10, which is below the
    // end value and would look like a reason to go on.
    SetParameter(u"VndrReqStartTimeout", 0xFFFFFFF0u);
    SetParameter(u"VndrReqIncrementTimeout", 0x20);
    SetParameter(u"VndrReqEndTimeout", 0xFFFFFFFFu);
    HandheldConfig config;
    config.Answers = VendorAnswer::Neither;
    config.Preamble = {'V', 'N', 'D', 'R', '1', '0', 1};  // found at once: no long wait
    Handheld *h = Plug(config);
    EXPECT_EQ(h->TransferLengths(0x81).size(), 1u);
    EXPECT_NE(Extension(h)->ConnectionInfo, nullptr);
}

TEST_F(DriverTest, PreambleSearchWithStartTimeoutZeroCancelsAndAwaitsEachRead) {
    // With start and end both 0 there is room for one pass only: the next timeout would already
    // lie above the end.
    SetParameter(u"VndrReqStartTimeout", 0);
    SetParameter(u"VndrReqEndTimeout", 0);
    HandheldConfig config;
    config.Answers = VendorAnswer::Neither;
    config.Latency100ns = 1000000;  // 100 ms: the read is still out when looked at
    config.Preamble = {'V', 'N', 'D', 'R', '1', '0', 1};
    Handheld *h = Plug(config);
    EXPECT_EQ(h->TransferLengths(0x81).size(), 1u);
    // Whatever the read delivered before its cancel, nothing is left behind
    // (the fixture's checks) and the device works.
    EXPECT_EQ(Extension(h)->DeviceState, Working);
}

// The read's completion routine is held up right after it wakes the search:
// start, the test and removal run on meanwhile. The routine must not touch
// the device or trace from there on (a late trace line at dispatch level
// would find the trace buffer gone and allocate a new one that nobody frees).
TEST_F(DriverTest, PreambleReadCompletionHeldUpAfterItsSignalLeavesNothingBehind) {
    struct Case {
        const char *Name;
        uint32_t StartTimeout;
        LONGLONG Latency100ns;
    };
    // The two rows take the two ways out of the wait. In the first the timeout is 0 and the read
    // needs 100 ms, so it is cancelled; in the second the read completes at once, within its 100
    // ms.
    const Case cases[] = {
        {"cancelled before it completes", 0, 1000000},
        {"completed within the wait", 100, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        SetUp();
        SetParameter(u"VndrReqStartTimeout", c.StartTimeout);
        // An end equal to the start limits the search to a single read, so just one completion
        // routine is held up.
        SetParameter(u"VndrReqEndTimeout", c.StartTimeout);
        HandheldConfig config;
        config.Answers = VendorAnswer::Neither;
        config.Latency100ns = c.Latency100ns;
        config.Preamble = {'V', 'N', 'D', 'R', '1', '0', 1};
        config.StallAfterSignalMs = 2000;
        Handheld *h = Plug(config);
        EXPECT_EQ(h->TransferLengths(0x81).size(), 1u);
        EXPECT_EQ(Extension(h)->DeviceState, Working);
        // The removal belongs inside each row: it is what has to overlap with the routine still
        // being held up.
        Shutdown();
        std::filesystem::remove_all(dir_);
    }
}

TEST_F(DriverTest, VendorRequestThatNeverAnswersIsCancelledAfterFiveSeconds) {
    HandheldConfig config;
    config.VendorRequestsHang = true;
    auto start = std::chrono::steady_clock::now();
    Handheld *h = Plug(config);
    auto elapsed = std::chrono::steady_clock::now() - start;
    // Request 4 to the endpoint and the interface, then request 3 the same:
    // four times 5 s of kernel time.
    EXPECT_EQ(h->VendorRequests(), 4);
    // 20 s of kernel time are 1000 ms of real time. Only a lower bound is checked, so a slow
    // machine cannot fail the test.
    EXPECT_GE(elapsed, std::chrono::milliseconds(4 * 5000 / 20));
    EXPECT_EQ(Extension(h)->VendorRequestsSupported, 0);
    EXPECT_EQ(Extension(h)->DeviceState, Working);
    // The text must match the driver's trace message letter for letter, spelling included;
    // changing it there breaks this check.
    EXPECT_NE(TraceText().find("TIMEOUT TRIGERED: Cancelling IRP"), std::string::npos);
}

TEST_F(DriverTest, ControlRequestsAreRefusedUnlessTheDeviceWorks) {
    Handheld *h = Plug();
    System::Handle device = 0;
    ASSERT_EQ(system_->Open(CorvoName(h), &device), STATUS_SUCCESS);
    // Exactly the size of the port info, so no refusal below can be blamed on the buffer.
    uint8_t out[20];
    // Stopped, the device may start again: not ready rather than going away.
    ASSERT_EQ(system_->QueryStop(h), STATUS_SUCCESS);
    EXPECT_EQ(system_->Ioctl(device, IOCTL_USB_GET_PORT_INFO, nullptr, 0, out, 20).Status,
              STATUS_DEVICE_NOT_READY);
    ASSERT_EQ(system_->Stop(h), STATUS_SUCCESS);
    // Refused as well, although the timeouts are held by the driver itself: the device state is
    // what decides, not whether the handheld is needed.
    EXPECT_EQ(system_->Ioctl(device, IOCTL_USB_GET_TIMEOUTS, nullptr, 0, out, 8).Status,
              STATUS_DEVICE_NOT_READY);
    // The device handle opened before the stop is used again without reopening, and works once the
    // device has started.
    ASSERT_EQ(system_->Start(h), STATUS_SUCCESS);
    EXPECT_EQ(system_->Ioctl(device, IOCTL_USB_GET_PORT_INFO, nullptr, 0, out, 20).Status,
              STATUS_SUCCESS);
    // A pending removal answers differently from a pending stop, because the device is not
    // expected back.
    ASSERT_EQ(system_->QueryRemove(h), STATUS_SUCCESS);
    EXPECT_EQ(system_->Ioctl(device, IOCTL_USB_GET_PORT_INFO, nullptr, 0, out, 20).Status,
              STATUS_DELETE_PENDING);
    system_->Close(device);
}

}  // namespace
}  // namespace corvo_test

namespace corvo_test {
namespace {

// A negative timeout would become an absolute due time, a huge one a thread
// held for weeks in a wait nothing interrupts: both are refused and the
// timeouts in force stay.
TEST_F(DriverTest, TimeoutsOutOfRangeAreRefused) {
    Handheld *h = Plug();
    System::Handle device = 0;
    ASSERT_EQ(system_->Open(CorvoName(h), &device), STATUS_SUCCESS);
    // Values above the floor and different from each other, stored as -2,500,000 and -5,000,000.
    // Any change made by a refused request would show against them.
    LONG good[2] = {250, 500};
    ASSERT_EQ(system_->Ioctl(device, IOCTL_USB_SET_TIMEOUTS, good, 8, nullptr, 0).Status,
              STATUS_SUCCESS);
    // Each pair has one bad value and one acceptable 0. The pair must be refused as a whole:
    // storing the good half would turn a timeout in force into 0.
    const LONG bad[][2] = {{-1, 0}, {0, -100}, {CORVO_MAX_TIMEOUT_MS + 1, 0}, {0, 0x7FFFFFFF}};
    for (const auto &values : bad) {
        EXPECT_EQ(system_->Ioctl(device, IOCTL_USB_SET_TIMEOUTS, values, 8, nullptr, 0).Status,
                  STATUS_INVALID_PARAMETER)
            << values[0] << " " << values[1];
        EXPECT_EQ(Extension(h)->ReadTimeout.QuadPart, -2500000);
        EXPECT_EQ(Extension(h)->WriteTimeout.QuadPart, -5000000);
    }
    // The limit itself is still allowed; one millisecond more is refused above.
    LONG longest[2] = {CORVO_MAX_TIMEOUT_MS, 0};
    EXPECT_EQ(system_->Ioctl(device, IOCTL_USB_SET_TIMEOUTS, longest, 8, nullptr, 0).Status,
              STATUS_SUCCESS);
    system_->Close(device);
}

}  // namespace
}  // namespace corvo_test

namespace corvo_test {
namespace {

// Resets and timeouts change what every handle of the device sees: a handle
// opened only for reading may ask, not change.
TEST_F(DriverTest, ReadOnlyHandleMayNotChangeDeviceWideState) {
    Handheld *h = Plug();
    System::Handle pipe = 0;
    ASSERT_EQ(system_->Open(CorvoName(h) + u"\\IN1", &pipe, GENERIC_READ), STATUS_SUCCESS);
    LONG timeouts[2] = {500, 500};
    // The same valid 8-byte input goes with each code, so the timeout request cannot fail for its
    // length or values, only for the handle's access.
    const ULONG codes[] = {IOCTL_USB_SET_TIMEOUTS, IOCTL_CORVOUSBD_RESET_PIPE, IOCTL_USB_RESET_PIPE,
                           IOCTL_CORVOUSBD_RESET_DEVICE, IOCTL_USB_RESET_DEVICE};
    for (ULONG code : codes) {
        EXPECT_EQ(system_->Ioctl(pipe, code, timeouts, 8, nullptr, 0).Status, STATUS_ACCESS_DENIED)
            << std::hex << code;
    }
    // Besides the status, the effects are checked: the timeout is still 0 and the handheld saw no
    // pipe reset.
    EXPECT_EQ(Extension(h)->ReadTimeout.QuadPart, 0);
    EXPECT_EQ(h->PipeResets(0x81), 0);
    LONG got[2] = {-1, -1};
    EXPECT_EQ(system_->Ioctl(pipe, IOCTL_USB_GET_TIMEOUTS, nullptr, 0, got, 8).Status, STATUS_SUCCESS);
    // The refusals must leave the handle usable for what it was opened for.
    h->QueueInbound(0x81, Pattern(3));
    std::vector<uint8_t> buffer(8);
    EXPECT_EQ(system_->Read(pipe, buffer.data(), 8).Information, 3u);
    system_->Close(pipe);
}

// A pipe reset ends the pipe's transfers first, as the bus requires.
TEST_F(DriverTest, PipeResetCancelsTheReadInProgressFirst) {
    Handheld *h = Plug();
    System::Handle reader = 0;
    System::Handle control = 0;
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &reader), STATUS_SUCCESS);
    // A second handle on the same pipe sends the reset while the first one's thread is blocked in
    // its read.
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &control), STATUS_SUCCESS);
    IoResult result;
    std::vector<uint8_t> buffer(64);
    std::thread read([&] { result = system_->Read(reader, buffer.data(), 64); });
    // The reset may be sent only once the read has reached the handheld; sent earlier, it would
    // find nothing to cancel.
    while (h->TransferLengths(0x81).empty()) {
        std::this_thread::yield();
    }
    EXPECT_EQ(system_->Ioctl(control, IOCTL_USB_RESET_PIPE, nullptr, 0, nullptr, 0).Status,
              STATUS_SUCCESS);
    corvo_sim::SettleBus();  // an aborted read has come back by now
    // Without an abort the read would wait for data forever and the join below would hang. Feeding
    // it four bytes lets the test fail on the status instead.
    if (h->PipeAborts(0x81) == 0) {
        h->QueueInbound(0x81, Pattern(4));  // ends the read the reset left
    }
    // The reading thread writes result, so it may be looked at only after the join.
    read.join();
    EXPECT_EQ(result.Status, STATUS_CANCELLED);
    EXPECT_EQ(h->PipeAborts(0x81), 1);
    EXPECT_EQ(h->PipeResets(0x81), 1);
    system_->Close(reader);
    system_->Close(control);
}

}  // namespace
}  // namespace corvo_test
