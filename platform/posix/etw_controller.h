// An in-process trace controller for the ETW run time of the Linux stand-in, for tests: starts
// sessions, enables and disables providers by control GUID, reads back every event a session
// received, and makes the run time fail on demand.
#pragma once

#include "platform/posix/etw_runtime.h"

#include <cstddef>
#include <string>
#include <vector>

namespace posix {

enum class TraceSessionKind
{
    Ordinary,      // a real-time session
    PrivateInProc, // EVENT_TRACE_PRIVATE_LOGGER_MODE | EVENT_TRACE_PRIVATE_IN_PROC
    PrivateLogger, // EVENT_TRACE_PRIVATE_LOGGER_MODE alone
};

// A session of the run time, started on construction and stopped on destruction. Driven from one
// thread at a time; events may arrive from any thread meanwhile.
class TraceSession
{
public:
    explicit TraceSession(TraceSessionKind kind = TraceSessionKind::Ordinary, std::u16string name = {});
    ~TraceSession();
    TraceSession(const TraceSession&) = delete;
    TraceSession& operator=(const TraceSession&) = delete;

    // The session's own handle (its logger id), as QueryTraceW takes it.
    TRACEHANDLE Handle() const noexcept { return handle; }
    ULONG LogFileMode() const noexcept;

    // Sends WMI_ENABLE_EVENTS to every registration of the GUID, each on a thread of the run time,
    // and returns once their callbacks have returned: the first non-zero status, else 0.
    // ERROR_WMI_GUID_NOT_FOUND when nothing is registered for the GUID.
    ULONG Enable(const GUID& controlGuid, ULONG flags, UCHAR level);
    // Sends WMI_DISABLE_EVENTS with the logger handle of the last enable; 0 and no request when the
    // GUID is not enabled for this session.
    ULONG Disable(const GUID& controlGuid);
    // Disables every enabled provider and ends the session; its events stay readable.
    void Stop();

    // Every event TraceEvent accepted for this session, in order of arrival.
    std::vector<CapturedTraceEvent> Events() const;
    std::size_t EventCount() const;
    void ClearEvents();
    // Room for this much so that storing events allocates nothing until it is used up.
    void Reserve(std::size_t bytes, std::size_t events);

    // From now on TraceEvent for this session drops the event and answers error (0: accept again),
    // as when the session's buffers are full (ERROR_NOT_ENOUGH_MEMORY).
    void FailTraceEvent(ULONG error);
    // Events TraceEvent dropped for this session.
    ULONG EventsLost() const;

private:
    TRACEHANDLE handle = 0;
};

// Sends a request of any code to every registration of the GUID, with a fresh copy of size bytes of
// buffer (no buffer at all when buffer is null), on a thread of the run time; returns as Enable does.
ULONG SendTraceControlRequest(const GUID& controlGuid, ULONG requestCode, const void* buffer, ULONG size);

// Failure injection for the whole run time; 0 turns it off again.
void FailQueryTrace(ULONG error);
void FailRegisterTraceGuids(ULONG error);

// From now on each UnregisterTraceGuids that ends a registration calls observer (null: none) with
// its control GUID, on the calling thread, once no callback of it runs any more.
void ObserveTraceGuidsUnregistration(void (*observer)(const GUID& controlGuid));

} // namespace posix
