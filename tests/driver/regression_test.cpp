// Earlier mends that the suite would not notice coming undone, each with its
// race ordered by the simulation's hooks so that it fails on every run.
#include <atomic>
#include <thread>

#include "driver_fixture.h"

namespace corvo_test {
namespace {

const LONGLONG Ms = 10000;  // 100-ns units per millisecond

// The trace file lock is a lock: taken only inside a critical region, so
// that no thread is suspended while it holds it.
TEST_F(DriverTest, TraceFileLockIsTakenInsideACriticalRegion) {
    Load();
    USBDriver_Trace(1, "a line to the file");
    EXPECT_NE(TraceText().find("a line to the file"), std::string::npos);
}

// A timed read's completion routine runs on after it has handed the request
// back (here it is held up right after each signal): the device must stay
// until it has returned, whatever the test removes meanwhile.
TEST_F(DriverTest, TimedCompletionKeepsTheDeviceUntilItReturns) {
    HandheldConfig config;
    config.StallAfterSignalMs = 500;
    Handheld *h = Plug(config);
    System::Handle handle = 0;
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &handle), STATUS_SUCCESS);
    LONG timeouts[2] = {60000, 0};
    ASSERT_EQ(system_->Ioctl(handle, IOCTL_USB_SET_TIMEOUTS, timeouts, 8, nullptr, 0).Status,
              STATUS_SUCCESS);
    h->QueueInbound(0x81, Pattern(10));
    std::vector<uint8_t> buffer(64);
    EXPECT_EQ(system_->Read(handle, buffer.data(), 64).Information, 10u);
    // The bus thread is still inside the completion routine.
    system_->Close(handle);
    EXPECT_EQ(system_->SurpriseRemove(h), STATUS_SUCCESS);
    EXPECT_EQ(system_->Remove(h), STATUS_SUCCESS);
}

// A control request still inside the driver when a rebalance begins: the
// query-stop waits for it, so the stop and the restart cannot free the
// pipes it is using.
TEST_F(DriverTest, QueryStopWaitsForARequestStillInTheDriver) {
    Handheld *h = Plug();
    System::Handle handle = 0;
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &handle), STATUS_SUCCESS);
    PDeviceExtension ext = Extension(h);
    std::atomic<bool> restarted{false};
    std::thread pnp;
    // The reset request ends the pipe's transfers first, then resets it with
    // the pipe's handle read afresh: the rebalance comes in between.
    h->BeforeUrb(URB_FUNCTION_ABORT_PIPE, [&] {
        pnp = std::thread([&] {
            EXPECT_EQ(system_->QueryStop(h), STATUS_SUCCESS);
            EXPECT_EQ(system_->Stop(h), STATUS_SUCCESS);
            h->ChangeEndpoints({{0x81, 64}, {0x02, 64}, {0x82, 512}, {0x03, 512}});
            EXPECT_EQ(system_->Start(h), STATUS_SUCCESS);
            restarted = true;
        });
        // Either the query-stop waits for this request, or it went on.
        while (!restarted && !corvo_sim::ThreadWaitsOn(&ext->NoPendingIoEvent)) {
            std::this_thread::yield();
        }
    });
    EXPECT_EQ(system_->Ioctl(handle, IOCTL_CORVOUSBD_RESET_PIPE, nullptr, 0, nullptr, 0).Status,
              STATUS_SUCCESS);
    pnp.join();
    system_->Close(handle);
}

// A vendor request answered just as its five seconds run out, with the
// submitting thread slow to wake: its cancel must find the request still
// there, not freed by the completion.
TEST_F(DriverTest, SubmissionCancelledAsItCompletesStillOwnsItsRequest) {
    HandheldConfig config;
    config.Answers = VendorAnswer::Request3;
    Handheld *h = Plug(config);
    System::Handle device = 0;
    ASSERT_EQ(system_->Open(CorvoName(h), &device), STATUS_SUCCESS);
    h->SetLatency(5100 * Ms);
    corvo_sim::SetWakeLag(500 * Ms);
    std::vector<uint8_t> out(18);
    IoResult result = system_->Ioctl(device, IOCTL_USB_GET_CONNECTIONS, nullptr, 0, out.data(), 18);
    corvo_sim::SetWakeLag(0);
    h->SetLatency(0);
    EXPECT_EQ(result.Status, STATUS_SUCCESS);
    EXPECT_EQ(out, config.Reply3);
    system_->Close(device);
}

}  // namespace
}  // namespace corvo_test
