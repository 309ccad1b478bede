// Each trace-point form with the types its callers pass, so that an ambiguous or missing Emit
// overload fails the build on either platform.
#include "tracing/emit_check.h"
#include "tracing/trace.h"

// Puts the error, warning and verbose macros through overload resolution with argument lists of
// differing types and lengths, from none to four. The value is in compiling: at run time each
// macro first asks its provider's IsEnabled, and its arguments stay unevaluated when that is
// false.
void EmitEveryTraceForm(HRESULT hr, DWORD processId, UINT channels, INT index, LONG longIndex, size_t count,
                        ULONG64 total, const WString& name, const WCHAR* endpointId, VARTYPE type,
                        bool isSystemSounds)
{
    TRACE_ERROR(g_appTrace, kAppTraceFlags);
    TRACE_ERROR(g_appTrace, kAppTraceFlags, hr);
    TRACE_ERROR(g_deviceUtilsTrace, kDeviceUtilsTraceFlags, hr);
    TRACE_ERROR(g_appTrace, kAppTraceFlags, processId);
    TRACE_ERROR(g_appTrace, kAppTraceFlags, channels);
    // On Windows INT and LONG are distinct types of equal width, so each needs its own line.
    TRACE_ERROR(g_appTrace, kAppTraceFlags, index, hr);
    TRACE_ERROR(g_appTrace, kAppTraceFlags, longIndex, hr);
    TRACE_VERBOSE(g_appTrace, kAppTraceFlags, index, processId, name, isSystemSounds);
    TRACE_VERBOSE(g_appTrace, kAppTraceFlags, count);
    TRACE_VERBOSE(g_appTrace, kAppTraceFlags, total);
    TRACE_VERBOSE(g_appTrace, kAppTraceFlags, name);
    TRACE_VERBOSE(g_appTrace, kAppTraceFlags, count, name);
    TRACE_ERROR(g_appTrace, kAppTraceFlags, name, hr);
    TRACE_WARNING(g_appTrace, kAppTraceFlags, name, type);
    TRACE_ERROR(g_appTrace, kAppTraceFlags, endpointId, hr);
    TRACE_ERROR(g_appTrace, kAppTraceFlags, WSTR("literal"), hr);
    // A bare nullptr is std::nullptr_t, which the const WCHAR* call above does not exercise.
    TRACE_ERROR(g_appTrace, kAppTraceFlags, nullptr, hr);
}
