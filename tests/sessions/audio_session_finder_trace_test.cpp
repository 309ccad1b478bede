// The finder's trace points, beside what it finds; over made-up processes of the Linux stand-in.
#include "sessions/audio_session_finder.h"

#include "devices/sound_device_factory.h"

#include "tests/sessions/finder_fixture.h"
#include "tests/support/audio_test_fixture.h"

#include <gmock/gmock.h>

#include <cstring>

namespace {

using namespace finder_test;
using testing::ElementsAre;
using tracetest::AppError;
using tracetest::AppVerbose;
using tracetest::Byte;
using tracetest::Hr;
using tracetest::I32;
using tracetest::U32;
using tracetest::U64;
using tracetest::Wide;

// Runs searches over fake endpoints and compares both the sessions returned and the trace points
// left behind. A test builds an endpoint on `audio`, adds sessions, may arm a failure for the next
// call of one method, then searches by endpoint id. A search that gets as far as the sessions
// opens with one verbose point and closes with another carrying the number kept. Traces pile up in
// `trace`, so tests that compare several searches clear it in between.
class FinderTraceTest : public AudioTest
{
protected:
    // Ids 300 and 400 share a name except for case, which the search by name relies on. Id 999
    // must stay out of this table, because a test below needs a process that has no name.
    ProcessNames processes{
        {{100, u"player.exe"}, {200, u"browser.exe"}, {300, u"Game.exe"}, {400, u"game.EXE"}}};
};

TEST_F(FinderTraceTest, ListsTheApplicationSessionsInEnumeratorOrderWithTheirTraces)
{
    auto& speakers = audio.AddRenderEndpoint(u"speakers");
    speakers.AddSession({.processId = 100});
    speakers.AddSession({.processId = 0, .systemSounds = true});
    speakers.AddSession({.processId = 200});
    speakers.AddSession({.processId = 100});
    const auto sessions = Find(u"speakers");
    EXPECT_EQ(Names(sessions), (std::vector<WString>{u"player.exe", u"browser.exe", u"player.exe"}));
    // Two sessions of process 100 stay two separate objects; the finder does not merge them by
    // process or name.
    EXPECT_NE(sessions[0], sessions[2]);
    // The traced index is the enumerator's, not the position in the result: browser.exe is traced
    // as 2 but returned at 1. The system sounds session is traced with its flag set and then
    // dropped, so four sessions give a total of 3.
    EXPECT_THAT(trace.TracePoints(),
                ElementsAre(AppVerbose(), AppVerbose(I32(0), U32(100), Wide(u"player.exe"), Byte(0)),
                            AppVerbose(I32(1), U32(0), Wide(u""), Byte(1)),
                            AppVerbose(I32(2), U32(200), Wide(u"browser.exe"), Byte(0)),
                            AppVerbose(I32(3), U32(100), Wide(u"player.exe"), Byte(0)), AppVerbose(U64(3))));
}

TEST_F(FinderTraceTest, AnEndpointWithoutApplicationSessionsGivesNothing)
{
    audio.AddRenderEndpoint(u"empty");
    // A system sounds session still gets its own trace before it is left out, which is what tells
    // this endpoint from the empty one.
    audio.AddRenderEndpoint(u"quiet").AddSession({.systemSounds = true});
    EXPECT_TRUE(Find(u"empty").empty());
    EXPECT_THAT(trace.TracePoints(), ElementsAre(AppVerbose(), AppVerbose(U64(0))));
    trace.Clear();
    EXPECT_TRUE(Find(u"quiet").empty());
    EXPECT_THAT(trace.TracePoints(), ElementsAre(AppVerbose(), AppVerbose(I32(0), U32(0), Wide(u""), Byte(1)),
                                                 AppVerbose(U64(0))));
}

TEST_F(FinderTraceTest, SessionsWhoseProcessCannotBeNamedAreKeptWithAnEmptyName)
{
    auto& speakers = audio.AddRenderEndpoint(u"speakers");
    // Process 0 stays unnamed without an error trace, while 999 below adds one.
    speakers.AddSession({.processId = 0});
    speakers.AddSession({.processId = 999}); // in no snapshot
    const auto sessions = Find(u"speakers");
    EXPECT_EQ(Names(sessions), (std::vector<WString>{u"", u""}));
    // The record of the unnamed process stays as made, so its trace shows process 0.
    EXPECT_THAT(trace.TracePoints(),
                ElementsAre(AppVerbose(), AppVerbose(I32(0), U32(0), Wide(u""), Byte(0)), AppError(U32(999)),
                            AppVerbose(I32(1), U32(0), Wide(u""), Byte(0)), AppVerbose(U64(2))));
}

// The failing session comes first and a healthy one second, so finding browser.exe shows that the
// loop went on. The healthy one keeps index 1 although the total is 1.
TEST_F(FinderTraceTest, ASessionThatFailsIsSkippedAndTheOthersStillCome)
{
    struct Case
    {
        const char* name;
        fake::SessionSetup layout;
        const char* failing; // on the failing session, or null
        // Only the failing session's traces: one from the step that failed, then one from the
        // search with the index and the result code.
        std::vector<tracetest::TraceMatcher> traces;
    };
    const Case cases[] = {
        {"no control2",
         {.processId = 100, .control2 = false},
         nullptr,
         {AppError(), AppError(I32(0), Hr(E_FAIL))}},
        {"process id fails",
         {.processId = 100},
         "IAudioSessionControl2::GetProcessId",
         {AppError(Hr(AUDCLNT_E_DEVICE_INVALIDATED)), AppError(I32(0), Hr(AUDCLNT_E_DEVICE_INVALIDATED))}},
    };
    for (const auto& c : cases) {
        // Each case needs an id of its own, since `audio` keeps the endpoints of earlier cases.
        // Widening char by char is enough because the case names are plain ASCII.
        const WString id = u"endpoint " + WString(c.name, c.name + std::strlen(c.name));
        auto& endpoint = audio.AddRenderEndpoint(id);
        auto& failing = endpoint.AddSession(c.layout);
        endpoint.AddSession({.processId = 200});
        if (c.failing != nullptr)
            failing.FailNext(c.failing, AUDCLNT_E_DEVICE_INVALIDATED);
        trace.Clear();
        EXPECT_EQ(Names(Find(id)), std::vector<WString>{u"browser.exe"}) << c.name;
        std::vector<tracetest::TraceMatcher> expected{AppVerbose()};
        expected.insert(expected.end(), c.traces.begin(), c.traces.end());
        expected.push_back(AppVerbose(I32(1), U32(200), Wide(u"browser.exe"), Byte(0)));
        expected.push_back(AppVerbose(U64(1)));
        EXPECT_THAT(trace.TracePoints(), testing::ElementsAreArray(expected)) << c.name;
    }
}

TEST_F(FinderTraceTest, ASessionThatCannotBeFetchedIsSkipped)
{
    auto& speakers = audio.AddRenderEndpoint(u"speakers");
    speakers.AddSession({.processId = 100});
    speakers.AddSession({.processId = 200});
    // Armed on the endpoint and used up by the first fetch, so index 0 is lost and index 1 still
    // arrives.
    speakers.FailNext("IAudioSessionEnumerator::GetSession", E_INVALIDARG);
    EXPECT_EQ(Names(Find(u"speakers")), std::vector<WString>{u"browser.exe"});
    EXPECT_EQ(trace.Count(AppError(I32(0), Hr(E_INVALIDARG))), 1u);
}

TEST_F(FinderTraceTest, AFailureBeforeTheSessionsGivesNothing)
{
    const char* methods[] = {"IMMDevice::Activate", "IAudioSessionManager2::GetSessionEnumerator",
                             "IAudioSessionEnumerator::GetCount"};
    auto& speakers = audio.AddRenderEndpoint(u"speakers");
    speakers.AddSession({.processId = 100});
    for (const char* method : methods) {
        // The failure hits one call only, so each round gets past the method that failed in the
        // round before and stops at its own. The search then ends with a single error and no
        // closing count.
        speakers.FailNext(method, E_OUTOFMEMORY);
        trace.Clear();
        EXPECT_TRUE(Find(u"speakers").empty()) << method;
        EXPECT_THAT(trace.TracePoints(), ElementsAre(AppVerbose(), AppError(Hr(E_OUTOFMEMORY)))) << method;
    }
}

TEST_F(FinderTraceTest, ANegativeCountFetchesNoSession)
{
    auto& speakers = audio.AddRenderEndpoint(u"speakers");
    speakers.AddSession({.processId = 100});
    speakers.ReturnNext("IAudioSessionEnumerator::GetCount", std::int64_t{-1});
    EXPECT_TRUE(Find(u"speakers").empty());
    // A count of -1 must not turn into a huge unsigned loop bound. It is treated as no sessions,
    // without an error trace.
    EXPECT_EQ(speakers.Calls("IAudioSessionEnumerator::GetSession"), 0u);
    EXPECT_THAT(trace.TracePoints(), ElementsAre(AppVerbose(), AppVerbose(U64(0))));
}

TEST_F(FinderTraceTest, ByProcessNameIgnoresCaseAndKeepsTheOrder)
{
    auto& speakers = audio.AddRenderEndpoint(u"speakers");
    speakers.AddSession({.processId = 300});
    speakers.AddSession({.processId = 100});
    speakers.AddSession({.processId = 100});
    speakers.AddSession({.processId = 400});
    AudioSessionFinder finder;
    finder.SetEndpointId(u"speakers");
    trace.Clear();
    const auto games = finder.FindSessionsByProcessName(u"GAME.EXE");
    EXPECT_EQ(Names(games), (std::vector<WString>{u"Game.exe", u"game.EXE"}));
    const auto traces = trace.TracePoints();
    // Guards the iterator arithmetic below: the last three points are compared as a group, and the
    // first must not be one of them. The points of the inner search lie in between and are not
    // compared here.
    ASSERT_GE(traces.size(), 4u);
    EXPECT_THAT(traces.front(), AppVerbose(Wide(u"GAME.EXE")));
    // The matches at indexes 0 and 3, then the size of the result.
    EXPECT_THAT(std::vector(traces.end() - 3, traces.end()),
                ElementsAre(AppVerbose(U64(0), Wide(u"GAME.EXE")), AppVerbose(U64(3), Wide(u"GAME.EXE")),
                            AppVerbose(U64(2), Wide(u"GAME.EXE"))));
    EXPECT_TRUE(finder.FindSessionsByProcessName(u"nobody.exe").empty());
}

TEST_F(FinderTraceTest, TheFreeFunctionsRefuseNullArguments)
{
    IAudioSessionManager2* manager = nullptr;
    IAudioSessionEnumerator* enumerator = nullptr;
    // Filled in beforehand so that a write to the name by the refused call would show.
    SessionProcessInfo info{.processId = 7, .processName = u"kept", .isSystemSounds = true};
    EXPECT_EQ(ActivateSessionManager(nullptr, &manager), E_INVALIDARG);
    EXPECT_EQ(CreateSessionEnumerator(nullptr, &enumerator), E_INVALIDARG);
    EXPECT_EQ(GetSessionProcessInfo(nullptr, info), E_POINTER);
    EXPECT_EQ(info.processName, u"kept");
    auto& speakers = audio.AddRenderEndpoint(u"speakers");
    platform::ComPtr<IMMDevice> device;
    // A real device leaves the null output as the only reason to refuse. The refusal must come
    // before the platform is asked, hence the zero Activate calls.
    ASSERT_EQ(GetDeviceById(u"speakers", device.put()), S_OK);
    EXPECT_EQ(ActivateSessionManager(device.get(), nullptr), E_POINTER);
    EXPECT_EQ(speakers.Calls("IMMDevice::Activate"), 0u);
    EXPECT_TRUE(trace.TracePoints().empty());
}

} // namespace
