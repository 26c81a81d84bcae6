// Tracing: every routine reports its name, its decisions and its exit status,
// filtered by DebugLevel, to the trace file or the kernel debugger.
#include "corvousbd.h"

namespace {

const WCHAR TraceFileName[] = WTEXT_("\\SystemRoot\\System32\\Drivers\\TRACES.TXT");

// Lines produced above passive level wait in TraceBuffer; TraceLock guards it
// and TraceFileLock (a synchronization event used as a mutex, passive level
// only) serialises the file writes and TraceFileOffset.
KSPIN_LOCK TraceLock;
KEVENT TraceFileLock;
LONG volatile TraceLocksReady;

void EnsureTraceLocks() {
    // DriverEntry sets them up; the test harness may trace before it.
    if (USBDriver_ReadLong(&TraceLocksReady) == 2) {
        return;
    }
    if (InterlockedCompareExchange(&TraceLocksReady, 1, 0) == 0) {
        KeInitializeSpinLock(&TraceLock);
        KeInitializeEvent(&TraceFileLock, SynchronizationEvent, TRUE);
        InterlockedExchange(&TraceLocksReady, 2);
    }
    while (USBDriver_ReadLong(&TraceLocksReady) != 2) {
    }
}

// The trace buffer is counted like every pool block but allocated without
// tracing, because tracing is what needs it.
PCHAR AllocateTraceBuffer() {
    PCHAR buffer = (PCHAR)ExAllocatePoolWithTag(CorvoPoolType, CORVO_TRACE_BUFFER_SIZE,
                                                CORVO_POOL_TAG);
    if (buffer != NULL) {
        RtlZeroMemory(buffer, CORVO_TRACE_BUFFER_SIZE);
        InterlockedIncrement((LONG volatile *)&gExAllocCount);
    }
    return buffer;
}

void WriteAt(HANDLE file, PVOID data, ULONG length) {
    IO_STATUS_BLOCK ioStatus;
    LARGE_INTEGER offset;
    if (TraceFileOffset + length > CORVO_TRACE_FILE_LIMIT) {
        TraceFileOffset = 0;  // over the oldest lines
    }
    offset.QuadPart = TraceFileOffset;
    NTSTATUS status = ZwWriteFile(file, NULL, NULL, NULL, &ioStatus, data, length, &offset, NULL);
    if (NT_SUCCESS(status)) {
        TraceFileOffset += (LONGLONG)ioStatus.Information;
    }
}

void WriteLineToFile(PCHAR line, ULONG length) {
    KIRQL irql = KeGetCurrentIrql();
    if (irql > DISPATCH_LEVEL) {
        return;
    }
    if (irql > PASSIVE_LEVEL) {
        KIRQL oldIrql;
        KeAcquireSpinLock(&TraceLock, &oldIrql);
        if (TraceBuffer == NULL) {
            TraceBuffer = AllocateTraceBuffer();
        }
        if (TraceBuffer != NULL && TraceBufferFill + (LONG)length < CORVO_TRACE_BUFFER_SIZE) {
            RtlCopyMemory(TraceBuffer + TraceBufferFill, line, length);
            TraceBufferFill += (LONG)length;
        }
        KeReleaseSpinLock(&TraceLock, oldIrql);
        return;
    }

    // Held inside a critical region: a thread suspended while it holds the
    // file lock would stop every trace line of every thread.
    KeEnterCriticalRegion();
    KeWaitForSingleObject(&TraceFileLock, Executive, KernelMode, FALSE, NULL);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, TraceFileName);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL,
                               NULL);
    HANDLE file = NULL;
    IO_STATUS_BLOCK ioStatus;
    NTSTATUS status = ZwCreateFile(&file, FILE_WRITE_DATA | FILE_APPEND_DATA | SYNCHRONIZE,
                                   &attributes, &ioStatus, NULL, FILE_ATTRIBUTE_NORMAL,
                                   FILE_SHARE_WRITE, FILE_OPEN_IF,
                                   FILE_SYNCHRONOUS_IO_NONALERT, NULL, 0);
    if (NT_SUCCESS(status)) {
        // Lines buffered at raised level go first. Appenders only write past
        // the fill taken here, so the buffer need not stay locked while the
        // file is written.
        KIRQL oldIrql;
        KeAcquireSpinLock(&TraceLock, &oldIrql);
        LONG buffered = TraceBuffer != NULL ? TraceBufferFill : 0;
        KeReleaseSpinLock(&TraceLock, oldIrql);
        if (buffered > 0) {
            WriteAt(file, TraceBuffer, (ULONG)buffered);
            KeAcquireSpinLock(&TraceLock, &oldIrql);
            LONG rest = TraceBufferFill - buffered;
            if (rest > 0) {
                memmove(TraceBuffer, TraceBuffer + buffered, (size_t)rest);
            }
            RtlZeroMemory(TraceBuffer + rest, (size_t)(CORVO_TRACE_BUFFER_SIZE - rest));
            TraceBufferFill = rest;
            KeReleaseSpinLock(&TraceLock, oldIrql);
        }
        WriteAt(file, line, length);
        ZwClose(file);
    }
    KeSetEvent(&TraceFileLock, 0, FALSE);
    KeLeaveCriticalRegion();
}

void EmitLine(const char *format, va_list args) {
    char line[CORVO_TRACE_LINE_SIZE];
    RtlZeroMemory(line, sizeof(line));

    LARGE_INTEGER tick;
    KeQueryTickCount(&tick);
    RtlStringCbPrintfA(line, sizeof(line), "-Tick-%ld", (LONG)tick.u.LowPart);
    size_t prefix = 0;
    RtlStringCbLengthA(line, sizeof(line), &prefix);
    size_t position = prefix;

    LONG depth = USBDriver_ReadLong(&TraceDepth);
    if (depth < 0) {
        depth = 0;
    }
    // Room for the message: 509 - 2 * depth - prefix characters.
    LONG room = 509 - 2 * depth - (LONG)prefix;
    if (room < 0) {
        depth = (509 - (LONG)prefix) / 2;
        room = 509 - 2 * depth - (LONG)prefix;
    }
    // Every indentation pair is "| "; no pair is marked with a dash.
    for (LONG i = 0; i < depth; ++i) {
        line[position++] = '|';
        line[position++] = ' ';
    }
    RtlStringCbVPrintfA(line + position, (size_t)room + 1, format, args);
    size_t length = 0;
    RtlStringCbLengthA(line, sizeof(line), &length);

    if (TraceToFile) {
        line[length++] = '\r';
        line[length++] = '\n';
        WriteLineToFile(line, (ULONG)length);
    } else {
        line[length++] = '\n';
        line[length] = '\0';
        DbgPrint("%s", line);
    }
}

}  // namespace

VOID USBDriver_Trace(LONG Level, const char *Format, ...) {
    if (DebugLevel == 0 || DebugLevel < Level) {
        return;
    }
    EnsureTraceLocks();
    va_list args;
    va_start(args, Format);
    EmitLine(Format, args);
    va_end(args);
}

VOID USBDriver_FreeTraceBuffer() {
    EnsureTraceLocks();
    KIRQL oldIrql;
    KeAcquireSpinLock(&TraceLock, &oldIrql);
    PCHAR buffer = TraceBuffer;
    TraceBuffer = NULL;
    TraceBufferFill = 0;
    KeReleaseSpinLock(&TraceLock, oldIrql);
    if (buffer != NULL) {
        ExFreePoolWithTag(buffer, CORVO_POOL_TAG);
        InterlockedDecrement((LONG volatile *)&gExAllocCount);
    }
}

VOID USBDriver_TraceAssert(const char *Condition, const char *File, LONG Line) {
    USBDriver_Trace(1, "ASSERTION FAILED (%s) in file: %s, line: %d", Condition, File, Line);
}

TraceScope::TraceScope(const char *RoutineName) {
    if (USBDriver_ReadLong(&TraceDepth) == 0) {
        USBDriver_Trace(2, TraceToFile ? "\r\n%s()" : "\n%s()", RoutineName);
    } else {
        USBDriver_Trace(2, "%s()", RoutineName);
    }
    InterlockedIncrement(&TraceDepth);
}

TraceScope::~TraceScope() { InterlockedDecrement(&TraceDepth); }
