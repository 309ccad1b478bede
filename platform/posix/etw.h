// The classic ETW provider API (evntrace.h, wmistr.h) for the Linux stand-in, written from the public
// reference. Providers register with the in-process run time (etw_runtime.h); a trace controller
// (etw_controller.h, or one in another process through etw_remote.h) starts sessions and enables
// providers, and the run time calls their control callbacks on a thread of its own. The first
// registration starts the listener for controllers outside the process.
#pragma once

#include "platform/posix/etw_types.h"

extern "C" {
// Registers a classic provider: enable and disable requests for ControlGuid then reach the callback.
ULONG RegisterTraceGuidsW(WMIDPREQUEST RequestAddress, PVOID RequestContext, LPCGUID ControlGuid,
                          ULONG GuidCount, PTRACE_GUID_REGISTRATION TraceGuidReg, LPCWSTR MofImagePath,
                          LPCWSTR MofResourceName, PTRACEHANDLE RegistrationHandle);
// Waits for a callback of this registration that is running; not to be called from that callback.
ULONG UnregisterTraceGuids(TRACEHANDLE RegistrationHandle);
// Copies the event (Size bytes from the header on) into the session named by the logger handle.
ULONG TraceEvent(TRACEHANDLE SessionHandle, PEVENT_TRACE_HEADER EventTrace);
// Each answers 0 with ERROR_INVALID_HANDLE for a malformed request buffer (null, shorter than a
// WNODE_HEADER) or a session that is not running; 0 is the empty handle the providers test for.
TRACEHANDLE GetTraceLoggerHandle(PVOID Buffer);
ULONG GetTraceEnableFlags(TRACEHANDLE TraceHandle);
UCHAR GetTraceEnableLevel(TRACEHANDLE TraceHandle);
// Fills the properties of a running session, found by handle or, with handle 0, by name. Answers
// ERROR_MORE_DATA when the buffer has no room for the session's name (the fixed fields are filled).
ULONG QueryTraceW(TRACEHANDLE TraceHandle, LPCWSTR InstanceName, PEVENT_TRACE_PROPERTIES Properties);
}
