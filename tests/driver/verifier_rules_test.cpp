// The kernel's rules that the simulation enforces like a driver verifier:
// request completion as an APC of the requesting thread, poisoned freed
// memory, timers and waits in freed pool, a bus that completes in the
// caller's thread. Each test shows one way a driver could break them.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "driver_fixture.h"

namespace corvo_test {
namespace {

const LONGLONG Ms = 10000;  // 100-ns units per millisecond

// A read whose stage timer fires while its stage is finishing: the woken
// dispatch routine runs only after the bus has completed the stage, and the
// completion has reached the thread. The request must still be the driver's.
TEST_F(DriverTest, TimedReadFinishingAsItsTimerFiresStillOwnsItsRequest) {
    HandheldConfig config;
    config.Latency100ns = 2000 * Ms;  // well after the 100 ms timeout
    Handheld *h = Plug(config);
    System::Handle handle = 0;
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &handle), STATUS_SUCCESS);
    LONG timeouts[2] = {100, 0};
    ASSERT_EQ(system_->Ioctl(handle, IOCTL_USB_SET_TIMEOUTS, timeouts, 8, nullptr, 0).Status,
              STATUS_SUCCESS);
    std::vector<uint8_t> data = Pattern(100);
    h->QueueInbound(0x81, data);
    corvo_sim::SetWakeLag(2000 * Ms);
    std::vector<uint8_t> buffer(100);
    IoResult result = system_->Read(handle, buffer.data(), 100);
    corvo_sim::SetWakeLag(0);
    EXPECT_EQ(result.Status, STATUS_SUCCESS);
    EXPECT_EQ(result.Information, 100u);
    EXPECT_EQ(buffer, data);
    system_->Close(handle);
}

// The bus finishes the stage inside IoCallDriver: the stage timer must have
// been set before and be cancelled by the time the read returns.
TEST_F(DriverTest, TimedReadAnsweredInTheCallersThreadLeavesNoTimerSet) {
    HandheldConfig config;
    config.CompleteInCaller = true;
    Handheld *h = Plug(config);
    System::Handle handle = 0;
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &handle), STATUS_SUCCESS);
    LONG timeouts[2] = {60000, 60000};
    system_->Ioctl(handle, IOCTL_USB_SET_TIMEOUTS, timeouts, 8, nullptr, 0);
    h->QueueInbound(0x81, Pattern(10000));
    std::vector<uint8_t> buffer(10000);
    IoResult result = system_->Read(handle, buffer.data(), 10000);
    EXPECT_EQ(result.Status, STATUS_SUCCESS);
    EXPECT_EQ(result.Information, 10000u);
    EXPECT_EQ(buffer, Pattern(10000));
    EXPECT_FALSE(Extension(h)->PipeContexts[0].StageTimer.Header.Inserted);
    system_->Close(handle);
}

// Stages that the bus completes in the caller's thread nest inside each
// other; the untimed request completes inside the innermost one.
TEST_F(DriverTest, StagesCompletedInTheCallersThreadDeliverEveryByte) {
    HandheldConfig config;
    config.CompleteInCaller = true;
    Handheld *h = Plug(config);
    System::Handle in = 0;
    System::Handle out = 0;
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &in), STATUS_SUCCESS);
    ASSERT_EQ(OpenPipe(h, u"\\OUT2", &out), STATUS_SUCCESS);
    h->QueueInbound(0x81, Pattern(20000));
    std::vector<uint8_t> buffer(20000);
    IoResult result = system_->Read(in, buffer.data(), 20000);
    EXPECT_EQ(result.Status, STATUS_SUCCESS);
    EXPECT_EQ(result.Information, 20000u);
    EXPECT_EQ(buffer, Pattern(20000));
    EXPECT_EQ(system_->Write(out, buffer.data(), 9000).Information, 9000u);
    EXPECT_EQ(h->Captured(0x02), Pattern(9000));
    system_->Close(in);
    system_->Close(out);
}

}  // namespace
}  // namespace corvo_test

namespace corvo_test {
namespace {

// Surprise removal gave back one count too many: removal then found the
// count at zero while requests were still inside (the stress test's rounds
// show the device deleted under a completion routine).
TEST_F(DriverTest, SurpriseRemovalTakesNoCountItDidNotGive) {
    Handheld *h = Plug();
    EXPECT_EQ(system_->SurpriseRemove(h), STATUS_SUCCESS);
    EXPECT_EQ(Extension(h)->PendingIoCount, 1);
    EXPECT_EQ(system_->Remove(h), STATUS_SUCCESS);
}

struct RefusalCase {
    const char *Name;
    NTSTATUS (System::*Step)(Handheld *);
    NTSTATUS Expected;
};

void PrintTo(const RefusalCase &c, std::ostream *out) { *out << c.Name; }

class RequestRefusalTest : public DriverTest, public ::testing::WithParamInterface<RefusalCase> {};

// Once removal has begun, and while the device is stopped, reads, writes and
// control requests are refused instead of reaching a bus that has no
// configuration (or no handheld) for them.
TEST_P(RequestRefusalTest, ReadsWritesAndControlRequestsAreRefused) {
    const RefusalCase &c = GetParam();
    Handheld *h = Plug();
    System::Handle in = 0;
    System::Handle out = 0;
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &in), STATUS_SUCCESS);
    ASSERT_EQ(OpenPipe(h, u"\\OUT2", &out), STATUS_SUCCESS);
    if (c.Step == &System::Stop) {
        ASSERT_EQ(system_->QueryStop(h), STATUS_SUCCESS);
    }
    ASSERT_EQ((system_.get()->*c.Step)(h), STATUS_SUCCESS);
    h->QueueInbound(0x81, Pattern(8));
    uint8_t buffer[8] = {};
    EXPECT_EQ(system_->Read(in, buffer, 8).Status, c.Expected);
    EXPECT_EQ(system_->Write(out, buffer, 8).Status, c.Expected);
    EXPECT_EQ(system_->Ioctl(in, IOCTL_USB_GET_PORT_INFO, nullptr, 0, buffer, 8).Status, c.Expected);
    EXPECT_TRUE(h->Captured(0x02).empty());
    system_->Close(in);
    system_->Close(out);
}

INSTANTIATE_TEST_SUITE_P(
    DeviceStates, RequestRefusalTest,
    ::testing::Values(RefusalCase{"QueryRemove", &System::QueryRemove, STATUS_DELETE_PENDING},
                      RefusalCase{"SurpriseRemoval", &System::SurpriseRemove, STATUS_DELETE_PENDING},
                      RefusalCase{"QueryStop", &System::QueryStop, STATUS_DEVICE_NOT_READY},
                      RefusalCase{"Stop", &System::Stop, STATUS_DEVICE_NOT_READY}),
    [](const ::testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.Name); });

// A read without a timeout ends only when the handheld sends something; a
// query-remove must not wait for it (Plug and Play would hang).
TEST_F(DriverTest, QueryRemoveDuringAReadWithoutTimeoutDoesNotWaitForIt) {
    Handheld *h = Plug();
    System::Handle handle = 0;
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &handle), STATUS_SUCCESS);
    std::thread reader([&] {
        uint8_t buffer[8];
        system_->Read(handle, buffer, 8);
    });
    while (h->TransferLengths(0x81).empty()) {
        std::this_thread::yield();
    }
    std::atomic<bool> answered{false};
    NTSTATUS status = STATUS_PENDING;
    std::thread pnp([&] {
        status = system_->QueryRemove(h);
        answered = true;
    });
    // Far longer than any answer takes; the data then ends the read in any case.
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!answered && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(answered) << "query-remove waited for a read that had no end";
    h->QueueInbound(0x81, Pattern(8));
    reader.join();
    pnp.join();
    EXPECT_EQ(status, STATUS_DEVICE_BUSY);
    EXPECT_EQ(Extension(h)->DeviceState, Working);
    system_->Close(handle);
}

}  // namespace
}  // namespace corvo_test

namespace corvo_test {
namespace {

struct ReportCase {
    const char *Name;
    ULONG Code;
    ULONG In;
    ULONG Out;
    ULONG_PTR Information;
};

void PrintTo(const ReportCase &c, std::ostream *out) { *out << c.Name; }

class ControlReportTest : public DriverTest, public ::testing::WithParamInterface<ReportCase> {};

// The system buffer comes back to the user as far as the reported byte
// count goes: no more than was written, never more than the output length.
TEST_P(ControlReportTest, ReportsExactlyTheBytesWritten) {
    const ReportCase &c = GetParam();
    Handheld *h = Plug();
    System::Handle device = 0;
    ASSERT_EQ(system_->Open(CorvoName(h), &device), STATUS_SUCCESS);
    std::vector<uint8_t> in(c.In, 0);
    std::vector<uint8_t> out(c.Out + 1, 0);
    IoResult result = system_->Ioctl(device, c.Code, in.data(), c.In, out.data(), c.Out);
    EXPECT_EQ(result.Status, STATUS_SUCCESS);
    EXPECT_EQ(result.Information, c.Information);
    system_->Close(device);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ControlReportTest,
    ::testing::Values(ReportCase{"GetTimeoutsInALargeBuffer", IOCTL_USB_GET_TIMEOUTS, 0, 16, 8},
                      ReportCase{"SetTimeoutsWithoutOutput", IOCTL_USB_SET_TIMEOUTS, 8, 0, 0},
                      ReportCase{"OverlapFlagInALargeBuffer", IOCTL_USB_GET_IS_OVERLAP_SUPPORTED, 0, 4, 1},
                      ReportCase{"PortInfoInALargeBuffer", IOCTL_USB_GET_PORT_INFO, 0, 100, 20}),
    [](const ::testing::TestParamInfo<ReportCase> &info) { return std::string(info.param.Name); });

// The output length is the user's: a vendor request asks for no more than
// its record, whatever buffer comes with it.
TEST_F(DriverTest, ConnectionRequestAsksForTheRecordOnly) {
    HandheldConfig config;
    config.Answers = VendorAnswer::Request3;
    Handheld *h = Plug(config);
    System::Handle device = 0;
    ASSERT_EQ(system_->Open(CorvoName(h), &device), STATUS_SUCCESS);
    std::vector<uint8_t> out(70000);
    IoResult result = system_->Ioctl(device, IOCTL_USB_GET_CONNECTIONS, nullptr, 0, out.data(), 70000);
    EXPECT_EQ(result.Status, STATUS_SUCCESS);
    EXPECT_EQ(result.Information, 18u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 18), config.Reply3);
    system_->Close(device);
}

TEST_F(DriverTest, DeviceObjectChecksSecurityOnEveryPipeName) {
    Handheld *h = Plug();
    EXPECT_TRUE(system_->FunctionDevice(h)->Characteristics & FILE_DEVICE_SECURE_OPEN);
}

}  // namespace
}  // namespace corvo_test

namespace corvo_test {
namespace {

struct HostileCase {
    const char *Name;
    int ShortBy;
    int GrowsBy;
};

void PrintTo(const HostileCase &c, std::ostream *out) { *out << c.Name; }

class HostileDescriptorTest : public DriverTest, public ::testing::WithParamInterface<HostileCase> {};

// The configuration descriptor is the handheld's word: checked before
// anything parses it, a bad one fails the start and nothing is read past it.
TEST_P(HostileDescriptorTest, BadConfigurationDescriptorFailsTheStart) {
    const HostileCase &c = GetParam();
    HandheldConfig config;
    config.ConfigShortBy = c.ShortBy;
    config.ConfigTotalGrowsBy = c.GrowsBy;
    NTSTATUS start = STATUS_SUCCESS;
    Handheld *h = Plug(config, &start);
    EXPECT_EQ(start, STATUS_DEVICE_DATA_ERROR);
    EXPECT_FALSE(h->Configured());
    EXPECT_NE(TraceText().find("Bad configuration descriptor"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Handhelds, HostileDescriptorTest,
    ::testing::Values(HostileCase{"FewerBytesThanItsTotal", 5, 0},
                      HostileCase{"TotalLengthGrowsOnTheSecondRead", 0, 8},
                      HostileCase{"ShortAndGrowing", 3, 40}),
    [](const ::testing::TestParamInfo<HostileCase> &info) { return std::string(info.param.Name); });

struct TransferSizeCase {
    const char *Name;
    uint32_t Registry;
    std::vector<ULONG> Stages;  // of a 1000-byte read on 64-byte packets
};

void PrintTo(const TransferSizeCase &c, std::ostream *out) { *out << c.Name; }

class TransferSizeTest : public DriverTest, public ::testing::WithParamInterface<TransferSizeCase> {};

// MaximumTransferSize from the registry becomes a stage size the bus can
// carry: not zero, a whole number of packets, within its limit.
TEST_P(TransferSizeTest, RegistryValueGivesWholePacketStages) {
    const TransferSizeCase &c = GetParam();
    SetParameter(u"MaximumTransferSize", c.Registry);
    Handheld *h = Plug();
    System::Handle handle = 0;
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &handle), STATUS_SUCCESS);
    h->QueueInbound(0x81, Pattern(1000));
    std::vector<uint8_t> buffer(1000);
    IoResult result = system_->Read(handle, buffer.data(), 1000);
    EXPECT_EQ(result.Status, STATUS_SUCCESS);
    EXPECT_EQ(result.Information, 1000u);
    EXPECT_EQ(buffer, Pattern(1000));
    EXPECT_EQ(h->TransferLengths(0x81), c.Stages);
    system_->Close(handle);
}

INSTANTIATE_TEST_SUITE_P(
    Registry, TransferSizeTest,
    ::testing::Values(TransferSizeCase{"Zero", 0, {1000}},
                      TransferSizeCase{"NotAPacketMultiple", 300, {256, 256, 256, 232}},
                      TransferSizeCase{"BelowOnePacket", 10, {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 40}}),
    [](const ::testing::TestParamInfo<TransferSizeCase> &info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace corvo_test

namespace corvo_test {
namespace {

// "\DosDevices\VozeUSB" leads to the handheld plugged in now, not to one
// that was unplugged before it.
TEST_F(DriverTest, RepluggedHandheldIsReachedThroughVozeUsb) {
    HandheldConfig first;
    first.Serial = u"A";
    Handheld *a = Plug(first);
    ASSERT_EQ(system_->SurpriseRemove(a), STATUS_SUCCESS);
    ASSERT_EQ(system_->Remove(a), STATUS_SUCCESS);
    HandheldConfig second;
    second.Serial = u"B";
    Handheld *b = Plug(second);
    b->QueueInbound(0x81, Pattern(7));
    System::Handle handle = 0;
    ASSERT_EQ(system_->Open(u"\\\\.\\VozeUSB\\IN1", &handle), STATUS_SUCCESS);
    uint8_t buffer[16];
    EXPECT_EQ(system_->Read(handle, buffer, 16).Information, 7u);
    system_->Close(handle);
}

// A power dispatch routine that sends the wait-wake down and waits for it to
// come back: it would hold the power manager's thread until the handheld
// wakes. The simulation must see it.
struct BlockingWake {
    KEVENT Done;
};

NTSTATUS BlockingWakeDone(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(&((BlockingWake *)context)->Done, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS BlockingWakeDispatch(PDEVICE_OBJECT device, PIRP irp) {
    PDeviceExtension ext = (PDeviceExtension)device->DeviceExtension;
    BlockingWake wake;
    KeInitializeEvent(&wake.Done, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, BlockingWakeDone, &wake, TRUE, TRUE, TRUE);
    PoStartNextPowerIrp(irp);
    if (PoCallDriver(ext->LowerDeviceObject, irp) == STATUS_PENDING) {
        KeWaitForSingleObject(&wake.Done, Executive, KernelMode, FALSE, NULL);
    }
    NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

TEST_F(DriverTest, PowerDispatchWaitingForItsOwnWaitWakeIsAViolation) {
    Handheld *h = Plug();
    ASSERT_EQ(system_->SetDevicePower(h, PowerDeviceD3), STATUS_SUCCESS);
    PDRIVER_DISPATCH &power = system_->FunctionDevice(h)->DriverObject->MajorFunction[IRP_MJ_POWER];
    PDRIVER_DISPATCH driverPower = power;
    power = BlockingWakeDispatch;
    NTSTATUS status = STATUS_PENDING;
    std::thread waker([&] { status = system_->WaitWake(h); });
    while (!h->WaitWakePending()) {
        std::this_thread::yield();
    }
    h->SignalWake();
    waker.join();
    // This dispatch holds no remove lock: the bus thread may still be in its
    // completion routine when removal comes at the end of the test.
    corvo_sim::SettleBus();
    power = driverPower;
    EXPECT_EQ(status, STATUS_SUCCESS);
    std::vector<std::string> violations = corvo_sim::Violations();
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_NE(violations[0].find("waits for its own wait-wake request"), std::string::npos);
    corvo_sim::ClearViolations();
}

}  // namespace
}  // namespace corvo_test
