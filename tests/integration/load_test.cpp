// 500 streams of one client on a private PulseAudio server: collection lists every one of them and
// Restore All restores every one, without a failure on the way.
#include "app/veltrane_dlg.h"
#include "platform/pulse/pulse_audio.h"
#include "platform/ui/headless/headless_backend.h"
#include "tests/support/stream_crowd.h"

#include <gtest/gtest.h>

#include <filesystem>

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
        // The address has to be in the environment before the backend exists, since libpulse takes
        // its default server from there.
        server.ExportEnvironment();
        constexpr int kStreams = 500;
        const audiotest::StreamCrowd crowd(server, VELTRANE_MANY_STREAMS, kStreams, {"a", "b", "c", "d"});
        pulse::Backend backend;
        CVeltraneDlg dialog;
        // The step is queued first and runs inside DoModal, where Escape ends the dialog.
        headless.AddStep([&](HWND window) {
            EXPECT_EQ(dialog.Sessions().size(), static_cast<std::size_t>(kStreams));
            const auto& rows = headless.Window(headless.Control(window, IDC_PROCESS_LIST))->list->Rows();
            // All 500 sessions belong to one process, so they share a single row.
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
            // The size test comes first to guard the indexing, and 70 is added on the left to
            // avoid unsigned subtraction. Both channels at Percent(80) - 70 pass; Percent(80)
            // beside Percent(80) - 1 fails, because the channels must be equal.
            const bool balanced = input.volumes.size() == 2 && input.volumes[0] + 70 >= Percent(80) &&
                                  input.volumes[0] <= Percent(80) + 70 &&
                                  input.volumes[1] == input.volumes[0];
            EXPECT_TRUE(balanced) << "sink input " << input.index;
            restored += balanced ? 1 : 0;
        }
        // The loop passes over streams that are absent, so only this count reveals a lost one.
        EXPECT_EQ(restored, kStreams);
        EXPECT_TRUE(backend.Audio().Leaks().empty()) << fake::AudioSystem::Describe(backend.Audio().Leaks());
    }
    // Dialog, backend, crowd and server are destroyed by now, in that order, before COM is closed.
    headless.Reset();
    CoUninitialize();
}

} // namespace
