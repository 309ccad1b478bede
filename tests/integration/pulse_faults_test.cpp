// Faults of a real server under the system's own code: the server killed during collection and before
// Restore All, a stream that ends between enumeration and Restore, the server's client limit reached by
// others, a server that stops answering, and no server at all; and the connection made ahead of the first
// call, with and without a server. Each call fails within the bound with the platform's code, the
// failures are traced where the system traces them, nothing hangs or leaks, and a later call connects
// again.
#include "app/veltrane_dlg.h"
#include "platform/audio_service.h"
#include "platform/owners.h"
#include "platform/posix/process.h"
#include "platform/pulse/pulse_audio.h"
#include "platform/ui/headless/headless_backend.h"
#include "sessions/audio_session.h"
#include "tests/integration/pulse_lookups.h"
#include "tests/support/audio_server.h"
#include "tests/support/session_notification.h"
#include "tests/support/trace_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pulse/pulseaudio.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using pulsetest::AwaitLoss;
using pulsetest::Enumerator;
using pulsetest::ListEndpoints;
using pulsetest::SessionManagerOfA;

using audiotest::AudioServer;
using audiotest::Percent;
using audiotest::ServerKind;
using platform::ComPtr;
using tracetest::AppError;
using tracetest::Hr;
using namespace std::chrono_literals;

// Error traces of the application provider that carry this HRESULT anywhere among their values.
std::size_t ErrorsCarrying(const tracetest::TraceCapture& trace, HRESULT hr)
{
    // Matching values are counted, not events, so an event that held the code twice would add two.
    // The exact counts in the tests rest on each failed restore tracing the code once.
    std::size_t count = 0;
    for (const auto& event : trace.TracePoints()) {
        if (event.provider != tracetest::Provider::App || event.level != TRACE_LEVEL_ERROR)
            continue;
        for (const auto& value : event.args)
            count += value == Hr(hr) ? 1 : 0;
    }
    return count;
}

class PulseFaultsTest : public ::testing::TestWithParam<ServerKind>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(AudioServer::Installed(GetParam()));
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // Set only once COM is up. GoogleTest runs TearDown even after a fatal failure in SetUp,
        // and the flag keeps CoUninitialize paired with a successful CoInitializeEx.
        comInitialised = true;
        headless.Reset();
    }
    void TearDown() override
    {
        headless.Reset();
        if (comInitialised)
            CoUninitialize();
    }

    // The caller owns the server and must keep it for the whole test. Sink "a" comes first and "b"
    // second, and the tests refer to both by name.
    std::unique_ptr<AudioServer> Start()
    {
        auto server = std::make_unique<AudioServer>(audiotest::ServerOptions{
            .kind = GetParam(),
            .sinks = {{.name = "a", .description = "A"}, {.name = "b", .description = "B"}}});
        server->ExportEnvironment();
        return server;
    }

    void Run(const std::function<void(CVeltraneDlg& dialog, HWND window)>& body)
    {
        CVeltraneDlg dialog;
        headless.AddStep([&](HWND window) { body(dialog, window); });
        headless.AddStep([this](HWND window) { headless.PressKey(window, VK_ESCAPE); });
        dialog.DoModal();
    }
    std::vector<WString> Rows(HWND window) const
    {
        std::vector<WString> rows;
        for (const auto& row : headless.Window(headless.Control(window, IDC_PROCESS_LIST))->list->Rows())
            rows.push_back(row.text);
        return rows;
    }
    static void ExpectNoLeaks(pulse::Backend& backend)
    {
        EXPECT_THAT(backend.Audio().Leaks(), ::testing::IsEmpty())
            << coreaudio::AudioSystem::Describe(backend.Audio().Leaks());
    }

    platform::ui::headless::HeadlessBackend& headless = platform::ui::headless::Headless();
    bool comInitialised = false;
};

TEST_P(PulseFaultsTest, AServerKilledDuringCollectionLeavesWhatWasCollectedAndRestoreFailsAsNotRunning)
{
    auto server = Start();
    auto player = server->Play({.binary = "player", .sink = "a"});
    auto browser = server->Play({.binary = "browser", .sink = "b"});
    server->SetVolumes(player.index, {Percent(30), Percent(80)});
    pulse::Backend backend;
    tracetest::TraceCapture trace;
    // The server dies once the first endpoint's first session has been identified, and the backend has
    // seen it before the collection goes on: else the one list that answered every endpoint before the
    // kill would still answer the second.
    bool killed = false;
    posix::ScopedProcessFunctions functions({.queryFullProcessImageName = [&](HANDLE process, DWORD flags,
                                                                              LPWSTR name, PDWORD size) {
        const BOOL done = posix::RealProcessFunctions().queryFullProcessImageName(process, flags, name, size);
        if (!killed) {
            killed = true;
            server->Kill();
            AwaitLoss(backend);
        }
        return done;
    }});

    Run([&](CVeltraneDlg& dialog, HWND window) {
        EXPECT_TRUE(killed);
        EXPECT_EQ(Rows(window), std::vector<WString>{u"player"});
        EXPECT_EQ(dialog.Sessions().size(), 1u);
        ASSERT_TRUE(headless.Click(headless.Control(window, IDC_RESTORE_ALL)));
        EXPECT_TRUE(Rows(window).empty());
    });
    // The second endpoint's lookups and the restore's channel count, each with the platform's code.
    EXPECT_GE(ErrorsCarrying(trace, AUDCLNT_E_SERVICE_NOT_RUNNING), 2u);
    ExpectNoLeaks(backend);
}

TEST_P(PulseFaultsTest, AServerKilledBeforeRestoreAllFailsEachRestoreAndOnlyAReconnectionReachesItAgain)
{
    auto server = Start();
    auto player = server->Play({.binary = "player", .sink = "a"});
    auto browser = server->Play({.binary = "browser", .sink = "b"});
    auto other = server->Play({.binary = "other", .sink = "a"});
    pulse::Backend backend;
    tracetest::TraceCapture trace;
    Run([&](CVeltraneDlg& dialog, HWND window) {
        ASSERT_EQ(dialog.Sessions().size(), 3u);
        server->Kill();
        ASSERT_TRUE(headless.Click(headless.Control(window, IDC_RESTORE_ALL)));
        EXPECT_TRUE(Rows(window).empty());
    });
    EXPECT_EQ(ErrorsCarrying(trace, AUDCLNT_E_SERVICE_NOT_RUNNING), 3u);
    EXPECT_EQ(ListEndpoints(), AUDCLNT_E_SERVICE_NOT_RUNNING);

    server->Restart();
    // A job that lost its server does not find another one half-way through.
    EXPECT_EQ(ListEndpoints(), AUDCLNT_E_SERVICE_NOT_RUNNING);
    platform::ReconnectAudioService();
    EXPECT_EQ(ListEndpoints(), S_OK);
    ExpectNoLeaks(backend);
}

TEST_P(PulseFaultsTest, AfterARestartTheNewServersStreamsAreAnnouncedToTheSessionNotifications)
{
    auto server = Start();
    auto before = server->Play({.binary = "before", .sink = "a"});
    pulse::Backend backend;
    audiotest::RecordingSessionNotification notification;
    {
        const ComPtr<IAudioSessionManager2> manager = SessionManagerOfA();
        ASSERT_TRUE(manager);
        ComPtr<IAudioSessionEnumerator> sessions;
        ASSERT_EQ(manager->GetSessionEnumerator(sessions.put()), S_OK);
        ASSERT_EQ(manager->RegisterSessionNotification(&notification), S_OK);
        server->Kill();
        server->Restart();
        // On the new server before the backend reaches it again: its first listing there is news.
        auto after = server->Play({.binary = "after", .sink = "a"});
        platform::ReconnectAudioService();
        EXPECT_EQ(ListEndpoints(), S_OK);
        backend.Audio().WaitForDeliveries();
        EXPECT_THAT(notification.ProcessIds(),
                    ::testing::ElementsAre(static_cast<DWORD>(after.process.Pid())));
        EXPECT_EQ(manager->UnregisterSessionNotification(&notification), S_OK);
    }
    backend.Audio().WaitForDeliveries();
    EXPECT_EQ(notification.refs.load(), 1u);
    ExpectNoLeaks(backend);
}

TEST_P(PulseFaultsTest, AStreamThatEndsBeforeRestoreFailsAloneAsInvalidatedAndTheOthersAreRestored)
{
    auto server = Start();
    auto player = server->Play({.binary = "player", .sink = "a"});
    auto browser = server->Play({.binary = "browser", .sink = "b"});
    server->SetVolumes(player.index, {Percent(30), Percent(80)});
    server->SetVolumes(browser.index, {Percent(70), Percent(35)});
    pulse::Backend backend;
    tracetest::TraceCapture trace;
    Run([&](CVeltraneDlg& dialog, HWND window) {
        ASSERT_EQ(dialog.Sessions().size(), 2u);
        player.process.Stop();
        // Waits up to 200 x 10 ms, two seconds, until the server has dropped the stream. Otherwise
        // Restore All could still find it and succeed.
        for (int i = 0; i < 200 && server->SinkInput(player.index); ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(headless.Click(headless.Control(window, IDC_RESTORE_ALL)));
    });
    EXPECT_EQ(ErrorsCarrying(trace, AUDCLNT_E_DEVICE_INVALIDATED), 1u);
    // The server is still running, so a vanished stream must not be reported as a missing service.
    EXPECT_EQ(ErrorsCarrying(trace, AUDCLNT_E_SERVICE_NOT_RUNNING), 0u);
    const auto restored = server->SinkInput(browser.index)->volumes;
    ASSERT_EQ(restored.size(), 2u);
    // Both channels take the level of the louder one: 70% and 35% become 70% and 70%. The
    // tolerance is in the server's raw units, where full volume is 65536, so 70 units are about
    // 0.1%, not 70 percent.
    EXPECT_NEAR(restored[0], Percent(70), 70u);
    EXPECT_NEAR(restored[1], Percent(70), 70u);
    ExpectNoLeaks(backend);
}

TEST_P(PulseFaultsTest, NoServerAtAllGivesAnEmptyListAndNotRunning)
{
    auto server = Start();
    // Killing a started server, rather than starting none, keeps the environment pointing at the
    // dead socket.
    server->Kill(); // its socket path is now a name that nothing answers
    pulse::Backend backend;
    EXPECT_EQ(ListEndpoints(), AUDCLNT_E_SERVICE_NOT_RUNNING);
    ComPtr<IMMDevice> device;
    EXPECT_EQ(Enumerator()->GetDefaultAudioEndpoint(eRender, eConsole, device.put()),
              AUDCLNT_E_SERVICE_NOT_RUNNING);
    EXPECT_EQ(device.get(), nullptr);
    Run([&](CVeltraneDlg& dialog, HWND window) {
        EXPECT_TRUE(Rows(window).empty());
        EXPECT_TRUE(dialog.Sessions().empty());
    });
    ExpectNoLeaks(backend);
}

// Our clients the server has, by the application name the backend gives its connection.
std::size_t OurClients(AudioServer& server)
{
    const std::string clients = server.Pactl({"list", "clients"});
    const std::string ours = "application.name = \"Veltrane\"";
    std::size_t count = 0;
    for (auto at = clients.find(ours); at != std::string::npos; at = clients.find(ours, at + 1))
        ++count;
    return count;
}

// The window connects ahead on a thread of its own while it builds itself: the connection alone, made
// once however the calls meet it, and a failure to make it is what the first call answers.
TEST_P(PulseFaultsTest, ConnectingAheadMakesTheConnectionAloneAndTheCollectionListsAfterIt)
{
    auto server = Start();
    auto player = server->Play({.binary = "player", .sink = "a"});
    pulse::Backend backend;
    platform::ConnectAudioService();
    EXPECT_EQ(OurClients(*server), 1u) << "no connection made ahead of the first call";
    // A stream that starts after the connection is in the collection: it lists then, not ahead.
    auto later = server->Play({.binary = "later", .sink = "b"});
    Run([&](CVeltraneDlg&, HWND window) {
        EXPECT_EQ(Rows(window), (std::vector<WString>{u"later", u"player"}));
    });
    EXPECT_EQ(OurClients(*server), 1u);
    ExpectNoLeaks(backend);
}

TEST_P(PulseFaultsTest, ACallThatMeetsTheConnectionBeingMadeAheadWaitsForItInsteadOfMakingAnother)
{
    auto server = Start();
    pulse::Backend backend;
    std::thread ahead([] { platform::ConnectAudioService(); });
    EXPECT_EQ(ListEndpoints(), S_OK);
    ahead.join();
    EXPECT_EQ(OurClients(*server), 1u);
    ExpectNoLeaks(backend);
}

TEST_P(PulseFaultsTest, ConnectingAheadToNoServerFailsTheFirstCallAsNotRunning)
{
    auto server = Start();
    server->Kill();
    pulse::Backend backend;
    platform::ConnectAudioService();
    Run([&](CVeltraneDlg& dialog, HWND window) {
        EXPECT_TRUE(Rows(window).empty());
        EXPECT_TRUE(dialog.Sessions().empty());
    });
    // Lost as a first call's failure is: a server there now is reached only once reconnected.
    server->Restart();
    EXPECT_EQ(ListEndpoints(), AUDCLNT_E_SERVICE_NOT_RUNNING);
    platform::ReconnectAudioService();
    EXPECT_EQ(ListEndpoints(), S_OK);
    ExpectNoLeaks(backend);
}

// PulseAudio only: it takes at most 64 clients (pipewire-pulse has no such fixed limit), and one server is
// enough to show the bound.
class PulseAudioFaultsTest : public PulseFaultsTest
{};

// The 65th client is refused.
TEST_P(PulseAudioFaultsTest, TheClientLimitReachedByOthersRefusesUsUntilOneLeaves)
{
    auto server = Start();
    pulse::Backend backend;
    pa_mainloop* loop = pa_mainloop_new();
    std::vector<pa_context*> others;
    auto waitReady = [&](pa_context* context) {
        // Each connection ends ready or failed, so a blocking iteration always returns.
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state))
                return state == PA_CONTEXT_READY;
            if (pa_mainloop_iterate(loop, 1, nullptr) < 0)
                return false;
        }
    };
    for (int i = 0; i < 70; ++i) {
        pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "other");
        pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
        const bool ready = waitReady(context);
        others.push_back(context);
        if (!ready)
            break;
    }
    EXPECT_LT(others.size(), 70u) << "the server took every client";

    EXPECT_EQ(ListEndpoints(), AUDCLNT_E_SERVICE_NOT_RUNNING);
    for (pa_context* context : others) {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    for (int i = 0; i < 50; ++i)
        pa_mainloop_iterate(loop, 0, nullptr);
    pa_mainloop_free(loop);
    std::this_thread::sleep_for(50ms); // the server lets them go
    EXPECT_EQ(ListEndpoints(), AUDCLNT_E_SERVICE_NOT_RUNNING) << "refused once is lost until reconnected";
    platform::ReconnectAudioService();
    EXPECT_EQ(ListEndpoints(), S_OK);
    ExpectNoLeaks(backend);
}

// Costs the bound itself: the call waits that long for a server that has stopped, then fails, and so do
// the calls after it without waiting again.
TEST_P(PulseAudioFaultsTest, AServerThatStopsAnsweringFailsTheCallAtTheBoundAndTheRestAtOnce)
{
    auto server = Start();
    auto player = server->Play({.binary = "player", .sink = "a"});
    pulse::Backend backend;
    ComPtr<IAudioSessionManager2> manager = SessionManagerOfA();
    ASSERT_TRUE(manager);
    // The lookup's listing answers one enumeration of a; the next one asks the server.
    ComPtr<IAudioSessionEnumerator> sessions;
    ASSERT_EQ(manager->GetSessionEnumerator(sessions.put()), S_OK);
    sessions.reset();
    const pid_t pid = server->Pids().front();
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    const HRESULT hr = manager->GetSessionEnumerator(sessions.put());
    EXPECT_EQ(hr, AUDCLNT_E_SERVICE_NOT_RUNNING);
    EXPECT_EQ(sessions.get(), nullptr);
    // Still stopped: a second wait would cost another bound, so the call must not try.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(ListEndpoints(), AUDCLNT_E_SERVICE_NOT_RUNNING);
    EXPECT_LT(std::chrono::steady_clock::now() - before, pulse::kServerBound / 2)
        << "waited on the lost server again";
    ::kill(pid, SIGCONT);
    // The connection that timed out was dropped; a reconnection makes a new one.
    platform::ReconnectAudioService();
    EXPECT_EQ(manager->GetSessionEnumerator(sessions.put()), S_OK);
    sessions.reset();
    manager.reset();
    ExpectNoLeaks(backend);
}

// What the server last said of a stream answers the reads of it for pulse::kListingReuse only: a read
// after that asks the server, which here has stopped answering.
TEST_P(PulseAudioFaultsTest, AReadOfASessionAsksTheServerOnceItsListIsOlderThanTheReuseBound)
{
    auto server = Start();
    auto player = server->Play({.binary = "player", .sink = "a"});
    pulse::Backend backend;
    ComPtr<IAudioSessionManager2> manager = SessionManagerOfA();
    ASSERT_TRUE(manager);
    ComPtr<IAudioSessionEnumerator> sessions;
    ASSERT_EQ(manager->GetSessionEnumerator(sessions.put()), S_OK);
    ComPtr<IAudioSessionControl> control;
    ASSERT_EQ(sessions->GetSession(0, control.put()), S_OK);
    ComPtr<ISimpleAudioVolume> volume;
    ASSERT_EQ(control->QueryInterface(__uuidof(ISimpleAudioVolume), volume.put_void()), S_OK);
    std::this_thread::sleep_for(pulse::kListingReuse + std::chrono::milliseconds(30));
    const pid_t pid = server->Pids().front();
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    float level = 0.0f;
    EXPECT_EQ(volume->GetMasterVolume(&level), AUDCLNT_E_SERVICE_NOT_RUNNING);
    ::kill(pid, SIGCONT);
    volume.reset();
    control.reset();
    sessions.reset();
    manager.reset();
    backend.Audio().WaitForDeliveries();
    ExpectNoLeaks(backend);
}

// A connection given up at the bound takes its sessions with it: each is told the server went, and a
// later call on it fails at once instead of waiting on the stopped server again.
TEST_P(PulseAudioFaultsTest, AConnectionThatTimedOutIsDroppedTogetherWithItsSessions)
{
    auto server = Start();
    auto player = server->Play({.binary = "player", .sink = "a"});
    pulse::Backend backend;
    ComPtr<IAudioSessionManager2> manager = SessionManagerOfA();
    ASSERT_TRUE(manager);
    ComPtr<IAudioSessionEnumerator> sessions;
    ASSERT_EQ(manager->GetSessionEnumerator(sessions.put()), S_OK);
    ComPtr<IAudioSessionControl> control;
    ASSERT_EQ(sessions->GetSession(0, control.put()), S_OK);
    std::mutex mutex;
    std::vector<AudioSessionDisconnectReason> reasons;
    auto session = AudioSession::Create(control.get(), u"player");
    ASSERT_EQ(session->Subscribe({AudioSessionEvent::SessionDisconnected},
                                 [&](AudioSession&, AudioSessionEvent, AudioSessionEventArgs args) {
                                     std::lock_guard lock(mutex);
                                     reasons.push_back(
                                         std::get<SessionDisconnectedEventArgs>(args).disconnectReason);
                                 }),
              S_OK);

    const pid_t pid = server->Pids().front();
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    EXPECT_EQ(manager->GetSessionEnumerator(sessions.put()), AUDCLNT_E_SERVICE_NOT_RUNNING);
    backend.Audio().WaitForDeliveries();
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(reasons, std::vector<AudioSessionDisconnectReason>{DisconnectReasonServerShutdown});
    }
    ComPtr<ISimpleAudioVolume> volume;
    ASSERT_EQ(control->QueryInterface(__uuidof(ISimpleAudioVolume), volume.put_void()), S_OK);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(FAILED(volume->SetMasterVolume(0.5f, nullptr)));
    EXPECT_LT(std::chrono::steady_clock::now() - before, pulse::kServerBound / 2)
        << "waited on the stopped server";
    ::kill(pid, SIGCONT);
    session->Unsubscribe();
    session.reset();
    volume.reset();
    control.reset();
    sessions.reset();
    manager.reset();
    backend.Audio().WaitForDeliveries();
    ExpectNoLeaks(backend);
}

INSTANTIATE_TEST_SUITE_P(Servers, PulseFaultsTest,
                         ::testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire),
                         [](const auto& param) { return std::string(audiotest::NameOf(param.param)); });
// Tests belong to the suite they are defined with, so the derived suite runs only its own two and
// does not repeat the inherited fixture's tests.
INSTANTIATE_TEST_SUITE_P(Servers, PulseAudioFaultsTest, ::testing::Values(ServerKind::PulseAudio),
                         [](const auto& param) { return std::string(audiotest::NameOf(param.param)); });

} // namespace
