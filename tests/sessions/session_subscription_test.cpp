// The subscription of a session: what reaches its subscriber, from which thread, and how it ends, also
// while deliveries run. Built on both faces (under Wine for Windows); what needs the trace capture or a
// seam of the Linux stand-in is in session_subscription_trace_test.cpp.
#include "tests/sessions/subscription_fixture.h"

#include "platform/atl.h"

#include <atomic>
#include <condition_variable>

namespace {

using namespace subscription_test;
using testing::ElementsAre;
using namespace std::chrono_literals;

TEST_F(SubscriptionTest, OwnChangesAreFilteredAndOthersArriveOnThePlatformThread)
{
    // Three changes follow but two deliveries are expected: SetBoth's is dropped for its context,
    // the one with a foreign context and the one raised without a context argument pass.
    ASSERT_EQ(session->Subscribe({AudioSessionEvent::ChannelVolumeChanged}, Recorder()), S_OK);
    EXPECT_EQ(fakeSession->RegisteredSinks(), 1u);
    ASSERT_EQ(session->SetBoth(), S_OK); // the platform reports it with our own context
    fakeSession->RaiseChannelVolumeChanged({0.5f, 0.5f}, 0, kOtherContext);
    fakeSession->RaiseChannelVolumeChanged({0.5f, 0.5f}, 1);
    EXPECT_THAT(Delivered(), ElementsAre(AudioSessionEvent::ChannelVolumeChanged,
                                         AudioSessionEvent::ChannelVolumeChanged));
    // Recorder notes the thread of each call, which shows that the session calls its subscriber
    // directly on the platform's thread and does not hand over to another.
    EXPECT_THAT(seen.threads, testing::Each(audio.DeliveryThread()));
}

TEST_F(SubscriptionTest, OnlyTheSubscribedKindsArriveAndThoseWithoutContextAlways)
{
    // Of the four events raised below, the name and volume changes are outside the set and are
    // dropped; the other two arrive in the order raised.
    ASSERT_EQ(session->Subscribe({AudioSessionEvent::StateChanged, AudioSessionEvent::SessionDisconnected},
                                 Recorder()),
              S_OK);
    fakeSession->RaiseDisplayNameChanged(WSTR("Player"));
    fakeSession->RaiseSimpleVolumeChanged(0.5f, FALSE);
    fakeSession->RaiseStateChanged(AudioSessionStateInactive);
    fakeSession->RaiseSessionDisconnected(DisconnectReasonDeviceRemoval);
    EXPECT_THAT(Delivered(),
                ElementsAre(AudioSessionEvent::StateChanged, AudioSessionEvent::SessionDisconnected));
}

TEST_F(SubscriptionTest, AnEmptySetRegistersButDeliversNothing)
{
    ASSERT_EQ(session->Subscribe({}, Recorder()), S_OK);
    // The sink is registered even for an empty set, so the filtering happens in the session and
    // not by leaving the platform out.
    EXPECT_EQ(fakeSession->RegisteredSinks(), 1u);
    fakeSession->RaiseStateChanged(AudioSessionStateActive);
    EXPECT_TRUE(Delivered().empty());
}

TEST_F(SubscriptionTest, ASecondSubscribeReplacesTheFirstOnTheSessionAndThePlatform)
{
    ASSERT_EQ(session->Subscribe({AudioSessionEvent::StateChanged}, Recorder()), S_OK);
    int second = 0;
    ASSERT_EQ(session->Subscribe({AudioSessionEvent::StateChanged},
                                 [&](AudioSession&, AudioSessionEvent, AudioSessionEventArgs) { ++second; }),
              S_OK);
    // One sink, not two: replacing also unregisters the earlier one, or each event would reach the
    // session twice.
    EXPECT_EQ(fakeSession->RegisteredSinks(), 1u);
    fakeSession->RaiseStateChanged(AudioSessionStateActive);
    EXPECT_TRUE(Delivered().empty());
    EXPECT_EQ(second, 1);
}

TEST_F(SubscriptionTest, DestructionUnregistersOnlyWhatWasRegistered)
{
    session.reset();
    // The fake counts calls over its whole life, so this zero is also the starting point for the
    // count of 1 below.
    EXPECT_EQ(fakeSession->Calls("IAudioSessionControl::UnregisterAudioSessionNotification"), 0u);

    session = AudioSession::Create(SessionControlOf(WSTR("speakers"), 0).get(), WSTR("player.exe"));
    ASSERT_EQ(session->Subscribe({AudioSessionEvent::StateChanged}, Recorder()), S_OK);
    session.reset();
    EXPECT_EQ(fakeSession->Calls("IAudioSessionControl::UnregisterAudioSessionNotification"), 1u);
    EXPECT_EQ(fakeSession->RegisteredSinks(), 0u);
}

// The platform forbids a callback to unregister or to release a session's last reference; the session
// copes all the same, and the fake notes each time it was done.
TEST_F(SubscriptionTest, ACallbackMaySubscribeOrUnsubscribeItsOwnSession)
{
    // The first delivery replaces the running callback with Recorder, so the second state change
    // is recorded and calls stays at 1.
    std::atomic<int> calls{0};
    ASSERT_EQ(session->Subscribe(
                  {AudioSessionEvent::StateChanged},
                  [&](AudioSession& from, AudioSessionEvent, AudioSessionEventArgs) {
                      if (++calls == 1)
                          EXPECT_EQ(from.Subscribe({AudioSessionEvent::StateChanged}, Recorder()), S_OK);
                      else
                          from.Unsubscribe();
                  }),
              S_OK);
    fakeSession->RaiseStateChanged(AudioSessionStateActive);
    // The first delivery has to finish before the next event is raised; otherwise that event could
    // still meet the old callback, which would then unsubscribe.
    audio.WaitForDeliveries();
    fakeSession->RaiseStateChanged(AudioSessionStateInactive);
    EXPECT_EQ(Delivered().size(), 1u); // the replacement's delivery
    EXPECT_EQ(calls, 1);
    // Runs on the test thread, outside any callback, so it adds no second misuse to the list
    // checked below.
    session->Unsubscribe();
    EXPECT_EQ(fakeSession->RegisteredSinks(), 0u);
    // The replacing Subscribe unregistered the first sink in the callback.
    EXPECT_THAT(audio.TakeMisuses(), ElementsAre(testing::HasSubstr("sink unregistered inside a callback")));
}

TEST_F(SubscriptionTest, ACallbackMayDropTheLastReferenceToItsSession)
{
    // The callback resets the fixture's own pointer, so the session is destroyed on the delivery
    // thread while its callback is still running.
    ASSERT_EQ(
        session->Subscribe({AudioSessionEvent::StateChanged},
                           [&](AudioSession&, AudioSessionEvent, AudioSessionEventArgs) { session.reset(); }),
        S_OK);
    fakeSession->RaiseStateChanged(AudioSessionStateExpired);
    // The delivery thread writes session, so the test must not read it before that delivery has
    // ended.
    audio.WaitForDeliveries();
    EXPECT_EQ(session, nullptr);
    EXPECT_EQ(fakeSession->RegisteredSinks(), 0u);
    // The order matters: destruction first unregisters the sink, then lets go of the control.
    EXPECT_THAT(
        audio.TakeMisuses(),
        ElementsAre(testing::HasSubstr("sink unregistered inside a callback"),
                    testing::HasSubstr("last reference to a session object released inside a callback")));
}

TEST_F(SubscriptionTest, DestructionWaitsForADeliveryInFlight)
{
    // entered tells the test that the callback is running, release lets it go on, and destroyed
    // shows whether reset() came back too early.
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> destroyed{false};
    WString nameSeenLate;
    ASSERT_EQ(session->Subscribe({AudioSessionEvent::StateChanged},
                                 [&](AudioSession& from, AudioSessionEvent, AudioSessionEventArgs) {
                                     entered = true;
                                     while (!release)
                                         std::this_thread::yield();
                                     nameSeenLate = from.GetProcessName(); // the session must still exist
                                     EXPECT_FALSE(destroyed.load());
                                 }),
              S_OK);
    fakeSession->RaiseStateChanged(AudioSessionStateActive);
    // Destruction must not start before the delivery is inside the callback, or there would be
    // nothing in flight to wait for.
    while (!entered)
        std::this_thread::yield();
    std::thread destroyer([&] {
        session.reset();
        destroyed = true;
    });
    // Gives the other thread time to get into reset() while the callback is still held.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release = true;
    destroyer.join();
    // nameSeenLate and the flags are locals the callback uses by reference, so the delivery has to
    // be over before they are read or go out of scope.
    audio.WaitForDeliveries();
    EXPECT_EQ(nameSeenLate, WSTR("player.exe"));
}

TEST_F(SubscriptionTest, ManyDeliveringThreadsRaceSubscribeReplaceAndUnsubscribe)
{
    std::atomic<bool> stop{false};
    std::atomic<long> delivered{0};
    std::vector<std::thread> platform;
    for (int t = 0; t < 4; ++t) {
        // Each thread delivers in two ways: straight into the session, so that four calls can
        // overlap there, and through the fake's own delivery path.
        platform.emplace_back([&] {
            while (!stop) {
                // The index counts from zero and has to match the alternative that holds
                // StateChangedEventArgs; no context is passed, as for a real state change.
                session->OnSessionEvent(
                    AudioSessionEvent::StateChanged,
                    AudioSessionEventArgs(std::in_place_index<5>, StateChangedEventArgs{}), nullptr);
                fakeSession->RaiseStateChanged(AudioSessionStateActive);
            }
        });
    }
    // Each round goes from unsubscribed to subscribed to replaced and back, so 200 rounds make 600
    // changes against the running deliveries.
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
        session->Unsubscribe();
    }
    // The loop ends unsubscribed and may have finished before any delivery got through. This
    // subscription stays, so the wait below is sure to end once an event arrives.
    ASSERT_EQ(
        session->Subscribe({AudioSessionEvent::StateChanged},
                           [&](AudioSession&, AudioSessionEvent, AudioSessionEventArgs) { ++delivered; }),
        S_OK);
    while (delivered == 0)
        std::this_thread::yield();
    // The threads use session without a reference of their own, so they are stopped and joined,
    // and queued deliveries drained, before it is reset.
    stop = true;
    for (auto& t : platform)
        t.join();
    audio.WaitForDeliveries();
    session.reset();
    EXPECT_EQ(fakeSession->RegisteredSinks(), 0u);
}

TEST_F(SubscriptionTest, UnsubscribeMayDropACallbackThatOwnsTheLastReference)
{
    // A subscriber's callback that keeps its session alive, as a guard naturally writes it.
    AudioSession* raw = session.get();
    // The session owns the callback and the callback owns the session. Once the fixture's pointer
    // is reset, this cycle is all that keeps the session alive, and raw stays valid only until the
    // callback goes.
    ASSERT_EQ(raw->Subscribe({AudioSessionEvent::StateChanged},
                             [kept = session](AudioSession&, AudioSessionEvent, AudioSessionEventArgs) {}),
              S_OK);
    session.reset();
    // Dropping the callback destroys the session inside its own Unsubscribe, so that call must not
    // hold a lock or touch a member afterwards. The time bound turns a deadlock into a failure.
    // raw dangles from here on.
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
    EXPECT_EQ(fakeSession->RegisteredSinks(), 0u);
}

// The platform's sink over a client's: a delivery holds it for its whole call, and unregistration waits
// (up to a bound, which it notes) for a delivery in flight to leave, as the platform's may. The first
// delivery stays in flight until the unregistration has begun.
class WaitingSink : public CComObjectRootEx<CComMultiThreadModel>, public IAudioSessionEvents
{
public:
    // Called once before registration; inner is then read without the mutex by every delivery.
    void Wrap(IAudioSessionEvents* client) { inner = platform::ComPtr<IAudioSessionEvents>(client); }
    // Serves to recognise the client's pointer when it unregisters.
    IAudioSessionEvents* Inner() const { return inner.get(); }

    // Both ids give the same pointer, as COM identity asks, and a refusal clears the output.
    HRESULT QueryInterfaceImpl(REFIID riid, void** out)
    {
        if (IsEqualIID(riid, __uuidof(IUnknown)) || IsEqualIID(riid, __uuidof(IAudioSessionEvents))) {
            *out = static_cast<IAudioSessionEvents*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }

    // False when the bound ran out: the delivery never left.
    bool WaitForDeliveries()
    {
        std::unique_lock held(mutex);
        // Wakes the delivery that Pass is holding back. The flag stays set, so later deliveries
        // through this sink are not held.
        unregistering = true;
        changed.notify_all();
        // The wait gives the mutex up while it sleeps, which lets Pass count the delivery down.
        // Three seconds pass in full only if the client's call is stuck.
        return changed.wait_for(held, 3s, [&] { return inFlight == 0; });
    }
    // Lets a test go on once a delivery is counted but has not yet reached the client; false means
    // none came within ten seconds.
    bool WaitUntilInFlight()
    {
        std::unique_lock held(mutex);
        return changed.wait_for(held, 10s, [&] { return inFlight != 0; });
    }

    HRESULT STDMETHODCALLTYPE OnDisplayNameChanged(LPCWSTR name, LPCGUID context) override
    {
        return Pass([&] { return inner->OnDisplayNameChanged(name, context); });
    }
    HRESULT STDMETHODCALLTYPE OnIconPathChanged(LPCWSTR path, LPCGUID context) override
    {
        return Pass([&] { return inner->OnIconPathChanged(path, context); });
    }
    HRESULT STDMETHODCALLTYPE OnSimpleVolumeChanged(float volume, BOOL mute, LPCGUID context) override
    {
        return Pass([&] { return inner->OnSimpleVolumeChanged(volume, mute, context); });
    }
    HRESULT STDMETHODCALLTYPE OnChannelVolumeChanged(DWORD count, float levels[], DWORD channel,
                                                     LPCGUID context) override
    {
        return Pass([&] { return inner->OnChannelVolumeChanged(count, levels, channel, context); });
    }
    HRESULT STDMETHODCALLTYPE OnGroupingParamChanged(LPCGUID grouping, LPCGUID context) override
    {
        return Pass([&] { return inner->OnGroupingParamChanged(grouping, context); });
    }
    HRESULT STDMETHODCALLTYPE OnStateChanged(AudioSessionState state) override
    {
        return Pass([&] { return inner->OnStateChanged(state); });
    }
    HRESULT STDMETHODCALLTYPE OnSessionDisconnected(AudioSessionDisconnectReason reason) override
    {
        return Pass([&] { return inner->OnSessionDisconnected(reason); });
    }

private:
    // Every event method goes through here. It counts the delivery, holds it until unregistration
    // begins or ten seconds pass, calls the client and counts it down again.
    template <class Call> HRESULT Pass(Call call)
    {
        {
            std::unique_lock held(mutex);
            ++inFlight;
            changed.notify_all();
            changed.wait_for(held, 10s, [&] { return unregistering; });
        }
        // The mutex is free during the client's call. If it were held, WaitForDeliveries would
        // block on the mutex itself, without its three-second bound, whenever the client is stuck.
        const HRESULT hr = call();
        std::lock_guard held(mutex);
        --inFlight;
        changed.notify_all();
        return hr;
    }

    platform::ComPtr<IAudioSessionEvents> inner;
    std::mutex mutex;
    // Guarded by mutex are inFlight and unregistering. Three different conditions wait on this one
    // variable, so each change uses notify_all; waking a single waiter could pick the wrong one.
    std::condition_variable changed;
    int inFlight = 0;
    bool unregistering = false;
};

// A session control that registers the client's sinks through WaitingSinks and unregisters as a platform
// whose unregistration waits for deliveries in flight (not on the delivery thread itself); all else is the
// fake's control.
class WaitingControl : public CComObjectRootEx<CComMultiThreadModel>, public IAudioSessionControl
{
public:
    // Must come before any other call, since every forwarded method uses inner unchecked.
    void Wrap(platform::ComPtr<IAudioSessionControl> control) { inner = std::move(control); }
    // Gives null past the end. The raw pointer stays valid as long as the control does, because
    // entries are not removed from sinks, even after unregistration.
    WaitingSink* Sink(std::size_t index)
    {
        std::lock_guard held(mutex);
        return index < sinks.size() ? sinks[index].get() : nullptr;
    }
    bool Waited() const { return !timedOut; }

    HRESULT QueryInterfaceImpl(REFIID riid, void** out)
    {
        if (IsEqualIID(riid, __uuidof(IUnknown)) || IsEqualIID(riid, __uuidof(IAudioSessionControl))) {
            *out = static_cast<IAudioSessionControl*>(this);
            AddRef();
            return S_OK;
        }
        // Other interfaces come from the wrapped control itself, so calls through them bypass this
        // class.
        return inner->QueryInterface(riid, out);
    }

    HRESULT STDMETHODCALLTYPE GetState(AudioSessionState* state) override { return inner->GetState(state); }
    HRESULT STDMETHODCALLTYPE GetDisplayName(LPWSTR* name) override { return inner->GetDisplayName(name); }
    HRESULT STDMETHODCALLTYPE SetDisplayName(LPCWSTR name, LPCGUID context) override
    {
        return inner->SetDisplayName(name, context);
    }
    HRESULT STDMETHODCALLTYPE GetIconPath(LPWSTR* path) override { return inner->GetIconPath(path); }
    HRESULT STDMETHODCALLTYPE SetIconPath(LPCWSTR path, LPCGUID context) override
    {
        return inner->SetIconPath(path, context);
    }
    HRESULT STDMETHODCALLTYPE GetGroupingParam(GUID* grouping) override
    {
        return inner->GetGroupingParam(grouping);
    }
    HRESULT STDMETHODCALLTYPE SetGroupingParam(LPCGUID grouping, LPCGUID context) override
    {
        return inner->SetGroupingParam(grouping, context);
    }
    HRESULT STDMETHODCALLTYPE RegisterAudioSessionNotification(IAudioSessionEvents* client) override
    {
        CComObject<WaitingSink>* created = nullptr;
        if (const HRESULT hr = CComObject<WaitingSink>::CreateInstance(&created); FAILED(hr))
            return hr;
        // CreateInstance hands the object over with a reference count of zero. It has to be held
        // before it is passed on, or the first AddRef and Release pair would delete it.
        platform::ComPtr<CComObject<WaitingSink>> waiting(created);
        waiting->Wrap(client);
        // On failure the new sink is dropped on return and the list stays as it was. The lock is
        // taken afterwards, so no call into the fake runs under it.
        if (const HRESULT hr = inner->RegisterAudioSessionNotification(waiting.get()); FAILED(hr))
            return hr;
        std::lock_guard held(mutex);
        sinks.push_back(std::move(waiting));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UnregisterAudioSessionNotification(IAudioSessionEvents* client) override
    {
        // The client knows its own sink, not the wrapper, so the wrapper is looked up by its inner
        // pointer. The copy taken here is used after the lock is released.
        platform::ComPtr<CComObject<WaitingSink>> waiting;
        {
            std::lock_guard held(mutex);
            for (const auto& registered : sinks)
                if (registered->Inner() == client)
                    waiting = registered;
        }
        if (!waiting)
            return E_INVALIDARG;
        // Unregistering comes first so that no new delivery starts; then those in flight are
        // waited for.
        const HRESULT hr = inner->UnregisterAudioSessionNotification(waiting.get());
        // On the delivery thread the wait would be for the very delivery that makes this call and
        // could only time out. A timeout is noted for Waited() and does not change the returned
        // result.
        if (std::this_thread::get_id() != deliveryThread && !waiting->WaitForDeliveries())
            timedOut = true;
        return hr;
    }

    // Set by the test before anything is unregistered, and read without a lock.
    std::thread::id deliveryThread;

private:
    platform::ComPtr<IAudioSessionControl> inner;
    std::mutex mutex;
    std::vector<platform::ComPtr<CComObject<WaitingSink>>> sinks;
    std::atomic<bool> timedOut{false};
};

TEST_F(SubscriptionTest, EndingASubscriptionDoesNotWaitForTheSessionWhileAPlatformWaitsForADelivery)
{
    struct Case
    {
        const char* what;
        std::function<void(AudioSessionPtr&)> end;
    };
    // Three ways to end a subscription, each of which unregisters the sink while a delivery is on
    // its way into the session.
    const Case cases[] = {
        {"Unsubscribe",
         [](AudioSessionPtr& s) {
             s->Unsubscribe();
         }},
        {"a replacing Subscribe",
         [](AudioSessionPtr& s) {
             EXPECT_EQ(s->Subscribe({AudioSessionEvent::StateChanged}, nullptr), S_OK);
         }},
        {"destruction",
         [](AudioSessionPtr& s) {
             s.reset();
         }},
    };
    for (const Case& c : cases) {
        CComObject<WaitingControl>* created = nullptr;
        ASSERT_EQ(CComObject<WaitingControl>::CreateInstance(&created), S_OK);
        const platform::ComPtr<CComObject<WaitingControl>> control(created);
        control->Wrap(SessionControlOf(WSTR("speakers"), 0));
        control->deliveryThread = audio.DeliveryThread();
        AudioSessionPtr waited = AudioSession::Create(control.get(), WSTR("player.exe"));
        ASSERT_EQ(waited->Subscribe({AudioSessionEvent::ChannelVolumeChanged}, Recorder()), S_OK) << c.what;
        // A foreign context, so the delivery is not dropped as the session's own change.
        // WaitingSink holds it before it reaches the session.
        fakeSession->RaiseChannelVolumeChanged({0.5f, 1.0f}, 0, kOtherContext);
        ASSERT_TRUE(control->Sink(0) != nullptr && control->Sink(0)->WaitUntilInFlight()) << c.what;
        // Unregistration lets the held delivery run into the session. If the session kept its lock
        // during that call, each would wait for the other until the three-second bound ended it
        // and Waited() turned false. Twenty seconds leave room for that, so the clearer message
        // below is the one reported.
        FinishesWithin(std::chrono::seconds(20), c.what, [&] { c.end(waited); });
        EXPECT_TRUE(control->Waited()) << c.what << ": the platform's wait for the delivery ran out, while "
                                       << "the delivery waited for the session";
        audio.WaitForDeliveries();
        // Ends the subscription that the replacing case leaves behind; after the destruction case
        // the pointer is already empty.
        waited.reset();
        EXPECT_EQ(fakeSession->RegisteredSinks(), 0u) << c.what;
    }
}

TEST_F(SubscriptionTest, ASinkLeftRegisteredByAFailedUnregistrationDeliversNothingAfterANewSubscribe)
{
    ASSERT_EQ(session->Subscribe({AudioSessionEvent::StateChanged}, Recorder()), S_OK);
    // Fails just the next unregistration, so the platform goes on calling a sink whose
    // subscription the session has ended.
    fakeSession->FailNext("IAudioSessionControl::UnregisterAudioSessionNotification", E_UNEXPECTED);
    session->Unsubscribe();
    ASSERT_EQ(session->Subscribe({AudioSessionEvent::StateChanged}, Recorder()), S_OK);
    EXPECT_EQ(fakeSession->RegisteredSinks(), 2u); // the platform still holds the first one
    // Reaches both sinks, but the old one must stay silent even though the session has a
    // subscriber again: one delivery, not two.
    fakeSession->RaiseStateChanged(AudioSessionStateActive);
    EXPECT_EQ(Delivered().size(), 1u);

    // The same after a Subscribe that replaces a subscription whose unregistration fails.
    fakeSession->FailNext("IAudioSessionControl::UnregisterAudioSessionNotification", E_UNEXPECTED);
    ASSERT_EQ(session->Subscribe({AudioSessionEvent::StateChanged}, Recorder()), S_OK);
    // Three sinks are registered by now, and the total still rises by just one, from 1 to 2.
    fakeSession->RaiseStateChanged(AudioSessionStateActive);
    EXPECT_EQ(Delivered().size(), 2u);
}

TEST_F(SubscriptionTest, ASubscribeFromACallbackDuringDestructionLeavesNothingRegistered)
{
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    // The callback is held so that it can subscribe while the destructor, which waits for it, is
    // already running.
    ASSERT_EQ(session->Subscribe({AudioSessionEvent::StateChanged},
                                 [&](AudioSession& from, AudioSessionEvent, AudioSessionEventArgs) {
                                     entered = true;
                                     while (!release)
                                         std::this_thread::yield();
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
    release = true;
    destroyer.join();
    audio.WaitForDeliveries();
    // The destructor has to look for a subscription again after the callback has left, or the sink
    // registered there would outlive the session.
    EXPECT_EQ(fakeSession->RegisteredSinks(), 0u);
    // One call for the first subscription and one for the callback's.
    EXPECT_EQ(fakeSession->Calls("IAudioSessionControl::UnregisterAudioSessionNotification"), 2u);
}

} // namespace
