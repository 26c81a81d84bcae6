// Control requests, the handheld's connection table (vendor requests 3 and 4)
// and the search for the stream preamble on handhelds that answer neither.
#include "corvousbd.h"

namespace {

// Both arrays are filled character by character and hold no terminating zero, so their sizeof is
// the exact number of bytes to compare: 4 here and 2 for the version. Together they form the
// 6-byte header that the preamble search strips before it stores the payload.
const char PreambleSignature[4] = {'V', 'N', 'D', 'R'};
const char PreambleVersion[2] = {'1', '0'};

// Traces an extended record: the connection count in byte 0, a flag in byte 1, a 16-bit reserved
// field, then 8-byte entries from offset 4. The caller must supply at least the 4 header bytes,
// since these are read without looking at length.
void TraceExtRecord(PUCHAR record, ULONG length) {
    USBDriver_Trace(4, "AreEndPointsGiven %x", record[1]);
    USBDriver_Trace(4, "wReserved1 %x", record[2] | (record[3] << 8));
    USBDriver_Trace(4, "No of Connections %x", record[0]);
    // The count comes from the handheld, so the loop is also bounded by the bytes present. With
    // length 20, entries 0 and 1 end at 12 and 20 and are traced; entry 2 would end at 28 and
    // stops the loop even if byte 0 says 5.
    for (ULONG i = 0; i < record[0] && 4 + 8 * i + 8 <= length; ++i) {
        PUCHAR entry = record + 4 + 8 * i;
        // The creator id is stored low byte first: 78 56 34 12 reads as 0x12345678. The top byte
        // is cast before the shift because a value of 0x80 or more would otherwise be shifted into
        // the sign bit of an int.
        ULONG creator = entry[0] | (entry[1] << 8) | (entry[2] << 16) | ((ULONG)entry[3] << 24);
        USBDriver_Trace(4, "creator id %x", creator);
        USBDriver_Trace(4, "port %x", entry[4]);
        USBDriver_Trace(4, "endpoints %x", entry[5]);
        USBDriver_Trace(4, "reserved %x", entry[6] | (entry[7] << 8));
    }
}

// Builds and submits one device-to-host vendor request with a value field of 0. The function
// argument selects the recipient, endpoint or interface, and index goes out as the request's index
// field. The caller owns the URB, which must have room for the vendor request structure.
NTSTATUS SendVendorRequest(PDEVICE_OBJECT DeviceObject, PURB urb, USHORT function, UCHAR request,
                           USHORT index, PUCHAR buffer, ULONG length) {
    // Clearing the URB here lets a caller pass the same one again for a second attempt without
    // carrying over status or length from the first.
    RtlZeroMemory(urb, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
    UsbBuildVendorRequest(urb, function, (USHORT)sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                          USBD_TRANSFER_DIRECTION_IN, 0, request, 0, index, buffer, NULL, length,
                          NULL);
    return USBDriver_SubmitURB(DeviceObject, urb);
}

}  // namespace

// Handles a device control request from start to finish: it takes an I/O reference, checks that
// the device accepts requests, checks write access for the codes that change state, runs the
// matching case and completes the IRP. The cases only set status and information; completion and
// the release of the reference happen once, after the switch.
NTSTATUS USBDriver_ProcessIOCTL(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    TraceScope scope("USBDriver_ProcessIOCTL");
    PDeviceExtension deviceExtension = (PDeviceExtension)DeviceObject->DeviceExtension;
    PIO_STACK_LOCATION irpStack = IoGetCurrentIrpStackLocation(Irp);

    Irp->IoStatus.Information = 0;
    // When no reference could be taken there is none to give back, so this exit completes the
    // request without a decrement. The later exits complete the request first and drop the
    // reference second.
    if (!NT_SUCCESS(USBDriver_IncrementIoCount(DeviceObject))) {
        return USBDriver_CompleteRequest(DeviceObject, Irp, STATUS_DELETE_PENDING, 0);
    }
    // Asked only once the reference is held, so the answer is acted on while the device is counted
    // as having I/O in progress.
    NTSTATUS refusal = USBDriver_IoRequestStatus(DeviceObject);
    if (!NT_SUCCESS(refusal)) {
        USBDriver_CompleteRequest(DeviceObject, Irp, refusal, 0);
        USBDriver_DecrementIoCount(DeviceObject);
        USBDriver_Trace(2, "Exit - Status = 0x%X", refusal);
        return refusal;
    }

    NTSTATUS status = STATUS_UNSUCCESSFUL;
    PFILE_OBJECT fileObject = irpStack->FileObject;
    // The context belongs to the open handle and may be absent, so later uses have to allow for
    // NULL.
    PFileContext context = fileObject != NULL ? (PFileContext)fileObject->FsContext : NULL;
    // Input and output share this one system buffer: the timeout setter reads from it, while the
    // queries write their answer over it. It can be NULL when the caller passed no buffers, hence
    // the NULL test in the cases that use it.
    PUCHAR buffer = (PUCHAR)Irp->AssociatedIrp.SystemBuffer;
    ULONG in = irpStack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG out = irpStack->Parameters.DeviceIoControl.OutputBufferLength;
    // The number of bytes the I/O manager copies back to the caller. It stays 0 unless a case has
    // filled the buffer, so a failed request returns no data.
    ULONG_PTR information = 0;
    USBDriver_Trace(4, "InputBufferLength = %ld, OutputBufferLength = %ld", in, out);
    ULONG code = irpStack->Parameters.DeviceIoControl.IoControlCode;

    // Requests that change device-wide state want a handle opened for
    // writing (interactive users have that, the sync software opens so).
    BOOLEAN changesState = code == IOCTL_CORVOUSBD_RESET_DEVICE || code == IOCTL_USB_RESET_DEVICE ||
                           code == IOCTL_CORVOUSBD_RESET_PIPE || code == IOCTL_USB_RESET_PIPE ||
                           code == IOCTL_USB_SET_TIMEOUTS;
    // A request without a file context counts as lacking write access. The cases for the listed
    // codes are therefore reached only with a context present.
    if (changesState && (context == NULL || !context->WriteAccess)) {
        USBDriver_Trace(2, "Control request 0x%X refused: handle not opened for writing", code);
        USBDriver_CompleteRequest(DeviceObject, Irp, STATUS_ACCESS_DENIED, 0);
        USBDriver_DecrementIoCount(DeviceObject);
        return STATUS_ACCESS_DENIED;
    }

    switch (irpStack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_CORVOUSBD_GET_CONFIG_DESCRIPTOR:
    case IOCTL_USB_GET_CONFIG_DESCRIPTOR: {
        USBDriver_Trace(2, "IOCTL_CORVOUSBD_GET_CONFIG_DESCRIPTOR / IOCTL_USB_GET_CONFIG_DESCRIPTOR");
        PUSB_CONFIGURATION_DESCRIPTOR descriptor = deviceExtension->ConfigurationDescriptor;
        // A missing descriptor or buffer is reported as an invalid parameter, a buffer that is too
        // small as a plain failure. The descriptor is copied whole, with the total length it
        // states for itself, or not at all.
        if (descriptor == NULL || buffer == NULL) {
            status = STATUS_INVALID_PARAMETER;
        } else if (descriptor->wTotalLength > out) {
            status = STATUS_UNSUCCESSFUL;
        } else {
            RtlCopyMemory(buffer, descriptor, descriptor->wTotalLength);
            information = descriptor->wTotalLength;
            status = STATUS_SUCCESS;
        }
        break;
    }
    case IOCTL_CORVOUSBD_RESET_DEVICE:
    case IOCTL_USB_RESET_DEVICE:
        USBDriver_Trace(2, "IOCTL_CORVOUSBD_RESET_DEVICE / IOCTL_USB_RESET_DEVICE");
        status = USBDriver_ResetDevice(DeviceObject);
        break;
    case IOCTL_CORVOUSBD_RESET_PIPE:
    case IOCTL_USB_RESET_PIPE: {
        USBDriver_Trace(2, "IOCTL_CORVOUSBD_RESET_PIPE / IOCTL_USB_RESET_PIPE");
        // A negative index means that the handle is not tied to a pipe, so there is nothing to
        // reset.
        LONG index = context != NULL ? context->PipeIndex : -1;
        if (index < 0) {
            status = STATUS_INVALID_PARAMETER;
        } else if (context->Generation !=
                       __atomic_load_n(&deviceExtension->ConfigGeneration, __ATOMIC_SEQ_CST) ||
                   deviceExtension->InterfaceInfo == NULL ||
                   (ULONG)index >= deviceExtension->NumberOfPipes) {
            // A handle from before a restart: its pipe is gone.
            status = STATUS_INVALID_HANDLE;
        } else {
            // The pipe's transfers end first, as a reset requires.
            PUSBD_PIPE_INFORMATION pipeInfo = &deviceExtension->InterfaceInfo->Pipes[index];
            USBDriver_AbortPipe(DeviceObject, pipeInfo->PipeHandle);
            USBDriver_ResetPipe(DeviceObject, pipeInfo);
            status = STATUS_SUCCESS;
        }
        break;
    }
    case IOCTL_CORVOUSBD_GET_AVAILABLE_BYTE:
    case IOCTL_USB_GET_AVAILABLE_BYTE:
        USBDriver_Trace(2, "IOCTL_CORVOUSBD_GET_AVAILABLE_BYTE / IOCTL_USB_GET_AVAILABLE_BYTE");
        if (buffer == NULL || out < sizeof(USHORT)) {
            status = STATUS_INVALID_BUFFER_SIZE;
        } else {
            // The answer is a fixed 1, written as a 16-bit value with the low byte first; the
            // device is not asked.
            buffer[0] = 1;
            buffer[1] = 0;
            information = sizeof(USHORT);
            status = STATUS_SUCCESS;
        }
        break;
    case IOCTL_CORVOUSBD_SUSPEND_DEVICE:
    case IOCTL_USB_SUSPEND_DEVICE:
        USBDriver_Trace(2, "IOCTL_CORVOUSBD_SUSPEND_DEVICE / IOCTL_USB_SUSPEND_DEVICE");
        status = USBDriver_SuspendDevice(DeviceObject);
        break;
    case IOCTL_CORVOUSBD_GET_CONNECTIONS:
    case IOCTL_USB_GET_CONNECTIONS: {
        USBDriver_Trace(2, "IOCTL_CORVOUSBD_GET_CONNECTIONS / IOCTL_USB_GET_CONNECTIONS");
        if (buffer == NULL || out < CORVO_SHORT_CONNECTION_SIZE) {
            status = STATUS_INVALID_BUFFER_SIZE;
            break;
        }
        // The default for handhelds this case cannot serve: those that answer no vendor request
        // and those that use the extended form. It also stands when the request itself fails, so
        // the caller doesn't see the detailed status.
        status = STATUS_DEVICE_DATA_ERROR;
        if (deviceExtension->VendorRequestsSupported && !deviceExtension->ExtendedConnectionInfo) {
            // The request asks for the record, not for the caller's buffer.
            ULONG length = CORVO_SHORT_CONNECTION_SIZE;
            // The record is fetched from the handheld each time and not taken from ConnectionInfo.
            // On return length holds the bytes received, which may be fewer than were asked for,
            // and that is what goes back to the caller.
            NTSTATUS requestStatus =
                USBDriver_GetDeviceConnectionInfo(DeviceObject, buffer, &length, TRUE);
            if (NT_SUCCESS(requestStatus)) {
                information = length;
                status = STATUS_SUCCESS;
            }
        }
        break;
    }
    case IOCTL_USB_GET_PORT_INFO: {
        USBDriver_Trace(2, "IOCTL_USB_GET_PORT_INFO");
        if (buffer == NULL || out < CORVO_EXT_CONNECTION_SIZE) {
            status = STATUS_INVALID_BUFFER_SIZE;
            break;
        }
        status = STATUS_DEVICE_DATA_ERROR;
        // A handheld known only by the short form has a ConnectionInfo record with a different
        // layout and size. Leaving here keeps the code below from copying it out as an extended
        // record.
        if (!deviceExtension->ExtendedConnectionInfo) {
            break;
        }
        if (deviceExtension->ConnectionInfo != NULL) {
            USBDriver_Trace(2, "Sending cached info");
            // A reply to request 4 is 20 bytes; a preamble payload block 64.
            ULONG held = deviceExtension->VendorRequestsSupported ? CORVO_EXT_CONNECTION_SIZE
                                                                  : CORVO_PREAMBLE_BLOCK_SIZE;
            // The copy is the smallest of the caller's buffer, a preamble block and what the
            // stored record holds. A 512-byte buffer gets 64 bytes of a preamble record but 20 of
            // a vendor reply; a 40-byte buffer gets 40 and 20. Without the last limit the copy
            // would read past the end of a 20-byte allocation.
            ULONG length = out < CORVO_PREAMBLE_BLOCK_SIZE ? out : CORVO_PREAMBLE_BLOCK_SIZE;
            if (length > held) {
                length = held;
            }
            RtlCopyMemory(buffer, deviceExtension->ConnectionInfo, length);
            information = length;
            TraceExtRecord(buffer, length);
            status = STATUS_SUCCESS;
        } else if (deviceExtension->VendorRequestsSupported) {
            USBDriver_Trace(2, "Sending connection request to the driver");
            // With no stored record the handheld is asked directly, and the reply lands in the
            // caller's system buffer. The size check above guarantees room for the 20 bytes
            // requested. The reply is not kept, so the next call asks again.
            ULONG length = CORVO_EXT_CONNECTION_SIZE;
            NTSTATUS requestStatus =
                USBDriver_GetDeviceConnectionInfo(DeviceObject, buffer, &length, FALSE);
            if (NT_SUCCESS(requestStatus)) {
                information = length;
                status = STATUS_SUCCESS;
            }
        }
        break;
    }
    case IOCTL_USB_GET_VENDOR_AND_PRODUCT_ID: {
        USBDriver_Trace(2, "IOCTL_USB_GET_VENDOR_AND_PRODUCT_ID");
        if (buffer == NULL || out < 2 * sizeof(ULONG) || deviceExtension->DeviceDescriptor == NULL) {
            status = STATUS_INVALID_BUFFER_SIZE;
        } else {
            // The descriptor holds 16-bit ids; each is widened to 32 bits, so the caller receives
            // 8 bytes, vendor first.
            ULONG ids[2] = {deviceExtension->DeviceDescriptor->idVendor,
                            deviceExtension->DeviceDescriptor->idProduct};
            RtlCopyMemory(buffer, ids, sizeof(ids));
            information = sizeof(ids);
            status = STATUS_SUCCESS;
        }
        break;
    }
    case IOCTL_USB_GET_TIMEOUTS: {
        USBDriver_Trace(2, "IOCTL_USB_GET_TIMEOUTS");
        if (buffer == NULL || out < 2 * sizeof(LONG)) {
            status = STATUS_INVALID_PARAMETER;
        } else {
            // Timeouts are kept as negative counts of 100 ns units, the form kernel waits take as
            // relative times. Dividing by the negative factor turns them back into positive
            // milliseconds.
            LONG values[2] = {(LONG)(deviceExtension->ReadTimeout.QuadPart / -MSECS_TO_HUND),
                              (LONG)(deviceExtension->WriteTimeout.QuadPart / -MSECS_TO_HUND)};
            RtlCopyMemory(buffer, values, sizeof(values));
            // Only what was written goes back to the user.
            information = sizeof(values);
            status = STATUS_SUCCESS;
        }
        break;
    }
    case IOCTL_USB_SET_TIMEOUTS: {
        USBDriver_Trace(2, "IOCTL_USB_SET_TIMEOUTS");
        if (buffer == NULL || in < 2 * sizeof(LONG)) {
            status = STATUS_INVALID_PARAMETER;
            break;
        }
        // The values are copied to locals before the output path can touch the shared buffer, and
        // the checks and the conversion below both work on this copy.
        LONG values[2];
        RtlCopyMemory(values, buffer, sizeof(values));
        // A negative value would become an absolute due time, a huge one a
        // thread held for weeks in a wait nothing can interrupt.
        if (values[0] < 0 || values[1] < 0 || values[0] > CORVO_MAX_TIMEOUT_MS ||
            values[1] > CORVO_MAX_TIMEOUT_MS) {
            USBDriver_Trace(2, "Timeouts out of range: %ld, %ld", values[0], values[1]);
            status = STATUS_INVALID_PARAMETER;
            break;
        }
        // Both values are checked and converted before either is stored, so a rejected pair leaves
        // the earlier timeouts in force.
        LONGLONG stored[2];
        for (int i = 0; i < 2; ++i) {
            // Values from 1 to 99 are raised to 100 ms, which is 1,000,000 units of 100 ns. A
            // caller that sets 30 therefore reads back 100. Zero is exempt and is stored as 0.
            if (values[i] != 0 && values[i] < 100) {
                stored[i] = -1000000;  // shortest timeout: 100 ms
            } else {
                stored[i] = (LONGLONG)values[i] * -MSECS_TO_HUND;
            }
        }
        deviceExtension->ReadTimeout.QuadPart = stored[0];
        deviceExtension->WriteTimeout.QuadPart = stored[1];
        USBDriver_Trace(2, "Setting Timeouts: Read = %ld", (LONG)stored[0]);
        USBDriver_Trace(2, "Setting Timeouts: Write = %ld", (LONG)stored[1]);
        information = 0;  // nothing to return
        status = STATUS_SUCCESS;
        break;
    }
    case IOCTL_USB_GET_IS_OVERLAP_SUPPORTED:
        USBDriver_Trace(2, "IOCTL_USB_GET_IS_OVERLAP_SUPPORTED");
        if (buffer == NULL || out < 1) {
            status = STATUS_INVALID_PARAMETER;
        } else {
            // A fixed one-byte yes, independent of the device and of the handle.
            buffer[0] = 1;
            information = 1;
            status = STATUS_SUCCESS;
        }
        break;
    default:
        USBDriver_Trace(3, "Unknown IOCTL request (0x%X)",
                        irpStack->Parameters.DeviceIoControl.IoControlCode);
        status = STATUS_INVALID_PARAMETER;
        break;
    }

    // The result goes into the IRP before completion, because the IRP must not be touched after
    // IoCompleteRequest. That is also why the trace and the return value use the local status.
    Irp->IoStatus.Status = status;
    Irp->IoStatus.Information = information;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    USBDriver_DecrementIoCount(DeviceObject);
    USBDriver_Trace(2, "Exit - Status = 0x%X", status);
    return status;
}

NTSTATUS USBDriver_SuspendDevice(PDEVICE_OBJECT DeviceObject) {
    TraceScope scope("USBDriver_SuspendDevice");
    NTSTATUS status = USBDriver_SelfSuspendOrActivate(DeviceObject, TRUE);
    USBDriver_Trace(2, "Exit - Status = 0x%X", status);
    return status;
}

// Fetches the connection table in the short or the extended form. Length is the room in Buffer on
// entry and the bytes received on success; on failure it is left as it was. The URB lives only for
// this call, while Buffer stays with the caller. A reply of zero bytes counts as a failure.
NTSTATUS USBDriver_GetDeviceConnectionInfo(PDEVICE_OBJECT DeviceObject, PUCHAR Buffer,
                                           PULONG Length, BOOLEAN ShortForm) {
    TraceScope scope("USBDriver_GetDeviceConnectionInfo");
    PDeviceExtension deviceExtension = (PDeviceExtension)DeviceObject->DeviceExtension;
    PURB urb = (PURB)USBDriver_AllocatePool(NonPagedPool,
                                            sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
    if (urb == NULL) {
        USBDriver_Trace(4, "Insufficient resources to allocate the URB structure");
        USBDriver_Trace(2, "Exit - Status = 0x%X", STATUS_INSUFFICIENT_RESOURCES);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    UCHAR request = ShortForm ? ConnectionInfoRequest : ExtConnectionInfoRequest;
    USBDriver_Trace(2, "Sending the vendor request to the endpoint");
    // The endpoint is tried first, with index 0. If that fails, the same request goes to the
    // interface, this time with the interface number as index. Length is not modified in between,
    // so both attempts ask for the same size.
    NTSTATUS status = SendVendorRequest(DeviceObject, urb, URB_FUNCTION_VENDOR_ENDPOINT, request, 0,
                                        Buffer, *Length);
    if (!NT_SUCCESS(status)) {
        USBDriver_Trace(2, "Sending the vendor request to the interface");
        status = SendVendorRequest(DeviceObject, urb, URB_FUNCTION_VENDOR_INTERFACE, request,
                                   deviceExtension->InterfaceNumber, Buffer, *Length);
    }
    // After the transfer this URB field holds the bytes actually moved, no longer the size that
    // was requested.
    ULONG received = urb->UrbControlVendorClassRequest.TransferBufferLength;
    USBDriver_Trace(2, "No of bytes received %d", received);
    // An empty reply carries no table, so it must not pass for success; GetConnectionInfo would
    // otherwise keep a zeroed record and mark vendor requests as supported.
    if (NT_SUCCESS(status) && received == 0) {
        status = STATUS_UNSUCCESSFUL;
    }
    if (!NT_SUCCESS(status)) {
        USBDriver_Trace(4, "FAILURE - status = 0x%X - URB status = 0x%X", status,
                        urb->UrbHeader.Status);
    } else {
        if (ShortForm) {
            // The short form is a 16-bit count, low byte first, followed by 2-byte entries of
            // function id and port.
            ULONG count = Buffer[0] | (Buffer[1] << 8);
            USBDriver_Trace(2, "Number of connections = 0x%X", count);
            // The count is the handheld's claim, so the bytes received limit the loop as well. A
            // 6-byte reply that claims 5 connections gives entries ending at 4 and 6; the third
            // would end at 8 and is not read.
            for (ULONG i = 0; i < count && 2 + 2 * i + 2 <= received; ++i) {
                USBDriver_Trace(2, "Function ID = 0x%X - port = 0x%X", Buffer[2 + 2 * i],
                                Buffer[3 + 2 * i]);
            }
        } else {
            USBDriver_Trace(2, "Number of connections = 0x%X", Buffer[0]);
            for (ULONG i = 0; i < Buffer[0] && 4 + 8 * i + 8 <= received; ++i) {
                PUCHAR entry = Buffer + 4 + 8 * i;
                ULONG creator =
                    entry[0] | (entry[1] << 8) | (entry[2] << 16) | ((ULONG)entry[3] << 24);
                USBDriver_Trace(2, "Creator ID = 0x%X - port = 0x%X", creator, entry[4]);
                // One byte holds both endpoint numbers, IN in the high half and OUT in the low
                // half: 0x12 means IN 1 and OUT 2.
                USBDriver_Trace(2, "IN Endpoint = 0x%2X - OUT Endpoint = 0x%2X", entry[5] >> 4,
                                entry[5] & 0x0F);
            }
        }
        *Length = received;
    }
    USBDriver_FreePool(urb);
    USBDriver_Trace(2, "Exit - Status = 0x%X", status);
    return status;
}

// Finds out which form of the table the handheld answers, extended first and then short, and
// records the outcome in the device extension for the control requests. Supported becomes TRUE
// only when one of them succeeded. On success the device extension takes over the record; on
// failure the record is freed here.
NTSTATUS USBDriver_GetConnectionInfo(PDEVICE_OBJECT DeviceObject, PBOOLEAN Supported) {
    TraceScope scope("USBDriver_GetConnectionInfo");
    PDeviceExtension deviceExtension = (PDeviceExtension)DeviceObject->DeviceExtension;
    *Supported = FALSE;

    PUCHAR record = (PUCHAR)USBDriver_AllocatePool(NonPagedPool, CORVO_EXT_CONNECTION_SIZE);
    if (record == NULL) {
        USBDriver_Trace(2, "Exit - Status = 0x%X", STATUS_INSUFFICIENT_RESOURCES);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Cleared first because a reply may be shorter than the record, and the control request later
    // copies the stored record out by its fixed size.
    RtlZeroMemory(record, CORVO_EXT_CONNECTION_SIZE);
    if (!NT_SUCCESS(USBDriver_IncrementIoCount(DeviceObject))) {
        USBDriver_FreePool(record);
        USBDriver_Trace(2, "Exit - Status = 0x%X", STATUS_DELETE_PENDING);
        return STATUS_DELETE_PENDING;
    }

    // A restart fetches the table again and replaces the previous one.
    if (deviceExtension->ConnectionInfo != NULL) {
        // The old record goes before the handheld is asked, and the pointer is cleared with it. If
        // both requests fail, ConnectionInfo stays NULL instead of pointing to freed memory or to
        // a table from before the restart.
        USBDriver_FreePool(deviceExtension->ConnectionInfo);
        deviceExtension->ConnectionInfo = NULL;
    }

    ULONG length = CORVO_EXT_CONNECTION_SIZE;
    NTSTATUS status = USBDriver_GetDeviceConnectionInfo(DeviceObject, record, &length, FALSE);
    if (NT_SUCCESS(status)) {
        // From here the record belongs to the device extension and must not be freed on this path.
        // The two flags tell the control requests that it is a 20-byte extended reply.
        deviceExtension->ConnectionInfo = record;
        deviceExtension->ExtendedConnectionInfo = 1;
        deviceExtension->VendorRequestsSupported = 1;
        *Supported = TRUE;
        USBDriver_DecrementIoCount(DeviceObject);
        USBDriver_Trace(2, "Exit - Status = 0x%X", status);
        return status;
    }

    // The extended request failed, so its record is replaced by one of the short size. The I/O
    // reference is kept across both attempts, which is why the allocation failure below has to
    // release it.
    USBDriver_FreePool(record);
    record = (PUCHAR)USBDriver_AllocatePool(NonPagedPool, CORVO_SHORT_CONNECTION_SIZE);
    if (record == NULL) {
        USBDriver_DecrementIoCount(DeviceObject);
        USBDriver_Trace(2, "Exit - Status = 0x%X", STATUS_INSUFFICIENT_RESOURCES);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(record, CORVO_SHORT_CONNECTION_SIZE);
    length = CORVO_SHORT_CONNECTION_SIZE;
    status = USBDriver_GetDeviceConnectionInfo(DeviceObject, record, &length, TRUE);
    USBDriver_DecrementIoCount(DeviceObject);
    if (NT_SUCCESS(status)) {
        deviceExtension->ConnectionInfo = record;
        // A cleared extended flag together with supported vendor requests is the combination under
        // which GET_CONNECTIONS queries the handheld.
        deviceExtension->ExtendedConnectionInfo = 0;
        deviceExtension->VendorRequestsSupported = 1;
        *Supported = TRUE;
    } else {
        deviceExtension->VendorRequestsSupported = 0;
        USBDriver_FreePool(record);
    }
    USBDriver_Trace(2, "Exit - Status = 0x%X", status);
    return status;
}

// Reads from each non-control IN pipe in turn, looking for a block that starts with the signature
// and version, and repeats the round with a longer timeout until one is found or the end value is
// passed. The payload of a matching block becomes ConnectionInfo. It needs InterfaceInfo to be
// set; without it nothing is read and the result is a failure.
NTSTATUS USBDriver_SearchStreamPreamble(PDEVICE_OBJECT DeviceObject) {
    TraceScope scope("USBDriver_SearchStreamPreamble");
    PDeviceExtension deviceExtension = (PDeviceExtension)DeviceObject->DeviceExtension;
    USBDriver_Trace(3, "Vendor requests not supported");
    PUCHAR buffer = (PUCHAR)USBDriver_AllocatePool(NonPagedPool, CORVO_PREAMBLE_BLOCK_SIZE);
    if (buffer == NULL) {
        USBDriver_Trace(2, "Exit - Status = 0x%X", STATUS_INSUFFICIENT_RESOURCES);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // With these defaults the rounds run at 100, 200 and 300 ms; the next step gives 400, which is
    // above the end value and ends the search. The registry values can change all three numbers,
    // and a start above the end means no round at all.
    ULONG startTimeout = 100;
    ULONG incrementTimeout = 100;
    ULONG endTimeout = 300;
    USBDriver_GetRegistryDword(CorvoParametersKey, WTEXT_("VndrReqStartTimeout"), &startTimeout);
    USBDriver_GetRegistryDword(CorvoParametersKey, WTEXT_("VndrReqIncrementTimeout"),
                               &incrementTimeout);
    USBDriver_GetRegistryDword(CorvoParametersKey, WTEXT_("VndrReqEndTimeout"), &endTimeout);
    USBDriver_Trace(2, "start timeout %ld", startTimeout);
    USBDriver_Trace(2, "end timeout %ld", endTimeout);
    USBDriver_Trace(2, "increment timeout %ld", incrementTimeout);

    NTSTATUS status = STATUS_UNSUCCESSFUL;
    BOOLEAN found = FALSE;
    PUSBD_INTERFACE_INFORMATION interfaceInfo = deviceExtension->InterfaceInfo;
    for (ULONG timeout = startTimeout; !found && interfaceInfo != NULL && timeout <= endTimeout;) {
        // Every candidate pipe gets its turn at the current timeout before the timeout grows, so a
        // silent pipe delays the others by one short wait per round and not by the longest one.
        for (ULONG i = 0; i < interfaceInfo->NumberOfPipes && !found; ++i) {
            PUSBD_PIPE_INFORMATION pipeInfo = &interfaceInfo->Pipes[i];
            if (pipeInfo->PipeType == UsbdPipeTypeControl ||
                !USB_ENDPOINT_DIRECTION_IN(pipeInfo->EndpointAddress)) {
                continue;
            }
            RtlZeroMemory(buffer, CORVO_PREAMBLE_BLOCK_SIZE);
            ULONG bytesRead = 0;
            status = USBDriver_GetConnectionInfoOverStreamPipes(
                DeviceObject, pipeInfo->EndpointAddress, buffer, CORVO_PREAMBLE_BLOCK_SIZE, timeout,
                &bytesRead);
            USBDriver_Trace(2, "NtStatus : %x, bytesRead %d", status, bytesRead);
            // Lack of memory ends the search at once. Other failures, such as a timeout or a pipe
            // error, only move it on to the next pipe.
            if (status == STATUS_INSUFFICIENT_RESOURCES) {
                USBDriver_FreePool(buffer);
                USBDriver_Trace(2, "Exit - Status = 0x%X", status);
                return status;
            }
            // The byte count is tested before each comparison, 4 for the signature and 6 with the
            // version. A 5-byte read that matches the signature is still rejected, because its
            // version is incomplete.
            if (!NT_SUCCESS(status) || bytesRead < sizeof(PreambleSignature) ||
                memcmp(buffer, PreambleSignature, sizeof(PreambleSignature)) != 0 ||
                bytesRead < sizeof(PreambleSignature) + sizeof(PreambleVersion) ||
                memcmp(buffer + 4, PreambleVersion, sizeof(PreambleVersion)) != 0) {
                continue;
            }
            USBDriver_Trace(2, "PREAMBLE SIGNATURE matched, length %d", 4);
            USBDriver_Trace(2, "PREAMBLE_VERSION matched, length %d", 2);
            PUCHAR record = (PUCHAR)USBDriver_AllocatePool(NonPagedPool, CORVO_PREAMBLE_BLOCK_SIZE);
            if (record == NULL) {
                USBDriver_FreePool(buffer);
                USBDriver_Trace(2, "Exit - Status = 0x%X", STATUS_INSUFFICIENT_RESOURCES);
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            RtlZeroMemory(record, CORVO_PREAMBLE_BLOCK_SIZE);
            // Only what follows the 6-byte header is kept. A full 64-byte block yields 58 bytes
            // and a read of exactly 6 yields none; the rest of the record stays zero, so a later
            // copy of all 64 bytes reads initialised memory.
            RtlCopyMemory(record, buffer + 6, bytesRead - 6);
            deviceExtension->ConnectionInfo = record;
            // Besides stating that vendor requests went unanswered, this value makes the port
            // information request treat the stored record as a 64-byte preamble block.
            deviceExtension->VendorRequestsSupported = 0;
            found = TRUE;
        }
        // An increment of 0, or one that would wrap past the end value, ends
        // the search after the last timeout not above the end value.
        if (incrementTimeout == 0 || timeout + incrementTimeout < timeout) {
            // For example, 0xFFFFFFF0 plus 0x20 wraps to 0x10, which would satisfy the loop
            // condition again and start the search over from a tiny timeout.
            break;
        }
        timeout += incrementTimeout;
    }
    USBDriver_FreePool(buffer);
    USBDriver_Trace(3, "ntStatus from USBDriver_GetConnectionInfoOverStreamPipes is %x", status);
    USBDriver_Trace(2, "Exit - Status = 0x%X", status);
    return status;
}

// Performs one read from an IN pipe and waits for it, at most TimeoutMs before cancelling. It
// never returns with the read outstanding, so Buffer, the IRP, the URB and the context can be
// released afterwards. BytesRead is 0 when the read failed. It blocks, so it must run where
// waiting is allowed.
NTSTATUS USBDriver_GetConnectionInfoOverStreamPipes(PDEVICE_OBJECT DeviceObject,
                                                    UCHAR EndpointAddress, PUCHAR Buffer,
                                                    ULONG Length, ULONG TimeoutMs,
                                                    PULONG BytesRead) {
    TraceScope scope("USBDriver_GetConnectionInfoOverStreamPipes");
    PDeviceExtension deviceExtension = (PDeviceExtension)DeviceObject->DeviceExtension;
    *BytesRead = 0;
    RtlZeroMemory(Buffer, Length);

    // Sized for the drivers below only, with no stack location for this driver. The completion
    // routine therefore cannot rely on its device object argument and takes the device from the
    // context.
    PIRP irp = IoAllocateIrp(deviceExtension->LowerDeviceObject->StackSize, FALSE);
    if (irp == NULL) {
        USBDriver_Trace(1, "IRP allocation unsuccessful");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    USBDriver_Trace(4, "IRP allocation successful");

    LONG index = USBDriver_GetPipeInformationIndex(DeviceObject, EndpointAddress);
    USBDriver_Trace(4, "index is %d; endPtAddress %x", index, EndpointAddress);
    if (index < 0) {
        USBDriver_Trace(4, "index is less than 0");
        IoFreeIrp(irp);
        return STATUS_UNSUCCESSFUL;
    }
    // The same index selects the driver's own state for the pipe and the bus driver's description
    // of it, so the two arrays have to stay in step.
    PPipeContext pipe = &deviceExtension->PipeContexts[index];
    PUSBD_PIPE_INFORMATION pipeInfo = &deviceExtension->InterfaceInfo->Pipes[index];
    // The search runs inside the start, before the device takes requests:
    // no handle can be using the pipe.
    KeResetEvent(&pipe->SingleUrbEvent);
    // Reads and clears the count in one step, so errors that the completion routine counted on
    // earlier reads are dealt with once. Any such error resets the pipe before it is used again,
    // and the whole device if the pipe reset fails.
    LONG errors = InterlockedExchange(&pipe->ReadErrors, 0);
    if (errors != 0) {
        USBDriver_Trace(2, "transfer Error is %d", errors);
        NTSTATUS resetStatus = USBDriver_ResetPipe(DeviceObject, pipeInfo);
        USBDriver_Trace(2, "Return value from reset pipe is %x", resetStatus);
        if (!NT_SUCCESS(resetStatus)) {
            USBDriver_ResetDevice(DeviceObject);
        }
    }
    // Looked at after the possible resets, since the URB below is built with the handle as it
    // stands then.
    if (pipeInfo->PipeHandle == NULL) {
        IoFreeIrp(irp);
        return STATUS_UNSUCCESSFUL;
    }

    PURB urb = (PURB)USBDriver_AllocatePool(NonPagedPool,
                                            sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER));
    PRwContext context = (PRwContext)USBDriver_AllocatePool(NonPagedPool, sizeof(RwContext));
    if (urb == NULL || context == NULL) {
        USBDriver_Trace(4, "pContext null");
        USBDriver_FreePool(urb);
        USBDriver_FreePool(context);
        IoFreeIrp(irp);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(urb, sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER));
    RtlZeroMemory(context, sizeof(RwContext));
    // The short-transfer flag lets a block smaller than Length complete as a success instead of as
    // an error.
    UsbBuildInterruptOrBulkTransferRequest(
        urb, (USHORT)sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER), pipeInfo->PipeHandle, Buffer,
        NULL, Length, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, NULL);
    // The completion routine finds the URB, the device and the pipe through this context, so it
    // must be filled before the IRP is sent.
    context->Urb = urb;
    context->DeviceObject = DeviceObject;
    context->PipeIndex = index;

    // The next location is the one the lower driver will see. A URB is submitted as an internal
    // device control request with the URB pointer in Argument1.
    PIO_STACK_LOCATION nextStack = IoGetNextIrpStackLocation(irp);
    nextStack->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    nextStack->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    nextStack->Parameters.Others.Argument1 = urb;
    // The three TRUE values call the routine on success, on error and on cancellation. All three
    // are needed: the waits below end only when the routine signals the event.
    IoSetCompletionRoutine(irp, USBDriver_SingleUrbCompletionRoutineForVendorRqs, context, TRUE,
                           TRUE, TRUE);
    // This thread holds the pending-I/O reference for the read and drops it
    // once the completion has been awaited, not the completion routine.
    if (!NT_SUCCESS(USBDriver_IncrementIoCount(DeviceObject))) {
        USBDriver_FreePool(urb);
        USBDriver_FreePool(context);
        IoFreeIrp(irp);
        return STATUS_DELETE_PENDING;
    }
    NTSTATUS status = IoCallDriver(deviceExtension->LowerDeviceObject, irp);
    USBDriver_Trace(2, "ntstatus from IoCallDriver is %x", status);
    USBDriver_Trace(2, "input timeout %ld", TimeoutMs);
    USBDriver_Trace(2, "value of MSECS_TO_HUND %ld", MSECS_TO_HUND);
    LARGE_INTEGER waitTime;
    // A negative value makes the wait relative to now; 100 ms corresponds to 1,000,000 units of
    // 100 ns.
    waitTime.QuadPart = (LONGLONG)TimeoutMs * -MSECS_TO_HUND;
    USBDriver_Trace(2, "read timeout value is %ld", (LONG)waitTime.QuadPart);

    if (status == STATUS_PENDING) {
        if (KeReadStateEvent(&pipe->SingleUrbEvent)) {
            USBDriver_Trace(2, "WON'T WAIT TIMEOUT EVENT...");
            // Success here means only that the read finished in time. If the transfer itself
            // failed, the completion routine has set Information to 0, so the caller must look at
            // the byte count as well, as the preamble search does.
            status = STATUS_SUCCESS;
        } else {
            // With a timeout of 0 this only looks; a read still outstanding is
            // cancelled and its completion awaited like any other.
            NTSTATUS waitStatus = KeWaitForSingleObject(&pipe->SingleUrbEvent, Executive,
                                                        KernelMode, FALSE, &waitTime);
            if (waitStatus == STATUS_TIMEOUT) {
                USBDriver_Trace(2, "Time out occured. Cancelling IRP...");
                // Cancelling is only a request; the lower driver may still be using the IRP, the
                // URB and the buffer. The second wait has no timeout for that reason: freeing them
                // before the completion has run would leave the driver writing to released memory.
                IoCancelIrp(irp);
                KeWaitForSingleObject(&pipe->SingleUrbEvent, Executive, KernelMode, FALSE, NULL);
                // A read the bus finished just as the time ran out keeps
                // what it brought.
                status = NT_SUCCESS(irp->IoStatus.Status) && irp->IoStatus.Information != 0
                             ? STATUS_SUCCESS
                             : STATUS_UNSUCCESSFUL;
            } else {
                status = STATUS_SUCCESS;
            }
        }
    } else {
        // The completion routine has run; it signalled the event already.
        KeWaitForSingleObject(&pipe->SingleUrbEvent, Executive, KernelMode, FALSE, NULL);
    }

    for (ULONG i = 0; i < 32 && i < Length; ++i) {
        USBDriver_Trace(2, "buffer %d :%x:", i, Buffer[i]);
    }
    USBDriver_Trace(2, "device Extension readtimeout %d", (LONG)deviceExtension->ReadTimeout.QuadPart);
    USBDriver_Trace(4, "return status is %x", status);
    *BytesRead = (ULONG)irp->IoStatus.Information;
    // Each path above has waited for the event, so the completion routine no longer needs these
    // objects. The IRP is freed only after its byte count has been read, and the I/O reference
    // goes last, once the read's resources are released.
    IoFreeIrp(irp);
    USBDriver_FreePool(urb);
    USBDriver_FreePool(context);
    USBDriver_DecrementIoCount(DeviceObject);
    USBDriver_Trace(2, "Exit - Status = 0x%X", status);
    return status;
}

// Runs when the lower driver finishes the read, possibly at raised IRQL, so it must not block. It
// counts pipe errors, stores the byte count in the IRP and wakes the reader, which owns the IRP,
// the URB and the context and frees them.
NTSTATUS USBDriver_SingleUrbCompletionRoutineForVendorRqs(PDEVICE_OBJECT DeviceObject, PIRP Irp,
                                                          PVOID Context) {
    (void)DeviceObject;
    TraceScope scope("USBDriver_SingleUrbCompletionRoutineForVendorRqs");
    PRwContext context = (PRwContext)Context;
    PDEVICE_OBJECT deviceObject = context->DeviceObject;
    PDeviceExtension deviceExtension = (PDeviceExtension)deviceObject->DeviceExtension;
    PURB urb = context->Urb;
    PPipeContext pipe = &deviceExtension->PipeContexts[context->PipeIndex];

    USBDriver_Trace(2, "TIMEOUT EVENT IS SIGNALED...");
    // No pending mark to pass on: the request is our own, allocated without
    // a stack location for us (marking it would write past its end), and it
    // goes back to the reader anyway.
    USBD_STATUS urbStatus = urb->UrbHeader.Status;
    USBDriver_Trace(2, "URB Status = 0x%08X", urbStatus);
    USBDriver_Trace(2, "IRP Status = 0x%08X", Irp->IoStatus.Status);
    ULONG code = (ULONG)urbStatus;
    // Only the listed URB statuses count as pipe errors and lead to a reset before the next read.
    // A cancelled transfer, USBD_STATUS_CANCELED (0xC0010000), is not among them, so a plain
    // timeout does not cause one.
    if ((code >= 0xC0000001 && code <= 0xC000000D) || code == 0xC000000F || code == 0xC0000010 ||
        code == 0xC0000030) {
        if (urb->UrbBulkOrInterruptTransfer.TransferFlags & USBD_TRANSFER_DIRECTION_IN) {
            // Interlocked because the reading thread takes and clears the same counter with an
            // exchange.
            InterlockedIncrement(&pipe->ReadErrors);
        } else {
            InterlockedIncrement(&pipe->WriteErrors);
        }
    }
    if (NT_SUCCESS(Irp->IoStatus.Status)) {
        USBDriver_Trace(2, "IRP success %x", Irp->IoStatus.Status);
    } else {
        USBDriver_Trace(2, "IRP failed %x", Irp->IoStatus.Status);
    }
    ULONG transferred = urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
    USBDriver_Trace(2, "URB transfer length %d ", transferred);
    // The length counts only if both the URB and the IRP succeeded; otherwise the reader sees 0
    // bytes. It travels in the IRP because the reader picks it up there after the wait.
    Irp->IoStatus.Information = USBD_SUCCESS(urbStatus) && NT_SUCCESS(Irp->IoStatus.Status) ? transferred : 0;
    USBDriver_Trace(2, "Bytes Transferred = %d", (ULONG)Irp->IoStatus.Information);
    // The last touch: once woken, the reader frees the request and its
    // context and may go on to removal and unload while this routine has not
    // yet returned, so nothing of the device (its I/O count) and no trace
    // line (which at this level would allocate the trace buffer anew) may
    // follow.
    KeSetEvent(&pipe->SingleUrbEvent, IO_NO_INCREMENT, FALSE);
    // Stops the I/O manager from processing the IRP any further. The reader may already have freed
    // it by now, and freeing it is the reader's task alone.
    return STATUS_MORE_PROCESSING_REQUIRED;
}
