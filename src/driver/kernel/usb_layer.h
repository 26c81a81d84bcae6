// The USB bus driver interface of our kernel layer: descriptors, USB request
// blocks (URBs), the bus driver's internal control requests and the USB bus
// library's helpers, with the names of usb.h, usb100.h, usbioctl.h and
// usbdlib.h.
#pragma once

// ------------------------------------------------------------- descriptors
#define USB_DEVICE_DESCRIPTOR_TYPE 0x01
#define USB_CONFIGURATION_DESCRIPTOR_TYPE 0x02
#define USB_STRING_DESCRIPTOR_TYPE 0x03
#define USB_INTERFACE_DESCRIPTOR_TYPE 0x04
#define USB_ENDPOINT_DESCRIPTOR_TYPE 0x05

// Bit 7 of bEndpointAddress carries the direction and the low four bits the endpoint number, so
// 0x81 is endpoint 1 IN and 0x01 is endpoint 1 OUT, two separate endpoints.
#define USB_ENDPOINT_DIRECTION_MASK 0x80
// Yields 0x80 rather than 1 for an IN endpoint, so test it as zero or nonzero and don't compare it
// with TRUE. The OUT form negates the masked bit and gives 0 or 1.
#define USB_ENDPOINT_DIRECTION_IN(x) ((x) & USB_ENDPOINT_DIRECTION_MASK)
#define USB_ENDPOINT_DIRECTION_OUT(x) (!((x) & USB_ENDPOINT_DIRECTION_MASK))
// These values occupy the low two bits of bmAttributes. Mask with 0x03 before comparing, because
// isochronous endpoints use higher bits too: 0x05 & 0x03 gives 1, isochronous.
#define USB_ENDPOINT_TYPE_CONTROL 0x00
#define USB_ENDPOINT_TYPE_ISOCHRONOUS 0x01
#define USB_ENDPOINT_TYPE_BULK 0x02
#define USB_ENDPOINT_TYPE_INTERRUPT 0x03

#pragma pack(push, 1)
// The two bytes that start each descriptor below. They let a parser step through a configuration
// block by adding bLength, skipping types it doesn't know. A bLength of zero would never advance,
// and one past the end of the block would overrun it, so check both before stepping.
typedef struct _USB_COMMON_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
} USB_COMMON_DESCRIPTOR, *PUSB_COMMON_DESCRIPTOR;

// Byte packing makes this match the 18 bytes the device sends.
typedef struct _USB_DEVICE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    USHORT bcdUSB;
    UCHAR bDeviceClass;
    UCHAR bDeviceSubClass;
    UCHAR bDeviceProtocol;
    UCHAR bMaxPacketSize0;
    USHORT idVendor;
    USHORT idProduct;
    USHORT bcdDevice;
    UCHAR iManufacturer;
    UCHAR iProduct;
    UCHAR iSerialNumber;
    UCHAR bNumConfigurations;
} USB_DEVICE_DESCRIPTOR, *PUSB_DEVICE_DESCRIPTOR;

// Takes 9 bytes on the wire. Without the packing, the USHORT would round sizeof up to 10 and the
// descriptor that follows would be read one byte late.
typedef struct _USB_CONFIGURATION_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    // Counts this descriptor plus the interface, endpoint and other descriptors that follow it.
    // The usual sequence is to read these 9 bytes first, then allocate wTotalLength bytes and
    // request the whole block.
    USHORT wTotalLength;
    UCHAR bNumInterfaces;
    UCHAR bConfigurationValue;
    UCHAR iConfiguration;
    UCHAR bmAttributes;
    UCHAR MaxPower;
} USB_CONFIGURATION_DESCRIPTOR, *PUSB_CONFIGURATION_DESCRIPTOR;

typedef struct _USB_INTERFACE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bInterfaceNumber;
    UCHAR bAlternateSetting;
    // Excludes the default control endpoint, so an interface that uses no other endpoint reports
    // 0.
    UCHAR bNumEndpoints;
    UCHAR bInterfaceClass;
    UCHAR bInterfaceSubClass;
    UCHAR bInterfaceProtocol;
    UCHAR iInterface;
} USB_INTERFACE_DESCRIPTOR, *PUSB_INTERFACE_DESCRIPTOR;

// Takes 7 bytes packed; natural alignment would pad it to 8 and break a walk based on sizeof.
typedef struct _USB_ENDPOINT_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bEndpointAddress;
    UCHAR bmAttributes;
    // Bits 0 to 10 hold the packet size. On high-speed periodic endpoints bits 11 and 12 add extra
    // transactions per microframe: 0x1400 means 1024 bytes with two extra transactions.
    USHORT wMaxPacketSize;
    UCHAR bInterval;
} USB_ENDPOINT_DESCRIPTOR, *PUSB_ENDPOINT_DESCRIPTOR;
#pragma pack(pop)

// -------------------------------------------------------------------- URBs
typedef LONG USBD_STATUS;
// Pipe, configuration and interface handles are opaque values handed out by the bus driver. They
// belong to the selected configuration, so don't keep using them after another one is selected.
typedef PVOID USBD_PIPE_HANDLE;
typedef PVOID USBD_CONFIGURATION_HANDLE;
typedef PVOID USBD_INTERFACE_HANDLE;

// Tests the sign bit through the signed type. USBD_STATUS_PENDING (0x40000000) therefore counts as
// success, while 0x80000300 and the 0xC codes are negative and fail.
#define USBD_SUCCESS(Status) ((USBD_STATUS)(Status) >= 0)
#define USBD_STATUS_SUCCESS ((USBD_STATUS)0x00000000L)
#define USBD_STATUS_PENDING ((USBD_STATUS)0x40000000L)
#define USBD_STATUS_CRC ((USBD_STATUS)0xC0000001L)
#define USBD_STATUS_BTSTUFF ((USBD_STATUS)0xC0000002L)
#define USBD_STATUS_DATA_TOGGLE_MISMATCH ((USBD_STATUS)0xC0000003L)
#define USBD_STATUS_STALL_PID ((USBD_STATUS)0xC0000004L)
#define USBD_STATUS_DEV_NOT_RESPONDING ((USBD_STATUS)0xC0000005L)
#define USBD_STATUS_PID_CHECK_FAILURE ((USBD_STATUS)0xC0000006L)
#define USBD_STATUS_UNEXPECTED_PID ((USBD_STATUS)0xC0000007L)
#define USBD_STATUS_DATA_OVERRUN ((USBD_STATUS)0xC0000008L)
#define USBD_STATUS_DATA_UNDERRUN ((USBD_STATUS)0xC0000009L)
#define USBD_STATUS_RESERVED1 ((USBD_STATUS)0xC000000AL)
#define USBD_STATUS_RESERVED2 ((USBD_STATUS)0xC000000BL)
#define USBD_STATUS_BUFFER_OVERRUN ((USBD_STATUS)0xC000000CL)
#define USBD_STATUS_BUFFER_UNDERRUN ((USBD_STATUS)0xC000000DL)
#define USBD_STATUS_NOT_ACCESSED ((USBD_STATUS)0xC000000FL)
#define USBD_STATUS_FIFO ((USBD_STATUS)0xC0000010L)
#define USBD_STATUS_ENDPOINT_HALTED ((USBD_STATUS)0xC0000030L)
#define USBD_STATUS_INVALID_PARAMETER ((USBD_STATUS)0x80000300L)
#define USBD_STATUS_DEVICE_GONE ((USBD_STATUS)0xC0007000L)
#define USBD_STATUS_CANCELED ((USBD_STATUS)0xC0010000L)

#define URB_FUNCTION_SELECT_CONFIGURATION 0x0000
#define URB_FUNCTION_SELECT_INTERFACE 0x0001
#define URB_FUNCTION_ABORT_PIPE 0x0002
#define URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER 0x0009
#define URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE 0x000B
#define URB_FUNCTION_VENDOR_DEVICE 0x0017
#define URB_FUNCTION_VENDOR_INTERFACE 0x0018
#define URB_FUNCTION_VENDOR_ENDPOINT 0x0019
#define URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL 0x001E

// Direction is bit 0 and the short-transfer permission is bit 1, so they combine with OR: an IN
// transfer that may return less than requested uses 1 | 2 = 3.
#define USBD_TRANSFER_DIRECTION_OUT 0
#define USBD_TRANSFER_DIRECTION_IN 1
#define USBD_SHORT_TRANSFER_OK 2

#define USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE 4096

// The order matches the USB_ENDPOINT_TYPE values 0 to 3, so the masked low bits of bmAttributes
// map directly to this enum. Reordering the members would break that.
typedef enum _USBD_PIPE_TYPE {
    UsbdPipeTypeControl,
    UsbdPipeTypeIsochronous,
    UsbdPipeTypeBulk,
    UsbdPipeTypeInterrupt
} USBD_PIPE_TYPE;

typedef struct _USBD_PIPE_INFORMATION {
    USHORT MaximumPacketSize;
    UCHAR EndpointAddress;
    UCHAR Interval;
    USBD_PIPE_TYPE PipeType;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG MaximumTransferSize;
    ULONG PipeFlags;
} USBD_PIPE_INFORMATION, *PUSBD_PIPE_INFORMATION;

// A variable-length record: Pipes is declared with one element but extends to NumberOfPipes.
// Length covers the whole record, so the next interface in a configuration request starts Length
// bytes further on. On x64 the fixed part and each pipe take 24 bytes, so three pipes need 96.
typedef struct _USBD_INTERFACE_INFORMATION {
    USHORT Length;
    UCHAR InterfaceNumber;
    UCHAR AlternateSetting;
    UCHAR Class;
    UCHAR SubClass;
    UCHAR Protocol;
    UCHAR Reserved;
    USBD_INTERFACE_HANDLE InterfaceHandle;
    ULONG NumberOfPipes;
    USBD_PIPE_INFORMATION Pipes[1];
} USBD_INTERFACE_INFORMATION, *PUSBD_INTERFACE_INFORMATION;

// First member of every request structure below, so Function, Length and Status can be read
// through UrbHeader whichever request the union holds.
struct _URB_HEADER {
    USHORT Length;
    USHORT Function;
    USBD_STATUS Status;
    PVOID UsbdDeviceHandle;
    ULONG UsbdFlags;
};

// Working space for the host controller driver while a transfer is in progress; clients leave it
// alone.
struct _URB_HCD_AREA {
    PVOID Reserved8[8];
};

// Interface is the first of possibly several variable-length records laid end to end, so sizeof
// covers one interface with one pipe. A null ConfigurationDescriptor asks for the device to be
// unconfigured.
struct _URB_SELECT_CONFIGURATION {
    struct _URB_HEADER Hdr;
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor;
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface;
};

// Carries the requests that name just a pipe, such as abort and reset with stall clearing.
struct _URB_PIPE_REQUEST {
    struct _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG Reserved;
};

struct _URB_BULK_OR_INTERRUPT_TRANSFER {
    struct _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    // Works in both directions: the caller gives the buffer size and the bus driver replaces it
    // with the bytes actually transferred. Set it again before reusing the URB.
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    union _URB *UrbLink;
    struct _URB_HCD_AREA hca;
};

// The length, buffer, MDL, link and hca fields sit at the same offsets as in the bulk and vendor
// structures. The reserved members keep that alignment, so don't remove them.
struct _URB_CONTROL_DESCRIPTOR_REQUEST {
    struct _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG Reserved0;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    union _URB *UrbLink;
    struct _URB_HCD_AREA hca;
    USHORT Reserved1;
    UCHAR Index;
    UCHAR DescriptorType;
    USHORT LanguageId;
    USHORT Reserved2;
};

struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST {
    struct _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    union _URB *UrbLink;
    struct _URB_HCD_AREA hca;
    UCHAR RequestTypeReservedBits;
    UCHAR Request;
    USHORT Value;
    USHORT Index;
    USHORT Reserved1;
};

// Its size is that of the largest fixed member, which isn't enough for every configuration
// request. On x64 the union takes 136 bytes, but one interface with four pipes needs 160, so size
// those requests with the macro below.
typedef union _URB {
    struct _URB_HEADER UrbHeader;
    struct _URB_SELECT_CONFIGURATION UrbSelectConfiguration;
    struct _URB_PIPE_REQUEST UrbPipeRequest;
    struct _URB_BULK_OR_INTERRUPT_TRANSFER UrbBulkOrInterruptTransfer;
    struct _URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
    struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST UrbControlVendorClassRequest;
} URB, *PURB;

// The base structure already holds one interface, and each interface record already holds one
// pipe, hence the two subtractions. On x64, two interfaces with five pipes in total give 88 + 1 *
// 48 + 3 * 24 = 208 bytes.
#define GET_SELECT_CONFIGURATION_REQUEST_SIZE(totalInterfaces, totalPipes)           \
    (sizeof(struct _URB_SELECT_CONFIGURATION) +                                    \
     ((totalInterfaces - 1) * sizeof(USBD_INTERFACE_INFORMATION)) +                \
     ((totalPipes - totalInterfaces) * sizeof(USBD_PIPE_INFORMATION)))

// Fills in just the listed fields and leaves Status, the device handle, UsbdFlags and hca as they
// were, so zero a new URB first. The urb argument is expanded in each assignment and must have no
// side effects.
#define UsbBuildInterruptOrBulkTransferRequest(urb, length, pipeHandle, transferBuffer,      \
                                               transferBufferMDL, transferBufferLength,     \
                                               transferFlags, link)                          \
    {                                                                                        \
        (urb)->UrbHeader.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;                 \
        (urb)->UrbHeader.Length = (length);                                                  \
        (urb)->UrbBulkOrInterruptTransfer.PipeHandle = (pipeHandle);                         \
        (urb)->UrbBulkOrInterruptTransfer.TransferBufferLength = (transferBufferLength);     \
        (urb)->UrbBulkOrInterruptTransfer.TransferBufferMDL = (transferBufferMDL);           \
        (urb)->UrbBulkOrInterruptTransfer.TransferBuffer = (transferBuffer);                 \
        (urb)->UrbBulkOrInterruptTransfer.TransferFlags = (transferFlags);                   \
        (urb)->UrbBulkOrInterruptTransfer.UrbLink = (link);                                  \
    }

#define UsbBuildGetDescriptorRequest(urb, length, descriptorType, descriptorIndex, languageId, \
                                     transferBuffer, transferBufferMDL, transferBufferLength,   \
                                     link)                                                       \
    {                                                                                            \
        (urb)->UrbHeader.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;                     \
        (urb)->UrbHeader.Length = (length);                                                      \
        (urb)->UrbControlDescriptorRequest.TransferBufferLength = (transferBufferLength);        \
        (urb)->UrbControlDescriptorRequest.TransferBufferMDL = (transferBufferMDL);              \
        (urb)->UrbControlDescriptorRequest.TransferBuffer = (transferBuffer);                    \
        (urb)->UrbControlDescriptorRequest.DescriptorType = (descriptorType);                    \
        (urb)->UrbControlDescriptorRequest.Index = (descriptorIndex);                            \
        (urb)->UrbControlDescriptorRequest.LanguageId = (languageId);                            \
        (urb)->UrbControlDescriptorRequest.UrbLink = (link);                                     \
    }

// Sets the header and descriptor but no interface records. The caller must still fill in each
// record's Length, InterfaceNumber and AlternateSetting before submitting.
#define UsbBuildSelectConfigurationRequest(urb, length, configurationDescriptor)          \
    {                                                                                     \
        (urb)->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;                    \
        (urb)->UrbHeader.Length = (length);                                               \
        (urb)->UrbSelectConfiguration.ConfigurationDescriptor = (configurationDescriptor); \
    }

// cmd picks the recipient through one of the URB_FUNCTION_VENDOR codes, while the direction comes
// from transferFlags. A request without a data stage passes a zero length and null buffers.
#define UsbBuildVendorRequest(urb, cmd, length, transferFlags, reservedbits, request, value,    \
                              index, transferBuffer, transferBufferMDL, transferBufferLength,  \
                              link)                                                             \
    {                                                                                           \
        (urb)->UrbHeader.Function = cmd;                                                        \
        (urb)->UrbHeader.Length = (length);                                                     \
        (urb)->UrbControlVendorClassRequest.TransferBufferLength = (transferBufferLength);      \
        (urb)->UrbControlVendorClassRequest.TransferBufferMDL = (transferBufferMDL);            \
        (urb)->UrbControlVendorClassRequest.TransferBuffer = (transferBuffer);                  \
        (urb)->UrbControlVendorClassRequest.RequestTypeReservedBits = (reservedbits);           \
        (urb)->UrbControlVendorClassRequest.Request = (request);                                \
        (urb)->UrbControlVendorClassRequest.Value = (value);                                    \
        (urb)->UrbControlVendorClassRequest.Index = (index);                                    \
        (urb)->UrbControlVendorClassRequest.TransferFlags = (transferFlags);                    \
        (urb)->UrbControlVendorClassRequest.UrbLink = (link);                                   \
    }

// The USB bus library (usbd.sys).
PURB USBD_CreateConfigurationRequest(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                     PUSHORT Siz);
// A criterion of -1 matches anything. The search begins at StartPosition, which must lie within
// the configuration block, and returns null when nothing matches. The result points into the
// caller's block, so it lasts no longer than that buffer.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor, PVOID StartPosition,
    LONG InterfaceNumber, LONG AlternateSetting, LONG InterfaceClass, LONG InterfaceSubClass,
    LONG InterfaceProtocol);

// ------------------------------------------- internal bus driver requests
#define FILE_DEVICE_USB FILE_DEVICE_UNKNOWN
#define USB_SUBMIT_URB 0
#define USB_RESET_PORT 1
#define USB_GET_PORT_STATUS 4
// Works out to 0x220003: device type 0x22 in the high word, function 0 shifted left by 2, and
// METHOD_NEITHER as 3. It travels in an internal device control IRP whose
// Parameters.Others.Argument1 points to the URB, which must stay valid until the IRP completes.
#define IOCTL_INTERNAL_USB_SUBMIT_URB \
    CTL_CODE(FILE_DEVICE_USB, USB_SUBMIT_URB, METHOD_NEITHER, FILE_ANY_ACCESS)
#define IOCTL_INTERNAL_USB_RESET_PORT \
    CTL_CODE(FILE_DEVICE_USB, USB_RESET_PORT, METHOD_NEITHER, FILE_ANY_ACCESS)
// Argument1 points to a ULONG that receives the USBD_PORT bits.
#define IOCTL_INTERNAL_USB_GET_PORT_STATUS \
    CTL_CODE(FILE_DEVICE_USB, USB_GET_PORT_STATUS, METHOD_NEITHER, FILE_ANY_ACCESS)

// The port bits are independent, so test each with a mask: 3 means connected and enabled, while 2
// means a device is attached but its port is disabled.
#define USBD_PORT_ENABLED 0x00000001
#define USBD_PORT_CONNECTED 0x00000002
