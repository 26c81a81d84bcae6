// The I/O, Plug and Play and power managers as tests and tools drive them:
// loading the driver, adding and starting a device for each handheld, the
// Plug and Play and power requests, and user-mode handles whose requests are
// built the way the I/O manager builds them.
#include <algorithm>
#include <map>

#include "bus.h"

namespace corvo_sim {

namespace {

const char16_t ServiceKey[] = u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\Services\\CorvoUSBD";

// One open handle. The map holds it by pointer, so the file object keeps its address while
// requests carry it, and Name backs the file object's FileName buffer, so it must not change while
// the entry exists.
struct OpenFile {
    FILE_OBJECT File{};
    std::u16string Name;
    PDEVICE_OBJECT Device = nullptr;
    // Stays null when the opened device is not the top of any plugged handheld's stack; Remove
    // compares it to find handles still open on the device.
    HandheldState *Handheld = nullptr;
    // Requests on the file not yet completed; each holds a reference on the
    // file object, so its close waits for the last of them.
    int Outstanding = 0;
    // Set once the cleanup request has ended. From then on FileRequest accepts nothing but the
    // close.
    bool CleanedUp = false;
};

struct ManagerStep {
    UCHAR Major;
    UCHAR Minor;
    std::function<void()> Step;
};
std::mutex stepLock;
std::vector<ManagerStep> steps;  // under stepLock

// Runs (once) the step a test put before the next request of this kind.
void RunStepBefore(UCHAR major, UCHAR minor) {
    // The step is moved out under the lock but run after it is released, so it may itself queue
    // another step or send a request without deadlocking on stepLock.
    std::function<void()> step;
    {
        std::lock_guard<std::mutex> lock(stepLock);
        // The first match in the order of queuing wins: two steps queued for the same kind serve
        // two successive requests, one each.
        for (auto it = steps.begin(); it != steps.end(); ++it) {
            if (it->Major == major && it->Minor == minor) {
                step = std::move(it->Step);
                steps.erase(it);
                break;
            }
        }
    }
    if (step) {
        step();
    }
}

// A fill that differs from byte to byte: index 0 gives 0xA7, index 1 gives 0xA7 ^ 0x3D = 0x9A. The
// last term keeps it from repeating every 256 bytes: index 256 gives 0xA6, not 0xA7 again.
uint8_t ControlBufferFill(ULONG i) { return (uint8_t)(0xA7 ^ (i * 0x3D) ^ (i >> 8)); }

struct Device {
    std::unique_ptr<Handheld> Public;
    HandheldState *State = nullptr;
    bool Added = false;
    bool Removed = false;
    bool Unplugged = false;
};

}  // namespace

// Steps are looked up in SendToStack alone, so they fire for Plug and Play and power requests. One
// queued for a file request such as a read stays in the list until the System is destroyed.
void BeforeManagerSends(UCHAR major, UCHAR minor, std::function<void()> step) {
    std::lock_guard<std::mutex> lock(stepLock);
    steps.push_back({major, minor, std::move(step)});
}

struct System::Impl {
    DriverImage Image;
    DRIVER_OBJECT Driver{};
    DRIVER_EXTENSION Extension{};
    std::u16string RegistryPath = ServiceKey;
    bool Loaded = false;
    // Held by pointer so that the destructor can take the bus down before it counts what is left.
    std::unique_ptr<Bus> UsbBus = std::make_unique<Bus>();
    // Entries stay after removal, so a Handheld pointer can still be looked up. Plugging in
    // another handheld may move the entries, so a Device pointer must not be kept across PlugIn;
    // the Handheld itself lives on the heap and does not move.
    std::vector<Device> Devices;
    std::map<Handle, std::unique_ptr<OpenFile>> Files;  // under fileLock
    // Guards the map and each file's Outstanding and CleanedUp. It is not recursive and must be
    // released before a request is sent, because FileRequest takes it both before and after the
    // driver runs.
    std::mutex fileLock;
    // Counts up from 1 and is not reused, so 0 names no file and a handle missing from Files stays
    // missing.
    Handle NextHandle = 1;
    // The devices' flags: a power request may be sent while a removal runs.
    std::mutex deviceLock;

    Device *Find(Handheld *h) {
        for (Device &d : Devices) {
            if (d.Public.get() == h) {
                return &d;
            }
        }
        return nullptr;
    }

    // The top of the handheld's stack, referenced as the managers hold the
    // device they send a request to (DereferenceDevice when it has gone).
    PDEVICE_OBJECT ReferenceTop(Handheld *h) {
        // The check of Removed and the taking of the reference happen under one lock. Remove sets
        // the flag after its request has ended, so a power request sent while the removal is still
        // running does find the device.
        std::lock_guard<std::mutex> lock(deviceLock);
        Device *d = Find(h);
        if (d == nullptr || d->Removed || !d->Added || d->State->Pdo == nullptr) {
            return nullptr;
        }
        return ReferenceTopOfStack(d->State->Pdo);
    }

    // Sends a request built for the handheld's stack the way the Plug and
    // Play and power managers send theirs.
    IoResult SendToStack(Handheld *h, std::function<void(PIRP, PIO_STACK_LOCATION)> fill) {
        PDEVICE_OBJECT top = ReferenceTop(h);
        if (top == nullptr) {
            return {STATUS_NO_SUCH_DEVICE, 0};
        }
        PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
        // The Plug and Play and power rules ask for this starting status: a request that no driver
        // in the stack handles then completes as not supported instead of as a success.
        irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        fill(irp, next);
        // Must follow fill, which sets the codes it matches on. The top device is already chosen
        // and referenced here, so whatever the step does falls between that choice and the
        // driver's dispatch.
        RunStepBefore(next->MajorFunction, next->MinorFunction);
        IoResult result = SendAndWait(top, irp);
        DereferenceDevice(top);
        return result;
    }

    // Sends a request built by a manager and waits for its completion, as a
    // synchronous caller would.
    // Sends a request built by a manager and waits for its completion, as a
    // synchronous caller would. Completion ends in an APC of this thread,
    // which takes the result and frees the request.
    IoResult SendAndWait(PDEVICE_OBJECT target, PIRP irp) {
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        IoResult result;
        bool pendingReturned = false;
        // The completion captures this function's locals by reference. That holds because the
        // function does not return before the event is set, and the event is set last, after the
        // result is copied and the request freed.
        RegisterIrp(
            irp, IrpOwner::Manager,
            [&](PIRP finished) {
                result = {finished->IoStatus.Status, finished->IoStatus.Information};
                pendingReturned = finished->PendingReturned != FALSE;
                FreeManagerIrp(finished);
                KeSetEvent(&done, IO_NO_INCREMENT, FALSE);
            },
            true);
        // The request may already be completed and freed when this returns, so everything below
        // uses the copied result and not irp.
        NTSTATUS returned = IoCallDriver(target, irp);
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        if (returned == STATUS_PENDING && !pendingReturned) {
            Violation("dispatch returned STATUS_PENDING without marking the request pending");
        }
        // For example, a dispatch that returns STATUS_SUCCESS for a request completed with
        // STATUS_UNSUCCESSFUL is reported. STATUS_PENDING is left out, since the final status then
        // comes from completion alone.
        if (returned != STATUS_PENDING && returned != result.Status) {
            Violation("dispatch returned a status other than the request's");
        }
        return result;
    }

    // Sends one Plug and Play request and checks the driver's handling by comparing the bus's
    // count of that minor code before and after. The handheld is asked for its count before the
    // lookup, so h must be valid even when its device has been removed.
    NTSTATUS Pnp(Handheld *h, UCHAR minor, PDEVICE_CAPABILITIES caps = nullptr) {
        int seen = h->PnpRequestsSeen(minor);
        NTSTATUS status = SendToStack(h, [&](PIRP, PIO_STACK_LOCATION next) {
                              next->MajorFunction = IRP_MJ_PNP;
                              next->MinorFunction = minor;
                              next->Parameters.DeviceCapabilities.Capabilities = caps;
                          }).Status;
        // These a function driver never ends itself: the bus below must
        // hear of them too (a refused query may stop on the way).
        bool mustReachBus = minor == IRP_MN_START_DEVICE || minor == IRP_MN_STOP_DEVICE ||
                            minor == IRP_MN_CANCEL_STOP_DEVICE || minor == IRP_MN_CANCEL_REMOVE_DEVICE ||
                            minor == IRP_MN_SURPRISE_REMOVAL || minor == IRP_MN_REMOVE_DEVICE ||
                            minor == IRP_MN_QUERY_CAPABILITIES;
        // SendToStack answers STATUS_NO_SUCH_DEVICE without sending anything when the device is
        // gone, so an unchanged count proves nothing in that case.
        if (mustReachBus && status != STATUS_NO_SUCH_DEVICE && h->PnpRequestsSeen(minor) == seen) {
            // The two digits are the high and low halves of the code: 0x17 picks '1' and then '7'.
            Violation(std::string("Plug and Play request 0x") + "0123456789ABCDEF"[minor >> 4] +
                      "0123456789ABCDEF"[minor & 15] + " ended without reaching the bus");
        }
        // Start and the queries are not in this list because a driver may refuse them; the
        // requests here tell it of something already decided.
        if ((minor == IRP_MN_STOP_DEVICE || minor == IRP_MN_CANCEL_STOP_DEVICE ||
             minor == IRP_MN_CANCEL_REMOVE_DEVICE || minor == IRP_MN_SURPRISE_REMOVAL ||
             minor == IRP_MN_REMOVE_DEVICE) &&
            !NT_SUCCESS(status) && status != STATUS_NO_SUCH_DEVICE) {
            Violation("Plug and Play request that may not fail failed");
        }
        return status;
    }

    NTSTATUS PowerRequest(Handheld *h, UCHAR minor, POWER_STATE_TYPE type, POWER_STATE state) {
        if (minor == IRP_MN_SET_POWER && type == SystemPowerState) {
            // The flag is raised under the bus's lock and before the request goes out, so it is
            // already visible while the driver handles the request. Device power and wait-wake
            // requests leave it alone.
            std::lock_guard<std::mutex> lock(h->State()->Owner->Lock());
            h->State()->SystemPowerOnItsWay = true;
        }
        NTSTATUS status = SendToStack(h, [&](PIRP, PIO_STACK_LOCATION next) {
                              next->MajorFunction = IRP_MJ_POWER;
                              next->MinorFunction = minor;
                              next->Parameters.Power.Type = type;
                              next->Parameters.Power.State = state;
                          }).Status;
        // Unlike Pnp, this makes no exception for STATUS_NO_SUCH_DEVICE: a system set-power aimed
        // at a removed device is reported too.
        if (minor == IRP_MN_SET_POWER && type == SystemPowerState && !NT_SUCCESS(status)) {
            // The system goes to sleep or wakes whatever a driver says.
            Violation("system set-power request failed");
        }
        return status;
    }

    // Sends one request on an open file and waits for it. The caller must not hold fileLock. An
    // unknown or cleaned-up handle returns before fill runs, so whatever fill would have allocated
    // does not exist then.
    IoResult FileRequest(Handle handle, UCHAR major, std::function<void(PIRP, PIO_STACK_LOCATION)> fill) {
        OpenFile *found = nullptr;
        {
            std::lock_guard<std::mutex> lock(fileLock);
            auto it = Files.find(handle);
            if (it == Files.end() || (it->second->CleanedUp && major != IRP_MJ_CLOSE)) {
                return {STATUS_INVALID_HANDLE, 0};
            }
            found = it->second.get();
            // Counted under the same lock as the lookup, so Close cannot see zero and free the
            // file between the two.
            found->Outstanding++;
        }
        OpenFile &file = *found;
        PIRP irp = IoAllocateIrp(file.Device->StackSize, FALSE);
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = major;
        next->FileObject = &file.File;
        irp->Tail.Overlay.OriginalFileObject = &file.File;
        if (fill) {
            fill(irp, next);
        }
        ReferenceDeviceForRequest(file.Device);
        IoResult result = SendAndWait(file.Device, irp);
        DereferenceDevice(file.Device);
        bool closeNow = false;
        {
            std::lock_guard<std::mutex> lock(fileLock);
            // Traced with a read in flight: Close sends the cleanup, sets CleanedUp, sees
            // Outstanding at 1 and returns. When the read ends the count drops to 0 and the read
            // sends the close. Cleanup is excluded because Close decides for itself, and close
            // because it would send itself again. Once the lock is released, file may be gone if
            // closeNow is false.
            closeNow = --file.Outstanding == 0 && file.CleanedUp && major != IRP_MJ_CLOSE &&
                       major != IRP_MJ_CLEANUP;
        }
        if (closeNow) {
            // The last reference to the file object goes with this request.
            SendClose(handle);
        }
        return result;
    }

    // Called once the last request on a cleaned-up file has ended. The entry is erased after the
    // driver's close returns, because that request still points at the file object inside it; the
    // device is read out first so that the reference taken in Open can be dropped.
    IoResult SendClose(Handle handle) {
        IoResult result = FileRequest(handle, IRP_MJ_CLOSE, nullptr);
        PDEVICE_OBJECT device = nullptr;
        {
            std::lock_guard<std::mutex> lock(fileLock);
            device = Files[handle]->Device;
            Files.erase(handle);
        }
        DereferenceDeviceForFile(device);
        return result;
    }
};

// Links the driver object and its extension to each other, since AddDevice is called through the
// extension. The driver's entry point is not run until LoadDriver.
System::System(DriverImage image) : impl_(std::make_unique<Impl>()) {
    impl_->Image = image;
    impl_->Driver.DriverExtension = &impl_->Extension;
    impl_->Extension.DriverObject = &impl_->Driver;
}

// The order matters: handles are closed first because Remove reports open ones, devices are
// removed before the unload because that reports device objects left, and the leak counts come
// after the driver and the bus are gone.
System::~System() {
    // One handle per pass, found under the lock and closed outside it, because Close takes the
    // lock itself and may erase from the map. Each Close marks or erases its file, so the loop
    // ends.
    for (;;) {
        Handle handle = 0;
        {
            std::lock_guard<std::mutex> lock(impl_->fileLock);
            auto open = std::find_if(impl_->Files.begin(), impl_->Files.end(),
                                     [](const auto &f) { return !f.second->CleanedUp; });
            if (open == impl_->Files.end()) {
                // What remains here was cleaned up but still has a request outstanding, so its
                // close was not sent.
                if (!impl_->Files.empty()) {
                    Violation("file objects never closed: requests on them never completed");
                }
                break;
            }
            handle = open->first;
        }
        Close(handle);
    }
    for (Device &d : impl_->Devices) {
        // A device whose AddDevice failed has nothing of the driver's to remove.
        if (d.Added && !d.Removed) {
            Remove(d.Public.get());
        }
    }
    if (impl_->Loaded) {
        UnloadDriver();
    }
    impl_->UsbBus.reset();
    if (LiveIrps() != 0) {
        Violation("requests left at the end: " + std::to_string(LiveIrps()));
    }
    if (LiveMdls() != 0) {
        Violation("memory descriptor lists left at the end: " + std::to_string(LiveMdls()));
    }
    if (LivePoolBlocks() != 0) {
        Violation("pool blocks left at the end: " + std::to_string(LivePoolBlocks()));
    }
    // These settings and the queued steps outlive a System object, so they are put back here to
    // keep one test from affecting the next.
    ResetIoKnobs();
    SetWakeLag(0);
    SetSystemVersion(10, 0);
    {
        std::lock_guard<std::mutex> lock(stepLock);
        steps.clear();
    }
    ReleaseQuarantine();
}

NTSTATUS System::LoadDriver() {
    Impl &s = *impl_;
    s.Image.ResetGlobals();
    // Major codes for which the driver sets no dispatch routine must still have one to call.
    for (auto &dispatch : s.Driver.MajorFunction) {
        dispatch = InvalidDeviceRequestDispatch;
    }
    UNICODE_STRING path;
    // The string points into RegistryPath without copying it, and path itself ends with this
    // function, so a driver that needs the path later must copy it in its entry point.
    RtlInitUnicodeString(&path, (PCWSTR)s.RegistryPath.c_str());
    NTSTATUS status = s.Image.Entry(&s.Driver, &path);
    // After a failed entry Loaded stays false, and the destructor then does not call the unload
    // routine, as Windows does not either.
    s.Loaded = NT_SUCCESS(status);
    return status;
}

void System::UnloadDriver() {
    Impl &s = *impl_;
    if (s.Driver.DeviceObject != nullptr) {
        Violation("driver unloaded with device objects left");
    }
    if (s.Driver.DriverUnload != nullptr) {
        s.Driver.DriverUnload(&s.Driver);
    }
    // Counted after the unload routine has run, so memory the driver frees there is not reported.
    if (s.Image.AllocationCount() != 0) {
        Violation("driver pool count not 0 at unload: " + std::to_string(s.Image.AllocationCount()));
    }
    s.Loaded = false;
    NoteDriverUnloaded();
}

bool System::Loaded() const { return impl_->Loaded; }

ULONG System::DriverAllocationCount() const { return impl_->Image.AllocationCount(); }

// Plugs in a handheld, then calls AddDevice and sends the start. The handheld is returned even
// when either fails; startStatus tells, holding AddDevice's status if that failed and the start's
// otherwise. The driver must be loaded first, since its entry point supplies AddDevice.
Handheld *System::PlugIn(const HandheldConfig &config, NTSTATUS *startStatus) {
    Impl &s = *impl_;
    Device device;
    device.State = s.UsbBus->Plug(config);
    device.Public = std::make_unique<Handheld>(device.State);
    s.Devices.push_back(std::move(device));
    Device &d = s.Devices.back();
    NTSTATUS status = s.Driver.DriverExtension->AddDevice(&s.Driver, d.State->Pdo);
    // A failed start leaves Added true, so the device can and must still be removed.
    d.Added = NT_SUCCESS(status);
    if (d.Added) {
        status = Start(d.Public.get());
    }
    if (startStatus != nullptr) {
        *startStatus = status;
    }
    return d.Public.get();
}

NTSTATUS System::Start(Handheld *h) { return impl_->Pnp(h, IRP_MN_START_DEVICE); }
NTSTATUS System::QueryStop(Handheld *h) { return impl_->Pnp(h, IRP_MN_QUERY_STOP_DEVICE); }
NTSTATUS System::Stop(Handheld *h) { return impl_->Pnp(h, IRP_MN_STOP_DEVICE); }
NTSTATUS System::CancelStop(Handheld *h) { return impl_->Pnp(h, IRP_MN_CANCEL_STOP_DEVICE); }
NTSTATUS System::QueryRemove(Handheld *h) { return impl_->Pnp(h, IRP_MN_QUERY_REMOVE_DEVICE); }
NTSTATUS System::CancelRemove(Handheld *h) { return impl_->Pnp(h, IRP_MN_CANCEL_REMOVE_DEVICE); }

NTSTATUS System::SurpriseRemove(Handheld *h) {
    Device *d = impl_->Find(h);
    if (d == nullptr) {
        return STATUS_NO_SUCH_DEVICE;
    }
    // The bus loses the device before the driver is told, as with a pulled cable. Removed stays
    // false, so Remove is still to follow, from the test or from the destructor.
    impl_->UsbBus->Unplug(d->State);
    d->Unplugged = true;
    return impl_->Pnp(h, IRP_MN_SURPRISE_REMOVAL);
}

NTSTATUS System::Remove(Handheld *h) {
    Device *d = impl_->Find(h);
    if (d == nullptr || d->Removed || !d->Added) {
        return STATUS_NO_SUCH_DEVICE;
    }
    {
        std::lock_guard<std::mutex> lock(impl_->fileLock);
        for (const auto &[handle, file] : impl_->Files) {
            // A closed handle whose file object a request still holds is
            // the test's own ordering of a late request.
            if (file->Handheld == d->State && !file->CleanedUp) {
                Violation("removal sent while a handle is open");
            }
        }
    }
    // Removed is set afterwards and whatever the status, because ReferenceTop refuses a removed
    // device and the request would not be sent. deviceLock is taken after the request for a
    // similar reason: ReferenceTop locks it too.
    NTSTATUS status = impl_->Pnp(h, IRP_MN_REMOVE_DEVICE);
    std::lock_guard<std::mutex> lock(impl_->deviceLock);
    d->Removed = true;
    return status;
}

NTSTATUS System::QueryCapabilities(Handheld *h, DEVICE_CAPABILITIES *caps) {
    // The sender must set the size and version. All ones in Address and UINumber means unknown, so
    // a value that no driver fills in is not mistaken for a real 0.
    memset(caps, 0, sizeof(*caps));
    caps->Size = sizeof(DEVICE_CAPABILITIES);
    caps->Version = 1;
    caps->Address = 0xFFFFFFFF;
    caps->UINumber = 0xFFFFFFFF;
    return impl_->Pnp(h, IRP_MN_QUERY_CAPABILITIES, caps);
}

NTSTATUS System::SetSystemPower(Handheld *h, SYSTEM_POWER_STATE state) {
    POWER_STATE power;
    power.SystemState = state;
    return impl_->PowerRequest(h, IRP_MN_SET_POWER, SystemPowerState, power);
}

NTSTATUS System::SetDevicePower(Handheld *h, DEVICE_POWER_STATE state) {
    POWER_STATE power;
    power.DeviceState = state;
    return impl_->PowerRequest(h, IRP_MN_SET_POWER, DevicePowerState, power);
}

// Blocks until the wait-wake request completes, which may be long after it was sent, so a test
// that wants to do something meanwhile calls it from another thread.
NTSTATUS System::WaitWake(Handheld *h) {
    POWER_STATE power;
    power.SystemState = PowerSystemSleeping3;
    return impl_->PowerRequest(h, IRP_MN_WAIT_WAKE, SystemPowerState, power);
}

// The reference is dropped before returning, so the pointer does not keep the device alive. Null
// when the device was not added or has been removed.
PDEVICE_OBJECT System::FunctionDevice(Handheld *h) const {
    PDEVICE_OBJECT top = impl_->ReferenceTop(h);
    if (top != nullptr) {
        DereferenceDevice(top);
    }
    return top;
}

NTSTATUS System::Open(const std::u16string &path, Handle *handle) {
    return Open(path, handle, GENERIC_READ | GENERIC_WRITE);
}

NTSTATUS System::Open(const std::u16string &path, Handle *handle, ACCESS_MASK access) {
    Impl &s = *impl_;
    std::u16string fileName;
    PDEVICE_OBJECT device = ResolveDevicePath(path, fileName);
    if (device == nullptr) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    auto file = std::make_unique<OpenFile>();
    file->Name = fileName;
    file->Device = device;
    ReferenceDeviceForFile(device);
    // Finds the handheld behind the opened device by comparing it with the top of each stack. Each
    // reference taken for the comparison is dropped again, match or not.
    for (Device &d : s.Devices) {
        PDEVICE_OBJECT top = d.State->Pdo != nullptr ? ReferenceTopOfStack(d.State->Pdo) : nullptr;
        if (top != nullptr) {
            if (top == device) {
                file->Handheld = d.State;
            }
            DereferenceDevice(top);
        }
    }
    file->File.Type = 5;
    file->File.Size = (CSHORT)sizeof(FILE_OBJECT);
    file->File.DeviceObject = device;
    // The lengths count bytes, not characters: a name of 4 characters gives 8. An empty name, from
    // opening the device itself, gives a null buffer and length 0.
    file->File.FileName.Buffer = file->Name.empty() ? nullptr : (PWSTR)file->Name.data();
    file->File.FileName.Length = (USHORT)(file->Name.size() * sizeof(WCHAR));
    file->File.FileName.MaximumLength = file->File.FileName.Length;
    Handle h = 0;
    {
        std::lock_guard<std::mutex> lock(s.fileLock);
        h = s.NextHandle++;
        // Must be in the map before the create request, which FileRequest sends by handle.
        s.Files[h] = std::move(file);
    }
    // May live on the stack because FileRequest waits for the create to complete.
    IO_SECURITY_CONTEXT security{};
    security.DesiredAccess = access;
    IoResult result = s.FileRequest(h, IRP_MJ_CREATE, [&](PIRP, PIO_STACK_LOCATION next) {
        next->Parameters.Create.SecurityContext = &security;
    });
    // A failed create leaves no open file, so the entry goes without a cleanup or close request,
    // and the caller's handle is left unwritten.
    if (!NT_SUCCESS(result.Status)) {
        {
            std::lock_guard<std::mutex> lock(s.fileLock);
            s.Files.erase(h);
        }
        DereferenceDeviceForFile(device);
        return result.Status;
    }
    *handle = h;
    return result.Status;
}

IoResult System::Read(Handle handle, void *buffer, ULONG length) {
    PMDL mdl = nullptr;
    IoResult result = impl_->FileRequest(handle, IRP_MJ_READ, [&](PIRP irp, PIO_STACK_LOCATION next) {
        next->Parameters.Read.Length = length;
        // A read of zero bytes carries no memory descriptor list, so the driver must check the
        // length before using one.
        if (length > 0) {
            // Passing irp attaches the list to the request. The local copy of the pointer is
            // needed to free it, since the request is gone once FileRequest returns.
            mdl = IoAllocateMdl(buffer, length, FALSE, FALSE, irp);
            mdl->MdlFlags |= MDL_PAGES_LOCKED;
        }
    });
    if (mdl != nullptr) {
        IoFreeMdl(mdl);
    }
    return result;
}

IoResult System::Write(Handle handle, const void *buffer, ULONG length) {
    PMDL mdl = nullptr;
    IoResult result = impl_->FileRequest(handle, IRP_MJ_WRITE, [&](PIRP irp, PIO_STACK_LOCATION next) {
        next->Parameters.Write.Length = length;
        if (length > 0) {
            // The cast drops const because the list describes writable and read-only buffers
            // alike.
            mdl = IoAllocateMdl((PVOID)buffer, length, FALSE, FALSE, irp);
            mdl->MdlFlags |= MDL_PAGES_LOCKED;
        }
    });
    if (mdl != nullptr) {
        IoFreeMdl(mdl);
    }
    return result;
}

IoResult System::Ioctl(Handle handle, ULONG code, const void *in, ULONG inLength, void *out,
                       ULONG outLength) {
    // Input and output share one buffer of the larger size. With 8 bytes in and 64 out it has 64:
    // bytes 0 to 7 hold the input and 8 to 63 the fill. With both lengths 0 there is no buffer and
    // the driver gets null.
    ULONG size = inLength > outLength ? inLength : outLength;
    void *systemBuffer = size > 0 ? ExAllocatePoolWithTag(NonPagedPool, size, 0) : nullptr;
    if (systemBuffer != nullptr) {
        // The system buffer is pool as it comes, not zeros: whatever the
        // driver reports without writing it goes to the user.
        for (ULONG i = 0; i < size; ++i) {
            ((uint8_t *)systemBuffer)[i] = ControlBufferFill(i);
        }
        if (inLength > 0) {
            memcpy(systemBuffer, in, inLength);
        }
    }
    IoResult result = impl_->FileRequest(handle, IRP_MJ_DEVICE_CONTROL, [&](PIRP irp, PIO_STACK_LOCATION next) {
        irp->AssociatedIrp.SystemBuffer = systemBuffer;
        next->Parameters.DeviceIoControl.IoControlCode = code;
        next->Parameters.DeviceIoControl.InputBufferLength = inLength;
        next->Parameters.DeviceIoControl.OutputBufferLength = outLength;
    });
    // Tested first because the scan below trusts Information as its bound and would otherwise run
    // past the buffer.
    if (result.Information > outLength) {
        Violation("control request reports more bytes than its output buffer holds");
    } else if (systemBuffer != nullptr) {
        // Two or more bytes in a row still as they came, past the input,
        // are bytes reported that were never written.
        int untouched = 0;
        // With 4 bytes in, 12 reported and the last write at byte 9, bytes 10 and 11 still match
        // and are reported. A single match is let pass, since a driver may happen to write the
        // fill's value.
        for (ULONG i = inLength; i < result.Information; ++i) {
            untouched = ((uint8_t *)systemBuffer)[i] == ControlBufferFill(i) ? untouched + 1 : 0;
            if (untouched == 2) {
                Violation("control request reports bytes it did not write");
                break;
            }
        }
    }
    if (systemBuffer != nullptr) {
        // Warning and error statuses are negative, so they copy nothing out. The length is capped
        // at outLength so that a driver reporting too much cannot overrun the caller's buffer.
        if (result.Status >= 0 && out != nullptr) {
            memcpy(out, systemBuffer, result.Information < outLength ? result.Information : outLength);
        }
        ExFreePool(systemBuffer);
    }
    return result;
}

// Success can mean that the close is still to come: with a request outstanding, that request sends
// it when it ends. FileClosed tells when it has happened.
NTSTATUS System::Close(Handle handle) {
    Impl &s = *impl_;
    {
        std::lock_guard<std::mutex> lock(s.fileLock);
        auto it = s.Files.find(handle);
        if (it == s.Files.end() || it->second->CleanedUp) {
            return STATUS_INVALID_HANDLE;
        }
    }
    // The handle goes: the driver's cleanup, then the close once no request
    // holds the file object any more.
    s.FileRequest(handle, IRP_MJ_CLEANUP, nullptr);
    bool closeNow = false;
    {
        std::lock_guard<std::mutex> lock(s.fileLock);
        OpenFile &file = *s.Files[handle];
        // Set after the cleanup request, which FileRequest would otherwise refuse. Setting it and
        // reading Outstanding under one lock leaves exactly one sender of the close: this call, or
        // the last request to end.
        file.CleanedUp = true;
        closeNow = file.Outstanding == 0;
    }
    if (!closeNow) {
        return STATUS_SUCCESS;
    }
    return s.SendClose(handle).Status;
}

// True once the driver's close has returned and the entry is erased; also true for a handle that
// was never given out.
bool System::FileClosed(Handle handle) {
    std::lock_guard<std::mutex> lock(impl_->fileLock);
    return impl_->Files.count(handle) == 0;
}

}  // namespace corvo_sim
