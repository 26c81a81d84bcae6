// The user-space body of our kernel layer, as tests and tools see it: the
// I/O, Plug and Play and power managers (System), the USB bus and the
// simulated handhelds, the registry, the trace file location and the checks
// of a driver verifier.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nt_layer.h"

namespace corvo_sim {

// ------------------------------------------------------------- kernel knobs

// Kernel time runs `factor` times faster than the wall clock, so that a
// 5-second kernel timeout takes 5 / factor seconds here.
void SetTimeScale(double factor);

// The directory that stands for \SystemRoot (the trace file goes to
// <dir>/System32/Drivers/TRACES.TXT). Empty: file opens fail.
void SetSystemRoot(const std::filesystem::path &dir);
std::filesystem::path TraceFilePath();

// The registry: REG_DWORD values under absolute key paths (case-insensitive).
void RegistrySetDword(const std::u16string &key, const std::u16string &value, uint32_t data);
void RegistryCreateKey(const std::u16string &key);
void RegistryClear();

// Lines the driver sent to the kernel debugger (DbgPrint).
std::vector<std::string> DebuggerOutput();
void ClearDebuggerOutput();

// Fault injection: the driver's n-th pool allocation from now fails (1 = the
// next); 0 turns it off. The kernel's own allocations are not counted.
void FailPoolAllocation(int nth);
// The n-th system mapping of a memory descriptor list from now fails.
void FailMdlMapping(int nth);
// Device interface registration of this class fails with the status.
void FailInterfaceRegistration(const GUID &guid, NTSTATUS status);
// Interface link names get this many extra characters (to exceed 256).
void PadInterfaceNames(size_t extra);
// The power manager refuses the next driver-requested power change at once.
void RefuseNextPowerRequest();

// A thread woken from a wait at passive level is slow to run on: it resumes
// only after this much kernel time has passed and the bus has delivered every
// completion due by then (0: at once).
void SetWakeLag(LONGLONG kernel100ns);
// Test ordering: returns once the bus has no completion in hand and none due
// now (a completion routine that signalled a waiter may still be running).
void SettleBus();
// Test ordering: some thread waits on this dispatcher object now.
bool ThreadWaitsOn(const void *object);

// Test ordering: the next request with this major and minor function that
// the Plug and Play or power manager sends to a handheld's stack first runs
// `step` in the sending thread, after the target device has been chosen
// (for example: the device is removed between the two).
void BeforeManagerSends(UCHAR major, UCHAR minor, std::function<void()> step);
// Test ordering: the next time the driver takes its remove lock with a
// request of this major and minor function as the tag, `step` runs first in
// the driver's thread (for example: removal begins between the driver's look
// at the device state and its hold).
void BeforeRemoveLockTakenFor(UCHAR major, UCHAR minor, std::function<void()> step);

// The system version RtlGetVersion reports (10.0 unless set; 6.1 is the
// oldest the driver is declared for). The pool and mapping checks follow it.
void SetSystemVersion(ULONG major, ULONG minor);
// Pages of the largest memory descriptor list the driver allocated for
// itself since the last call.
ULONG LargestDriverMdlPages();

// Counters kept by the kernel.
size_t LivePoolBlocks();
size_t LiveIrps();
size_t LiveMdls();
bool InterfaceEnabled(const std::u16string &linkName);
std::vector<std::u16string> InterfaceNames();
bool SymbolicLinkExists(const std::u16string &linkName);
// The device power state a driver last told the power manager of.
DEVICE_POWER_STATE NotifiedPowerState(PDEVICE_OBJECT device);

// UTF-16 text as UTF-8 (for messages).
std::string Narrow(const std::u16string &text);

// ----------------------------------------------------------------- verifier
std::vector<std::string> Violations();
void ClearViolations();

// ---------------------------------------------------------------- handhelds

struct EndpointConfig {
    uint8_t Address;          // bit 7 set: inbound
    uint16_t MaxPacketSize;
    uint8_t Type = 2;         // USB_ENDPOINT_TYPE_BULK
};

enum class VendorAnswer { Request4, Request3, Neither };

struct HandheldConfig {
    uint16_t VendorId = 0x082D;
    uint16_t ProductId = 0x0100;
    uint8_t InterfaceClass = 0xFF;
    uint8_t InterfaceNumber = 0;
    // A leading interface of another class before the vendor-specific one.
    bool LeadingOtherInterface = false;
    std::vector<EndpointConfig> Endpoints = {{0x81, 64}, {0x02, 64}};
    VendorAnswer Answers = VendorAnswer::Request4;
    bool VendorOnlyToInterface = false;   // rejects requests sent to the endpoint
    bool VendorRequestsHang = false;      // never answers until cancelled
    std::vector<uint8_t> Reply4 = {1, 1, 0, 0, 0x43, 0x56, 0x52, 0x4F, 1, 0x12, 0, 0,
                                   0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> Reply3 = {2, 0, 7, 1, 8, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Queued on the first inbound pipe at plug-in (the stream preamble).
    std::vector<uint8_t> Preamble;
    uint8_t PreambleEndpoint = 0x81;
    // Kernel time from submission to completion of every request block.
    LONGLONG Latency100ns = 0;
    // Requests the bus can finish at once are completed in the caller's
    // thread, inside the call that sent them (no STATUS_PENDING).
    bool CompleteInCaller = false;
    // A hostile configuration descriptor: a read of more than its 9-byte
    // header delivers this many bytes fewer than asked for ...
    int ConfigShortBy = 0;
    // ... and every read after the first reports a total length this much
    // larger than the first did.
    int ConfigTotalGrowsBy = 0;
    // The bus thread, completing one of this handheld's bulk or interrupt
    // transfers, stops right after each event it signals, as a processor
    // taken away from a completion routine would: the woken thread runs on
    // while the routine has not returned. It stops until the driver has been
    // unloaded, or for at most this many (wall) milliseconds.
    int StallAfterSignalMs = 0;
    DEVICE_POWER_STATE DeviceWake = PowerDeviceD2;
    // The bus fails IRP_MN_QUERY_CAPABILITIES.
    bool FailCapabilities = false;
    std::u16string Serial = u"0001";
};

class Bus;
struct HandheldState;

// A plugged-in handheld as the test drives it from the device's side.
class Handheld {
public:
    // Data the handheld sends on an inbound endpoint; one call is one
    // message, whose last packet is short unless it fills a whole packet.
    void QueueInbound(uint8_t endpoint, const std::vector<uint8_t> &data);
    std::vector<uint8_t> Captured(uint8_t endpoint) const;
    // The next transfer(s) on the endpoint fail with this host-controller
    // status (for example USBD_STATUS_CRC).
    void InjectError(uint8_t endpoint, USBD_STATUS status, int count = 1);
    // The outbound endpoint takes no data while blocked (writes wait).
    void BlockOutbound(uint8_t endpoint, bool blocked);
    // The endpoint halts until its pipe is reset.
    void Stall(uint8_t endpoint);
    // Lengths of the bulk transfers the bus was asked for on the endpoint.
    std::vector<ULONG> TransferLengths(uint8_t endpoint) const;
    int PipeResets(uint8_t endpoint) const;
    int PipeAborts(uint8_t endpoint) const;
    int PortResets() const;
    int VendorRequests() const;
    void SetPortStatus(ULONG status);
    ULONG PowerState() const;  // last device power state the bus saw
    // Completes an outstanding wait-wake request (a wake without one is lost).
    void SignalWake();
    bool WaitWakePending() const;
    // Test ordering: the next wait-wake request that reaches the bus for
    // this handheld first runs `step` in the sending thread.
    void BeforeWaitWakeReachesBus(std::function<void()> step);
    bool Configured() const;
    // Test ordering: the next request block of this URB function that
    // reaches the bus for this handheld first runs `step` in the sending
    // thread.
    void BeforeUrb(USHORT function, std::function<void()> step);
    // Kernel time from submission to completion of every request block from
    // now on.
    void SetLatency(LONGLONG latency100ns);
    // Plug and Play requests of this minor function that reached the bus.
    int PnpRequestsSeen(UCHAR minor) const;
    // While stopped (deconfigured), the handheld offers another interface
    // from now on: the next start reads a different configuration.
    void ChangeEndpoints(const std::vector<EndpointConfig> &endpoints);

    PDEVICE_OBJECT Pdo() const;
    HandheldState *State() const { return state_; }
    explicit Handheld(HandheldState *state) : state_(state) {}

private:
    HandheldState *state_;
};

// ------------------------------------------------------- the managers

struct DriverImage {
    NTSTATUS (*Entry)(PDRIVER_OBJECT, PUNICODE_STRING);
    void (*ResetGlobals)();  // a fresh load: the image's data as on disk
    ULONG (*AllocationCount)();
};

struct IoResult {
    NTSTATUS Status = STATUS_SUCCESS;
    ULONG_PTR Information = 0;
};

class System {
public:
    // The driver is loaded by LoadDriver; the destructor tears everything
    // down (closing handles, removing devices, unloading).
    explicit System(DriverImage image);
    ~System();
    System(const System &) = delete;
    System &operator=(const System &) = delete;

    NTSTATUS LoadDriver();
    void UnloadDriver();
    bool Loaded() const;

    // Plugs a handheld into the bus and lets the PnP manager add and start
    // its device. The returned handheld lives until the System ends.
    Handheld *PlugIn(const HandheldConfig &config, NTSTATUS *startStatus = nullptr);

    // Plug and Play requests to the handheld's device stack.
    NTSTATUS Start(Handheld *h);
    NTSTATUS QueryStop(Handheld *h);
    NTSTATUS Stop(Handheld *h);
    NTSTATUS CancelStop(Handheld *h);
    NTSTATUS QueryRemove(Handheld *h);
    NTSTATUS CancelRemove(Handheld *h);
    // The handheld leaves the bus; the driver hears of it at once.
    NTSTATUS SurpriseRemove(Handheld *h);
    // The final removal (after the handles are closed).
    NTSTATUS Remove(Handheld *h);
    NTSTATUS QueryCapabilities(Handheld *h, DEVICE_CAPABILITIES *caps);
    NTSTATUS SetSystemPower(Handheld *h, SYSTEM_POWER_STATE state);
    NTSTATUS SetDevicePower(Handheld *h, DEVICE_POWER_STATE state);
    // Sends a wait-wake request and waits, as the power manager would not,
    // until it completes: when the handheld wakes or the bus ends it.
    NTSTATUS WaitWake(Handheld *h);

    // The driver's device object on top of the handheld's stack.
    PDEVICE_OBJECT FunctionDevice(Handheld *h) const;

    // User-mode handles, as CreateFile / ReadFile / DeviceIoControl.
    using Handle = uint64_t;
    // As CreateFile for reading and writing, or with the access given.
    NTSTATUS Open(const std::u16string &path, Handle *handle);
    NTSTATUS Open(const std::u16string &path, Handle *handle, ACCESS_MASK access);
    IoResult Read(Handle handle, void *buffer, ULONG length);
    IoResult Write(Handle handle, const void *buffer, ULONG length);
    IoResult Ioctl(Handle handle, ULONG code, const void *in, ULONG inLength, void *out,
                   ULONG outLength);
    // CloseHandle: the driver's cleanup at once, its close when the last
    // request on the file has completed.
    NTSTATUS Close(Handle handle);
    // The driver has seen the close of the handle's file object.
    bool FileClosed(Handle handle);

    ULONG DriverAllocationCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvo_sim
