// What the subscription tests share: a session over the fake's first session of one endpoint, a
// recorder for what its subscriber is told, and a bound for what may hang.
#pragma once

#include "platform/fake/fake_test_fixture.h"
#include "sessions/audio_session.h"
#include "tests/support/session_control.h"

#include <gmock/gmock.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace subscription_test {

constexpr GUID kOtherContext{0xC0FFEE, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};

// What a subscriber saw, from whichever thread it was called on.
struct Seen
{
    void Add(AudioSessionEvent event, std::thread::id thread)
    {
        std::lock_guard lock(mutex);
        events.push_back(event);
        threads.push_back(thread);
    }
    std::vector<AudioSessionEvent> Events()
    {
        std::lock_guard lock(mutex);
        return events;
    }
    std::mutex mutex;
    std::vector<AudioSessionEvent> events;
    std::vector<std::thread::id> threads;
};

class SubscriptionTest : public FakeAudioTest
{
protected:
    void SetUp() override
    {
        auto& endpoint = audio.AddRenderEndpoint(WSTR("speakers"));
        fakeSession = &endpoint.AddSession({.processId = 100});
        session = AudioSession::Create(SessionControlOf(WSTR("speakers"), 0).get(), WSTR("player.exe"));
    }

    void TearDown() override { session.reset(); }

    AudioSessionCallback Recorder()
    {
        return [this](AudioSession& from, AudioSessionEvent event, AudioSessionEventArgs args) {
            EXPECT_EQ(&from, session.get());
            EXPECT_EQ(args.index(), static_cast<std::size_t>(event));
            seen.Add(event, std::this_thread::get_id());
        };
    }

    std::vector<AudioSessionEvent> Delivered()
    {
        audio.WaitForDeliveries();
        return seen.Events();
    }

    fake::Session* fakeSession = nullptr;
    AudioSessionPtr session;
    Seen seen;
};

// Runs what may hang on a thread of its own; a hang fails the whole program instead of stalling it.
inline void FinishesWithin(std::chrono::seconds limit, const char* what, std::function<void()> work)
{
    std::promise<void> done;
    auto finished = done.get_future();
    std::thread([&done, work = std::move(work)] {
        work();
        done.set_value();
    }).detach();
    if (finished.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not finish within %lld s: it hangs\n", what,
                     static_cast<long long>(limit.count()));
        std::_Exit(1);
    }
}

} // namespace subscription_test
