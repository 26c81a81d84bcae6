// Our kernel layer: the part of the Windows kernel, I/O manager, power
// manager and USB bus interface that CorvoUSBD uses, declared with the
// kernel's own names, types and semantics. driver/sim gives it a body in user
// space. Names and signatures follow the real driver headers; where the two
// disagree, this file is the one to fix.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <stdarg.h>

// ---------------------------------------------------------------- base types
typedef void VOID, *PVOID;
typedef char CHAR, *PCHAR;
typedef const char *PCSTR;
typedef unsigned char UCHAR, *PUCHAR;
typedef int16_t SHORT, CSHORT;
typedef uint16_t USHORT, *PUSHORT;
// Fixed at 32 bits because Windows keeps long at 32 bits on x64 too, while other 64-bit hosts
// often make it 64; a plain long would change structure layouts and the sign test in NT_SUCCESS.
typedef int32_t LONG, *PLONG;
typedef uint32_t ULONG, *PULONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG, ULONG64;
typedef uintptr_t ULONG_PTR, *PULONG_PTR;
// One byte wide, so a wider value is cut when stored: (BOOLEAN)0x100 is 0. Compare a masked bit
// with zero before keeping it as a flag.
typedef UCHAR BOOLEAN, *PBOOLEAN;
typedef char16_t WCHAR, *PWCHAR, *PWSTR;
typedef const WCHAR *PCWSTR;
typedef LONG NTSTATUS;
typedef ULONG ACCESS_MASK;
typedef PVOID HANDLE, *PHANDLE;
typedef UCHAR KIRQL, *PKIRQL;
typedef CHAR KPROCESSOR_MODE;
typedef ULONG_PTR KSPIN_LOCK, *PKSPIN_LOCK;

#define TRUE 1
#define FALSE 0
#define IN
#define OUT
#define OPTIONAL
#define NTAPI

// Wide literals: 16-bit characters on both builds.
#define WTEXT_(s) u##s

// The halves overlay QuadPart in little-endian order, low part first. A QuadPart of -10000 reads
// as LowPart 0xFFFFD8F0 and HighPart -1.
typedef union _LARGE_INTEGER {
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

// Three characters give a Length of 6, so divide by sizeof(WCHAR) to get a count. Buffer need not
// end in a zero, so code must go by Length.
typedef struct _UNICODE_STRING {
    USHORT Length;         // bytes, without a terminator
    USHORT MaximumLength;  // bytes
    PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef const UNICODE_STRING *PCUNICODE_STRING;

typedef struct _GUID {
    ULONG Data1;
    USHORT Data2;
    USHORT Data3;
    UCHAR Data4[8];
} GUID;

typedef struct _LIST_ENTRY {
    struct _LIST_ENTRY *Flink;
    struct _LIST_ENTRY *Blink;
} LIST_ENTRY, *PLIST_ENTRY;

// Tests the sign bit, so informational codes pass as well: STATUS_PENDING (0x103) and
// STATUS_TIMEOUT (0x102) count as success, while STATUS_DEVICE_BUSY is negative and does not.
// Where those differ from a finished request, compare the value itself.
#define NT_SUCCESS(Status) (((NTSTATUS)(Status)) >= 0)

// ------------------------------------------------------------------ statuses
#define STATUS_SUCCESS ((NTSTATUS)0x00000000L)
#define STATUS_WAIT_0 ((NTSTATUS)0x00000000L)
#define STATUS_WAIT_1 ((NTSTATUS)0x00000001L)
#define STATUS_TIMEOUT ((NTSTATUS)0x00000102L)
// The cast matters where long has 64 bits: the bare literal would be positive there, and narrowing
// it to 32 bits gives -2147483631, which NT_SUCCESS rejects.
#define STATUS_DEVICE_BUSY ((NTSTATUS)0x80000011L)
#define STATUS_PENDING ((NTSTATUS)0x00000103L)
// Returned from a completion routine, this stops the completion and leaves the IRP with the
// driver, which must complete it later. SystemPowerIrpComplete holds the system request this way
// until USBDriver_PoRequestCompletion ends it.
#define STATUS_MORE_PROCESSING_REQUIRED ((NTSTATUS)0xC0000016L)
#define STATUS_UNSUCCESSFUL ((NTSTATUS)0xC0000001L)
#define STATUS_NOT_IMPLEMENTED ((NTSTATUS)0xC0000002L)
#define STATUS_INVALID_HANDLE ((NTSTATUS)0xC0000008L)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000DL)
#define STATUS_INVALID_DEVICE_REQUEST ((NTSTATUS)0xC0000010L)
#define STATUS_OBJECT_NAME_INVALID ((NTSTATUS)0xC0000033L)
#define STATUS_OBJECT_NAME_NOT_FOUND ((NTSTATUS)0xC0000034L)
#define STATUS_OBJECT_NAME_COLLISION ((NTSTATUS)0xC0000035L)
#define STATUS_DELETE_PENDING ((NTSTATUS)0xC0000056L)
#define STATUS_INSUFFICIENT_RESOURCES ((NTSTATUS)0xC000009AL)
#define STATUS_DEVICE_DATA_ERROR ((NTSTATUS)0xC000009CL)
#define STATUS_DEVICE_NOT_CONNECTED ((NTSTATUS)0xC000009DL)
#define STATUS_PIPE_BUSY ((NTSTATUS)0xC00000AEL)
#define STATUS_NOT_SUPPORTED ((NTSTATUS)0xC00000BBL)
#define STATUS_CANCELLED ((NTSTATUS)0xC0000120L)
#define STATUS_INVALID_DEVICE_STATE ((NTSTATUS)0xC0000184L)
#define STATUS_INVALID_BUFFER_SIZE ((NTSTATUS)0xC0000206L)
#define STATUS_NO_SUCH_DEVICE ((NTSTATUS)0xC000000EL)
#define STATUS_ACCESS_DENIED ((NTSTATUS)0xC0000022L)
#define STATUS_POWER_STATE_INVALID ((NTSTATUS)0xC00002D3L)
#define STATUS_DEVICE_NOT_READY ((NTSTATUS)0xC00000A3L)

// ------------------------------------------------------------ interrupt level
#define PASSIVE_LEVEL 0
#define APC_LEVEL 1
// At this level or above a thread must not block or touch pageable memory.
#define DISPATCH_LEVEL 2
#define HIGH_LEVEL 15

KIRQL KeGetCurrentIrql(void);
// Normal kernel APCs (completion of a thread's requests) wait while the
// thread is inside a critical region.
VOID KeEnterCriticalRegion(void);
VOID KeLeaveCriticalRegion(void);
BOOLEAN KeAreApcsDisabled(void);
VOID KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql);
VOID KeLowerIrql(KIRQL NewIrql);

// ------------------------------------------------------------ interlocked ops
inline LONG InterlockedIncrement(LONG volatile *Addend) {
    // Gives the value after the addition, so the caller that raises a counter from 0 sees 1.
    return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile *Addend) {
    // Gives the value after the subtraction; of several threads dropping a count, just the one
    // that receives 0 took the last reference.
    return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(LONG volatile *Target, LONG Value) {
    // Gives the value that was there before, so a caller can tell whether it was the one to change
    // it.
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedExchangePointer(PVOID volatile *Target, PVOID Value) {
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile *Destination, PVOID Exchange,
                                               PVOID Comparand) {
    // When the values differ, the builtin writes the current content of Destination into
    // Comparand; when they match, Comparand already equals the old content. Returning Comparand
    // therefore yields the old pointer in both cases. The false asks for the strong form, which
    // does not fail without a mismatch.
    __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return Comparand;
}
inline LONG InterlockedCompareExchange(LONG volatile *Destination, LONG Exchange, LONG Comparand) {
    // With 5 stored, Exchange 9 and Comparand 5, this stores 9 and returns 5. With 7 stored it
    // leaves 7 and returns 7. The caller knows it won when the result equals the Comparand it
    // passed.
    __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return Comparand;
}

// -------------------------------------------------------------------- memory
#define RtlZeroMemory(Destination, Length) memset((Destination), 0, (Length))
// This is memcpy, so source and destination must not overlap.
#define RtlCopyMemory(Destination, Source, Length) memcpy((Destination), (Source), (Length))
// The kernel's argument order is length, then fill byte, the reverse of memset; the macro swaps
// them.
#define RtlFillMemory(Destination, Length, Fill) memset((Destination), (Fill), (Length))

// NonPagedPool is executable; NonPagedPoolNx (Windows 8 and later) is not.
typedef enum _POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolNx = 512 } POOL_TYPE;

// Returns NULL when no memory is left, and the block's content is undefined until the caller fills
// it. Paged pool must not be asked for or touched at DISPATCH_LEVEL.
PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, size_t NumberOfBytes, ULONG Tag);
VOID ExFreePoolWithTag(PVOID P, ULONG Tag);
VOID ExFreePool(PVOID P);

// ----------------------------------------------------------------- spin locks
VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock);
// Raises the caller to DISPATCH_LEVEL and stores the former level in OldIrql, which must be handed
// to KeReleaseSpinLock. No waiting is allowed while the lock is held, and taking it twice on one
// thread deadlocks.
VOID KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql);
VOID KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql);

// ------------------------------------------------------- dispatcher objects
typedef struct _DISPATCHER_HEADER {
    UCHAR Type;  // EventNotificationObject, EventSynchronizationObject, TimerNotificationObject
    UCHAR Inserted;  // timers: queued on the timer list
    UCHAR Spare[2];
    LONG SignalState;
    LIST_ENTRY WaitListHead;
} DISPATCHER_HEADER;

// A notification event stays signalled until it is reset and releases every waiter; a
// synchronization event releases one waiter and resets itself. USBDriver_SelfRequestPowerIrp
// resets its event before each request because it would otherwise see the previous signal.
typedef enum _EVENT_TYPE { NotificationEvent, SynchronizationEvent } EVENT_TYPE;

// The header comes first here and in KTIMER, so the wait functions can take either object as a
// PVOID and treat it as a dispatcher header.
typedef struct _KEVENT {
    DISPATCHER_HEADER Header;
} KEVENT, *PKEVENT, *PRKEVENT;

typedef struct _KDPC *PKDPC;

typedef struct _KTIMER {
    DISPATCHER_HEADER Header;
    LARGE_INTEGER DueTime;  // absolute, in 100-ns units of the kernel clock
    LIST_ENTRY TimerListEntry;
    PKDPC Dpc;
    LONG Period;
} KTIMER, *PKTIMER;

typedef enum _KWAIT_REASON { Executive = 0 } KWAIT_REASON;
#define KernelMode 0
#define UserMode 1
typedef enum _WAIT_TYPE { WaitAll, WaitAny } WAIT_TYPE;
typedef struct _KWAIT_BLOCK *PKWAIT_BLOCK;
#define THREAD_WAIT_OBJECTS 3

VOID KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State);
// Returns the previous signal state. Wait may be TRUE only when the caller goes straight on to a
// wait call, so pass FALSE otherwise.
LONG KeSetEvent(PRKEVENT Event, LONG Increment, BOOLEAN Wait);
LONG KeResetEvent(PRKEVENT Event);
VOID KeClearEvent(PRKEVENT Event);
LONG KeReadStateEvent(PRKEVENT Event);
// A NULL Timeout waits without limit, and a pointer to zero tests the object and returns at once.
// An expired wait gives STATUS_TIMEOUT, which NT_SUCCESS accepts. A wait that may block needs an
// IRQL below DISPATCH_LEVEL.
NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                               BOOLEAN Alertable, PLARGE_INTEGER Timeout);
// With WaitAny the result is STATUS_WAIT_0 plus the index of the object that ended the wait.
// WaitBlockArray may be NULL for up to THREAD_WAIT_OBJECTS objects; a larger Count needs an array
// from the caller.
NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType,
                                  KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                                  BOOLEAN Alertable, PLARGE_INTEGER Timeout,
                                  PKWAIT_BLOCK WaitBlockArray);

VOID KeInitializeTimer(PKTIMER Timer);
// A negative DueTime is relative to now, in 100-ns units: -10000 means one millisecond from now.
// The result tells whether the timer was already queued, in which case the earlier setting is
// replaced.
BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc);
BOOLEAN KeCancelTimer(PKTIMER Timer);
BOOLEAN KeReadStateTimer(PKTIMER Timer);

VOID KeQueryTickCount(PLARGE_INTEGER CurrentCount);
// Length of one tick in 100-ns units; multiply it by a difference of tick counts to get elapsed
// time. With an increment of 156250, 64 ticks make 10000000 units, or one second.
ULONG KeQueryTimeIncrement(void);

// --------------------------------------------------------------------- MDLs
typedef struct _MDL {
    struct _MDL *Next;
    CSHORT Size;
    CSHORT MdlFlags;
    PVOID Process;
    PVOID MappedSystemVa;
    PVOID StartVa;
    ULONG ByteCount;
    ULONG ByteOffset;
} MDL, *PMDL;

#define MDL_MAPPED_TO_SYSTEM_VA 0x0001
#define MDL_PAGES_LOCKED 0x0002
#define MDL_SOURCE_IS_NONPAGED_POOL 0x0004
#define MDL_PARTIAL 0x0010
#define MDL_PARTIAL_HAS_BEEN_MAPPED 0x0020

// The ULONG base type lets a priority be or-ed with MdlMappingNoExecute without going negative:
// NormalPagePriority with the flag is 0x40000010.
typedef enum _MM_PAGE_PRIORITY : ULONG {
    LowPagePriority = 0,
    NormalPagePriority = 16,
    HighPagePriority = 32
} MM_PAGE_PRIORITY;
// Or-ed into the priority (Windows 8 and later): the mapping is not executable.
#define MdlMappingNoExecute 0x40000000

inline PVOID MmGetMdlVirtualAddress(PMDL Mdl) {
    // The cast to PCHAR makes the offset count bytes: StartVa 0x10000 and ByteOffset 0x234 give
    // 0x10234. This is the buffer's original address, not a system mapping, so for a user buffer
    // it identifies a position rather than something to read from in any thread.
    return (PVOID)((PCHAR)Mdl->StartVa + Mdl->ByteOffset);
}
inline ULONG MmGetMdlByteCount(PMDL Mdl) { return Mdl->ByteCount; }
// Returns NULL when the pages cannot be mapped, which callers must handle as a shortage of
// resources. An MDL that is already mapped yields its existing address.
PVOID MmGetSystemAddressForMdlSafe(PMDL Mdl, ULONG Priority);
// Drops the system mapping of a partial MDL so that IoBuildPartialMdl can fill the same MDL again
// for the next piece of a transfer.
VOID MmPrepareMdlForReuse(PMDL Mdl);

// ------------------------------------------------------------ power states
typedef enum _SYSTEM_POWER_STATE {
    PowerSystemUnspecified = 0,
    PowerSystemWorking = 1,
    PowerSystemSleeping1 = 2,
    PowerSystemSleeping2 = 3,
    PowerSystemSleeping3 = 4,
    PowerSystemHibernate = 5,
    PowerSystemShutdown = 6,
    PowerSystemMaximum = 7
} SYSTEM_POWER_STATE;
#define POWER_SYSTEM_MAXIMUM 7

// Numbers grow as power falls: D0 is 1 and D3 is 4. A test such as State < PowerDownLevel
// therefore asks for more power than that level, and with PowerDownLevel at D2 (3) it holds for D0
// and D1.
typedef enum _DEVICE_POWER_STATE {
    PowerDeviceUnspecified = 0,
    PowerDeviceD0,
    PowerDeviceD1,
    PowerDeviceD2,
    PowerDeviceD3,
    PowerDeviceMaximum
} DEVICE_POWER_STATE;

// Both members share the same storage and the value does not say which is meant: 2 is
// PowerSystemSleeping1 or PowerDeviceD1. The POWER_STATE_TYPE that travels with it decides which
// member to read.
typedef union _POWER_STATE {
    SYSTEM_POWER_STATE SystemState;
    DEVICE_POWER_STATE DeviceState;
} POWER_STATE;

typedef enum _POWER_STATE_TYPE { SystemPowerState = 0, DevicePowerState } POWER_STATE_TYPE;
typedef enum _POWER_ACTION { PowerActionNone = 0 } POWER_ACTION;

typedef struct _DEVICE_CAPABILITIES {
    USHORT Size;
    USHORT Version;
    ULONG DeviceD1 : 1;
    ULONG DeviceD2 : 1;
    ULONG LockSupported : 1;
    ULONG EjectSupported : 1;
    ULONG Removable : 1;
    ULONG DockDevice : 1;
    ULONG UniqueID : 1;
    ULONG SilentInstall : 1;
    ULONG RawDeviceOK : 1;
    ULONG SurpriseRemovalOK : 1;
    ULONG WakeFromD0 : 1;
    ULONG WakeFromD1 : 1;
    ULONG WakeFromD2 : 1;
    ULONG WakeFromD3 : 1;
    ULONG HardwareDisabled : 1;
    ULONG NonDynamic : 1;
    ULONG WarmEjectSupported : 1;
    ULONG NoDisplayInUI : 1;
    // Pads the eighteen single-bit fields above to a full 32 bits, so a new flag must take its bit
    // from here to keep the layout.
    ULONG Reserved : 14;
    ULONG Address;
    ULONG UINumber;
    // Indexed by SYSTEM_POWER_STATE, with valid indexes 0 to 6. PowerSystemMaximum is 7 and lies
    // outside, which is why DeviceStateForSystemState checks the state and falls back to entry 0.
    DEVICE_POWER_STATE DeviceState[POWER_SYSTEM_MAXIMUM];
    SYSTEM_POWER_STATE SystemWake;
    // HandleWaitWake copies this into PowerDownLevel, the state a self-suspend then asks for.
    // USBDriver_SelfSuspendOrActivate refuses to act unless that level is D1, D2 or D3.
    DEVICE_POWER_STATE DeviceWake;
    ULONG D1Latency;
    ULONG D2Latency;
    ULONG D3Latency;
} DEVICE_CAPABILITIES, *PDEVICE_CAPABILITIES;

// ------------------------------------------------------ requests (IRPs)
struct _DEVICE_OBJECT;
struct _DRIVER_OBJECT;
struct _IRP;
struct _FILE_OBJECT;

typedef struct _IO_STATUS_BLOCK {
    // Pointer makes the union as wide as a pointer. On a 64-bit build Status fills four of its
    // eight bytes, and writing Status leaves the others as they were.
    union {
        NTSTATUS Status;
        PVOID Pointer;
    };
    ULONG_PTR Information;
} IO_STATUS_BLOCK, *PIO_STATUS_BLOCK;

// A function type, not a pointer, so a dispatch routine can be declared with it and have its
// signature checked by the compiler.
typedef NTSTATUS DRIVER_DISPATCH(struct _DEVICE_OBJECT *DeviceObject, struct _IRP *Irp);
typedef DRIVER_DISPATCH *PDRIVER_DISPATCH;
// The power handlers pass their device object as Context and take it from there, ignoring the
// first parameter.
typedef NTSTATUS IO_COMPLETION_ROUTINE(struct _DEVICE_OBJECT *DeviceObject, struct _IRP *Irp,
                                       PVOID Context);
typedef IO_COMPLETION_ROUTINE *PIO_COMPLETION_ROUTINE;
typedef VOID DRIVER_CANCEL(struct _DEVICE_OBJECT *DeviceObject, struct _IRP *Irp);
typedef DRIVER_CANCEL *PDRIVER_CANCEL;
typedef VOID DRIVER_UNLOAD(struct _DRIVER_OBJECT *DriverObject);
typedef DRIVER_UNLOAD *PDRIVER_UNLOAD;
typedef NTSTATUS DRIVER_ADD_DEVICE(struct _DRIVER_OBJECT *DriverObject,
                                   struct _DEVICE_OBJECT *PhysicalDeviceObject);
typedef DRIVER_ADD_DEVICE *PDRIVER_ADD_DEVICE;

#define IRP_MJ_CREATE 0x00
#define IRP_MJ_CLOSE 0x02
#define IRP_MJ_READ 0x03
#define IRP_MJ_WRITE 0x04
#define IRP_MJ_DEVICE_CONTROL 0x0e
#define IRP_MJ_INTERNAL_DEVICE_CONTROL 0x0f
#define IRP_MJ_CLEANUP 0x12
#define IRP_MJ_POWER 0x16
#define IRP_MJ_SYSTEM_CONTROL 0x17
#define IRP_MJ_PNP 0x1b
#define IRP_MJ_MAXIMUM_FUNCTION 0x1b

#define IRP_MN_START_DEVICE 0x00
#define IRP_MN_QUERY_REMOVE_DEVICE 0x01
#define IRP_MN_REMOVE_DEVICE 0x02
#define IRP_MN_CANCEL_REMOVE_DEVICE 0x03
#define IRP_MN_STOP_DEVICE 0x04
#define IRP_MN_QUERY_STOP_DEVICE 0x05
#define IRP_MN_CANCEL_STOP_DEVICE 0x06
#define IRP_MN_QUERY_DEVICE_RELATIONS 0x07
#define IRP_MN_QUERY_CAPABILITIES 0x09
#define IRP_MN_SURPRISE_REMOVAL 0x17

// Minor codes have meaning only together with the major code: this one and IRP_MN_START_DEVICE are
// both 0.
#define IRP_MN_WAIT_WAKE 0x00
#define IRP_MN_POWER_SEQUENCE 0x01
#define IRP_MN_SET_POWER 0x02
#define IRP_MN_QUERY_POWER 0x03

// This bit and the three SL_INVOKE bits share the Control byte of a stack location, so they must
// stay distinct.
#define SL_PENDING_RETURNED 0x01
#define SL_INVOKE_ON_CANCEL 0x20
#define SL_INVOKE_ON_SUCCESS 0x40
#define SL_INVOKE_ON_ERROR 0x80

#define IO_NO_INCREMENT 0

typedef struct _IO_SECURITY_CONTEXT {
    PVOID SecurityQos;
    PVOID AccessState;
    ACCESS_MASK DesiredAccess;
    ULONG FullCreateOptions;
} IO_SECURITY_CONTEXT, *PIO_SECURITY_CONTEXT;

typedef struct _IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;
    // Only the arm that fits the major and minor codes holds valid data. Reading another arm
    // reinterprets the same bytes.
    union {
        struct {
            PIO_SECURITY_CONTEXT SecurityContext;
            ULONG Options;
            USHORT FileAttributes;
            USHORT ShareAccess;
            ULONG EaLength;
        } Create;
        struct {
            ULONG Length;
            ULONG Key;
            LARGE_INTEGER ByteOffset;
        } Read;
        struct {
            ULONG Length;
            ULONG Key;
            LARGE_INTEGER ByteOffset;
        } Write;
        struct {
            ULONG OutputBufferLength;
            ULONG InputBufferLength;
            ULONG IoControlCode;
            PVOID Type3InputBuffer;
        } DeviceIoControl;
        struct {
            PDEVICE_CAPABILITIES Capabilities;
        } DeviceCapabilities;
        struct {
            SYSTEM_POWER_STATE PowerState;
        } WaitWake;
        // Type must be checked before State is read, as USBDriver_ProcessPowerIRP does when it
        // chooses between the device and the system handler.
        struct {
            ULONG SystemContext;
            POWER_STATE_TYPE Type;
            POWER_STATE State;
            POWER_ACTION ShutdownType;
        } Power;
        struct {
            PVOID Argument1;
            PVOID Argument2;
            PVOID Argument3;
            PVOID Argument4;
        } Others;
    } Parameters;
    struct _DEVICE_OBJECT *DeviceObject;
    struct _FILE_OBJECT *FileObject;
    // This field and Context must stay last. IoCopyCurrentIrpStackLocationToNext copies everything
    // in front of CompletionRoutine, so a field added after it would not reach the lower driver.
    PIO_COMPLETION_ROUTINE CompletionRoutine;
    PVOID Context;
} IO_STACK_LOCATION, *PIO_STACK_LOCATION;

typedef struct _IRP {
    CSHORT Type;
    USHORT Size;
    PMDL MdlAddress;
    ULONG Flags;
    union {
        struct _IRP *MasterIrp;
        LONG IrpCount;
        PVOID SystemBuffer;
    } AssociatedIrp;
    IO_STATUS_BLOCK IoStatus;
    KPROCESSOR_MODE RequestorMode;
    // Set during completion from the lower driver's pending mark. A completion routine that lets
    // the IRP go on up calls IoMarkIrpPending when this is TRUE, or the mark is lost to the
    // drivers above.
    BOOLEAN PendingReturned;
    CHAR StackCount;
    CHAR CurrentLocation;
    BOOLEAN Cancel;
    // The level to restore when a cancel routine releases the cancel spin lock, which it is
    // entered holding.
    KIRQL CancelIrql;
    PIO_STATUS_BLOCK UserIosb;
    PKEVENT UserEvent;
    PDRIVER_CANCEL volatile CancelRoutine;
    PVOID UserBuffer;
    struct {
        struct {
            PVOID DriverContext[4];
            LIST_ENTRY ListEntry;
            struct _IO_STACK_LOCATION *CurrentStackLocation;
            struct _FILE_OBJECT *OriginalFileObject;
        } Overlay;
    } Tail;
} IRP, *PIRP;

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP Irp) {
    return Irp->Tail.Overlay.CurrentStackLocation;
}
inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP Irp) {
    // Locations are used from the highest address down, so the next driver's lies one below. The
    // IRP must have a location left; at the last one this points outside the stack.
    return Irp->Tail.Overlay.CurrentStackLocation - 1;
}
inline VOID IoSkipCurrentIrpStackLocation(PIRP Irp) {
    // Steps back up by one so that the call to the lower driver lands on this same location again:
    // from 3 to 4 here, then back to 3. Do not set a completion routine afterwards, as it would
    // overwrite the one belonging to the driver above.
    Irp->CurrentLocation++;
    Irp->Tail.Overlay.CurrentStackLocation++;
}
inline VOID IoCopyCurrentIrpStackLocationToNext(PIRP Irp) {
    PIO_STACK_LOCATION irpSp = IoGetCurrentIrpStackLocation(Irp);
    PIO_STACK_LOCATION nextIrpSp = IoGetNextIrpStackLocation(Irp);
    // Stops short of CompletionRoutine and Context. If they were copied too, the routine of the
    // driver above could be run a second time for the lower location.
    memcpy(nextIrpSp, irpSp, offsetof(IO_STACK_LOCATION, CompletionRoutine));
    // Control lies inside the copied range, so it is cleared here. HandleWaitWake marks its
    // location pending before copying, and without this the lower driver's location would carry
    // that mark too.
    nextIrpSp->Control = 0;
}
inline VOID IoSetCompletionRoutine(PIRP Irp, PIO_COMPLETION_ROUTINE CompletionRoutine,
                                   PVOID Context, BOOLEAN InvokeOnSuccess,
                                   BOOLEAN InvokeOnError, BOOLEAN InvokeOnCancel) {
    PIO_STACK_LOCATION irpSp = IoGetNextIrpStackLocation(Irp);
    irpSp->CompletionRoutine = CompletionRoutine;
    irpSp->Context = Context;
    // Clears old bits first, since the success bit is set conditionally. Three TRUE arguments give
    // 0x40, 0x80 and 0x20, together 0xE0. Call this after IoCopyCurrentIrpStackLocationToNext,
    // which resets Control and would otherwise switch the routine off.
    irpSp->Control = 0;
    if (InvokeOnSuccess) irpSp->Control = SL_INVOKE_ON_SUCCESS;
    if (InvokeOnError) irpSp->Control |= SL_INVOKE_ON_ERROR;
    if (InvokeOnCancel) irpSp->Control |= SL_INVOKE_ON_CANCEL;
}
inline VOID IoMarkIrpPending(PIRP Irp) {
    // Marks the current location, so it must run while the driver still owns the IRP, before
    // passing it on or queuing it. A dispatch routine that marks an IRP must return
    // STATUS_PENDING.
    IoGetCurrentIrpStackLocation(Irp)->Control |= SL_PENDING_RETURNED;
}
inline PDRIVER_CANCEL IoSetCancelRoutine(PIRP Irp, PDRIVER_CANCEL CancelRoutine) {
    // The atomic swap settles the race with cancellation. When clearing a routine set earlier, a
    // NULL result means that IoCancelIrp has already taken it and the cancel routine will deal
    // with the IRP.
    return (PDRIVER_CANCEL)InterlockedExchangePointer((PVOID volatile *)&Irp->CancelRoutine,
                                                      (PVOID)CancelRoutine);
}

// --------------------------------------------- device and driver objects
#define FILE_DEVICE_UNKNOWN 0x00000022
#define FILE_DEVICE_SECURE_OPEN 0x00000100
#define FILE_AUTOGENERATED_DEVICE_NAME 0x00000080

// Selects where read and write data is found: with this flag in AssociatedIrp.SystemBuffer, with
// DO_DIRECT_IO in the MDL at MdlAddress.
#define DO_BUFFERED_IO 0x00000004
#define DO_DIRECT_IO 0x00000010
// Set by IoCreateDevice. An AddDevice routine has to clear it once the device is ready, or no one
// can open or attach to the device.
#define DO_DEVICE_INITIALIZING 0x00000080
#define DO_POWER_PAGABLE 0x00002000

typedef CHAR CCHAR;

typedef struct _DEVICE_OBJECT {
    CSHORT Type;
    USHORT Size;
    LONG ReferenceCount;
    struct _DRIVER_OBJECT *DriverObject;
    struct _DEVICE_OBJECT *NextDevice;
    struct _DEVICE_OBJECT *AttachedDevice;
    struct _IRP *CurrentIrp;
    ULONG Flags;
    ULONG Characteristics;
    PVOID DeviceExtension;
    ULONG DeviceType;
    // Number of stack locations an IRP needs to pass through this device and those beneath it; an
    // IRP sent here must have at least that many.
    CCHAR StackSize;
} DEVICE_OBJECT, *PDEVICE_OBJECT;

typedef struct _DRIVER_EXTENSION {
    struct _DRIVER_OBJECT *DriverObject;
    PDRIVER_ADD_DEVICE AddDevice;
    ULONG Count;
    UNICODE_STRING ServiceKeyName;
} DRIVER_EXTENSION, *PDRIVER_EXTENSION;

typedef struct _DRIVER_OBJECT {
    CSHORT Type;
    CSHORT Size;
    PDEVICE_OBJECT DeviceObject;
    ULONG Flags;
    PVOID DriverStart;
    ULONG DriverSize;
    PVOID DriverSection;
    PDRIVER_EXTENSION DriverExtension;
    UNICODE_STRING DriverName;
    PUNICODE_STRING HardwareDatabase;
    PVOID FastIoDispatch;
    PVOID DriverInit;
    PVOID DriverStartIo;
    PDRIVER_UNLOAD DriverUnload;
    // Indexed by major code. IRP_MJ_MAXIMUM_FUNCTION is itself a valid code, hence the + 1: 0x1b
    // gives 28 entries.
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
} DRIVER_OBJECT, *PDRIVER_OBJECT;

typedef struct _FILE_OBJECT {
    CSHORT Type;
    CSHORT Size;
    PDEVICE_OBJECT DeviceObject;
    PVOID Vpb;
    PVOID FsContext;
    PVOID FsContext2;
    UNICODE_STRING FileName;
} FILE_OBJECT, *PFILE_OBJECT;

NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize,
                        PUNICODE_STRING DeviceName, ULONG DeviceType,
                        ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                        PDEVICE_OBJECT *DeviceObject);
VOID IoDeleteDevice(PDEVICE_OBJECT DeviceObject);
// Returns the device that was on top of the stack before, which is where requests must be sent on,
// or NULL on failure. It is not necessarily TargetDevice.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice,
                                           PDEVICE_OBJECT TargetDevice);
// Takes the lower device that the attach returned, not the driver's own device object.
VOID IoDetachDevice(PDEVICE_OBJECT TargetDevice);

PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN ChargeQuota);
VOID IoFreeIrp(PIRP Irp);
// The I/O manager frees this IRP when it completes, so the caller must not pass it to IoFreeIrp.
// Event and IoStatusBlock must stay valid until then, so a caller that keeps them on its stack has
// to wait before returning.
PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject,
                                   PVOID InputBuffer, ULONG InputBufferLength,
                                   PVOID OutputBuffer, ULONG OutputBufferLength,
                                   BOOLEAN InternalDeviceIoControl, PKEVENT Event,
                                   PIO_STATUS_BLOCK IoStatusBlock);
// Hands the IRP over: it may be completed and gone before the call returns. Do not touch it
// afterwards unless a completion routine has held it back.
NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);
VOID IofCompleteRequest(PIRP Irp, CCHAR PriorityBoost);
#define IoCallDriver IofCallDriver
#define IoCompleteRequest IofCompleteRequest
BOOLEAN IoCancelIrp(PIRP Irp);
VOID IoAcquireCancelSpinLock(PKIRQL Irql);
VOID IoReleaseCancelSpinLock(KIRQL Irql);

PMDL IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer,
                   BOOLEAN ChargeQuota, PIRP Irp);
VOID IoFreeMdl(PMDL Mdl);
// The target must have been allocated large enough for the range, and the range must lie within
// the source. A Length of 0 means from VirtualAddress to the end of the source.
VOID IoBuildPartialMdl(PMDL SourceMdl, PMDL TargetMdl, PVOID VirtualAddress, ULONG Length);

// Remove locks: every request a driver works on holds one; removal releases
// the lock's own reference and waits until no other is held.
typedef struct _IO_REMOVE_LOCK_COMMON_BLOCK {
    BOOLEAN Removed;
    BOOLEAN Reserved[3];
    LONG volatile IoCount;
    KEVENT RemoveEvent;
} IO_REMOVE_LOCK_COMMON_BLOCK;

typedef struct _IO_REMOVE_LOCK {
    IO_REMOVE_LOCK_COMMON_BLOCK Common;
} IO_REMOVE_LOCK, *PIO_REMOVE_LOCK;

VOID IoInitializeRemoveLockEx(PIO_REMOVE_LOCK Lock, ULONG AllocateTag, ULONG MaxLockedMinutes,
                              ULONG HighWatermark, ULONG RemlockSize);
// Fails once removal has begun, and then no hold is taken, so the matching release must be left
// out. Tag names the holder: HandleWaitWake uses the IRP for the hold that outlives the routine.
NTSTATUS IoAcquireRemoveLockEx(PIO_REMOVE_LOCK RemoveLock, PVOID Tag, PCSTR File, ULONG Line,
                               ULONG RemlockSize);
VOID IoReleaseRemoveLockEx(PIO_REMOVE_LOCK RemoveLock, PVOID Tag, ULONG RemlockSize);
// Called once, at removal, by a thread that holds the lock itself. It gives back that hold and
// blocks until the others are gone, so a hold that is not released hangs the removal.
VOID IoReleaseRemoveLockAndWaitEx(PIO_REMOVE_LOCK RemoveLock, PVOID Tag, ULONG RemlockSize);
#define IoInitializeRemoveLock(Lock, AllocateTag, MaxLockedMinutes, HighWatermark) \
    IoInitializeRemoveLockEx(Lock, AllocateTag, MaxLockedMinutes, HighWatermark, sizeof(IO_REMOVE_LOCK))
#define IoAcquireRemoveLock(RemoveLock, Tag) \
    IoAcquireRemoveLockEx(RemoveLock, Tag, "", 1, sizeof(IO_REMOVE_LOCK))
#define IoReleaseRemoveLock(RemoveLock, Tag) \
    IoReleaseRemoveLockEx(RemoveLock, Tag, sizeof(IO_REMOVE_LOCK))
#define IoReleaseRemoveLockAndWait(RemoveLock, Tag) \
    IoReleaseRemoveLockAndWaitEx(RemoveLock, Tag, sizeof(IO_REMOVE_LOCK))

// Device interfaces and symbolic links.
NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject,
                                   const GUID *InterfaceClassGuid,
                                   PUNICODE_STRING ReferenceString,
                                   PUNICODE_STRING SymbolicLinkName);
NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable);
NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING SymbolicLinkName, PUNICODE_STRING DeviceName);
NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING SymbolicLinkName);

// -------------------------------------------------------------------- power
typedef VOID REQUEST_POWER_COMPLETE(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction,
                                    POWER_STATE PowerState, PVOID Context,
                                    PIO_STATUS_BLOCK IoStatus);
typedef REQUEST_POWER_COMPLETE *PREQUEST_POWER_COMPLETE;

// Lets the power manager send the next power IRP. Call it once for each power IRP, while the
// driver still owns it: before completing it or passing it down for good.
VOID PoStartNextPowerIrp(PIRP Irp);
NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);
// STATUS_PENDING means the request was sent and CompletionFunction will run, possibly before this
// call returns. On a refusal it does not run, so the caller must itself undo what it took, as
// USBDriver_SelfRequestPowerIrp does with its I/O count.
NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction,
                           POWER_STATE PowerState, PREQUEST_POWER_COMPLETE CompletionFunction,
                           PVOID Context, PIRP *Irp);
// Order matters: the driver reports a lower state before passing the IRP down, but reports D0 only
// after the bus has completed it successfully.
POWER_STATE PoSetPowerState(PDEVICE_OBJECT DeviceObject, POWER_STATE_TYPE Type,
                            POWER_STATE State);

// ------------------------------------------------------------ system version
typedef struct _OSVERSIONINFOW {
    // The caller must set this to the size of the structure before calling RtlGetVersion.
    ULONG dwOSVersionInfoSize;
    ULONG dwMajorVersion;
    ULONG dwMinorVersion;
    ULONG dwBuildNumber;
    ULONG dwPlatformId;
    WCHAR szCSDVersion[128];
} RTL_OSVERSIONINFOW, *PRTL_OSVERSIONINFOW;
NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW lpVersionInformation);

// --------------------------------------------------------- strings, debugger
VOID RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString);
// Meant for strings whose buffer the system allocated, such as the link name from
// IoRegisterDeviceInterface. One set up by RtlInitUnicodeString just points at its source and must
// not be freed.
VOID RtlFreeUnicodeString(PUNICODE_STRING UnicodeString);
ULONG DbgPrint(PCSTR Format, ...);
// Formats like the kernel's printf family: %ld and %lX are 32-bit, %ws is a
// 16-bit string, %I64d a 64-bit value.
NTSTATUS RtlStringCbVPrintfA(char *pszDest, size_t cbDest, const char *pszFormat,
                             va_list argList);
// cbDest counts bytes including the terminator. Output that does not fit is cut and still
// terminated, and the status reports a failure.
NTSTATUS RtlStringCbPrintfA(char *pszDest, size_t cbDest, const char *pszFormat, ...);
// cbMax includes the terminator but the length returned does not. If no terminator is found within
// cbMax bytes, the call fails.
NTSTATUS RtlStringCbLengthA(const char *psz, size_t cbMax, size_t *pcbLength);

// ----------------------------------------------------------------- registry
typedef NTSTATUS RTL_QUERY_REGISTRY_ROUTINE(PWSTR ValueName, ULONG ValueType, PVOID ValueData,
                                            ULONG ValueLength, PVOID Context,
                                            PVOID EntryContext);
typedef RTL_QUERY_REGISTRY_ROUTINE *PRTL_QUERY_REGISTRY_ROUTINE;

// A query takes an array of these, ended by an entry whose QueryRoutine and Name are both NULL;
// zero the array first so that the last entry ends it.
typedef struct _RTL_QUERY_REGISTRY_TABLE {
    PRTL_QUERY_REGISTRY_ROUTINE QueryRoutine;
    ULONG Flags;
    PWSTR Name;
    PVOID EntryContext;
    ULONG DefaultType;
    PVOID DefaultData;
    ULONG DefaultLength;
} RTL_QUERY_REGISTRY_TABLE, *PRTL_QUERY_REGISTRY_TABLE;

#define RTL_REGISTRY_ABSOLUTE 0
#define RTL_REGISTRY_OPTIONAL 0x80000000
#define RTL_QUERY_REGISTRY_REQUIRED 0x00000004
// Stores the value straight at EntryContext instead of calling a routine, so the type in the
// registry must match the variable there; the typecheck flag enforces that.
#define RTL_QUERY_REGISTRY_DIRECT 0x00000020
#define RTL_QUERY_REGISTRY_TYPECHECK 0x00000100
// The expected type goes in the top byte of DefaultType: REG_DWORD shifted by 24, with REG_NONE
// below, is 0x04000000.
#define RTL_QUERY_REGISTRY_TYPECHECK_SHIFT 24
#define REG_NONE 0
#define REG_DWORD 4

NTSTATUS RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path,
                                PRTL_QUERY_REGISTRY_TABLE QueryTable, PVOID Context,
                                PVOID Environment);

// -------------------------------------------------------------------- files
typedef struct _OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
} OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;

#define OBJ_CASE_INSENSITIVE 0x00000040L
#define OBJ_KERNEL_HANDLE 0x00000200L

// The argument p is evaluated six times, so pass a plain pointer without side effects. The
// structure keeps the name pointer, not a copy, so the name must outlive its use.
#define InitializeObjectAttributes(p, n, a, r, s)     \
    {                                                \
        (p)->Length = sizeof(OBJECT_ATTRIBUTES);     \
        (p)->RootDirectory = r;                      \
        (p)->Attributes = a;                         \
        (p)->ObjectName = n;                         \
        (p)->SecurityDescriptor = s;                 \
        (p)->SecurityQualityOfService = NULL;        \
    }

#define SYNCHRONIZE 0x00100000L
#define GENERIC_WRITE 0x40000000L
#define GENERIC_READ 0x80000000L
#define GENERIC_ALL 0x10000000L
#define FILE_READ_DATA 0x0001
#define FILE_WRITE_DATA 0x0002
#define FILE_APPEND_DATA 0x0004
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_OPEN_IF 0x00000003
// Makes calls on the handle wait for completion; ZwCreateFile requires SYNCHRONIZE in
// DesiredAccess along with it.
#define FILE_SYNCHRONOUS_IO_NONALERT 0x00000020
#define FILE_NON_DIRECTORY_FILE 0x00000040

NTSTATUS ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess,
                      POBJECT_ATTRIBUTES ObjectAttributes, PIO_STATUS_BLOCK IoStatusBlock,
                      PLARGE_INTEGER AllocationSize, ULONG FileAttributes, ULONG ShareAccess,
                      ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer,
                      ULONG EaLength);
typedef VOID IO_APC_ROUTINE(PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock, ULONG Reserved);
typedef IO_APC_ROUTINE *PIO_APC_ROUTINE;
NTSTATUS ZwWriteFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine,
                     PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer,
                     ULONG Length, PLARGE_INTEGER ByteOffset, PULONG Key);
NTSTATUS ZwClose(HANDLE Handle);

// --------------------------------------------------------- I/O control codes
#define METHOD_BUFFERED 0
#define METHOD_NEITHER 3
#define FILE_ANY_ACCESS 0
#define FILE_READ_ACCESS 0x0001
#define FILE_WRITE_ACCESS 0x0002
// Packs the method into bits 0 to 1, the function from bit 2, the access from bit 14 and the
// device type from bit 16. FILE_DEVICE_UNKNOWN with function 0x800, METHOD_BUFFERED and
// FILE_ANY_ACCESS gives 0x222000. A function above 0xFFF would spill into the access bits.
#define CTL_CODE(DeviceType, Function, Method, Access) \
    (((DeviceType) << 16) | ((Access) << 14) | ((Function) << 2) | (Method))

#include "usb_layer.h"
