/*
 * Registers a trace provider with ETW and keeps, in two slots of atomics, which sessions currently
 * want its events. ETW calls back through ControlCallback, which passes the request to
 * OnControlRequest; that fills or clears a slot and greets a newly enabled session with two
 * descriptive events. Trace points only read the slots, and Send delivers to those that match.
 */
#include "tracing/trace_control.h"
#include "tracing/trace_events.h"
#include "tracing/trace_guids.h"

#include <cstdlib>

namespace tracing {

namespace {

ULONG WINAPI ControlCallback(WMIDPREQUESTCODE requestCode, PVOID context, ULONG*, PVOID buffer)
{
    // The context is the `this` pointer given at registration, which is how a plain function finds
    // its provider.
    if (context == nullptr)
        return 0;
    return static_cast<TraceControl*>(context)->OnControlRequest(requestCode, buffer);
}

constexpr auto relaxed = std::memory_order_relaxed;

} // namespace

TraceControl::TraceControl(const GUID& guid, void (*atExit)()) noexcept
    : controlGuid(guid), registrations{}, registrationCount(0), registrationHandle(0), moduleBase(0)
{
    // These three fill the table exactly and must come before registration, since AddRegistration
    // refuses once there is a handle.
    AddRegistration(TraceMessageGuid);
    AddRegistration(ModuleInfoGuid);
    AddRegistration(EnableInfoGuid);
    // Set before registering, because ETW may call back during registration if a session has
    // already enabled the provider, and the callback reads this.
    moduleBase = static_cast<ULONG64>(reinterpret_cast<UINT_PTR>(GetModuleHandleW(nullptr)));
    // A provider that cannot register stays silent: its handle stays 0 and no session enables it.
    RegisterTraceGuidsW(&ControlCallback, this, &controlGuid, static_cast<ULONG>(registrationCount),
                        registrations, nullptr, nullptr, &registrationHandle);
    if (atExit != nullptr)
        std::atexit(atExit);
}

TraceControl::~TraceControl()
{
    Unregister();
}

bool TraceControl::AddRegistration(const GUID& traceGuid) noexcept
{
    if (registrationHandle != 0 || registrationCount >= kMaxRegistrations)
        return false;
    // Only the address is kept, so the GUID must outlive its use by ETW.
    registrations[registrationCount].Guid = &traceGuid;
    registrations[registrationCount].RegHandle = nullptr;
    ++registrationCount;
    return true;
}

void TraceControl::Unregister() noexcept
{
    if (registrationHandle != 0)
        UnregisterTraceGuids(registrationHandle);
    // Makes a second call do nothing, such as the destructor's after an explicit one.
    registrationHandle = 0;
}

ULONG TraceControl::OnControlRequest(WMIDPREQUESTCODE requestCode, PVOID buffer)
{
    switch (requestCode) {
    case WMI_ENABLE_EVENTS: {
        const TRACEHANDLE handle = GetTraceLoggerHandle(buffer);
        // A session whose mode cannot be queried counts as an ordinary one.
        int index = 0;
        if (handle != 0) {
            EVENT_TRACE_PROPERTIES properties{};
            properties.Wnode.BufferSize = sizeof properties;
            const ULONG status = QueryTraceW(handle, nullptr, &properties);
            // No room for the session's names is still an answer about its mode.
            if ((status == ERROR_SUCCESS || status == ERROR_MORE_DATA) &&
                (properties.LogFileMode & EVENT_TRACE_PRIVATE_IN_PROC) != 0)
                index = 1;
        }
        // Enabling overwrites: a second session of the same kind replaces the first, whose later
        // disable then matches no slot.
        TraceSessionSlot& slot = slots[index];
        slot.loggerHandle.store(handle, relaxed);
        slot.enableLevel.store(GetTraceEnableLevel(handle), relaxed);
        slot.enableFlags.store(GetTraceEnableFlags(handle), relaxed);

        // Sent after the slot is filled, because SendToSlot takes the handle from it.
        ModuleInfoEvent moduleInfo;
        BuildModuleInfoEvent(moduleInfo, reinterpret_cast<HMODULE>(static_cast<UINT_PTR>(moduleBase)));
        SendToSlot(index, &moduleInfo.header);
        EnableInfoEvent enableInfo;
        BuildEnableInfoEvent(enableInfo, controlGuid, slot.enableFlags.load(relaxed),
                             slot.enableLevel.load(relaxed));
        SendToSlot(index, &enableInfo.header);
        return ERROR_SUCCESS;
    }
    case WMI_DISABLE_EVENTS: {
        const TRACEHANDLE handle = GetTraceLoggerHandle(buffer);
        // Zero marks an empty slot, so it would match one below.
        if (handle == 0)
            return ERROR_SUCCESS;
        for (TraceSessionSlot& slot : slots) {
            if (slot.loggerHandle.load(relaxed) == handle) {
                slot.loggerHandle.store(0, relaxed);
                slot.enableLevel.store(0, relaxed);
                slot.enableFlags.store(0, relaxed);
                break;
            }
        }
        return ERROR_SUCCESS;
    }
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

void TraceControl::Send(EVENT_TRACE_HEADER* event, ULONG flagMask, UCHAR level) const noexcept
{
    // Each slot is tested again: a session cleared since the trace point's test receives nothing.
    for (const TraceSessionSlot& slot : slots) {
        // Loaded once, so the handle tested is the handle used. A slot with flags 1 and level 3
        // takes mask 1 at level 2, but not mask 2 or level 5.
        const TRACEHANDLE handle = slot.loggerHandle.load(relaxed);
        if (handle != 0 && (slot.enableFlags.load(relaxed) & flagMask) != 0 &&
            slot.enableLevel.load(relaxed) >= level)
            TraceEvent(handle, event); // a lost event is not retried
    }
}

void TraceControl::SendToSlot(int index, EVENT_TRACE_HEADER* event) const noexcept
{
    if (index != 0 && index != 1)
        return;
    const TRACEHANDLE handle = slots[index].loggerHandle.load(relaxed);
    if (handle != 0)
        TraceEvent(handle, event);
}

// The index must be 0 or 1; unlike SendToSlot, this does not check it. The three loads are
// separate, so a concurrent request can yield a mix of old and new values.
TraceSlotState TraceControl::Slot(int index) const noexcept
{
    const TraceSessionSlot& slot = slots[index];
    return {slot.loggerHandle.load(relaxed), slot.enableFlags.load(relaxed), slot.enableLevel.load(relaxed)};
}

} // namespace tracing
