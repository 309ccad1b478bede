// Property keys the system reads that the SDK of mingw-w64 does not declare.
// Included from sdk.h after the SDK's own headers; guids.cpp defines them with <initguid.h>.
#pragma once

#include <propkeydef.h>

// Plug and Play instance id of a device, for example "BTHENUM\..." for a device on the Bluetooth bus.
DEFINE_PROPERTYKEY(PKEY_Device_InstanceId, 0x78C34FC8, 0x104A, 0x4ACA, 0x9E, 0xA4, 0x52, 0x4D, 0x52, 0x99,
                   0x6E, 0x57, 256);
