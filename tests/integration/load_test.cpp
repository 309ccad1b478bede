// 500 streams of one client on a private PulseAudio server: collection lists every one of them and
// Restore All restores every one, without a failure on the way. Streams that come and go while the window
// is open leave the backend's model holding only what is live or still held.
#include "app/veltrane_dlg.h"
#include "platform/pulse/pulse_audio.h"
#include "platform/ui/headless/headless_backend.h"
#include "sessions/session_errors.h"
#include "tests/support/stream_crowd.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

namespace {

using audiotest::AudioServer;
using audiotest::Percent;

TEST(LoadTest, FiveHundredStreamsAreCollectedAndAllRestored)
{
    ASSERT_TRUE(AudioServer::Installed(audiotest::ServerKind::PulseAudio));
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    auto& headless = platform::ui::headless::Headless();
    headless.Reset();
    {
        AudioServer server(
            audiotest::ServerOptions{.sinks = {{.name = "a"}, {.name = "b"}, {.name = "c"}, {.name = "d"}}});
        server.ExportEnvironment();
        constexpr int kStreams = 500;
        const audiotest::StreamCrowd crowd(server, VELTRANE_MANY_STREAMS, kStreams, {"a", "b", "c", "d"});
        pulse::Backend backend;
        CVeltraneDlg dialog;
        headless.AddStep([&](HWND window) {
            EXPECT_EQ(dialog.Sessions().size(), static_cast<std::size_t>(kStreams));
            const auto& rows = headless.Window(headless.Control(window, IDC_PROCESS_LIST))->list->Rows();
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0].text, std::filesystem::path(VELTRANE_MANY_STREAMS).filename().u16string());
            EXPECT_TRUE(headless.Click(headless.Control(window, IDC_RESTORE_ALL)));
            headless.PressKey(window, VK_ESCAPE);
        });
        dialog.DoModal();
        int restored = 0;
        for (const auto& input : server.SinkInputs()) {
            if (input.processId != crowd.Pid())
                continue;
            const bool balanced = input.volumes.size() == 2 && input.volumes[0] + 70 >= Percent(80) &&
                                  input.volumes[0] <= Percent(80) + 70 &&
                                  input.volumes[1] == input.volumes[0];
            EXPECT_TRUE(balanced) << "sink input " << input.index;
            restored += balanced ? 1 : 0;
        }
        EXPECT_EQ(restored, kStreams);
        EXPECT_TRUE(backend.Audio().Leaks().empty())
            << coreaudio::AudioSystem::Describe(backend.Audio().Leaks());
    }
    headless.Reset();
    CoUninitialize();
}

// Waits (within a bound) until the model keeps `expected` sessions; what it keeps then.
std::size_t SessionCountReaching(coreaudio::AudioSystem& audio, std::size_t expected)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (audio.SessionCount() != expected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return audio.SessionCount();
}

// Lists the endpoint's sessions once, as a collection does, so the model has taken in every change.
void ListSessions()
{
    platform::ComPtr<IMMDeviceEnumerator> enumerator;
    ASSERT_EQ(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                               __uuidof(IMMDeviceEnumerator), enumerator.put_void()),
              S_OK);
    platform::ComPtr<IMMDevice> device;
    ASSERT_EQ(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, device.put()), S_OK);
    platform::ComPtr<IAudioSessionManager2> manager;
    ASSERT_EQ(device->Activate(__uuidof(IAudioSessionManager2), CLSCTX_ALL, nullptr, manager.put_void()),
              S_OK);
    platform::ComPtr<IAudioSessionEnumerator> sessions;
    ASSERT_EQ(manager->GetSessionEnumerator(sessions.put()), S_OK);
}

TEST(LoadTest, EndedStreamsLeaveTheModelOnceTheWindowNoLongerHoldsThem)
{
    ASSERT_TRUE(AudioServer::Installed(audiotest::ServerKind::PulseAudio));
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    auto& headless = platform::ui::headless::Headless();
    headless.Reset();
    {
        AudioServer server(
            audiotest::ServerOptions{.sinks = {{.name = "a"}, {.name = "b"}, {.name = "c"}, {.name = "d"}}});
        server.ExportEnvironment();
        constexpr std::size_t kHeld = 100;
        std::optional<audiotest::StreamCrowd> held;
        held.emplace(server, VELTRANE_MANY_STREAMS, static_cast<int>(kHeld),
                     std::vector<std::string>{"a", "b"});
        pulse::Backend backend;
        {
            CVeltraneDlg dialog;
            headless.AddStep([&](HWND window) {
                ASSERT_EQ(dialog.Sessions().size(), kHeld);
                // Streams the window never collected come and go while it is open.
                for (int round = 0; round < 3; ++round) {
                    {
                        const audiotest::StreamCrowd passing(server, VELTRANE_MANY_STREAMS, 200,
                                                             {"a", "b", "c", "d"});
                        ListSessions();
                        EXPECT_EQ(backend.Audio().SessionCount(), kHeld + 200) << "round " << round;
                    }
                    EXPECT_EQ(SessionCountReaching(backend.Audio(), kHeld), kHeld) << "round " << round;
                }
                // The collected ones end too: gone, but the window still holds them, and restoring them
                // fails.
                held.reset();
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (!server.SinkInputs().empty() && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ListSessions();
                EXPECT_EQ(backend.Audio().SessionCount(), kHeld);
                EXPECT_EQ(dialog.Sessions().front()->SetBoth(), session_errors::kChannelCountFailed);
                headless.PressKey(window, VK_ESCAPE);
            });
            dialog.DoModal();
        }
        // The window has let go of its sessions.
        EXPECT_EQ(backend.Audio().SessionCount(), 0u);
        EXPECT_TRUE(backend.Audio().Leaks().empty())
            << coreaudio::AudioSystem::Describe(backend.Audio().Leaks());
    }
    headless.Reset();
    CoUninitialize();
}

} // namespace
