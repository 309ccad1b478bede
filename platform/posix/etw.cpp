// The Win32 face of the ETW run time: the checks that need no state, the platform's way of answering
// (last error, the empty handle), and the listener for controllers outside the process. The
// registrations and sessions themselves are the run time's (etw_runtime.h).
#include "platform/posix/etw.h"
#include "platform/posix/etw_remote.h"
#include "platform/posix/etw_runtime.h"

#include <cstring>
#include <optional>

namespace {

TRACE_ENABLE_CONTEXT ContextOf(TRACEHANDLE handle)
{
    TRACE_ENABLE_CONTEXT context;
    // A handle and a context are the same eight bytes seen in two ways. HandleOf is the exact
    // inverse, so level and flags travel inside the handle.
    std::memcpy(&context, &handle, sizeof context);
    return context;
}

// Returns 0 so that callers can set the error and leave in one statement.
TRACEHANDLE FailHandle()
{
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
}

} // namespace

namespace runtime = posix::etw_runtime;

extern "C" ULONG RegisterTraceGuidsW(WMIDPREQUEST requestAddress, PVOID requestContext, LPCGUID controlGuid,
                                     ULONG guidCount, PTRACE_GUID_REGISTRATION traceGuidReg, LPCWSTR, LPCWSTR,
                                     PTRACEHANDLE registrationHandle)
{
    if (requestAddress == nullptr || controlGuid == nullptr || registrationHandle == nullptr ||
        (guidCount > 0 && traceGuidReg == nullptr))
        return ERROR_INVALID_PARAMETER;
    const ULONG status = runtime::AddRegistration(requestAddress, requestContext, *controlGuid, guidCount,
                                                  traceGuidReg, *registrationHandle);
    if (status != ERROR_SUCCESS)
        return status;
    // A process with a provider can be controlled from outside; the run time outlives the listener.
    posix::etw_remote::StartListening();
    return ERROR_SUCCESS;
}

extern "C" ULONG UnregisterTraceGuids(TRACEHANDLE registrationHandle)
{
    return runtime::RemoveRegistration(registrationHandle);
}

extern "C" ULONG TraceEvent(TRACEHANDLE sessionHandle, PEVENT_TRACE_HEADER eventTrace)
{
    if (eventTrace == nullptr)
        return ERROR_INVALID_PARAMETER;
    return runtime::RecordEvent(sessionHandle, *eventTrace);
}

extern "C" TRACEHANDLE GetTraceLoggerHandle(PVOID buffer)
{
    if (buffer == nullptr)
        return FailHandle();
    const std::optional<TRACEHANDLE> loggerHandle = runtime::LoggerHandleOf(buffer);
    if (!loggerHandle)
        return FailHandle();
    SetLastError(ERROR_SUCCESS);
    return *loggerHandle;
}

extern "C" ULONG GetTraceEnableFlags(TRACEHANDLE traceHandle)
{
    if (!runtime::IsRunning(traceHandle))
        return static_cast<ULONG>(FailHandle());
    SetLastError(ERROR_SUCCESS);
    return ContextOf(traceHandle).EnableFlags;
}

extern "C" UCHAR GetTraceEnableLevel(TRACEHANDLE traceHandle)
{
    if (!runtime::IsRunning(traceHandle))
        return static_cast<UCHAR>(FailHandle());
    SetLastError(ERROR_SUCCESS);
    return ContextOf(traceHandle).Level;
}

extern "C" ULONG QueryTraceW(TRACEHANDLE traceHandle, LPCWSTR instanceName,
                             PEVENT_TRACE_PROPERTIES properties)
{
    if (properties == nullptr || (traceHandle == 0 && instanceName == nullptr))
        return ERROR_INVALID_PARAMETER;
    if (properties->Wnode.BufferSize < sizeof(EVENT_TRACE_PROPERTIES))
        return ERROR_BAD_LENGTH;
    return runtime::QuerySession(traceHandle, instanceName, *properties);
}
