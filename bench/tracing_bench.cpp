// Cost of a trace point: disabled (the test only), and sending one event with one signed argument
// to one session of the in-process run time.
#include "platform/posix/etw_controller.h"
#include "tracing/trace.h"

#include <benchmark/benchmark.h>

namespace {

void BM_DisabledTracePoint(benchmark::State& state)
{
    HRESULT hr = E_FAIL;
    for (auto _ : state) {
        benchmark::DoNotOptimize(hr);
        TRACE_ERROR(g_appTrace, kAppTraceFlags, hr);
    }
}
BENCHMARK(BM_DisabledTracePoint);

void BM_EmitOneSignedArgument(benchmark::State& state)
{
    posix::TraceSession session;
    if (session.Enable(kAppTraceGuid, kAppTraceFlags, TRACE_LEVEL_ERROR) != ERROR_SUCCESS) {
        state.SkipWithError("the application trace provider could not be enabled");
        return;
    }
    session.Reserve(69 * 4096, 4096);
    HRESULT hr = E_FAIL;
    std::size_t sent = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(hr);
        TRACE_ERROR(g_appTrace, kAppTraceFlags, hr);
        // Keeps the session's store within what was reserved; clearing keeps its capacity.
        if (++sent % 4096 == 0)
            session.ClearEvents();
    }
    state.SetItemsProcessed(static_cast<int64_t>(sent));
}
BENCHMARK(BM_EmitOneSignedArgument);

void BM_EmitSessionRow(benchmark::State& state)
{
    posix::TraceSession session;
    if (session.Enable(kAppTraceGuid, kAppTraceFlags, TRACE_LEVEL_VERBOSE) != ERROR_SUCCESS) {
        state.SkipWithError("the application trace provider could not be enabled");
        return;
    }
    session.Reserve(128 * 4096, 4096);
    const WString name = WSTR("player.exe");
    std::size_t sent = 0;
    for (auto _ : state) {
        TRACE_VERBOSE(g_appTrace, kAppTraceFlags, 3, DWORD{4242}, name, false);
        if (++sent % 4096 == 0)
            session.ClearEvents();
    }
    state.SetItemsProcessed(static_cast<int64_t>(sent));
}
BENCHMARK(BM_EmitSessionRow);

} // namespace

BENCHMARK_MAIN();
