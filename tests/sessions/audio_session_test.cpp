// The audio session's layout, the contexts of its changes and the reference it holds. Built on both faces
// (under Wine for Windows); what checks its traces is in audio_session_trace_test.cpp.
#include "sessions/audio_session.h"

#include "tests/sessions/audio_session_fixture.h"
#include "tests/support/vtable_slot.h"

#include <gtest/gtest.h>

namespace {

using namespace audio_session_test;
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

TEST_F(AudioSessionTest, HoldsAReferenceOfItsOwnUntilItIsDestroyed)
{
    auto& endpoint = audio.AddRenderEndpoint(WSTR("speakers"));
    auto& fakeOne = endpoint.AddSession({});
    AudioSessionPtr session;
    {
        const auto control = ControlOf(endpoint.Id(), 0);
        session = AudioSession::Create(control.get(), WSTR("player.exe"));
    }
    // Our reference is gone; the session's keeps the control usable.
    EXPECT_EQ(session->SetBoth(), S_OK);
    EXPECT_FALSE(audio.Leaks().empty());
    session.reset();
    EXPECT_TRUE(audio.Leaks().empty()) << fake::AudioSystem::Describe(audio.Leaks());
    EXPECT_EQ(fakeOne.Calls("IAudioSessionControl::UnregisterAudioSessionNotification"), 0u);
}

} // namespace
