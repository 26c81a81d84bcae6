// CorvoUSBD as the simulated loader sees it: its entry point, and its data
// as on disk so that every load starts from the image's initial values.
#include "driver_image.h"

#include "corvousbd.h"

namespace corvo_sim {

namespace {

void ResetCorvoGlobals() {
    DebugLevel = 0;
    TraceToFile = 0;
    gExAllocCount = 0;
    TraceDepth = 0;
    TraceFileOffset = 0;
    TraceBufferFill = 0;
    TraceBuffer = nullptr;
    CorvoPoolType = NonPagedPool;
    CorvoMdlProtection = 0;
}

ULONG CorvoAllocationCount() { return gExAllocCount; }

}  // namespace

DriverImage CorvoUsbdImage() { return DriverImage{DriverEntry, ResetCorvoGlobals, CorvoAllocationCount}; }

}  // namespace corvo_sim
