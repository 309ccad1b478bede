/*
 * Drives the in-process ETW run time as a trace controller would. A session object holds just a
 * handle: its constructor starts the session, and each method passes that handle on to the run
 * time, which keeps the events and provider states. The free functions at the end send single
 * control requests and set failures and observers for the whole run time, not for one session.
 */
#include "platform/posix/etw_controller.h"
#include "platform/posix/etw_runtime.h"

#include <utility>

namespace posix {

namespace {

ULONG LogFileModeOf(TraceSessionKind kind)
{
    switch (kind) {
    case TraceSessionKind::PrivateInProc:
        return EVENT_TRACE_PRIVATE_LOGGER_MODE | EVENT_TRACE_PRIVATE_IN_PROC;
    case TraceSessionKind::PrivateLogger:
        return EVENT_TRACE_PRIVATE_LOGGER_MODE;
    case TraceSessionKind::Ordinary:
        break;
    }
    // Reached only by an ordinary session, the one kind without the private logger flag.
    return EVENT_TRACE_REAL_TIME_MODE;
}

} // namespace

TraceSession::TraceSession(TraceSessionKind kind, std::u16string name)
    : handle(etw_runtime::StartSession(LogFileModeOf(kind), std::move(name)))
{}

TraceSession::~TraceSession()
{
    // Stopping comes first, as it disables the providers while the handle is still known. It may
    // repeat an earlier Stop.
    etw_runtime::StopSession(handle);
    etw_runtime::ForgetSession(handle);
}

ULONG TraceSession::LogFileMode() const noexcept
{
    return etw_runtime::SessionLogFileMode(handle);
}

ULONG TraceSession::Enable(const GUID& controlGuid, ULONG flags, UCHAR level)
{
    return etw_runtime::EnableProvider(handle, controlGuid, flags, level);
}

ULONG TraceSession::Disable(const GUID& controlGuid)
{
    return etw_runtime::DisableProvider(handle, controlGuid);
}

void TraceSession::Stop()
{
    // Does not forget the session: Events and EventCount still need the handle until destruction.
    etw_runtime::StopSession(handle);
}

std::vector<CapturedTraceEvent> TraceSession::Events() const
{
    return etw_runtime::SessionEvents(handle);
}

std::size_t TraceSession::EventCount() const
{
    return etw_runtime::SessionEventCount(handle);
}

void TraceSession::ClearEvents()
{
    etw_runtime::ClearSessionEvents(handle);
}

void TraceSession::Reserve(std::size_t bytes, std::size_t events)
{
    etw_runtime::ReserveSessionEvents(handle, bytes, events);
}

void TraceSession::FailTraceEvent(ULONG error)
{
    etw_runtime::FailSessionEvents(handle, error);
}

ULONG TraceSession::EventsLost() const
{
    return etw_runtime::SessionEventsLost(handle);
}

ULONG SendTraceControlRequest(const GUID& controlGuid, ULONG requestCode, const void* buffer, ULONG size)
{
    return etw_runtime::SendRequest(controlGuid, requestCode, buffer, size);
}

void FailQueryTrace(ULONG error)
{
    etw_runtime::FailQueryTrace(error);
}

void FailRegisterTraceGuids(ULONG error)
{
    etw_runtime::FailRegisterTraceGuids(error);
}

void ObserveTraceGuidsUnregistration(void (*observer)(const GUID& controlGuid))
{
    etw_runtime::ObserveUnregistration(observer);
}

} // namespace posix
