// CorvoUSBD: the function driver of Corvo OS handhelds on USB. Shared
// records, driver-wide state and the routines the source files share.
#pragma once

#include "corvo_kernel.h"

// ------------------------------------------------------------ device state
typedef enum _DEVICE_PNP_STATE {
    Removed = 0,  // also a new device that has not been started yet
    Working = 1,
    Stopped = 2,
    RemovePending = 3,
    StopPending = 5
} DEVICE_PNP_STATE;

typedef struct _PipeContext {
    UCHAR PipeOpen;
    LONG volatile ReadErrors;
    LONG volatile WriteErrors;
    KEVENT StagingDoneEvent;
    KEVENT SingleUrbEvent;
    KTIMER StageTimer;
    UCHAR IoPending;
    // Under PipeLock: handles open on the pipe (PipeOpen while any is), and
    // the transfer in progress with the file it came through, so that the
    // handle's cleanup can cancel it.
    LONG OpenHandles;
    PIRP CurrentIrp;
    PFILE_OBJECT CurrentFile;
} PipeContext, *PPipeContext;

// One per handle (the file object's FsContext): which pipe of which
// configuration the handle was opened on. A handle never points into memory
// a restart replaces.
typedef struct _FileContext {
    LONG PipeIndex;         // -1: the device itself, without a pipe
    ULONG Generation;       // ConfigGeneration when the pipe was opened
    BOOLEAN Open;           // counted in OpenPipeCount and its pipe's OpenHandles
    BOOLEAN WriteAccess;    // the handle was opened for writing
} FileContext, *PFileContext;

#define CORVO_INTERFACE_NAME_CHARS 256

typedef struct _DeviceExtension {
    ULONG NumberOfPipes;
    PPipeContext PipeContexts;
    PDEVICE_OBJECT LowerDeviceObject;
    PDEVICE_OBJECT PhysicalDeviceObject;
    DEVICE_PNP_STATE DeviceState;
    DEVICE_POWER_STATE CurrentDevicePowerState;
    WCHAR CorvoInterfaceName[CORVO_INTERFACE_NAME_CHARS];
    WCHAR VeltrixInterfaceName[CORVO_INTERFACE_NAME_CHARS];
    LONG volatile PendingIoCount;
    PUSB_DEVICE_DESCRIPTOR DeviceDescriptor;
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor;
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    DEVICE_CAPABILITIES DeviceCapabilities;
    PUSBD_INTERFACE_INFORMATION InterfaceInfo;
    ULONG MaximumTransferSize;
    ULONG OpenPipeCount;
    KSPIN_LOCK IoCountLock;
    KEVENT RemoveEvent;
    KEVENT NoPendingIoEvent;
    KEVENT SelfPowerEvent;
    PIRP PowerIrp;
    // Cleared by the wait-wake's completion while system power requests
    // read it: USBDriver_ReadFlag / USBDriver_WriteFlag only.
    UCHAR EnabledForWakeup;
    UCHAR SelfPowerIrp;
    DEVICE_POWER_STATE PowerDownLevel;
    LARGE_INTEGER ReadTimeout;
    LARGE_INTEGER WriteTimeout;
    PUCHAR ConnectionInfo;
    UCHAR ExtendedConnectionInfo;
    UCHAR VendorRequestsSupported;
    UCHAR InterfaceNumber;
    // Held by every request, stage and power request the driver works on;
    // removal waits for it before the device object goes.
    IO_REMOVE_LOCK RemoveLock;
    // Guards the open counts, the transfers in progress, and the swap of
    // PipeContexts, NumberOfPipes and InterfaceInfo at start and stop, which
    // a close may meet at any time.
    KSPIN_LOCK PipeLock;
    // Changes whenever the pipes are replaced or deconfigured: handles
    // opened before are stale from then on.
    ULONG ConfigGeneration;
    // The stop deconfigures with this block: a stop never fails for memory.
    struct _URB_SELECT_CONFIGURATION StopUrb;
} DeviceExtension, *PDeviceExtension;

// One read or write in progress (a pool block).
typedef struct _RwContext {
    PURB Urb;
    PDEVICE_OBJECT DeviceObject;
    PMDL Mdl;
    LONG PipeIndex;
    ULONG Length;
    ULONG Numxfer;
    PVOID VirtualAddress;
    ULONG StageLength;
    // Stage timeout fixed when the transfer began (0: none). A timed
    // transfer's completion routine hands the request back to the waiting
    // dispatch routine through Done instead of letting it complete.
    LONGLONG Timeout;
    KEVENT Done;
    ULONG StageSize;  // largest stage: whole packets of the pipe
} RwContext, *PRwContext;

#define CORVO_VENDOR_ID 0x082D
#define CORVO_PAGE_SIZE 4096
#define CORVO_DEFAULT_TRANSFER_SIZE 4096
#define CORVO_MAX_TRANSFER_SIZE 65536  // largest bulk transfer we ask of the bus
#define CORVO_TRACE_BUFFER_SIZE 4096
#define CORVO_TRACE_LINE_SIZE 512
// The trace file goes back to its start at this size: tracing left on
// never fills the system disk.
#define CORVO_TRACE_FILE_LIMIT (4 * 1024 * 1024)
#define CORVO_POOL_TAG 0x6F76726F  // 'orvo'

// Vendor requests and the stream preamble.
#define ConnectionInfoRequest 3
#define ExtConnectionInfoRequest 4
#define CORVO_SHORT_CONNECTION_SIZE 18
#define CORVO_EXT_CONNECTION_SIZE 20
#define CORVO_PREAMBLE_BLOCK_SIZE 64

#define MSECS_TO_HUND 10000  // milliseconds to 100-ns units
#define CORVO_MAX_TIMEOUT_MS (10 * 60 * 1000)  // a stage waits ten minutes at most

// ------------------------------------------------------------ control codes
#define CORVO_IOCTL(Function) CTL_CODE(0x22, (Function), METHOD_BUFFERED, FILE_ANY_ACCESS)

#define IOCTL_CORVOUSBD_GET_CONFIG_DESCRIPTOR CORVO_IOCTL(0x000)
#define IOCTL_CORVOUSBD_RESET_DEVICE CORVO_IOCTL(0x001)
#define IOCTL_CORVOUSBD_RESET_PIPE CORVO_IOCTL(0x002)
#define IOCTL_CORVOUSBD_GET_AVAILABLE_BYTE CORVO_IOCTL(0x003)
#define IOCTL_CORVOUSBD_SUSPEND_DEVICE CORVO_IOCTL(0x004)
#define IOCTL_CORVOUSBD_GET_CONNECTIONS CORVO_IOCTL(0x009)

#define IOCTL_USB_GET_PORT_INFO CORVO_IOCTL(0x800)
#define IOCTL_USB_GET_VENDOR_AND_PRODUCT_ID CORVO_IOCTL(0x801)
#define IOCTL_USB_GET_TIMEOUTS CORVO_IOCTL(0x802)
#define IOCTL_USB_SET_TIMEOUTS CORVO_IOCTL(0x803)
#define IOCTL_USB_GET_IS_OVERLAP_SUPPORTED CORVO_IOCTL(0x804)
#define IOCTL_USB_GET_CONFIG_DESCRIPTOR CORVO_IOCTL(0x900)
#define IOCTL_USB_RESET_DEVICE CORVO_IOCTL(0x901)
#define IOCTL_USB_RESET_PIPE CORVO_IOCTL(0x902)
#define IOCTL_USB_GET_AVAILABLE_BYTE CORVO_IOCTL(0x903)
#define IOCTL_USB_SUSPEND_DEVICE CORVO_IOCTL(0x904)
#define IOCTL_USB_GET_CONNECTIONS CORVO_IOCTL(0x909)

// ------------------------------------------------------ driver-wide state
extern LONG DebugLevel;
extern LONG TraceToFile;
extern ULONG gExAllocCount;
extern LONG TraceDepth;
extern LONGLONG TraceFileOffset;
extern LONG TraceBufferFill;
extern PCHAR TraceBuffer;
// Non-executable pool and mappings where the system has them (Windows 8 and
// later); chosen at entry, so that the same image still loads on Windows 7.
extern POOL_TYPE CorvoPoolType;
extern ULONG CorvoMdlProtection;

extern const WCHAR CorvoParametersKey[];

// ------------------------------------------------------------------ tracing
VOID USBDriver_Trace(LONG Level, const char *Format, ...);
VOID USBDriver_TraceAssert(const char *Condition, const char *File, LONG Line);
// Frees the buffer of raised-level lines under its lock (at unload).
VOID USBDriver_FreeTraceBuffer();

// Traces a routine's name on entry and keeps TraceDepth for the nesting of
// the lines in between; the depth goes back on every exit path.
class TraceScope {
public:
    explicit TraceScope(const char *RoutineName);
    ~TraceScope();
    TraceScope(const TraceScope &) = delete;
    TraceScope &operator=(const TraceScope &) = delete;
};

#define CORVO_ASSERT(Condition, File, Line)              \
    do {                                                 \
        if (!(Condition)) {                              \
            USBDriver_TraceAssert(#Condition, File, Line); \
        }                                                \
    } while (0)

#define SOURCE_DRIVER_ENTRY "Sources\\USB_DriverEntry"
#define SOURCE_HANDLE_IOCTLS "Sources\\USB_HandleIOCTLs"
#define SOURCE_HANDLE_PNP "Sources\\USB_HandlePnP"
#define SOURCE_HANDLE_POWER "Sources\\USB_HandlePower"
#define SOURCE_READ_WRITE "Sources\\USB_ReadWrite"

// An atomic read of a counter that other threads change with interlocked
// operations.
inline LONG USBDriver_ReadLong(LONG volatile *Value) {
    return InterlockedCompareExchange(Value, 0, 0);
}

// Flags that one thread sets while others read them.
inline UCHAR USBDriver_ReadFlag(UCHAR *Flag) { return __atomic_load_n(Flag, __ATOMIC_SEQ_CST); }
inline VOID USBDriver_WriteFlag(UCHAR *Flag, UCHAR Value) {
    __atomic_store_n(Flag, Value, __ATOMIC_SEQ_CST);
}

// DeviceState changes under Plug and Play requests while other requests read
// it on other threads: every access is atomic.
inline DEVICE_PNP_STATE USBDriver_GetDeviceState(PDeviceExtension DeviceExtension) {
    DEVICE_PNP_STATE state;
    __atomic_load(&DeviceExtension->DeviceState, &state, __ATOMIC_SEQ_CST);
    return state;
}
inline VOID USBDriver_SetDeviceState(PDeviceExtension DeviceExtension, DEVICE_PNP_STATE State) {
    __atomic_store(&DeviceExtension->DeviceState, &State, __ATOMIC_SEQ_CST);
}

// The device power state changes in set-power requests and their completions
// while a wait-wake, a wake's activation or the driver's own suspend reads it
// on another thread: every access is atomic.
inline DEVICE_POWER_STATE USBDriver_GetPowerState(PDeviceExtension DeviceExtension) {
    DEVICE_POWER_STATE state;
    __atomic_load(&DeviceExtension->CurrentDevicePowerState, &state, __ATOMIC_SEQ_CST);
    return state;
}
inline VOID USBDriver_SetPowerState(PDeviceExtension DeviceExtension, DEVICE_POWER_STATE State) {
    __atomic_store(&DeviceExtension->CurrentDevicePowerState, &State, __ATOMIC_SEQ_CST);
}

// ------------------------------------------------------------------ entry
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);
NTSTATUS USBDriver_AddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject);
VOID USBDriver_Unload(PDRIVER_OBJECT DriverObject);
NTSTATUS USBDriver_CreateDeviceObject(PDRIVER_OBJECT DriverObject,
                                      PDEVICE_OBJECT PhysicalDeviceObject,
                                      PDEVICE_OBJECT *DeviceObject);
NTSTATUS USBDriver_QueryCapabilities(PDEVICE_OBJECT LowerDeviceObject,
                                     PDEVICE_CAPABILITIES DeviceCapabilities);
NTSTATUS USBDriver_SymbolicLink(PDEVICE_OBJECT PhysicalDeviceObject, const GUID *InterfaceGuid,
                                PUNICODE_STRING LinkName);
NTSTATUS USBDriver_ProcessSystemControlIRP(PDEVICE_OBJECT DeviceObject, PIRP Irp);

// ----------------------------------------------------------- shared routines
NTSTATUS USBDriver_IncrementIoCount(PDEVICE_OBJECT DeviceObject);
LONG USBDriver_DecrementIoCount(PDEVICE_OBJECT DeviceObject);
LONG USBDriver_CountDown(PDeviceExtension DeviceExtension);
BOOLEAN USBDriver_CanAcceptIoRequests(PDEVICE_OBJECT DeviceObject);
NTSTATUS USBDriver_IoRequestStatus(PDEVICE_OBJECT DeviceObject);
PVOID USBDriver_AllocatePool(POOL_TYPE PoolType, ULONG NumberOfBytes);
VOID USBDriver_FreePool(PVOID Block);
NTSTATUS USBDriver_CompleteRequest(PDEVICE_OBJECT DeviceObject, PIRP Irp, NTSTATUS Status,
                                   ULONG_PTR Information);
NTSTATUS USBDriver_ForwardAndWait(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS USBDriver_IrpCompletionRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
NTSTATUS USBDriver_SubmitURB(PDEVICE_OBJECT DeviceObject, PURB Urb);
NTSTATUS USBDriver_SendDeviceIoRequest(PDEVICE_OBJECT DeviceObject, ULONG IoControlCode,
                                       PVOID Argument);
BOOLEAN USBDriver_GetRegistryDword(PCWSTR RegPath, PCWSTR ValueName, PULONG Value);

// ------------------------------------------------------- Plug and Play, power
NTSTATUS USBDriver_ProcessPnpIRP(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS USBDriver_ProcessPowerIRP(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS USBDriver_StartDevice(PDEVICE_OBJECT DeviceObject);
NTSTATUS USBDriver_ConfigureDevice(PDEVICE_OBJECT DeviceObject);
NTSTATUS USBDriver_GetDescriptor(PDEVICE_OBJECT DeviceObject, UCHAR DescriptorType);
NTSTATUS USBDriver_SelectInterface(PDEVICE_OBJECT DeviceObject,
                                   PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor);
NTSTATUS USBDriver_StopDevice(PDEVICE_OBJECT DeviceObject);
NTSTATUS USBDriver_RemoveDevice(PDEVICE_OBJECT DeviceObject);
NTSTATUS USBDriver_AbortPipes(PDEVICE_OBJECT DeviceObject);
BOOLEAN USBDriver_SetDevicePowerState(PDEVICE_OBJECT DeviceObject, DEVICE_POWER_STATE State);
NTSTATUS USBDriver_SelfRequestPowerIrp(PDEVICE_OBJECT DeviceObject, DEVICE_POWER_STATE State);
NTSTATUS USBDriver_SelfSuspendOrActivate(PDEVICE_OBJECT DeviceObject, BOOLEAN fSuspend);
NTSTATUS USBDriver_PowerIrp_Complete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
VOID USBDriver_PoRequestCompletion(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction,
                                   POWER_STATE PowerState, PVOID Context,
                                   PIO_STATUS_BLOCK IoStatus);
VOID USBDriver_PoSelfRequestCompletion(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction,
                                       POWER_STATE PowerState, PVOID Context,
                                       PIO_STATUS_BLOCK IoStatus);
const char *USBDriver_DevicePowerStateName(ULONG State);
const char *USBDriver_SystemPowerStateName(ULONG State);

// ------------------------------------------------------------ control requests
NTSTATUS USBDriver_ProcessIOCTL(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS USBDriver_GetConnectionInfo(PDEVICE_OBJECT DeviceObject, PBOOLEAN Supported);
NTSTATUS USBDriver_GetDeviceConnectionInfo(PDEVICE_OBJECT DeviceObject, PUCHAR Buffer,
                                           PULONG Length, BOOLEAN ShortForm);
NTSTATUS USBDriver_SearchStreamPreamble(PDEVICE_OBJECT DeviceObject);
NTSTATUS USBDriver_GetConnectionInfoOverStreamPipes(PDEVICE_OBJECT DeviceObject,
                                                    UCHAR EndpointAddress, PUCHAR Buffer,
                                                    ULONG Length, ULONG TimeoutMs,
                                                    PULONG BytesRead);
NTSTATUS USBDriver_SingleUrbCompletionRoutineForVendorRqs(PDEVICE_OBJECT DeviceObject, PIRP Irp,
                                                          PVOID Context);
NTSTATUS USBDriver_SuspendDevice(PDEVICE_OBJECT DeviceObject);

// ------------------------------------------------------- pipes and transfers
NTSTATUS USBDriver_Create(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS USBDriver_Close(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS USBDriver_Cleanup(PDEVICE_OBJECT DeviceObject, PIRP Irp);
VOID USBDriver_CancelPipeTransfers(PDEVICE_OBJECT DeviceObject, PFILE_OBJECT FileObject, LONG PipeIndex);
NTSTATUS USBDriver_AbortPipe(PDEVICE_OBJECT DeviceObject, USBD_PIPE_HANDLE PipeHandle);
VOID USBDriver_QuiesceTransfers(PDEVICE_OBJECT DeviceObject);
NTSTATUS USBDriver_Read(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS USBDriver_Write(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS USBDriver_StagedReadWrite(PDEVICE_OBJECT DeviceObject, PIRP Irp, BOOLEAN Read);
NTSTATUS USBDriver_StagedReadWriteCompletionRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp,
                                                    PVOID Context);
UCHAR USBDriver_PipeWithName(PUNICODE_STRING FileName);
BOOLEAN USBDriver_CreateWantsWrite(PIO_STACK_LOCATION IrpStack);
LONG USBDriver_GetPipeIndexFromLegacyFileName(PDEVICE_OBJECT DeviceObject,
                                              PUNICODE_STRING FileName);
LONG USBDriver_GetPipeInformationIndex(PDEVICE_OBJECT DeviceObject, UCHAR EndpointAddress);
LONG USBDriver_SelectPipe(PDEVICE_OBJECT DeviceObject, PUNICODE_STRING FileName);
NTSTATUS USBDriver_ResetPipe(PDEVICE_OBJECT DeviceObject, PUSBD_PIPE_INFORMATION PipeInfo);
NTSTATUS USBDriver_ResetDevice(PDEVICE_OBJECT DeviceObject);
NTSTATUS USBDriver_GetPortStatus(PDEVICE_OBJECT DeviceObject, PULONG PortStatus);
NTSTATUS USBDriver_ResetParentPort(PDEVICE_OBJECT DeviceObject);
