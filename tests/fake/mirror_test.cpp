// The model's side of a mirroring source (as the libpulse backend is one): sessions the source lets go are
// freed once nothing holds them, and whatever holds one can still call it and hears that it has gone.
#include "platform/coreaudio/model.h"
#include "tests/fake/helpers.h"

#include <gmock/gmock.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace {

using coreaudio::DeviceData;
using coreaudio::Model;
using coreaudio::SessionData;
using fake_test::As;
using fake_test::ComPtr;
using fake_test::SessionControl;
using fake_test::SessionsOf;

// A source whose system answers until it is lost; the test adds and removes its sessions as a source does.
class ScriptedSource final : public coreaudio::Source
{
public:
    // The three syncs are where the model asks its system, so they share one scripted answer. The
    // writes accept everything, since these tests are about the life of sessions and not their
    // volumes.
    HRESULT SyncDevices() override { return Answer(); }
    HRESULT SyncSessions(DeviceData&) override { return Answer(); }
    HRESULT SyncSession(SessionData&) override { return Answer(); }
    HRESULT WriteChannelVolumes(SessionData&, UINT32, std::vector<float>, LPCGUID) override { return S_OK; }
    HRESULT WriteMasterVolume(SessionData&, float, LPCGUID) override { return S_OK; }
    HRESULT WriteMute(SessionData&, bool, LPCGUID) override { return S_OK; }
    void Reconnect() override {}
    void Shutdown() override {}

    bool reachable = true;
    // Runs once, after the next sync has answered and before its caller reads the model.
    std::function<void()> afterNextAnswer;

private:
    HRESULT Answer()
    {
        if (!reachable)
            return AUDCLNT_E_SERVICE_NOT_RUNNING;
        // The hook is cleared before it runs, so it runs once, and an empty hook afterwards proves
        // that a sync took place.
        if (const auto then = std::exchange(afterNextAnswer, nullptr))
            then();
        // Still a success when the hook has just lost the system: the caller is told "answered"
        // while the model is already emptied, which is the moment the read test needs.
        return S_OK;
    }
};

class MirroredSessionsTest : public ::testing::Test
{
protected:
    MirroredSessionsTest()
    {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        audio.AddRenderEndpoint(u"speakers");
    }

    ~MirroredSessionsTest() override
    {
        // A queued announcement holds its session, so everything must be delivered before sessions
        // are counted as leaks.
        audio.WaitForDeliveries();
        fake::ExpectNoLeaks(audio);
        CoUninitialize();
    }

    // A stream the system has started, announced as the source announces one.
    SessionData& Start(DWORD processId)
    {
        std::lock_guard lock(model->mutex);
        DeviceData& device = *model->FindDevice(u"speakers");
        SessionData& session = model->NewSession(device, {.processId = processId});
        model->NotifySessionCreated(device, session);
        return session;
    }

    // The stream has ended and the source lets it go: the reference must not be used after this.
    void Stop(SessionData& session)
    {
        std::lock_guard lock(model->mutex);
        // Ending comes first because retiring frees the session at once when nothing holds it.
        model->EndSession(session, DisconnectReasonSessionDisconnected);
        model->RetireSession(session);
    }

    // The system lost, as the libpulse backend loses its server: every session ends, every device goes.
    void LoseSystem()
    {
        std::lock_guard lock(model->mutex);
        for (const auto& device : model->devices) {
            // Walks a copy of the list, so that ending and retiring sessions may change the
            // device's own list without breaking the loop.
            for (SessionData* session : std::vector<SessionData*>(device->sessions)) {
                model->EndSession(*session, DisconnectReasonServerShutdown);
                model->RetireSession(*session);
            }
            device->state = DEVICE_STATE_NOTPRESENT;
        }
        // Counted under the same lock as the changes above, so whoever takes the lock sees the
        // emptied model and the new count together.
        ++model->systemLosses;
        source->reachable = false;
    }

    // Both pointers are filled in by the function given to "audio", so they must be declared
    // before it. Declared after, their own initialisation would run later and wipe what the
    // function stored.
    Model* model = nullptr;
    std::shared_ptr<ScriptedSource> source;
    fake::AudioSystem audio{[this](Model& state) {
        model = &state;
        source = std::make_shared<ScriptedSource>();
        return source;
    }};
};

// What a holder of a gone session answers when asked for its channel count.
HRESULT ChannelCountOf(IAudioSessionControl* control)
{
    // Returns the failure of whichever step refuses, so callers see one result whether the
    // interface or the count was denied.
    ComPtr<IChannelAudioVolume> volume;
    const HRESULT hr = control->QueryInterface(IID_IChannelAudioVolume, volume.put_void());
    if (FAILED(hr))
        return hr;
    UINT32 count = 0;
    return volume->GetChannelCount(&count);
}

TEST_F(MirroredSessionsTest, ASessionLetGoWhileNothingHoldsItIsFreedAtOnce)
{
    SessionData& first = Start(10);
    Start(20);
    SessionData& third = Start(30);
    EXPECT_EQ(audio.SessionCount(), 3u);

    // Stops the sessions on either side of the middle one, so the process id read at the end shows
    // that the right one was kept.
    Stop(first);
    Stop(third);
    EXPECT_EQ(audio.SessionCount(), 1u);
    int listed = 0;
    ASSERT_EQ(SessionsOf(u"speakers")->GetCount(&listed), S_OK);
    EXPECT_EQ(listed, 1);
    // The list closes up: index 0 is now the session of process 20, which was second when all
    // three were live.
    const auto control2 = As<IAudioSessionControl2>(SessionControl(u"speakers", 0));
    DWORD processId = 0;
    ASSERT_EQ(control2->GetProcessId(&processId), S_OK);
    EXPECT_EQ(processId, 20u);
}

// The device is only a temporary here; the manager is all the caller keeps.
ComPtr<IAudioSessionManager2> Manager()
{
    ComPtr<IAudioSessionManager2> manager;
    EXPECT_EQ(
        fake_test::DeviceById(u"speakers")
            ->Activate(__uuidof(IAudioSessionManager2), CLSCTX_INPROC_SERVER, nullptr, manager.put_void()),
        S_OK);
    return manager;
}

// A system lost just after it answered leaves the model empty: a reader must not take that for the
// system's answer (no endpoints, no sessions, a stream that ended), or a lost server reads as a silent one.
TEST_F(MirroredSessionsTest, AReadJustAfterTheSystemIsLostSaysItCannotBeReached)
{
    struct ReadCase
    {
        const char* name;
        // Takes what the read needs while the system answers; the function reads.
        std::function<std::function<HRESULT()>()> take;
    };
    // Each "take" gets its object while the system still answers and keeps it in the returned
    // function, so the later read consists of the one call being tested.
    const std::vector<ReadCase> cases = {
        {"the active render endpoints",
         [] {
             return [enumerator = fake_test::CreateEnumerator()] {
                 ComPtr<IMMDeviceCollection> endpoints;
                 return enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, endpoints.put());
             };
         }},
        {"the default render endpoint",
         [] {
             return [enumerator = fake_test::CreateEnumerator()] {
                 ComPtr<IMMDevice> device;
                 return enumerator->GetDefaultAudioEndpoint(eRender, eConsole, device.put());
             };
         }},
        {"an endpoint by its id",
         [] {
             return [enumerator = fake_test::CreateEnumerator()] {
                 ComPtr<IMMDevice> device;
                 return enumerator->GetDevice(u"speakers", device.put());
             };
         }},
        {"the endpoint's sessions",
         [] {
             return [manager = Manager()] {
                 ComPtr<IAudioSessionEnumerator> sessions;
                 return manager->GetSessionEnumerator(sessions.put());
             };
         }},
        {"a session's channel volume",
         [] {
             return [volume = As<IChannelAudioVolume>(SessionControl(u"speakers", 0))] {
                 float level = 0.0f;
                 return volume->GetChannelVolume(0, &level);
             };
         }},
        {"a session's state",
         [] {
             return [control = SessionControl(u"speakers", 0)] {
                 AudioSessionState state = AudioSessionStateActive;
                 return control->GetState(&state);
             };
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new session each round, because losing the system at the end of the round before ended
        // and retired the old one.
        Start(10);
        auto read = c.take();
        // Set only after "take", whose own calls may ask the system too and would use up the hook
        // before the read.
        source->afterNextAnswer = [this] {
            LoseSystem();
        };
        EXPECT_EQ(read(), AUDCLNT_E_SERVICE_NOT_RUNNING);
        EXPECT_FALSE(source->afterNextAnswer) << "read without asking the system";
        // Lets go of the holder, so a session that was retired while held is freed before the next
        // round.
        read = nullptr;

        // Reached again, as after a reconnection.
        source->reachable = true;
        std::lock_guard lock(model->mutex);
        // Losing the system marked the device as not present; without this the next round would
        // have no active endpoint to read.
        model->FindDevice(u"speakers")->state = DEVICE_STATE_ACTIVE;
    }
}

// What a client keeps of a session: each is a holder of its own.
struct HolderCase
{
    const char* name;
    // Takes hold of the endpoint's only session; the function answers its channel count through the holder.
    std::function<std::function<HRESULT()>()> take;
};

// A client's IAudioSessionNotification that keeps the controls it is given.
class KeepingNotification final : public IAudioSessionNotification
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
        // The pointer handed out carries a reference of its own, as COM requires.
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Reaching zero deletes nothing: the tests keep this object on their stack, and the count,
    // which starts at 1 for the test, is only there to be checked.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }

    HRESULT STDMETHODCALLTYPE OnSessionCreated(IAudioSessionControl* control) override
    {
        // A unique_lock so that the hook can wait on a condition variable with it, giving up the
        // mutex meanwhile.
        std::unique_lock lock(mutex);
        if (onCreated)
            onCreated(control, lock);
        if (keep) {
            kept.emplace_back();
            // The caller's reference covers only the call, so one is added for the pointer kept.
            // Writing through put() adds none itself; the ComPtr takes over this one and releases
            // it later.
            control->AddRef();
            *kept.back().put() = control;
        }
        return S_OK;
    }

    ULONG References() const { return refs.load(); }

    std::mutex mutex;
    // Turned off by tests in which a kept control would hold a session that should be freed.
    bool keep = true;
    std::vector<ComPtr<IAudioSessionControl>> kept;
    // Runs inside each announcement, on the delivery thread, with the mutex held.
    std::function<void(IAudioSessionControl*, std::unique_lock<std::mutex>&)> onCreated;

private:
    std::atomic<ULONG> refs{1};
};

TEST_F(MirroredSessionsTest, EachHolderKeepsAGoneSessionAnsweringUntilItLetsGo)
{
    KeepingNotification announced;
    const auto manager = Manager();
    ASSERT_EQ(manager->RegisterSessionNotification(&announced), S_OK);
    const std::vector<HolderCase> cases = {
        {"a session control",
         [] {
             auto control = SessionControl(u"speakers", 0);
             return [control] {
                 return ChannelCountOf(control.get());
             };
         }},
        {"its channel volume alone, the control released",
         [] {
             const auto volume = As<IChannelAudioVolume>(SessionControl(u"speakers", 0));
             return [volume] {
                 UINT32 count = 0;
                 return volume->GetChannelCount(&count);
             };
         }},
        {"an enumerator that listed it",
         [] {
             auto sessions = SessionsOf(u"speakers");
             return [sessions] {
                 // Asks the enumerator again on each read, so it must hand out a control even for
                 // a session that has gone since it was listed.
                 ComPtr<IAudioSessionControl> control;
                 const HRESULT hr = sessions->GetSession(0, control.put());
                 return FAILED(hr) ? hr : ChannelCountOf(control.get());
             };
         }},
        {"the control its announcement gave",
         [&] {
             std::lock_guard lock(announced.mutex);
             EXPECT_EQ(announced.kept.size(), 1u);
             // Moves the control out, so this function becomes its only owner; at() throws if the
             // announcement did not arrive.
             auto control = std::move(announced.kept.at(0));
             announced.kept.clear();
             return [control] {
                 return ChannelCountOf(control.get());
             };
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionData& session = Start(10);
        // The announcement must have arrived, both for the case that takes its control and so that
        // the queue no longer holds the session.
        audio.WaitForDeliveries();
        auto read = c.take();
        EXPECT_EQ(read(), S_OK);
        {
            std::lock_guard lock(announced.mutex);
            // Drops the control kept from the announcement. Otherwise it would keep the session
            // alive in every case, and the holder under test would prove nothing.
            announced.kept.clear();
        }

        Stop(session);
        // Retired but not freed: the one holder left keeps it, and the next read through that
        // holder is answered with an error code instead of touching freed memory.
        EXPECT_EQ(audio.SessionCount(), 1u);
        EXPECT_EQ(read(), AUDCLNT_E_DEVICE_INVALIDATED);
        audio.WaitForDeliveries();
        // Delivering the news of the end must not free the session either; only the holder may.
        EXPECT_EQ(audio.SessionCount(), 1u);

        // Destroying the function releases what it captured, and the session is gone at once, with
        // no delivery to wait for.
        read = nullptr;
        EXPECT_EQ(audio.SessionCount(), 0u);
    }
    EXPECT_EQ(manager->UnregisterSessionNotification(&announced), S_OK);
}

TEST_F(MirroredSessionsTest, AQueuedAnnouncementHoldsItsSessionUntilItIsDelivered)
{
    KeepingNotification announced;
    // With nothing kept, the queued announcement is the one thing that can hold the second
    // session.
    announced.keep = false;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    std::vector<HRESULT> counts;
    announced.onCreated = [&](IAudioSessionControl* control, std::unique_lock<std::mutex>& lock) {
        if (!entered) {
            // The first announcement keeps the delivery thread until the test lets it go.
            entered = true;
            changed.notify_all();
            // Waiting gives up the mutex, which the test needs in order to set "released". The
            // time limit keeps a failed test from blocking delivery forever.
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
        }
        counts.push_back(ChannelCountOf(control));
    };
    const auto manager = Manager();
    ASSERT_EQ(manager->RegisterSessionNotification(&announced), S_OK);

    Start(10);
    {
        std::unique_lock lock(announced.mutex);
        // Once the delivery thread is known to be inside the first announcement, the second is
        // certain to stay queued until the test releases it.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
    }
    SessionData& brief = Start(20);
    Stop(brief);
    EXPECT_EQ(audio.SessionCount(), 2u); // the second one is held by its announcement, still queued

    {
        std::lock_guard lock(announced.mutex);
        released = true;
    }
    changed.notify_all();
    audio.WaitForDeliveries();
    // The second session had ended before its announcement arrived, yet the control given could
    // still be called and said that the session was gone.
    EXPECT_THAT(counts, ::testing::ElementsAre(S_OK, AUDCLNT_E_DEVICE_INVALIDATED));
    // Delivery let go of the second session; the one left is the first, which was not stopped.
    EXPECT_EQ(audio.SessionCount(), 1u);
    EXPECT_EQ(manager->UnregisterSessionNotification(&announced), S_OK);
}

// A client's sink that counts its references and the disconnections it hears.
class CountingSink final : public IAudioSessionEvents
{
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
    {
        // Refuses every interface, so the sink can be reached only through the pointer given at
        // registration.
        if (out != nullptr)
            *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE OnDisplayNameChanged(LPCWSTR, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnIconPathChanged(LPCWSTR, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnSimpleVolumeChanged(float, BOOL, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnChannelVolumeChanged(DWORD, float[], DWORD, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnGroupingParamChanged(LPCGUID, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnStateChanged(AudioSessionState) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnSessionDisconnected(AudioSessionDisconnectReason) override
    {
        ++disconnections;
        return S_OK;
    }

    std::atomic<ULONG> refs{1};
    std::atomic<int> disconnections{0};
};

TEST_F(MirroredSessionsTest, ASinkLeftRegisteredHearsTheEndAndIsReleasedWithItsSession)
{
    SessionData& session = Start(10);
    CountingSink sink;
    // The control is a temporary and is released with this statement, so the registration alone
    // remains. It holds the sink but must not keep the session.
    ASSERT_EQ(SessionControl(u"speakers", 0)->RegisterAudioSessionNotification(&sink), S_OK);
    EXPECT_EQ(sink.refs.load(), 2u);

    Stop(session); // no control is left: freed at once
    EXPECT_EQ(audio.SessionCount(), 0u);
    audio.WaitForDeliveries();
    // The session was already freed when this was delivered, so the news of its end does not
    // depend on the session still being there.
    EXPECT_EQ(sink.disconnections.load(), 1);
    EXPECT_EQ(sink.refs.load(), 1u);
}

TEST_F(MirroredSessionsTest, SessionsComingAndGoingWhileClientsListAndReadThemAllEndFreed)
{
    constexpr int kStreams = 300;
    std::atomic<bool> done{false};
    std::vector<std::thread> clients;
    for (int t = 0; t < 3; ++t) {
        clients.emplace_back([&] {
            // COM is initialised per thread, so each client does it for itself.
            EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
            while (!done.load()) {
                const auto sessions = SessionsOf(u"speakers");
                int count = 0;
                ASSERT_EQ(sessions->GetCount(&count), S_OK);
                for (int i = 0; i < count; ++i) {
                    ComPtr<IAudioSessionControl> control;
                    ASSERT_EQ(sessions->GetSession(i, control.put()), S_OK);
                    const HRESULT hr = ChannelCountOf(control.get());
                    // Both answers are right: a session may be stopped between being listed and
                    // being read. Anything else would mean a listed session was not properly held.
                    EXPECT_TRUE(hr == S_OK || hr == AUDCLNT_E_DEVICE_INVALIDATED) << std::hex << hr;
                }
            }
            CoUninitialize();
        });
    }
    KeepingNotification announced;
    // Registered only so that announcements are queued and hold sessions during the race; keeping
    // the controls would stop the sessions from being freed.
    announced.keep = false;
    const auto manager = Manager();
    ASSERT_EQ(manager->RegisterSessionNotification(&announced), S_OK);
    std::vector<SessionData*> live;
    for (int i = 0; i < kStreams; ++i) {
        live.push_back(&Start(static_cast<DWORD>(i)));
        // Keeps at most four streams live. The fifth start stops the oldest, so 296 of the 300 end
        // in this loop, while clients list them, and the last four in the next one.
        if (live.size() > 4) {
            Stop(*live.front());
            live.erase(live.begin());
        }
    }
    for (SessionData* session : live)
        Stop(*session);
    done = true;
    // The clients must be finished before counting, since an enumerator or control of theirs still
    // holds sessions.
    for (auto& client : clients)
        client.join();
    // Announcements still queued hold sessions too, so they are delivered before the count must be
    // zero.
    audio.WaitForDeliveries();
    EXPECT_EQ(audio.SessionCount(), 0u);
    EXPECT_EQ(manager->UnregisterSessionNotification(&announced), S_OK);
}

// The counterpart to the mirrored sessions above: here the test's own handle must stay usable, so
// an ended session is not freed.
TEST(InMemorySessions, AnEndedSessionStaysReadableThroughItsHandle)
{
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
        fake::AudioSystem audio;
        auto& speakers = audio.AddRenderEndpoint(u"speakers");
        auto& ended = speakers.AddSession({.processId = 10, .volumes = {0.5f, 1.0f}});
        speakers.AddSession({.processId = 20});
        ended.End();

        // Both sessions still exist, though the enumerator below lists only the one that has not
        // ended.
        EXPECT_EQ(audio.SessionCount(), 2u);
        EXPECT_TRUE(ended.Ended());
        EXPECT_EQ(ended.ProcessId(), 10u);
        EXPECT_THAT(ended.Volumes(), ::testing::ElementsAre(0.5f, 1.0f));
        int listed = 0;
        ASSERT_EQ(SessionsOf(u"speakers")->GetCount(&listed), S_OK);
        EXPECT_EQ(listed, 1);
        // Checked while the audio system is alive; the inner block then destroys it before COM is
        // shut down.
        fake::ExpectNoLeaks(audio);
    }
    CoUninitialize();
}

} // namespace
