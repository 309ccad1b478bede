// guard and the platform's rules for session callbacks: its callbacks own their sessions, yet no callback
// may release a session's last reference nor unregister a sink, so the last release of each is the
// guard's own thread's (or Stop's). The fake notes a callback that does either, and the fixture fails the
// test then.
#include "tests/ctl/ctl_test_fixture.h"

#include "ctl/guard_command.h"

#include <gmock/gmock.h>

#include <thread>

namespace {

using testing::IsEmpty;

class GuardReleaseTest : public CtlTest
{
protected:
    // Sessions of player.exe, each guarded.
    std::vector<fake::Session*> AddPlayers(fake::Device& endpoint, int count)
    {
        std::vector<fake::Session*> added;
        for (int i = 0; i < count; ++i)
            added.push_back(&endpoint.AddSession({.processId = 100}));
        return added;
    }

    std::ostringstream out;
    std::ostringstream err;
};

// A session that ends is let go by the guard's thread while the delivery that told it may still be in the
// callback, holding the callback's copy: whichever goes last, the session is not released there. Many
// rounds, as the race is narrow.
TEST_F(GuardReleaseTest, AnEndedSessionIsNeverReleasedInsideTheCallbackThatToldIt)
{
    auto& speakers = AddSpeakers(u"speakers", u"Speakers");
    for (int round = 0; round < 40; ++round) {
        const std::vector<fake::Session*> players = AddPlayers(speakers, 10);
        ctl::Guard guard({u"player.exe"}, out, err, {.changesOnly = true});
        ASSERT_EQ(guard.Start(), S_OK);
        ASSERT_EQ(guard.GuardedCount(), players.size());
        // Told by a disconnection, or by the expired state first.
        for (std::size_t i = 0; i < players.size(); ++i) {
            if (i % 2 == 1)
                players[i]->RaiseStateChanged(AudioSessionStateExpired);
            players[i]->End();
        }
        audio.WaitForDeliveries();
        guard.WaitIdle();
        guard.Stop();
        ASSERT_THAT(audio.Misuses(), IsEmpty()) << "round " << round;
        for (fake::Session* player : players)
            ASSERT_EQ(player->RegisteredSinks(), 0u) << "round " << round;
    }
}

// Stop lets go of everything while changes still arrive: the delivery in flight keeps its callback's copy
// until it returns, and Stop waits for it rather than leave it the last release.
TEST_F(GuardReleaseTest, StopDoesNotLeaveTheLastReleaseToADeliveryInFlight)
{
    auto& speakers = AddSpeakers(u"speakers", u"Speakers");
    const std::vector<fake::Session*> players = AddPlayers(speakers, 4);
    for (int round = 0; round < 40; ++round) {
        ctl::Guard guard({u"player.exe"}, out, err, {.changesOnly = true});
        ASSERT_EQ(guard.Start(), S_OK);
        std::thread changer([&] {
            for (int i = 0; i < 20; ++i)
                players[static_cast<std::size_t>(i) % players.size()]->RaiseChannelVolumeChanged({0.2f, 1.0f},
                                                                                                 0);
        });
        std::this_thread::sleep_for(std::chrono::microseconds(50 * (round % 5)));
        guard.Stop();
        changer.join();
        audio.WaitForDeliveries();
        ASSERT_THAT(audio.Misuses(), IsEmpty()) << "round " << round;
        for (fake::Session* player : players)
            ASSERT_EQ(player->RegisteredSinks(), 0u) << "round " << round;
    }
}

} // namespace
