// The audio session's trace points, beside its results; and a failure only a seam of the Linux
// stand-in can make.
#include "sessions/audio_session.h"

#include "platform/posix/com_registry.h"

#include "sessions/session_errors.h"
#include "tests/sessions/audio_session_fixture.h"
#include "tests/support/trace_capture.h"

#include <gmock/gmock.h>

#include <cstring>

namespace {

using namespace audio_session_test;
using testing::ElementsAre;
using tracetest::AppError;
using tracetest::Hr;
using tracetest::U32;

// Checks what an audio session returns, what it writes to the fake session beneath it and which
// trace points it leaves. Make adds a fresh endpoint with one session, points `fakeSession` at
// that session and wraps its control, so a test acts on the wrapper and reads volumes and contexts
// back from the fake. A failure armed before Create hits the constructor's work; one armed after
// Make hits a volume change. Traces pile up over a test, so loops clear them for each case.
class AudioSessionTraceTest : public AudioSessionTest
{
protected:
    tracetest::TraceCapture trace;
};

TEST_F(AudioSessionTraceTest, KeepsTheNameAndReadsTheInstanceId)
{
    // The name is the one handed to Create, with its case kept, while the instance id is read
    // through the control.
    const auto session = Make({.processId = 100, .instanceId = u"{instance-1}"}, u"Player.exe");
    EXPECT_EQ(session->GetProcessName(), u"Player.exe");
    EXPECT_EQ(session->GetSessionInstanceId(), u"{instance-1}");
    EXPECT_TRUE(trace.TracePoints().empty());
}

struct ChannelCase
{
    // Becomes the suffix of the generated test name, so it must be unique and made of letters and
    // digits.
    const char* name;
    HRESULT (AudioSession::*operation)();
    // Volumes by channel, left first: LeftOnly expects 1.0 at index 0 and 0.0 at index 1.
    std::vector<float> expected;
};

class StereoTest : public AudioSessionTraceTest, public testing::WithParamInterface<ChannelCase>
{};

TEST_P(StereoTest, SetsBothChannelsWithTheSessionsOwnContext)
{
    // The starting volumes match none of the expected pairs, so the check cannot pass without a
    // write.
    const auto session = Make({.volumes = {0.2f, 0.7f}});
    EXPECT_EQ(((*session).*GetParam().operation)(), S_OK);
    EXPECT_EQ(fakeSession->Volumes(), GetParam().expected);
    // Repeating the operation must write again even though the volumes are already right; the two
    // contexts compared below depend on that second write.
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

TEST_F(AudioSessionTraceTest, SessionsWithoutExactlyTwoChannelsAreLeftAloneAndTheCountIsTraced)
{
    // One count below two and one above it, so a test for "at least two" channels would not pass.
    for (UINT32 channels : {1u, 6u}) {
        trace.Clear();
        const auto session = Make({.channels = channels});
        const auto before = fakeSession->Volumes();
        EXPECT_EQ(session->SetBoth(), session_errors::kNotStereo);
        EXPECT_EQ(session->SetLeftOnly(), session_errors::kNotStereo);
        EXPECT_EQ(session->SetRightOnly(), session_errors::kNotStereo);
        EXPECT_EQ(fakeSession->Volumes(), before);
        EXPECT_TRUE(fakeSession->VolumeWrites().empty());
        // One error for each of the three calls, since the channel count is checked every time.
        EXPECT_EQ(trace.Count(AppError(U32(channels))), 3u) << channels << " channels";
    }
}

TEST_F(AudioSessionTraceTest, AControlWithoutChannelVolumeGivesItsOwnCode)
{
    const auto session = Make({.channelVolume = false});
    EXPECT_EQ(session->SetBoth(), session_errors::kNoChannelVolume);
    EXPECT_THAT(trace.TracePoints(), ElementsAre(AppError()));
}

// The caller sees only the session's own code; the platform's result appears in the trace alone.
TEST_F(AudioSessionTraceTest, FailuresOfTheVolumeInterfaceGiveTheirCodesAndTraceThePlatformResult)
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
        // Armed after Make, so it is SetBoth that meets the failure. It lasts for one call, which
        // lets the retry at the end of the loop succeed on the same session.
        fakeSession->FailNext(c.method, AUDCLNT_E_DEVICE_INVALIDATED);
        EXPECT_EQ(session->SetBoth(), c.expected) << c.method;
        EXPECT_EQ(fakeSession->Volumes(), (std::vector<float>{0.5f, 0.5f}));
        EXPECT_THAT(trace.TracePoints(), ElementsAre(AppError(Hr(AUDCLNT_E_DEVICE_INVALIDATED)))) << c.method;
        // The next call repeats the same steps, now successfully.
        EXPECT_EQ(session->SetBoth(), S_OK);
    }
}

TEST_F(AudioSessionTraceTest, ANullControlMakesASessionWithoutInstanceIdThatCannotSetVolumes)
{
    const auto session = AudioSession::Create(nullptr, u"ghost.exe");
    EXPECT_EQ(session->GetProcessName(), u"ghost.exe");
    EXPECT_EQ(session->GetSessionInstanceId(), u"");
    EXPECT_EQ(session->SetBoth(), session_errors::kNoChannelVolume);
    // The first error comes from Create, which finds no control to read the id from; the second
    // comes from SetBoth.
    EXPECT_THAT(trace.TracePoints(), ElementsAre(AppError(Hr(E_POINTER)), AppError()));
}

TEST_F(AudioSessionTraceTest, InstanceIdFailuresAreTracedWhereTheyHappenAndByTheConstructor)
{
    struct Case
    {
        const char* name;
        fake::SessionSetup layout;
        const char* failing; // a method to fail, or null
        // Two errors for each case: the first from the step that failed, the second from the
        // constructor with the result it was given.
        std::vector<tracetest::TraceMatcher> traces;
    };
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
        // The control is fetched before the failure is armed and the trace cleared, so what is
        // compared below belongs to Create alone.
        const auto control = ControlOf(endpoint.Id(), 0);
        if (c.failing != nullptr)
            fakeOne.FailNext(c.failing, E_OUTOFMEMORY);
        trace.Clear();
        const auto session = AudioSession::Create(control.get(), u"x.exe");
        // Create still returns a usable object; the failure shows only as an empty id and in the
        // trace.
        EXPECT_EQ(session->GetSessionInstanceId(), u"") << c.name;
        EXPECT_THAT(trace.TracePoints(), testing::ElementsAreArray(c.traces)) << c.name;
    }
}

TEST_F(AudioSessionTraceTest, WithoutAGuidOfItsOwnTheSessionIsStillMadeAndMarksChangesWithTheNullGuid)
{
    auto& endpoint = audio.AddRenderEndpoint(u"speakers");
    auto& fakeOne = endpoint.AddSession({.instanceId = u"{instance}"});
    const auto control = ControlOf(endpoint.Id(), 0);
    trace.Clear();
    // Affects the next GUID request only, so it is armed right before Create, after the setup is
    // done.
    posix::FailNextCoCreateGuid(E_OUTOFMEMORY);
    const auto session = AudioSession::Create(control.get(), u"player.exe");
    // The id is still read, so a failed GUID does not cut the rest of the construction short.
    EXPECT_EQ(session->GetSessionInstanceId(), u"{instance}");
    EXPECT_THAT(trace.TracePoints(), ElementsAre(AppError(Hr(E_OUTOFMEMORY))));
    ASSERT_EQ(session->SetBoth(), S_OK);
    // The write goes ahead without a mark of its own, so sessions made this way cannot be told
    // apart by context.
    EXPECT_EQ(fakeOne.VolumeWrites().at(0).context, GUID_NULL);
}

} // namespace
