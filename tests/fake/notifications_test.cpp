// Session notifications: registration, delivery on the fake's own thread, order, references.
#include "tests/fake/helpers.h"

#include <gmock/gmock.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

using fake_test::As;
using fake_test::ComPtr;
using fake_test::SessionControl;
using ::testing::ElementsAre;

// Registers recording sinks with sessions and endpoint managers, makes the fake notify them, and
// compares what arrived. Notifications are queued and delivered on a separate thread, so the tests
// call WaitForDeliveries before reading a sink's records. The sinks live on the stack and count
// references without deleting themselves, which lets a test see exactly what the fake holds. A
// registration therefore has to end, by unregistering or by destroying the audio system, before
// its sink goes out of scope.
constexpr GUID kOurs{0x0A0B0C0D, 0x1111, 0x2222, {1, 1, 2, 2, 3, 3, 4, 4}};
constexpr GUID kTheirs{0x0D0C0B0A, 0x3333, 0x4444, {9, 9, 8, 8, 7, 7, 6, 6}};

// A client's sink that records what reaches it. It lives on the test's stack: the test holds the first
// reference, and the count says how many the fake holds besides.
class RecordingSink final : public IAudioSessionEvents
{
public:
    // One record for all kinds of notification. Fields that a kind does not carry keep their
    // defaults.
    struct Event
    {
        std::string kind = {};
        WString text = {};
        float volume = 0.0f;
        BOOL mute = FALSE;
        std::vector<float> levels = {};
        DWORD changedChannel = 0;
        GUID grouping = {};
        int value = 0; // state or disconnect reason
        // Empty when the notification came with a null context, which keeps that case apart from a
        // GUID of any value.
        std::optional<GUID> context = {};
        std::thread::id thread = {};
        ULONG referencesDuringCall = 0;
    };

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (out == nullptr)
            return E_POINTER;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IAudioSessionEvents)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<IAudioSessionEvents*>(this);
        // QueryInterface hands out a counted reference, which the caller has to release.
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Counts down without deleting, since the object is a local variable of the test and not on
    // the heap.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }

    HRESULT STDMETHODCALLTYPE OnDisplayNameChanged(LPCWSTR name, LPCGUID context) override
    {
        // The text is copied into the record, so it can be read after the call has returned. The
        // pointer must not be null.
        return Record({.kind = "DisplayName", .text = name, .context = Context(context)});
    }
    HRESULT STDMETHODCALLTYPE OnIconPathChanged(LPCWSTR path, LPCGUID context) override
    {
        return Record({.kind = "IconPath", .text = path, .context = Context(context)});
    }
    HRESULT STDMETHODCALLTYPE OnSimpleVolumeChanged(float volume, BOOL mute, LPCGUID context) override
    {
        return Record({.kind = "SimpleVolume", .volume = volume, .mute = mute, .context = Context(context)});
    }
    HRESULT STDMETHODCALLTYPE OnChannelVolumeChanged(DWORD count, float levels[], DWORD changed,
                                                     LPCGUID context) override
    {
        // Copies the levels, because the array belongs to the caller. A count of 0 gives an empty
        // list.
        return Record({.kind = "ChannelVolume",
                       .levels = std::vector<float>(levels, levels + count),
                       .changedChannel = changed,
                       .context = Context(context)});
    }
    HRESULT STDMETHODCALLTYPE OnGroupingParamChanged(LPCGUID grouping, LPCGUID context) override
    {
        // The grouping is dereferenced and must not be null; only the context may be.
        return Record({.kind = "GroupingParam", .grouping = *grouping, .context = Context(context)});
    }
    HRESULT STDMETHODCALLTYPE OnStateChanged(AudioSessionState state) override
    {
        return Record({.kind = "State", .value = state});
    }
    HRESULT STDMETHODCALLTYPE OnSessionDisconnected(AudioSessionDisconnectReason reason) override
    {
        return Record({.kind = "Disconnected", .value = reason});
    }

    ULONG References() const { return refs.load(); }
    // Returns a copy made under the lock, so a test can go through it while deliveries continue.
    std::vector<Event> Events() const
    {
        std::lock_guard lock(mutex);
        return events;
    }
    // Runs inside each notification, on the delivery thread.
    std::function<void()> onEvent;

private:
    static std::optional<GUID> Context(LPCGUID context)
    {
        return context != nullptr ? std::optional<GUID>(*context) : std::nullopt;
    }

    // Notes the thread and the reference count first, so both describe the moment of arrival. The
    // callback runs before the lock is taken: it may call Events() itself without a deadlock, but
    // will not yet find the current event there.
    HRESULT Record(Event event)
    {
        event.thread = std::this_thread::get_id();
        event.referencesDuringCall = refs.load();
        if (onEvent)
            onEvent();
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
        return S_OK;
    }

    // Starts at 1 for the test's own reference. It is atomic because the test's threads and the
    // delivery thread both change it.
    std::atomic<ULONG> refs{1};
    mutable std::mutex mutex;
    std::vector<Event> events;
};

// Reduces the events to their kinds, so that a whole sequence can be compared in one expectation.
std::vector<std::string> Kinds(const std::vector<RecordingSink::Event>& events)
{
    std::vector<std::string> kinds;
    for (const auto& event : events)
        kinds.push_back(event.kind);
    return kinds;
}

class FakeNotificationsTest : public FakeAudioTest
{};

TEST_F(FakeNotificationsTest, VolumeWritesReachRegisteredSinksOnTheDeliveryThreadWithTheirContext)
{
    audio.AddRenderEndpoint(u"speakers").AddSession({.volumes = {0.2f, 0.4f}});
    const auto control = SessionControl(u"speakers", 0);
    const auto volume = As<IChannelAudioVolume>(control);
    RecordingSink sink;
    ASSERT_EQ(control->RegisterAudioSessionNotification(&sink), S_OK);

    const float full[2] = {1.0f, 1.0f};
    ASSERT_EQ(volume->SetAllVolumes(2, full, &kOurs), S_OK);
    // One channel is set, but the event carries all levels after the write: channel 0 keeps 1.0
    // from the write before, and channel 1 is now 0.5.
    ASSERT_EQ(volume->SetChannelVolume(1, 0.5f, nullptr), S_OK);
    audio.WaitForDeliveries();

    const auto events = sink.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, "ChannelVolume");
    EXPECT_THAT(events[0].levels, ElementsAre(1.0f, 1.0f));
    // A write to all channels names no single one, so the changed channel is -1 as an unsigned
    // number.
    EXPECT_EQ(events[0].changedChannel, static_cast<DWORD>(-1));
    ASSERT_TRUE(events[0].context.has_value());
    EXPECT_TRUE(IsEqualGUID(*events[0].context, kOurs));
    EXPECT_THAT(events[1].levels, ElementsAre(1.0f, 0.5f));
    EXPECT_EQ(events[1].changedChannel, 1u);
    EXPECT_FALSE(events[1].context.has_value());
    for (const auto& event : events) {
        EXPECT_EQ(event.thread, audio.DeliveryThread());
        // Rules out delivery from inside the setter, which would run on this thread.
        EXPECT_NE(event.thread, std::this_thread::get_id());
    }

    // The sink is about to leave the stack, so the fake has to drop its pointer first.
    EXPECT_EQ(control->UnregisterAudioSessionNotification(&sink), S_OK);
}

TEST_F(FakeNotificationsTest, EachRaisedNotificationArrivesInOrderWithExactlyItsArguments)
{
    const GUID grouping{7, 7, 7, {7, 7, 7, 7, 7, 7, 7, 7}};
    auto& session = audio.AddRenderEndpoint(u"speakers").AddSession();
    const auto control = SessionControl(u"speakers", 0);
    RecordingSink sink;
    ASSERT_EQ(control->RegisterAudioSessionNotification(&sink), S_OK);

    session.RaiseDisplayNameChanged(u"Name", kTheirs);
    session.RaiseIconPathChanged(u"icon.ico");
    // Mute is given as 2, neither TRUE nor FALSE, to show that the value arrives unchanged and is
    // not reduced to 1.
    session.RaiseSimpleVolumeChanged(0.5f, 2, kTheirs);
    // An empty list of levels is passed on as it is, with changed channel 0 beside it.
    session.RaiseChannelVolumeChanged({}, 0, kOurs);
    session.RaiseGroupingParamChanged(grouping);
    session.RaiseStateChanged(AudioSessionStateExpired);
    session.RaiseSessionDisconnected(DisconnectReasonFormatChanged);
    audio.WaitForDeliveries();

    const auto events = sink.Events();
    EXPECT_THAT(Kinds(events), ElementsAre("DisplayName", "IconPath", "SimpleVolume", "ChannelVolume",
                                           "GroupingParam", "State", "Disconnected"));
    // The size is asserted before the events are indexed; a failed comparison of the kinds above
    // would not stop the test.
    ASSERT_EQ(events.size(), 7u);
    EXPECT_EQ(events[0].text, u"Name");
    EXPECT_TRUE(events[0].context && IsEqualGUID(*events[0].context, kTheirs));
    EXPECT_EQ(events[1].text, u"icon.ico");
    EXPECT_FALSE(events[1].context.has_value());
    EXPECT_EQ(events[2].volume, 0.5f);
    EXPECT_EQ(events[2].mute, 2);
    EXPECT_TRUE(events[3].levels.empty());
    EXPECT_EQ(events[3].changedChannel, 0u);
    EXPECT_TRUE(events[3].context && IsEqualGUID(*events[3].context, kOurs));
    EXPECT_TRUE(IsEqualGUID(events[4].grouping, grouping));
    EXPECT_EQ(events[5].value, AudioSessionStateExpired);
    EXPECT_EQ(events[6].value, DisconnectReasonFormatChanged);
    // Raising notifies only; the model stays as it was.
    EXPECT_EQ(session.State(), AudioSessionStateActive);

    EXPECT_EQ(control->UnregisterAudioSessionNotification(&sink), S_OK);
}

TEST_F(FakeNotificationsTest, SettersOfTheControlNotifyToo)
{
    audio.AddRenderEndpoint(u"speakers").AddSession();
    const auto control = SessionControl(u"speakers", 0);
    const auto simple = As<ISimpleAudioVolume>(control);
    RecordingSink sink;
    ASSERT_EQ(control->RegisterAudioSessionNotification(&sink), S_OK);
    const GUID grouping{1, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1}};
    ASSERT_EQ(control->SetDisplayName(u"Player", &kOurs), S_OK);
    ASSERT_EQ(control->SetIconPath(u"p.ico", nullptr), S_OK);
    ASSERT_EQ(control->SetGroupingParam(&grouping, nullptr), S_OK);
    // The simple volume event always carries level and mute together, so the mute change after
    // this one repeats the level of 0.25.
    ASSERT_EQ(simple->SetMasterVolume(0.25f, nullptr), S_OK);
    ASSERT_EQ(simple->SetMute(TRUE, nullptr), S_OK);
    audio.WaitForDeliveries();
    const auto events = sink.Events();
    EXPECT_THAT(Kinds(events),
                ElementsAre("DisplayName", "IconPath", "GroupingParam", "SimpleVolume", "SimpleVolume"));
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[4].volume, 0.25f);
    EXPECT_EQ(events[4].mute, TRUE);
    EXPECT_EQ(control->UnregisterAudioSessionNotification(&sink), S_OK);
}

TEST_F(FakeNotificationsTest, RegistrationHoldsAReferenceAndUnregistrationEndsDeliveries)
{
    auto& session = audio.AddRenderEndpoint(u"speakers").AddSession();
    const auto control = SessionControl(u"speakers", 0);
    RecordingSink sink;
    // A null sink is refused and adds no registration, as the count of 1 further down shows.
    EXPECT_EQ(control->RegisterAudioSessionNotification(nullptr), E_POINTER);
    ASSERT_EQ(control->RegisterAudioSessionNotification(&sink), S_OK);
    EXPECT_EQ(sink.References(), 2u);
    EXPECT_EQ(session.RegisteredSinks(), 1u);

    session.RaiseStateChanged(AudioSessionStateInactive);
    audio.WaitForDeliveries();
    ASSERT_EQ(sink.Events().size(), 1u);
    EXPECT_EQ(sink.Events()[0].referencesDuringCall, 3u); // the test's, the registration's, the delivery's

    ASSERT_EQ(control->UnregisterAudioSessionNotification(&sink), S_OK);
    // Back to the test's own reference: unregistering gave up the one that registration took.
    EXPECT_EQ(sink.References(), 1u);
    EXPECT_EQ(session.RegisteredSinks(), 0u);
    // The sink is no longer registered, so removing it again is an invalid argument and leaves the
    // reference count alone.
    EXPECT_EQ(control->UnregisterAudioSessionNotification(&sink), E_INVALIDARG);

    session.RaiseStateChanged(AudioSessionStateActive);
    audio.WaitForDeliveries();
    // Still the one event from before: the state change raised after unregistering never reached
    // the sink.
    EXPECT_EQ(sink.Events().size(), 1u);
}

TEST_F(FakeNotificationsTest, SinkMayCallTheFakeFromItsNotification)
{
    audio.AddRenderEndpoint(u"speakers").AddSession();
    const auto control = SessionControl(u"speakers", 0);
    const auto volume = As<IChannelAudioVolume>(control);
    RecordingSink sink;
    // Starts as a failure, so that a callback that never ran cannot pass for a successful one.
    std::atomic<HRESULT> fromCallback{E_FAIL};
    // Set before the sink is registered, because the delivery thread reads it without a lock.
    sink.onEvent = [&] {
        float level = 0.0f;
        // Calls back into the session that is notifying. This would hang if the fake delivered
        // while holding a lock that GetChannelVolume needs.
        fromCallback = volume->GetChannelVolume(0, &level);
        audio.WaitForDeliveries(); // on the delivery thread: returns at once
    };
    ASSERT_EQ(control->RegisterAudioSessionNotification(&sink), S_OK);
    ASSERT_EQ(volume->SetChannelVolume(0, 0.5f, nullptr), S_OK);
    // Also protects the callback's references to local variables: nothing may still be running
    // when they go out of scope.
    audio.WaitForDeliveries();
    EXPECT_EQ(fromCallback.load(), S_OK);
    EXPECT_EQ(control->UnregisterAudioSessionNotification(&sink), S_OK);
}

TEST_F(FakeNotificationsTest, WritesFromManyThreadsEachArriveOnceAndInTheOrderOfEachThread)
{
    constexpr int kThreads = 4;
    constexpr int kWrites = 50;
    audio.AddRenderEndpoint(u"speakers").AddSession();
    const auto control = SessionControl(u"speakers", 0);
    RecordingSink sink;
    RecordingSink churn; // registered and unregistered while the writes go on
    ASSERT_EQ(control->RegisterAudioSessionNotification(&sink), S_OK);

    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, since the loop variable changes while the
        // writers run. The rest is captured by reference and outlives them because they are joined
        // below.
        writers.emplace_back([&, t] {
            const auto volume = As<IChannelAudioVolume>(control);
            for (int i = 0; i < kWrites; ++i) {
                // The context marks each write with its thread and its number, so the receiving
                // side can tell who sent it. Thread 2's fifth write carries 2 and 4.
                GUID context{static_cast<std::uint32_t>(t), static_cast<std::uint16_t>(i), 0, {}};
                const float levels[2] = {static_cast<float>(i) / kWrites, 1.0f};
                EXPECT_EQ(volume->SetAllVolumes(2, levels, &context), S_OK);
            }
        });
    }
    // Changes the list of sinks while notifications are being queued and delivered. How many
    // events churn receives depends on timing, so only its references are checked.
    for (int i = 0; i < kWrites; ++i) {
        EXPECT_EQ(control->RegisterAudioSessionNotification(&churn), S_OK);
        EXPECT_EQ(control->UnregisterAudioSessionNotification(&churn), S_OK);
    }
    for (auto& writer : writers)
        writer.join();
    // Waits only after the joins, when no further writes can be queued.
    audio.WaitForDeliveries();

    const auto events = sink.Events();
    // 4 threads with 50 writes each make 200 events; a lost or doubled one would change the
    // number.
    ASSERT_EQ(events.size(), static_cast<std::size_t>(kThreads * kWrites));
    // Holds the write number expected next from each thread. Events of different threads may mix
    // freely, but within one thread the numbers have to come as 0, 1, 2 and so on.
    std::vector<int> next(kThreads, 0);
    for (const auto& event : events) {
        ASSERT_TRUE(event.context.has_value());
        const auto thread = static_cast<int>(event.context->Data1);
        EXPECT_EQ(event.context->Data2, next[thread]++);
    }
    // Every registration and every delivery has given its reference back, leaving only the test's
    // own.
    EXPECT_EQ(churn.References(), 1u);
    EXPECT_EQ(control->UnregisterAudioSessionNotification(&sink), S_OK);
}

TEST(FakeAudioSystemTeardown, ReleasesTheSinksStillRegistered)
{
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    RecordingSink sink;
    {
        fake::AudioSystem audio;
        auto& session = audio.AddRenderEndpoint(u"speakers").AddSession();
        ASSERT_EQ(SessionControl(u"speakers", 0)->RegisterAudioSessionNotification(&sink), S_OK);
        // No wait follows, so the event may still be in the queue when the audio system is
        // destroyed at the end of the block.
        session.RaiseDisplayNameChanged(u"queued before teardown");
        EXPECT_EQ(sink.References(), 2u);
    }
    // Teardown delivered what was queued, then let go of the sink.
    EXPECT_EQ(sink.Events().size(), 1u);
    // Nobody unregistered the sink; destroying the audio system gave up the registration's
    // reference.
    EXPECT_EQ(sink.References(), 1u);
    CoUninitialize();
}

} // namespace

namespace {

// A client's IAudioSessionNotification that records each new session's process id and may keep its control.
class RecordingSessionNotification final : public IAudioSessionNotification
{
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (out == nullptr)
            return E_POINTER;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IAudioSessionNotification)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<IAudioSessionNotification*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // No deletion at zero here either, as the object is a local variable.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }

    // Asks the new control for its process id at once, on the delivery thread, and records 0 if
    // that cannot be done. The COM calls come before the lock, so the lock is held only while the
    // lists change.
    HRESULT STDMETHODCALLTYPE OnSessionCreated(IAudioSessionControl* control) override
    {
        DWORD processId = 0;
        ComPtr<IAudioSessionControl2> control2;
        if (control != nullptr &&
            SUCCEEDED(control->QueryInterface(IID_IAudioSessionControl2, control2.put_void())))
            control2->GetProcessId(&processId);
        std::lock_guard lock(mutex);
        processIds.push_back(processId);
        threads.push_back(std::this_thread::get_id());
        if (keep && control != nullptr) {
            // The control is only lent for the call, so keeping it takes a reference. It is then
            // stored through put(), which adds none, and the kept pointer releases exactly this
            // one.
            control->AddRef();
            kept.emplace_back();
            *kept.back().put() = control;
        }
        return S_OK;
    }

    ULONG References() const { return refs.load(); }
    std::vector<DWORD> ProcessIds() const
    {
        std::lock_guard lock(mutex);
        return processIds;
    }
    std::vector<std::thread::id> Threads() const
    {
        std::lock_guard lock(mutex);
        return threads;
    }
    // Moves the controls out, so their references end with the caller's scope and not with this
    // object, which may live longer.
    std::vector<ComPtr<IAudioSessionControl>> TakeKept()
    {
        std::lock_guard lock(mutex);
        return std::move(kept);
    }
    // Set before registering, because the test writes it without the lock.
    bool keep = false;

private:
    std::atomic<ULONG> refs{1};
    mutable std::mutex mutex;
    std::vector<DWORD> processIds;
    std::vector<std::thread::id> threads;
    std::vector<ComPtr<IAudioSessionControl>> kept;
};

// Gives the manager itself, which the tests need for registering and unregistering. SessionsOf
// uses one only in passing.
ComPtr<IAudioSessionManager2> ManagerOf(const WCHAR* endpointId)
{
    ComPtr<IAudioSessionManager2> manager;
    EXPECT_EQ(
        fake_test::DeviceById(endpointId)
            ->Activate(__uuidof(IAudioSessionManager2), CLSCTX_INPROC_SERVER, nullptr, manager.put_void()),
        S_OK);
    return manager;
}

TEST_F(FakeNotificationsTest, ANewSessionIsAnnouncedOnTheDeliveryThreadToTheManagersOfItsEndpointOnly)
{
    auto& speakers = audio.AddRenderEndpoint(u"speakers");
    auto& headset = audio.AddRenderEndpoint(u"headset");
    speakers.AddSession({.processId = 10}); // before the registration: not announced
    const auto manager = ManagerOf(u"speakers");
    RecordingSessionNotification notification;
    ASSERT_EQ(manager->RegisterSessionNotification(&notification), S_OK);
    EXPECT_EQ(speakers.RegisteredSessionNotifications(), 1u);
    EXPECT_EQ(notification.References(), 2u);

    speakers.AddSession({.processId = 20});
    // Added between two sessions of the speakers, so an announcement to the wrong endpoint would
    // appear as 30 between 20 and 40.
    headset.AddSession({.processId = 30});
    speakers.AddSession({.processId = 40});
    audio.WaitForDeliveries();

    // Order matters as well: the announcements come in the order in which the sessions were added.
    EXPECT_THAT(notification.ProcessIds(), ElementsAre(20u, 40u));
    for (const auto thread : notification.Threads())
        EXPECT_EQ(thread, audio.DeliveryThread());
    EXPECT_EQ(manager->UnregisterSessionNotification(&notification), S_OK);
}

TEST_F(FakeNotificationsTest, UnregisteringASessionNotificationEndsItsAnnouncementsAndItsReference)
{
    auto& speakers = audio.AddRenderEndpoint(u"speakers");
    const auto manager = ManagerOf(u"speakers");
    RecordingSessionNotification notification;
    RecordingSessionNotification stranger;
    EXPECT_EQ(manager->RegisterSessionNotification(nullptr), E_POINTER);
    EXPECT_EQ(manager->UnregisterSessionNotification(nullptr), E_POINTER);
    ASSERT_EQ(manager->RegisterSessionNotification(&notification), S_OK);
    // Only a registered object can be removed. The attempt with another one leaves the first
    // registration in place, as its successful removal below shows.
    EXPECT_EQ(manager->UnregisterSessionNotification(&stranger), E_INVALIDARG);

    ASSERT_EQ(manager->UnregisterSessionNotification(&notification), S_OK);
    EXPECT_EQ(notification.References(), 1u);
    EXPECT_EQ(speakers.RegisteredSessionNotifications(), 0u);
    // The first removal took the registration away completely, so the same call now finds nothing.
    EXPECT_EQ(manager->UnregisterSessionNotification(&notification), E_INVALIDARG);

    speakers.AddSession({.processId = 20});
    audio.WaitForDeliveries();
    // The session was added after the removal, so no process id was recorded even after waiting
    // for the queue.
    EXPECT_TRUE(notification.ProcessIds().empty());
}

TEST_F(FakeNotificationsTest, TheAnnouncedControlIsTheClientsToKeepAndAnswersForTheNewSession)
{
    auto& speakers = audio.AddRenderEndpoint(u"speakers");
    const auto manager = ManagerOf(u"speakers");
    RecordingSessionNotification notification;
    notification.keep = true;
    ASSERT_EQ(manager->RegisterSessionNotification(&notification), S_OK);
    // The session is added after registering, since that is what triggers the announcement. Its
    // first level of 0.25 differs from the later write, so the change is visible.
    auto& session = speakers.AddSession({.processId = 20, .volumes = {0.25f, 1.0f}});
    audio.WaitForDeliveries();

    auto kept = notification.TakeKept();
    // Asserted before kept[0] is used, since an empty list has no first element.
    ASSERT_EQ(kept.size(), 1u);
    const auto volume = As<IChannelAudioVolume>(kept[0]);
    const float full[2] = {1.0f, 1.0f};
    EXPECT_EQ(volume->SetAllVolumes(2, full, nullptr), S_OK);
    // The write through the announced control shows up in the session object, so both stand for
    // the same session.
    EXPECT_THAT(session.Volumes(), ElementsAre(1.0f, 1.0f));
    EXPECT_EQ(manager->UnregisterSessionNotification(&notification), S_OK);
    // The kept control and its volume go with this scope; the fixture's leak check sees the rest.
}

// Its own audio system, not the fixture's: the point is what that system's destruction does.
TEST(FakeSessionNotificationLifetimeTest, AScriptedRegistrationFailsAndOneLeftRegisteredIsReleasedAtTheEnd)
{
    // Requires S_OK and not just success: S_FALSE would mean that COM was already initialized on
    // this thread.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    RecordingSessionNotification notification;
    {
        fake::AudioSystem system;
        auto& speakers = system.AddRenderEndpoint(u"speakers");
        speakers.FailNext("IAudioSessionManager2::RegisterSessionNotification", E_OUTOFMEMORY);
        {
            const auto manager = ManagerOf(u"speakers");
            EXPECT_EQ(manager->RegisterSessionNotification(&notification), E_OUTOFMEMORY);
            // The failed registration kept no reference, so the second attempt starts from a count
            // of 1.
            EXPECT_EQ(notification.References(), 1u);
            ASSERT_EQ(manager->RegisterSessionNotification(&notification), S_OK);
        }
        // The manager was released with the inner block, yet the registration still holds its
        // reference: it belongs to the endpoint, not to the manager object.
        EXPECT_EQ(notification.References(), 2u);
        // A registration still in place is not a leak in this sense. The check looks at what
        // clients hold of the fake, not at what the fake holds of them.
        fake::ExpectNoLeaks(system);
    }
    EXPECT_EQ(notification.References(), 1u);
    CoUninitialize();
}

} // namespace
