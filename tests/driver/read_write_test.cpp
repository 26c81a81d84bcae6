// Pipes as files: name selection, open and close, staged reads and writes,
// timeouts, busy pipes, errors with their resets, and surprise removal.
#include <atomic>
#include <chrono>
#include <thread>

#include "driver_fixture.h"

namespace corvo_test {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until the bus holds the given number of transfers of the endpoint.
void WaitForTransfers(Handheld *h, uint8_t endpoint, size_t count) {
    // Polls with no deadline, so another thread must already be on its way to submitting the
    // transfer; if none comes, the test hangs here. The history covers the endpoint since the
    // plug, so the count is a total and not the number now in flight.
    while (h->TransferLengths(endpoint).size() < count) {
        std::this_thread::yield();
    }
}

// Both inbound sizes come first in the arguments, while the list alternates inbound and outbound.
// The list order matters: it fixes which endpoint is the first and which the second of its
// direction, and that decides ties between equal sizes.
HandheldConfig TwoByTwo(uint16_t inSmall, uint16_t inLarge, uint16_t outSmall, uint16_t outLarge) {
    HandheldConfig config;
    config.Endpoints = {{0x81, inSmall}, {0x02, outSmall}, {0x82, inLarge}, {0x03, outLarge}};
    return config;
}

// The endpoint of the pipe an open selected, or 0 when it failed.
uint8_t OpenedEndpoint(System &system, PDeviceExtension ext, const std::u16string &path) {
    // Opens the path, looks for the pipe the driver marked open, and closes again. It needs a
    // device with no other pipe open, since the scan cannot tell whose open set the mark.
    System::Handle handle = 0;
    if (!NT_SUCCESS(system.Open(path, &handle))) {
        return 0;
    }
    // Stays 0 if the open succeeds without selecting a pipe, so callers see that case and a failed
    // open alike. Address 0 belongs to the default control endpoint, so no pipe can have it.
    uint8_t endpoint = 0;
    for (ULONG i = 0; i < ext->NumberOfPipes; ++i) {
        // Pipe contexts and interface pipes share one index: context i describes the endpoint at
        // Pipes[i].
        if (ext->PipeContexts[i].PipeOpen) {
            endpoint = ext->InterfaceInfo->Pipes[i].EndpointAddress;
        }
    }
    // Closing before the return clears the mark, so the next name tried is not credited with this
    // pipe.
    system.Close(handle);
    return endpoint;
}

// One row of a name table: the text appended to the device name and the endpoint that opening it
// must select.
struct NameCase {
    const char16_t *Name;
    uint8_t Endpoint;  // 0: the open fails
};

// IN and OUT names go by endpoint number, PIPE names by direction and packet size: 00 and 01 are
// the smaller inbound and outbound pipes, 02 and 03 the larger ones.
TEST_F(DriverTest, PipeNamesSelectPipesOnTwoInboundAndTwoOutbound) {
    Handheld *h = Plug(TwoByTwo(64, 512, 64, 512));
    // The odd rows pin the parser's edges. 18 selects endpoint 2, as 18 modulo 16 does; PIPE1
    // equals PIPE01; a leading path component is passed over; a name without digits, or digits
    // without a known word, fails.
    const NameCase cases[] = {
        {u"\\IN2", 0x82},    {u"\\OUT2", 0x02},   {u"\\IN1", 0x81},    {u"\\OUT3", 0x03},
        {u"\\IN9", 0},       {u"\\IN0", 0},       {u"\\OUT0", 0},      {u"\\IN18", 0x82},
        {u"\\PIPE00", 0x81}, {u"\\PIPE01", 0x02}, {u"\\PIPE02", 0x82}, {u"\\PIPE03", 0x03},
        {u"\\PIPE04", 0},    {u"\\PIPE1", 0x02},  {u"\\7", 0},         {u"\\PIPE", 0},
        {u"\\XX\\IN2", 0x82}, {u"\\IN", 0},
    };
    for (const NameCase &c : cases) {
        EXPECT_EQ(OpenedEndpoint(*system_, Extension(h), CorvoName(h) + c.Name), c.Endpoint)
            << corvo_sim::Narrow(c.Name);
    }
    // Refused names must not have raised the count, and each successful open must have been undone
    // by its close.
    EXPECT_EQ(Extension(h)->OpenPipeCount, 0u);
}

// On a tie the first pipe of a direction counts as the larger. With 64 and 64 inbound, PIPE00
// yields 0x82, the second in the list, and PIPE02 yields 0x81. This also shows that the PIPE
// number is not an index into the pipe list.
TEST_F(DriverTest, LegacyNamesWithEqualPacketSizesTakeTheSecondAsSmaller) {
    Handheld *h = Plug(TwoByTwo(64, 64, 512, 512));
    EXPECT_EQ(OpenedEndpoint(*system_, Extension(h), CorvoName(h) + u"\\PIPE00"), 0x82);
    EXPECT_EQ(OpenedEndpoint(*system_, Extension(h), CorvoName(h) + u"\\PIPE02"), 0x81);
    EXPECT_EQ(OpenedEndpoint(*system_, Extension(h), CorvoName(h) + u"\\PIPE01"), 0x03);
    EXPECT_EQ(OpenedEndpoint(*system_, Extension(h), CorvoName(h) + u"\\PIPE03"), 0x02);
}

// With a single pipe in each direction there is nothing to compare, so the smaller and the larger
// name both lead to it. Number 04 still fails.
TEST_F(DriverTest, LegacyNamesOnOneInboundAndOneOutbound) {
    Handheld *h = Plug();  // 0x81 and 0x02
    const NameCase cases[] = {{u"\\PIPE00", 0x81}, {u"\\PIPE01", 0x02}, {u"\\PIPE02", 0x81},
                              {u"\\PIPE03", 0x02}, {u"\\PIPE04", 0}};
    for (const NameCase &c : cases) {
        EXPECT_EQ(OpenedEndpoint(*system_, Extension(h), CorvoName(h) + c.Name), c.Endpoint)
            << corvo_sim::Narrow(c.Name);
    }
}

// The fallback of the one-and-one layout does not hold here: with one inbound and two outbound
// pipes, PIPE02 is refused instead of leading to 0x81, while the outbound names still choose by
// size.
TEST_F(DriverTest, LegacyNamesWithOnlyOneInboundPipeHaveNoLargerOne) {
    HandheldConfig config;
    config.Endpoints = {{0x81, 64}, {0x02, 64}, {0x03, 512}};
    Handheld *h = Plug(config);
    EXPECT_EQ(OpenedEndpoint(*system_, Extension(h), CorvoName(h) + u"\\PIPE00"), 0x81);
    EXPECT_EQ(OpenedEndpoint(*system_, Extension(h), CorvoName(h) + u"\\PIPE02"), 0);
    EXPECT_EQ(OpenedEndpoint(*system_, Extension(h), CorvoName(h) + u"\\PIPE03"), 0x03);
}

// A handle opened on the bare device name is valid but has no pipe behind it, so a read on it is
// refused and the count of open pipes does not move.
TEST_F(DriverTest, EmptyFileNameOpensTheDeviceWithoutAPipe) {
    Handheld *h = Plug();
    System::Handle handle = 0;
    ASSERT_EQ(system_->Open(CorvoName(h), &handle), STATUS_SUCCESS);
    char buffer[16];
    EXPECT_EQ(system_->Read(handle, buffer, sizeof(buffer)).Status, STATUS_INVALID_HANDLE);
    EXPECT_EQ(Extension(h)->OpenPipeCount, 0u);
    system_->Close(handle);
}

// The whole amount is queued before the read, so no stage has to wait. Each stage is one bus
// transfer, and the last asks for just the rest: 10000 - 2 * 4096 = 1808.
TEST_F(DriverTest, ReadOf10000BytesRunsInStagesOf4096And4096And1808) {
    Handheld *h = Plug();
    std::vector<uint8_t> data = Pattern(10000);
    h->QueueInbound(0x81, data);
    System::Handle handle = 0;
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &handle), STATUS_SUCCESS);
    std::vector<uint8_t> buffer(10000);
    IoResult result = system_->Read(handle, buffer.data(), 10000);
    EXPECT_EQ(result.Status, STATUS_SUCCESS);
    EXPECT_EQ(result.Information, 10000u);
    EXPECT_EQ(buffer, data);
    EXPECT_EQ(h->TransferLengths(0x81), (std::vector<ULONG>{4096, 4096, 1808}));
    system_->Close(handle);
}

// The first stage fills its 4096 bytes. The second asks for 4096 and gets 100, which ends the read
// at 4196 bytes, so the third stage of 1808 is not sent.
TEST_F(DriverTest, ShortPacketInTheSecondStageEndsTheRead) {
    Handheld *h = Plug();
    std::vector<uint8_t> data = Pattern(4096 + 100);
    h->QueueInbound(0x81, data);
    System::Handle handle = 0;
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &handle), STATUS_SUCCESS);
    std::vector<uint8_t> buffer(10000);
    IoResult result = system_->Read(handle, buffer.data(), 10000);
    EXPECT_EQ(result.Status, STATUS_SUCCESS);
    EXPECT_EQ(result.Information, 4196u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer.begin()));
    // The recorded lengths are those requested, not those received: the second entry is 4096
    // although 100 bytes arrived.
    EXPECT_EQ(h->TransferLengths(0x81), (std::vector<ULONG>{4096, 4096}));
    system_->Close(handle);
}

TEST_F(DriverTest, StageSizeFollowsMaximumTransferSize) {
    // Set ahead of the plug, so the value is in place when the device starts and reaches both the
    // extension and the pipe information.
    SetParameter(u"MaximumTransferSize", 1024);
    Handheld *h = Plug();
    EXPECT_EQ(Extension(h)->MaximumTransferSize, 1024u);
    EXPECT_EQ(Extension(h)->InterfaceInfo->Pipes[0].MaximumTransferSize, 1024u);
    System::Handle handle = 0;
    ASSERT_EQ(OpenPipe(h, u"\\OUT2", &handle), STATUS_SUCCESS);
    std::vector<uint8_t> data = Pattern(2500, 9);
    IoResult result = system_->Write(handle, data.data(), (ULONG)data.size());
    EXPECT_EQ(result.Status, STATUS_SUCCESS);
    EXPECT_EQ(result.Information, 2500u);
    EXPECT_EQ(h->Captured(0x02), data);
    // 2500 splits into 1024 + 1024 + 452.
    EXPECT_EQ(h->TransferLengths(0x02), (std::vector<ULONG>{1024, 1024, 452}));
    system_->Close(handle);
}

// Nothing is queued and no timeout is set, so a read that did go to the bus would wait without
// end. The null buffer is allowed because no byte is to be moved.
TEST_F(DriverTest, ZeroByteReadSucceedsWithoutABusTransfer) {
    Handheld *h = Plug();
    System::Handle handle = 0;
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &handle), STATUS_SUCCESS);
    IoResult result = system_->Read(handle, nullptr, 0);
    EXPECT_EQ(result.Status, STATUS_SUCCESS);
    EXPECT_EQ(result.Information, 0u);
    EXPECT_TRUE(h->TransferLengths(0x81).empty());
    system_->Close(handle);
}

// The first read blocks on an empty pipe in its own thread, which keeps the pipe busy while this
// thread tries a second read on the same handle.
TEST_F(DriverTest, SecondReadOnABusyPipeIsRefused) {
    Handheld *h = Plug();
    System::Handle handle = 0;
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &handle), STATUS_SUCCESS);
    std::vector<uint8_t> first(64);
    IoResult firstResult;
    std::thread reader([&] { firstResult = system_->Read(handle, first.data(), 64); });
    // Without this wait the second read could get in first, take the pipe and block this thread.
    WaitForTransfers(h, 0x81, 1);
    std::vector<uint8_t> second(64);
    EXPECT_EQ(system_->Read(handle, second.data(), 64).Status, STATUS_PIPE_BUSY);
    // Must follow the refused read: these 10 bytes end the first one, which is what lets the join
    // return.
    h->QueueInbound(0x81, Pattern(10));
    reader.join();
    EXPECT_EQ(firstResult.Status, STATUS_SUCCESS);
    EXPECT_EQ(firstResult.Information, 10u);
    system_->Close(handle);
}

TEST_F(DriverTest, ReadTimeoutOnASilentHandheldGivesSuccessAndNoBytes) {
    corvo_sim::SetTimeScale(1);  // real time: the timeout is what is tested
    Handheld *h = Plug();
    System::Handle handle = 0;
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &handle), STATUS_SUCCESS);
    // The first entry is the read timeout and the second the write timeout, in milliseconds; the 8
    // bytes passed are the two 4-byte values.
    LONG timeouts[2] = {100, 0};
    ASSERT_EQ(system_->Ioctl(handle, IOCTL_USB_SET_TIMEOUTS, timeouts, 8, nullptr, 0).Status,
              STATUS_SUCCESS);
    std::vector<uint8_t> buffer(64);
    auto start = Clock::now();
    IoResult result = system_->Read(handle, buffer.data(), 64);
    auto elapsed = Clock::now() - start;
    EXPECT_EQ(result.Status, STATUS_SUCCESS);
    EXPECT_EQ(result.Information, 0u);
    // The lower bound leaves 5 ms for timer and clock granularity below the 100 ms set. The upper
    // one leaves room for a loaded machine, yet still catches a read that ignores its timeout.
    EXPECT_GE(elapsed, std::chrono::milliseconds(95));
    EXPECT_LT(elapsed, std::chrono::seconds(3));
    // The pipe is free again and data that arrives later is read.
    h->QueueInbound(0x81, Pattern(5));
    result = system_->Read(handle, buffer.data(), 64);
    EXPECT_EQ(result.Information, 5u);
    system_->Close(handle);
}

// The first stage completes in full, so the read goes on to a second one that finds no data and is
// ended by the timer. The bytes already delivered are kept and the status is success, so a caller
// must look at the count to notice the timeout.
TEST_F(DriverTest, TimedOutReadAfterAFullStageReportsTheBytesOfThatStage) {
    Handheld *h = Plug();
    System::Handle handle = 0;
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &handle), STATUS_SUCCESS);
    LONG timeouts[2] = {200, 0};
    system_->Ioctl(handle, IOCTL_USB_SET_TIMEOUTS, timeouts, 8, nullptr, 0);
    std::vector<uint8_t> data = Pattern(4096);
    h->QueueInbound(0x81, data);  // a whole number of packets: no short one
    std::vector<uint8_t> buffer(10000);
    IoResult result = system_->Read(handle, buffer.data(), 10000);
    EXPECT_EQ(result.Status, STATUS_SUCCESS);
    EXPECT_EQ(result.Information, 4096u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer.begin()));
    system_->Close(handle);
}

TEST_F(DriverTest, WriteTimeoutOnAHandheldThatTakesNothingGivesSuccessAndNoBytes) {
    Handheld *h = Plug();
    System::Handle handle = 0;
    ASSERT_EQ(OpenPipe(h, u"\\OUT2", &handle), STATUS_SUCCESS);
    // Here the second entry is set, the one that applies to writes.
    LONG timeouts[2] = {0, 300};
    system_->Ioctl(handle, IOCTL_USB_SET_TIMEOUTS, timeouts, 8, nullptr, 0);
    h->BlockOutbound(0x02, true);
    std::vector<uint8_t> data = Pattern(5000);
    IoResult result = system_->Write(handle, data.data(), 5000);
    EXPECT_EQ(result.Status, STATUS_SUCCESS);
    // 5000 bytes would go as 4096 + 904, but the first stage is not taken, so the count is 0 and
    // not a partial one.
    EXPECT_EQ(result.Information, 0u);
    EXPECT_TRUE(h->Captured(0x02).empty());
    h->BlockOutbound(0x02, false);
    result = system_->Write(handle, data.data(), 5000);
    EXPECT_EQ(result.Information, 5000u);
    // An exact match also proves that no piece of the timed-out write reached the handheld ahead
    // of this one.
    EXPECT_EQ(h->Captured(0x02), data);
    system_->Close(handle);
}

TEST_F(DriverTest, WriteWithoutTimeoutWaitsUntilTheHandheldTakesTheData) {
    Handheld *h = Plug();
    System::Handle handle = 0;
    ASSERT_EQ(OpenPipe(h, u"\\OUT2", &handle), STATUS_SUCCESS);
    h->BlockOutbound(0x02, true);
    std::vector<uint8_t> data = Pattern(9000);
    // Starts as pending, which is not an end status, so the success checked below must come from
    // the write itself.
    IoResult result{STATUS_PENDING, 0};
    std::thread writer([&] { result = system_->Write(handle, data.data(), 9000); });
    // Makes sure the first stage is on the bus while the endpoint is still blocked; unblocking
    // earlier would let the write pass without having waited.
    WaitForTransfers(h, 0x02, 1);
    h->BlockOutbound(0x02, false);
    writer.join();
    EXPECT_EQ(result.Status, STATUS_SUCCESS);
    EXPECT_EQ(result.Information, 9000u);
    EXPECT_EQ(h->TransferLengths(0x02), (std::vector<ULONG>{4096, 4096, 808}));
    system_->Close(handle);
}

// The repair is put off: the failed read just counts the error, and the next read resets the pipe
// before it transfers and clears the count.
TEST_F(DriverTest, HostControllerErrorIsCountedAndRepairedByAPipeResetBeforeTheNextRead) {
    Handheld *h = Plug();
    System::Handle handle = 0;
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &handle), STATUS_SUCCESS);
    h->InjectError(0x81, USBD_STATUS_CRC);
    std::vector<uint8_t> buffer(64);
    IoResult result = system_->Read(handle, buffer.data(), 64);
    EXPECT_EQ(result.Status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Extension(h)->PipeContexts[0].ReadErrors, 1);
    // No reset yet at this point, although the error is already counted.
    EXPECT_EQ(h->PipeResets(0x81), 0);
    h->QueueInbound(0x81, Pattern(3));
    result = system_->Read(handle, buffer.data(), 64);
    EXPECT_EQ(result.Status, STATUS_SUCCESS);
    EXPECT_EQ(result.Information, 3u);
    EXPECT_EQ(h->PipeResets(0x81), 1);
    EXPECT_EQ(Extension(h)->PipeContexts[0].ReadErrors, 0);
    system_->Close(handle);
}

// The write side of the same deferred repair, with a stall as the cause. The captured data equals
// one copy of the pattern, so the stalled write delivered nothing.
TEST_F(DriverTest, StalledWriteIsRepairedOnTheNextWrite) {
    Handheld *h = Plug();
    System::Handle handle = 0;
    ASSERT_EQ(OpenPipe(h, u"\\OUT2", &handle), STATUS_SUCCESS);
    h->Stall(0x02);
    std::vector<uint8_t> data = Pattern(100);
    EXPECT_EQ(system_->Write(handle, data.data(), 100).Status, STATUS_UNSUCCESSFUL);
    // Index 1 is the outbound pipe 0x02, the second endpoint of the default handheld; index 0 is
    // 0x81.
    EXPECT_EQ(Extension(h)->PipeContexts[1].WriteErrors, 1);
    IoResult result = system_->Write(handle, data.data(), 100);
    EXPECT_EQ(result.Status, STATUS_SUCCESS);
    EXPECT_EQ(h->PipeResets(0x02), 1);
    EXPECT_EQ(h->Captured(0x02), data);
    system_->Close(handle);
}

TEST_F(DriverTest, FailedPipeResetEscalatesToAPortResetWhenThePortIsConnectedButDisabled) {
    Handheld *h = Plug();
    System::Handle handle = 0;
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &handle), STATUS_SUCCESS);
    // The enabled flag is left out, so the port reads as connected but disabled, the state that
    // calls for a port reset.
    h->SetPortStatus(USBD_PORT_CONNECTED);
    EXPECT_EQ(system_->Ioctl(handle, IOCTL_USB_RESET_DEVICE, nullptr, 0, nullptr, 0).Status,
              STATUS_SUCCESS);
    EXPECT_EQ(h->PortResets(), 1);
    // The second request uses the other reset code. The count of port resets is cumulative, so
    // staying at 1 means this request caused none.
    EXPECT_EQ(system_->Ioctl(handle, IOCTL_CORVOUSBD_RESET_DEVICE, nullptr, 0, nullptr, 0).Status,
              STATUS_SUCCESS);
    EXPECT_EQ(h->PortResets(), 1);  // the port is enabled again
    system_->Close(handle);
}

// Each handle on a pipe counts: closing one leaves the pipe open for the
// other, and the count of open pipes goes back to 0 with the last.
TEST_F(DriverTest, SecondHandleOnAPipeKeepsItOpenWhenTheFirstCloses) {
    Handheld *h = Plug();
    System::Handle a = 0;
    System::Handle b = 0;
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &a), STATUS_SUCCESS);
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &b), STATUS_SUCCESS);
    // The count is of handles, not of distinct pipes: two opens of the same pipe make 2.
    EXPECT_EQ(Extension(h)->OpenPipeCount, 2u);
    system_->Close(a);
    EXPECT_EQ(Extension(h)->OpenPipeCount, 1u);
    h->QueueInbound(0x81, Pattern(8));
    std::vector<uint8_t> buffer(8);
    IoResult result = system_->Read(b, buffer.data(), 8);
    EXPECT_EQ(result.Status, STATUS_SUCCESS);
    EXPECT_EQ(result.Information, 8u);
    EXPECT_EQ(system_->Close(b), STATUS_SUCCESS);
    EXPECT_EQ(Extension(h)->OpenPipeCount, 0u);
    EXPECT_FALSE(Extension(h)->PipeContexts[0].PipeOpen);
    // The trace must not show the last close finding its pipe closed already, which would mean
    // that the first close had shut it for both handles.
    EXPECT_EQ(TraceText().find("Was Already Closed"), std::string::npos);
}

// Each hook makes one step of a read fail. No data is queued for those two reads, so one that got
// past the failure would wait on the bus instead of returning.
TEST_F(DriverTest, FailedMappingOrAllocationFailsTheTransferAndLeavesNothingBehind) {
    Handheld *h = Plug();
    System::Handle handle = 0;
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &handle), STATUS_SUCCESS);
    std::vector<uint8_t> buffer(64);
    corvo_sim::FailMdlMapping(1);
    EXPECT_EQ(system_->Read(handle, buffer.data(), 64).Status, STATUS_INSUFFICIENT_RESOURCES);
    corvo_sim::FailPoolAllocation(1);  // the rwContext
    EXPECT_EQ(system_->Read(handle, buffer.data(), 64).Status, STATUS_INSUFFICIENT_RESOURCES);
    // A pipe left marked as pending would turn away later reads as busy; the read below confirms
    // that it is usable again.
    EXPECT_FALSE(Extension(h)->PipeContexts[0].IoPending);
    h->QueueInbound(0x81, Pattern(4));
    EXPECT_EQ(system_->Read(handle, buffer.data(), 64).Information, 4u);
    system_->Close(handle);
}

TEST_F(DriverTest, SurpriseRemovalReleasesAReadWaitingForItsTimerAtOnce) {
    corvo_sim::SetTimeScale(1);
    Handheld *h = Plug();
    System::Handle handle = 0;
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &handle), STATUS_SUCCESS);
    // Five seconds in real time, well above the two-second bound below, so a prompt return cannot
    // be the timer's doing.
    LONG timeouts[2] = {5000, 0};
    system_->Ioctl(handle, IOCTL_USB_SET_TIMEOUTS, timeouts, 8, nullptr, 0);
    IoResult result{STATUS_PENDING, 0};
    std::atomic<bool> returned{false};
    std::vector<uint8_t> buffer(64);
    std::thread reader([&] {
        result = system_->Read(handle, buffer.data(), 64);
        returned = true;
    });
    // The read has to be on the bus before the removal, or it would meet a device already gone and
    // test something else.
    WaitForTransfers(h, 0x81, 1);
    auto start = Clock::now();
    EXPECT_EQ(system_->SurpriseRemove(h), STATUS_SUCCESS);
    reader.join();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    // A read with a timeout that is cut short by removal ends like one that timed out: success and
    // no bytes. The read without a timeout in the next test reports a cancel instead.
    EXPECT_EQ(result.Status, STATUS_SUCCESS);
    EXPECT_EQ(result.Information, 0u);
    EXPECT_EQ(h->PipeAborts(0x81), 1);
    EXPECT_FALSE(corvo_sim::InterfaceEnabled(CorvoName(h)));
    // The handle outlives the surprise removal and is closed before the final remove.
    EXPECT_EQ(system_->Close(handle), STATUS_SUCCESS);
    EXPECT_EQ(system_->Remove(h), STATUS_SUCCESS);
}

// With no timeout set, the removal is what ends this read, and the caller sees the cancelled
// status.
TEST_F(DriverTest, SurpriseRemovalCancelsAReadWithoutTimeout) {
    Handheld *h = Plug();
    System::Handle handle = 0;
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &handle), STATUS_SUCCESS);
    IoResult result{STATUS_PENDING, 0};
    std::vector<uint8_t> buffer(64);
    std::thread reader([&] { result = system_->Read(handle, buffer.data(), 64); });
    WaitForTransfers(h, 0x81, 1);
    system_->SurpriseRemove(h);
    reader.join();
    EXPECT_EQ(result.Status, STATUS_CANCELLED);
    // The device is gone: the handle no longer reads.
    EXPECT_EQ(system_->Read(handle, buffer.data(), 64).Status, STATUS_DELETE_PENDING);
    system_->Close(handle);
    system_->Remove(h);
}

}  // namespace
}  // namespace corvo_test

namespace corvo_test {
namespace {

// The image declares Windows 7 as its oldest system: there it asks for the
// pool and mappings that system knows, on later systems for the no-execute
// kinds. The simulation refuses each kind on the system that lacks it.
struct SystemCase {
    // Also becomes part of the test's name, where GoogleTest accepts letters, digits and
    // underscores, so it holds no space or dot.
    const char *Name;
    ULONG Major, Minor;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type; without it a failing case would be printed as raw bytes.
void PrintTo(const SystemCase &c, std::ostream *out) { *out << c.Name; }

class SystemVersionTest : public DriverTest, public ::testing::WithParamInterface<SystemCase> {};

TEST_P(SystemVersionTest, PoolAndMappingsAreOfKindsTheSystemHas) {
    // Comes before the plug, so that what the driver allocates while the device starts falls under
    // the chosen version too.
    corvo_sim::SetSystemVersion(GetParam().Major, GetParam().Minor);
    Handheld *h = Plug();
    System::Handle handle = 0;
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &handle), STATUS_SUCCESS);
    // 10000 bytes take three stages, so the mapping is done repeatedly within one read and not
    // just once.
    h->QueueInbound(0x81, Pattern(10000));
    std::vector<uint8_t> buffer(10000);
    EXPECT_EQ(system_->Read(handle, buffer.data(), 10000).Information, 10000u);
    EXPECT_EQ(buffer, Pattern(10000));
    system_->Close(handle);
}

INSTANTIATE_TEST_SUITE_P(
    Systems, SystemVersionTest,
    ::testing::Values(SystemCase{"Windows7", 6, 1}, SystemCase{"Windows8", 6, 2},
                      SystemCase{"Windows10", 10, 0}),
    [](const ::testing::TestParamInfo<SystemCase> &info) { return std::string(info.param.Name); });

// The list the driver maps each stage through is sized to a stage, not to
// the caller's whole buffer.
TEST_F(DriverTest, PartialListOfALargeReadIsTheSizeOfAStage) {
    Handheld *h = Plug();
    System::Handle handle = 0;
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &handle), STATUS_SUCCESS);
    // 1048576 bytes, or 256 stages of 4096. A list for the whole buffer would span at least 256
    // pages of 4096 bytes, far over the bound of 2 checked below.
    const ULONG length = 1 << 20;
    h->QueueInbound(0x81, Pattern(length));
    std::vector<uint8_t> buffer(length);
    corvo_sim::LargestDriverMdlPages();
    EXPECT_EQ(system_->Read(handle, buffer.data(), length).Information, length);
    EXPECT_EQ(buffer, Pattern(length));
    EXPECT_LE(corvo_sim::LargestDriverMdlPages(), 2u);  // 4096 bytes anywhere in a page
    system_->Close(handle);
}

}  // namespace
}  // namespace corvo_test
