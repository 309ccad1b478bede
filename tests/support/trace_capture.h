// Trace capture for tests: a session per enabled provider, started for the test's lifetime, and
// decoders that turn its raw events back into values a test can compare in one line:
//     tracetest::TraceCapture trace;                       // both providers, every level
//     ... code under test ...
//     EXPECT_EQ(trace.Count(tracetest::AppError(tracetest::Hr(E_FAIL))), 1u);
#pragma once

#include "platform/posix/etw_controller.h"
#include "tracing/trace.h"

#include <gmock/gmock.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tracetest {

enum class Provider
{
    DeviceUtils,
    App,
};
const GUID& ControlGuidOf(Provider provider);
void PrintTo(Provider provider, std::ostream* os);

// One argument as it travels: its kind byte and its data bytes.
struct TraceValue
{
    BYTE kind = 0;
    std::vector<BYTE> bytes;
    bool operator==(const TraceValue&) const = default;
};
void PrintTo(const TraceValue& value, std::ostream* os);

TraceValue Hr(HRESULT hr);
TraceValue I32(std::int32_t value);
TraceValue U32(std::uint32_t value);
TraceValue U64(std::uint64_t value);
// The text with its terminating zero unit.
TraceValue Wide(std::u16string_view text);
TraceValue Byte(std::uint8_t value);

// A trace-point event taken apart.
struct TracePointEvent
{
    Provider provider = Provider::App;
    UCHAR level = 0;
    ULONG messageId = 0;
    ULONG processId = 0;
    ULONG64 moduleBase = 0;
    std::vector<TraceValue> args;
};
void PrintTo(const TracePointEvent& event, std::ostream* os);

struct ModuleInfo
{
    ULONG processId = 0;
    std::u16string executablePath;
    ULONG reserved1 = 0;
    ULONG64 moduleHandle = 0;
    GUID symbolGuid{};
    ULONG symbolAge = 0;
    std::u16string modulePath;
    std::u16string symbolPath;
    ULONG reserved2 = 0;
};

struct EnableInfo
{
    GUID controlGuid{};
    ULONG enableFlags = 0;
    ULONG enableLevel = 0;
};

// Each answers nullopt when the bytes are not an event of its kind (GUID, Size and length checked).
// The bytes of a trace point do not name the provider; the caller knows it from the session.
std::optional<TracePointEvent> DecodeTracePoint(std::span<const BYTE> bytes, Provider provider);
std::optional<ModuleInfo> DecodeModuleInfo(std::span<const BYTE> bytes);
std::optional<EnableInfo> DecodeEnableInfo(std::span<const BYTE> bytes);

struct ProviderEnable
{
    Provider provider;
    ULONG flags;
    UCHAR level;
};
inline ProviderEnable App(ULONG flags = kAppTraceFlags, UCHAR level = TRACE_LEVEL_VERBOSE)
{
    return {Provider::App, flags, level};
}
inline ProviderEnable DeviceUtils(ULONG flags = kDeviceUtilsTraceFlags, UCHAR level = TRACE_LEVEL_VERBOSE)
{
    return {Provider::DeviceUtils, flags, level};
}

using TraceMatcher = testing::Matcher<const TracePointEvent&>;

// Provider, level and the whole argument list.
TraceMatcher TraceIs(Provider provider, UCHAR level, std::vector<TraceValue> args);
template <class... V> TraceMatcher AppError(V... args)
{
    return TraceIs(Provider::App, TRACE_LEVEL_ERROR, {args...});
}
template <class... V> TraceMatcher AppWarning(V... args)
{
    return TraceIs(Provider::App, TRACE_LEVEL_WARNING, {args...});
}
template <class... V> TraceMatcher AppVerbose(V... args)
{
    return TraceIs(Provider::App, TRACE_LEVEL_VERBOSE, {args...});
}
template <class... V> TraceMatcher DeviceUtilsError(V... args)
{
    return TraceIs(Provider::DeviceUtils, TRACE_LEVEL_ERROR, {args...});
}

// Enables each provider in a session of its own, so that every event names its provider, and
// stops the sessions when it goes. A failed enable is reported as a test failure.
class TraceCapture
{
public:
    explicit TraceCapture(std::initializer_list<ProviderEnable> providers = {App(), DeviceUtils()},
                          posix::TraceSessionKind kind = posix::TraceSessionKind::Ordinary);
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // The trace-point events of all providers, in order of arrival.
    std::vector<TracePointEvent> TracePoints() const;
    std::size_t Count(const TraceMatcher& matcher) const;
    std::vector<ModuleInfo> ModuleInfos(Provider provider) const;
    std::vector<EnableInfo> EnableInfos(Provider provider) const;
    std::vector<posix::CapturedTraceEvent> RawEvents(Provider provider) const;
    // Forgets everything captured so far, the enable-time events too.
    void Clear();
    // The session of an enabled provider (the test fails when it was not enabled here).
    posix::TraceSession& Session(Provider provider) const;

private:
    struct Enabled
    {
        Provider provider;
        std::unique_ptr<posix::TraceSession> session;
    };
    std::vector<Enabled> sessions;
};

} // namespace tracetest
