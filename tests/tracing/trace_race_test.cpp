// Enables and disables from the controller race trace points on another thread, as on Windows:
// under ThreadSanitizer this shows that the slots are the only shared state and are atomic.
#include "tests/support/trace_capture.h"
#include "tracing/trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(TraceRace, EnablesAndDisablesRaceTracePoints)
{
    posix::TraceSession ordinary;
    posix::TraceSession inProc(posix::TraceSessionKind::PrivateInProc);
    std::atomic<bool> done{false};
    std::atomic<int> fired{0};
    std::thread tracer([&] {
        const WString name = WSTR("player.exe");
        while (!done.load()) {
            TRACE_ERROR(g_appTrace, kAppTraceFlags, E_FAIL);
            TRACE_VERBOSE(g_appTrace, kAppTraceFlags, 3, DWORD{42}, name, true);
            fired.fetch_add(1);
        }
    });
    for (int round = 0; round < 40; ++round) {
        posix::TraceSession& session = round % 2 == 0 ? ordinary : inProc;
        ASSERT_EQ(session.Enable(kAppTraceGuid, kAppTraceFlags,
                                 round % 4 < 2 ? TRACE_LEVEL_VERBOSE : TRACE_LEVEL_ERROR),
                  ERROR_SUCCESS);
        std::this_thread::yield();
        ASSERT_EQ(session.Disable(kAppTraceGuid), ERROR_SUCCESS);
    }
    // Trace points keep running after the last enable, too.
    ASSERT_EQ(ordinary.Enable(kAppTraceGuid, kAppTraceFlags, TRACE_LEVEL_VERBOSE), ERROR_SUCCESS);
    const int before = fired.load();
    while (fired.load() < before + 10)
        std::this_thread::yield();
    done = true;
    tracer.join();

    // Every event that got through is whole. Tens of thousands get through: the matcher is made once.
    const tracetest::TraceMatcher whole =
        testing::AnyOf(tracetest::AppError(tracetest::Hr(E_FAIL)),
                       tracetest::AppVerbose(tracetest::I32(3), tracetest::U32(42),
                                             tracetest::Wide(u"player.exe"), tracetest::Byte(1)));
    std::size_t tracePoints = 0;
    for (const auto* session : {&ordinary, &inProc}) {
        for (const auto& raw : session->Events()) {
            const auto event = tracetest::DecodeTracePoint(raw.bytes, tracetest::Provider::App);
            if (!event)
                continue;
            ++tracePoints;
            EXPECT_THAT(*event, whole);
        }
    }
    EXPECT_GE(tracePoints, 10u);
}

} // namespace
