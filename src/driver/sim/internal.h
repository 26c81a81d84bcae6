// Shared internals of the user-space kernel: the dispatcher lock, the clock,
// the verifier and the I/O manager's bookkeeping of requests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "nt_layer.h"

namespace corvo_sim {

// One lock and one condition for every dispatcher object (events, timers),
// as the kernel's dispatcher database.
std::mutex &DispatcherLock();
std::condition_variable &DispatcherCondition();

// Kernel time in 100-ns units since the simulation started, running
// TimeScale() times faster than the wall clock.
LONGLONG KernelNow();
std::chrono::steady_clock::time_point WallTimeFor(LONGLONG kernelTime);
double TimeScale();

void SetCurrentIrql(KIRQL irql);
// Brackets the dispatch of a wait-wake request and the completion routines
// of any request, so that a dispatch routine waiting for its own wait-wake
// request to come back is seen.
void EnterWaitWakeDispatch(PIRP irp);
void LeaveWaitWakeDispatch(PIRP irp);
void EnterCompletion(PIRP irp);
void LeaveCompletion();
// This thread stops after each event it signals, for so many milliseconds
// or until the driver is unloaded (0: not at all); see
// HandheldConfig::StallAfterSignalMs.
void SetStallAfterSignal(int milliseconds);
void NoteDriverUnloaded();

// Records a rule broken by the driver (or by the simulation itself).
void Violation(const std::string &text);

// Freed pool and deleted device objects are poisoned and kept aside for a
// while: any later use through the kernel is a violation.
bool IsFreed(const void *p);
// Bytes of the live pool block at and after p (0 outside pool).
size_t PoolBytesFrom(const void *p);
bool UsedAfterFree(const void *p, const char *what);  // records the violation
void Quarantine(void *block, size_t size);            // block from malloc
void ReleaseQuarantine();

// Kernel APCs: request completion queued to the requesting thread, run when
// that thread waits at passive level outside a critical region (at once when
// it is the current thread and may take it now).
void QueueCompletionApc(std::thread::id thread, std::function<void()> apc);
void DeliverApcs();

// Lets a woken, slow thread wait until the bus has delivered every
// completion due by the given kernel time.
void SetSettleHook(std::function<void(LONGLONG)> settle);

// Who finishes a request when its completion reaches the top of the stack.
enum class IrpOwner { Driver, Threaded, Manager };
// A request whose finish runs as an APC of the thread that registered it.
void RegisterIrp(PIRP irp, IrpOwner owner, std::function<void(PIRP)> finish = nullptr,
                 bool viaApc = false);
// Applies f to the bookkeeping of a live request; false when it is unknown.
bool IrpIsLive(PIRP irp);

// Device instance text of a physical device object (for interface names).
void SetDeviceInstance(PDEVICE_OBJECT pdo, const std::u16string &instance);
void ForgetDeviceInstance(PDEVICE_OBJECT pdo);

// Finds the device object behind a path such as \??\VozeUSB\IN2 and splits
// off the file name; null when nothing (enabled) answers to it.
PDEVICE_OBJECT ResolveDevicePath(const std::u16string &path, std::u16string &fileName);

std::string Narrow(const std::u16string &text);
std::u16string Widen(const std::string &text);
std::u16string Lower(std::u16string text);

PDEVICE_OBJECT TopOfStack(PDEVICE_OBJECT device);  // under the object lock
// The top of the device's stack with a reference held on it, as a manager
// sending a request holds one: a device object deleted meanwhile is freed
// only when the last reference goes.
PDEVICE_OBJECT ReferenceTopOfStack(PDEVICE_OBJECT device);
void DereferenceDevice(PDEVICE_OBJECT device);
// A file object's reference: the device object stays (deleted or not) until
// the file's close has been through it.
void ReferenceDeviceForFile(PDEVICE_OBJECT device);
// The I/O manager's reference for the time of one request on a file
// (DereferenceDevice when it has completed).
void ReferenceDeviceForRequest(PDEVICE_OBJECT device);
void SetDetachHook(std::function<void(PDEVICE_OBJECT)> hook);
void DereferenceDeviceForFile(PDEVICE_OBJECT device);

}  // namespace corvo_sim

namespace corvo_sim {
NTSTATUS InvalidDeviceRequestDispatch(PDEVICE_OBJECT device, PIRP irp);
void FreeManagerIrp(PIRP irp);
void ResetIoKnobs();
}  // namespace corvo_sim
