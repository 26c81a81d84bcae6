// Stop and restart as Windows sends them when it rebalances the resources of
// a parent: handles from before the stop, closes and opens that meet the
// restart half way, a stop that finds no memory, and the requests every
// driver must hand to the bus.
#include <atomic>
#include <thread>

#include "driver_fixture.h"

namespace corvo_test {
namespace {

const std::vector<EndpointConfig> TwoPipes = {{0x81, 64}, {0x02, 64}};
const std::vector<EndpointConfig> FourPipes = {{0x81, 64}, {0x02, 64}, {0x82, 512}, {0x03, 512}};

void Rebalance(System &system, Handheld *h, const std::vector<EndpointConfig> *after) {
    ASSERT_EQ(system.QueryStop(h), STATUS_SUCCESS);
    ASSERT_EQ(system.Stop(h), STATUS_SUCCESS);
    if (after != nullptr) {
        h->ChangeEndpoints(*after);
    }
    ASSERT_EQ(system.Start(h), STATUS_SUCCESS);
}

struct RestartCase {
    const char *Name;
    const std::vector<EndpointConfig> *After;  // null: the same interface again
};

void PrintTo(const RestartCase &c, std::ostream *out) { *out << c.Name; }

class StaleHandleTest : public DriverTest, public ::testing::WithParamInterface<RestartCase> {};

// A handle opened before the stop names a pipe of a configuration that is
// gone: reading, resetting and closing it touch nothing the restart freed
// (the special pool faults on any such read) and send no request block with
// its old pipe handle.
TEST_P(StaleHandleTest, TouchesNothingTheRestartFreed) {
    Handheld *h = Plug();
    System::Handle old = 0;
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &old), STATUS_SUCCESS);
    Rebalance(*system_, h, GetParam().After);
    std::vector<uint8_t> buffer(16);
    EXPECT_EQ(system_->Read(old, buffer.data(), 16).Status, STATUS_INVALID_HANDLE);
    EXPECT_EQ(system_->Ioctl(old, IOCTL_CORVOUSBD_RESET_PIPE, nullptr, 0, nullptr, 0).Status,
              STATUS_INVALID_HANDLE);
    EXPECT_EQ(h->PipeResets(0x81), 0);
    EXPECT_EQ(system_->Close(old), STATUS_SUCCESS);
    EXPECT_EQ(Extension(h)->OpenPipeCount, 0u);
    // The restarted pipes work for new handles.
    System::Handle fresh = 0;
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &fresh), STATUS_SUCCESS);
    h->QueueInbound(0x81, Pattern(5));
    EXPECT_EQ(system_->Read(fresh, buffer.data(), 16).Information, 5u);
    system_->Close(fresh);
}

INSTANTIATE_TEST_SUITE_P(
    Restarts, StaleHandleTest,
    ::testing::Values(RestartCase{"SameInterface", nullptr}, RestartCase{"TwoMorePipes", &FourPipes}),
    [](const ::testing::TestParamInfo<RestartCase> &info) { return std::string(info.param.Name); });

// The close of a handle from before the stop arrives while the restart is
// selecting the new interface: it changes nothing of the new pipes.
TEST_F(DriverTest, CloseDuringTheRestartLeavesTheNewPipesAlone) {
    Handheld *h = Plug();
    System::Handle old = 0;
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &old), STATUS_SUCCESS);
    ASSERT_EQ(system_->QueryStop(h), STATUS_SUCCESS);
    ASSERT_EQ(system_->Stop(h), STATUS_SUCCESS);
    h->ChangeEndpoints(FourPipes);
    NTSTATUS closed = STATUS_PENDING;
    h->BeforeUrb(URB_FUNCTION_SELECT_CONFIGURATION, [&] {
        std::thread closer([&] { closed = system_->Close(old); });
        closer.join();
    });
    ASSERT_EQ(system_->Start(h), STATUS_SUCCESS);
    EXPECT_EQ(closed, STATUS_SUCCESS);
    PDeviceExtension ext = Extension(h);
    EXPECT_EQ(ext->NumberOfPipes, 4u);
    EXPECT_EQ(ext->OpenPipeCount, 0u);
    for (ULONG i = 0; i < ext->NumberOfPipes; ++i) {
        EXPECT_FALSE(ext->PipeContexts[i].PipeOpen) << i;
    }
}

// While the restart reads the pipes for the stream preamble the device is
// not yet at work: an open that comes meanwhile is refused, and nothing the
// search does lands on a user's handle.
TEST_F(DriverTest, OpenDuringTheRestartsPreambleSearchIsRefused) {
    HandheldConfig config;
    config.Answers = VendorAnswer::Neither;
    Handheld *h = Plug(config);
    ASSERT_EQ(system_->QueryStop(h), STATUS_SUCCESS);
    ASSERT_EQ(system_->Stop(h), STATUS_SUCCESS);
    NTSTATUS opened = STATUS_PENDING;
    System::Handle early = 0;
    std::u16string name = CorvoName(h) + u"\\IN1";
    h->BeforeUrb(URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER, [&] {
        std::thread opener([&] { opened = system_->Open(name, &early); });
        opener.join();
    });
    ASSERT_EQ(system_->Start(h), STATUS_SUCCESS);
    EXPECT_EQ(opened, STATUS_DELETE_PENDING);
    if (NT_SUCCESS(opened)) {
        system_->Close(early);
    }
    System::Handle handle = 0;
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &handle), STATUS_SUCCESS);
    h->QueueInbound(0x81, Pattern(3));
    std::vector<uint8_t> buffer(8);
    EXPECT_EQ(system_->Read(handle, buffer.data(), 8).Information, 3u);
    system_->Close(handle);
}

// A stop deconfigures the handheld and its pipe handles with it: a removal
// that follows aborts none of them by their old handles.
TEST_F(DriverTest, SurpriseRemovalAfterAStopAbortsNoDeconfiguredPipe) {
    Handheld *h = Plug();
    System::Handle out = 0;
    ASSERT_EQ(OpenPipe(h, u"\\OUT2", &out), STATUS_SUCCESS);
    ASSERT_EQ(system_->QueryStop(h), STATUS_SUCCESS);
    ASSERT_EQ(system_->Stop(h), STATUS_SUCCESS);
    EXPECT_EQ(system_->SurpriseRemove(h), STATUS_SUCCESS);
    EXPECT_EQ(h->PipeAborts(0x02), 0);
    EXPECT_EQ(system_->Close(out), STATUS_SUCCESS);
    EXPECT_EQ(system_->Remove(h), STATUS_SUCCESS);
}

// Requests that a function driver may not fail and must hand to the bus;
// the simulation reports one that does not reach it. Query-capabilities
// keeps what the bus answered.
struct PassDownCase {
    const char *Name;
    bool FailCapabilities;
    bool QueryStopFirst;
    int FailAllocation;  // the n-th allocation of the driver fails (0: none)
    UCHAR Minor;
    NTSTATUS Expected;
    DEVICE_PNP_STATE After;
};

void PrintTo(const PassDownCase &c, std::ostream *out) { *out << c.Name; }

class PassDownTest : public DriverTest, public ::testing::WithParamInterface<PassDownCase> {};

TEST_P(PassDownTest, ReachesTheBusWithTheRightStatus) {
    const PassDownCase &c = GetParam();
    HandheldConfig config;
    config.FailCapabilities = c.FailCapabilities;
    Handheld *h = Plug(config);
    if (c.QueryStopFirst) {
        ASSERT_EQ(system_->QueryStop(h), STATUS_SUCCESS);
    }
    int seen = h->PnpRequestsSeen(c.Minor);
    corvo_sim::FailPoolAllocation(c.FailAllocation);
    NTSTATUS status = STATUS_PENDING;
    switch (c.Minor) {
    case IRP_MN_STOP_DEVICE: status = system_->Stop(h); break;
    case IRP_MN_CANCEL_STOP_DEVICE: status = system_->CancelStop(h); break;
    case IRP_MN_CANCEL_REMOVE_DEVICE: status = system_->CancelRemove(h); break;
    case IRP_MN_QUERY_CAPABILITIES: {
        DEVICE_CAPABILITIES caps;
        status = system_->QueryCapabilities(h, &caps);
        break;
    }
    }
    corvo_sim::FailPoolAllocation(0);
    EXPECT_EQ(status, c.Expected);
    EXPECT_EQ(h->PnpRequestsSeen(c.Minor), seen + 1);
    EXPECT_EQ(Extension(h)->DeviceState, c.After);
    if (c.After == Stopped) {
        EXPECT_EQ(system_->Start(h), STATUS_SUCCESS);
        EXPECT_EQ(Extension(h)->DeviceState, Working);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, PassDownTest,
    ::testing::Values(
        PassDownCase{"StopWithoutMemory", false, true, 1, IRP_MN_STOP_DEVICE, STATUS_SUCCESS, Stopped},
        PassDownCase{"CancelStopWhileWorking", false, false, 0, IRP_MN_CANCEL_STOP_DEVICE,
                     STATUS_SUCCESS, Working},
        PassDownCase{"CancelRemoveWhileWorking", false, false, 0, IRP_MN_CANCEL_REMOVE_DEVICE,
                     STATUS_SUCCESS, Working},
        PassDownCase{"CapabilitiesTheBusFails", true, false, 0, IRP_MN_QUERY_CAPABILITIES,
                     STATUS_UNSUCCESSFUL, Working}),
    [](const ::testing::TestParamInfo<PassDownCase> &info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace corvo_test

namespace corvo_test {
namespace {

// Cleanup of a handle cancels what it started: a read without a timeout no
// longer outlives its handle, and removal is not held up by it.
TEST_F(DriverTest, ClosingAHandleCancelsItsReadAndLetsRemovalGo) {
    Handheld *h = Plug();
    System::Handle handle = 0;
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &handle), STATUS_SUCCESS);
    IoResult result;
    std::vector<uint8_t> buffer(64);
    std::thread reader([&] { result = system_->Read(handle, buffer.data(), 64); });
    while (h->TransferLengths(0x81).empty()) {
        std::this_thread::yield();
    }
    EXPECT_EQ(system_->Close(handle), STATUS_SUCCESS);
    corvo_sim::SettleBus();  // a cancelled read has come back by now
    NTSTATUS query = system_->QueryRemove(h);
    EXPECT_EQ(query, STATUS_SUCCESS);
    if (query != STATUS_SUCCESS) {
        h->QueueInbound(0x81, Pattern(4));  // ends the read the cleanup left
    }
    reader.join();
    EXPECT_EQ(result.Status, STATUS_CANCELLED);
    EXPECT_TRUE(system_->FileClosed(handle));
    EXPECT_EQ(system_->CancelRemove(h), STATUS_SUCCESS);
}

// Removal begins while a read is in its dispatch routine, before the read
// takes the hold that covers what runs after it goes down. The hold is
// refused, and the read with it.
struct LateHoldCase {
    const char *Name;
    LONG TimeoutMs;
};

void PrintTo(const LateHoldCase &c, std::ostream *out) { *out << c.Name; }

class LateHoldTest : public DriverTest, public ::testing::WithParamInterface<LateHoldCase> {};

TEST_P(LateHoldTest, RefusedHoldRefusesTheRead) {
    // The closed handle's context goes with its close, after the read: the
    // removal's look at the pool count may come first.
    ExpectAssertions();
    Handheld *h = Plug();
    System::Handle handle = 0;
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &handle), STATUS_SUCCESS);
    LONG timeouts[2] = {GetParam().TimeoutMs, 0};
    ASSERT_EQ(system_->Ioctl(handle, IOCTL_USB_SET_TIMEOUTS, timeouts, 8, nullptr, 0).Status,
              STATUS_SUCCESS);
    PIO_REMOVE_LOCK removeLock = &Extension(h)->RemoveLock;
    std::thread remover;
    corvo_sim::BeforeRemoveLockTakenFor(IRP_MJ_READ, 0, [&] {
        system_->Close(handle);  // the close itself waits for the read
        remover = std::thread([&] {
            EXPECT_EQ(system_->SurpriseRemove(h), STATUS_SUCCESS);
            EXPECT_EQ(system_->Remove(h), STATUS_SUCCESS);
        });
        while (!__atomic_load_n(&removeLock->Common.Removed, __ATOMIC_SEQ_CST)) {
            std::this_thread::yield();
        }
    });
    std::vector<uint8_t> buffer(64);
    IoResult result = system_->Read(handle, buffer.data(), 64);
    remover.join();
    EXPECT_EQ(result.Status, STATUS_DELETE_PENDING);
    EXPECT_TRUE(system_->FileClosed(handle));
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, LateHoldTest,
    ::testing::Values(LateHoldCase{"Timed", 100}, LateHoldCase{"Untimed", 0}),
    [](const ::testing::TestParamInfo<LateHoldCase> &info) { return std::string(info.param.Name); });

// The bus fails a read at once, in the caller's thread: its completion has
// given back the transfer's hold by the time the dispatch routine resets the
// pipe. Removal, begun just then, must still wait for that routine.
TEST_F(DriverTest, ResetAfterAFailedSubmissionKeepsTheDeviceUntilItEnds) {
    ExpectAssertions();  // as above: the handle's context outlives the removal's count
    HandheldConfig config;
    config.CompleteInCaller = true;
    Handheld *h = Plug(config);
    System::Handle handle = 0;
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &handle), STATUS_SUCCESS);
    h->InjectError(0x81, USBD_STATUS_CRC);
    PIO_REMOVE_LOCK removeLock = &Extension(h)->RemoveLock;
    std::atomic<bool> removed{false};
    std::thread remover;
    h->BeforeUrb(URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, [&] {
        system_->Close(handle);
        remover = std::thread([&] {
            EXPECT_EQ(system_->SurpriseRemove(h), STATUS_SUCCESS);
            EXPECT_EQ(system_->Remove(h), STATUS_SUCCESS);
            removed = true;
        });
        // Either removal waits for this thread, or it went all the way.
        while (!removed && !corvo_sim::ThreadWaitsOn(&removeLock->Common.RemoveEvent)) {
            std::this_thread::yield();
        }
    });
    std::vector<uint8_t> buffer(64);
    EXPECT_EQ(system_->Read(handle, buffer.data(), 64).Status, STATUS_UNSUCCESSFUL);
    remover.join();
    EXPECT_TRUE(system_->FileClosed(handle));
}

}  // namespace
}  // namespace corvo_test
