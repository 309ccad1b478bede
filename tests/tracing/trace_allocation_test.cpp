// Emitting a trace point allocates nothing on the heap. This program counts every operator new
// of the thread that emits, so it runs on its own.
#include "tests/support/trace_capture.h"
#include "tracing/trace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace {

thread_local bool t_counting = false;
thread_local int t_allocations = 0;

} // namespace

[[gnu::noinline]] void* operator new(std::size_t size)
{
    if (t_counting)
        ++t_allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept
{
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

// Allocations of the calling thread while f runs.
template <class F> int AllocationsDuring(F&& f)
{
    t_allocations = 0;
    t_counting = true;
    f();
    t_counting = false;
    return t_allocations;
}

TEST(TraceAllocation, EmittingToTwoSessionsAllocatesNothing)
{
    tracetest::TraceCapture ordinary({tracetest::App()});
    tracetest::TraceCapture inProc({tracetest::App()}, posix::TraceSessionKind::PrivateInProc);
    for (auto* capture : {&ordinary, &inProc})
        capture->Session(tracetest::Provider::App)
            .Reserve(1 << 16, 64); // storing the events is the run time's
    const WString name = WSTR("player.exe");
    const WString longName(5000, u'x');

    const int allocations = AllocationsDuring([&] {
        TRACE_ERROR(g_appTrace, kAppTraceFlags, E_FAIL);
        TRACE_VERBOSE(g_appTrace, kAppTraceFlags, 1, DWORD{2}, name, false);
        TRACE_ERROR(g_appTrace, kAppTraceFlags, longName, E_FAIL);
        TRACE_ERROR(g_appTrace, kAppTraceFlags, static_cast<const WCHAR*>(nullptr), E_FAIL);
    });
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(ordinary.TracePoints().size(), 4u);
    EXPECT_EQ(inProc.TracePoints().size(), 4u);
}

TEST(TraceAllocation, TheCounterSeesAnAllocation)
{
    EXPECT_EQ(AllocationsDuring([] {
                  int* p = new int(1);
                  __asm__ volatile("" : : "g"(p) : "memory"); // keeps the allocation
                  delete p;
              }),
              1);
}

} // namespace
