// What the platform forbids a client, which the fake does as asked but notes: unregistering a sink or
// releasing the last reference to a session object inside a callback, and releasing after CoUninitialize.
#include "tests/fake/helpers.h"

#include <gmock/gmock.h>

#include <functional>
#include <thread>

namespace {

using fake_test::ComPtr;
using fake_test::SessionControl;
using fake_test::SessionsOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A client's sink of both kinds that runs the test's action in its callback. On the test's stack.
class ActingSink final : public IAudioSessionEvents, public IAudioSessionNotification
{
public:
    // While this is empty a callback only answers S_OK. The tests set it before raising an event
    // and wait for deliveries before replacing it or checking what it did.
    std::function<void()> action;

    // Both bases derive from IUnknown, so a cast has to pick one of them. IUnknown is answered
    // through the IAudioSessionEvents side each time, because COM identity requires the same
    // pointer on every query. Nothing is counted here, in line with the constant counts below.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        *out = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IAudioSessionEvents))
            *out = static_cast<IAudioSessionEvents*>(this);
        else if (IsEqualIID(riid, IID_IAudioSessionNotification))
            *out = static_cast<IAudioSessionNotification*>(this);
        return *out != nullptr ? S_OK : E_NOINTERFACE;
    }
    // The counts are constants because the sink is a member of the fixture: it lives and dies with
    // it, and no Release may delete it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE OnDisplayNameChanged(LPCWSTR, LPCGUID) override { return Act(); }
    HRESULT STDMETHODCALLTYPE OnIconPathChanged(LPCWSTR, LPCGUID) override { return Act(); }
    HRESULT STDMETHODCALLTYPE OnSimpleVolumeChanged(float, BOOL, LPCGUID) override { return Act(); }
    HRESULT STDMETHODCALLTYPE OnChannelVolumeChanged(DWORD, float[], DWORD, LPCGUID) override
    {
        return Act();
    }
    HRESULT STDMETHODCALLTYPE OnGroupingParamChanged(LPCGUID, LPCGUID) override { return Act(); }
    HRESULT STDMETHODCALLTYPE OnStateChanged(AudioSessionState) override { return Act(); }
    HRESULT STDMETHODCALLTYPE OnSessionDisconnected(AudioSessionDisconnectReason) override { return Act(); }
    // The control is stored before the action runs and stays held after the callback returns, so
    // the test decides on which side of the callback the reference is dropped.
    HRESULT STDMETHODCALLTYPE OnSessionCreated(IAudioSessionControl* created) override
    {
        announced = ComPtr<IAudioSessionControl>(created);
        return Act();
    }

    ComPtr<IAudioSessionControl> announced;

private:
    HRESULT Act()
    {
        if (action)
            action();
        return S_OK;
    }
};

class FakeMisusesTest : public FakeAudioTest
{
protected:
    // The session has to be added before its control can be fetched at index 0. Activate is
    // checked with EXPECT because ASSERT returns from the function, which a constructor does not
    // allow.
    FakeMisusesTest()
    {
        session = &speakers.AddSession({.processId = 100});
        control = SessionControl(u"speakers", 0);
        EXPECT_EQ(fake_test::DeviceById(u"speakers")
                      ->Activate(__uuidof(IAudioSessionManager2), CLSCTX_INPROC_SERVER, nullptr,
                                 manager.put_void()),
                  S_OK);
    }

    // The initializer uses audio from the base class, which is constructed before any member here.
    fake::Device& speakers = audio.AddRenderEndpoint(u"speakers");
    fake::Session* session = nullptr;
    ComPtr<IAudioSessionControl> control;
    ComPtr<IAudioSessionManager2> manager;
    ActingSink sink;
};

// The sink is registered with both the session and the manager, but each pass unregisters only one
// of them inside the callback. The other registration is removed afterwards on the test's thread
// and serves as the counterexample.
TEST_F(FakeMisusesTest, ACallbackThatUnregistersASinkIsNoted)
{
    struct Case
    {
        const char* what;
        bool sessionSink; // else the session manager's
        // Matched as a substring. The first text stops after the endpoint's name because a session
        // is described further, as in "(session 0 of speakers (process 100))".
        const char* noted;
    };
    const Case cases[] = {
        {"a session's sink", true, "a session's sink unregistered inside a callback (session 0 of speakers"},
        {"a session manager's sink", false,
         "a session manager's sink unregistered inside a callback (endpoint speakers)"},
    };
    // Each pass ends with both registrations gone, so the next one can start by making both again.
    for (const Case& c : cases) {
        ASSERT_EQ(control->RegisterAudioSessionNotification(&sink), S_OK);
        ASSERT_EQ(manager->RegisterSessionNotification(&sink), S_OK);
        // In the first pass the state change of session 0 runs this. In the second it is the
        // announcement of the new session, through OnSessionCreated: the sink is not registered
        // with that session, so its state change does not reach it.
        sink.action = [&] {
            if (c.sessionSink)
                EXPECT_EQ(control->UnregisterAudioSessionNotification(&sink), S_OK);
            else
                EXPECT_EQ(manager->UnregisterSessionNotification(&sink), S_OK);
            sink.action = nullptr;
        };
        (c.sessionSink ? *session : speakers.AddSession({.processId = 200}))
            .RaiseStateChanged(AudioSessionStateInactive);
        // The misuse is noted while the callback runs, so the notes are read only once the
        // deliveries are done.
        audio.WaitForDeliveries();
        // Taking the notes also empties the list, which is why the check at the end of the pass
        // can expect none.
        EXPECT_THAT(audio.TakeMisuses(), ElementsAre(HasSubstr(c.noted))) << c.what;
        // Done outside a callback, the same is no misuse.
        if (c.sessionSink)
            EXPECT_EQ(manager->UnregisterSessionNotification(&sink), S_OK);
        else
            EXPECT_EQ(control->UnregisterAudioSessionNotification(&sink), S_OK);
        // In the second pass this holds the control of the new session. Dropping it here, outside
        // the callback, must add no note.
        sink.announced = nullptr;
        EXPECT_THAT(audio.Misuses(), IsEmpty()) << c.what;
    }
}

TEST_F(FakeMisusesTest, ACallbackThatReleasesTheLastReferenceToASessionObjectIsNoted)
{
    ASSERT_EQ(control->RegisterAudioSessionNotification(&sink), S_OK);
    ComPtr<IAudioSessionEnumerator> sessions = SessionsOf(u"speakers");
    // A second reference to the same manager. Dropping it first leaves the fixture's own, so that
    // release is not the last.
    ComPtr<IAudioSessionManager2> second = manager;
    struct Case
    {
        const char* what;
        std::function<void()> release;
        const char* noted; // null: none
    };
    // The order matters: the manager's release in the second case is the last one only because the
    // first case has already dropped the other reference.
    const Case cases[] = {
        {"a reference that is not the last", [&] { second = nullptr; }, nullptr},
        {"the last reference to a session manager", [&] { manager = nullptr; }, "endpoint speakers"},
        {"the last reference to an enumerator", [&] { sessions = nullptr; }, "endpoint speakers"},
    };
    for (const Case& c : cases) {
        sink.action = c.release;
        session->RaiseStateChanged(AudioSessionStateInactive);
        audio.WaitForDeliveries();
        if (c.noted == nullptr)
            EXPECT_THAT(audio.TakeMisuses(), IsEmpty()) << c.what;
        else
            EXPECT_THAT(
                audio.TakeMisuses(),
                ElementsAre(HasSubstr("last reference to a session object released inside a callback (" +
                                      std::string(c.noted))))
                << c.what;
    }
    // The session's own control, the one the sink is registered with.
    ComPtr<IAudioSessionControl> other = SessionControl(u"speakers", 0);
    // This control counts its references apart from the fixture's, so it can lose its last one
    // while the other is still held. The sink moves over to it so that the callback comes through
    // the very object about to be released.
    ASSERT_EQ(other->RegisterAudioSessionNotification(&sink), S_OK);
    ASSERT_EQ(control->UnregisterAudioSessionNotification(&sink), S_OK);
    // Two misuses in one callback, and ElementsAre expects their notes in the order they were
    // committed: first the unregistering, then the release.
    sink.action = [&] {
        EXPECT_EQ(other->UnregisterAudioSessionNotification(&sink), S_OK);
        other = nullptr;
    };
    session->RaiseStateChanged(AudioSessionStateInactive);
    audio.WaitForDeliveries();
    EXPECT_THAT(
        audio.TakeMisuses(),
        ElementsAre(HasSubstr("sink unregistered inside a callback"),
                    HasSubstr("last reference to a session object released inside a callback (session 0")));
}

TEST_F(FakeMisusesTest, TheAnnouncedControlKeptAndReleasedLaterIsNoMisuse)
{
    ASSERT_EQ(manager->RegisterSessionNotification(&sink), S_OK);
    speakers.AddSession({.processId = 300});
    audio.WaitForDeliveries();
    // Without this check a missing announcement would go unnoticed, since clearing an empty
    // pointer releases nothing and leaves no note either.
    ASSERT_TRUE(sink.announced);
    sink.announced = nullptr;
    EXPECT_EQ(manager->UnregisterSessionNotification(&sink), S_OK);
    EXPECT_THAT(audio.Misuses(), IsEmpty());
}

TEST_F(FakeMisusesTest, AReleaseAfterTheThreadLeftItsApartmentIsNoted)
{
    ComPtr<IAudioSessionControl> kept = SessionControl(u"speakers", 0);
    ComPtr<IAudioSessionControl> last = SessionControl(u"speakers", 0);
    // Both references are moved into the thread so that their releases happen there and not on the
    // test's thread. One is dropped before CoUninitialize and one after, and the single note
    // expected below belongs to the second.
    std::thread([&] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ComPtr<IAudioSessionControl> mine = std::move(kept);
        ComPtr<IAudioSessionControl> late = std::move(last);
        mine = nullptr; // in the apartment
        CoUninitialize();
        late = nullptr;
    }).join();
    EXPECT_THAT(
        audio.TakeMisuses(),
        ElementsAre("a COM object released after its thread left the apartment (session 0 of speakers "
                    "(process 100))"));
    // A thread that never entered one releases in the process's multithreaded apartment, as on Windows.
    std::thread([released = SessionControl(u"speakers", 0)]() mutable { released = nullptr; }).join();
    EXPECT_THAT(audio.Misuses(), IsEmpty());
}

} // namespace
