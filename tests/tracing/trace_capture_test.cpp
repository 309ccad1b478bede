// The decoders of the trace capture: each recognises only its own events, and a trace-point
// event's arguments come apart by kind, a cut text included.
#include "tests/support/trace_capture.h"
#include "tracing/trace_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using tracetest::Provider;

// Copies the object's memory as it is, padding included, so the result does not depend on the
// object's lifetime.
std::vector<BYTE> BytesOf(const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const BYTE*>(data);
    return std::vector<BYTE>(bytes, bytes + size);
}

// Puts a trace-point event together by hand, so the decoder is tested apart from the code that
// emits events. The arguments must fit the record's array.
std::vector<BYTE> TracePointBytes(std::vector<BYTE> arguments)
{
    tracing::TraceMessageRecord record{};
    // 64 bytes come before the arguments, and Size counts both: the 26 argument bytes of the first
    // test give 90.
    record.header.Size = static_cast<USHORT>(64 + arguments.size());
    record.header.Class.Level = TRACE_LEVEL_WARNING;
    record.header.Guid = tracing::TraceMessageGuid;
    record.header.Flags = WNODE_FLAG_TRACED_GUID;
    record.processId = 77;
    record.messageId = 0x1234;
    record.moduleBase = 0x5550000;
    std::copy(arguments.begin(), arguments.end(), record.arguments);
    // Takes Size bytes, not the whole record, so the unused rest of the argument array is left
    // out.
    return BytesOf(&record, record.header.Size);
}

TEST(TraceCaptureDecoders, TakeATracePointApartByKind)
{
    // Each argument is a kind byte followed by its value: kind 1 has 4 bytes, kind 4 has 8, kind 9
    // has 1, and kind 6 is UTF-16 text up to a zero unit. Numbers are little endian, so the bytes
    // 1 to 8 read as 0x0807060504030201.
    const auto bytes =
        TracePointBytes({1, 5, 0, 0, 0, 4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 6, 'a', 0, 'b', 0, 0, 0, 6, 'c', 0});
    // The provider is not taken from the bytes: the caller names it and the event repeats it.
    const auto event = tracetest::DecodeTracePoint(bytes, Provider::DeviceUtils);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->provider, Provider::DeviceUtils);
    EXPECT_EQ(event->level, TRACE_LEVEL_WARNING);
    EXPECT_EQ(event->processId, 77u);
    EXPECT_EQ(event->messageId, 0x1234u);
    EXPECT_EQ(event->moduleBase, 0x5550000u);
    // The last text was cut: it has no terminator and runs to the end.
    EXPECT_EQ(event->args, (std::vector<tracetest::TraceValue>{tracetest::I32(5),
                                                               tracetest::U64(0x0807060504030201),
                                                               tracetest::Byte(1),
                                                               tracetest::Wide(u"ab"),
                                                               {6, {'c', 0}}}));
}

TEST(TraceCaptureDecoders, EachKnowsOnlyItsOwnEvents)
{
    // These two events come from the real builders, so the decoders are held to the layout that is
    // actually written.
    tracing::ModuleInfoEvent moduleInfo;
    tracing::BuildModuleInfoEvent(moduleInfo, GetModuleHandleW(nullptr));
    tracing::EnableInfoEvent enableInfo;
    tracing::BuildEnableInfoEvent(enableInfo, kAppTraceGuid, 3, TRACE_LEVEL_VERBOSE);
    const auto moduleBytes = BytesOf(&moduleInfo, sizeof moduleInfo);
    const auto enableBytes = BytesOf(&enableInfo, sizeof enableInfo);
    // A trace point without arguments is valid; it is 64 bytes long.
    const auto traceBytes = TracePointBytes({});

    EXPECT_TRUE(tracetest::DecodeModuleInfo(moduleBytes));
    EXPECT_FALSE(tracetest::DecodeModuleInfo(enableBytes));
    EXPECT_FALSE(tracetest::DecodeModuleInfo(traceBytes));
    EXPECT_TRUE(tracetest::DecodeEnableInfo(enableBytes));
    EXPECT_FALSE(tracetest::DecodeEnableInfo(moduleBytes));
    EXPECT_TRUE(tracetest::DecodeTracePoint(traceBytes, Provider::App));
    EXPECT_FALSE(tracetest::DecodeTracePoint(enableBytes, Provider::App));

    // A Size that disagrees with the bytes is not an event.
    auto truncated = traceBytes;
    // Now 65 bytes, while Size still says 64.
    truncated.push_back(0);
    EXPECT_FALSE(tracetest::DecodeTracePoint(truncated, Provider::App));

    const auto decoded = tracetest::DecodeEnableInfo(enableBytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->controlGuid, kAppTraceGuid);
    EXPECT_EQ(decoded->enableFlags, 3u);
    EXPECT_EQ(decoded->enableLevel, static_cast<ULONG>(TRACE_LEVEL_VERBOSE));
}

// The providers take turns, so the expected order would not come out if the events were grouped by
// provider.
TEST(TraceCapture, CountsAndOrdersTheEventsOfBothProviders)
{
    tracetest::TraceCapture trace;
    TRACE_ERROR(g_deviceUtilsTrace, kDeviceUtilsTraceFlags, E_FAIL);
    TRACE_ERROR(g_appTrace, kAppTraceFlags, E_FAIL);
    TRACE_ERROR(g_deviceUtilsTrace, kDeviceUtilsTraceFlags, E_ABORT);
    EXPECT_THAT(trace.TracePoints(),
                testing::ElementsAre(tracetest::DeviceUtilsError(tracetest::Hr(E_FAIL)),
                                     tracetest::AppError(tracetest::Hr(E_FAIL)),
                                     tracetest::DeviceUtilsError(tracetest::Hr(E_ABORT))));
    // An event counts only if both provider and argument match: E_ABORT was traced, but not by
    // App, which gives the 0 below.
    EXPECT_EQ(trace.Count(tracetest::AppError(tracetest::Hr(E_FAIL))), 1u);
    EXPECT_EQ(trace.Count(tracetest::DeviceUtilsError(tracetest::Hr(E_FAIL))), 1u);
    EXPECT_EQ(trace.Count(tracetest::AppError(tracetest::Hr(E_ABORT))), 0u);
    // Clear must leave neither trace points nor module information behind.
    trace.Clear();
    EXPECT_TRUE(trace.TracePoints().empty());
    EXPECT_TRUE(trace.ModuleInfos(Provider::App).empty());
}

} // namespace
