/*
 * Tests how platform notifications reach a subscriber through an audio session, and how
 * subscribing, replacing, unsubscribing and destroying behave while deliveries run. The fake
 * session raises an event, the registered sink passes it to the session on the platform's delivery
 * thread, and the session drops its own changes and unwanted kinds before calling the callback.
 * Since delivery is asynchronous, a test has to wait for deliveries before it reads what arrived.
 * The later tests put callbacks, destruction and replacement in deliberate conflict, where a wrong
 * locking order would show as a hang, a lost registration or a call into a destroyed session.
 */
#include "sessions/audio_session.h"

#include "platform/sync.h"
#include "sessions/session_errors.h"
#include "tests/support/audio_test_fixture.h"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace {

using testing::ElementsAre;
using tracetest::AppError;
using tracetest::Hr;

// Stands for a change made by somebody else: it differs from the session's own context, so events
// carrying it must get through.
constexpr GUID kOtherContext{0xC0FFEE, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};

// What a subscriber saw, from whichever thread it was called on.
struct Seen
{
    // The lock is needed because the callback runs on the delivery thread while the test thread
    // may be reading.
    void Add(AudioSessionEvent event, std::thread::id thread)
    {
        std::lock_guard lock(mutex);
        events.push_back(event);
        threads.push_back(thread);
    }
    // Returns a copy taken under the lock, so the caller can inspect it while further events
    // arrive.
    std::vector<AudioSessionEvent> Events()
    {
        std::lock_guard lock(mutex);
        return events;
    }
    std::mutex mutex;
    std::vector<AudioSessionEvent> events;
    std::vector<std::thread::id> threads;
};

class SubscriptionTest : public AudioTest
{
protected:
    void SetUp() override
    {
        AudioTest::SetUp();
        auto& endpoint = audio.AddRenderEndpoint(u"speakers");
        fakeSession = &endpoint.AddSession({.processId = 100});
        session = AudioSession::Create(ControlOf(u"speakers", 0).get(), u"player.exe");
        // Drops whatever the setup traced, so tests can compare the complete trace of their own
        // steps.
        trace.Clear();
    }

    void TearDown() override
    {
        // The session goes before the base fixture is torn down, so its sink and its control
        // reference are already released by then.
        session.reset();
        AudioTest::TearDown();
    }

    AudioSessionCallback Recorder()
    {
        return [this](AudioSession& from, AudioSessionEvent event, AudioSessionEventArgs args) {
            EXPECT_EQ(&from, session.get());
            // The alternative held by the arguments has to sit at the index equal to the event's
            // value; StateChanged, for instance, travels with alternative 5. Reordering either the
            // enum or the variant alone breaks this.
            EXPECT_EQ(args.index(), static_cast<std::size_t>(event));
            seen.Add(event, std::this_thread::get_id());
        };
    }

    // Waits until the raised events have been delivered before reading. Without the wait, an
    // expected event might be missing, and a test that expects none could pass too early.
    std::vector<AudioSessionEvent> Delivered()
    {
        audio.WaitForDeliveries();
        return seen.Events();
    }

    fake::Session* fakeSession = nullptr;
    AudioSessionPtr session;
    Seen seen;
};

TEST_F(SubscriptionTest, OwnChangesAreFilteredAndOthersArriveOnThePlatformThread)
{
    ASSERT_EQ(session->Subscribe({AudioSessionEvent::ChannelVolumeChanged}, Recorder()), S_OK);
    EXPECT_EQ(fakeSession->RegisteredSinks(), 1u);
    ASSERT_EQ(session->SetBoth(), S_OK); // the platform reports it with our own context
    fakeSession->RaiseChannelVolumeChanged({0.5f, 0.5f}, 0, kOtherContext);
    fakeSession->RaiseChannelVolumeChanged({0.5f, 0.5f}, 1);
    // Three changes were reported and two arrive: the one from SetBoth carried the session's own
    // context and was filtered, while a foreign context and a missing one both pass.
    EXPECT_THAT(Delivered(), ElementsAre(AudioSessionEvent::ChannelVolumeChanged,
                                         AudioSessionEvent::ChannelVolumeChanged));
    EXPECT_THAT(seen.threads, testing::Each(audio.DeliveryThread()));
    EXPECT_TRUE(trace.TracePoints().empty());
}

TEST_F(SubscriptionTest, OnlyTheSubscribedKindsArriveAndThoseWithoutContextAlways)
{
    // Two of the four events raised below are of a kind not asked for and must be dropped. State
    // changes and disconnects carry no context, so the filter for own changes cannot apply to
    // them.
    ASSERT_EQ(session->Subscribe({AudioSessionEvent::StateChanged, AudioSessionEvent::SessionDisconnected},
                                 Recorder()),
              S_OK);
    fakeSession->RaiseDisplayNameChanged(u"Player");
    fakeSession->RaiseSimpleVolumeChanged(0.5f, FALSE);
    fakeSession->RaiseStateChanged(AudioSessionStateInactive);
    fakeSession->RaiseSessionDisconnected(DisconnectReasonDeviceRemoval);
    EXPECT_THAT(Delivered(),
                ElementsAre(AudioSessionEvent::StateChanged, AudioSessionEvent::SessionDisconnected));
}

TEST_F(SubscriptionTest, AnEmptySetRegistersButDeliversNothing)
{
    // An empty set is a valid subscription and not a request to unsubscribe, so the sink is
    // registered although no event kind passes.
    ASSERT_EQ(session->Subscribe({}, Recorder()), S_OK);
    EXPECT_EQ(fakeSession->RegisteredSinks(), 1u);
    fakeSession->RaiseStateChanged(AudioSessionStateActive);
    EXPECT_TRUE(Delivered().empty());
}

TEST_F(SubscriptionTest, UnsubscribeEndsTheRegistrationEvenWhenThePlatformRefuses)
{
    ASSERT_EQ(session->Subscribe({AudioSessionEvent::StateChanged}, Recorder()), S_OK);
    session->Unsubscribe();
    EXPECT_EQ(fakeSession->RegisteredSinks(), 0u);
    fakeSession->RaiseStateChanged(AudioSessionStateActive);
    EXPECT_TRUE(Delivered().empty());

    ASSERT_EQ(session->Subscribe({AudioSessionEvent::StateChanged}, Recorder()), S_OK);
    // The platform refuses to end the registration, so its sink stays in place. Unsubscribe still
    // has to cut the session off from it and trace the refusal.
    fakeSession->FailNext("IAudioSessionControl::UnregisterAudioSessionNotification", E_UNEXPECTED);
    session->Unsubscribe();
    EXPECT_THAT(trace.TracePoints(), ElementsAre(AppError(Hr(E_UNEXPECTED))));
    // Still registered with the platform, but the session no longer passes anything on.
    EXPECT_EQ(fakeSession->RegisteredSinks(), 1u);
    fakeSession->RaiseStateChanged(AudioSessionStateActive);
    EXPECT_TRUE(Delivered().empty());
}

TEST_F(SubscriptionTest, AFailedSubscribeLeavesTheStateAsItWas)
{
    struct Case
    {
        const char* name;
        // Plants the failure just before the Subscribe under test, because the two cases break
        // different layers: the fake platform and the creation of a lock.
        std::function<void()> arrange;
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
    // This subscription must outlast both failed attempts in the loop. Each attempt uses another
    // event kind and another callback, so a partial replacement would show either way.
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
        // The event kind the failed attempt asked for. If its event set or callback had been taken
        // over, replacementCalls would rise or the recorder would see this event.
        fakeSession->RaiseDisplayNameChanged(u"x");
        audio.WaitForDeliveries();
        EXPECT_EQ(replacementCalls, 0) << c.name;
        EXPECT_EQ(fakeSession->RegisteredSinks(), 1u) << c.name;
    }
    // One StateChanged event per case reached the original recorder, and the DisplayNameChanged
    // events did not.
    EXPECT_EQ(Delivered().size(), 2u);
}

TEST_F(SubscriptionTest, ASecondSubscribeReplacesTheFirstOnTheSessionAndThePlatform)
{
    ASSERT_EQ(session->Subscribe({AudioSessionEvent::StateChanged}, Recorder()), S_OK);
    int second = 0;
    ASSERT_EQ(session->Subscribe({AudioSessionEvent::StateChanged},
                                 [&](AudioSession&, AudioSessionEvent, AudioSessionEventArgs) { ++second; }),
              S_OK);
    // The old sink has to be unregistered as part of the replacement, otherwise the count would be
    // 2.
    EXPECT_EQ(fakeSession->RegisteredSinks(), 1u);
    fakeSession->RaiseStateChanged(AudioSessionStateActive);
    EXPECT_TRUE(Delivered().empty());
    EXPECT_EQ(second, 1);
}

TEST_F(SubscriptionTest, ANullControlCannotBeSubscribed)
{
    const auto orphan = AudioSession::Create(nullptr, u"ghost.exe");
    trace.Clear();
    EXPECT_EQ(orphan->Subscribe({AudioSessionEvent::StateChanged}, Recorder()),
              session_errors::kNoSessionControl);
    EXPECT_THAT(trace.TracePoints(), ElementsAre(AppError()));
}

TEST_F(SubscriptionTest, DestructionUnregistersOnlyWhatWasRegistered)
{
    // Destroyed without ever having subscribed, so no unregistration may reach the platform. The
    // second half subscribes first and expects exactly one.
    session.reset();
    EXPECT_EQ(fakeSession->Calls("IAudioSessionControl::UnregisterAudioSessionNotification"), 0u);

    session = AudioSession::Create(ControlOf(u"speakers", 0).get(), u"player.exe");
    ASSERT_EQ(session->Subscribe({AudioSessionEvent::StateChanged}, Recorder()), S_OK);
    session.reset();
    EXPECT_EQ(fakeSession->Calls("IAudioSessionControl::UnregisterAudioSessionNotification"), 1u);
    EXPECT_EQ(fakeSession->RegisteredSinks(), 0u);
}

TEST_F(SubscriptionTest, ACallbackMaySubscribeOrUnsubscribeItsOwnSession)
{
    std::atomic<int> calls{0};
    ASSERT_EQ(session->Subscribe(
                  {AudioSessionEvent::StateChanged},
                  [&](AudioSession& from, AudioSessionEvent, AudioSessionEventArgs) {
                      // The first call replaces its own callback from inside the delivery, which
                      // would deadlock if the session held a lock over the call that Subscribe
                      // also needs. The running callback must also stay alive until it returns.
                      if (++calls == 1)
                          EXPECT_EQ(from.Subscribe({AudioSessionEvent::StateChanged}, Recorder()), S_OK);
                      else
                          from.Unsubscribe();
                  }),
              S_OK);
    fakeSession->RaiseStateChanged(AudioSessionStateActive);
    // Lets the callback finish replacing itself before the next event is raised, so that event
    // belongs to the recorder. This is why calls stays at 1.
    audio.WaitForDeliveries();
    fakeSession->RaiseStateChanged(AudioSessionStateInactive);
    EXPECT_EQ(Delivered().size(), 1u); // the replacement's delivery
    EXPECT_EQ(calls, 1);
    session->Unsubscribe();
    EXPECT_EQ(fakeSession->RegisteredSinks(), 0u);
}

TEST_F(SubscriptionTest, ACallbackMayDropTheLastReferenceToItsSession)
{
    ASSERT_EQ(
        session->Subscribe({AudioSessionEvent::StateChanged},
                           [&](AudioSession&, AudioSessionEvent, AudioSessionEventArgs) { session.reset(); }),
        S_OK);
    fakeSession->RaiseStateChanged(AudioSessionStateExpired);
    audio.WaitForDeliveries();
    EXPECT_EQ(session, nullptr);
    EXPECT_EQ(fakeSession->RegisteredSinks(), 0u);
}

TEST_F(SubscriptionTest, DestructionWaitsForADeliveryInFlight)
{
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> destroyed{false};
    WString nameSeenLate;
    ASSERT_EQ(session->Subscribe({AudioSessionEvent::StateChanged},
                                 [&](AudioSession& from, AudioSessionEvent, AudioSessionEventArgs) {
                                     entered = true;
                                     while (!release)
                                         std::this_thread::yield();
                                     // Read while another thread is already destroying the
                                     // session. Destruction has to block until this callback
                                     // returns, so the name must still be intact.
                                     nameSeenLate = from.GetProcessName(); // the session must still exist
                                     EXPECT_FALSE(destroyed.load());
                                 }),
              S_OK);
    fakeSession->RaiseStateChanged(AudioSessionStateActive);
    // Destruction may start only once the callback is running, otherwise there would be no
    // delivery in flight to wait for.
    while (!entered)
        std::this_thread::yield();
    std::thread destroyer([&] {
        session.reset();
        destroyed = true;
    });
    // Gives the other thread time to enter the destruction. If that did not wait for the delivery,
    // destroyed would normally be set by now and the check in the callback would fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release = true;
    destroyer.join();
    audio.WaitForDeliveries();
    EXPECT_EQ(nameSeenLate, u"player.exe");
}

TEST_F(SubscriptionTest, ManyDeliveringThreadsRaceSubscribeReplaceAndUnsubscribe)
{
    std::atomic<bool> stop{false};
    std::atomic<long> delivered{0};
    std::vector<std::thread> platform;
    for (int t = 0; t < 4; ++t) {
        platform.emplace_back([&] {
            while (!stop) {
                // Calls the session directly from four threads at once, in addition to the events
                // raised through the fake. The null context keeps the event from being taken for
                // an own change.
                session->OnSessionEvent(
                    AudioSessionEvent::StateChanged,
                    AudioSessionEventArgs(std::in_place_index<5>, StateChangedEventArgs{}), nullptr);
                fakeSession->RaiseStateChanged(AudioSessionStateActive);
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(
            session->Subscribe({AudioSessionEvent::StateChanged},
                               [&](AudioSession&, AudioSessionEvent, AudioSessionEventArgs) { ++delivered; }),
            S_OK);
        // A second Subscribe replaces the callback while deliveries run.
        ASSERT_EQ(
            session->Subscribe({AudioSessionEvent::StateChanged},
                               [&](AudioSession&, AudioSessionEvent, AudioSessionEventArgs) { ++delivered; }),
            S_OK);
        // Every round therefore goes through a first subscription, a replacement and an end while
        // the other threads keep delivering.
        session->Unsubscribe();
    }
    // The 200 rounds might pass without a single delivery, so a last subscription stays in place
    // until one has been counted.
    ASSERT_EQ(
        session->Subscribe({AudioSessionEvent::StateChanged},
                           [&](AudioSession&, AudioSessionEvent, AudioSessionEventArgs) { ++delivered; }),
        S_OK);
    while (delivered == 0)
        std::this_thread::yield();
    stop = true;
    // The threads use the session without holding a reference of their own, so they must have
    // ended before it is reset.
    for (auto& t : platform)
        t.join();
    audio.WaitForDeliveries();
    session.reset();
    EXPECT_EQ(fakeSession->RegisteredSinks(), 0u);
}

// Runs what may hang on a thread of its own; a hang fails the whole program instead of stalling it.
void FinishesWithin(std::chrono::seconds limit, const char* what, std::function<void()> work)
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
        // Ends the process without running destructors or exit handlers, which could block on the
        // same thing as the stuck thread.
        std::_Exit(1);
    }
}

TEST_F(SubscriptionTest, UnsubscribeMayDropACallbackThatOwnsTheLastReference)
{
    // A subscriber's callback that keeps its session alive, as a guard naturally writes it.
    AudioSession* raw = session.get();
    // The callback holds a shared reference to the session that stores it. After the reset below,
    // this cycle is all that keeps the session alive.
    ASSERT_EQ(raw->Subscribe({AudioSessionEvent::StateChanged},
                             [kept = session](AudioSession&, AudioSessionEvent, AudioSessionEventArgs) {}),
              S_OK);
    session.reset();
    // Dropping the callback releases the last reference, so the session is destroyed while its own
    // Unsubscribe is still running. If the callback were released under a lock the destructor also
    // takes, this would hang. The raw pointer must not be used afterwards.
    FinishesWithin(std::chrono::seconds(10), "Unsubscribe", [raw] { raw->Unsubscribe(); });
    EXPECT_EQ(fakeSession->RegisteredSinks(), 0u);
}

TEST_F(SubscriptionTest, ReplacingACallbackThatOwnsTheLastReferenceDestroysTheSessionCleanly)
{
    AudioSession* raw = session.get();
    ASSERT_EQ(raw->Subscribe({AudioSessionEvent::StateChanged},
                             [kept = session](AudioSession&, AudioSessionEvent, AudioSessionEventArgs) {}),
              S_OK);
    session.reset();
    // The callback that goes held the only reference; the session goes with it, and its sink too.
    FinishesWithin(std::chrono::seconds(10), "Subscribe",
                   [raw] { EXPECT_EQ(raw->Subscribe({AudioSessionEvent::StateChanged}, nullptr), S_OK); });
    // Covers the sink of the old subscription and the one the replacing call registered: both must
    // be gone with the session, although the call itself reported success.
    EXPECT_EQ(fakeSession->RegisteredSinks(), 0u);
}

TEST_F(SubscriptionTest, ASinkLeftRegisteredByAFailedUnregistrationDeliversNothingAfterANewSubscribe)
{
    ASSERT_EQ(session->Subscribe({AudioSessionEvent::StateChanged}, Recorder()), S_OK);
    fakeSession->FailNext("IAudioSessionControl::UnregisterAudioSessionNotification", E_UNEXPECTED);
    session->Unsubscribe();
    ASSERT_EQ(session->Subscribe({AudioSessionEvent::StateChanged}, Recorder()), S_OK);
    EXPECT_EQ(fakeSession->RegisteredSinks(), 2u); // the platform still holds the first one
    fakeSession->RaiseStateChanged(AudioSessionStateActive);
    // The platform passes the event to two sinks, but the abandoned one must stay silent even
    // though the session has a live subscription again. One event therefore gives one delivery.
    EXPECT_EQ(Delivered().size(), 1u);

    // The same after a Subscribe that replaces a subscription whose unregistration fails.
    fakeSession->FailNext("IAudioSessionControl::UnregisterAudioSessionNotification", E_UNEXPECTED);
    ASSERT_EQ(session->Subscribe({AudioSessionEvent::StateChanged}, Recorder()), S_OK);
    fakeSession->RaiseStateChanged(AudioSessionStateActive);
    // One more event raises the total from 1 to 2, so the sink abandoned by the replacement is as
    // silent as the earlier one.
    EXPECT_EQ(Delivered().size(), 2u);
}

TEST_F(SubscriptionTest, ASubscribeFromACallbackDuringDestructionLeavesNothingRegistered)
{
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    ASSERT_EQ(session->Subscribe({AudioSessionEvent::StateChanged},
                                 [&](AudioSession& from, AudioSessionEvent, AudioSessionEventArgs) {
                                     entered = true;
                                     while (!release)
                                         std::this_thread::yield();
                                     // Runs after destruction has already ended the first
                                     // subscription. The call still succeeds, so the destructor
                                     // has to notice the new registration once this callback
                                     // returns and end that one too.
                                     EXPECT_EQ(from.Subscribe({AudioSessionEvent::StateChanged}, Recorder()),
                                               S_OK);
                                 }),
              S_OK);
    fakeSession->RaiseStateChanged(AudioSessionStateActive);
    while (!entered)
        std::this_thread::yield();
    std::thread destroyer([&] { session.reset(); });
    // Let the callback subscribe again once destruction has ended the first subscription.
    while (fakeSession->Calls("IAudioSessionControl::UnregisterAudioSessionNotification") == 0)
        std::this_thread::yield();
    // Released only after the first unregistration was seen, which guarantees that the new
    // Subscribe falls in the middle of the destruction and not before it.
    release = true;
    destroyer.join();
    audio.WaitForDeliveries();
    EXPECT_EQ(fakeSession->RegisteredSinks(), 0u);
    // One unregistration for the original subscription and one for the subscription made during
    // destruction. A count of 1 would mean that the late sink was left with the platform.
    EXPECT_EQ(fakeSession->Calls("IAudioSessionControl::UnregisterAudioSessionNotification"), 2u);
}

} // namespace
