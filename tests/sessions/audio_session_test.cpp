/*
 * Exercises a single audio session over a fake platform session: its name and instance id, the
 * three volume operations, the context that marks its own changes, and the lifetime of the control
 * it holds. Make builds an endpoint with one fake session and wraps its control, then the test
 * acts through the wrapper and reads the effect from the fake. Failures are planted on the fake
 * after the session is made when a volume call should fail, and before it when construction
 * should. Each failing step is expected to return a code of its own, while the platform's result
 * goes to the trace.
 */
#include "sessions/audio_session.h"

#include "platform/posix/com_registry.h"

#include "sessions/session_errors.h"
#include "tests/support/audio_test_fixture.h"
#include "tests/support/vtable_slot.h"

#include <gmock/gmock.h>

#include <cstring>

namespace {

using testing::ElementsAre;
using tracetest::AppError;
using tracetest::Hr;
using tracetest::U32;

class AudioSessionTest : public AudioTest
{
protected:
    // A session over the first session of a fresh endpoint, as the finder makes them.
    AudioSessionPtr Make(fake::SessionSetup layout, WString name = u"player.exe")
    {
        // Gives each endpoint an id of its own by appending a digit: the first is speakers0, the
        // second speakers1. The single character limits this to ten endpoints per test.
        auto& endpoint = audio.AddRenderEndpoint(u"speakers" + std::u16string(1, char16_t(u'0' + endpoints)));
        fakeSession = &endpoint.AddSession(std::move(layout));
        // The reference returned by ControlOf lasts until the end of this statement, so the new
        // session depends on the reference it takes itself.
        auto session = AudioSession::Create(ControlOf(endpoint.Id(), 0).get(), std::move(name));
        ++endpoints;
        return session;
    }

    // Collects the context of each recorded volume write. A write made without a context is listed
    // as GUID_NULL, so a comparison against GUID_NULL rejects both a missing context and a null
    // one.
    std::vector<GUID> Contexts() const
    {
        std::vector<GUID> contexts;
        for (const auto& write : fakeSession->VolumeWrites())
            contexts.push_back(write.context.value_or(GUID_NULL));
        return contexts;
    }

    // Points to the fake behind the most recent Make call and is not owned here. A test that needs
    // two sessions has to copy it before calling Make again.
    fake::Session* fakeSession = nullptr;
    int endpoints = 0;
};

using vtable::SlotOf;

TEST(AudioSessionLayout, VirtualOperationsSitInTheirSlots)
{
    // Slots 0 and 1 are the two destructor entries.
    EXPECT_EQ(SlotOf(&AudioSession::GetProcessName), 2);
    EXPECT_EQ(SlotOf(&AudioSession::GetSessionInstanceId), 3);
    EXPECT_EQ(SlotOf(&AudioSession::SetLeftOnly), 4);
    EXPECT_EQ(SlotOf(&AudioSession::SetRightOnly), 5);
    EXPECT_EQ(SlotOf(&AudioSession::SetBoth), 6);
    EXPECT_EQ(SlotOf(&AudioSession::Subscribe), 7);
    EXPECT_EQ(SlotOf(&AudioSession::Unsubscribe), 8);
}

TEST_F(AudioSessionTest, KeepsTheNameAndReadsTheInstanceId)
{
    const auto session = Make({.processId = 100, .instanceId = u"{instance-1}"}, u"Player.exe");
    EXPECT_EQ(session->GetProcessName(), u"Player.exe");
    EXPECT_EQ(session->GetSessionInstanceId(), u"{instance-1}");
    EXPECT_TRUE(trace.TracePoints().empty());
}

struct ChannelCase
{
    const char* name;
    // Called through the member pointer, so one test body serves all three operations.
    HRESULT (AudioSession::*operation)();
    std::vector<float> expected;
};

class StereoTest : public AudioSessionTest, public testing::WithParamInterface<ChannelCase>
{};

TEST_P(StereoTest, SetsBothChannelsWithTheSessionsOwnContext)
{
    // Neither starting volume equals 0 or 1, so each operation has to change both channels to
    // reach its expected values.
    const auto session = Make({.volumes = {0.2f, 0.7f}});
    EXPECT_EQ(((*session).*GetParam().operation)(), S_OK);
    EXPECT_EQ(fakeSession->Volumes(), GetParam().expected);
    // The second call exists to compare contexts: two operations must leave exactly two writes,
    // which also shows that each operation sets both channels in a single call.
    EXPECT_EQ(((*session).*GetParam().operation)(), S_OK);
    const auto contexts = Contexts();
    ASSERT_EQ(contexts.size(), 2u);
    EXPECT_EQ(fakeSession->VolumeWrites()[0].call, fake::VolumeWrite::Call::SetAllVolumes);
    EXPECT_NE(contexts[0], GUID_NULL);
    EXPECT_EQ(contexts[0], contexts[1]); // fixed for the session's life
    EXPECT_TRUE(trace.TracePoints().empty());
}

INSTANTIATE_TEST_SUITE_P(Operations, StereoTest,
                         testing::Values(ChannelCase{"Both", &AudioSession::SetBoth, {1.0f, 1.0f}},
                                         ChannelCase{"LeftOnly", &AudioSession::SetLeftOnly, {1.0f, 0.0f}},
                                         ChannelCase{"RightOnly", &AudioSession::SetRightOnly, {0.0f, 1.0f}}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(AudioSessionTest, TwoSessionsMarkTheirChangesDifferently)
{
    const auto a = Make({});
    // Saved now because the next Make redirects fakeSession to the second session.
    fake::Session* fa = fakeSession;
    const auto b = Make({});
    fake::Session* fb = fakeSession;
    ASSERT_EQ(a->SetBoth(), S_OK);
    ASSERT_EQ(b->SetBoth(), S_OK);
    // If two sessions shared a context, each would take the other's changes for its own and filter
    // them out of its events.
    EXPECT_NE(fa->VolumeWrites().at(0).context, fb->VolumeWrites().at(0).context);
}

TEST_F(AudioSessionTest, SessionsWithoutExactlyTwoChannelsAreLeftAloneAndTheCountIsTraced)
{
    // One channel and six channels lie on either side of the required two, so a check for too few
    // or for too many alone would fail.
    for (UINT32 channels : {1u, 6u}) {
        trace.Clear();
        const auto session = Make({.channels = channels});
        const auto before = fakeSession->Volumes();
        EXPECT_EQ(session->SetBoth(), session_errors::kNotStereo);
        EXPECT_EQ(session->SetLeftOnly(), session_errors::kNotStereo);
        EXPECT_EQ(session->SetRightOnly(), session_errors::kNotStereo);
        EXPECT_EQ(fakeSession->Volumes(), before);
        EXPECT_TRUE(fakeSession->VolumeWrites().empty());
        // Each of the three refused operations traces the channel count once. Clearing the trace
        // at the top of the loop keeps the rounds apart.
        EXPECT_EQ(trace.Count(AppError(U32(channels))), 3u) << channels << " channels";
    }
}

TEST_F(AudioSessionTest, AControlWithoutChannelVolumeGivesItsOwnCode)
{
    const auto session = Make({.channelVolume = false});
    EXPECT_EQ(session->SetBoth(), session_errors::kNoChannelVolume);
    EXPECT_THAT(trace.TracePoints(), ElementsAre(AppError()));
}

TEST_F(AudioSessionTest, FailuresOfTheVolumeInterfaceGiveTheirCodesAndTraceThePlatformResult)
{
    struct Case
    {
        const char* method;
        HRESULT expected;
    } cases[] = {
        {"IChannelAudioVolume::GetChannelCount", session_errors::kChannelCountFailed},
        {"IChannelAudioVolume::SetAllVolumes", session_errors::kSetAllVolumesFailed},
    };
    for (const auto& c : cases) {
        trace.Clear();
        const auto session = Make({.volumes = {0.5f, 0.5f}});
        fakeSession->FailNext(c.method, AUDCLNT_E_DEVICE_INVALIDATED);
        EXPECT_EQ(session->SetBoth(), c.expected) << c.method;
        EXPECT_EQ(fakeSession->Volumes(), (std::vector<float>{0.5f, 0.5f}));
        EXPECT_THAT(trace.TracePoints(), ElementsAre(AppError(Hr(AUDCLNT_E_DEVICE_INVALIDATED)))) << c.method;
        // The next call repeats the same steps, now successfully.
        EXPECT_EQ(session->SetBoth(), S_OK);
    }
}

TEST_F(AudioSessionTest, ANullControlMakesASessionWithoutInstanceIdThatCannotSetVolumes)
{
    const auto session = AudioSession::Create(nullptr, u"ghost.exe");
    EXPECT_EQ(session->GetProcessName(), u"ghost.exe");
    EXPECT_EQ(session->GetSessionInstanceId(), u"");
    EXPECT_EQ(session->SetBoth(), session_errors::kNoChannelVolume);
    // The first error comes from construction, which could not read an instance id without a
    // control, and the second from SetBoth.
    EXPECT_THAT(trace.TracePoints(), ElementsAre(AppError(Hr(E_POINTER)), AppError()));
}

TEST_F(AudioSessionTest, InstanceIdFailuresAreTracedWhereTheyHappenAndByTheConstructor)
{
    struct Case
    {
        const char* name;
        fake::SessionSetup layout;
        const char* failing; // a method to fail, or null
        std::vector<tracetest::TraceMatcher> traces;
    };
    // Each case expects two errors, one where the read fails and one from the constructor. A
    // missing interface or an empty id has no failing platform result, so the constructor traces
    // E_FAIL; a failed query passes its own result on. The session is made in each case, with an
    // empty instance id.
    const Case cases[] = {
        {"no control2", {.control2 = false}, nullptr, {AppError(), AppError(Hr(E_FAIL))}},
        {"empty id", {.instanceId = u""}, nullptr, {AppError(), AppError(Hr(E_FAIL))}},
        {"query fails",
         {},
         "IAudioSessionControl2::GetSessionInstanceIdentifier",
         {AppError(Hr(E_OUTOFMEMORY)), AppError(Hr(E_OUTOFMEMORY))}},
    };
    for (const auto& c : cases) {
        auto& endpoint =
            audio.AddRenderEndpoint(u"endpoint " + std::u16string(c.name, c.name + std::strlen(c.name)));
        auto& fakeOne = endpoint.AddSession(c.layout);
        // The control is fetched before the failure is planted and the trace cleared, so the
        // comparison covers what Create does and nothing of the setup.
        const auto control = ControlOf(endpoint.Id(), 0);
        if (c.failing != nullptr)
            fakeOne.FailNext(c.failing, E_OUTOFMEMORY);
        trace.Clear();
        const auto session = AudioSession::Create(control.get(), u"x.exe");
        EXPECT_EQ(session->GetSessionInstanceId(), u"") << c.name;
        EXPECT_THAT(trace.TracePoints(), testing::ElementsAreArray(c.traces)) << c.name;
    }
}

TEST_F(AudioSessionTest, WithoutAGuidOfItsOwnTheSessionIsStillMadeAndMarksChangesWithTheNullGuid)
{
    auto& endpoint = audio.AddRenderEndpoint(u"speakers");
    auto& fakeOne = endpoint.AddSession({.instanceId = u"{instance}"});
    const auto control = ControlOf(endpoint.Id(), 0);
    trace.Clear();
    posix::FailNextCoCreateGuid(E_OUTOFMEMORY);
    const auto session = AudioSession::Create(control.get(), u"player.exe");
    EXPECT_EQ(session->GetSessionInstanceId(), u"{instance}");
    EXPECT_THAT(trace.TracePoints(), ElementsAre(AppError(Hr(E_OUTOFMEMORY))));
    ASSERT_EQ(session->SetBoth(), S_OK);
    // Read directly from the write instead of through Contexts, which would also turn a missing
    // context into GUID_NULL. Here the null GUID must really have been passed.
    EXPECT_EQ(fakeOne.VolumeWrites().at(0).context, GUID_NULL);
}

TEST_F(AudioSessionTest, HoldsAReferenceOfItsOwnUntilItIsDestroyed)
{
    auto& endpoint = audio.AddRenderEndpoint(u"speakers");
    auto& fakeOne = endpoint.AddSession({});
    AudioSessionPtr session;
    {
        const auto control = ControlOf(endpoint.Id(), 0);
        session = AudioSession::Create(control.get(), u"player.exe");
    }
    // Our reference is gone; the session's keeps the control usable.
    EXPECT_EQ(session->SetBoth(), S_OK);
    // The outstanding reference reported here is the one the session holds; after the reset below
    // none may remain.
    EXPECT_FALSE(audio.Leaks().empty());
    session.reset();
    EXPECT_TRUE(audio.Leaks().empty()) << fake::AudioSystem::Describe(audio.Leaks());
    // Nothing was subscribed, so destruction has no registration to end and must not ask the
    // platform to end one.
    EXPECT_EQ(fakeOne.Calls("IAudioSessionControl::UnregisterAudioSessionNotification"), 0u);
}

} // namespace
