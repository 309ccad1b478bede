// The ETW run time of the Linux stand-in, through its own API and the test controller.
#include "platform/etw.h"
#include "platform/posix/etw_controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Events are kept and decoded as raw bytes, and the trace capture reads the level at 5, the GUID
// at 24 and the flags at 44, so a shifted field has to stop the build.
static_assert(offsetof(EVENT_TRACE_HEADER, Class.Level) == 5 && offsetof(EVENT_TRACE_HEADER, ThreadId) == 8 &&
              offsetof(EVENT_TRACE_HEADER, TimeStamp) == 16 && offsetof(EVENT_TRACE_HEADER, Guid) == 24 &&
              offsetof(EVENT_TRACE_HEADER, ClientContext) == 40 && offsetof(EVENT_TRACE_HEADER, Flags) == 44);
// The GUID and the flags sit at the same offsets as in EVENT_TRACE_HEADER. HistoricalContext is
// where a control request and a query carry the session handle.
static_assert(offsetof(WNODE_HEADER, HistoricalContext) == 8 && offsetof(WNODE_HEADER, Guid) == 24 &&
              offsetof(WNODE_HEADER, Flags) == 44);
// These offsets hold with eight-byte handles: LoggerThreadId at 104 ends at 112, and one four-byte
// offset field comes before LoggerNameOffset at 116.
static_assert(offsetof(EVENT_TRACE_PROPERTIES, LogFileMode) == 64 &&
              offsetof(EVENT_TRACE_PROPERTIES, LoggerThreadId) == 104 &&
              offsetof(EVENT_TRACE_PROPERTIES, LoggerNameOffset) == 116);

// The control GUID, under which a session enables the provider. It differs from the event GUID
// below in its last byte only, so a mix-up of the two is easy to overlook.
constexpr GUID kProviderGuid{0x3C0D5C57, 0x1B7E, 0x4B57, {0x8D, 0x21, 0x60, 0x41, 0x57, 0x3A, 0x11, 0x01}};
constexpr GUID kEventGuid{0x3C0D5C57, 0x1B7E, 0x4B57, {0x8D, 0x21, 0x60, 0x41, 0x57, 0x3A, 0x11, 0x02}};

// What one control request looked like from inside the callback.
struct SeenRequest
{
    WMIDPREQUESTCODE code;
    std::thread::id thread;
    TRACEHANDLE loggerHandle;
    // The last error straight after GetTraceLoggerHandle, taken before the flag and level getters
    // can set one of their own.
    DWORD loggerError;
    ULONG flags;
    UCHAR level;
};

// A provider that records what its callback sees and can emit events to the last enabled session.
class RecordingProvider
{
public:
    // The members are initialised before the body hands `this` to the run time, so a callback
    // finds a complete object as soon as registration makes one possible. `callbackResult` is what
    // the callback will answer to each request.
    explicit RecordingProvider(ULONG callbackResult = ERROR_SUCCESS) : answer(callbackResult)
    {
        TRACE_GUID_REGISTRATION registration{&kEventGuid, nullptr};
        status =
            RegisterTraceGuidsW(&Callback, this, &kProviderGuid, 1, &registration, nullptr, nullptr, &handle);
        // Registration writes the event's handle into the local structure, so it has to be copied
        // out before that structure goes.
        regHandle = registration.RegHandle;
    }
    ~RecordingProvider()
    {
        // The handle is 0 after a failed registration, or when a test has unregistered the
        // provider itself. Otherwise unregistering waits for a running callback, which still uses
        // this object's members.
        if (handle != 0)
            UnregisterTraceGuids(handle);
    }

    ULONG status = 0;
    TRACEHANDLE handle = 0;
    HANDLE regHandle = nullptr;
    // Read by the callback without a lock, so a test sets it before it sends a request.
    std::chrono::milliseconds delay{0};
    // `entered` is set at the start of the callback and `finished` after the request is stored; a
    // test can tell from the pair whether a callback is still in progress.
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};

    // Answers a copy made under the lock, so a test can go through it while another request is
    // being recorded.
    std::vector<SeenRequest> Seen()
    {
        std::lock_guard lock(mutex);
        return seen;
    }

private:
    static ULONG WINAPI Callback(WMIDPREQUESTCODE code, PVOID context, ULONG*, PVOID buffer)
    {
        // The run time takes a plain function pointer; the object comes back through the context
        // given at registration.
        auto* self = static_cast<RecordingProvider*>(context);
        self->entered = true;
        // A leftover error would look like a failure of GetTraceLoggerHandle, so the last error is
        // cleared first.
        SetLastError(ERROR_SUCCESS);
        const TRACEHANDLE logger = GetTraceLoggerHandle(buffer);
        const DWORD loggerError = GetLastError();
        SeenRequest seen{code,        std::this_thread::get_id(),  logger,
                         loggerError, GetTraceEnableFlags(logger), GetTraceEnableLevel(logger)};
        // Sleeps before taking the lock, so Seen does not have to wait for the delay.
        std::this_thread::sleep_for(self->delay);
        {
            std::lock_guard lock(self->mutex);
            self->seen.push_back(seen);
        }
        // Set after the record is stored, so whoever sees it true also finds the request in Seen.
        self->finished = true;
        return self->answer;
    }

    ULONG answer;
    std::mutex mutex;
    std::vector<SeenRequest> seen;
};

// The header must come first: TraceEvent gets its address and takes the payload from the bytes
// that follow.
struct SmallEvent
{
    EVENT_TRACE_HEADER header;
    ULONG payload;
};

SmallEvent MakeEvent(ULONG payload)
{
    SmallEvent event{};
    // Size counts header and payload together; with the header's size alone the payload would not
    // belong to the event.
    event.header.Size = sizeof(SmallEvent);
    event.header.Guid = kEventGuid;
    // TraceEvent refuses an event without this flag with ERROR_INVALID_FLAGS, as a test below
    // checks.
    event.header.Flags = WNODE_FLAG_TRACED_GUID;
    event.payload = payload;
    return event;
}

TEST(EtwRegistration, FillsTheHandlesAndRefusesMissingArguments)
{
    RecordingProvider provider;
    EXPECT_EQ(provider.status, ERROR_SUCCESS);
    EXPECT_NE(provider.handle, 0u);
    EXPECT_NE(provider.regHandle, nullptr);

    TRACEHANDLE handle = 0;
    // The callback is missing here, while the provider GUID and the place for the handle are
    // given.
    EXPECT_EQ(RegisterTraceGuidsW(nullptr, nullptr, &kProviderGuid, 0, nullptr, nullptr, nullptr, &handle),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(UnregisterTraceGuids(0), ERROR_INVALID_PARAMETER);
    // A handle that is not zero but was not issued by a registration is refused just like zero.
    EXPECT_EQ(UnregisterTraceGuids(0xDEAD0000u), ERROR_INVALID_PARAMETER);
}

TEST(EtwRegistration, AnInjectedFailureLeavesTheHandleAlone)
{
    posix::FailRegisterTraceGuids(ERROR_ACCESS_DENIED);
    RecordingProvider provider;
    // The injected failure belongs to no object, so it is switched off here; otherwise it could
    // reach the registrations of later tests.
    posix::FailRegisterTraceGuids(ERROR_SUCCESS);
    EXPECT_EQ(provider.status, ERROR_ACCESS_DENIED);
    EXPECT_EQ(provider.handle, 0u);
    posix::TraceSession session;
    // The refused provider left nothing behind under its GUID, so there is nothing to enable.
    EXPECT_EQ(session.Enable(kProviderGuid, 1, TRACE_LEVEL_ERROR), ERROR_WMI_GUID_NOT_FOUND);
}

TEST(EtwControl, EnableRunsTheCallbackOnAnotherThreadAndWaitsForIt)
{
    RecordingProvider provider;
    // The delay gives the check of `finished` its meaning: an Enable that returned without waiting
    // would come back while the callback still sleeps.
    provider.delay = std::chrono::milliseconds(20);
    posix::TraceSession session(posix::TraceSessionKind::Ordinary);
    ASSERT_EQ(session.Enable(kProviderGuid, 0x30, TRACE_LEVEL_WARNING), ERROR_SUCCESS);
    EXPECT_TRUE(provider.finished);
    const auto seen = provider.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].code, WMI_ENABLE_EVENTS);
    EXPECT_NE(seen[0].thread, std::this_thread::get_id());
    EXPECT_NE(seen[0].loggerHandle, 0u);
    EXPECT_EQ(seen[0].loggerError, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(seen[0].flags, 0x30u);
    EXPECT_EQ(seen[0].level, TRACE_LEVEL_WARNING);
}

TEST(EtwControl, DisableCarriesTheHandleOfTheEnableAndStopDisablesWhatIsEnabled)
{
    RecordingProvider provider;
    posix::TraceSession session;
    ASSERT_EQ(session.Enable(kProviderGuid, 1, TRACE_LEVEL_VERBOSE), ERROR_SUCCESS);
    ASSERT_EQ(session.Disable(kProviderGuid), ERROR_SUCCESS);
    // Not enabled any more: no request at all.
    EXPECT_EQ(session.Disable(kProviderGuid), ERROR_SUCCESS);
    ASSERT_EQ(session.Enable(kProviderGuid, 2, TRACE_LEVEL_ERROR), ERROR_SUCCESS);
    // The provider is enabled again at this point, so Stop has to send the disable request itself.
    session.Stop();

    const auto seen = provider.Seen();
    // Enable, disable, enable, and the disable sent by Stop. The second Disable call adds none.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[1].code, WMI_DISABLE_EVENTS);
    EXPECT_EQ(seen[1].loggerHandle, seen[0].loggerHandle);
    EXPECT_EQ(seen[3].code, WMI_DISABLE_EVENTS);
    EXPECT_EQ(seen[3].loggerHandle, seen[2].loggerHandle);
    // The handle names the session and carries the provider's own flags and level.
    EXPECT_NE(seen[2].loggerHandle, seen[0].loggerHandle);
    // The low 16 bits name the session and stay the same, while the handles as a whole differ
    // because the second enable asks for other flags and another level.
    EXPECT_EQ(seen[2].loggerHandle & 0xFFFF, seen[0].loggerHandle & 0xFFFF);
}

TEST(EtwControl, EnablingAnUnknownProviderOrAStoppedSessionFails)
{
    posix::TraceSession session;
    EXPECT_EQ(session.Enable(kProviderGuid, 1, TRACE_LEVEL_ERROR), ERROR_WMI_GUID_NOT_FOUND);
    // Registered only now, so the first failure comes from the missing provider and the next one
    // from the stopped session.
    RecordingProvider provider;
    session.Stop();
    EXPECT_EQ(session.Enable(kProviderGuid, 1, TRACE_LEVEL_ERROR), ERROR_INVALID_HANDLE);
    // A refused enable must not reach the callback.
    EXPECT_TRUE(provider.Seen().empty());
}

TEST(EtwControl, ARawRequestAnswersWhatTheCallbackReturns)
{
    // The callback's answer is an error, so the test can tell a passed-on result from a plain
    // success of the request.
    RecordingProvider provider(ERROR_INVALID_PARAMETER);
    const WNODE_HEADER header{};
    EXPECT_EQ(posix::SendTraceControlRequest(kProviderGuid, WMI_GET_ALL_DATA, &header, sizeof header),
              ERROR_INVALID_PARAMETER);
    ASSERT_EQ(provider.Seen().size(), 1u);
    EXPECT_EQ(provider.Seen()[0].code, WMI_GET_ALL_DATA);
}

TEST(EtwControl, UnregisterWaitsForARunningCallback)
{
    auto provider = std::make_unique<RecordingProvider>();
    provider->delay = std::chrono::milliseconds(50);
    posix::TraceSession session;
    // Enable blocks until the callback is done, so it needs a thread of its own while this one
    // unregisters.
    std::thread controller([&] { session.Enable(kProviderGuid, 1, TRACE_LEVEL_ERROR); });
    // Unregistering before the callback has begun would leave nothing to wait for; after `entered`
    // there are about 50 ms of sleep in which to do it.
    while (!provider->entered)
        std::this_thread::yield();
    EXPECT_EQ(UnregisterTraceGuids(provider->handle), ERROR_SUCCESS);
    EXPECT_TRUE(provider->finished);
    // The handle is used up; zero keeps the destructor from unregistering it a second time.
    provider->handle = 0;
    // The thread uses `session` by reference and must end before the locals are destroyed.
    controller.join();
}

// A request buffer that is not a whole WNODE_HEADER for a running session yields no handle.
TEST(EtwControl, MalformedRequestBuffersYieldNoLoggerHandle)
{
    RecordingProvider provider;
    posix::TraceSession session;
    WNODE_HEADER unknownSession{};
    unknownSession.BufferSize = sizeof(WNODE_HEADER);
    // A header of full size whose low 16 bits, 0xFFFF, name no running session.
    unknownSession.HistoricalContext = 0xFFFF;
    WNODE_HEADER shortField = unknownSession;
    shortField.BufferSize = 8;
    // The handle is a live one, so the BufferSize of 8 is the one thing wrong with this request.
    shortField.HistoricalContext = session.Handle();
    // The first four bytes read as a BufferSize of 48, the size of a whole WNODE_HEADER, though
    // eight bytes are passed. The run time therefore has to go by the length of the buffer as well
    // as by the field.
    const BYTE eightBytes[8] = {48, 0, 0, 0, 0, 0, 0, 0};
    struct Case
    {
        const char* name;
        const void* buffer;
        ULONG size;
    };
    const Case cases[] = {
        {"no buffer", nullptr, 0},
        {"eight bytes", eightBytes, sizeof eightBytes},
        {"BufferSize says 8", &shortField, sizeof shortField},
        {"no such session", &unknownSession, sizeof unknownSession},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One provider serves all the cases, so each case counts from the requests already seen.
        const auto before = provider.Seen().size();
        posix::SendTraceControlRequest(kProviderGuid, WMI_ENABLE_EVENTS, c.buffer, c.size);
        const auto seen = provider.Seen();
        // The callback runs even for a malformed buffer. ASSERT ends the test if it did not, since
        // back() needs an element.
        ASSERT_EQ(seen.size(), before + 1);
        EXPECT_EQ(seen.back().loggerHandle, 0u);
        EXPECT_EQ(seen.back().loggerError, static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_EQ(seen.back().flags, 0u);
        EXPECT_EQ(seen.back().level, 0u);
    }
}

TEST(EtwGetters, AnUnknownHandleAnswersZeroWithInvalidHandle)
{
    // Zero, and a handle with high bits set whose low 16 bits name no session.
    for (const TRACEHANDLE handle : {TRACEHANDLE{0}, TRACEHANDLE{0xFFFF00000000FFFFull}}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(GetTraceEnableFlags(handle), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        // Cleared again so that the error left by the flags getter cannot pass for one from the
        // level getter. Zero may also be a real level, so the last error is what marks the
        // failure.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(GetTraceEnableLevel(handle), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
}

TEST(EtwTraceEvent, KeepsEveryEventByteForByteInOrder)
{
    // No provider is registered or enabled here: the session's own handle is enough to send events
    // to it.
    posix::TraceSession session;
    SmallEvent first = MakeEvent(0x11223344);
    SmallEvent second = MakeEvent(0x55667788);
    // The two events differ in a header field as well as in the payload, so the comparison also
    // covers header bytes that the run time might have rewritten.
    second.header.Class.Level = 5;
    ASSERT_EQ(TraceEvent(session.Handle(), &first.header), ERROR_SUCCESS);
    ASSERT_EQ(TraceEvent(session.Handle(), &second.header), ERROR_SUCCESS);

    const auto events = session.Events();
    ASSERT_EQ(events.size(), 2u);
    ASSERT_EQ(events[0].bytes.size(), sizeof(SmallEvent));
    EXPECT_EQ(std::memcmp(events[0].bytes.data(), &first, sizeof first), 0);
    EXPECT_EQ(std::memcmp(events[1].bytes.data(), &second, sizeof second), 0);
    EXPECT_LT(events[0].sequence, events[1].sequence);
    EXPECT_NE(events[0].threadId, 0u);
    session.ClearEvents();
    EXPECT_EQ(session.EventCount(), 0u);
}

TEST(EtwTraceEvent, RefusesWhatIsNotAnEventOfALiveSession)
{
    posix::TraceSession session;
    SmallEvent event = MakeEvent(1);
    SmallEvent tooSmall = MakeEvent(1);
    // Less than the 48 bytes of the header itself.
    tooSmall.header.Size = 40;
    SmallEvent noTracedGuid = MakeEvent(1);
    noTracedGuid.header.Flags = 0;
    EXPECT_EQ(TraceEvent(session.Handle(), nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(TraceEvent(0, &event.header), ERROR_INVALID_HANDLE);
    EXPECT_EQ(TraceEvent(session.Handle(), &tooSmall.header), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(TraceEvent(session.Handle(), &noTracedGuid.header), ERROR_INVALID_FLAGS);
    session.Stop();
    EXPECT_EQ(TraceEvent(session.Handle(), &event.header), ERROR_INVALID_HANDLE);
    // None of the refused events was stored; the count can still be read after Stop.
    EXPECT_EQ(session.EventCount(), 0u);
}

TEST(EtwTraceEvent, FailsOnDemandAndCountsTheLostEvents)
{
    posix::TraceSession session;
    posix::TraceSession other;
    SmallEvent event = MakeEvent(7);
    // The failure is set for this session alone, so the same event still reaches the other one.
    session.FailTraceEvent(ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(TraceEvent(session.Handle(), &event.header), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(TraceEvent(other.Handle(), &event.header), ERROR_SUCCESS);
    EXPECT_EQ(session.EventsLost(), 1u);
    session.FailTraceEvent(ERROR_SUCCESS);
    EXPECT_EQ(TraceEvent(session.Handle(), &event.header), ERROR_SUCCESS);
    // Of the two events sent to this session one is kept and one counted as lost; a lost event is
    // not delivered later.
    EXPECT_EQ(session.EventCount(), 1u);
    EXPECT_EQ(other.EventCount(), 1u);
}

TEST(EtwQueryTrace, ReportsTheLogFileModeOfEachKind)
{
    posix::TraceSession ordinary(posix::TraceSessionKind::Ordinary);
    posix::TraceSession inProc(posix::TraceSessionKind::PrivateInProc);
    posix::TraceSession privateLogger(posix::TraceSessionKind::PrivateLogger);
    for (const auto* session : {&ordinary, &inProc, &privateLogger}) {
        EVENT_TRACE_PROPERTIES properties{};
        // BufferSize tells the query how much room it may fill, so it is set before each call.
        properties.Wnode.BufferSize = sizeof properties;
        ASSERT_EQ(QueryTraceW(session->Handle(), nullptr, &properties), ERROR_SUCCESS);
        EXPECT_EQ(properties.LogFileMode, session->LogFileMode());
        EXPECT_EQ(properties.Wnode.HistoricalContext, session->Handle());
    }
    // The loop compares the query with the session's own answer; fixed values here catch an error
    // that both would share.
    EXPECT_EQ(ordinary.LogFileMode(), static_cast<ULONG>(EVENT_TRACE_REAL_TIME_MODE));
    EXPECT_EQ(inProc.LogFileMode(),
              static_cast<ULONG>(EVENT_TRACE_PRIVATE_LOGGER_MODE | EVENT_TRACE_PRIVATE_IN_PROC));
    EXPECT_EQ(privateLogger.LogFileMode(), static_cast<ULONG>(EVENT_TRACE_PRIVATE_LOGGER_MODE));
}

TEST(EtwQueryTrace, ANamedSessionNeedsRoomForItsName)
{
    posix::TraceSession session(posix::TraceSessionKind::PrivateInProc, u"veltrane-test");
    EVENT_TRACE_PROPERTIES bare{};
    bare.Wnode.BufferSize = sizeof bare;
    // The buffer ends with the structure, which leaves no room for the name.
    EXPECT_EQ(QueryTraceW(session.Handle(), nullptr, &bare), ERROR_MORE_DATA);
    EXPECT_EQ(bare.LogFileMode, session.LogFileMode()); // the fixed part is filled all the same

    struct
    {
        EVENT_TRACE_PROPERTIES properties;
        WCHAR name[64];
    } roomy{};
    roomy.properties.Wnode.BufferSize = sizeof roomy;
    // The offset counts from the start of the properties, so the name lands in the array right
    // behind them.
    roomy.properties.LoggerNameOffset = sizeof(EVENT_TRACE_PROPERTIES);
    // With a handle of 0 the session is looked up by its name, and its handle comes back in
    // HistoricalContext.
    ASSERT_EQ(QueryTraceW(0, u"veltrane-test", &roomy.properties), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(roomy.name), u"veltrane-test");
    EXPECT_EQ(roomy.properties.Wnode.HistoricalContext, session.Handle());
}

TEST(EtwQueryTrace, RefusesBadArgumentsUnknownSessionsAndFailsOnDemand)
{
    posix::TraceSession session;
    EVENT_TRACE_PROPERTIES properties{};
    properties.Wnode.BufferSize = sizeof properties;
    // A copy with 64 bytes declared, too few for the structure, while `properties` stays valid for
    // the other calls.
    EVENT_TRACE_PROPERTIES small = properties;
    small.Wnode.BufferSize = 64;
    EXPECT_EQ(QueryTraceW(session.Handle(), nullptr, nullptr), ERROR_INVALID_PARAMETER);
    // Neither a handle nor a name, so nothing says which session is meant.
    EXPECT_EQ(QueryTraceW(0, nullptr, &properties), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(QueryTraceW(session.Handle(), nullptr, &small), ERROR_BAD_LENGTH);
    EXPECT_EQ(QueryTraceW(0, u"no such session", &properties), ERROR_WMI_INSTANCE_NOT_FOUND);
    posix::FailQueryTrace(ERROR_ACCESS_DENIED);
    EXPECT_EQ(QueryTraceW(session.Handle(), nullptr, &properties), ERROR_ACCESS_DENIED);
    // Switched off before the last query, so that its error comes from the stopped session and not
    // from the injected failure.
    posix::FailQueryTrace(ERROR_SUCCESS);
    session.Stop();
    EXPECT_EQ(QueryTraceW(session.Handle(), nullptr, &properties), ERROR_WMI_INSTANCE_NOT_FOUND);
}

} // namespace
