// The I/O manager's core in user space: device objects and stacks, requests
// with stack locations, sending, completing and cancelling them, device
// interfaces, symbolic links and the power manager's request routines. The
// bookkeeping beside each request is what the verifier checks.
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "internal.h"
#include "sim.h"

namespace corvo_sim {

namespace {

// One entry per live request, kept beside the IRP and not in it. RegisterIrp fills it,
// IofCallDriver and IofCompleteRequest update it under irpLock, and ReleaseIrpMemory drops it, so
// a missing entry means the request is not live.
struct IrpInfo {
    IrpOwner owner = IrpOwner::Driver;
    std::function<void(PIRP)> finish;
    bool viaApc = false;
    // The thread that last called RegisterIrp for this request. With viaApc set, the finish is
    // queued to this thread, whichever thread completes the request.
    std::thread::id requester;
    std::vector<bool> armed;  // per stack location: sent there, not completed through
    // Set when completion has passed the top location, and cleared when the request is sent again.
    // A completion routine that keeps the request leaves it false, so its driver may complete the
    // request once more.
    bool finished = false;
};

struct Interface {
    PDEVICE_OBJECT pdo = nullptr;
    GUID guid{};
    bool enabled = false;
    std::u16string name;
};

struct IoState {
    std::mutex irpLock;
    std::unordered_map<PIRP, IrpInfo> irps;
    // Test steps run before the driver takes its remove lock for a request
    // of this major and minor function (under irpLock).
    struct HoldStep {
        UCHAR major;
        UCHAR minor;
        std::function<void()> step;
    };
    std::vector<HoldStep> holdSteps;
    // The tags each remove lock is held with, as a checked kernel keeps them
    // (under irpLock).
    std::map<PIO_REMOVE_LOCK, std::multiset<PVOID>> holds;

    std::mutex objectLock;  // device stacks, interfaces, links
    std::map<std::u16string, Interface> interfaces;  // by lower-case name
    std::map<std::u16string, std::u16string> links;  // lower-case link -> target
    std::map<PDEVICE_OBJECT, std::u16string> instances;
    // Size of the whole block, extension included. LeftDeviceOf uses it to tell which device a
    // lock address lies in, and the freeing paths hand it to Quarantine.
    std::unordered_map<PDEVICE_OBJECT, size_t> deviceSizes;
    std::map<PDEVICE_OBJECT, DEVICE_POWER_STATE> powerStates;  // as told with PoSetPowerState
    // Entries are not used up by a failed registration: the class keeps failing until ResetIoKnobs
    // clears the list. The refusePower flag below differs, as one refused request resets it.
    std::vector<std::pair<GUID, NTSTATUS>> failRegistration;
    size_t padNames = 0;
    bool refusePower = false;

    KSPIN_LOCK cancelLock = 0;
    // The bus deletes the device object of a handheld that has gone once
    // the driver above has let go of it.
    std::function<void(PDEVICE_OBJECT)> detachHook;  // under objectLock

    // Threads running a driver's code for a device (dispatch routine,
    // completion routine, power callback) and not yet gone from it.
    std::map<PDEVICE_OBJECT, std::map<std::thread::id, int>> inside;  // under objectLock
    // Threads holding a reference on a device object (a manager sending it
    // a request), and deleted device objects still referenced: those are
    // freed when the last reference goes.
    std::map<PDEVICE_OBJECT, std::multiset<std::thread::id>> referencedBy;  // under objectLock
    std::set<PDEVICE_OBJECT> deletePending;                                 // under objectLock
};

// The state is allocated once and not deleted, so threads still running while static objects are
// destroyed at exit can go on using its locks and maps.
IoState &S() {
    static IoState *state = new IoState;
    return *state;
}

// One level of driver code on this thread. The flag left means the thread no longer counts in
// S().inside for this level, either because there is no device or because LeftDeviceOf has already
// counted it out; LeaveDevice then must not count it down a second time.
struct Frame {
    PDEVICE_OBJECT device;
    bool left;
};
thread_local std::vector<Frame> frames;

// Calls nest, since a dispatch routine may send the request further down, so each call needs its
// LeaveDevice on the same thread in reverse order. A null device still pushes a frame, marked as
// left, to keep the pairs matched.
void EnterDevice(PDEVICE_OBJECT device) {
    frames.push_back({device, device == nullptr});
    if (device != nullptr) {
        std::lock_guard<std::mutex> lock(S().objectLock);
        S().inside[device][std::this_thread::get_id()]++;
    }
}

void LeaveDevice() {
    Frame frame = frames.back();
    frames.pop_back();
    if (!frame.left) {
        std::lock_guard<std::mutex> lock(S().objectLock);
        auto device = S().inside.find(frame.device);
        // The entry may be gone by now: a routine that deletes its own device object erases it
        // from the map before returning here.
        if (device != S().inside.end()) {
            device->second[std::this_thread::get_id()]--;
        }
    }
}

// Under objectLock: the device object is deleted. A thread that holds a
// reference on it keeps its memory and may still be in its dispatch routine
// (where the remove lock refuses it); any other thread inside would run on in
// freed memory.
void CheckNobodyInside(PDEVICE_OBJECT device) {
    const std::multiset<std::thread::id> &holders = S().referencedBy[device];
    for (const auto &[thread, count] : S().inside[device]) {
        if (thread != std::this_thread::get_id() && count > 0 && holders.count(thread) == 0) {
            Violation("device object deleted while another thread is still inside its driver for it");
            break;
        }
    }
}

// Under objectLock: forgets the device object and gives the size of its block.
size_t ForgetDeviceObject(PDEVICE_OBJECT device) {
    size_t size = sizeof(DEVICE_OBJECT);
    auto known = S().deviceSizes.find(device);
    if (known != S().deviceSizes.end()) {
        size = known->second;
        S().deviceSizes.erase(known);
    }
    return size;
}

// Releasing its remove lock is the last thing a routine does for a device:
// from then on removal may delete the device under it.
void LeftDeviceOf(const void *lock) {
    std::lock_guard<std::mutex> guard(S().objectLock);
    auto at = (uintptr_t)lock;
    // The lock sits in the device extension, in the same block as the device object, so an address
    // range check finds its device. The search runs from the innermost frame outwards and counts
    // out one level at most; a lock outside the blocks of the devices on this thread's frames
    // changes nothing.
    for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame) {
        if (frame->left) {
            continue;
        }
        auto base = (uintptr_t)frame->device;
        auto size = S().deviceSizes.find(frame->device);
        if (size != S().deviceSizes.end() && at >= base && at < base + size->second) {
            frame->left = true;
            S().inside[frame->device][std::this_thread::get_id()]--;
            return;
        }
    }
}

bool SameGuid(const GUID &a, const GUID &b) { return memcmp(&a, &b, sizeof(GUID)) == 0; }

std::u16string GuidText(const GUID &g) {
    char text[64];
    snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
             (unsigned)g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
             g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return Widen(text);
}

std::u16string NormaliseLink(const std::u16string &path) {
    static const std::u16string dosDevices = u"\\dosdevices\\";
    static const std::u16string dot = u"\\\\.\\";
    std::u16string lower = Lower(path);
    if (lower.rfind(dosDevices, 0) == 0) {
        return u"\\??\\" + path.substr(dosDevices.size());
    }
    if (lower.rfind(dot, 0) == 0) {
        return u"\\??\\" + path.substr(dot.size());
    }
    return path;
}

bool HasPrefix(const std::u16string &path, const std::u16string &prefix) {
    if (path.size() < prefix.size()) {
        return false;
    }
    if (Lower(path.substr(0, prefix.size())) != Lower(prefix)) {
        return false;
    }
    return path.size() == prefix.size() || path[prefix.size()] == u'\\';
}

VOID InvalidDeviceRequest(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

void ReleaseIrpMemory(PIRP irp) {
    {
        // The entry goes before the memory. In the other order, a new request allocated at the
        // same address could register itself and then lose its entry here. The inner block also
        // lets go of irpLock before the pool is called.
        std::lock_guard<std::mutex> lock(S().irpLock);
        S().irps.erase(irp);
    }
    ExFreePool(irp);
}

}  // namespace

NTSTATUS InvalidDeviceRequestDispatch(PDEVICE_OBJECT device, PIRP irp) {
    InvalidDeviceRequest(device, irp);
    // The status is given as a constant and not read back from the request, because completing it
    // may already have freed it.
    return STATUS_INVALID_DEVICE_REQUEST;
}

void RegisterIrp(PIRP irp, IrpOwner owner, std::function<void(PIRP)> finish, bool viaApc) {
    std::lock_guard<std::mutex> lock(S().irpLock);
    // Registering again replaces the owner and finish that IoAllocateIrp set, which is how a
    // driver request becomes a threaded or manager one. It also clears the armed marks, so it has
    // to happen before the request is first sent.
    IrpInfo &info = S().irps[irp];
    info.owner = owner;
    info.finish = std::move(finish);
    info.viaApc = viaApc;
    info.requester = std::this_thread::get_id();
    info.armed.assign((size_t)irp->StackCount, false);
}

bool IrpIsLive(PIRP irp) {
    std::lock_guard<std::mutex> lock(S().irpLock);
    return S().irps.count(irp) != 0;
}

size_t LiveIrps() {
    std::lock_guard<std::mutex> lock(S().irpLock);
    return S().irps.size();
}

void FreeManagerIrp(PIRP irp) { ReleaseIrpMemory(irp); }

void SetDeviceInstance(PDEVICE_OBJECT pdo, const std::u16string &instance) {
    std::lock_guard<std::mutex> lock(S().objectLock);
    S().instances[pdo] = instance;
}

void ForgetDeviceInstance(PDEVICE_OBJECT pdo) {
    std::lock_guard<std::mutex> lock(S().objectLock);
    S().instances.erase(pdo);
    // The interfaces registered for this device go with its instance text, so paths stop resolving
    // to it. Symbolic links stay until they are deleted by name or the knobs are reset.
    for (auto it = S().interfaces.begin(); it != S().interfaces.end();) {
        it = it->second.pdo == pdo ? S().interfaces.erase(it) : std::next(it);
    }
}

PDEVICE_OBJECT TopOfStack(PDEVICE_OBJECT device) {
    while (device != nullptr && device->AttachedDevice != nullptr) {
        device = device->AttachedDevice;
    }
    return device;
}

// Finding the top and counting the reference happen under one hold of objectLock, so the device
// found cannot be freed in between. The thread id is recorded too, which lets CheckNobodyInside
// accept this thread in the device's driver when the device is deleted. The caller gives the
// reference back with DereferenceDevice.
PDEVICE_OBJECT ReferenceTopOfStack(PDEVICE_OBJECT device) {
    std::lock_guard<std::mutex> lock(S().objectLock);
    PDEVICE_OBJECT top = TopOfStack(device);
    if (top != nullptr) {
        top->ReferenceCount++;
        S().referencedBy[top].insert(std::this_thread::get_id());
    }
    return top;
}

void DereferenceDevice(PDEVICE_OBJECT device) {
    size_t size = 0;
    {
        std::lock_guard<std::mutex> lock(S().objectLock);
        auto holders = S().referencedBy.find(device);
        // The reference must be dropped by the thread that took it, as the holder is looked up by
        // thread id. A thread holding two references has two entries, and one goes here.
        holders->second.erase(holders->second.find(std::this_thread::get_id()));
        if (holders->second.empty()) {
            S().referencedBy.erase(holders);
        }
        // The pending mark is erased just when the count reaches zero. With a count of 2 on a
        // deleted device, the first call leaves 1 and returns with the mark in place; the second
        // reaches 0, takes the mark and goes on to free the block. Without a mark the device was
        // not deleted and lives on.
        if (--device->ReferenceCount > 0 || S().deletePending.erase(device) == 0) {
            return;
        }
        CheckNobodyInside(device);
        S().inside.erase(device);
        size = ForgetDeviceObject(device);
    }
    Quarantine(device, size);
}

void ReferenceDeviceForRequest(PDEVICE_OBJECT device) {
    std::lock_guard<std::mutex> lock(S().objectLock);
    device->ReferenceCount++;
    S().referencedBy[device].insert(std::this_thread::get_id());
}

void ReferenceDeviceForFile(PDEVICE_OBJECT device) {
    std::lock_guard<std::mutex> lock(S().objectLock);
    // No thread is recorded, so another thread may drop this reference through
    // DereferenceDeviceForFile. For the same reason it does not excuse a thread found inside the
    // driver when the device is deleted.
    device->ReferenceCount++;
}

void DereferenceDeviceForFile(PDEVICE_OBJECT device) {
    size_t size = 0;
    {
        std::lock_guard<std::mutex> lock(S().objectLock);
        if (--device->ReferenceCount > 0 || S().deletePending.erase(device) == 0) {
            return;
        }
        S().inside.erase(device);
        size = ForgetDeviceObject(device);
    }
    Quarantine(device, size);
}

PDEVICE_OBJECT ResolveDevicePath(const std::u16string &input, std::u16string &fileName) {
    std::lock_guard<std::mutex> lock(S().objectLock);
    std::u16string path = NormaliseLink(input);
    for (int depth = 0; depth < 4; ++depth) {
        bool replaced = false;
        for (const auto &[link, target] : S().links) {
            if (HasPrefix(path, link)) {
                path = NormaliseLink(target) + path.substr(link.size());
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            break;
        }
    }
    for (const auto &[key, iface] : S().interfaces) {
        if (iface.enabled && HasPrefix(path, iface.name)) {
            // The file name keeps its leading backslash, as in \IN2, and is empty when the path
            // names the interface itself. The result is the top of the stack, so a request sent
            // there passes the drivers attached above the physical device. When nothing matches,
            // fileName is left as it was.
            fileName = path.substr(iface.name.size());
            return TopOfStack(iface.pdo);
        }
    }
    return nullptr;
}

void FailInterfaceRegistration(const GUID &guid, NTSTATUS status) {
    std::lock_guard<std::mutex> lock(S().objectLock);
    S().failRegistration.emplace_back(guid, status);
}

void PadInterfaceNames(size_t extra) {
    std::lock_guard<std::mutex> lock(S().objectLock);
    S().padNames = extra;
}

void RefuseNextPowerRequest() {
    std::lock_guard<std::mutex> lock(S().objectLock);
    S().refusePower = true;
}

// The two locks are taken one after the other and not nested. Besides the test settings this
// empties the links and interfaces, so names from one run do not resolve in the next.
void ResetIoKnobs() {
    {
        std::lock_guard<std::mutex> lock(S().irpLock);
        S().holdSteps.clear();
    }
    std::lock_guard<std::mutex> lock(S().objectLock);
    S().failRegistration.clear();
    S().padNames = 0;
    S().refusePower = false;
    S().links.clear();
    S().interfaces.clear();
}

DEVICE_POWER_STATE NotifiedPowerState(PDEVICE_OBJECT device) {
    std::lock_guard<std::mutex> lock(S().objectLock);
    auto known = S().powerStates.find(device);
    // Unspecified means that no device power state was reported with PoSetPowerState, or that the
    // device object has been deleted since.
    return known == S().powerStates.end() ? PowerDeviceUnspecified : known->second;
}

bool InterfaceEnabled(const std::u16string &linkName) {
    std::lock_guard<std::mutex> lock(S().objectLock);
    auto it = S().interfaces.find(Lower(linkName));
    return it != S().interfaces.end() && it->second.enabled;
}

std::vector<std::u16string> InterfaceNames() {
    std::lock_guard<std::mutex> lock(S().objectLock);
    std::vector<std::u16string> names;
    for (const auto &[key, iface] : S().interfaces) {
        names.push_back(iface.name);
    }
    return names;
}

bool SymbolicLinkExists(const std::u16string &linkName) {
    std::lock_guard<std::mutex> lock(S().objectLock);
    return S().links.count(Lower(NormaliseLink(linkName))) != 0;
}

}  // namespace corvo_sim

using namespace corvo_sim;

// ---------------------------------------------------------- device objects

NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize,
                        PUNICODE_STRING DeviceName, ULONG DeviceType,
                        ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                        PDEVICE_OBJECT *DeviceObject) {
    (void)DeviceName;
    (void)Exclusive;
    // Rounds the header up to a multiple of 16 so that the extension is aligned for any ordinary
    // type; a header of 200 bytes would put it at offset 208. Header and extension share one
    // zeroed block, so the new device starts with no references and nothing attached.
    const size_t extensionOffset = (sizeof(DEVICE_OBJECT) + 15) & ~(size_t)15;
    auto *device = (PDEVICE_OBJECT)std::calloc(1, extensionOffset + DeviceExtensionSize);
    if (device == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    device->Type = 3;
    device->Size = (USHORT)sizeof(DEVICE_OBJECT);
    device->DriverObject = DriverObject;
    device->Flags = DO_DEVICE_INITIALIZING;
    device->Characteristics = DeviceCharacteristics;
    device->DeviceType = DeviceType;
    // A device alone needs one stack location. IoAttachDeviceToDeviceStack raises this to one more
    // than the device below, and request allocation takes its number of locations from it.
    device->StackSize = 1;
    device->DeviceExtension = DeviceExtensionSize ? (PVOID)((char *)device + extensionOffset) : nullptr;
    std::lock_guard<std::mutex> lock(S().objectLock);
    S().deviceSizes[device] = extensionOffset + DeviceExtensionSize;
    device->NextDevice = DriverObject->DeviceObject;
    DriverObject->DeviceObject = device;
    *DeviceObject = device;
    return STATUS_SUCCESS;
}

VOID IoDeleteDevice(PDEVICE_OBJECT DeviceObject) {
    if (UsedAfterFree(DeviceObject, "IoDeleteDevice")) {
        return;
    }
    size_t size = 0;
    {
        std::lock_guard<std::mutex> lock(S().objectLock);
        // Catches a second delete while references still hold the memory. Once the block has been
        // freed, the check at the top of the function catches it instead.
        if (S().deletePending.count(DeviceObject) != 0) {
            Violation("IoDeleteDevice of a device already deleted");
            return;
        }
        S().powerStates.erase(DeviceObject);
        if (DeviceObject->AttachedDevice != nullptr) {
            Violation("IoDeleteDevice of a device with another attached on top");
        }
        // Walks the pointers that lead to each device, not the devices, so removing the first in
        // the driver's list needs no special case. The device leaves the list at once, even if its
        // memory has to wait for references.
        PDEVICE_OBJECT *link = &DeviceObject->DriverObject->DeviceObject;
        while (*link != nullptr && *link != DeviceObject) {
            link = &(*link)->NextDevice;
        }
        if (*link == DeviceObject) {
            *link = DeviceObject->NextDevice;
        }
        CheckNobodyInside(DeviceObject);
        if (DeviceObject->ReferenceCount > 0) {
            // A manager sending a request to it holds a reference: the
            // object stays until that goes (the driver's remove lock refuses
            // the request meanwhile).
            S().deletePending.insert(DeviceObject);
            return;
        }
        S().inside.erase(DeviceObject);
        size = ForgetDeviceObject(DeviceObject);
    }
    Quarantine(DeviceObject, size);
}

PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice,
                                           PDEVICE_OBJECT TargetDevice) {
    std::lock_guard<std::mutex> lock(S().objectLock);
    PDEVICE_OBJECT top = TopOfStack(TargetDevice);
    if (top == nullptr) {
        return nullptr;
    }
    top->AttachedDevice = SourceDevice;
    SourceDevice->StackSize = (CCHAR)(top->StackSize + 1);
    // The former top is returned, not TargetDevice: it is the device the new driver sends its
    // requests down to. Null means there was no stack to attach to.
    return top;
}

VOID IoDetachDevice(PDEVICE_OBJECT TargetDevice) {
    std::function<void(PDEVICE_OBJECT)> hook;
    {
        std::lock_guard<std::mutex> lock(S().objectLock);
        TargetDevice->AttachedDevice = nullptr;
        // The hook is copied under the lock and called after it is released, because it may delete
        // the device, and IoDeleteDevice takes the same non-recursive mutex.
        hook = S().detachHook;
    }
    if (hook) {
        hook(TargetDevice);
    }
}

void corvo_sim::SetDetachHook(std::function<void(PDEVICE_OBJECT)> hook) {
    std::lock_guard<std::mutex> lock(S().objectLock);
    S().detachHook = std::move(hook);
}

// ------------------------------------------------------------------ requests

PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN ChargeQuota) {
    (void)ChargeQuota;
    size_t size = sizeof(IRP) + (size_t)StackSize * sizeof(IO_STACK_LOCATION);
    auto irp = (PIRP)ExAllocatePoolWithTag(NonPagedPool, size, 0);
    if (irp == nullptr) {
        return nullptr;
    }
    memset(irp, 0, size);
    irp->Type = 6;
    irp->Size = (USHORT)size;
    irp->StackCount = StackSize;
    // Starts one past the last location, since the allocator has none of its own. With two
    // locations CurrentLocation is 3 and the pointer stands just behind the array; the first
    // IofCallDriver moves both to location 2, the top driver's.
    irp->CurrentLocation = (CHAR)(StackSize + 1);
    irp->Tail.Overlay.CurrentStackLocation = (PIO_STACK_LOCATION)(irp + 1) + StackSize;
    RegisterIrp(irp, IrpOwner::Driver);
    return irp;
}

VOID IoFreeIrp(PIRP Irp) {
    if (UsedAfterFree(Irp, "IoFreeIrp")) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(S().irpLock);
        auto it = S().irps.find(Irp);
        if (it == S().irps.end()) {
            Violation("IoFreeIrp of a request that is not live");
            return;
        }
        // A mark still set means a driver below was sent the request and has not completed it
        // through that location. The violation is recorded and the request is freed all the same.
        for (bool armed : it->second.armed) {
            if (armed) {
                Violation("IoFreeIrp of a request still with a lower driver");
                break;
            }
        }
    }
    ReleaseIrpMemory(Irp);
}

PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject,
                                   PVOID InputBuffer, ULONG InputBufferLength,
                                   PVOID OutputBuffer, ULONG OutputBufferLength,
                                   BOOLEAN InternalDeviceIoControl, PKEVENT Event,
                                   PIO_STATUS_BLOCK IoStatusBlock) {
    PIRP irp = IoAllocateIrp(DeviceObject->StackSize, FALSE);
    if (irp == nullptr) {
        return nullptr;
    }
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction =
        InternalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IoControlCode;
    next->Parameters.DeviceIoControl.InputBufferLength = InputBufferLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = OutputBufferLength;
    // Both buffers are passed on as plain pointers, whatever transfer method the control code
    // names, so they must stay valid until the request completes.
    next->Parameters.DeviceIoControl.Type3InputBuffer = InputBuffer;
    irp->UserBuffer = OutputBuffer;
    irp->UserIosb = IoStatusBlock;
    irp->UserEvent = Event;
    // Takes over the entry made by IoAllocateIrp. From here on, completion fills in the status
    // block, frees the request and signals the event as an APC of the calling thread, so the
    // caller must not free it with IoFreeIrp.
    RegisterIrp(irp, IrpOwner::Threaded, nullptr, true);
    return irp;
}

NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    if (UsedAfterFree(Irp, "IoCallDriver (request)")) {
        return STATUS_INVALID_PARAMETER;
    }
    {
        std::lock_guard<std::mutex> lock(S().irpLock);
        auto it = S().irps.find(Irp);
        if (it == S().irps.end()) {
            Violation("IoCallDriver with a request that is not live");
            return STATUS_INVALID_PARAMETER;
        }
        if (Irp->CurrentLocation <= 1) {
            Violation("IoCallDriver without a stack location left");
            return STATUS_INVALID_PARAMETER;
        }
        // CurrentLocation counts from 1 and is lowered just below, so the index is two less: on
        // the first send of a two-location request it is 3 and marks index 1. Completion later
        // finds the same index as CurrentLocation minus 1, which is 2 - 1.
        it->second.armed[(size_t)(Irp->CurrentLocation - 2)] = true;
        it->second.finished = false;
    }
    Irp->CurrentLocation--;
    Irp->Tail.Overlay.CurrentStackLocation--;
    PIO_STACK_LOCATION stack = Irp->Tail.Overlay.CurrentStackLocation;
    if (UsedAfterFree(DeviceObject, "IoCallDriver (device)")) {
        // A real machine stops here. The request ends as if no device had
        // answered, so that the caller reports the violation instead of
        // waiting for ever.
        stack->DeviceObject = nullptr;
        // The stack location has already been taken and marked, so completing from here unwinds as
        // usual and the caller's completion routine still runs.
        Irp->IoStatus.Status = STATUS_NO_SUCH_DEVICE;
        Irp->IoStatus.Information = 0;
        IoCompleteRequest(Irp, IO_NO_INCREMENT);
        return STATUS_NO_SUCH_DEVICE;
    }
    stack->DeviceObject = DeviceObject;
    PDRIVER_DISPATCH dispatch = DeviceObject->DriverObject->MajorFunction[stack->MajorFunction];
    if (dispatch == nullptr) {
        return InvalidDeviceRequestDispatch(DeviceObject, Irp);
    }
    // Worked out before the dispatch: afterwards the request may be completed and freed, and its
    // stack location must not be read again.
    bool waitWake = stack->MajorFunction == IRP_MJ_POWER && stack->MinorFunction == IRP_MN_WAIT_WAKE;
    if (waitWake) {
        EnterWaitWakeDispatch(Irp);
    }
    EnterDevice(DeviceObject);
    NTSTATUS status = dispatch(DeviceObject, Irp);
    LeaveDevice();
    if (waitWake) {
        LeaveWaitWakeDispatch(Irp);
    }
    return status;
}

VOID IofCompleteRequest(PIRP Irp, CCHAR PriorityBoost) {
    (void)PriorityBoost;
    if (UsedAfterFree(Irp, "IoCompleteRequest")) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(S().irpLock);
        auto it = S().irps.find(Irp);
        if (it == S().irps.end()) {
            Violation("IoCompleteRequest of a request that is not live");
            return;
        }
        if (it->second.finished) {
            Violation("IoCompleteRequest of a request already completed");
            return;
        }
    }
    if (Irp->IoStatus.Status == STATUS_PENDING) {
        Violation("IoCompleteRequest with STATUS_PENDING");
    }
    // Climbs from the current location to past the top, running the routine stored in each. A
    // request sent down two levels starts at CurrentLocation 1, handles index 0 and then 1, and
    // leaves the loop at 3. A driver completing a request it kept enters again at the location
    // where the routine stopped the climb.
    while (Irp->CurrentLocation <= Irp->StackCount) {
        PIO_STACK_LOCATION stack = Irp->Tail.Overlay.CurrentStackLocation;
        size_t index = (size_t)(Irp->CurrentLocation - 1);
        {
            std::lock_guard<std::mutex> lock(S().irpLock);
            IrpInfo &info = S().irps[Irp];
            // Each send arms a location and each completion disarms it, so a location found
            // unarmed was completed without a matching send.
            if (!info.armed[index]) {
                Violation("request completed twice through the same stack location");
            }
            info.armed[index] = false;
        }
        Irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) ? TRUE : FALSE;
        PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
        PVOID context = stack->Context;
        UCHAR control = stack->Control;
        // Routine, context and control are copied out and cleared before the routine runs, because
        // it may reuse this location to send the request down again, and old flags would then act
        // on the new trip.
        stack->CompletionRoutine = nullptr;
        stack->Context = nullptr;
        stack->Control = 0;
        Irp->CurrentLocation++;
        Irp->Tail.Overlay.CurrentStackLocation++;
        // A routine belongs to the driver one location above the slot it is stored in, so the
        // device comes from there. Above the top there is no location: the allocator's own routine
        // gets a null device.
        PDEVICE_OBJECT device = Irp->CurrentLocation <= Irp->StackCount
                                    ? Irp->Tail.Overlay.CurrentStackLocation->DeviceObject
                                    : nullptr;
        NTSTATUS status = Irp->IoStatus.Status;
        bool cancelled = __atomic_load_n(&Irp->Cancel, __ATOMIC_SEQ_CST);
        // The three flags are independent. A cancelled request that still succeeded runs its
        // routine if either the success or the cancel flag is set.
        bool invoke = routine != nullptr &&
                      ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                       (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
                       (cancelled && (control & SL_INVOKE_ON_CANCEL)));
        if (invoke) {
            EnterDevice(device);
            EnterCompletion(Irp);
            NTSTATUS routineStatus = routine(device, Irp, context);
            LeaveCompletion();
            LeaveDevice();
            if (routineStatus == STATUS_MORE_PROCESSING_REQUIRED) {
                // The request now belongs to the routine's driver: hands off.
                return;
            }
        } else if (Irp->PendingReturned && Irp->CurrentLocation <= Irp->StackCount) {
            // With no routine run at this level, nobody else would carry the pending mark upwards,
            // so it is copied into the next location. Where a routine does run, this is left to
            // the routine.
            IoMarkIrpPending(Irp);
        }
    }

    std::function<void(PIRP)> finish;
    IrpOwner owner;
    bool viaApc;
    std::thread::id requester;
    {
        // The fields are copied because finishing the request erases its entry, and irpLock cannot
        // be held meanwhile as ReleaseIrpMemory takes it.
        std::lock_guard<std::mutex> lock(S().irpLock);
        IrpInfo &info = S().irps[Irp];
        info.finished = true;
        owner = info.owner;
        finish = info.finish;
        viaApc = info.viaApc;
        requester = info.requester;
    }
    std::function<void()> deliver;
    switch (owner) {
    case IrpOwner::Threaded:
        // The order matters. The event pointer is read before the request is freed, and the event
        // is set last, because the waiter may then return and give up the memory of both the
        // status block and the event.
        deliver = [Irp] {
            *Irp->UserIosb = Irp->IoStatus;
            PKEVENT event = Irp->UserEvent;
            ReleaseIrpMemory(Irp);
            KeSetEvent(event, IO_NO_INCREMENT, FALSE);
        };
        break;
    case IrpOwner::Manager:
        deliver = [Irp, finish] {
            if (finish) {
                finish(Irp);
            }
        };
        break;
    case IrpOwner::Driver:
        Violation("a driver's own request completed past its top (no completion routine kept it)");
        return;
    }
    // The last part of completion runs in the requesting thread's context:
    // from here on the request may be freed as soon as that thread waits.
    if (viaApc) {
        QueueCompletionApc(requester, std::move(deliver));
    } else {
        deliver();
    }
}

VOID IoAcquireCancelSpinLock(PKIRQL Irql) { KeAcquireSpinLock(&S().cancelLock, Irql); }
VOID IoReleaseCancelSpinLock(KIRQL Irql) { KeReleaseSpinLock(&S().cancelLock, Irql); }

BOOLEAN IoCancelIrp(PIRP Irp) {
    if (UsedAfterFree(Irp, "IoCancelIrp")) {
        return FALSE;
    }
    if (!IrpIsLive(Irp)) {
        Violation("IoCancelIrp of a request that is not live");
        return FALSE;
    }
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    // The flag is set before the routine is taken. A driver that stores its cancel routine first
    // and then checks the flag therefore cannot miss the cancel: either the routine is found here
    // or the driver sees the flag.
    __atomic_store_n(&Irp->Cancel, (BOOLEAN)TRUE, __ATOMIC_SEQ_CST);
    PDRIVER_CANCEL routine = IoSetCancelRoutine(Irp, nullptr);
    if (routine != nullptr) {
        // The routine is entered with the cancel spin lock held and has to release it itself,
        // using the level saved here. Taking the routine by exchange means that just one side, the
        // canceller or the driver clearing it, gets to finish the request.
        Irp->CancelIrql = irql;
        routine(Irp->Tail.Overlay.CurrentStackLocation->DeviceObject, Irp);
        return TRUE;
    }
    IoReleaseCancelSpinLock(irql);
    return FALSE;
}

// ---------------------------------------------------- interfaces and links

NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject,
                                   const GUID *InterfaceClassGuid,
                                   PUNICODE_STRING ReferenceString,
                                   PUNICODE_STRING SymbolicLinkName) {
    (void)ReferenceString;
    std::u16string name;
    {
        std::lock_guard<std::mutex> lock(S().objectLock);
        for (const auto &[guid, status] : S().failRegistration) {
            if (SameGuid(guid, *InterfaceClassGuid)) {
                return status;
            }
        }
        auto instance = S().instances.find(PhysicalDeviceObject);
        if (instance == S().instances.end()) {
            return STATUS_INVALID_DEVICE_REQUEST;
        }
        name = u"\\??\\" + instance->second + std::u16string(S().padNames, u'X') + u"#" +
               GuidText(*InterfaceClassGuid);
        // Registering the same class for the same device again finds the existing entry and keeps
        // its enabled state. A new entry starts disabled and does not resolve until
        // IoSetDeviceInterfaceState enables it.
        Interface &iface = S().interfaces[Lower(name)];
        iface.pdo = PhysicalDeviceObject;
        iface.guid = *InterfaceClassGuid;
        iface.name = name;
    }
    // Counts the terminator, which Length leaves out: a name of 40 characters gives a
    // MaximumLength of 82 and a Length of 80. The buffer comes from pool and belongs to the
    // caller.
    size_t bytes = (name.size() + 1) * sizeof(WCHAR);
    auto buffer = (PWSTR)ExAllocatePoolWithTag(PagedPool, bytes, 0);
    if (buffer == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    memcpy(buffer, name.c_str(), bytes);
    SymbolicLinkName->Buffer = buffer;
    SymbolicLinkName->Length = (USHORT)(name.size() * sizeof(WCHAR));
    SymbolicLinkName->MaximumLength = (USHORT)bytes;
    return STATUS_SUCCESS;
}

NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable) {
    std::u16string name(SymbolicLinkName->Buffer, SymbolicLinkName->Length / sizeof(WCHAR));
    std::lock_guard<std::mutex> lock(S().objectLock);
    auto it = S().interfaces.find(Lower(name));
    if (it == S().interfaces.end()) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    it->second.enabled = Enable != FALSE;
    return STATUS_SUCCESS;
}

NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING SymbolicLinkName, PUNICODE_STRING DeviceName) {
    std::u16string link(SymbolicLinkName->Buffer, SymbolicLinkName->Length / sizeof(WCHAR));
    std::u16string target(DeviceName->Buffer, DeviceName->Length / sizeof(WCHAR));
    std::lock_guard<std::mutex> lock(S().objectLock);
    std::u16string key = Lower(NormaliseLink(link));
    if (S().links.count(key)) {
        return STATUS_OBJECT_NAME_COLLISION;
    }
    // The key is normalised and lowered, so other spellings of the same link collide. The target
    // is stored as given, since ResolveDevicePath normalises it when it follows the link.
    S().links[key] = target;
    return STATUS_SUCCESS;
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING SymbolicLinkName) {
    std::u16string link(SymbolicLinkName->Buffer, SymbolicLinkName->Length / sizeof(WCHAR));
    std::lock_guard<std::mutex> lock(S().objectLock);
    return S().links.erase(Lower(NormaliseLink(link))) ? STATUS_SUCCESS
                                                         : STATUS_OBJECT_NAME_NOT_FOUND;
}

// ----------------------------------------------------------------------- power

VOID PoStartNextPowerIrp(PIRP Irp) { (void)Irp; }

NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    return IofCallDriver(DeviceObject, Irp);
}

POWER_STATE PoSetPowerState(PDEVICE_OBJECT DeviceObject, POWER_STATE_TYPE Type,
                            POWER_STATE State) {
    std::lock_guard<std::mutex> lock(S().objectLock);
    POWER_STATE previous;
    previous.DeviceState = PowerDeviceUnspecified;
    // Just device power states are recorded; for a system state nothing changes and the result is
    // unspecified. The first report for a device gives unspecified as well.
    if (Type == DevicePowerState) {
        auto known = S().powerStates.find(DeviceObject);
        if (known != S().powerStates.end()) {
            previous.DeviceState = known->second;
        }
        S().powerStates[DeviceObject] = State.DeviceState;
    }
    return previous;
}

NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction,
                           POWER_STATE PowerState, PREQUEST_POWER_COMPLETE CompletionFunction,
                           PVOID Context, PIRP *Irp) {
    {
        std::lock_guard<std::mutex> lock(S().objectLock);
        if (S().refusePower) {
            // One request is refused, and the next goes through. The completion function is not
            // called for a refused request; the caller learns of it from the return value alone.
            S().refusePower = false;
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    PDEVICE_OBJECT top;
    {
        std::lock_guard<std::mutex> lock(S().objectLock);
        top = TopOfStack(DeviceObject);
    }
    PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
    if (irp == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_POWER;
    next->MinorFunction = MinorFunction;
    next->Parameters.Power.Type = DevicePowerState;
    next->Parameters.Power.State = PowerState;
    // The result if the drivers leave the status alone: a power request that nobody handles ends
    // as not supported instead of as a success.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    RegisterIrp(irp, IrpOwner::Manager,
                [DeviceObject, MinorFunction, PowerState, CompletionFunction, Context, top](PIRP done) {
                    // The status is copied to this frame because the request is freed before the
                    // callback runs. The callback's pointer is therefore good just until it
                    // returns.
                    IO_STATUS_BLOCK status = done->IoStatus;
                    FreeManagerIrp(done);
                    if (CompletionFunction != nullptr) {
                        EnterDevice(top);
                        CompletionFunction(DeviceObject, MinorFunction, PowerState, Context, &status);
                        LeaveDevice();
                    }
                });
    // Handed out before the send, because the request may complete and be freed inside
    // IoCallDriver.
    if (Irp != nullptr) {
        *Irp = irp;
    }
    IoCallDriver(top, irp);
    // The status from the stack is dropped on purpose of the interface: the caller is told pending
    // even if the request has already completed, and the outcome reaches it through the completion
    // function.
    return STATUS_PENDING;
}

// -------------------------------------------------------------- remove locks

void corvo_sim::BeforeRemoveLockTakenFor(UCHAR major, UCHAR minor, std::function<void()> step) {
    std::lock_guard<std::mutex> lock(S().irpLock);
    S().holdSteps.push_back({major, minor, std::move(step)});
}

namespace {

// Runs (once) the step a test put before a hold tagged with a request of
// this kind. Tags that are no live request (a driver's own context) pass.
void RunStepBeforeHold(PVOID tag) {
    std::function<void()> step;
    {
        std::lock_guard<std::mutex> lock(S().irpLock);
        // The tag is looked up among the live requests before it is read as one, since a driver
        // may use any pointer as a tag.
        if (tag == nullptr || S().holdSteps.empty() || S().irps.count((PIRP)tag) == 0) {
            return;
        }
        PIO_STACK_LOCATION stack = ((PIRP)tag)->Tail.Overlay.CurrentStackLocation;
        for (auto it = S().holdSteps.begin(); it != S().holdSteps.end(); ++it) {
            if (it->major == stack->MajorFunction && it->minor == stack->MinorFunction) {
                step = std::move(it->step);
                S().holdSteps.erase(it);
                break;
            }
        }
    }
    // Runs with irpLock released and the step already taken off the list, so it may send or
    // complete requests, or take this same lock, without deadlock or running twice.
    if (step) {
        step();
    }
}

}  // namespace

VOID IoInitializeRemoveLockEx(PIO_REMOVE_LOCK Lock, ULONG AllocateTag, ULONG MaxLockedMinutes,
                              ULONG HighWatermark, ULONG RemlockSize) {
    (void)AllocateTag;
    (void)MaxLockedMinutes;
    (void)HighWatermark;
    (void)RemlockSize;
    Lock->Common.Removed = FALSE;
    // The count starts at a floor of 1, which is given up in IoReleaseRemoveLockAndWaitEx.
    // Ordinary pairs move it from 1 to 2 and back, so it cannot reach 0 before removal begins.
    Lock->Common.IoCount = 1;
    KeInitializeEvent(&Lock->Common.RemoveEvent, NotificationEvent, FALSE);
    std::lock_guard<std::mutex> lock(S().irpLock);
    // Clears tags left by an earlier lock at the same address, which would otherwise pass as holds
    // of this one.
    S().holds[Lock].clear();
}

namespace {

void NoteHold(PIO_REMOVE_LOCK lock, PVOID tag) {
    std::lock_guard<std::mutex> guard(S().irpLock);
    S().holds[lock].insert(tag);
}

void NoteRelease(PIO_REMOVE_LOCK lock, PVOID tag) {
    std::lock_guard<std::mutex> guard(S().irpLock);
    // A multiset, because the same tag may hold the lock several times; each release takes away
    // one hold.
    auto &tags = S().holds[lock];
    auto it = tags.find(tag);
    if (it == tags.end()) {
        Violation("remove lock released with a tag it is not held with");
        return;
    }
    tags.erase(it);
}

}  // namespace

NTSTATUS IoAcquireRemoveLockEx(PIO_REMOVE_LOCK RemoveLock, PVOID Tag, PCSTR File, ULONG Line,
                               ULONG RemlockSize) {
    (void)File;
    (void)Line;
    (void)RemlockSize;
    RunStepBeforeHold(Tag);
    // Checked after the test's step, as the step may have removed the device and freed the lock
    // with it.
    if (UsedAfterFree(RemoveLock, "IoAcquireRemoveLock")) {
        return STATUS_DELETE_PENDING;
    }
    // The count goes up before Removed is read. Read the other way round, removal could set the
    // flag and see the count drained between the two, and the device would go while this caller
    // believes it holds the lock.
    InterlockedIncrement(&RemoveLock->Common.IoCount);
    if (__atomic_load_n(&RemoveLock->Common.Removed, __ATOMIC_SEQ_CST)) {
        // Refused, the routine holds nothing: removal may go on under it.
        LeftDeviceOf(RemoveLock);
        // A refused attempt was counted for a moment, so it may be the one that brings the count
        // to 0 after the remover has begun to wait; it then has to wake it.
        if (InterlockedDecrement(&RemoveLock->Common.IoCount) == 0) {
            KeSetEvent(&RemoveLock->Common.RemoveEvent, IO_NO_INCREMENT, FALSE);
        }
        return STATUS_DELETE_PENDING;
    }
    NoteHold(RemoveLock, Tag);
    return STATUS_SUCCESS;
}

VOID IoReleaseRemoveLockEx(PIO_REMOVE_LOCK RemoveLock, PVOID Tag, ULONG RemlockSize) {
    (void)RemlockSize;
    if (UsedAfterFree(RemoveLock, "IoReleaseRemoveLock")) {
        return;
    }
    // The tag and the thread's place inside the device are cleared before the count drops, because
    // from that moment the remover may wake and delete the device that contains the lock.
    NoteRelease(RemoveLock, Tag);
    LeftDeviceOf(RemoveLock);
    LONG count = InterlockedDecrement(&RemoveLock->Common.IoCount);
    // Reaching 0 is right just after removal has begun. Without Removed set it means the floor
    // itself was released, by one release too many.
    if (count < 0 || (count == 0 && !__atomic_load_n(&RemoveLock->Common.Removed, __ATOMIC_SEQ_CST))) {
        Violation("remove lock released below its floor");
    }
    if (count == 0) {
        KeSetEvent(&RemoveLock->Common.RemoveEvent, IO_NO_INCREMENT, FALSE);
    }
}

VOID IoReleaseRemoveLockAndWaitEx(PIO_REMOVE_LOCK RemoveLock, PVOID Tag, ULONG RemlockSize) {
    (void)RemlockSize;
    if (UsedAfterFree(RemoveLock, "IoReleaseRemoveLockAndWait")) {
        return;
    }
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
        Violation("IoReleaseRemoveLockAndWait above passive level");
    }
    NoteRelease(RemoveLock, Tag);
    // Set before the counts drop, so new acquirers are refused while the existing holders drain.
    __atomic_store_n(&RemoveLock->Common.Removed, (BOOLEAN)TRUE, __ATOMIC_SEQ_CST);
    // The caller's own reference, then the lock's floor.
    if (InterlockedDecrement(&RemoveLock->Common.IoCount) <= 0) {
        Violation("IoReleaseRemoveLockAndWait without holding the lock");
    }
    // With one other holder the count is 3: the caller's release makes it 2, the floor makes it 1,
    // and the wait lasts until that holder's release reaches 0 and sets the event. With no other
    // holder it goes from 2 to 0 and there is no wait. The caller still counts as inside the
    // device, which CheckNobodyInside allows for the deleting thread.
    if (InterlockedDecrement(&RemoveLock->Common.IoCount) > 0) {
        KeWaitForSingleObject(&RemoveLock->Common.RemoveEvent, Executive, KernelMode, FALSE, nullptr);
    }
}
