// Pipes as files: the file name selects a pipe, open and close count the
// open pipes, and a read or write runs as stages of at most
// MaximumTransferSize bytes, each mapped from the caller's locked buffer.
#include "corvousbd.h"

namespace {

const ULONG RwContextBlockSize = sizeof(RwContext);

// Where the number and the segment of a pipe file name lie.
struct NameParts {
    BOOLEAN HasNumber;
    ULONG Number;
    ULONG SegmentStart;  // in characters
    ULONG SegmentLength;
};

NameParts SplitFileName(PUNICODE_STRING FileName, BOOLEAN traceDigits) {
    NameParts parts = {FALSE, 0, 0, 0};
    if (FileName == NULL || FileName->Buffer == NULL) {
        return parts;
    }
    ULONG length = FileName->Length / sizeof(WCHAR);
    PWSTR name = FileName->Buffer;
    // The last run of digits; a digit in the first position never counts.
    LONG end = (LONG)length - 1;
    while (end >= 1 && !(name[end] >= '0' && name[end] <= '9')) {
        end--;
    }
    if (end < 1) {
        return parts;
    }
    LONG start = end;
    while (start - 1 >= 1 && name[start - 1] >= '0' && name[start - 1] <= '9') {
        start--;
    }
    ULONG multiplier = 1;
    ULONG number = 0;
    for (LONG i = end; i >= start; --i) {
        number += (ULONG)(name[i] - '0') * multiplier;
        if (traceDigits) {
            USBDriver_Trace(2, "pseudo endpoint number is %d", number);
            USBDriver_Trace(2, "umultiplier is %d", multiplier);
        }
        // Beyond this every name is out of range anyway; keep it from wrapping.
        if (multiplier >= 100000000 || number >= 100000000) {
            number = 100000000;
            break;
        }
        multiplier *= 10;
    }
    LONG segmentStart = start;
    while (segmentStart > 0 && name[segmentStart - 1] != '\\') {
        segmentStart--;
    }
    parts.HasNumber = TRUE;
    parts.Number = number;
    parts.SegmentStart = (ULONG)segmentStart;
    parts.SegmentLength = (ULONG)(start - segmentStart);
    return parts;
}

BOOLEAN SegmentBeginsWith(PUNICODE_STRING FileName, const NameParts &parts, const char *prefix) {
    ULONG i = 0;
    for (; prefix[i] != 0; ++i) {
        if (i >= parts.SegmentLength || FileName->Buffer[parts.SegmentStart + i] != (WCHAR)prefix[i]) {
            return FALSE;
        }
    }
    return TRUE;
}

struct ReleasePieces {
    PRwContext Context;
    PMDL Mdl;
    PURB Urb;
};

void ReleaseTransferPieces(const ReleasePieces &pieces) {
    if (pieces.Mdl != NULL) {
        MmPrepareMdlForReuse(pieces.Mdl);
        IoFreeMdl(pieces.Mdl);
    }
    USBDriver_FreePool(pieces.Urb);
    USBDriver_FreePool(pieces.Context);
}

// Refuses a read or write whose reference the dispatch routine holds.
NTSTATUS FailTransfer(PDEVICE_OBJECT DeviceObject, PIRP Irp, NTSTATUS status, const char *text) {
    USBDriver_Trace(4, "%s", text);
    USBDriver_CompleteRequest(DeviceObject, Irp, status, 0);
    USBDriver_DecrementIoCount(DeviceObject);
    USBDriver_Trace(2, "Exit - Status = 0x%X", status);
    return status;
}

BOOLEAN IsHostControllerError(USBD_STATUS urbStatus) {
    ULONG code = (ULONG)urbStatus;
    return (code >= 0xC0000001 && code <= 0xC000000D) || code == 0xC000000F ||
           code == 0xC0000010 || code == 0xC0000030;
}

void SetUpStage(PDEVICE_OBJECT DeviceObject, PIRP Irp, PRwContext rwContext) {
    (void)DeviceObject;
    PIO_STACK_LOCATION nextStack = IoGetNextIrpStackLocation(Irp);
    nextStack->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    nextStack->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    nextStack->Parameters.Others.Argument1 = rwContext->Urb;
    IoSetCompletionRoutine(Irp, USBDriver_StagedReadWriteCompletionRoutine, rwContext, TRUE, TRUE,
                           TRUE);
}

}  // namespace

// ------------------------------------------------------------ pipe names

UCHAR USBDriver_PipeWithName(PUNICODE_STRING FileName) {
    TraceScope scope("USBDriver_PipeWithName");
    USBDriver_Trace(2, "FileName = %.*ws - Length = %d", FileName->Length / (int)sizeof(WCHAR),
                    FileName->Buffer, FileName->Length);
    UCHAR endpointAddress = 0;
    NameParts parts = SplitFileName(FileName, FALSE);
    if (parts.HasNumber) {
        USBDriver_Trace(2, "direction = %.*ws, length = %d", (int)parts.SegmentLength,
                        FileName->Buffer + parts.SegmentStart, parts.SegmentLength);
        if (SegmentBeginsWith(FileName, parts, "IN")) {
            endpointAddress = (UCHAR)(0x80 | (parts.Number & 0x0F));
        } else if (SegmentBeginsWith(FileName, parts, "OUT")) {
            endpointAddress = (UCHAR)(parts.Number & 0x0F);
        }
    }
    USBDriver_Trace(2, "Exit - EndpointAddress = 0x%02X", endpointAddress);
    return endpointAddress;
}

LONG USBDriver_GetPipeIndexFromLegacyFileName(PDEVICE_OBJECT DeviceObject,
                                              PUNICODE_STRING FileName) {
    TraceScope scope("USBDriver_GetPipeIndexFromLegacyFileName");
    PDeviceExtension deviceExtension = (PDeviceExtension)DeviceObject->DeviceExtension;
    NameParts parts = SplitFileName(FileName, TRUE);
    if (!parts.HasNumber) {
        return -1;
    }
    USBDriver_Trace(2, "string in the file name= %.*ws", (int)parts.SegmentLength,
                    FileName->Buffer + parts.SegmentStart);
    if (!SegmentBeginsWith(FileName, parts, "PIPE")) {
        USBDriver_Trace(2, "%ws not found in the filename", WTEXT_("PIPE"));
        return -1;
    }
    PUSBD_INTERFACE_INFORMATION interfaceInfo = deviceExtension->InterfaceInfo;
    if (interfaceInfo == NULL) {
        return -1;
    }

    LONG in[2] = {-1, -1};
    LONG out[2] = {-1, -1};
    ULONG inCount = 0;
    ULONG outCount = 0;
    for (ULONG i = 0; i < interfaceInfo->NumberOfPipes && (inCount < 2 || outCount < 2); ++i) {
        PUSBD_PIPE_INFORMATION pipe = &interfaceInfo->Pipes[i];
        if (pipe->PipeType == UsbdPipeTypeControl) {
            continue;
        }
        if (USB_ENDPOINT_DIRECTION_IN(pipe->EndpointAddress)) {
            if (inCount < 2) {
                in[inCount++] = (LONG)i;
            }
        } else if (outCount < 2) {
            out[outCount++] = (LONG)i;
        }
    }

    if (inCount == 1 && outCount == 1) {
        switch (parts.Number) {
        case 0:
        case 2: return in[0];
        case 1:
        case 3: return out[0];
        default: return -1;
        }
    }
    // Of two pipes of one direction, the one with the smaller maximum packet
    // size is "smaller"; with equal sizes the second found is the smaller.
    LONG *pipes;
    ULONG count;
    BOOLEAN wantLarger;
    switch (parts.Number) {
    case 0: pipes = in; count = inCount; wantLarger = FALSE; break;
    case 1: pipes = out; count = outCount; wantLarger = FALSE; break;
    case 2: pipes = in; count = inCount; wantLarger = TRUE; break;
    case 3: pipes = out; count = outCount; wantLarger = TRUE; break;
    default: return -1;
    }
    if (count == 0) {
        return -1;
    }
    if (count == 1) {
        return wantLarger ? -1 : pipes[0];
    }
    BOOLEAN firstSmaller = interfaceInfo->Pipes[pipes[0]].MaximumPacketSize <
                           interfaceInfo->Pipes[pipes[1]].MaximumPacketSize;
    if (wantLarger) {
        return firstSmaller ? pipes[1] : pipes[0];
    }
    return firstSmaller ? pipes[0] : pipes[1];
}

LONG USBDriver_GetPipeInformationIndex(PDEVICE_OBJECT DeviceObject, UCHAR EndpointAddress) {
    TraceScope scope("USBDriver_GetPipeInformationIndex");
    PDeviceExtension deviceExtension = (PDeviceExtension)DeviceObject->DeviceExtension;
    PUSBD_INTERFACE_INFORMATION interfaceInfo = deviceExtension->InterfaceInfo;
    if (interfaceInfo == NULL) {
        return -1;
    }
    for (ULONG i = 0; i < interfaceInfo->NumberOfPipes; ++i) {
        if (interfaceInfo->Pipes[i].EndpointAddress == EndpointAddress) {
            return (LONG)i;
        }
    }
    return -1;
}

LONG USBDriver_SelectPipe(PDEVICE_OBJECT DeviceObject, PUNICODE_STRING FileName) {
    UCHAR endpointAddress = USBDriver_PipeWithName(FileName);
    if (endpointAddress != 0 && endpointAddress != 0x80) {
        USBDriver_Trace(2, "endpointAddress = 0x%2X", endpointAddress);
        return USBDriver_GetPipeInformationIndex(DeviceObject, endpointAddress);
    }
    return USBDriver_GetPipeIndexFromLegacyFileName(DeviceObject, FileName);
}

// ------------------------------------------------------------ open, close

// The access the opener asked for (and the system granted): a handle opened
// without write access may not change device-wide state.
BOOLEAN USBDriver_CreateWantsWrite(PIO_STACK_LOCATION IrpStack) {
    PIO_SECURITY_CONTEXT security = IrpStack->Parameters.Create.SecurityContext;
    if (security == NULL) {
        return FALSE;
    }
    return (security->DesiredAccess & (FILE_WRITE_DATA | GENERIC_WRITE | GENERIC_ALL)) != 0;
}

NTSTATUS USBDriver_Create(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    TraceScope scope("USBDriver_Create");
    PDeviceExtension deviceExtension = (PDeviceExtension)DeviceObject->DeviceExtension;
    PIO_STACK_LOCATION irpStack = IoGetCurrentIrpStackLocation(Irp);
    PFILE_OBJECT fileObject = irpStack->FileObject;

    if (!NT_SUCCESS(USBDriver_IncrementIoCount(DeviceObject))) {
        return USBDriver_CompleteRequest(DeviceObject, Irp, STATUS_DELETE_PENDING, 0);
    }
    if (!USBDriver_CanAcceptIoRequests(DeviceObject)) {
        USBDriver_Trace(4, "Aborting Request - Cannot Accept IoRequests");
        USBDriver_DecrementIoCount(DeviceObject);
        USBDriver_CompleteRequest(DeviceObject, Irp, STATUS_DELETE_PENDING, 0);
        USBDriver_Trace(2, "Exit - Status 0x%X", STATUS_DELETE_PENDING);
        return STATUS_DELETE_PENDING;
    }

    NTSTATUS status = STATUS_SUCCESS;
    PFileContext context = (PFileContext)USBDriver_AllocatePool(NonPagedPool, sizeof(FileContext));
    if (context == NULL || fileObject == NULL) {
        USBDriver_FreePool(context);
        status = fileObject == NULL ? STATUS_INVALID_PARAMETER : STATUS_INSUFFICIENT_RESOURCES;
        USBDriver_DecrementIoCount(DeviceObject);
        USBDriver_CompleteRequest(DeviceObject, Irp, status, 0);
        USBDriver_Trace(2, "Exit - Status 0x%X", status);
        return status;
    }
    RtlZeroMemory(context, sizeof(FileContext));
    context->PipeIndex = -1;
    context->WriteAccess = USBDriver_CreateWantsWrite(irpStack);
    fileObject->FsContext = NULL;
    if (fileObject->FileName.Length == 0) {
        USBDriver_Trace(2, "FileName Length Null");
    } else {
        LONG index = USBDriver_SelectPipe(DeviceObject, &fileObject->FileName);
        USBDriver_Trace(2, "index is %d - # of pipes = %d", index, deviceExtension->NumberOfPipes);
        if (index < 0 || (ULONG)index >= deviceExtension->NumberOfPipes ||
            deviceExtension->PipeContexts == NULL) {
            status = STATUS_INVALID_PARAMETER;
        } else {
            USBDriver_Trace(2, "Opening Pipe #%d",
                            deviceExtension->InterfaceInfo->Pipes[index].EndpointAddress & 0x0F);
            USBDriver_Trace(2, "Pipe index = %d", index);
            KIRQL oldIrql;
            KeAcquireSpinLock(&deviceExtension->PipeLock, &oldIrql);
            PPipeContext pipe = &deviceExtension->PipeContexts[index];
            pipe->OpenHandles++;
            __atomic_store_n(&pipe->PipeOpen, TRUE, __ATOMIC_SEQ_CST);
            InterlockedIncrement((LONG volatile *)&deviceExtension->OpenPipeCount);
            context->PipeIndex = index;
            context->Generation = deviceExtension->ConfigGeneration;
            context->Open = TRUE;
            KeReleaseSpinLock(&deviceExtension->PipeLock, oldIrql);
            USBDriver_SelfSuspendOrActivate(DeviceObject, FALSE);
        }
    }
    if (NT_SUCCESS(status)) {
        fileObject->FsContext = context;
    } else {
        USBDriver_FreePool(context);
    }
    USBDriver_DecrementIoCount(DeviceObject);
    USBDriver_CompleteRequest(DeviceObject, Irp, status, 0);
    USBDriver_Trace(2, "Exit - Status 0x%X", status);
    return status;
}

// Close never fails, and comes whatever the device's state: a restart may
// be replacing the pipes at this very moment, so the handle's pipe is
// looked at only under PipeLock and only when it is still of the
// configuration it was opened on.
NTSTATUS USBDriver_Close(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    TraceScope scope("USBDriver_Close");
    PDeviceExtension deviceExtension = (PDeviceExtension)DeviceObject->DeviceExtension;
    PIO_STACK_LOCATION irpStack = IoGetCurrentIrpStackLocation(Irp);
    PFILE_OBJECT fileObject = irpStack->FileObject;
    PFileContext context = fileObject != NULL ? (PFileContext)fileObject->FsContext : NULL;
    if (fileObject != NULL) {
        fileObject->FsContext = NULL;
    }

    if (!NT_SUCCESS(USBDriver_IncrementIoCount(DeviceObject))) {
        // A device on its way out has no pipes left.
        USBDriver_FreePool(context);
        return USBDriver_CompleteRequest(DeviceObject, Irp, STATUS_SUCCESS, 0);
    }
    if (context != NULL && context->Open) {
        BOOLEAN closed = FALSE;
        BOOLEAN current = FALSE;
        KIRQL oldIrql;
        KeAcquireSpinLock(&deviceExtension->PipeLock, &oldIrql);
        if (context->Generation == deviceExtension->ConfigGeneration &&
            deviceExtension->PipeContexts != NULL &&
            (ULONG)context->PipeIndex < deviceExtension->NumberOfPipes) {
            current = TRUE;
            PPipeContext pipe = &deviceExtension->PipeContexts[context->PipeIndex];
            if (pipe->OpenHandles > 0) {
                if (--pipe->OpenHandles == 0) {
                    __atomic_store_n(&pipe->PipeOpen, FALSE, __ATOMIC_SEQ_CST);
                }
                InterlockedDecrement((LONG volatile *)&deviceExtension->OpenPipeCount);
                closed = TRUE;
            }
        }
        KeReleaseSpinLock(&deviceExtension->PipeLock, oldIrql);
        if (closed) {
            USBDriver_Trace(4, "Closing Pipe %d", context->PipeIndex);
        } else {
            if (current && USBDriver_GetDeviceState(deviceExtension) != Removed) {
                USBDriver_TraceAssert("deviceExtension->DeviceState == Removed", SOURCE_READ_WRITE, 226);
            }
            USBDriver_Trace(4, "Pipe %d Was Already Closed", context->PipeIndex);
        }
    }
    USBDriver_FreePool(context);
    USBDriver_CompleteRequest(DeviceObject, Irp, STATUS_SUCCESS, 0);
    // The suspend runs after the close has completed: it keeps the count so
    // that removal cannot take the device from under it.
    USBDriver_SelfSuspendOrActivate(DeviceObject, TRUE);
    USBDriver_Trace(2, "Exit - OpenPipeCount = %d - Status 0x%X",
                    USBDriver_ReadLong((LONG volatile *)&deviceExtension->OpenPipeCount),
                    STATUS_SUCCESS);
    USBDriver_DecrementIoCount(DeviceObject);
    return STATUS_SUCCESS;
}

// The handle is closed: its transfers still in progress are cancelled, so
// that nothing it started outlives it (and holds up a query-remove).
NTSTATUS USBDriver_Cleanup(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    TraceScope scope("USBDriver_Cleanup");
    PFILE_OBJECT fileObject = IoGetCurrentIrpStackLocation(Irp)->FileObject;
    if (NT_SUCCESS(USBDriver_IncrementIoCount(DeviceObject))) {
        if (fileObject != NULL && fileObject->FsContext != NULL) {
            USBDriver_CancelPipeTransfers(DeviceObject, fileObject, -1);
        }
        USBDriver_CompleteRequest(DeviceObject, Irp, STATUS_SUCCESS, 0);
        USBDriver_DecrementIoCount(DeviceObject);
        return STATUS_SUCCESS;
    }
    return USBDriver_CompleteRequest(DeviceObject, Irp, STATUS_SUCCESS, 0);
}

// Cancels the transfers in progress that came through this file (any file
// when none is given) on this pipe (every pipe for -1). The cancel happens
// under PipeLock, which the completion takes before the request can go.
VOID USBDriver_CancelPipeTransfers(PDEVICE_OBJECT DeviceObject, PFILE_OBJECT FileObject,
                                   LONG PipeIndex) {
    PDeviceExtension deviceExtension = (PDeviceExtension)DeviceObject->DeviceExtension;
    KIRQL oldIrql;
    KeAcquireSpinLock(&deviceExtension->PipeLock, &oldIrql);
    for (ULONG i = 0; deviceExtension->PipeContexts != NULL && i < deviceExtension->NumberOfPipes; ++i) {
        PPipeContext pipe = &deviceExtension->PipeContexts[i];
        if ((PipeIndex < 0 || (ULONG)PipeIndex == i) && pipe->CurrentIrp != NULL &&
            (FileObject == NULL || pipe->CurrentFile == FileObject)) {
            USBDriver_Trace(3, "Cancelling the transfer on pipe %d", i);
            IoCancelIrp(pipe->CurrentIrp);
        }
    }
    KeReleaseSpinLock(&deviceExtension->PipeLock, oldIrql);
}

// ---------------------------------------------------------- staged transfers

NTSTATUS USBDriver_Read(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    TraceScope scope("USBDriver_Read");
    return USBDriver_StagedReadWrite(DeviceObject, Irp, TRUE);
}

NTSTATUS USBDriver_Write(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    TraceScope scope("USBDriver_Write");
    return USBDriver_StagedReadWrite(DeviceObject, Irp, FALSE);
}

NTSTATUS USBDriver_StagedReadWrite(PDEVICE_OBJECT DeviceObject, PIRP Irp, BOOLEAN Read) {
    TraceScope scope("USBDriver_StagedReadWrite");
    PDeviceExtension deviceExtension = (PDeviceExtension)DeviceObject->DeviceExtension;
    PIO_STACK_LOCATION irpStack = IoGetCurrentIrpStackLocation(Irp);
    PFILE_OBJECT fileObject = irpStack->FileObject;

    if (!NT_SUCCESS(USBDriver_IncrementIoCount(DeviceObject))) {
        return USBDriver_CompleteRequest(DeviceObject, Irp, STATUS_DELETE_PENDING, 0);
    }
    NTSTATUS refusal = USBDriver_IoRequestStatus(DeviceObject);
    if (!NT_SUCCESS(refusal)) {
        return FailTransfer(DeviceObject, Irp, refusal, "Device not working");
    }
    PFileContext context = fileObject != NULL ? (PFileContext)fileObject->FsContext : NULL;
    if (context == NULL || context->PipeIndex < 0) {
        USBDriver_Trace(1, "Invalid handle");
        return FailTransfer(DeviceObject, Irp, STATUS_INVALID_HANDLE, "File object/FsContext is null");
    }
    // A handle opened before a stop belongs to pipes that are gone.
    if (context->Generation != __atomic_load_n(&deviceExtension->ConfigGeneration, __ATOMIC_SEQ_CST)) {
        return FailTransfer(DeviceObject, Irp, STATUS_INVALID_HANDLE, "Handle from before a restart");
    }
    LONG index = context->PipeIndex;
    if (deviceExtension->PipeContexts == NULL || deviceExtension->InterfaceInfo == NULL ||
        (ULONG)index >= deviceExtension->NumberOfPipes) {
        return FailTransfer(DeviceObject, Irp, STATUS_INVALID_PARAMETER, "Could not find the endpoint");
    }
    PUSBD_PIPE_INFORMATION pipeInfo = &deviceExtension->InterfaceInfo->Pipes[index];
    if (pipeInfo->PipeType != UsbdPipeTypeBulk) {
        USBDriver_Trace(1, "Usbd pipe type is not bulk");
        return FailTransfer(DeviceObject, Irp, STATUS_INVALID_PARAMETER, "Pipe type is not bulk");
    }
    PPipeContext pipe = &deviceExtension->PipeContexts[index];
    if (!__atomic_load_n(&pipe->PipeOpen, __ATOMIC_SEQ_CST)) {
        return FailTransfer(DeviceObject, Irp, STATUS_INVALID_HANDLE, "File object/FsContext is null");
    }
    // One transfer per pipe: take the flag or refuse.
    if (__atomic_exchange_n(&pipe->IoPending, TRUE, __ATOMIC_SEQ_CST)) {
        return FailTransfer(DeviceObject, Irp, STATUS_PIPE_BUSY, "io request already pending");
    }
    // A query-stop or query-remove sets the state first and then looks for
    // transfers in progress; looking again here after taking the flag means
    // that one of the two always sees the other. A power-down does the same
    // with the power state.
    refusal = USBDriver_IoRequestStatus(DeviceObject);
    if (NT_SUCCESS(refusal) && USBDriver_GetPowerState(deviceExtension) != PowerDeviceD0) {
        refusal = STATUS_POWER_STATE_INVALID;
    }
    if (!NT_SUCCESS(refusal)) {
        __atomic_store_n(&pipe->IoPending, FALSE, __ATOMIC_SEQ_CST);
        return FailTransfer(DeviceObject, Irp, refusal, "Device not working");
    }

    LONG errors = InterlockedExchange(Read ? &pipe->ReadErrors : &pipe->WriteErrors, 0);
    if (errors != 0) {
        USBDriver_Trace(1, "TrasferError value %d", errors);
        NTSTATUS resetStatus = USBDriver_ResetPipe(DeviceObject, pipeInfo);
        USBDriver_Trace(1, "Return status from USBDriver_ResetPipe is %x", resetStatus);
        if (!NT_SUCCESS(resetStatus)) {
            USBDriver_ResetDevice(DeviceObject);
        }
    }
    KeResetEvent(&pipe->StagingDoneEvent);

    PRwContext rwContext = (PRwContext)USBDriver_AllocatePool(NonPagedPool, RwContextBlockSize);
    if (rwContext == NULL) {
        USBDriver_Trace(2, "Failed to alloc mem for rwContext");
        __atomic_store_n(&pipe->IoPending, FALSE, __ATOMIC_SEQ_CST);
        return FailTransfer(DeviceObject, Irp, STATUS_INSUFFICIENT_RESOURCES,
                            "Could not allocate rwContext");
    }
    RtlZeroMemory(rwContext, RwContextBlockSize);

    // A zero-length request comes without a buffer list: it succeeds at once.
    ULONG totalLength = Irp->MdlAddress != NULL
                            ? MmGetMdlByteCount(Irp->MdlAddress)
                            : (Read ? irpStack->Parameters.Read.Length : irpStack->Parameters.Write.Length);
    if (totalLength != 0 && Irp->MdlAddress == NULL) {
        USBDriver_FreePool(rwContext);
        __atomic_store_n(&pipe->IoPending, FALSE, __ATOMIC_SEQ_CST);
        return FailTransfer(DeviceObject, Irp, STATUS_INVALID_PARAMETER, "Irp->MdlAddress is null");
    }
    USBDriver_Trace(1, "Transfer data length = %d", totalLength);
    if (totalLength == 0) {
        USBDriver_Trace(2, "Transfer data length = 0");
        USBDriver_FreePool(rwContext);
        __atomic_store_n(&pipe->IoPending, FALSE, __ATOMIC_SEQ_CST);
        return FailTransfer(DeviceObject, Irp, STATUS_SUCCESS, "Request length is 0");
    }

    USBDriver_Trace(2, Read ? "Read operation" : "Write operation");
    // Whole packets per stage: a stage ending inside a packet would leave no
    // room for the rest of a full packet the handheld sends.
    ULONG stageSize = deviceExtension->MaximumTransferSize;
    if (pipeInfo->MaximumPacketSize != 0) {
        stageSize -= stageSize % pipeInfo->MaximumPacketSize;
        if (stageSize == 0) {
            stageSize = pipeInfo->MaximumPacketSize;
        }
    }
    ULONG stageLength = totalLength < stageSize ? totalLength : stageSize;
    PUCHAR virtualAddress = (PUCHAR)MmGetMdlVirtualAddress(Irp->MdlAddress);
    USBDriver_Trace(1, "READ: %d StageLength %d", Read ? 1 : 0, stageLength);

    ReleasePieces pieces = {rwContext, NULL, NULL};
    // The partial list describes one stage at a time: room for the pages of
    // the largest stage wherever in a page it starts, not for the whole
    // buffer (a list for a large buffer is large non-paged memory).
    PVOID listStart = totalLength <= stageSize
                          ? (PVOID)virtualAddress
                          : (PVOID)((ULONG_PTR)virtualAddress & ~(ULONG_PTR)(CORVO_PAGE_SIZE - 1));
    ULONG listLength = totalLength <= stageSize ? totalLength : stageSize + (CORVO_PAGE_SIZE - 1);
    pieces.Mdl = IoAllocateMdl(listStart, listLength, FALSE, FALSE, NULL);
    if (pieces.Mdl == NULL) {
        USBDriver_Trace(1, "Failed to alloc mem for mdl");
        ReleaseTransferPieces(pieces);
        __atomic_store_n(&pipe->IoPending, FALSE, __ATOMIC_SEQ_CST);
        return FailTransfer(DeviceObject, Irp, STATUS_INSUFFICIENT_RESOURCES, "Unable to allocate mdl");
    }
    IoBuildPartialMdl(Irp->MdlAddress, pieces.Mdl, virtualAddress, stageLength);
    if (MmGetSystemAddressForMdlSafe(pieces.Mdl, (MM_PAGE_PRIORITY)(NormalPagePriority | CorvoMdlProtection)) == NULL) {
        USBDriver_Trace(1, " - Can't map memory for read or write\n");
        ReleaseTransferPieces(pieces);
        __atomic_store_n(&pipe->IoPending, FALSE, __ATOMIC_SEQ_CST);
        return FailTransfer(DeviceObject, Irp, STATUS_INSUFFICIENT_RESOURCES, "Unable to allocate urb");
    }
    pieces.Urb = (PURB)USBDriver_AllocatePool(NonPagedPool,
                                              sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER));
    if (pieces.Urb == NULL) {
        USBDriver_Trace(1, "Failed to alloc mem for urb");
        ReleaseTransferPieces(pieces);
        __atomic_store_n(&pipe->IoPending, FALSE, __ATOMIC_SEQ_CST);
        return FailTransfer(DeviceObject, Irp, STATUS_INSUFFICIENT_RESOURCES, "Unable to allocate urb");
    }
    RtlZeroMemory(pieces.Urb, sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER));
    ULONG transferFlags =
        Read ? (USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK) : USBD_SHORT_TRANSFER_OK;
    UsbBuildInterruptOrBulkTransferRequest(pieces.Urb,
                                           (USHORT)sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER),
                                           pipeInfo->PipeHandle, NULL, pieces.Mdl, stageLength,
                                           transferFlags, NULL);
    rwContext->Urb = pieces.Urb;
    rwContext->DeviceObject = DeviceObject;
    rwContext->Mdl = pieces.Mdl;
    rwContext->PipeIndex = index;
    rwContext->Length = totalLength - stageLength;
    rwContext->Numxfer = 0;
    rwContext->VirtualAddress = virtualAddress + stageLength;
    rwContext->StageLength = stageLength;
    rwContext->StageSize = stageSize;
    LARGE_INTEGER timeout = Read ? deviceExtension->ReadTimeout : deviceExtension->WriteTimeout;
    rwContext->Timeout = timeout.QuadPart;
    KeInitializeEvent(&rwContext->Done, NotificationEvent, FALSE);
    BOOLEAN timed = timeout.QuadPart != 0;

    SetUpStage(DeviceObject, Irp, rwContext);
    // The reference taken on entry now belongs to the transfer: the
    // completion routine gives it back, or for a timed transfer this routine
    // once it has completed the request. A second hold, tagged with the
    // request, covers what still runs after the request went down: for a
    // timed transfer the completion routine's own (it runs on after handing
    // the request back), for an untimed one this routine's (the completion
    // may already have given back the first when the call returns).
    if (!NT_SUCCESS(IoAcquireRemoveLock(&deviceExtension->RemoveLock, Irp))) {
        ReleaseTransferPieces(pieces);
        __atomic_store_n(&pipe->IoPending, FALSE, __ATOMIC_SEQ_CST);
        return FailTransfer(DeviceObject, Irp, STATUS_DELETE_PENDING, "Removal has begun");
    }
    KIRQL oldIrql;
    KeAcquireSpinLock(&deviceExtension->PipeLock, &oldIrql);
    pipe->CurrentIrp = Irp;
    pipe->CurrentFile = fileObject;
    KeReleaseSpinLock(&deviceExtension->PipeLock, oldIrql);
    if (timed) {
        // Armed before the stage goes down: a stage the bus finishes at once
        // must find its timer set so that it can cancel it.
        KeSetTimer(&pipe->StageTimer, timeout, NULL);
    } else {
        IoMarkIrpPending(Irp);
    }

    NTSTATUS status = IoCallDriver(deviceExtension->LowerDeviceObject, Irp);
    if (!NT_SUCCESS(status)) {
        USBDriver_Trace(1, "IoCallDriver fails with status %X", status);
        if (status == STATUS_CANCELLED || status == STATUS_DEVICE_NOT_CONNECTED) {
            USBDriver_Trace(1, "ntStatus is STATUS_CANCELLED or STATUS_DEVICE_NOT_CONNECTED");
        } else {
            NTSTATUS resetStatus = USBDriver_ResetPipe(DeviceObject, pipeInfo);
            if (!NT_SUCCESS(resetStatus)) {
                USBDriver_Trace(1, "USBDriver_ResetPipe failed");
                USBDriver_ResetDevice(DeviceObject);
            }
        }
    }
    if (!timed) {
        // From here on the request belongs to the completion routine; the
        // device may go the moment this hold does.
        USBDriver_Trace(2, "Exit - Status = 0x%X", STATUS_PENDING);
        IoReleaseRemoveLock(&deviceExtension->RemoveLock, Irp);
        return STATUS_PENDING;
    }

    // A timed transfer stays ours: the completion routine gives the request
    // back through Done, so it cannot be completed (and freed) while this
    // thread still waits, cancels or traces.
    PVOID objects[3] = {&rwContext->Done, &pipe->StageTimer, &pipe->StagingDoneEvent};
    NTSTATUS waitStatus =
        KeWaitForMultipleObjects(3, objects, WaitAny, Executive, KernelMode, FALSE, NULL, NULL);
    if (waitStatus == STATUS_WAIT_0) {
        USBDriver_Trace(1, "KeWaitForMultipleObjects returned STATUS_WAIT_0: Staging completed!");
    } else {
        if (waitStatus == STATUS_WAIT_1) {
            USBDriver_Trace(1, "KeWaitForMultipleObjects returned STATUS_WAIT_1: Timeout triggered!");
        } else {
            USBDriver_Trace(2, "Transfer released by stop or removal");
        }
        IoCancelIrp(Irp);
        KeWaitForSingleObject(&rwContext->Done, Executive, KernelMode, FALSE, NULL);
    }
    KeCancelTimer(&pipe->StageTimer);

    // A timed-out or failed timed transfer still succeeds with the bytes it has.
    ULONG_PTR transferred = Irp->IoStatus.Information;
    pieces.Mdl = rwContext->Mdl;
    pieces.Urb = rwContext->Urb;
    ReleaseTransferPieces(pieces);
    USBDriver_CompleteRequest(DeviceObject, Irp, STATUS_SUCCESS, transferred);
    USBDriver_DecrementIoCount(DeviceObject);
    USBDriver_Trace(2, "Exit - Status = 0x%X", STATUS_SUCCESS);
    return STATUS_SUCCESS;
}

NTSTATUS USBDriver_StagedReadWriteCompletionRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp,
                                                    PVOID Context) {
    TraceScope scope("USBDriver_StagedReadWriteCompletionRoutine");
    PRwContext rwContext = (PRwContext)Context;
    if (Irp == NULL || rwContext == NULL || rwContext->PipeIndex < 0) {
        USBDriver_DecrementIoCount(DeviceObject);
        return STATUS_UNSUCCESSFUL;
    }
    PDeviceExtension deviceExtension = (PDeviceExtension)DeviceObject->DeviceExtension;
    PPipeContext pipe = &deviceExtension->PipeContexts[rwContext->PipeIndex];
    PURB urb = rwContext->Urb;
    BOOLEAN read = (urb->UrbBulkOrInterruptTransfer.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
    BOOLEAN timed = rwContext->Timeout != 0;

    KeCancelTimer(&pipe->StageTimer);

    NTSTATUS status = Irp->IoStatus.Status;
    if (NT_SUCCESS(status)) {
        ULONG transferred = urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
        rwContext->Numxfer += transferred;
        Irp->IoStatus.Information = rwContext->Numxfer;
        USBDriver_Trace(1, "* Bytes Req %d, Bytes xfered %d", rwContext->StageLength, transferred);

        BOOLEAN more = rwContext->Length != 0 && transferred == rwContext->StageLength;
        if (more && (Irp->Cancel || USBDriver_GetPowerState(deviceExtension) != PowerDeviceD0)) {
            // Cancelled, or the handheld is powering down, between two
            // stages: no further stage goes down.
            USBDriver_Trace(2, "Request cancelled between stages");
            Irp->IoStatus.Status = STATUS_CANCELLED;
        } else if (more) {
            USBDriver_Trace(2, "Another stage transfer...");
            ULONG stageLength =
                rwContext->Length < rwContext->StageSize ? rwContext->Length : rwContext->StageSize;
            USBDriver_Trace(1, "* stageLength %d", stageLength);
            MmPrepareMdlForReuse(rwContext->Mdl);
            IoBuildPartialMdl(Irp->MdlAddress, rwContext->Mdl, rwContext->VirtualAddress, stageLength);
            if (MmGetSystemAddressForMdlSafe(
                    rwContext->Mdl, (MM_PAGE_PRIORITY)(NormalPagePriority | CorvoMdlProtection)) == NULL) {
                USBDriver_Trace(1, "* Can't map memory for read or write\n");
                Irp->IoStatus.Status = STATUS_INSUFFICIENT_RESOURCES;
            } else {
                urb->UrbBulkOrInterruptTransfer.TransferBufferLength = stageLength;
                rwContext->Length -= stageLength;
                rwContext->StageLength = stageLength;
                rwContext->VirtualAddress = (PUCHAR)rwContext->VirtualAddress + stageLength;
                SetUpStage(DeviceObject, Irp, rwContext);
                if (timed) {
                    LARGE_INTEGER timeout;
                    timeout.QuadPart = rwContext->Timeout;
                    KeSetTimer(&pipe->StageTimer, timeout, NULL);
                }
                IoCallDriver(deviceExtension->LowerDeviceObject, Irp);
                return STATUS_MORE_PROCESSING_REQUIRED;
            }
        }
        // Otherwise all done, or a short packet ended the transfer early.
    } else {
        USBD_STATUS urbStatus = urb->UrbHeader.Status;
        USBDriver_Trace(1, "* ReadWriteCompletion - failed with irp status = 0X%X", status);
        USBDriver_Trace(1, "* ReadWriteCompletion - failed with urb status = 0X%X", urbStatus);
        if (IsHostControllerError(urbStatus)) {
            if (read) {
                LONG count = InterlockedIncrement(&pipe->ReadErrors);
                USBDriver_Trace(1, "read Error %d", count);
            } else {
                LONG count = InterlockedIncrement(&pipe->WriteErrors);
                USBDriver_Trace(1, "write Error %d", count);
            }
        }
        // The bytes of the stages that did complete are in the caller's
        // buffer; report them rather than lose them.
        Irp->IoStatus.Information = rwContext->Numxfer;
    }

    USBDriver_Trace(2, "* rwContext->Numxfer = %d", rwContext->Numxfer);
    KIRQL oldIrql;
    KeAcquireSpinLock(&deviceExtension->PipeLock, &oldIrql);
    pipe->CurrentIrp = NULL;
    pipe->CurrentFile = NULL;
    KeReleaseSpinLock(&deviceExtension->PipeLock, oldIrql);
    __atomic_store_n(&pipe->IoPending, FALSE, __ATOMIC_SEQ_CST);
    KeSetEvent(&pipe->StagingDoneEvent, IO_NO_INCREMENT, FALSE);
    if (timed) {
        // The dispatch routine completes the request and frees the rest once
        // it sees Done: nothing here may touch either after the signal.
        PIO_REMOVE_LOCK removeLock = &deviceExtension->RemoveLock;
        KeSetEvent(&rwContext->Done, IO_NO_INCREMENT, FALSE);
        IoReleaseRemoveLock(removeLock, Irp);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    status = Irp->IoStatus.Status;
    ReleasePieces pieces = {rwContext, rwContext->Mdl, rwContext->Urb};
    ReleaseTransferPieces(pieces);
    USBDriver_Trace(2, "USBDriver_StagedReadWriteCompletionRoutine - ends");
    USBDriver_DecrementIoCount(DeviceObject);
    return status;
}

// ------------------------------------------------------------------ resets

// Ends every transfer the bus holds on the pipe (they complete cancelled).
NTSTATUS USBDriver_AbortPipe(PDEVICE_OBJECT DeviceObject, USBD_PIPE_HANDLE PipeHandle) {
    TraceScope scope("USBDriver_AbortPipe");
    PURB urb = (PURB)USBDriver_AllocatePool(NonPagedPool, sizeof(struct _URB_PIPE_REQUEST));
    if (urb == NULL) {
        USBDriver_Trace(1, "Insufficient resources to allocate the URB structure");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(urb, sizeof(struct _URB_PIPE_REQUEST));
    urb->UrbHeader.Length = (USHORT)sizeof(struct _URB_PIPE_REQUEST);
    urb->UrbHeader.Function = URB_FUNCTION_ABORT_PIPE;
    urb->UrbPipeRequest.PipeHandle = PipeHandle;
    NTSTATUS status = USBDriver_SubmitURB(DeviceObject, urb);
    USBDriver_FreePool(urb);
    USBDriver_Trace(2, "Exit - Status = 0x%X", status);
    return status;
}

// Before the handheld powers down: new transfers are refused already (the
// power state says so); those in progress are aborted and awaited. A
// transfer may be between its look at the power state and the bus, so the
// abort is repeated until no pipe has one.
VOID USBDriver_QuiesceTransfers(PDEVICE_OBJECT DeviceObject) {
    TraceScope scope("USBDriver_QuiesceTransfers");
    PDeviceExtension deviceExtension = (PDeviceExtension)DeviceObject->DeviceExtension;
    PPipeContext pipes = deviceExtension->PipeContexts;
    PUSBD_INTERFACE_INFORMATION interfaceInfo = deviceExtension->InterfaceInfo;
    if (pipes == NULL || interfaceInfo == NULL) {
        return;
    }
    for (;;) {
        LONG busy = -1;
        for (ULONG i = 0; i < deviceExtension->NumberOfPipes; ++i) {
            if (__atomic_load_n(&pipes[i].IoPending, __ATOMIC_SEQ_CST)) {
                busy = (LONG)i;
                USBDriver_Trace(3, "Aborting the transfer on pipe %d before powering down", i);
                USBDriver_AbortPipe(DeviceObject, interfaceInfo->Pipes[i].PipeHandle);
            }
        }
        if (busy < 0) {
            return;
        }
        LARGE_INTEGER poll;
        poll.QuadPart = -10 * MSECS_TO_HUND;
        KeWaitForSingleObject(&pipes[busy].StagingDoneEvent, Executive, KernelMode, FALSE, &poll);
    }
}

NTSTATUS USBDriver_ResetPipe(PDEVICE_OBJECT DeviceObject, PUSBD_PIPE_INFORMATION PipeInfo) {
    TraceScope scope("USBDriver_ResetPipe");
    USBDriver_Trace(4, "Reseting Pipe %d", PipeInfo->EndpointAddress);
    PURB urb = (PURB)USBDriver_AllocatePool(NonPagedPool, sizeof(struct _URB_PIPE_REQUEST));
    if (urb == NULL) {
        USBDriver_Trace(4, "Insufficient resources to allocate the URB structure");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(urb, sizeof(struct _URB_PIPE_REQUEST));
    urb->UrbHeader.Length = (USHORT)sizeof(struct _URB_PIPE_REQUEST);
    urb->UrbHeader.Function = URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL;
    urb->UrbPipeRequest.PipeHandle = PipeInfo->PipeHandle;
    NTSTATUS status = USBDriver_SubmitURB(DeviceObject, urb);
    USBDriver_FreePool(urb);
    USBDriver_Trace(2, "Exit - Status = 0x%X", status);
    return status;
}

NTSTATUS USBDriver_GetPortStatus(PDEVICE_OBJECT DeviceObject, PULONG PortStatus) {
    TraceScope scope("USBDriver_GetPortStatus");
    *PortStatus = 0;
    NTSTATUS status =
        USBDriver_SendDeviceIoRequest(DeviceObject, IOCTL_INTERNAL_USB_GET_PORT_STATUS, PortStatus);
    USBDriver_Trace(2, "Exit - Status = 0x%X", status);
    return status;
}

NTSTATUS USBDriver_ResetParentPort(PDEVICE_OBJECT DeviceObject) {
    TraceScope scope("USBDriver_ResetParentPort");
    NTSTATUS status = USBDriver_SendDeviceIoRequest(DeviceObject, IOCTL_INTERNAL_USB_RESET_PORT, NULL);
    USBDriver_Trace(2, "Exit - Status = 0x%X", status);
    return status;
}

NTSTATUS USBDriver_ResetDevice(PDEVICE_OBJECT DeviceObject) {
    TraceScope scope("USBDriver_ResetDevice");
    ULONG portStatus = 0;
    NTSTATUS status = USBDriver_GetPortStatus(DeviceObject, &portStatus);
    if (NT_SUCCESS(status) && !(portStatus & USBD_PORT_ENABLED) &&
        (portStatus & USBD_PORT_CONNECTED)) {
        USBDriver_Trace(4, "Device Will Reset");
        status = USBDriver_ResetParentPort(DeviceObject);
    }
    USBDriver_Trace(2, "Exit - Status = 0x%X", status);
    return status;
}
