// Plug and Play and power: interfaces and the VozeUSB link, stop and restart,
// query-stop during a transfer, cancels, removal, the power states that
// system sleep and wake give, self-suspend and activation.
#include <thread>

#include "driver_fixture.h"

namespace corvo_test {
namespace {

void WaitForTransfers(Handheld *h, uint8_t endpoint, size_t count) {
    while (h->TransferLengths(endpoint).size() < count) {
        std::this_thread::yield();
    }
}

TEST_F(DriverTest, VendorOf082DGetsBothInterfacesAndTheVozeLink) {
    Handheld *h = Plug();
    PDeviceExtension ext = Extension(h);
    EXPECT_TRUE(corvo_sim::InterfaceEnabled(CorvoName(h)));
    std::u16string veltrix(ext->VeltrixInterfaceName);
    ASSERT_FALSE(veltrix.empty());
    EXPECT_TRUE(corvo_sim::InterfaceEnabled(veltrix));
    EXPECT_TRUE(corvo_sim::SymbolicLinkExists(u"\\DosDevices\\VozeUSB"));
    System::Handle handle = 0;
    ASSERT_EQ(system_->Open(u"\\\\.\\VozeUSB\\IN1", &handle), STATUS_SUCCESS);
    h->QueueInbound(0x81, Pattern(7));
    char buffer[16];
    EXPECT_EQ(system_->Read(handle, buffer, 16).Information, 7u);
    system_->Close(handle);
    EXPECT_EQ(system_->SurpriseRemove(h), STATUS_SUCCESS);
    EXPECT_FALSE(corvo_sim::InterfaceEnabled(CorvoName(h)));
    EXPECT_FALSE(corvo_sim::InterfaceEnabled(veltrix));
    // The link goes with its handheld.
    EXPECT_FALSE(corvo_sim::SymbolicLinkExists(u"\\DosDevices\\VozeUSB"));
    EXPECT_EQ(system_->Open(u"\\\\.\\VozeUSB\\IN1", &handle), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(DriverTest, OtherVendorGetsOnlyTheCorvoInterface) {
    HandheldConfig config;
    config.VendorId = 0x1234;
    Handheld *h = Plug(config);
    EXPECT_TRUE(corvo_sim::InterfaceEnabled(CorvoName(h)));
    EXPECT_EQ(Extension(h)->VeltrixInterfaceName[0], 0);
    EXPECT_EQ(corvo_sim::InterfaceNames().size(), 1u);
    EXPECT_FALSE(corvo_sim::SymbolicLinkExists(u"\\DosDevices\\VozeUSB"));
}

TEST_F(DriverTest, RestartAfterStopReadsEverythingAgain) {
    Handheld *h = Plug();
    System::Handle handle = 0;
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &handle), STATUS_SUCCESS);
    PDeviceExtension ext = Extension(h);
    EXPECT_TRUE(ext->PipeContexts[0].PipeOpen);
    ASSERT_EQ(system_->QueryStop(h), STATUS_SUCCESS);
    EXPECT_EQ(ext->DeviceState, StopPending);
    ASSERT_EQ(system_->Stop(h), STATUS_SUCCESS);
    EXPECT_EQ(ext->DeviceState, Stopped);
    EXPECT_FALSE(h->Configured());
    // The stop deconfigured the handheld: its pipes are closed for every
    // handle (an abort of them later would name pipes the bus has taken back).
    EXPECT_FALSE(ext->PipeContexts[0].PipeOpen);
    EXPECT_EQ(ext->OpenPipeCount, 0u);
    ASSERT_EQ(system_->Start(h), STATUS_SUCCESS);
    EXPECT_EQ(ext->DeviceState, Working);
    EXPECT_TRUE(h->Configured());
    EXPECT_FALSE(ext->PipeContexts[0].PipeOpen);  // new contexts, all clear
    // The link is made anew for the restarted handheld.
    EXPECT_EQ(TraceText().find("IOCreateSymbolicLink returned c0000035"), std::string::npos);
    EXPECT_TRUE(corvo_sim::SymbolicLinkExists(u"\\DosDevices\\VozeUSB"));
    // A handle from before the stop belongs to pipes that are gone.
    char buffer[8];
    EXPECT_EQ(system_->Read(handle, buffer, 8).Status, STATUS_INVALID_HANDLE);
    EXPECT_EQ(ext->OpenPipeCount, 0u);
    system_->Close(handle);
    EXPECT_EQ(ext->OpenPipeCount, 0u);
    System::Handle again = 0;
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &again), STATUS_SUCCESS);
    h->QueueInbound(0x81, Pattern(3));
    EXPECT_EQ(system_->Read(again, buffer, 8).Information, 3u);
    system_->Close(again);
    // Four descriptors each start, one connection record: nothing leaked
    // (the fixture checks the count after removal).
}

TEST_F(DriverTest, QueryStopDuringATransferIsRefusedAndAcceptedAfterIt) {
    Handheld *h = Plug();
    System::Handle handle = 0;
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &handle), STATUS_SUCCESS);
    IoResult result;
    char buffer[64];
    std::thread reader([&] { result = system_->Read(handle, buffer, 64); });
    WaitForTransfers(h, 0x81, 1);
    EXPECT_EQ(system_->QueryStop(h), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Extension(h)->DeviceState, Working);
    h->QueueInbound(0x81, Pattern(12));
    reader.join();
    EXPECT_EQ(result.Information, 12u);
    EXPECT_EQ(system_->QueryStop(h), STATUS_SUCCESS);
    EXPECT_EQ(Extension(h)->DeviceState, StopPending);
    // A cancelled query-stop puts the device back to work.
    EXPECT_EQ(system_->CancelStop(h), STATUS_SUCCESS);
    EXPECT_EQ(Extension(h)->DeviceState, Working);
    system_->Close(handle);
}

TEST_F(DriverTest, CancelsInEachState) {
    Handheld *h = Plug();
    PDeviceExtension ext = Extension(h);
    // Working: completed here.
    EXPECT_EQ(system_->CancelStop(h), STATUS_SUCCESS);
    EXPECT_EQ(system_->CancelRemove(h), STATUS_SUCCESS);
    EXPECT_EQ(ext->DeviceState, Working);
    // Our own query is taken back.
    ASSERT_EQ(system_->QueryRemove(h), STATUS_SUCCESS);
    EXPECT_EQ(ext->DeviceState, RemovePending);
    EXPECT_EQ(system_->CancelStop(h), STATUS_SUCCESS);  // not ours: no change
    EXPECT_EQ(ext->DeviceState, RemovePending);
    EXPECT_EQ(system_->CancelRemove(h), STATUS_SUCCESS);
    EXPECT_EQ(ext->DeviceState, Working);
    // After a stop a cancel changes nothing; only a start brings it back.
    ASSERT_EQ(system_->QueryStop(h), STATUS_SUCCESS);
    ASSERT_EQ(system_->Stop(h), STATUS_SUCCESS);
    EXPECT_EQ(system_->CancelStop(h), STATUS_SUCCESS);
    EXPECT_EQ(ext->DeviceState, Stopped);
    System::Handle handle = 0;
    EXPECT_EQ(OpenPipe(h, u"\\IN1", &handle), STATUS_DELETE_PENDING);
    EXPECT_EQ(system_->Start(h), STATUS_SUCCESS);
    EXPECT_EQ(ext->DeviceState, Working);
}

TEST_F(DriverTest, QueryCapabilitiesAllowsSurpriseRemoval) {
    Handheld *h = Plug();
    DEVICE_CAPABILITIES caps;
    EXPECT_EQ(system_->QueryCapabilities(h, &caps), STATUS_SUCCESS);
    EXPECT_EQ(caps.SurpriseRemovalOK, 1u);
    EXPECT_EQ(caps.DeviceWake, PowerDeviceD2);
    // The capabilities queried at add time.
    EXPECT_EQ(Extension(h)->DeviceCapabilities.DeviceState[PowerSystemSleeping3], PowerDeviceD2);
}

TEST_F(DriverTest, ClosingTheLastPipeWithoutWaitWakeLeavesTheHandheldInD0) {
    SetParameter(u"DebugLevel", 4);
    Handheld *h = Plug();
    System::Handle handle = 0;
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &handle), STATUS_SUCCESS);
    system_->Close(handle);
    EXPECT_EQ(Extension(h)->CurrentDevicePowerState, PowerDeviceD0);
    EXPECT_EQ(h->PowerState(), (ULONG)PowerDeviceD0);
    EXPECT_NE(TraceText().find("Exit - Refusing on deviceExtension->PowerDownLevel = 0"),
              std::string::npos);
}

TEST_F(DriverTest, SystemSleepWithoutWaitWakeSendsTheHandheldToD3AndWorkingBringsD0) {
    Handheld *h = Plug();
    EXPECT_EQ(system_->SetSystemPower(h, PowerSystemSleeping3), STATUS_SUCCESS);
    EXPECT_EQ(Extension(h)->CurrentDevicePowerState, PowerDeviceD3);
    EXPECT_EQ(h->PowerState(), (ULONG)PowerDeviceD3);
    EXPECT_EQ(corvo_sim::NotifiedPowerState(system_->FunctionDevice(h)), PowerDeviceD3);
    EXPECT_EQ(Extension(h)->PowerIrp, nullptr);
    EXPECT_EQ(system_->SetSystemPower(h, PowerSystemWorking), STATUS_SUCCESS);
    EXPECT_EQ(Extension(h)->CurrentDevicePowerState, PowerDeviceD0);
    EXPECT_EQ(corvo_sim::NotifiedPowerState(system_->FunctionDevice(h)), PowerDeviceD0);
    EXPECT_EQ(h->PowerState(), (ULONG)PowerDeviceD0);
    EXPECT_EQ(Extension(h)->PendingIoCount, 1);
}

// A system set-power request is never failed: the system sleeps anyway, the
// handheld stays as it was.
TEST_F(DriverTest, SystemSleepGoesOnWhenThePowerManagerRefusesTheDeviceRequest) {
    Handheld *h = Plug();
    corvo_sim::RefuseNextPowerRequest();
    EXPECT_EQ(system_->SetSystemPower(h, PowerSystemSleeping3), STATUS_SUCCESS);
    EXPECT_EQ(Extension(h)->PowerIrp, nullptr);
    EXPECT_EQ(Extension(h)->CurrentDevicePowerState, PowerDeviceD0);
    EXPECT_EQ(Extension(h)->PendingIoCount, 1);
}

TEST_F(DriverTest, WaitWakeInD0IsRefused) {
    Handheld *h = Plug();
    EXPECT_EQ(system_->WaitWake(h), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(Extension(h)->PowerDownLevel, PowerDeviceD2);
    EXPECT_FALSE(Extension(h)->EnabledForWakeup);
    EXPECT_EQ(Extension(h)->PendingIoCount, 1);
}

TEST_F(DriverTest, WaitWakeWhileAsleepEndsWhenTheHandheldWakes) {
    Handheld *h = Plug();
    ASSERT_EQ(system_->SetDevicePower(h, PowerDeviceD3), STATUS_SUCCESS);
    NTSTATUS status = STATUS_PENDING;
    std::thread waker([&] { status = system_->WaitWake(h); });
    while (!h->WaitWakePending()) {
        std::this_thread::yield();
    }
    h->SignalWake();
    waker.join();
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_FALSE(Extension(h)->EnabledForWakeup);
    EXPECT_EQ(Extension(h)->PowerDownLevel, PowerDeviceD2);
    EXPECT_EQ(Extension(h)->PendingIoCount, 1);
}

TEST_F(DriverTest, SelfSuspendOnLastCloseAndActivationOnOpenAfterAWaitWake) {
    Handheld *h = Plug();
    // A wait-wake sets the level the driver suspends to.
    ASSERT_EQ(system_->SetDevicePower(h, PowerDeviceD3), STATUS_SUCCESS);
    std::thread waker([&] { system_->WaitWake(h); });
    while (!h->WaitWakePending()) {
        std::this_thread::yield();
    }
    h->SignalWake();
    waker.join();
    ASSERT_EQ(system_->SetDevicePower(h, PowerDeviceD0), STATUS_SUCCESS);

    System::Handle handle = 0;
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &handle), STATUS_SUCCESS);
    EXPECT_EQ(Extension(h)->CurrentDevicePowerState, PowerDeviceD0);
    system_->Close(handle);
    EXPECT_EQ(Extension(h)->CurrentDevicePowerState, PowerDeviceD2);
    EXPECT_EQ(h->PowerState(), (ULONG)PowerDeviceD2);
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &handle), STATUS_SUCCESS);
    EXPECT_EQ(Extension(h)->CurrentDevicePowerState, PowerDeviceD0);
    EXPECT_EQ(h->PowerState(), (ULONG)PowerDeviceD0);
    EXPECT_FALSE(Extension(h)->SelfPowerIrp);
    // The power manager refusing at once leaves no flag and no count behind.
    corvo_sim::RefuseNextPowerRequest();
    system_->Close(handle);
    EXPECT_EQ(Extension(h)->CurrentDevicePowerState, PowerDeviceD0);
    EXPECT_FALSE(Extension(h)->SelfPowerIrp);
    EXPECT_EQ(Extension(h)->PendingIoCount, 1);
}

TEST_F(DriverTest, SurpriseRemovalThenRemovalReleasesEverything) {
    Handheld *h = Plug();
    System::Handle handle = 0;
    ASSERT_EQ(OpenPipe(h, u"\\OUT2", &handle), STATUS_SUCCESS);
    EXPECT_EQ(system_->SurpriseRemove(h), STATUS_SUCCESS);
    EXPECT_EQ(Extension(h)->DeviceState, Removed);
    EXPECT_EQ(h->PipeAborts(0x02), 1);
    EXPECT_EQ(Extension(h)->OpenPipeCount, 0u);
    std::vector<uint8_t> data = Pattern(10);
    EXPECT_EQ(system_->Write(handle, data.data(), 10).Status, STATUS_DELETE_PENDING);
    System::Handle other = 0;
    EXPECT_EQ(system_->Open(CorvoName(h) + u"\\IN1", &other), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(system_->Close(handle), STATUS_SUCCESS);
    EXPECT_EQ(system_->Remove(h), STATUS_SUCCESS);
    EXPECT_EQ(system_->FunctionDevice(h), nullptr);
}

// A wake with a pipe open brings the handheld back to D0 from the
// wait-wake's completion, and leaves no count behind.
TEST_F(DriverTest, WakeWithAPipeOpenBringsTheHandheldBackToD0) {
    Handheld *h = Plug();
    System::Handle handle = 0;
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &handle), STATUS_SUCCESS);
    LONG pending = Extension(h)->PendingIoCount;
    ASSERT_EQ(system_->SetDevicePower(h, PowerDeviceD3), STATUS_SUCCESS);
    NTSTATUS status = STATUS_PENDING;
    std::thread waker([&] { status = system_->WaitWake(h); });
    while (!h->WaitWakePending()) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(Extension(h)->EnabledForWakeup);
    h->SignalWake();
    waker.join();
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_FALSE(Extension(h)->EnabledForWakeup);
    EXPECT_EQ(Extension(h)->CurrentDevicePowerState, PowerDeviceD0);
    EXPECT_EQ(h->PowerState(), (ULONG)PowerDeviceD0);
    EXPECT_EQ(Extension(h)->PendingIoCount, pending);
    system_->Close(handle);
}

enum class WakeEnding { SurpriseRemoval, QueryRemoveAndRemove };

class PendingWaitWakeTest : public DriverTest, public ::testing::WithParamInterface<WakeEnding> {};

// A pended wait-wake holds the device until the bus ends it at removal; the
// removal then goes through, and the request comes back cancelled.
TEST_P(PendingWaitWakeTest, EndsAtRemovalAndLetsTheDeviceGo) {
    Handheld *h = Plug();
    ASSERT_EQ(system_->SetDevicePower(h, PowerDeviceD3), STATUS_SUCCESS);
    NTSTATUS status = STATUS_PENDING;
    std::thread waker([&] { status = system_->WaitWake(h); });
    while (!h->WaitWakePending()) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(Extension(h)->EnabledForWakeup);
    if (GetParam() == WakeEnding::SurpriseRemoval) {
        EXPECT_EQ(system_->SurpriseRemove(h), STATUS_SUCCESS);
    } else {
        EXPECT_EQ(system_->QueryRemove(h), STATUS_SUCCESS);
    }
    EXPECT_EQ(system_->Remove(h), STATUS_SUCCESS);
    waker.join();
    EXPECT_EQ(status, STATUS_CANCELLED);
    EXPECT_FALSE(h->WaitWakePending());
    EXPECT_EQ(corvo_sim::LiveIrps(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, PendingWaitWakeTest,
    ::testing::Values(WakeEnding::SurpriseRemoval, WakeEnding::QueryRemoveAndRemove),
    [](const ::testing::TestParamInfo<WakeEnding> &info) {
        return info.param == WakeEnding::SurpriseRemoval ? std::string("SurpriseRemoval")
                                                         : std::string("QueryRemoveAndRemove");
    });

// How far the handheld's removal has got when a wait-wake request arrives.
enum class LateWake {
    AfterSurpriseRemoval,        // sent to our device after the surprise removal
    AfterRemoval,                // sent to our device, deleted meanwhile
    PastUsBeforeSurpriseRemoval,  // through our device; the bus hears of the removal first
    RemovalBeforeItsHold          // our look at the state passes, then removal begins and
                                  // waits for us before the request takes its own hold
};

struct LateWakeCase {
    const char *Name;
    LateWake When;
    NTSTATUS Expected;
};

void PrintTo(const LateWakeCase &c, std::ostream *os) { *os << c.Name; }

class LateWaitWakeTest : public DriverTest, public ::testing::WithParamInterface<LateWakeCase> {};

// A wait-wake that arrives while the handheld goes comes back at once: nobody
// would ever end it. Each case puts the removal at one point of the request's
// way down; the request is sent from the test's own thread, so the order is
// exact.
TEST_P(LateWaitWakeTest, ComesBackAtOnce) {
    Handheld *h = Plug();
    ASSERT_EQ(system_->SetDevicePower(h, PowerDeviceD3), STATUS_SUCCESS);
    bool removed = false;
    std::thread remover;
    PIO_REMOVE_LOCK removeLock = &Extension(h)->RemoveLock;
    switch (GetParam().When) {
    case LateWake::AfterSurpriseRemoval:
        corvo_sim::BeforeManagerSends(IRP_MJ_POWER, IRP_MN_WAIT_WAKE,
                                      [&] { EXPECT_EQ(system_->SurpriseRemove(h), STATUS_SUCCESS); });
        break;
    case LateWake::AfterRemoval:
        corvo_sim::BeforeManagerSends(IRP_MJ_POWER, IRP_MN_WAIT_WAKE, [&] {
            EXPECT_EQ(system_->SurpriseRemove(h), STATUS_SUCCESS);
            EXPECT_EQ(system_->Remove(h), STATUS_SUCCESS);
            removed = true;
        });
        break;
    case LateWake::PastUsBeforeSurpriseRemoval:
        h->BeforeWaitWakeReachesBus([&] { EXPECT_EQ(system_->SurpriseRemove(h), STATUS_SUCCESS); });
        break;
    case LateWake::RemovalBeforeItsHold:
        corvo_sim::BeforeRemoveLockTakenFor(IRP_MJ_POWER, IRP_MN_WAIT_WAKE, [&] {
            remover = std::thread([&] {
                EXPECT_EQ(system_->SurpriseRemove(h), STATUS_SUCCESS);
                EXPECT_EQ(system_->Remove(h), STATUS_SUCCESS);
            });
            // The removal has given back its own holds and waits for the one
            // this dispatch routine took on entry.
            while (!__atomic_load_n(&removeLock->Common.Removed, __ATOMIC_SEQ_CST)) {
                std::this_thread::yield();
            }
        });
        removed = true;
        break;
    }
    EXPECT_EQ(system_->WaitWake(h), GetParam().Expected);
    if (remover.joinable()) {
        remover.join();
    }
    EXPECT_FALSE(h->WaitWakePending());
    if (!removed) {
        EXPECT_FALSE(Extension(h)->EnabledForWakeup);
        EXPECT_EQ(system_->Remove(h), STATUS_SUCCESS);
    }
    EXPECT_EQ(corvo_sim::LiveIrps(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    RemovalPoints, LateWaitWakeTest,
    ::testing::Values(
        LateWakeCase{"AfterSurpriseRemoval", LateWake::AfterSurpriseRemoval, STATUS_DELETE_PENDING},
        LateWakeCase{"AfterRemoval", LateWake::AfterRemoval, STATUS_DELETE_PENDING},
        LateWakeCase{"PastUsBeforeSurpriseRemoval", LateWake::PastUsBeforeSurpriseRemoval,
                     STATUS_NO_SUCH_DEVICE},
        LateWakeCase{"RemovalBeforeItsHold", LateWake::RemovalBeforeItsHold,
                     STATUS_DELETE_PENDING}),
    [](const ::testing::TestParamInfo<LateWakeCase> &info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace corvo_test

namespace corvo_test {
namespace {

// A system sleep with a read waiting for data: the system request reaches
// the bus before the device request, the read is ended before the handheld
// powers down, reads are refused while it is down, and all works again
// after the wake.
TEST_F(DriverTest, SleepEndsTransfersBeforeTheHandheldPowersDown) {
    Handheld *h = Plug();
    System::Handle handle = 0;
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &handle), STATUS_SUCCESS);
    IoResult result;
    std::vector<uint8_t> buffer(64);
    std::thread reader([&] { result = system_->Read(handle, buffer.data(), 64); });
    while (h->TransferLengths(0x81).empty()) {
        std::this_thread::yield();
    }
    EXPECT_EQ(system_->SetSystemPower(h, PowerSystemSleeping3), STATUS_SUCCESS);
    corvo_sim::SettleBus();  // an aborted read has come back by now
    if (h->PipeAborts(0x81) == 0) {
        h->QueueInbound(0x81, Pattern(4));  // ends the read the sleep left
    }
    reader.join();
    EXPECT_EQ(result.Status, STATUS_CANCELLED);
    EXPECT_EQ(h->PowerState(), (ULONG)PowerDeviceD3);
    EXPECT_EQ(system_->Read(handle, buffer.data(), 64).Status, STATUS_POWER_STATE_INVALID);
    EXPECT_EQ(h->TransferLengths(0x81).size(), 1u);
    EXPECT_EQ(system_->SetSystemPower(h, PowerSystemWorking), STATUS_SUCCESS);
    EXPECT_EQ(h->PowerState(), (ULONG)PowerDeviceD0);
    h->QueueInbound(0x81, Pattern(6));
    EXPECT_EQ(system_->Read(handle, buffer.data(), 64).Information, 6u);
    system_->Close(handle);
}

}  // namespace
}  // namespace corvo_test
