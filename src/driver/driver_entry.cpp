// Driver entry, device creation and the routines every other file shares:
// the pending-I/O count, counted pool, synchronous requests to the bus driver
// and registry parameters.
#include "corvousbd.h"

// Tracing is off unless the Parameters key turns it on.
LONG DebugLevel = 0;
LONG TraceToFile = 0;
// Number of pool blocks currently held. USBDriver_AllocatePool raises it and USBDriver_FreePool
// lowers it with interlocked operations, and USBDriver_Unload asserts that it is back at 0.
ULONG gExAllocCount = 0;
LONG TraceDepth = 0;
LONGLONG TraceFileOffset = 0;
LONG TraceBufferFill = 0;
PCHAR TraceBuffer = NULL;
// DriverEntry settles this before the first allocation, and USBDriver_AllocatePool uses it for
// each block in place of the type its caller passes.
POOL_TYPE CorvoPoolType = NonPagedPool;
ULONG CorvoMdlProtection = 0;

const WCHAR CorvoParametersKey[] =
    WTEXT_("\\REGISTRY\\Machine\\System\\CurrentControlSet\\SERVICES\\CorvoUSBD\\Parameters");

namespace {

// {784126BF-4190-11D4-B5C2-00C04F687A67}
const GUID GUID_CLASS_CORVO_OS_HANDHELD = {
    0x784126BF, 0x4190, 0x11D4, {0xB5, 0xC2, 0x00, 0xC0, 0x4F, 0x68, 0x7A, 0x67}};

// In units of 100 ns: 50,000,000 x 100 ns = 5 s. The minus sign makes the wait relative; a
// positive value would be taken as an absolute system time.
const LONG SubmitTimeout100ns = -50000000;  // 5 seconds, relative

// Context is the event on USBDriver_SubmitURB's stack, so that routine may not return before this
// has run.
NTSTATUS SubmitCompletionRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
    (void)DeviceObject;
    (void)Irp;
    // Keep the request until the submitter has stopped waiting (and maybe
    // cancelled it); the submitter then lets the I/O manager finish it.
    KeSetEvent((PKEVENT)Context, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
    (void)RegistryPath;
    // Before anything allocates: data never goes into executable memory on a
    // system that has the no-execute kinds.
    RTL_OSVERSIONINFOW version;
    RtlZeroMemory(&version, sizeof(version));
    version.dwOSVersionInfoSize = sizeof(version);
    // Version 6.2 is the first with the no-execute kinds: 6.1 fails both tests and keeps plain
    // non-paged pool, while 6.2 passes the second and 10.0 the first.
    if (NT_SUCCESS(RtlGetVersion(&version)) &&
        (version.dwMajorVersion > 6 || (version.dwMajorVersion == 6 && version.dwMinorVersion >= 2))) {
        CorvoPoolType = NonPagedPoolNx;
        CorvoMdlProtection = MdlMappingNoExecute;
    } else {
        CorvoPoolType = NonPagedPool;
        CorvoMdlProtection = 0;
    }
    TraceScope scope("DriverEntry");

    // The current setting is loaded first because USBDriver_GetRegistryDword uses the incoming
    // value as its default; a missing registry value therefore leaves the setting as it was.
    ULONG value = (ULONG)TraceToFile;
    USBDriver_GetRegistryDword(CorvoParametersKey, WTEXT_("TraceToFile"), &value);
    TraceToFile = (LONG)value;
    value = (ULONG)DebugLevel;
    USBDriver_GetRegistryDword(CorvoParametersKey, WTEXT_("DebugLevel"), &value);
    DebugLevel = (LONG)value;
    USBDriver_Trace(1, "Debug Level set to: %d", DebugLevel);

    // Major functions that are not set here keep the I/O manager's default handler, which fails
    // them with STATUS_INVALID_DEVICE_REQUEST.
    DriverObject->MajorFunction[IRP_MJ_CREATE] = USBDriver_Create;
    DriverObject->MajorFunction[IRP_MJ_CLOSE] = USBDriver_Close;
    DriverObject->MajorFunction[IRP_MJ_CLEANUP] = USBDriver_Cleanup;
    DriverObject->MajorFunction[IRP_MJ_READ] = USBDriver_Read;
    DriverObject->MajorFunction[IRP_MJ_WRITE] = USBDriver_Write;
    DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = USBDriver_ProcessIOCTL;
    DriverObject->MajorFunction[IRP_MJ_PNP] = USBDriver_ProcessPnpIRP;
    DriverObject->MajorFunction[IRP_MJ_POWER] = USBDriver_ProcessPowerIRP;
    DriverObject->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = USBDriver_ProcessSystemControlIRP;
    DriverObject->DriverUnload = USBDriver_Unload;
    DriverObject->DriverExtension->AddDevice = USBDriver_AddDevice;

    USBDriver_Trace(2, "Exit - Status = 0x%X", STATUS_SUCCESS);
    return STATUS_SUCCESS;
}

// Builds the device object, attaches it above the physical device, reads the capabilities and
// takes the idle reference. The lower device pointer must be set before the capabilities query,
// which sends its request there, and the remove lock and spin lock that the idle reference needs
// are set up in USBDriver_CreateDeviceObject.
NTSTATUS USBDriver_AddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject) {
    TraceScope scope("USBDriver_AddDevice");

    // One buffer serves every device; a second device keeps the first one's
    // buffer (and the lines it holds) rather than leaking it.
    if (TraceToFile && TraceBuffer == NULL) {
        TraceBuffer = (PCHAR)USBDriver_AllocatePool(NonPagedPool, CORVO_TRACE_BUFFER_SIZE);
        // Running out of memory here does not fail the device: TraceBuffer stays NULL, and the
        // next device added tries the allocation again.
        if (TraceBuffer != NULL) {
            RtlZeroMemory(TraceBuffer, CORVO_TRACE_BUFFER_SIZE);
        }
    }
    USBDriver_Trace(2, "Tick value in 100nsecs %x", KeQueryTimeIncrement());

    PDEVICE_OBJECT deviceObject = NULL;
    NTSTATUS status = USBDriver_CreateDeviceObject(DriverObject, PhysicalDeviceObject, &deviceObject);
    // USBDriver_CreateDeviceObject has already undone its own work when it fails, so there is
    // nothing to delete here.
    if (!NT_SUCCESS(status) || deviceObject == NULL) {
        USBDriver_Trace(2, "Exit - Status = 0x%X", status);
        return status;
    }

    PDeviceExtension deviceExtension = (PDeviceExtension)deviceObject->DeviceExtension;
    // Read and write requests then arrive with their buffers described by an MDL instead of copied
    // through a system buffer.
    deviceObject->Flags |= DO_DIRECT_IO;
    // Asks for power requests to be delivered at PASSIVE_LEVEL, where their handler may wait.
    deviceObject->Flags |= DO_POWER_PAGABLE;
    deviceExtension->PhysicalDeviceObject = PhysicalDeviceObject;
    deviceObject->Flags &= ~DO_DEVICE_INITIALIZING;
    // The result is the device that was on top of the stack until now, which can be a filter
    // rather than PhysicalDeviceObject. Requests go to this pointer so that no filter is skipped.
    deviceExtension->LowerDeviceObject = IoAttachDeviceToDeviceStack(deviceObject, PhysicalDeviceObject);
    if (deviceExtension->LowerDeviceObject == NULL) {
        // Nothing to send requests to: undo the device rather than leave one
        // that every request would take down.
        USBDriver_TraceAssert("pDeviceExtension->LowerDeviceObject", SOURCE_HANDLE_PNP, 604);
        UNICODE_STRING corvoName;
        // This looks for a terminator in the stored name; USBDriver_CreateDeviceObject guarantees
        // one.
        RtlInitUnicodeString(&corvoName, deviceExtension->CorvoInterfaceName);
        IoSetDeviceInterfaceState(&corvoName, FALSE);
        IoDeleteDevice(deviceObject);
        USBDriver_Trace(2, "Exit - Status = 0x%X", STATUS_NO_SUCH_DEVICE);
        return STATUS_NO_SUCH_DEVICE;
    }

    // The result is not checked: a failed query does not stop the device from being added, and the
    // structure then holds whatever the query left in it.
    USBDriver_QueryCapabilities(deviceExtension->LowerDeviceObject,
                                &deviceExtension->DeviceCapabilities);

    // The idle count of 1; removal takes it back.
    USBDriver_IncrementIoCount(deviceObject);

    USBDriver_Trace(2, "Exit - Status = 0x%X", status);
    return status;
}

// Creates the device object and fills its extension with the interface name, transfer limit,
// events and locks. On failure *DeviceObject is NULL and nothing remains to be released; on
// success the caller owns the device and still has to attach it.
NTSTATUS USBDriver_CreateDeviceObject(PDRIVER_OBJECT DriverObject,
                                      PDEVICE_OBJECT PhysicalDeviceObject,
                                      PDEVICE_OBJECT *DeviceObject) {
    TraceScope scope("USBDriver_CreateDeviceObject");

    // Secure open: the device's security applies to every pipe name opened
    // on it, not only to the bare device.
    NTSTATUS status = IoCreateDevice(DriverObject, sizeof(DeviceExtension), NULL,
                                     FILE_DEVICE_UNKNOWN,
                                     FILE_AUTOGENERATED_DEVICE_NAME | FILE_DEVICE_SECURE_OPEN,
                                     FALSE, DeviceObject);
    if (!NT_SUCCESS(status)) {
        USBDriver_Trace(4, "IoCreateDevice() FAILED");
        *DeviceObject = NULL;
        USBDriver_Trace(2, "Exit - Status = 0x%X", status);
        return status;
    }
    PDeviceExtension deviceExtension = (PDeviceExtension)(*DeviceObject)->DeviceExtension;

    USBDriver_Trace(2, "REGISTERING CORVO OS HANDHELD DEVICE INTERFACE");
    UNICODE_STRING linkName;
    status = USBDriver_SymbolicLink(PhysicalDeviceObject, &GUID_CLASS_CORVO_OS_HANDHELD, &linkName);
    if (!NT_SUCCESS(status)) {
        // A device without its interface can never be reached: delete it
        // again rather than leave an object the driver cannot unload past.
        IoDeleteDevice(*DeviceObject);
        *DeviceObject = NULL;
        USBDriver_Trace(2, "Exit - Status = 0x%X", status);
        return status;
    }
    // USBDriver_SymbolicLink refuses names that do not fit the field.
    RtlCopyMemory(deviceExtension->CorvoInterfaceName, linkName.Buffer, linkName.Length);
    // The copy above leaves out the terminator, since Length does not count it. IoCreateDevice
    // zero-fills the extension and the length is limited, so a zero character always follows the
    // name. The buffer came from IoRegisterDeviceInterface and is ours to free.
    RtlFreeUnicodeString(&linkName);

    // The default stands if the registry has no value. Otherwise 0 becomes the default, anything
    // above CORVO_MAX_TRANSFER_SIZE becomes that maximum, and other sizes are kept as given.
    ULONG transferSize = CORVO_DEFAULT_TRANSFER_SIZE;
    USBDriver_GetRegistryDword(CorvoParametersKey, WTEXT_("MaximumTransferSize"), &transferSize);
    // A stage of 0 bytes would never end a transfer, and the bus carries no
    // more than its limit; each transfer rounds it to whole packets.
    if (transferSize == 0) {
        transferSize = CORVO_DEFAULT_TRANSFER_SIZE;
    } else if (transferSize > CORVO_MAX_TRANSFER_SIZE) {
        transferSize = CORVO_MAX_TRANSFER_SIZE;
    }
    deviceExtension->MaximumTransferSize = transferSize;
    USBDriver_Trace(2, "Maximum Transfer Size = 0x%X", deviceExtension->MaximumTransferSize);

    // Notification events stay signalled until reset, so a waiter that arrives after the count has
    // dropped still gets through. USBDriver_IncrementIoCount does the resetting.
    KeInitializeEvent(&deviceExtension->RemoveEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&deviceExtension->SelfPowerEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&deviceExtension->NoPendingIoEvent, NotificationEvent, FALSE);
    KeInitializeSpinLock(&deviceExtension->IoCountLock);
    KeInitializeSpinLock(&deviceExtension->PipeLock);
    // The two zeros set no limit on how long the lock may be held or on how many holders it may
    // have.
    IoInitializeRemoveLock(&deviceExtension->RemoveLock, CORVO_POOL_TAG, 0, 0);
    // A device that is being added runs; power requests change this later.
    deviceExtension->CurrentDevicePowerState = PowerDeviceD0;
    deviceExtension->ReadTimeout.QuadPart = 0;
    deviceExtension->WriteTimeout.QuadPart = 0;
    deviceExtension->ConnectionInfo = NULL;
    deviceExtension->ExtendedConnectionInfo = 1;
    deviceExtension->VendorRequestsSupported = 1;

    USBDriver_Trace(2, "Exit - Status = 0x%X", status);
    return status;
}

// Registers a device interface of the given class on the physical device and
// leaves it disabled. The link name must fit the extension's 256-character
// field with its terminator; a longer one is refused (and released) so that
// no field overruns and no truncated name is ever used to switch an interface.
NTSTATUS USBDriver_SymbolicLink(PDEVICE_OBJECT PhysicalDeviceObject, const GUID *InterfaceGuid,
                                PUNICODE_STRING LinkName) {
    TraceScope scope("USBDriver_SymbolicLink");
    NTSTATUS status = IoRegisterDeviceInterface(PhysicalDeviceObject, InterfaceGuid, NULL, LinkName);
    // Length is in bytes and excludes the terminator. With a field of 256 characters the limit is
    // 512 bytes: 255 characters (510 bytes) still leave room for the terminator, 256 characters
    // (512 bytes) are refused.
    if (NT_SUCCESS(status) &&
        LinkName->Length >= CORVO_INTERFACE_NAME_CHARS * sizeof(WCHAR)) {
        // After this the caller must not use or free LinkName; the name belongs to the caller only
        // when the routine succeeds.
        RtlFreeUnicodeString(LinkName);
        status = STATUS_OBJECT_NAME_INVALID;
    }
    if (!NT_SUCCESS(status)) {
        USBDriver_Trace(2, "FAILED to Register Device Interface - Status = 0x%X", status);
    } else {
        USBDriver_Trace(4, "Symbolic Link: %ws", LinkName->Buffer);
        USBDriver_Trace(4, "Symbolic Link Length: %d", LinkName->Length);
        IoSetDeviceInterfaceState(LinkName, FALSE);
    }
    USBDriver_Trace(2, "Exit - Status = 0x%X", status);
    return status;
}

// Sends a capabilities query of its own down the stack and waits for it without a time limit, so
// it must be called where waiting is allowed. The routine allocates the request itself and also
// frees it, whatever the outcome.
NTSTATUS USBDriver_QueryCapabilities(PDEVICE_OBJECT LowerDeviceObject,
                                     PDEVICE_CAPABILITIES DeviceCapabilities) {
    TraceScope scope("USBDriver_QueryCapabilities");
    RtlZeroMemory(DeviceCapabilities, sizeof(DEVICE_CAPABILITIES));
    DeviceCapabilities->Size = sizeof(DEVICE_CAPABILITIES);
    DeviceCapabilities->Version = 1;
    // All ones means "unknown" for both the address and the UI number, so a bus driver that leaves
    // them alone does not appear to report 0.
    DeviceCapabilities->Address = 0xFFFFFFFF;
    DeviceCapabilities->UINumber = 0xFFFFFFFF;

    // The lower device's stack size is enough, because this driver starts the request and needs no
    // stack location for itself.
    PIRP irp = IoAllocateIrp(LowerDeviceObject->StackSize, FALSE);
    if (irp == NULL) {
        USBDriver_Trace(2, "Exit - Status = 0x%X", STATUS_INSUFFICIENT_RESOURCES);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // A PnP request has to start out as not supported. If no driver below handles it, this status
    // comes back unchanged instead of looking like a success.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION nextStack = IoGetNextIrpStackLocation(irp);
    nextStack->MajorFunction = IRP_MJ_PNP;
    nextStack->MinorFunction = IRP_MN_QUERY_CAPABILITIES;
    nextStack->Parameters.DeviceCapabilities.Capabilities = DeviceCapabilities;
    // The three TRUE values run the routine on success, error and cancel alike. It stops
    // completion, so the request is still ours to read and free below.
    IoSetCompletionRoutine(irp, USBDriver_IrpCompletionRoutine, &event, TRUE, TRUE, TRUE);

    NTSTATUS status = IoCallDriver(LowerDeviceObject, irp);
    // The event lives on this stack frame and the request is still in use below, so a pending
    // request has to be waited for before either goes away. Without STATUS_PENDING the returned
    // status is already final.
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, NULL);
        status = irp->IoStatus.Status;
    }
    USBDriver_Trace(3, "IoCallDriver - Status = 0x%X", status);
    IoFreeIrp(irp);
    USBDriver_Trace(2, "Exit - Status = 0x%X", status);
    return status;
}

VOID USBDriver_Unload(PDRIVER_OBJECT DriverObject) {
    (void)DriverObject;
    TraceScope scope("USBDriver_Unload");
    // The trace buffer is a counted block too, so it has to go before the count is checked.
    if (TraceToFile && TraceBuffer != NULL) {
        USBDriver_FreeTraceBuffer();
    }
    CORVO_ASSERT(gExAllocCount == 0, SOURCE_DRIVER_ENTRY, 109);
}

NTSTATUS USBDriver_ProcessSystemControlIRP(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    TraceScope scope("USBDriver_ProcessSystemControlIRP");
    PDeviceExtension deviceExtension = (PDeviceExtension)DeviceObject->DeviceExtension;
    // A refused reference means removal has begun. No count was taken, so the request is completed
    // here without a matching decrement.
    if (!NT_SUCCESS(USBDriver_IncrementIoCount(DeviceObject))) {
        return USBDriver_CompleteRequest(DeviceObject, Irp, STATUS_DELETE_PENDING, 0);
    }
    Irp->IoStatus.Status = STATUS_SUCCESS;
    Irp->IoStatus.Information = 0;
    IoCopyCurrentIrpStackLocationToNext(Irp);
    NTSTATUS status = IoCallDriver(deviceExtension->LowerDeviceObject, Irp);
    // The reference covers the call down the stack, not the request's whole life. The request may
    // already be completed and freed by now, so only the local status is used from here on.
    USBDriver_DecrementIoCount(DeviceObject);
    USBDriver_Trace(2, "Exit - Status = 0x%X", status);
    return status;
}

// ------------------------------------------------------- pending-I/O count

// Takes a reference for a request, a stage or a power request: the remove
// lock (refused once removal has begun) and the count with its events.
NTSTATUS USBDriver_IncrementIoCount(PDEVICE_OBJECT DeviceObject) {
    TraceScope scope("USBDriver_IncrementIoCount");
    PDeviceExtension deviceExtension = (PDeviceExtension)DeviceObject->DeviceExtension;
    // The remove lock comes first, so a refused caller leaves the count untouched. Such a caller
    // must not call USBDriver_DecrementIoCount, which would give back a reference it never had.
    NTSTATUS status = IoAcquireRemoveLock(&deviceExtension->RemoveLock, NULL);
    if (!NT_SUCCESS(status)) {
        USBDriver_Trace(2, "Exit - Device removed - Status = 0x%X", status);
        return status;
    }
    KIRQL oldIrql;
    // The spin lock makes the count and its event change as one step. Without it, a decrement to 1
    // could signal NoPendingIoEvent just after an increment to 2 had reset it, and a waiter would
    // see an idle device with a request still pending.
    KeAcquireSpinLock(&deviceExtension->IoCountLock, &oldIrql);
    LONG count = InterlockedIncrement(&deviceExtension->PendingIoCount);
    // An added, idle device stands at 1. The first request takes it to 2 and clears
    // NoPendingIoEvent; a further one takes it to 3 and changes no event.
    if (count == 1) {
        KeResetEvent(&deviceExtension->RemoveEvent);
    } else if (count == 2) {
        KeResetEvent(&deviceExtension->NoPendingIoEvent);
    }
    KeReleaseSpinLock(&deviceExtension->IoCountLock, oldIrql);
    USBDriver_Trace(4, "Exit - Pending I/O count = %d", count);
    return STATUS_SUCCESS;
}

// The count alone; removal gives back its own reference through the remove
// lock's release-and-wait.
LONG USBDriver_CountDown(PDeviceExtension deviceExtension) {
    KIRQL oldIrql;
    LONG previousState = 0;
    KeAcquireSpinLock(&deviceExtension->IoCountLock, &oldIrql);
    LONG count = InterlockedDecrement(&deviceExtension->PendingIoCount);
    // With one request on an idle device the count is 2. Its end gives 1 and signals
    // NoPendingIoEvent; when removal takes back the idle reference the count reaches 0 and
    // RemoveEvent is signalled.
    if (count == 1) {
        previousState = KeSetEvent(&deviceExtension->NoPendingIoEvent, IO_NO_INCREMENT, FALSE);
    } else if (count == 0) {
        previousState = KeSetEvent(&deviceExtension->RemoveEvent, IO_NO_INCREMENT, FALSE);
    }
    KeReleaseSpinLock(&deviceExtension->IoCountLock, oldIrql);
    // Only locals are used from here on, so the traces can run after the spin lock is released. A
    // nonzero previousState means that the event was already signalled.
    if (count == 1) {
        USBDriver_Trace(2, "Exit - NPPENDINGIOEVENT_STATE= %d", previousState);
    } else if (count == 0) {
        USBDriver_Trace(2, "Exit - REMOVEEVENT_STATE= %d", previousState);
    }
    USBDriver_Trace(2, "Exit - Pending I/O count = %d", count);
    return count;
}

// Gives a reference back. Releasing the remove lock is the last touch of the
// device: removal may delete it the moment the lock is free.
LONG USBDriver_DecrementIoCount(PDEVICE_OBJECT DeviceObject) {
    TraceScope scope("USBDriver_DecrementIoCount");
    PDeviceExtension deviceExtension = (PDeviceExtension)DeviceObject->DeviceExtension;
    // The count goes down first because it lives in the extension, which may be gone once the
    // remove lock is released.
    LONG count = USBDriver_CountDown(deviceExtension);
    IoReleaseRemoveLock(&deviceExtension->RemoveLock, NULL);
    return count;
}

// The answer is a snapshot: the state can change right after it is read. What holds removal back
// is the reference from USBDriver_IncrementIoCount, not this check.
BOOLEAN USBDriver_CanAcceptIoRequests(PDEVICE_OBJECT DeviceObject) {
    TraceScope scope("USBDriver_CanAcceptIoRequests");
    PDeviceExtension deviceExtension = (PDeviceExtension)DeviceObject->DeviceExtension;
    if (USBDriver_GetDeviceState(deviceExtension) == Working) {
        return TRUE;
    }
    USBDriver_Trace(2, "Can't Accept I/O Requests");
    return FALSE;
}

// How a read, write or control request is refused outside Working: the
// device is stopped (it may start again) or on its way out.
NTSTATUS USBDriver_IoRequestStatus(PDEVICE_OBJECT DeviceObject) {
    PDeviceExtension deviceExtension = (PDeviceExtension)DeviceObject->DeviceExtension;
    if (USBDriver_CanAcceptIoRequests(DeviceObject)) {
        return STATUS_SUCCESS;
    }
    DEVICE_PNP_STATE state = USBDriver_GetDeviceState(deviceExtension);
    // Stopped and StopPending give STATUS_DEVICE_NOT_READY, so a caller may try again later; the
    // remaining states give STATUS_DELETE_PENDING.
    return state == Stopped || state == StopPending ? STATUS_DEVICE_NOT_READY : STATUS_DELETE_PENDING;
}

// ---------------------------------------------------------------- pool

// Every block is non-paged; the no-execute kind where the system has it.
PVOID USBDriver_AllocatePool(POOL_TYPE PoolType, ULONG NumberOfBytes) {
    (void)PoolType;
    TraceScope scope("USBDriver_AllocatePool");
    // Large requests are only traced, not refused.
    if (NumberOfBytes > CORVO_PAGE_SIZE) {
        USBDriver_Trace(2, "Allocating more memory (%d) than a page size (%d)", NumberOfBytes,
                        CORVO_PAGE_SIZE);
    }
    // The block is not cleared, and it is NULL when memory runs out; callers have to deal with
    // both. Only a successful allocation is counted.
    PVOID block = ExAllocatePoolWithTag(CorvoPoolType, NumberOfBytes, CORVO_POOL_TAG);
    if (block != NULL) {
        InterlockedIncrement((LONG volatile *)&gExAllocCount);
    }
    USBDriver_Trace(4, "Exit - gExAllocCount = %d", USBDriver_ReadLong((LONG volatile *)&gExAllocCount));
    return block;
}

// Takes only blocks from USBDriver_AllocatePool, because both the tag and the count must match.
// NULL is accepted and leaves the count alone.
VOID USBDriver_FreePool(PVOID Block) {
    TraceScope scope("USBDriver_FreePool");
    if (Block != NULL) {
        ExFreePoolWithTag(Block, CORVO_POOL_TAG);
        InterlockedDecrement((LONG volatile *)&gExAllocCount);
    }
    USBDriver_Trace(4, "Exit - gExAllocCount = %d", USBDriver_ReadLong((LONG volatile *)&gExAllocCount));
}

// ------------------------------------------------------ synchronous requests

NTSTATUS USBDriver_CompleteRequest(PDEVICE_OBJECT DeviceObject, PIRP Irp, NTSTATUS Status,
                                   ULONG_PTR Information) {
    (void)DeviceObject;
    TraceScope scope("USBDriver_CompleteRequest");
    Irp->IoStatus.Status = Status;
    Irp->IoStatus.Information = Information;
    // The request no longer belongs to the driver after this call. That is why the trace and the
    // return value use the Status argument and not the request's own field.
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    USBDriver_Trace(2, "Exit - Status = 0x%X", Status);
    return Status;
}

// Shared by USBDriver_QueryCapabilities and USBDriver_ForwardAndWait, which pass an event on their
// own stack as Context. Returning STATUS_MORE_PROCESSING_REQUIRED halts completion and leaves the
// request with the sender, who must then free or complete it.
NTSTATUS USBDriver_IrpCompletionRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
    (void)DeviceObject;
    (void)Irp;
    TraceScope scope("USBDriver_IrpCompletionRoutine");
    KeSetEvent((PKEVENT)Context, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Passes a request down and waits until the lower drivers have finished with it. The caller still
// owns the request afterwards and has to complete it. No pending-I/O reference is taken here.
NTSTATUS USBDriver_ForwardAndWait(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    TraceScope scope("USBDriver_ForwardAndWait");
    PDeviceExtension deviceExtension = (PDeviceExtension)DeviceObject->DeviceExtension;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // The copy has to come before the completion routine is set: both write the next stack
    // location, and the copy resets its control flags.
    IoCopyCurrentIrpStackLocationToNext(Irp);
    IoSetCompletionRoutine(Irp, USBDriver_IrpCompletionRoutine, &event, TRUE, TRUE, TRUE);
    NTSTATUS status = IoCallDriver(deviceExtension->LowerDeviceObject, Irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, NULL);
    }
    // The completion routine has kept the request from being finished, so its status can be read
    // here whether or not the call was pending.
    status = Irp->IoStatus.Status;
    USBDriver_Trace(2, "Exit - Status = 0x%X", status);
    return status;
}

// Sends a URB to the lower device and returns only when the request has ended, cancelling it if it
// takes longer than 5 seconds. Urb must stay valid for the whole call. It must run at
// PASSIVE_LEVEL, since it builds a thread-bound request and waits for it.
NTSTATUS USBDriver_SubmitURB(PDEVICE_OBJECT DeviceObject, PURB Urb) {
    TraceScope scope("USBDriver_SubmitURB");
    PDeviceExtension deviceExtension = (PDeviceExtension)DeviceObject->DeviceExtension;
    KEVENT event;
    IO_STATUS_BLOCK ioStatus;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    ioStatus.Status = STATUS_SUCCESS;
    ioStatus.Information = 0;

    // The TRUE makes this an internal device control request. The I/O manager ties it to the
    // calling thread and frees it on completion, so it must not be passed to IoFreeIrp.
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB,
                                             deviceExtension->LowerDeviceObject, NULL, 0, NULL, 0,
                                             TRUE, &event, &ioStatus);
    if (irp == NULL) {
        USBDriver_Trace(2, "Exit - Status = 0x%X", STATUS_INSUFFICIENT_RESOURCES);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PIO_STACK_LOCATION nextStack = IoGetNextIrpStackLocation(irp);
    // The bus driver takes the URB pointer from this stack argument, which is why the buffers and
    // lengths above are empty.
    nextStack->Parameters.Others.Argument1 = Urb;
    // The completion routine holds the request for us, so that a cancel after
    // the timeout never touches a request the I/O manager has already freed.
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoSetCompletionRoutine(irp, SubmitCompletionRoutine, &done, TRUE, TRUE, TRUE);

    NTSTATUS status = IoCallDriver(deviceExtension->LowerDeviceObject, irp);
    if (status == STATUS_PENDING) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = SubmitTimeout100ns;
        NTSTATUS waitStatus = KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, &timeout);
        if (waitStatus == STATUS_TIMEOUT) {
            USBDriver_Trace(2, "TIMEOUT TRIGERED: Cancelling IRP");
            IoCancelIrp(irp);
            // This second wait has no limit because the lower driver may go on using the URB, the
            // request and this stack frame until it completes the cancelled request. The call can
            // thus last longer than 5 seconds. If the request ended just before the cancel, the
            // event is already set and the wait returns at once.
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, NULL);
            USBDriver_Trace(2, "Cancel IRP completed");
        }
    }
    // The status has to be read before IoCompleteRequest gives the request up. After a timeout it
    // is whatever the lower driver completed the cancelled request with, not STATUS_TIMEOUT.
    status = irp->IoStatus.Status;
    NTSTATUS irpStatus = irp->IoStatus.Status;
    // Hand the request back to the I/O manager, which frees it.
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // The URB's own status is only traced here. It belongs to the caller, who can still read it
    // from the URB header for the USB-level result.
    USBDriver_Trace(4, "URB status = 0x%X - Status = 0x%X - IRP status 0x%X", Urb->UrbHeader.Status,
                    status, irpStatus);
    USBDriver_Trace(2, "Exit - Status = 0x%X", status);
    return status;
}

// Sends an internal control request with a single pointer argument and waits for it with no time
// limit. Unlike USBDriver_SubmitURB it sets no completion routine, so the I/O manager finishes and
// frees the request by itself.
NTSTATUS USBDriver_SendDeviceIoRequest(PDEVICE_OBJECT DeviceObject, ULONG IoControlCode,
                                       PVOID Argument) {
    TraceScope scope("USBDriver_SendDeviceIoRequest");
    PDeviceExtension deviceExtension = (PDeviceExtension)DeviceObject->DeviceExtension;
    KEVENT event;
    IO_STATUS_BLOCK ioStatus;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    ioStatus.Status = STATUS_SUCCESS;
    ioStatus.Information = 0;
    PIRP irp = IoBuildDeviceIoControlRequest(IoControlCode, deviceExtension->LowerDeviceObject, NULL,
                                             0, NULL, 0, TRUE, &event, &ioStatus);
    if (irp == NULL) {
        USBDriver_Trace(2, "Exit - Status = 0x%X", STATUS_INSUFFICIENT_RESOURCES);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = Argument;
    NTSTATUS status = IoCallDriver(deviceExtension->LowerDeviceObject, irp);
    // The request may be freed as soon as IoCallDriver has been called. The result of a pending
    // request is therefore read from ioStatus, which the I/O manager fills in before it signals
    // the event.
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, NULL);
        status = ioStatus.Status;
    }
    USBDriver_Trace(2, "Exit - Status = 0x%X", status);
    return status;
}

// Reads one DWORD from an absolute registry path. On entry *Value must hold the default. TRUE does
// not prove that the value exists, because a missing value is answered with that default.
BOOLEAN USBDriver_GetRegistryDword(PCWSTR RegPath, PCWSTR ValueName, PULONG Value) {
    TraceScope scope("USBDriver_GetRegistryDword");
    WCHAR path[256];
    RtlZeroMemory(path, sizeof(path));
    // Copies at most 255 characters into the zeroed buffer, so the path always stays terminated;
    // anything longer is cut off.
    for (ULONG i = 0; i < 255 && RegPath[i] != 0; ++i) {
        path[i] = RegPath[i];
    }
    // The default is kept apart because the query writes directly into *Value.
    ULONG defaultValue = *Value;
    RTL_QUERY_REGISTRY_TABLE paramTable[2];
    // The zeroed second entry marks the end of the table; without it the query would read on past
    // the array.
    RtlZeroMemory(paramTable, sizeof(paramTable));
    paramTable[0].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_TYPECHECK;
    paramTable[0].Name = (PWSTR)ValueName;
    paramTable[0].EntryContext = Value;
    // The top byte names the type that the stored value must have, the low bits the type of the
    // default. A value of another type, such as a string, fails the query instead of being written
    // over the caller's ULONG.
    paramTable[0].DefaultType = (REG_DWORD << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT) | REG_DWORD;
    paramTable[0].DefaultData = &defaultValue;
    paramTable[0].DefaultLength = sizeof(ULONG);

    NTSTATUS status = RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE | RTL_REGISTRY_OPTIONAL, path,
                                             &paramTable[0], NULL, NULL);
    if (NT_SUCCESS(status)) {
        USBDriver_Trace(1, "Path = %ws", path);
        USBDriver_Trace(1, "ValueName = %ws", ValueName);
        USBDriver_Trace(1, "Value = 0x%X", *Value);
        return TRUE;
    }
    if (status == STATUS_INVALID_PARAMETER) {
        USBDriver_Trace(1, "STATUS_INVALID_PARAMETER");
    } else if (status == STATUS_OBJECT_NAME_NOT_FOUND) {
        USBDriver_Trace(1, "STATUS_OBJECT_NAME_NOT_FOUND");
    }
    return FALSE;
}
