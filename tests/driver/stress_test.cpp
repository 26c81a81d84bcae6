// Concurrent reads, writes and control requests on different pipes while the
// handheld is surprise-removed, many times over: every request must come back
// exactly once and nothing may be left when the driver is unloaded.
#include <atomic>
#include <chrono>
#include <thread>

#include "driver_fixture.h"

namespace corvo_test {
namespace {

struct Worker {
    std::u16string Name;
    bool Read;
    LONG TimeoutMs;
};

TEST_F(DriverTest, TransfersOnAllPipesDuringSurpriseRemoval) {
    const int rounds = 24;
    const Worker workers[] = {
        {u"\\IN1", true, 0}, {u"\\IN2", true, 200}, {u"\\OUT2", false, 0}, {u"\\OUT3", false, 200}};
    Load();
    for (int round = 0; round < rounds; ++round) {
        HandheldConfig config;
        config.Endpoints = {{0x81, 64}, {0x02, 64}, {0x82, 512}, {0x03, 512}};
        config.Latency100ns = 2000 * (round % 3);
        config.Serial = u"R" + std::u16string(1, (char16_t)(u'a' + round));
        Handheld *h = Plug(config);
        std::u16string device = CorvoName(h);

        std::vector<System::Handle> handles;
        for (const Worker &w : workers) {
            System::Handle handle = 0;
            ASSERT_EQ(system_->Open(device + w.Name, &handle), STATUS_SUCCESS);
            LONG timeouts[2] = {w.Read ? w.TimeoutMs : 0, w.Read ? 0 : w.TimeoutMs};
            system_->Ioctl(handle, IOCTL_USB_SET_TIMEOUTS, timeouts, 8, nullptr, 0);
            handles.push_back(handle);
        }
        // Timeouts are per device: the last setting holds for all handles.
        std::atomic<bool> gone{false};
        std::atomic<int> transfers{0};
        std::vector<std::thread> threads;
        for (size_t i = 0; i < std::size(workers); ++i) {
            threads.emplace_back([&, i] {
                std::vector<uint8_t> buffer(6000);
                for (int n = 0; n < 10000; ++n) {
                    IoResult result = workers[i].Read
                                          ? system_->Read(handles[i], buffer.data(), (ULONG)(100 + n % 5000))
                                          : system_->Write(handles[i], buffer.data(), (ULONG)(1 + n % 6000));
                    transfers++;
                    if (result.Status == STATUS_DELETE_PENDING) {
                        return;  // the device is gone
                    }
                }
            });
        }
        threads.emplace_back([&] {
            uint8_t out[64];
            while (!gone) {
                system_->Ioctl(handles[0], IOCTL_USB_GET_PORT_INFO, nullptr, 0, out, 64);
                system_->Ioctl(handles[1], IOCTL_USB_GET_TIMEOUTS, nullptr, 0, out, 8);
                std::this_thread::yield();
            }
        });
        threads.emplace_back([&] {
            for (int n = 0; !gone; ++n) {
                h->QueueInbound(n % 2 ? 0x81 : 0x82, Pattern((size_t)(1 + n * 37 % 3000)));
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        while (transfers < 40) {
            std::this_thread::yield();
        }
        EXPECT_EQ(system_->SurpriseRemove(h), STATUS_SUCCESS);
        gone = true;
        for (std::thread &t : threads) {
            t.join();
        }
        for (System::Handle handle : handles) {
            EXPECT_EQ(system_->Close(handle), STATUS_SUCCESS);
        }
        EXPECT_EQ(system_->Remove(h), STATUS_SUCCESS);
        EXPECT_EQ(gExAllocCount, 1u) << "round " << round;  // the trace buffer only
        EXPECT_EQ(corvo_sim::LiveIrps(), 0u) << "round " << round;
        ASSERT_TRUE(corvo_sim::Violations().empty()) << corvo_sim::Violations().front();
    }
}

}  // namespace
}  // namespace corvo_test

namespace corvo_test {
namespace {

enum class Ending { SurpriseRemoval, QueryRemove, StopAndStart, DuringPowerChanges };

// One handheld's life in each round: timed or untimed reads and writes that
// race their timeouts, a wait-wake now and then, system power changes, and
// an ending by surprise removal, query-remove, or stop and restart first.
// Every request must come back once, nothing may be left at removal, and the
// verifier must see no broken rule.
TEST_F(DriverTest, DeviceLifetimeRounds) {
    const int rounds = 1000;
    corvo_sim::SetTimeScale(200);  // timeouts and latencies of 100 ms take 0.5 ms
    Load();
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        HandheldConfig config;
        config.Latency100ns = 500000 * (round % 4);  // 0 to 150 ms against timeouts of 100 ms
        std::string serial = "L" + std::to_string(round);
        config.Serial = std::u16string(serial.begin(), serial.end());
        Handheld *h = Plug(config);
        System::Handle in = 0;
        System::Handle out = 0;
        ASSERT_EQ(OpenPipe(h, u"\\IN1", &in), STATUS_SUCCESS);
        ASSERT_EQ(OpenPipe(h, u"\\OUT2", &out), STATUS_SUCCESS);
        LONG timeouts[2] = {round % 2 ? 100 : 0, round % 3 ? 100 : 0};
        system_->Ioctl(in, IOCTL_USB_SET_TIMEOUTS, timeouts, 8, nullptr, 0);
        Ending ending = (Ending)(round % 4);

        std::atomic<bool> gone{false};
        std::atomic<int> transfers{0};
        std::vector<std::thread> threads;
        std::thread waker;
        if (round % 5 == 0) {
            ASSERT_EQ(system_->SetDevicePower(h, PowerDeviceD3), STATUS_SUCCESS);
            waker = std::thread([&] { system_->WaitWake(h); });
        }
        auto refused = [](NTSTATUS status) {
            return status == STATUS_DELETE_PENDING || status == STATUS_DEVICE_NOT_READY ||
                   status == STATUS_INVALID_HANDLE;
        };
        threads.emplace_back([&] {
            std::vector<uint8_t> buffer(3000);
            for (int n = 0; !refused(system_->Read(in, buffer.data(), (ULONG)(64 + n % 2900)).Status); ++n) {
                transfers++;
            }
        });
        threads.emplace_back([&] {
            std::vector<uint8_t> buffer = Pattern(3000);
            for (int n = 0; !refused(system_->Write(out, buffer.data(), (ULONG)(1 + n % 3000)).Status); ++n) {
                transfers++;
            }
        });
        threads.emplace_back([&] {
            for (int n = 0; !gone; ++n) {
                h->QueueInbound(0x81, Pattern((size_t)(1 + n * 53 % 2000)));
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
        if (ending == Ending::DuringPowerChanges) {
            threads.emplace_back([&] {
                for (int n = 0; !gone; ++n) {
                    system_->SetSystemPower(h, n % 2 ? PowerSystemWorking : PowerSystemSleeping1);
                }
            });
        }
        while (transfers < 4) {
            std::this_thread::yield();
        }
        bool surprise = true;
        if (ending == Ending::QueryRemove) {
            NTSTATUS status = system_->QueryRemove(h);
            EXPECT_TRUE(status == STATUS_SUCCESS || status == STATUS_DEVICE_BUSY);
            surprise = status != STATUS_SUCCESS;
        } else if (ending == Ending::StopAndStart) {
            NTSTATUS status = system_->QueryStop(h);
            EXPECT_TRUE(status == STATUS_SUCCESS || status == STATUS_UNSUCCESSFUL);
            if (status == STATUS_SUCCESS) {
                EXPECT_EQ(system_->Stop(h), STATUS_SUCCESS);
                EXPECT_EQ(system_->Start(h), STATUS_SUCCESS);
            }
        }
        if (surprise) {
            EXPECT_EQ(system_->SurpriseRemove(h), STATUS_SUCCESS);
        }
        // A query-remove that succeeded refuses the rest; so does the removal.
        gone = true;
        for (std::thread &t : threads) {
            t.join();
        }
        EXPECT_EQ(system_->Close(in), STATUS_SUCCESS);
        EXPECT_EQ(system_->Close(out), STATUS_SUCCESS);
        EXPECT_EQ(system_->Remove(h), STATUS_SUCCESS);
        if (waker.joinable()) {
            waker.join();
        }
        EXPECT_EQ(gExAllocCount, 1u);  // the trace buffer only
        EXPECT_EQ(corvo_sim::LiveIrps(), 0u);
        ASSERT_TRUE(corvo_sim::Violations().empty()) << corvo_sim::Violations().front();
    }
}

}  // namespace
}  // namespace corvo_test
