// The kernel's rules that the simulation enforces like a driver verifier:
// request completion as an APC of the requesting thread, poisoned freed
// memory, timers and waits in freed pool, a bus that completes in the
// caller's thread. Each test shows one way a driver could break them.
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
