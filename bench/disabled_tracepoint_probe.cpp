// A tiny program for bench/disabled_tracepoint_cost.sh. Callgrind counts the instructions of two
// functions made of disabled trace points, 8 and 16 of them; the difference is the cost of 8
// trace points without the function's own entry and exit.
#include "tracing/trace.h"

#define EIGHT_TRACE_POINTS                                                                                   \
    TRACE_ERROR(g_appTrace, kAppTraceFlags, hr);                                                             \
    TRACE_ERROR(g_appTrace, kAppTraceFlags);                                                                 \
    TRACE_ERROR(g_appTrace, kAppTraceFlags, processId);                                                      \
    TRACE_WARNING(g_appTrace, kAppTraceFlags, name, hr);                                                     \
    TRACE_VERBOSE(g_appTrace, kAppTraceFlags, 1, processId, name, true);                                     \
    TRACE_VERBOSE(g_appTrace, kAppTraceFlags, name.size(), name);                                            \
    TRACE_ERROR(g_deviceUtilsTrace, kDeviceUtilsTraceFlags, hr);                                             \
    TRACE_ERROR(g_deviceUtilsTrace, kDeviceUtilsTraceFlags, name.c_str(), hr)

extern "C" {

[[gnu::noinline]] void EightDisabledTracePoints(HRESULT hr, DWORD processId, const WString& name)
{
    EIGHT_TRACE_POINTS;
}

[[gnu::noinline]] void SixteenDisabledTracePoints(HRESULT hr, DWORD processId, const WString& name)
{
    EIGHT_TRACE_POINTS;
    EIGHT_TRACE_POINTS;
}
}

int main(int argc, char**)
{
    const WString name = WSTR("player.exe");
    for (int i = 0; i < 1000; ++i) {
        EightDisabledTracePoints(E_FAIL, static_cast<DWORD>(argc), name);
        SixteenDisabledTracePoints(E_FAIL, static_cast<DWORD>(argc), name);
    }
    return 0;
}
