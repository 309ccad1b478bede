// The subscription's trace points, and failures only a seam of the Linux stand-in can make.
#include "tests/sessions/subscription_fixture.h"

#include "platform/sync.h"
#include "sessions/session_errors.h"
#include "tests/support/trace_capture.h"

namespace {

using namespace subscription_test;
using testing::ElementsAre;
using tracetest::AppError;
using tracetest::Hr;

class SubscriptionTraceTest : public SubscriptionTest
{
protected:
    void SetUp() override
    {
        SubscriptionTest::SetUp();
        // The capture is a member and already runs while the base fixture sets up, so what that
        // step traces is cleared and each test starts from an empty list.
        trace.Clear();
    }

    tracetest::TraceCapture trace;
};

TEST_F(SubscriptionTraceTest, DeliveriesAndOwnChangesTraceNothing)
{
    ASSERT_EQ(session->Subscribe({AudioSessionEvent::ChannelVolumeChanged}, Recorder()), S_OK);
    ASSERT_EQ(session->SetBoth(), S_OK);
    fakeSession->RaiseChannelVolumeChanged({0.5f, 0.5f}, 0, kOtherContext);
    EXPECT_EQ(Delivered().size(), 1u);
    // A change dropped for its own context is normal operation, just like a delivery, so neither
    // leaves a trace point.
    EXPECT_TRUE(trace.TracePoints().empty());
}

TEST_F(SubscriptionTraceTest, UnsubscribeEndsTheRegistrationEvenWhenThePlatformRefuses)
{
    ASSERT_EQ(session->Subscribe({AudioSessionEvent::StateChanged}, Recorder()), S_OK);
    session->Unsubscribe();
    EXPECT_EQ(fakeSession->RegisteredSinks(), 0u);
    fakeSession->RaiseStateChanged(AudioSessionStateActive);
    EXPECT_TRUE(Delivered().empty());

    ASSERT_EQ(session->Subscribe({AudioSessionEvent::StateChanged}, Recorder()), S_OK);
    fakeSession->FailNext("IAudioSessionControl::UnregisterAudioSessionNotification", E_UNEXPECTED);
    session->Unsubscribe();
    // One point in all: the earlier Unsubscribe succeeded and traced nothing, and this one carries
    // the platform's own code.
    EXPECT_THAT(trace.TracePoints(), ElementsAre(AppError(Hr(E_UNEXPECTED))));
    // Still registered with the platform, but the session no longer passes anything on.
    EXPECT_EQ(fakeSession->RegisteredSinks(), 1u);
    fakeSession->RaiseStateChanged(AudioSessionStateActive);
    EXPECT_TRUE(Delivered().empty());
}

TEST_F(SubscriptionTraceTest, AFailedSubscribeLeavesTheStateAsItWas)
{
    struct Case
    {
        const char* name;
        // Makes the next registration or lock creation fail, so it has to run after the first
        // Subscribe and right before the one under test.
        std::function<void()> arrange;
        // The caller gets the session's own error for the failed step, while the trace keeps the
        // cause beneath it.
        HRESULT expected;
        HRESULT traced;
    };
    const Case cases[] = {
        {"registration refused",
         [&] {
             fakeSession->FailNext("IAudioSessionControl::RegisterAudioSessionNotification", E_OUTOFMEMORY);
         },
         session_errors::kRegisterNotificationFailed, E_OUTOFMEMORY},
        {"no lock for the sink",
         [] { posix::FailNextCriticalSectionInitialization(ERROR_NOT_ENOUGH_MEMORY); },
         session_errors::kCreateSinkFailed, HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY)},
    };
    ASSERT_EQ(session->Subscribe({AudioSessionEvent::StateChanged}, Recorder()), S_OK);
    for (const auto& c : cases) {
        trace.Clear();
        c.arrange();
        int replacementCalls = 0;
        EXPECT_EQ(session->Subscribe(
                      {AudioSessionEvent::DisplayNameChanged},
                      [&](AudioSession&, AudioSessionEvent, AudioSessionEventArgs) { ++replacementCalls; }),
                  c.expected)
            << c.name;
        EXPECT_THAT(trace.TracePoints(), ElementsAre(AppError(Hr(c.traced)))) << c.name;
        // The first subscription is still in force.
        fakeSession->RaiseStateChanged(AudioSessionStateActive);
        // Neither callback may get this one: the replacement never took effect, and the first
        // subscription's set must still hold StateChanged alone.
        fakeSession->RaiseDisplayNameChanged(u"x");
        audio.WaitForDeliveries();
        EXPECT_EQ(replacementCalls, 0) << c.name;
        EXPECT_EQ(fakeSession->RegisteredSinks(), 1u) << c.name;
    }
    // One state change for each of the two cases, both delivered to the first subscriber.
    EXPECT_EQ(Delivered().size(), 2u);
}

TEST_F(SubscriptionTraceTest, ANullControlCannotBeSubscribed)
{
    const auto orphan = AudioSession::Create(nullptr, u"ghost.exe");
    // Leaves out whatever creating a session without a control may trace, so the single point
    // below belongs to Subscribe.
    trace.Clear();
    EXPECT_EQ(orphan->Subscribe({AudioSessionEvent::StateChanged}, Recorder()),
              session_errors::kNoSessionControl);
    // No HRESULT is matched, since no platform call was there to fail.
    EXPECT_THAT(trace.TracePoints(), ElementsAre(AppError()));
}

} // namespace
