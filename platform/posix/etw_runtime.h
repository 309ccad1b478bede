// The ETW run time of the Linux stand-in: the providers' registrations, the sessions and their
// events, enabling and disabling, all under one lock. Control callbacks run on a thread of the run
// time's own, without the lock, so they may call back into it. Three faces sit above it and none
// below: the Win32 functions (etw.h), the in-process test controller (etw_controller.h) and the
// control from other processes (etw_remote.h), whose sessions forward their events to a sink.
#pragma once

#include "platform/posix/etw_types.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace posix {

// One event as TraceEvent received it: its bytes unchanged, and what the platform notes beside them.
struct CapturedTraceEvent
{
    std::uint64_t sequence = 0; // order of arrival over all sessions
    DWORD threadId = 0;         // the thread that called TraceEvent
    std::vector<BYTE> bytes;    // Size bytes from the header on
};

namespace etw_runtime {

// Where the events of a session go instead of its own store. Deliver runs under the run time's lock
// on the thread that called TraceEvent: it only queues, and takes no lock that is held while calling
// into the run time.
class EventSink
{
public:
    virtual ~EventSink() = default;
    // False when the event was dropped.
    virtual bool Deliver(const BYTE* bytes, std::size_t size, DWORD threadId) noexcept = 0;
};

// A session is named by its handle or by any logger handle of it: the low 16 bits are its logger id.

// Registrations, as the Win32 functions take them.

// Adds a registration of callback for controlGuid and writes its handle and the RegHandle of each of
// the guidCount entries, all before a request can reach it. The failure FailRegisterTraceGuids set,
// if any, instead, with nothing added; ERROR_NOT_ENOUGH_MEMORY, with nothing added or written, when memory
// runs out.
ULONG AddRegistration(WMIDPREQUEST callback, PVOID context, const GUID& controlGuid, ULONG guidCount,
                      PTRACE_GUID_REGISTRATION traceGuidReg, TRACEHANDLE& handle);
// Ends the registration: no request reaches its callback from now on, and it waits for one that is
// running. Then tells the observer of ObserveUnregistration. ERROR_INVALID_PARAMETER for a handle
// that is not registered.
ULONG RemoveRegistration(TRACEHANDLE handle);

// Events and sessions, as the Win32 functions read them.

// Takes the event (Size bytes from the header on) into the running session: stored, or handed to its
// sink. ERROR_INVALID_HANDLE for a session that is not running, then ERROR_INVALID_PARAMETER for a
// Size below the header's, ERROR_INVALID_FLAGS without WNODE_FLAG_TRACED_GUID. The event is lost and
// counted with the error FailSessionEvents set, or ERROR_NOT_ENOUGH_MEMORY when the sink drops it or
// the store has no memory.
ULONG RecordEvent(TRACEHANDLE session, const EVENT_TRACE_HEADER& event);
// The logger handle a request buffer carries, when the buffer holds a whole WNODE_HEADER (by the
// header's BufferSize, and by its real size for a buffer the run time handed to a callback) and names
// a running session.
std::optional<TRACEHANDLE> LoggerHandleOf(const void* buffer);
bool IsRunning(TRACEHANDLE session);
// QueryTraceW past its argument checks: the failure FailQueryTrace set, if any; else the running
// session by handle, or with handle 0 the last started running one of that name, written into
// properties (ERROR_WMI_INSTANCE_NOT_FOUND without one; ERROR_MORE_DATA when the name has no room at
// LoggerNameOffset, the fixed fields filled).
ULONG QuerySession(TRACEHANDLE session, LPCWSTR name, EVENT_TRACE_PROPERTIES& properties);

// Sessions, as the controllers drive them.

// A running session that stores its events; the handle is its logger id, never one in use.
TRACEHANDLE StartSession(ULONG logFileMode, std::u16string name);
// A real-time session whose events go to the sink; stopped and forgotten like any other.
TRACEHANDLE StartForwardingSession(std::shared_ptr<EventSink> sink);
// 0 for an unknown session.
ULONG SessionLogFileMode(TRACEHANDLE session);
// Sends WMI_ENABLE_EVENTS with a logger handle of the session, flags and level to every registration
// of the GUID and notes the GUID enabled for the session; returns as SendRequest does.
// ERROR_INVALID_HANDLE for a session that is not running; ERROR_WMI_GUID_NOT_FOUND, noting nothing,
// without a registration.
ULONG EnableProvider(TRACEHANDLE session, const GUID& controlGuid, ULONG flags, UCHAR level);
// Sends WMI_DISABLE_EVENTS with the logger handle of the last enable; ERROR_SUCCESS and no request
// when the GUID is not enabled for the session, ERROR_INVALID_HANDLE when it is not running.
ULONG DisableProvider(TRACEHANDLE session, const GUID& controlGuid);
// Disables every provider the session enabled and ends it; its events stay readable.
void StopSession(TRACEHANDLE session);
// Drops the session and its events; its handle may be given again.
void ForgetSession(TRACEHANDLE session);
// True when every registered control GUID is enabled by some running forwarding session.
bool EveryRegistrationForwarded();

// A stored session's events and the failures of its store; an unknown session has none.

std::vector<CapturedTraceEvent> SessionEvents(TRACEHANDLE session);
std::size_t SessionEventCount(TRACEHANDLE session);
void ClearSessionEvents(TRACEHANDLE session);
// Room for this much more, so that storing allocates nothing until it is used up.
void ReserveSessionEvents(TRACEHANDLE session, std::size_t bytes, std::size_t events);
// From now on RecordEvent for the session loses the event and answers error (0: accept again).
void FailSessionEvents(TRACEHANDLE session, ULONG error);
ULONG SessionEventsLost(TRACEHANDLE session);

// Control requests and failures of the whole run time.

// Calls every registration of the GUID, one after the other, on a thread of the run time, each with
// its own copy of exactly size bytes of buffer (none when buffer is null), and returns once they have
// returned: the first non-zero status, else 0. ERROR_WMI_GUID_NOT_FOUND without a registration.
ULONG SendRequest(const GUID& controlGuid, ULONG requestCode, const void* buffer, ULONG size);
// 0 turns each off again.
void FailQueryTrace(ULONG error);
void FailRegisterTraceGuids(ULONG error);
// From now on each RemoveRegistration calls observer (null: none) with the registration's control
// GUID, on the calling thread, once no callback of it runs any more.
void ObserveUnregistration(void (*observer)(const GUID& controlGuid));

} // namespace etw_runtime

} // namespace posix
