// Plug and Play: start, stop and removal of a handheld, the descriptors and
// the interface read at start, the device interfaces and the pipe aborts.
#include "corvousbd.h"

namespace {

// {D0B3DAA1-D88A-11D2-8A30-00500418785B}
const GUID GUID_CLASS_VELTRIX_OS_HANDHELD = {
    0xD0B3DAA1, 0xD88A, 0x11D2, {0x8A, 0x30, 0x00, 0x50, 0x04, 0x18, 0x78, 0x5B}};

const WCHAR VozeLinkName[] = WTEXT_("\\DosDevices\\VozeUSB");

// The device whose Veltrix interface "\DosDevices\VozeUSB" leads to: the
// handheld started last. The link goes with it, so that a replugged or
// another handheld gets it anew.
PVOID volatile VozeLinkOwner = NULL;

void DeleteVozeLink(PDEVICE_OBJECT DeviceObject) {
    if (InterlockedCompareExchangePointer(&VozeLinkOwner, NULL, DeviceObject) == DeviceObject) {
        UNICODE_STRING vozeLink;
        RtlInitUnicodeString(&vozeLink, VozeLinkName);
        NTSTATUS status = IoDeleteSymbolicLink(&vozeLink);
        USBDriver_Trace(2, "IoDeleteSymbolicLink returned %x", status);
    }
}

const char *PnpMinorName(UCHAR minor) {
    switch (minor) {
    case IRP_MN_START_DEVICE: return "IRP_MN_START_DEVICE";
    case IRP_MN_QUERY_REMOVE_DEVICE: return "IRP_MN_QUERY_REMOVE_DEVICE";
    case IRP_MN_REMOVE_DEVICE: return "IRP_MN_REMOVE_DEVICE";
    case IRP_MN_CANCEL_REMOVE_DEVICE: return "IRP_MN_CANCEL_REMOVE_DEVICE";
    case IRP_MN_STOP_DEVICE: return "IRP_MN_STOP_DEVICE";
    case IRP_MN_QUERY_STOP_DEVICE: return "IRP_MN_QUERY_STOP_DEVICE";
    case IRP_MN_CANCEL_STOP_DEVICE: return "IRP_MN_CANCEL_STOP_DEVICE";
    case IRP_MN_QUERY_DEVICE_RELATIONS: return "IRP_MN_QUERY_DEVICE_RELATIONS";
    case IRP_MN_QUERY_CAPABILITIES: return "IRP_MN_QUERY_CAPABILITIES";
    case IRP_MN_SURPRISE_REMOVAL: return "IRP_MN_SURPRISE_REMOVAL";
    default: return "IRP_MN_?";
    }
}

NTSTATUS PassDown(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    PDeviceExtension deviceExtension = (PDeviceExtension)DeviceObject->DeviceExtension;
    USBDriver_Trace(4, "Passing PnP IRP down - Status = 0x%X", Irp->IoStatus.Status);
    IoSkipCurrentIrpStackLocation(Irp);
    NTSTATUS status = IoCallDriver(deviceExtension->LowerDeviceObject, Irp);
    USBDriver_DecrementIoCount(DeviceObject);
    USBDriver_Trace(2, "Exit - Status = 0x%X", status);
    return status;
}

// Frees the dispatch routines that wait for a stage (see the staged read and
// write) and stops every stage timer.
void ReleaseWaitingTransfers(PDeviceExtension deviceExtension, BOOLEAN traceSignal) {
    if (deviceExtension->InterfaceInfo == NULL || deviceExtension->PipeContexts == NULL) {
        return;
    }
    for (ULONG i = 0; i < deviceExtension->NumberOfPipes; ++i) {
        PPipeContext pipe = &deviceExtension->PipeContexts[i];
        if (__atomic_load_n(&pipe->IoPending, __ATOMIC_SEQ_CST)) {
            if (traceSignal) {
                USBDriver_Trace(2, "Sending StagingDoneEvent \n");
            }
            KeSetEvent(&pipe->StagingDoneEvent, IO_NO_INCREMENT, FALSE);
        }
        KeCancelTimer(&pipe->StageTimer);
    }
}

BOOLEAN TransferInProgress(PDeviceExtension deviceExtension) {
    if (deviceExtension->PipeContexts == NULL) {
        return FALSE;
    }
    for (ULONG i = 0; i < deviceExtension->NumberOfPipes; ++i) {
        if (__atomic_load_n(&deviceExtension->PipeContexts[i].IoPending, __ATOMIC_SEQ_CST)) {
            return TRUE;
        }
    }
    return FALSE;
}

// Gives back this request's count, waits until no other request is inside
// the driver (a wait-wake does not count) and takes the count again.
NTSTATUS WaitForOtherRequests(PDeviceExtension deviceExtension) {
    USBDriver_CountDown(deviceExtension);
    NTSTATUS waitStatus = KeWaitForSingleObject(&deviceExtension->NoPendingIoEvent, Executive,
                                                KernelMode, FALSE, NULL);
    KIRQL oldIrql;
    KeAcquireSpinLock(&deviceExtension->IoCountLock, &oldIrql);
    if (InterlockedIncrement(&deviceExtension->PendingIoCount) == 2) {
        KeResetEvent(&deviceExtension->NoPendingIoEvent);
    }
    KeReleaseSpinLock(&deviceExtension->IoCountLock, oldIrql);
    return waitStatus;
}

void DisableDeviceInterfaces(PDeviceExtension deviceExtension) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, deviceExtension->CorvoInterfaceName);
    IoSetDeviceInterfaceState(&name, FALSE);
    if (deviceExtension->DeviceDescriptor != NULL &&
        deviceExtension->DeviceDescriptor->idVendor == CORVO_VENDOR_ID &&
        deviceExtension->VeltrixInterfaceName[0] != 0) {
        RtlInitUnicodeString(&name, deviceExtension->VeltrixInterfaceName);
        IoSetDeviceInterfaceState(&name, FALSE);
    }
}

// Pipe contexts hold the stage timers: none may stay set in a block that is
// about to be freed.
void FreePipeContexts(PDeviceExtension deviceExtension) {
    if (deviceExtension->PipeContexts != NULL) {
        for (ULONG i = 0; i < deviceExtension->NumberOfPipes; ++i) {
            KeCancelTimer(&deviceExtension->PipeContexts[i].StageTimer);
        }
        USBDriver_FreePool(deviceExtension->PipeContexts);
        deviceExtension->PipeContexts = NULL;
    }
}

// Puts a start's pipes in place of the previous ones (none: the pipes are
// gone) and frees those. Handles of the previous pipes are stale from here.
void ReplacePipes(PDeviceExtension deviceExtension, PPipeContext pipeContexts, ULONG numberOfPipes,
                  PUSBD_INTERFACE_INFORMATION interfaceInfo) {
    KIRQL oldIrql;
    KeAcquireSpinLock(&deviceExtension->PipeLock, &oldIrql);
    PPipeContext oldContexts = deviceExtension->PipeContexts;
    ULONG oldCount = deviceExtension->NumberOfPipes;
    PUSBD_INTERFACE_INFORMATION oldInfo = deviceExtension->InterfaceInfo;
    deviceExtension->PipeContexts = pipeContexts;
    deviceExtension->NumberOfPipes = numberOfPipes;
    deviceExtension->InterfaceInfo = interfaceInfo;
    InterlockedExchange((LONG volatile *)&deviceExtension->OpenPipeCount, 0);
    __atomic_add_fetch(&deviceExtension->ConfigGeneration, 1, __ATOMIC_SEQ_CST);
    KeReleaseSpinLock(&deviceExtension->PipeLock, oldIrql);
    for (ULONG i = 0; oldContexts != NULL && i < oldCount; ++i) {
        KeCancelTimer(&oldContexts[i].StageTimer);
    }
    USBDriver_FreePool(oldContexts);
    USBDriver_FreePool(oldInfo);
}

// The configuration descriptor comes from the handheld and is checked before
// anything parses it: all of it received, the same total length as the
// header read said, and every descriptor in it within that length, each
// interface followed by the endpoint descriptors it counts.
BOOLEAN ConfigurationDescriptorIsSound(PUCHAR descriptor, ULONG received, ULONG allocated,
                                       ULONG firstTotal) {
    if (received < sizeof(USB_CONFIGURATION_DESCRIPTOR) || received > allocated) {
        return FALSE;
    }
    PUSB_CONFIGURATION_DESCRIPTOR header = (PUSB_CONFIGURATION_DESCRIPTOR)descriptor;
    ULONG total = header->wTotalLength;
    if (header->bDescriptorType != USB_CONFIGURATION_DESCRIPTOR_TYPE ||
        header->bLength < sizeof(USB_CONFIGURATION_DESCRIPTOR) || total != received ||
        (firstTotal != 0 && total != firstTotal)) {
        return FALSE;
    }
    ULONG endpointsOwed = 0;
    for (ULONG at = 0; at < total;) {
        UCHAR length = descriptor[at];
        if (length < 2 || total - at < length) {
            return FALSE;
        }
        UCHAR type = descriptor[at + 1];
        if (type == USB_INTERFACE_DESCRIPTOR_TYPE) {
            if (endpointsOwed != 0 || length < sizeof(USB_INTERFACE_DESCRIPTOR)) {
                return FALSE;
            }
            endpointsOwed = ((PUSB_INTERFACE_DESCRIPTOR)(descriptor + at))->bNumEndpoints;
        } else if (type == USB_ENDPOINT_DESCRIPTOR_TYPE) {
            if (endpointsOwed == 0 || length < sizeof(USB_ENDPOINT_DESCRIPTOR)) {
                return FALSE;
            }
            endpointsOwed--;
        }
        at += length;
    }
    return endpointsOwed == 0;
}

void FreeAndClear(PVOID *block) {
    if (*block != NULL) {
        USBDriver_FreePool(*block);
        *block = NULL;
    }
}

}  // namespace

NTSTATUS USBDriver_ProcessPnpIRP(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    TraceScope scope("USBDriver_ProcessPnpIRP");
    if (DeviceObject == NULL || Irp == NULL || DeviceObject->DeviceExtension == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    PIO_STACK_LOCATION irpStack = IoGetCurrentIrpStackLocation(Irp);
    PDeviceExtension deviceExtension = (PDeviceExtension)DeviceObject->DeviceExtension;
    if (irpStack == NULL || deviceExtension->LowerDeviceObject == NULL) {
        return STATUS_UNSUCCESSFUL;
    }

    if (!NT_SUCCESS(USBDriver_IncrementIoCount(DeviceObject))) {
        // Removal has begun: hand the request on without our reference.
        IoSkipCurrentIrpStackLocation(Irp);
        return IoCallDriver(deviceExtension->LowerDeviceObject, Irp);
    }
    USBDriver_Trace(4, "Minor Function = 0x%02X", irpStack->MinorFunction);
    USBDriver_Trace(2, "%s", PnpMinorName(irpStack->MinorFunction));

    NTSTATUS status;
    switch (irpStack->MinorFunction) {
    case IRP_MN_START_DEVICE:
        status = USBDriver_ForwardAndWait(DeviceObject, Irp);
        if (NT_SUCCESS(status)) {
            status = USBDriver_StartDevice(DeviceObject);
        }
        USBDriver_DecrementIoCount(DeviceObject);
        USBDriver_CompleteRequest(DeviceObject, Irp, status, 0);
        USBDriver_Trace(2, "Exit - Status = 0x%X", status);
        return status;

    case IRP_MN_QUERY_REMOVE_DEVICE: {
        if (USBDriver_GetDeviceState(deviceExtension) != Working) {
            USBDriver_Trace(3, "IRP received when device not started yet");
            return PassDown(DeviceObject, Irp);
        }
        // New reads and writes are refused from here on. One without a
        // timeout that is already under way may never end: refuse the
        // removal while a transfer is in progress rather than wait for it.
        USBDriver_SetDeviceState(deviceExtension, RemovePending);
        if (TransferInProgress(deviceExtension)) {
            USBDriver_Trace(3, "Transfer in progress, refusing to remove");
            USBDriver_SetDeviceState(deviceExtension, Working);
            USBDriver_CompleteRequest(DeviceObject, Irp, STATUS_DEVICE_BUSY, 0);
            USBDriver_DecrementIoCount(DeviceObject);
            USBDriver_Trace(2, "Exit - Status = 0x%X", STATUS_DEVICE_BUSY);
            return STATUS_DEVICE_BUSY;
        }
        // What is left (control requests) ends within the bus's time limit.
        NTSTATUS waitStatus = WaitForOtherRequests(deviceExtension);
        Irp->IoStatus.Status = NT_SUCCESS(waitStatus) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
        return PassDown(DeviceObject, Irp);
    }

    case IRP_MN_REMOVE_DEVICE: {
        // Requests that arrive from here on are refused.
        USBDriver_SetDeviceState(deviceExtension, Removed);
        ReleaseWaitingTransfers(deviceExtension, FALSE);
        USBDriver_AbortPipes(DeviceObject);
        DisableDeviceInterfaces(deviceExtension);
        DeleteVozeLink(DeviceObject);
        Irp->IoStatus.Status = STATUS_SUCCESS;
        IoSkipCurrentIrpStackLocation(Irp);
        status = IoCallDriver(deviceExtension->LowerDeviceObject, Irp);
        // The count taken when the device was added, then this request's own
        // with the remove lock's floor: the wait ends when every request,
        // stage and power request of ours has left the driver.
        USBDriver_DecrementIoCount(DeviceObject);
        USBDriver_CountDown(deviceExtension);
        IoReleaseRemoveLockAndWait(&deviceExtension->RemoveLock, NULL);
        USBDriver_RemoveDevice(DeviceObject);
        USBDriver_Trace(3, "Detaching from the lower device");
        IoDetachDevice(deviceExtension->LowerDeviceObject);
        USBDriver_Trace(3, "Deleting the device object");
        IoDeleteDevice(DeviceObject);
        USBDriver_Trace(2, "Exit - Status = 0x%X", status);
        return status;
    }

    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE: {
        // A cancel never fails and always goes down: the bus saw the query
        // too. It takes back our own query (the device goes back to work);
        // any other state is not ours to change.
        DEVICE_PNP_STATE queried =
            irpStack->MinorFunction == IRP_MN_CANCEL_STOP_DEVICE ? StopPending : RemovePending;
        DEVICE_PNP_STATE state = USBDriver_GetDeviceState(deviceExtension);
        if (state == queried) {
            USBDriver_Trace(3, "Query cancelled, device back to work");
            USBDriver_SetDeviceState(deviceExtension, Working);
        } else if (state != Working) {
            USBDriver_Trace(3, "IRP received when device not started yet");
        }
        Irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(DeviceObject, Irp);
    }

    case IRP_MN_STOP_DEVICE:
        if (USBDriver_GetDeviceState(deviceExtension) != StopPending) {
            USBDriver_TraceAssert("pDeviceExtension->DeviceState == StopPending", SOURCE_HANDLE_PNP, 199);
        }
        ReleaseWaitingTransfers(deviceExtension, FALSE);
        // A stop never fails and always goes down: the bus must hear of it
        // whatever the deconfiguration gave.
        status = USBDriver_StopDevice(DeviceObject);
        if (!NT_SUCCESS(status)) {
            USBDriver_Trace(2, "Deconfiguration failed - Status = 0x%X", status);
        }
        Irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(DeviceObject, Irp);

    case IRP_MN_QUERY_STOP_DEVICE: {
        if (USBDriver_GetDeviceState(deviceExtension) != Working) {
            USBDriver_Trace(3, "IRP received when device not started yet");
            return PassDown(DeviceObject, Irp);
        }
        if (deviceExtension->InterfaceInfo == NULL || deviceExtension->PipeContexts == NULL) {
            return PassDown(DeviceObject, Irp);
        }
        // The state first, then the look for transfers (a read that starts
        // meanwhile sees the state and is refused).
        USBDriver_SetDeviceState(deviceExtension, StopPending);
        if (TransferInProgress(deviceExtension)) {
            // Refused here: a bus driver below answers a query-stop with
            // success and would turn the refusal into consent.
            USBDriver_Trace(3, "Transfer in progress, refusing to stop");
            USBDriver_SetDeviceState(deviceExtension, Working);
            USBDriver_CompleteRequest(DeviceObject, Irp, STATUS_UNSUCCESSFUL, 0);
            USBDriver_DecrementIoCount(DeviceObject);
            USBDriver_Trace(2, "Exit - Status = 0x%X", STATUS_UNSUCCESSFUL);
            return STATUS_UNSUCCESSFUL;
        }
        // A read or write that has just finished may still be on its way out
        // of the driver, touching its pipe: the stop frees pipes only after
        // every other request has left.
        WaitForOtherRequests(deviceExtension);
        Irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(DeviceObject, Irp);
    }

    case IRP_MN_QUERY_CAPABILITIES: {
        PDEVICE_CAPABILITIES capabilities = irpStack->Parameters.DeviceCapabilities.Capabilities;
        status = USBDriver_ForwardAndWait(DeviceObject, Irp);
        if (capabilities != NULL && NT_SUCCESS(status)) {
            USBDriver_Trace(2, "Device capabilities structure: Version = %d, Size = %d, %d",
                            capabilities->Version, capabilities->Size,
                            (LONG)sizeof(DEVICE_CAPABILITIES));
            if (capabilities->Version >= 1 && capabilities->Size == sizeof(DEVICE_CAPABILITIES)) {
                capabilities->SurpriseRemovalOK = 1;
            }
        }
        // The bus's answer stands, failure included.
        if (!NT_SUCCESS(status)) {
            USBDriver_Trace(4, "Failed to Set Device Capabilities - Status = 0x%X", status);
        }
        USBDriver_DecrementIoCount(DeviceObject);
        USBDriver_CompleteRequest(DeviceObject, Irp, status, Irp->IoStatus.Information);
        USBDriver_Trace(2, "Exit - Status = 0x%X", status);
        return status;
    }

    case IRP_MN_SURPRISE_REMOVAL:
        // This request's count goes back once, when it is passed down.
        USBDriver_SetDeviceState(deviceExtension, Removed);
        if (deviceExtension->InterfaceInfo != NULL && deviceExtension->PipeContexts != NULL) {
            ReleaseWaitingTransfers(deviceExtension, TRUE);
            USBDriver_AbortPipes(DeviceObject);
        }
        DisableDeviceInterfaces(deviceExtension);
        DeleteVozeLink(DeviceObject);
        Irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(DeviceObject, Irp);

    default:
        USBDriver_Trace(4, "Minor PnP IRP not handled: 0x%02X", irpStack->MinorFunction);
        return PassDown(DeviceObject, Irp);
    }
}

NTSTATUS USBDriver_StartDevice(PDEVICE_OBJECT DeviceObject) {
    TraceScope scope("USBDriver_StartDevice");
    PDeviceExtension deviceExtension = (PDeviceExtension)DeviceObject->DeviceExtension;

    NTSTATUS status = USBDriver_GetDescriptor(DeviceObject, USB_DEVICE_DESCRIPTOR_TYPE);
    if (!NT_SUCCESS(status)) {
        USBDriver_Trace(2, "Exit - Status = 0x%X", status);
        return status;
    }
    status = USBDriver_ConfigureDevice(DeviceObject);
    if (!NT_SUCCESS(status)) {
        USBDriver_Trace(2, "Exit - Status = 0x%X", status);
        return status;
    }

    BOOLEAN supported = FALSE;
    status = USBDriver_GetConnectionInfo(DeviceObject, &supported);
    if (status == STATUS_INSUFFICIENT_RESOURCES) {
        USBDriver_Trace(2, "Exit - Status = 0x%X", status);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (!supported) {
        status = USBDriver_SearchStreamPreamble(DeviceObject);
        if (status == STATUS_INSUFFICIENT_RESOURCES) {
            USBDriver_Trace(2, "Exit - Status = 0x%X", status);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }


    // Only now does the device take requests and become reachable: the
    // preamble search above reads the pipes that handles would use.
    USBDriver_SetDeviceState(deviceExtension, Working);
    USBDriver_Trace(3, "CORVO interface to be enabled");
    USBDriver_Trace(3, "Interface Name = %ws", deviceExtension->CorvoInterfaceName);

    if (deviceExtension->DeviceDescriptor->idVendor == CORVO_VENDOR_ID) {
        USBDriver_Trace(2, "REGISTERING VELTRIX OS HANDHELD DEVICE INTERFACE");
        UNICODE_STRING linkName;
        NTSTATUS linkStatus =
            USBDriver_SymbolicLink(deviceExtension->PhysicalDeviceObject,
                                   &GUID_CLASS_VELTRIX_OS_HANDHELD, &linkName);
        if (!NT_SUCCESS(linkStatus)) {
            USBDriver_Trace(2, "FAILED to Register Veltrix Device Interface - Status = 0x%X",
                            linkStatus);
        } else {
            RtlZeroMemory(deviceExtension->VeltrixInterfaceName,
                          sizeof(deviceExtension->VeltrixInterfaceName));
            RtlCopyMemory(deviceExtension->VeltrixInterfaceName, linkName.Buffer, linkName.Length);
            UNICODE_STRING vozeLink;
            RtlInitUnicodeString(&vozeLink, VozeLinkName);
            // The link leads to the handheld started last: an older one (or
            // this one before a restart) gives it up.
            PVOID previous = InterlockedExchangePointer(&VozeLinkOwner, NULL);
            if (previous != NULL) {
                IoDeleteSymbolicLink(&vozeLink);
            }
            NTSTATUS createStatus = IoCreateSymbolicLink(&vozeLink, &linkName);
            if (NT_SUCCESS(createStatus)) {
                InterlockedExchangePointer(&VozeLinkOwner, DeviceObject);
            }
            USBDriver_Trace(2, "IOCreateSymbolicLink returned %x", createStatus);
            USBDriver_Trace(2, "Symbolic Link created is : %ws", VozeLinkName);
            USBDriver_Trace(2, "Vendor Id is %x", deviceExtension->DeviceDescriptor->idVendor);
            IoSetDeviceInterfaceState(&linkName, TRUE);
            RtlFreeUnicodeString(&linkName);
        }
    }

    UNICODE_STRING corvoName;
    RtlInitUnicodeString(&corvoName, deviceExtension->CorvoInterfaceName);
    status = IoSetDeviceInterfaceState(&corvoName, TRUE);
    if (!NT_SUCCESS(status)) {
        USBDriver_Trace(3, "FAILED to IoSetDeviceInterfaceState()");
    }
    USBDriver_Trace(2, "Exit - Status = 0x%X", status);
    return status;
}

NTSTATUS USBDriver_GetDescriptor(PDEVICE_OBJECT DeviceObject, UCHAR DescriptorType) {
    TraceScope scope("USBDriver_GetDescriptor");
    PDeviceExtension deviceExtension = (PDeviceExtension)DeviceObject->DeviceExtension;
    ULONG length;
    switch (DescriptorType) {
    case USB_DEVICE_DESCRIPTOR_TYPE: length = sizeof(USB_DEVICE_DESCRIPTOR); break;
    case USB_CONFIGURATION_DESCRIPTOR_TYPE: length = sizeof(USB_CONFIGURATION_DESCRIPTOR); break;
    case USB_STRING_DESCRIPTOR_TYPE: length = 4; break;
    default:
        USBDriver_Trace(2, "Exit - Status = 0x%X", STATUS_UNSUCCESSFUL);
        return STATUS_UNSUCCESSFUL;
    }

    PURB urb = (PURB)USBDriver_AllocatePool(NonPagedPool,
                                            sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST));
    if (urb == NULL) {
        USBDriver_Trace(4, "Insufficient resources to allocate the URB structure");
        USBDriver_Trace(2, "Exit - Status = 0x%X", STATUS_INSUFFICIENT_RESOURCES);
        return STATUS_INSUFFICIENT_RESOURCES;
    }

    NTSTATUS status = STATUS_SUCCESS;
    PUCHAR descriptor = NULL;
    ULONG firstTotal = 0;
    ULONG received = 0;
    for (int pass = 0; pass < 2; ++pass) {
        descriptor = (PUCHAR)USBDriver_AllocatePool(NonPagedPool, length);
        if (descriptor == NULL) {
            USBDriver_Trace(4, "Insufficient resources to allocate the descriptor structure");
            status = STATUS_INSUFFICIENT_RESOURCES;
            break;
        }
        RtlZeroMemory(urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST));
        UsbBuildGetDescriptorRequest(urb, (USHORT)sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST),
                                     DescriptorType, 0, 0, descriptor, NULL, length, NULL);
        status = USBDriver_SubmitURB(DeviceObject, urb);
        received = urb->UrbControlDescriptorRequest.TransferBufferLength;
        if (received > length) {
            received = length;  // a bus never says more than it was given room for
        }
        // The configuration descriptor comes in two reads: its header says how
        // long the whole of it is.
        if (pass == 0 && NT_SUCCESS(status) && DescriptorType == USB_CONFIGURATION_DESCRIPTOR_TYPE &&
            received > 0 &&
            received >= sizeof(USB_CONFIGURATION_DESCRIPTOR) &&
            ((PUSB_CONFIGURATION_DESCRIPTOR)descriptor)->wTotalLength > received) {
            length = ((PUSB_CONFIGURATION_DESCRIPTOR)descriptor)->wTotalLength;
            firstTotal = length;
            USBDriver_FreePool(descriptor);
            descriptor = NULL;
            continue;
        }
        break;
    }
    USBDriver_FreePool(urb);

    if (NT_SUCCESS(status) && descriptor != NULL && DescriptorType == USB_CONFIGURATION_DESCRIPTOR_TYPE &&
        !ConfigurationDescriptorIsSound(descriptor, received, length, firstTotal)) {
        USBDriver_Trace(1, "Bad configuration descriptor: %d bytes received, total length %d",
                        received, ((PUSB_CONFIGURATION_DESCRIPTOR)descriptor)->wTotalLength);
        status = STATUS_DEVICE_DATA_ERROR;
    }
    if (NT_SUCCESS(status) && descriptor != NULL && DescriptorType == USB_DEVICE_DESCRIPTOR_TYPE &&
        received < sizeof(USB_DEVICE_DESCRIPTOR)) {
        USBDriver_Trace(1, "Bad device descriptor: %d bytes received", received);
        status = STATUS_DEVICE_DATA_ERROR;
    }

    if (NT_SUCCESS(status) && descriptor != NULL) {
        // A restart replaces what the previous start read.
        if (DescriptorType == USB_DEVICE_DESCRIPTOR_TYPE) {
            FreeAndClear((PVOID *)&deviceExtension->DeviceDescriptor);
            deviceExtension->DeviceDescriptor = (PUSB_DEVICE_DESCRIPTOR)descriptor;
        } else if (DescriptorType == USB_CONFIGURATION_DESCRIPTOR_TYPE) {
            FreeAndClear((PVOID *)&deviceExtension->ConfigurationDescriptor);
            deviceExtension->ConfigurationDescriptor = (PUSB_CONFIGURATION_DESCRIPTOR)descriptor;
        } else {
            USBDriver_FreePool(descriptor);
        }
    } else if (descriptor != NULL) {
        USBDriver_FreePool(descriptor);
    }
    USBDriver_Trace(2, "Exit - Status = 0x%X", status);
    return status;
}

NTSTATUS USBDriver_ConfigureDevice(PDEVICE_OBJECT DeviceObject) {
    TraceScope scope("USBDriver_ConfigureDevice");
    PDeviceExtension deviceExtension = (PDeviceExtension)DeviceObject->DeviceExtension;
    NTSTATUS status = USBDriver_GetDescriptor(DeviceObject, USB_CONFIGURATION_DESCRIPTOR_TYPE);
    if (NT_SUCCESS(status)) {
        status = USBDriver_SelectInterface(DeviceObject, deviceExtension->ConfigurationDescriptor);
    }
    USBDriver_Trace(2, "Exit - Status = 0x%X", status);
    return status;
}

NTSTATUS USBDriver_SelectInterface(PDEVICE_OBJECT DeviceObject,
                                   PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor) {
    TraceScope scope("USBDriver_SelectInterface");
    PDeviceExtension deviceExtension = (PDeviceExtension)DeviceObject->DeviceExtension;

    USHORT size = 0;
    PURB urb = USBD_CreateConfigurationRequest(ConfigurationDescriptor, &size);
    if (urb == NULL) {
        USBDriver_Trace(2, "Exit - Status = 0x%X", STATUS_INSUFFICIENT_RESOURCES);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PUSBD_INTERFACE_INFORMATION interfaceInfo = &urb->UrbSelectConfiguration.Interface;

    PUSB_INTERFACE_DESCRIPTOR vendorInterface = USBD_ParseConfigurationDescriptorEx(
        ConfigurationDescriptor, ConfigurationDescriptor, -1, -1, 0xFF, -1, -1);
    if (vendorInterface != NULL) {
        deviceExtension->InterfaceNumber = vendorInterface->bInterfaceNumber;
    } else {
        // Without a vendor-specific interface, vendor requests to the
        // interface go to the interface we select.
        deviceExtension->InterfaceNumber = interfaceInfo->InterfaceNumber;
        USBDriver_Trace(3, "No vendor-specific interface, using interface %d",
                        interfaceInfo->InterfaceNumber);
    }

    // The new pipes are built aside and put in place in one step under
    // PipeLock: a close may come at any moment, from a handle of the
    // previous start.
    ULONG numberOfPipes = interfaceInfo->NumberOfPipes;
    PPipeContext pipeContexts = NULL;
    if (numberOfPipes > 0) {
        pipeContexts = (PPipeContext)USBDriver_AllocatePool(NonPagedPool,
                                                            numberOfPipes * sizeof(PipeContext));
        if (pipeContexts == NULL) {
            ExFreePool(urb);
            USBDriver_Trace(2, "Exit - Status = 0x%X", STATUS_INSUFFICIENT_RESOURCES);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        RtlZeroMemory(pipeContexts, numberOfPipes * sizeof(PipeContext));
    }
    for (ULONG i = 0; i < numberOfPipes; ++i) {
        PUSBD_PIPE_INFORMATION pipeInfo = &interfaceInfo->Pipes[i];
        PPipeContext pipe = &pipeContexts[i];
        pipeInfo->MaximumTransferSize = deviceExtension->MaximumTransferSize;
        KeInitializeEvent(&pipe->StagingDoneEvent, NotificationEvent, FALSE);
        KeInitializeEvent(&pipe->SingleUrbEvent, NotificationEvent, FALSE);
        KeInitializeTimer(&pipe->StageTimer);
    }

    NTSTATUS status = USBDriver_SubmitURB(DeviceObject, urb);
    PUSBD_INTERFACE_INFORMATION newInfo = NULL;
    if (NT_SUCCESS(status)) {
        deviceExtension->ConfigurationHandle = urb->UrbSelectConfiguration.ConfigurationHandle;
        newInfo = (PUSBD_INTERFACE_INFORMATION)USBDriver_AllocatePool(NonPagedPool,
                                                                      interfaceInfo->Length);
        if (newInfo != NULL) {
            RtlCopyMemory(newInfo, interfaceInfo, interfaceInfo->Length);
        } else {
            status = STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    if (!NT_SUCCESS(status)) {
        USBDriver_FreePool(pipeContexts);
        pipeContexts = NULL;
        numberOfPipes = 0;
    }
    ReplacePipes(deviceExtension, pipeContexts, numberOfPipes, newInfo);
    ExFreePool(urb);
    USBDriver_Trace(2, "Exit - Status = 0x%X", status);
    return status;
}

// Deconfigures the handheld. The device is stopped whatever the bus says:
// its pipes are gone from here on, and no handle or abort may use them.
NTSTATUS USBDriver_StopDevice(PDEVICE_OBJECT DeviceObject) {
    TraceScope scope("USBDriver_StopDevice");
    PDeviceExtension deviceExtension = (PDeviceExtension)DeviceObject->DeviceExtension;
    PURB urb = (PURB)&deviceExtension->StopUrb;
    ULONG size = sizeof(struct _URB_SELECT_CONFIGURATION);
    RtlZeroMemory(urb, size);
    UsbBuildSelectConfigurationRequest(urb, (USHORT)size, NULL);
    NTSTATUS status = USBDriver_SubmitURB(DeviceObject, urb);
    if (!NT_SUCCESS(status)) {
        USBDriver_Trace(4, "FAILURE Configuration Closed status = 0x%X - URB status = 0x%X", status,
                        urb->UrbHeader.Status);
    }
    deviceExtension->ConfigurationHandle = NULL;
    KIRQL oldIrql;
    KeAcquireSpinLock(&deviceExtension->PipeLock, &oldIrql);
    for (ULONG i = 0; deviceExtension->PipeContexts != NULL && i < deviceExtension->NumberOfPipes; ++i) {
        deviceExtension->PipeContexts[i].OpenHandles = 0;
        __atomic_store_n(&deviceExtension->PipeContexts[i].PipeOpen, FALSE, __ATOMIC_SEQ_CST);
    }
    InterlockedExchange((LONG volatile *)&deviceExtension->OpenPipeCount, 0);
    __atomic_add_fetch(&deviceExtension->ConfigGeneration, 1, __ATOMIC_SEQ_CST);
    KeReleaseSpinLock(&deviceExtension->PipeLock, oldIrql);
    USBDriver_SetDeviceState(deviceExtension, Stopped);
    USBDriver_Trace(2, "Exit - Status = 0x%X", status);
    return status;
}

NTSTATUS USBDriver_AbortPipes(PDEVICE_OBJECT DeviceObject) {
    TraceScope scope("USBDriver_AbortPipes");
    PDeviceExtension deviceExtension = (PDeviceExtension)DeviceObject->DeviceExtension;
    NTSTATUS status = STATUS_SUCCESS;
    if (deviceExtension->InterfaceInfo == NULL || deviceExtension->PipeContexts == NULL) {
        USBDriver_Trace(2, "Exit - Status = 0x%X", status);
        return status;
    }
    for (ULONG i = 0; i < deviceExtension->NumberOfPipes; ++i) {
        if (!__atomic_load_n(&deviceExtension->PipeContexts[i].PipeOpen, __ATOMIC_SEQ_CST)) {
            continue;
        }
        USBDriver_Trace(4, "Aborting open pipe %d", i);
        status = USBDriver_AbortPipe(DeviceObject, deviceExtension->InterfaceInfo->Pipes[i].PipeHandle);
        if (!NT_SUCCESS(status)) {
            USBDriver_Trace(1, "FAILED to abort a pipe");
            break;
        }
        // The pipe is closed for every handle on it.
        KIRQL oldIrql;
        KeAcquireSpinLock(&deviceExtension->PipeLock, &oldIrql);
        PPipeContext pipe = &deviceExtension->PipeContexts[i];
        __atomic_sub_fetch((LONG volatile *)&deviceExtension->OpenPipeCount, pipe->OpenHandles,
                           __ATOMIC_SEQ_CST);
        pipe->OpenHandles = 0;
        __atomic_store_n(&pipe->PipeOpen, FALSE, __ATOMIC_SEQ_CST);
        KeReleaseSpinLock(&deviceExtension->PipeLock, oldIrql);
    }
    USBDriver_Trace(2, "Exit - Status = 0x%X", status);
    return status;
}

NTSTATUS USBDriver_RemoveDevice(PDEVICE_OBJECT DeviceObject) {
    TraceScope scope("USBDriver_RemoveDevice");
    PDeviceExtension deviceExtension = (PDeviceExtension)DeviceObject->DeviceExtension;
    FreeAndClear((PVOID *)&deviceExtension->DeviceDescriptor);
    FreeAndClear((PVOID *)&deviceExtension->ConfigurationDescriptor);
    FreeAndClear((PVOID *)&deviceExtension->InterfaceInfo);
    FreePipeContexts(deviceExtension);
    FreeAndClear((PVOID *)&deviceExtension->ConnectionInfo);
    // The trace buffer is counted too and stays until unload.
    ULONG expected = TraceBuffer != NULL ? 1 : 0;
    if (USBDriver_ReadLong((LONG volatile *)&gExAllocCount) != (LONG)expected) {
        USBDriver_TraceAssert("gExAllocCount == 0", SOURCE_HANDLE_PNP, 1001);
    }
    USBDriver_Trace(2, "Exit - Status = 0x%X", STATUS_SUCCESS);
    return STATUS_SUCCESS;
}
