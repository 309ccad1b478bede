// The events a provider sends a session when it is enabled: the module information a decoder needs
// to find the symbol file, then the enable information.
#pragma once

#include "platform/etw.h"
#include "platform/module.h"

#include <cstddef>
#include <span>

namespace tracing {

struct ModuleInfoEvent
{
    EVENT_TRACE_HEADER header;
    ULONG processId;
    WCHAR executablePath[MAX_PATH];
    ULONG reserved1;
    ULONG64 moduleHandle;
    GUID symbolGuid;
    ULONG symbolAge;
    WCHAR modulePath[MAX_PATH];
    WCHAR symbolPath[MAX_PATH];
    ULONG reserved2;
};
static_assert(sizeof(ModuleInfoEvent) == 1648 && offsetof(ModuleInfoEvent, processId) == 48 &&
              offsetof(ModuleInfoEvent, executablePath) == 52 &&
              offsetof(ModuleInfoEvent, moduleHandle) == 576 &&
              offsetof(ModuleInfoEvent, symbolGuid) == 584 && offsetof(ModuleInfoEvent, symbolAge) == 600 &&
              offsetof(ModuleInfoEvent, modulePath) == 604 && offsetof(ModuleInfoEvent, symbolPath) == 1124 &&
              offsetof(ModuleInfoEvent, reserved2) == 1644);

struct EnableInfoEvent
{
    EVENT_TRACE_HEADER header;
    GUID controlGuid;
    ULONG enableFlags;
    ULONG enableLevel;
};
static_assert(sizeof(EnableInfoEvent) == 72 && offsetof(EnableInfoEvent, controlGuid) == 48 &&
              offsetof(EnableInfoEvent, enableFlags) == 64 && offsetof(EnableInfoEvent, enableLevel) == 68);

// Zeroes the event and fills it for the module: process, executable and module paths, and the
// symbol-file identity where the module has one.
void BuildModuleInfoEvent(ModuleInfoEvent& event, HMODULE module);
void BuildEnableInfoEvent(EnableInfoEvent& event, const GUID& controlGuid, ULONG enableFlags,
                          UCHAR enableLevel);

// The identity of the module's symbol file, read from the image mapped at the module handle: a PE
// image's CodeView (RSDS) record, or an ELF image's GNU build-id with age 0 and the module's own
// path. Writes the outputs only on success; the path is cut to 259 units and zero-terminated.
// A module is read within the size its headers give (SizeOfImage, the ELF image's loaded segments).
bool FindSymbolFileIdentity(HMODULE module, GUID& guid, ULONG& age, WCHAR (&symbolPath)[MAX_PATH]);
// The same for the image bytes given, which may be anything: nothing outside them is read. module names
// the file an ELF image's path comes from (any value that is not a loaded module gives an empty path).
bool FindSymbolFileIdentityIn(std::span<const BYTE> image, HMODULE module, GUID& guid, ULONG& age,
                              WCHAR (&symbolPath)[MAX_PATH]);

} // namespace tracing
