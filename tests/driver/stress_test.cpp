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
