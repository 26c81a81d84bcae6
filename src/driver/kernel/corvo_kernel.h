// The one header the driver's sources include. In the real x64 build
// (CORVO_WDM) it pulls in the Windows driver headers; here it pulls in our
// own kernel layer, which declares the same names with the same meanings.
#pragma once

#if defined(CORVO_WDM)

#include <ntddk.h>
#include <ntstrsafe.h>
#include <usb.h>
#include <usbioctl.h>
extern "C" {
#include <usbdlib.h>
}

// Wide literals: 16-bit on Windows already.
#define WTEXT_(s) L##s

// Not in these headers yet: a mapping that is not executable (Windows 8).
#ifndef MdlMappingNoExecute
#define MdlMappingNoExecute 0x40000000
#endif

// Not in these headers yet (newer kernels require it for direct queries).
#ifndef RTL_QUERY_REGISTRY_TYPECHECK
#define RTL_QUERY_REGISTRY_TYPECHECK 0x00000100
#define RTL_QUERY_REGISTRY_TYPECHECK_SHIFT 24
#endif

#else

#include "nt_layer.h"

#endif
