// The USB bus driver below CorvoUSBD and the handhelds plugged into it.
#pragma once

#include <deque>
#include <thread>
#include <vector>

#include "internal.h"
#include "sim.h"

namespace corvo_sim {

struct Transfer {
    PIRP Irp = nullptr;
    PURB Urb = nullptr;
    HandheldState *Handheld = nullptr;
    LONGLONG Due = 0;
    ULONG Got = 0;            // bytes moved so far (bulk transfers)
    bool ViaCancel = false;   // the cancel routine has taken the request
};

struct PipeState {
    EndpointConfig Endpoint{};
    bool HandleValid = false;
    bool Stalled = false;
    bool Blocked = false;  // outbound: the handheld takes no data (NAKs)
    std::deque<std::vector<uint8_t>> Messages;
    size_t FrontOffset = 0;
    std::vector<uint8_t> Captured;
    std::deque<Transfer *> Pending;
    std::deque<USBD_STATUS> Errors;
    std::vector<ULONG> Lengths;
    int Resets = 0;
    int Aborts = 0;
};

struct HandheldState {
    HandheldConfig Config;
    PDEVICE_OBJECT Pdo = nullptr;
    class Bus *Owner = nullptr;
    std::vector<uint8_t> DeviceDescriptor;
    std::vector<uint8_t> ConfigDescriptor;
    std::deque<PipeState> Pipes;
    bool Connected = true;
    bool Configured = false;
    ULONG PortStatus = USBD_PORT_ENABLED | USBD_PORT_CONNECTED;
    ULONG PowerState = PowerDeviceD0;
    int PortResets = 0;
    int VendorRequests = 0;
    int ConfigReads = 0;
    std::vector<Transfer *> Hanging;  // requests the handheld never answers
    Transfer *WaitWake = nullptr;
    // Told of a surprise removal or a removal: wait-wakes fail at once until
    // the device is started again.
    bool Gone = false;
    // Told of the removal: it knows the handheld no more.
    bool Removed = false;
    std::function<void()> BeforeWaitWake;  // a test's step, run once
    // Test steps run once before the bus takes a request block of this
    // function (in the submitting thread).
    std::vector<std::pair<USHORT, std::function<void()>>> BeforeUrb;
    // Plug and Play requests that reached the bus, by minor function.
    int PnpSeen[0x20] = {};
    // A system set-power request is on its way down the stack.
    bool SystemPowerOnItsWay = false;
};

class Bus {
public:
    Bus();
    ~Bus();
    HandheldState *Plug(const HandheldConfig &config);
    void Unplug(HandheldState *h);
    void DeletePdo(HandheldState *h);
    std::mutex &Lock() { return lock_; }
    void Service(HandheldState *h);  // under Lock()
    void Notify() { condition_.notify_all(); }

    // Request handling of the bus driver's dispatch routines.
    NTSTATUS InternalDeviceControl(PDEVICE_OBJECT device, PIRP irp);
    NTSTATUS Pnp(PDEVICE_OBJECT device, PIRP irp);
    NTSTATUS Power(PDEVICE_OBJECT device, PIRP irp);
    void Cancel(PIRP irp);
    void SignalWake(HandheldState *h);
    void CancelWaitWake(HandheldState *h);

private:
    void Run();
    void Settle(LONGLONG until);
    void Accept(HandheldState *h, PIO_STACK_LOCATION stack, Transfer *t);  // under lock_
    void Ready(Transfer *t, LONGLONG due);
    void Finish(Transfer *t, NTSTATUS status, USBD_STATUS urbStatus, LONGLONG due);
    void AbortPipe(HandheldState *h, PipeState &pipe);
    void SubmitUrb(HandheldState *h, Transfer *t);
    PipeState *PipeFor(HandheldState *h, USBD_PIPE_HANDLE handle);

    std::mutex lock_;
    std::condition_variable condition_;
    std::deque<Transfer *> ready_;
    std::vector<Transfer *> cancelling_;
    std::vector<std::unique_ptr<HandheldState>> handhelds_;
    DRIVER_OBJECT driver_{};
    bool stopping_ = false;
    bool delivering_ = false;
    std::condition_variable settled_;
    std::thread thread_;
};

}  // namespace corvo_sim
