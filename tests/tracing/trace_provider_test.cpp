// The two providers end to end: sessions of the test controller enable them, trace points send
// real events, and the captured bytes are checked against the event layout.
#include "tests/support/trace_capture.h"
#include "tracing/trace.h"
#include "tracing/trace_events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <link.h>
#include <unistd.h>

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using tracetest::AppError;
using tracetest::AppVerbose;
using tracetest::AppWarning;
using tracetest::Byte;
using tracetest::DeviceUtilsError;
using tracetest::Hr;
using tracetest::I32;
using tracetest::Provider;
using tracetest::TraceCapture;
using tracetest::U32;
using tracetest::U64;
using tracetest::Wide;

// Enables the two global trace providers through controller sessions, fires trace points from
// small site functions and compares the events the sessions captured. The providers and their two
// slots are shared by the whole process, so a test depends on earlier sessions having emptied
// their slots when they ended. Enabling also sends events of its own, which tests clear, decode
// away or check directly. Injected failures stay on until they are set back to ERROR_SUCCESS.
// Tests that construct or unregister a provider use this separate control GUID and leave the
// global ones alone.
constexpr GUID kTestControlGuid{0x6B1E2F30, 0x0C4D, 0x4E5F, {0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7}};

// The HRESULT is the event's only argument; tests pass different codes to tell two events from
// this one site apart.
void AppErrorSite(HRESULT hr)
{
    TRACE_ERROR(g_appTrace, kAppTraceFlags, hr);
}
void AppWarningSite()
{
    TRACE_WARNING(g_appTrace, kAppTraceFlags);
}
void AppVerboseSite()
{
    TRACE_VERBOSE(g_appTrace, kAppTraceFlags);
}
// Its mask shares bit 2 but not bit 1 with a session's flags, the reverse of the application
// provider, as the filter table shows.
void DeviceUtilsErrorSite()
{
    TRACE_ERROR(g_deviceUtilsTrace, kDeviceUtilsTraceFlags);
}

// Not inlined, so that each site exists once; the compiler could otherwise fold the two into one call.
[[gnu::noinline]] void TwoIdenticalSites(bool first)
{
    // The branches must stay identical in level and argument, so that only the place of the call
    // can make their message ids differ.
    if (first)
        TRACE_ERROR(g_appTrace, kAppTraceFlags, E_FAIL);
    else
        TRACE_ERROR(g_appTrace, kAppTraceFlags, E_FAIL);
}

// The order is part of the contract: expected lists name the application's levels 2, 3 and 5
// first, then the device provider's level 2.
void EveryLevelOfBothProviders()
{
    AppErrorSite(E_FAIL);
    AppWarningSite();
    AppVerboseSite();
    DeviceUtilsErrorSite();
}

// Drops arguments and message ids, so the filter tests compare only who sent an event and at which
// level, in order of capture.
std::vector<std::pair<Provider, int>> ProvidersAndLevels(const TraceCapture& trace)
{
    std::vector<std::pair<Provider, int>> result;
    for (const auto& event : trace.TracePoints())
        result.emplace_back(event.provider, event.level);
    return result;
}

// Events that do not decode as a trace point of the given provider are skipped, which is how the
// enable-time events drop out of the comparisons.
std::vector<tracetest::TracePointEvent> Decoded(const posix::TraceSession& session, Provider provider)
{
    std::vector<tracetest::TracePointEvent> events;
    for (const auto& raw : session.Events()) {
        if (auto event = tracetest::DecodeTracePoint(raw.bytes, provider))
            events.push_back(*event);
    }
    return events;
}

std::u16string ExecutablePath()
{
    char buffer[4096];
    // readlink writes no terminator, so the returned length bounds the copy. On failure it returns
    // -1, which yields an empty string.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    return std::u16string(buffer, buffer + (length > 0 ? length : 0));
}

// Slot 0 and 1 of a provider, compared as a whole.
std::vector<std::tuple<TRACEHANDLE, ULONG, int>> Slots(const tracing::TraceControl& provider)
{
    // Taken before and after a request, two such snapshots show in one comparison that neither the
    // handle, the flags nor the level of a slot changed.
    std::vector<std::tuple<TRACEHANDLE, ULONG, int>> slots;
    for (int i = 0; i < tracing::TraceControl::kSlotCount; ++i) {
        const auto slot = provider.Slot(i);
        slots.emplace_back(slot.loggerHandle, slot.enableFlags, slot.enableLevel);
    }
    return slots;
}

// Keeps the low 16 bits, the part that tests compare with a session's own handle. For example,
// 0x0002000000010005 gives 5.
TRACEHANDLE SessionOf(TRACEHANDLE loggerHandle)
{
    return loggerHandle & 0xFFFF;
}

// The order of arrival of the session's first trace-point event.
std::uint64_t FirstTracePointSequence(const posix::TraceSession& session)
{
    for (const auto& raw : session.Events()) {
        if (tracetest::DecodeTracePoint(raw.bytes, Provider::App))
            return raw.sequence;
    }
    // No trace point counts as arriving last, so an ordinary session that received nothing fails
    // the less-than check that uses this. A silent second session would pass it, which is why that
    // test compares the decoded events first.
    return UINT64_MAX;
}

// 48 is the size of the event header; the min keeps a shorter event from being read past its end,
// and the comparison then fails on length.
std::vector<BYTE> HeaderOf(const std::vector<BYTE>& event)
{
    return std::vector<BYTE>(event.begin(), event.begin() + std::min<std::size_t>(event.size(), 48));
}

// The header of an enable-time event: Size, GUID and WNODE_FLAG_TRACED_GUID, every other byte 0.
std::vector<BYTE> EnableTimeHeader(USHORT size, const GUID& guid)
{
    EVENT_TRACE_HEADER header;
    // The result is compared byte for byte, so the whole object is cleared first, including bytes
    // that no named field assignment below would reach.
    std::memset(&header, 0, sizeof header);
    header.Size = size;
    header.Guid = guid;
    header.Flags = WNODE_FLAG_TRACED_GUID;
    const auto* bytes = reinterpret_cast<const BYTE*>(&header);
    return std::vector<BYTE>(bytes, bytes + sizeof header);
}

TEST(TraceProviders, AreRegisteredWithTheThreeTraceGuidsInOrder)
{
    for (const tracing::TraceControl* provider : {&g_deviceUtilsTrace, &g_appTrace}) {
        EXPECT_NE(provider->RegistrationHandle(), 0u);
        // An assertion that ends the test, because the next lines index registrations 0 to 2.
        ASSERT_EQ(provider->RegistrationCount(), 3);
        EXPECT_EQ(*provider->Registration(0).Guid, tracing::TraceMessageGuid);
        EXPECT_EQ(*provider->Registration(1).Guid, tracing::ModuleInfoGuid);
        EXPECT_EQ(*provider->Registration(2).Guid, tracing::EnableInfoGuid);
        EXPECT_NE(provider->Registration(0).RegHandle, nullptr);
        EXPECT_EQ(provider->ModuleBase(), reinterpret_cast<UINT_PTR>(GetModuleHandleW(nullptr)));
    }
    EXPECT_EQ(g_deviceUtilsTrace.ControlGuid(), kDeviceUtilsTraceGuid);
    EXPECT_EQ(g_appTrace.ControlGuid(), kAppTraceGuid);
    // Created, and so registered, first.
    EXPECT_LT(g_deviceUtilsTrace.RegistrationHandle(), g_appTrace.RegistrationHandle());
}

// One session's enable request and the provider and level pairs it must receive, listed in the
// order the sites fire.
struct Filter
{
    const char* name;
    tracetest::ProviderEnable enable;
    std::vector<std::pair<Provider, int>> expected;
};

class TraceFilterTest : public testing::TestWithParam<Filter>
{};

// Only one provider is enabled per case, yet the sites of both fire, so an event that leaks from
// the other provider would also fail the comparison.
TEST_P(TraceFilterTest, ASessionReceivesExactlyTheTracePointsItAskedFor)
{
    const Filter& filter = GetParam();
    TraceCapture trace({filter.enable});
    EveryLevelOfBothProviders();
    EXPECT_EQ(ProvidersAndLevels(trace), filter.expected);

    // The enable-time events come whatever the flags and level.
    const auto enableInfos = trace.EnableInfos(filter.enable.provider);
    // Must hold even for the rows with flags 0 or level 0, where no trace point passes. The
    // assertion guards the element access below.
    ASSERT_EQ(enableInfos.size(), 1u);
    EXPECT_EQ(enableInfos[0].controlGuid, tracetest::ControlGuidOf(filter.enable.provider));
    EXPECT_EQ(enableInfos[0].enableFlags, filter.enable.flags);
    EXPECT_EQ(enableInfos[0].enableLevel, filter.enable.level);
    EXPECT_EQ(trace.ModuleInfos(filter.enable.provider).size(), 1u);
}

const Provider kApp = Provider::App;
const Provider kDevice = Provider::DeviceUtils;

// A trace point passes when its mask shares a bit with the session's flags and its level is not
// above the session's. With flags 1 and level 3, levels 2 and 3 pass and 5 does not. Zero is no
// wildcard: level 0 admits nothing, as 2 is above 0, and flags 0 share no bit with any mask.
INSTANTIATE_TEST_SUITE_P(
    Sessions, TraceFilterTest,
    testing::Values(Filter{"AppErrorsOnly", tracetest::App(1, 2), {{kApp, 2}}},
                    Filter{"AppUpToWarning", tracetest::App(1, 3), {{kApp, 2}, {kApp, 3}}},
                    Filter{"AppVerbose", tracetest::App(1, 5), {{kApp, 2}, {kApp, 3}, {kApp, 5}}},
                    Filter{"AppAllFlags", tracetest::App(0xFFFFFFFF, 255), {{kApp, 2}, {kApp, 3}, {kApp, 5}}},
                    Filter{"AppLevelZero", tracetest::App(1, 0), {}},
                    Filter{"AppFlagsZero", tracetest::App(0, 5), {}},
                    Filter{"AppWithTheOtherMask", tracetest::App(2, 5), {}},
                    Filter{"DeviceUtilsErrors", tracetest::DeviceUtils(2, 2), {{kDevice, 2}}},
                    Filter{"DeviceUtilsWithTheAppMask", tracetest::DeviceUtils(1, 5), {}}),
    [](const testing::TestParamInfo<Filter>& param) { return std::string(param.param.name); });

TEST(TracePoint, IsSilentAndCostsNoArgumentWithoutASessionThatWantsIt)
{
    int evaluations = 0;
    // Counts how often the macro evaluates its argument. The argument must not run unless a
    // session wants the event, so trace calls may not rely on side effects in their arguments.
    const auto counted = [&] {
        ++evaluations;
        return E_FAIL;
    };
    // No session is enabled here, so this checks the plain disabled path.
    TRACE_ERROR(g_appTrace, kAppTraceFlags, counted());
    EXPECT_EQ(evaluations, 0);
    {
        // The provider is enabled at the highest level used, so only the mask can stop the event.
        TraceCapture wrongMask({tracetest::App(kDeviceUtilsTraceFlags, TRACE_LEVEL_VERBOSE)});
        TRACE_ERROR(g_appTrace, kAppTraceFlags, counted());
        EXPECT_EQ(evaluations, 0);
        // Here the mask matches and the level decides: a warning is level 3 and the session asked
        // for up to 2.
        TraceCapture errorsOnly({tracetest::DeviceUtils(kDeviceUtilsTraceFlags, TRACE_LEVEL_ERROR)});
        TRACE_WARNING(g_deviceUtilsTrace, kDeviceUtilsTraceFlags, counted());
        EXPECT_EQ(evaluations, 0);
    }
    // Created after the block has ended its two captures, so the mismatched application session no
    // longer competes for the slot.
    TraceCapture trace({tracetest::App()});
    TRACE_ERROR(g_appTrace, kAppTraceFlags, counted());
    EXPECT_EQ(evaluations, 1);
    EXPECT_THAT(trace.TracePoints(), ElementsAre(AppError(Hr(E_FAIL))));
}

TEST(TracePoint, SendsTheLayoutOfTheEventByteForByte)
{
    TraceCapture trace({tracetest::App()});
    // Removes the events that the enable itself sent, leaving exactly one event to inspect.
    trace.Clear();
    AppErrorSite(E_FAIL);
    const auto raw = trace.RawEvents(Provider::App);
    ASSERT_EQ(raw.size(), 1u);
    const std::vector<BYTE>& b = raw[0].bytes;
    // The fixed part is the 48-byte header, two 4-byte ids and the 8-byte module base: 48 + 4 + 4
    // + 8 = 64.
    ASSERT_EQ(b.size(), 69u); // 64 + kind byte + 4

    EVENT_TRACE_HEADER header;
    std::memcpy(&header, b.data(), sizeof header);
    EXPECT_EQ(header.Size, 69u);
    EXPECT_EQ(header.HeaderType, 0u);
    EXPECT_EQ(header.MarkerFlags, 0u);
    EXPECT_EQ(header.Class.Type, 0u);
    EXPECT_EQ(header.Class.Level, TRACE_LEVEL_ERROR);
    EXPECT_EQ(header.Class.Version, 0u);
    // The header is captured as the provider submitted it, with thread, process and time left at
    // zero. The process id travels in the provider's own field at offset 48.
    EXPECT_EQ(header.ThreadId, 0u);
    EXPECT_EQ(header.ProcessId, 0u);
    EXPECT_EQ(header.TimeStamp.QuadPart, 0);
    EXPECT_EQ(header.Guid, tracing::TraceMessageGuid);
    EXPECT_EQ(header.ClientContext, 0u);
    EXPECT_EQ(header.Flags, 0x00020000u);

    ULONG processId = 0;
    ULONG messageId = 0;
    ULONG64 moduleBase = 0;
    std::memcpy(&processId, b.data() + 48, 4);
    std::memcpy(&messageId, b.data() + 52, 4);
    std::memcpy(&moduleBase, b.data() + 56, 8);
    EXPECT_EQ(processId, static_cast<ULONG>(getpid()));
    EXPECT_NE(messageId, 0u);
    EXPECT_EQ(moduleBase, reinterpret_cast<UINT_PTR>(GetModuleHandleW(nullptr)));
    // Kind 1, followed by E_FAIL, 0x80004005, in little-endian order.
    EXPECT_EQ(std::vector<BYTE>(b.begin() + 64, b.end()), (std::vector<BYTE>{1, 0x05, 0x40, 0x00, 0x80}));
}

TEST(TracePoint, EachEmitterAppendsItsKindsInOrder)
{
    TraceCapture trace({tracetest::App()});
    // The declared types of these variables select the emitter, and so the kind that is stored:
    // DWORD and UINT give unsigned 32-bit, INT signed 32-bit, size_t unsigned 64-bit. Changing a
    // type here changes the expected event.
    const WString name = WSTR("player.exe");
    const DWORD processId = 4321;
    const UINT channels = 6;
    const INT index = -3;
    const size_t count = 12;
    const VARTYPE type = VT_UI4;
    TRACE_ERROR(g_appTrace, kAppTraceFlags);
    TRACE_ERROR(g_appTrace, kAppTraceFlags, E_POINTER);
    TRACE_ERROR(g_appTrace, kAppTraceFlags, processId);
    TRACE_ERROR(g_appTrace, kAppTraceFlags, channels);
    TRACE_ERROR(g_appTrace, kAppTraceFlags, index, E_INVALIDARG);
    TRACE_VERBOSE(g_appTrace, kAppTraceFlags, index, processId, name, true);
    TRACE_VERBOSE(g_appTrace, kAppTraceFlags, count);
    TRACE_VERBOSE(g_appTrace, kAppTraceFlags, name);
    TRACE_VERBOSE(g_appTrace, kAppTraceFlags, count, name);
    TRACE_ERROR(g_appTrace, kAppTraceFlags, name, E_FAIL);
    // The 16-bit VARTYPE is widened and arrives as a signed 32-bit argument.
    TRACE_WARNING(g_appTrace, kAppTraceFlags, name, type);
    TRACE_ERROR(g_appTrace, kAppTraceFlags, WSTR("{0.0.0.00000000}"), E_NOTFOUND);
    // A null text pointer is accepted and recorded as the text "(NULL)".
    TRACE_ERROR(g_appTrace, kAppTraceFlags, static_cast<const WCHAR*>(nullptr), E_FAIL);

    EXPECT_THAT(
        trace.TracePoints(),
        ElementsAre(
            AppError(), AppError(Hr(E_POINTER)), AppError(U32(4321)), AppError(U32(6)),
            AppError(I32(-3), Hr(E_INVALIDARG)), AppVerbose(I32(-3), U32(4321), Wide(u"player.exe"), Byte(1)),
            AppVerbose(U64(12)), AppVerbose(Wide(u"player.exe")), AppVerbose(U64(12), Wide(u"player.exe")),
            AppError(Wide(u"player.exe"), Hr(E_FAIL)), AppWarning(Wide(u"player.exe"), I32(VT_UI4)),
            AppError(Wide(u"{0.0.0.00000000}"), Hr(E_NOTFOUND)), AppError(Wide(u"(NULL)"), Hr(E_FAIL))));
    // "(NULL)" with its terminator is 14 data bytes, then the HRESULT.
    EXPECT_EQ(trace.RawEvents(Provider::App).back().bytes.size(), 64u + 1 + 14 + 1 + 4);
}

// An empty wide text still carries its 2-byte terminator, so it is not a zero-size argument: kind
// byte 6 and two zero bytes, 64 + 3 = 67 in all.
TEST(TracePoint, AnEmptyTextTakesThreeBytes)
{
    TraceCapture trace({tracetest::App()});
    trace.Clear();
    TRACE_VERBOSE(g_appTrace, kAppTraceFlags, WString());
    const auto raw = trace.RawEvents(Provider::App);
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw[0].bytes.size(), 67u);
    EXPECT_EQ(std::vector<BYTE>(raw[0].bytes.begin() + 64, raw[0].bytes.end()), (std::vector<BYTE>{6, 0, 0}));
}

// With its terminator the text needs 10002 bytes. After the kind byte 8191 remain, cut to the even
// 8190, so the event is 64 + 1 + 8190 = 8255 bytes. One byte is left, too little for the HRESULT
// that follows.
TEST(TracePoint, ALongTextIsCutAndTheArgumentsAfterItAreDropped)
{
    TraceCapture trace({tracetest::App()});
    trace.Clear();
    WString text(5000, u'a');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<WCHAR>(u'a' + i % 26);
    TRACE_ERROR(g_appTrace, kAppTraceFlags, text, E_FAIL);
    const auto raw = trace.RawEvents(Provider::App);
    ASSERT_EQ(raw.size(), 1u);
    const std::vector<BYTE>& b = raw[0].bytes;
    ASSERT_EQ(b.size(), 8255u);
    // The first two bytes are the header's Size, low byte first: 0x3F and 0x20 make 0x203F, which
    // is 8255.
    EXPECT_EQ(b[0] | b[1] << 8, 8255);
    EXPECT_EQ(b[64], 6);
    // 8190 bytes: the first 4095 units, no terminator, and no integer after them.
    EXPECT_EQ(std::memcmp(b.data() + 65, text.data(), 8190), 0);
}

TEST(TracePoint, TwoSitesHaveTwoIdsAndOneSiteOneIdInsideTheModulesCode)
{
    TraceCapture trace({tracetest::App()});
    TwoIdenticalSites(true);
    TwoIdenticalSites(true);
    TwoIdenticalSites(false);
    AppErrorSite(E_FAIL);
    const auto events = trace.TracePoints();
    ASSERT_EQ(events.size(), 4u);
    // The first two events come from the same branch and must share an id; the third differs only
    // in its place in the code.
    EXPECT_EQ(events[0].messageId, events[1].messageId);
    EXPECT_NE(events[0].messageId, events[2].messageId);
    EXPECT_NE(events[2].messageId, events[3].messageId);

    // The executable segments of the program's own module, relative to its base.
    struct Range
    {
        UINT_PTR begin = 0;
        UINT_PTR end = 0;
    };
    std::vector<Range> code;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto& ranges = *static_cast<std::vector<Range>*>(data);
            // A nonzero return ends the iteration. The main program is reported with an empty
            // name, so any named module is a reason to stop.
            if (!ranges.empty() || info->dlpi_name[0] != '\0')
                return 1; // the main program is listed first
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto& ph = info->dlpi_phdr[i];
                // Only loaded segments with the execute flag count. Their addresses in the file
                // are relative, so the load address is added to get the range in memory.
                if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) != 0)
                    ranges.push_back(
                        {info->dlpi_addr + ph.p_vaddr, info->dlpi_addr + ph.p_vaddr + ph.p_memsz});
            }
            return 1;
        },
        &code);
    ASSERT_FALSE(code.empty());
    const auto base = reinterpret_cast<UINT_PTR>(GetModuleHandleW(nullptr));
    for (const auto& event : events) {
        // A message id is an offset from the module base, so adding the base must give an address
        // within the executable code.
        const UINT_PTR address = base + event.messageId;
        EXPECT_TRUE(std::any_of(code.begin(), code.end(),
                                [&](const Range& r) { return address > r.begin && address < r.end; }))
            << std::hex << event.messageId;
    }
}

// The two kinds of session occupy different slots, so both can be enabled at once with their own
// level. The error reaches both, while the warning and the verbose event reach only the private
// session.
TEST(TraceSessions, AnOrdinaryAndAPrivateSessionEachGetWhatTheyAskedFor)
{
    posix::TraceSession ordinary(posix::TraceSessionKind::Ordinary);
    posix::TraceSession inProc(posix::TraceSessionKind::PrivateInProc);
    ASSERT_EQ(ordinary.Enable(kAppTraceGuid, kAppTraceFlags, TRACE_LEVEL_ERROR), ERROR_SUCCESS);
    ASSERT_EQ(inProc.Enable(kAppTraceGuid, kAppTraceFlags, TRACE_LEVEL_VERBOSE), ERROR_SUCCESS);
    EXPECT_EQ(SessionOf(g_appTrace.Slot(0).loggerHandle), ordinary.Handle());
    EXPECT_EQ(SessionOf(g_appTrace.Slot(1).loggerHandle), inProc.Handle());

    EveryLevelOfBothProviders();
    EXPECT_THAT(Decoded(ordinary, Provider::App), ElementsAre(AppError(Hr(E_FAIL))));
    EXPECT_THAT(Decoded(inProc, Provider::App),
                ElementsAre(AppError(Hr(E_FAIL)), AppWarning(), AppVerbose()));
    // The error event went to slot 0 first.
    EXPECT_LT(FirstTracePointSequence(ordinary), FirstTracePointSequence(inProc));
}

// A session must be both private and in-process to get slot 1. The named one still gets there
// although its query reports too little room, so that answer has to count as usable.
TEST(TraceSessions, OnlyTheInProcessModeLeadsToSlotOne)
{
    struct Case
    {
        const char* name;
        posix::TraceSessionKind kind;
        std::u16string sessionName;
        int slot;
    };
    const Case cases[] = {
        // QueryTraceW answers ERROR_MORE_DATA for it: no room for the name.
        {"named private in-process session", posix::TraceSessionKind::PrivateInProc, u"veltrane-private", 1},
        {"private logger that is not in-process", posix::TraceSessionKind::PrivateLogger, u"", 0},
    };
    // Each session ends with its pass through the loop. The second case relies on this, since it
    // expects slot 1, filled by the first case, to be empty again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        posix::TraceSession session(c.kind, c.sessionName);
        ASSERT_EQ(session.Enable(kAppTraceGuid, kAppTraceFlags, TRACE_LEVEL_ERROR), ERROR_SUCCESS);
        EXPECT_EQ(SessionOf(g_appTrace.Slot(c.slot).loggerHandle), session.Handle());
        // With slots 0 and 1, one minus the slot is the other one.
        EXPECT_EQ(g_appTrace.Slot(1 - c.slot).loggerHandle, 0u);
    }
}

// There is one slot for each kind, so the second enable overwrites the first session's handle,
// flags and level. The first session gets no further trace points, even though it was never
// disabled.
TEST(TraceSessions, ALaterSessionOfTheSameKindReplacesTheEarlierOne)
{
    posix::TraceSession first;
    posix::TraceSession second;
    ASSERT_EQ(first.Enable(kAppTraceGuid, kAppTraceFlags, TRACE_LEVEL_VERBOSE), ERROR_SUCCESS);
    ASSERT_EQ(second.Enable(kAppTraceGuid, kAppTraceFlags, TRACE_LEVEL_ERROR), ERROR_SUCCESS);
    const auto slots = Slots(g_appTrace);

    AppErrorSite(E_FAIL);
    EXPECT_THAT(Decoded(first, Provider::App), IsEmpty());
    EXPECT_THAT(Decoded(second, Provider::App), ElementsAre(AppError(Hr(E_FAIL))));

    // Disabling the replaced session changes nothing.
    ASSERT_EQ(first.Disable(kAppTraceGuid), ERROR_SUCCESS);
    EXPECT_EQ(Slots(g_appTrace), slots);
    // A different code from the one above, so the expected list proves that a new event arrived
    // after the disable.
    AppErrorSite(E_ABORT);
    EXPECT_THAT(Decoded(second, Provider::App), ElementsAre(AppError(Hr(E_FAIL)), AppError(Hr(E_ABORT))));

    ASSERT_EQ(second.Disable(kAppTraceGuid), ERROR_SUCCESS);
    EXPECT_EQ(g_appTrace.Slot(0).loggerHandle, 0u);
    EXPECT_EQ(g_appTrace.Slot(0).enableFlags, 0u);
    EXPECT_EQ(g_appTrace.Slot(0).enableLevel, 0u);
}

TEST(EnableTimeEvents, ModuleInfoThenEnableInfoOnEveryEnable)
{
    posix::TraceSession session;
    ASSERT_EQ(session.Enable(kAppTraceGuid, kAppTraceFlags, TRACE_LEVEL_WARNING), ERROR_SUCCESS);
    // The same session is enabled again without a disable in between, with other flags and level;
    // both events must be sent anew.
    ASSERT_EQ(session.Enable(kAppTraceGuid, 3, TRACE_LEVEL_VERBOSE), ERROR_SUCCESS);
    const auto raw = session.Events();
    // Two enables with two events each, so module information is at positions 0 and 2 and enable
    // information at 1 and 3.
    ASSERT_EQ(raw.size(), 4u);
    const auto base = reinterpret_cast<UINT_PTR>(GetModuleHandleW(nullptr));
    GUID symbolGuid{};
    ULONG symbolAge = 99;
    WCHAR symbolPath[MAX_PATH] = {};
    // The expected identity comes from the tracing code's own lookup, so equality alone would also
    // hold for an empty result. The check against GUID_NULL below rules that out.
    ASSERT_TRUE(
        tracing::FindSymbolFileIdentity(GetModuleHandleW(nullptr), symbolGuid, symbolAge, symbolPath));

    for (const std::size_t at : {0u, 2u}) {
        EXPECT_EQ(raw[at].bytes.size(), 1648u);
        const auto info = tracetest::DecodeModuleInfo(raw[at].bytes);
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(HeaderOf(raw[at].bytes), EnableTimeHeader(1648, tracing::ModuleInfoGuid));
        EXPECT_EQ(info->processId, static_cast<ULONG>(getpid()));
        EXPECT_EQ(info->executablePath, ExecutablePath());
        EXPECT_EQ(info->reserved1, 0u);
        EXPECT_EQ(info->moduleHandle, base);
        EXPECT_EQ(info->symbolGuid, symbolGuid);
        EXPECT_NE(info->symbolGuid, GUID_NULL);
        EXPECT_EQ(info->symbolAge, 0u);
        EXPECT_EQ(info->modulePath, ExecutablePath());
        EXPECT_EQ(info->symbolPath, ExecutablePath());
        EXPECT_EQ(info->reserved2, 0u);
    }
    const auto firstEnable = tracetest::DecodeEnableInfo(raw[1].bytes);
    const auto secondEnable = tracetest::DecodeEnableInfo(raw[3].bytes);
    ASSERT_TRUE(firstEnable && secondEnable);
    for (const std::size_t at : {1u, 3u}) {
        // The 48-byte header is followed by a 16-byte GUID and two 4-byte values: 48 + 16 + 4 + 4
        // = 72.
        EXPECT_EQ(raw[at].bytes.size(), 72u);
        EXPECT_EQ(HeaderOf(raw[at].bytes), EnableTimeHeader(72, tracing::EnableInfoGuid));
    }
    EXPECT_EQ(firstEnable->controlGuid, kAppTraceGuid);
    EXPECT_EQ(firstEnable->enableFlags, kAppTraceFlags);
    EXPECT_EQ(firstEnable->enableLevel, static_cast<ULONG>(TRACE_LEVEL_WARNING));
    EXPECT_EQ(secondEnable->enableFlags, 3u);
    EXPECT_EQ(secondEnable->enableLevel, static_cast<ULONG>(TRACE_LEVEL_VERBOSE));
}

TEST(ControlRequests, OtherCodesAnswerInvalidParameterAndChangeNothing)
{
    TraceCapture trace({tracetest::App()});
    const auto slots = Slots(g_appTrace);
    const auto events = trace.Session(Provider::App).EventCount();
    WNODE_HEADER header{};
    header.BufferSize = sizeof header;
    // The request names the session that is really in slot 0, so a code wrongly treated as an
    // enable or disable would have a valid handle to act on.
    header.HistoricalContext = g_appTrace.Slot(0).loggerHandle;
    // 4 and 5 are left out because they are the enable and disable codes.
    for (const ULONG code : {0u, 1u, 2u, 3u, 6u, 7u, 8u, 9u, 10u, 99u}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(posix::SendTraceControlRequest(kAppTraceGuid, code, &header, sizeof header),
                  ERROR_INVALID_PARAMETER);
        EXPECT_EQ(Slots(g_appTrace), slots);
    }
    // An enable that got through would have added its two events, even if the slot ended up with
    // the same values.
    EXPECT_EQ(trace.Session(Provider::App).EventCount(), events);
}

TEST(ControlRequests, AnEnableWithoutALoggerHandleEmptiesSlotZeroOnly)
{
    struct Case
    {
        const char* name;
        std::vector<BYTE> buffer;
        bool null;
    };
    // Eight bytes stop just before the logger handle, which begins at offset 8 of the
    // WNODE_HEADER, so neither request carries a handle.
    const Case cases[] = {{"no buffer", {}, true}, {"eight bytes", std::vector<BYTE>(8, 0x30), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One session of each kind, so both slots are filled before the request and the test can
        // tell which one it emptied.
        TraceCapture ordinary({tracetest::App()});
        TraceCapture inProc({tracetest::App()}, posix::TraceSessionKind::PrivateInProc);
        const auto slot1 = g_appTrace.Slot(1);
        const auto ordinaryEvents = ordinary.Session(Provider::App).EventCount();
        const auto inProcEvents = inProc.Session(Provider::App).EventCount();

        EXPECT_EQ(posix::SendTraceControlRequest(kAppTraceGuid, WMI_ENABLE_EVENTS,
                                                 c.null ? nullptr : c.buffer.data(),
                                                 static_cast<ULONG>(c.buffer.size())),
                  ERROR_SUCCESS);
        EXPECT_EQ(Slots(g_appTrace)[0], std::make_tuple(TRACEHANDLE{0}, ULONG{0}, 0));
        EXPECT_EQ(g_appTrace.Slot(1).loggerHandle, slot1.loggerHandle);
        // Without a handle there is no session to send to, so the accepted request must produce no
        // enable-time events in either session.
        EXPECT_EQ(ordinary.Session(Provider::App).EventCount(), ordinaryEvents);
        EXPECT_EQ(inProc.Session(Provider::App).EventCount(), inProcEvents);

        ordinary.Clear();
        inProc.Clear();
        AppErrorSite(E_FAIL);
        EXPECT_THAT(ordinary.TracePoints(), IsEmpty());
        EXPECT_THAT(inProc.TracePoints(), ElementsAre(AppError(Hr(E_FAIL))));
    }
}

TEST(ControlRequests, APrivateSessionThatCannotBeQueriedTakesSlotZero)
{
    // Makes the query that identifies a private session fail. Unlike the too-little-room answer,
    // this error gives no usable result, and the session is treated as an ordinary one.
    posix::FailQueryTrace(ERROR_ACCESS_DENIED);
    posix::TraceSession inProc(posix::TraceSessionKind::PrivateInProc);
    const ULONG status = inProc.Enable(kAppTraceGuid, kAppTraceFlags, TRACE_LEVEL_ERROR);
    // Reset before the status is asserted: a failed assertion leaves the test at once and would
    // carry the injected error into later tests.
    posix::FailQueryTrace(ERROR_SUCCESS);
    ASSERT_EQ(status, ERROR_SUCCESS);
    EXPECT_EQ(SessionOf(g_appTrace.Slot(0).loggerHandle), inProc.Handle());
    EXPECT_EQ(g_appTrace.Slot(1).loggerHandle, 0u);
    AppErrorSite(E_FAIL);
    EXPECT_THAT(Decoded(inProc, Provider::App), ElementsAre(AppError(Hr(E_FAIL))));
}

TEST(ControlRequests, ADisableEmptiesOnlyTheFirstSlotThatHoldsItsHandle)
{
    // One session in both slots: enabled once while it could not be queried, then again.
    posix::TraceSession inProc(posix::TraceSessionKind::PrivateInProc);
    posix::FailQueryTrace(ERROR_ACCESS_DENIED);
    const ULONG status = inProc.Enable(kAppTraceGuid, kAppTraceFlags, TRACE_LEVEL_ERROR);
    posix::FailQueryTrace(ERROR_SUCCESS);
    EXPECT_EQ(status, ERROR_SUCCESS);
    // Now the query succeeds and the session goes to slot 1. Slot 0 is not searched for the same
    // handle, so it keeps the entry from the first enable.
    EXPECT_EQ(inProc.Enable(kAppTraceGuid, kAppTraceFlags, TRACE_LEVEL_ERROR), ERROR_SUCCESS);
    const auto both = Slots(g_appTrace);
    EXPECT_EQ(both[0], both[1]);
    EXPECT_EQ(SessionOf(std::get<0>(both[0])), inProc.Handle());

    // The search starts at slot 0 and stops at the first match, so slot 1 still holds the session
    // after this disable.
    EXPECT_EQ(inProc.Disable(kAppTraceGuid), ERROR_SUCCESS);
    EXPECT_EQ(Slots(g_appTrace), (std::vector<std::tuple<TRACEHANDLE, ULONG, int>>{{0, 0, 0}, both[1]}));

    // The next disable of the same handle finds it in slot 1.
    EXPECT_EQ(inProc.Enable(kAppTraceGuid, kAppTraceFlags, TRACE_LEVEL_ERROR), ERROR_SUCCESS);
    EXPECT_EQ(inProc.Disable(kAppTraceGuid), ERROR_SUCCESS);
    EXPECT_EQ(Slots(g_appTrace), (std::vector<std::tuple<TRACEHANDLE, ULONG, int>>{{0, 0, 0}, {0, 0, 0}}));
}

// Loss in one session must not keep the event from the other, nor stop the provider from recording
// an enable. The failure is set for one session only, with the private one as the control.
TEST(ControlRequests, AFailingTraceEventLosesTheEventAndNothingElse)
{
    TraceCapture full({tracetest::App()});
    TraceCapture inProc({tracetest::App()}, posix::TraceSessionKind::PrivateInProc);
    posix::TraceSession& fullSession = full.Session(Provider::App);
    full.Clear();
    fullSession.FailTraceEvent(ERROR_NOT_ENOUGH_MEMORY);
    AppErrorSite(E_FAIL);
    EXPECT_EQ(fullSession.EventsLost(), 1u);
    EXPECT_THAT(inProc.TracePoints(), ElementsAre(AppError(Hr(E_FAIL))));

    // An enable whose enable-time events are lost still fills the slot.
    ASSERT_EQ(fullSession.Enable(kAppTraceGuid, kAppTraceFlags, TRACE_LEVEL_ERROR), ERROR_SUCCESS);
    // One lost trace point plus the two enable-time events of the repeated enable.
    EXPECT_EQ(fullSession.EventsLost(), 3u);
    EXPECT_EQ(SessionOf(g_appTrace.Slot(0).loggerHandle), fullSession.Handle());

    fullSession.FailTraceEvent(ERROR_SUCCESS);
    AppErrorSite(E_ABORT);
    EXPECT_THAT(full.TracePoints(), ElementsAre(AppError(Hr(E_ABORT))));
}

// Writes to stderr because that is the output a death test matches against.
void PrintUnregistration(const GUID& controlGuid)
{
    std::fprintf(stderr, "unregistered %08X\n", static_cast<unsigned>(controlGuid.Data1));
}

// The exit runs in a child process, where std::exit destroys static objects in reverse order of
// construction. The application provider was created second and so unregisters first. The anchored
// pattern also fails if a provider unregisters twice or not at all.
TEST(ProviderLifetimeDeathTest, BothProvidersUnregisterAtExitTheApplicationTraceProviderFirst)
{
    EXPECT_EXIT(
        {
            posix::ObserveTraceGuidsUnregistration(&PrintUnregistration);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "^unregistered DD3AC521\nunregistered EAAF5342\n$");
}

TEST(ProviderLifetime, AFailedRegistrationLeavesTheProviderSilent)
{
    // Needed only while the constructor registers, so it is switched off right after it and later
    // registrations work again.
    posix::FailRegisterTraceGuids(ERROR_ACCESS_DENIED);
    tracing::TraceControl provider(kTestControlGuid);
    posix::FailRegisterTraceGuids(ERROR_SUCCESS);
    EXPECT_EQ(provider.RegistrationHandle(), 0u);
    // The list of trace GUIDs is there even when registration failed; the zero handle is what
    // marks the failure.
    EXPECT_EQ(provider.RegistrationCount(), 3);
    posix::TraceSession session;
    EXPECT_EQ(session.Enable(kTestControlGuid, 1, TRACE_LEVEL_VERBOSE), ERROR_WMI_GUID_NOT_FOUND);
    EXPECT_FALSE(provider.IsEnabled(1, TRACE_LEVEL_ERROR));
}

// A second Unregister must leave the handle at 0 and do no harm. The control GUID is then unknown
// to the controller, so the same enable that worked before is answered with not found.
TEST(ProviderLifetime, UnregisterEndsEnablesAndCanBeRepeated)
{
    tracing::TraceControl provider(kTestControlGuid);
    posix::TraceSession session;
    ASSERT_EQ(session.Enable(kTestControlGuid, 1, TRACE_LEVEL_VERBOSE), ERROR_SUCCESS);
    EXPECT_TRUE(provider.IsEnabled(1, TRACE_LEVEL_VERBOSE));
    ASSERT_EQ(session.Disable(kTestControlGuid), ERROR_SUCCESS);
    provider.Unregister();
    EXPECT_EQ(provider.RegistrationHandle(), 0u);
    provider.Unregister();
    EXPECT_EQ(session.Enable(kTestControlGuid, 1, TRACE_LEVEL_VERBOSE), ERROR_WMI_GUID_NOT_FOUND);
}

} // namespace
