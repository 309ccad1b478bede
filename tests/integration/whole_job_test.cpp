// The whole job on a real server: the system's own dialog, on the headless backend, lists the streams of a
// private PulseAudio or PipeWire server through the libpulse backend, restores one row and then the rest,
// and pactl reads the result back. Stereo streams end balanced at their louder level; mono and 5.1 streams
// and the system-sounds stream stay as they were. A restored stream started again comes back balanced.
#include "app/veltrane_dlg.h"
#include "platform/pulse/pulse_audio.h"
#include "platform/ui/headless/headless_backend.h"
#include "tests/support/audio_server.h"
#include "tests/support/child_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

using audiotest::AudioServer;
using audiotest::Percent;
using audiotest::ServerKind;
using ::testing::ElementsAre;
using Raw = std::vector<std::uint32_t>;
using namespace std::chrono_literals;

// Volumes read back may differ from the ones set by a raw unit or two (PipeWire keeps floats).
::testing::Matcher<Raw> Near(Raw expected)
{
    std::vector<::testing::Matcher<std::uint32_t>> each;
    for (const auto value : expected)
        each.push_back(
            ::testing::AllOf(::testing::Ge(value - std::min(value, 70u)), ::testing::Le(value + 70u)));
    return ::testing::ElementsAreArray(each);
}

class WholeJobTest : public ::testing::TestWithParam<ServerKind>
{
protected:
    using HeadlessBackend = platform::ui::headless::HeadlessBackend;

    void SetUp() override
    {
        ASSERT_TRUE(AudioServer::Installed(GetParam()));
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        comInitialised = true;
        headless.Reset();
    }
    void TearDown() override
    {
        headless.Reset();
        if (comInitialised)
            CoUninitialize();
    }

    std::unique_ptr<AudioServer> Start(bool streamRestore = false)
    {
        auto server = std::make_unique<AudioServer>(
            audiotest::ServerOptions{.kind = GetParam(),
                                     .sinks = {{.name = "speakers", .description = "Speakers"},
                                               {.name = "headphones", .description = "Headphones"},
                                               {.name = "mono", .description = "Mono", .channels = 1}},
                                     .streamRestore = streamRestore});
        server->SetDefaultSink("speakers");
        server->ExportEnvironment();
        return server;
    }

    // Runs the dialog; body runs inside its modal loop, then Escape closes it.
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
    int RowOf(HWND window, const WString& name) const
    {
        const auto rows = Rows(window);
        const auto found = std::find(rows.begin(), rows.end(), name);
        return found == rows.end() ? -1 : static_cast<int>(found - rows.begin());
    }

    HeadlessBackend& headless = platform::ui::headless::Headless();
    bool comInitialised = false;
};

TEST_P(WholeJobTest, ListsTheStreamsRestoresOneRowThenTheRestAndLeavesWhatItMustAlone)
{
    auto server = Start();
    auto player = server->Play({.binary = "player", .sink = "speakers"});
    auto player2 = server->Play({.binary = "player", .sink = "headphones"});
    auto browser = server->Play({.binary = "browser", .sink = "speakers"});
    auto mono = server->Play({.binary = "mono-app", .sink = "speakers", .channels = 1});
    auto surround = server->Play(
        {.binary = "surround", .sink = "headphones", .channels = 6, .channelMap = "surround-51"});
    auto onMonoSink = server->Play({.binary = "radio", .sink = "mono", .channels = 1});
    auto beeper = server->Play({.binary = "beeper", .sink = "speakers", .role = "event"});

    server->SetVolumes(player.index, {Percent(30), Percent(80)});
    server->SetVolumes(player2.index, {Percent(60), Percent(20)});
    server->SetVolumes(browser.index, {Percent(10), Percent(50)});
    server->SetVolumes(mono.index, {Percent(40)});
    const Raw surroundVolumes = {Percent(10), Percent(90), Percent(20),
                                 Percent(30), Percent(40), Percent(50)};
    server->SetVolumes(surround.index, surroundVolumes);
    server->SetVolumes(onMonoSink.index, {Percent(45)});
    server->SetVolumes(beeper.index, {Percent(20), Percent(70)});

    pulse::Backend backend;
    Run([&](CVeltraneDlg& dialog, HWND window) {
        EXPECT_THAT(Rows(window), ElementsAre(u"browser", u"mono-app", u"player", u"radio", u"surround"));
        EXPECT_EQ(dialog.Sessions().size(), 6u);

        // Restore of one row: both streams of that name, on two sinks; nothing else.
        const int row = RowOf(window, u"player");
        ASSERT_GE(row, 0);
        ASSERT_TRUE(headless.SelectRow(headless.Control(window, IDC_PROCESS_LIST), row));
        ASSERT_TRUE(headless.Click(headless.Control(window, IDC_RESTORE)));
        EXPECT_THAT(Rows(window), ElementsAre(u"browser", u"mono-app", u"radio", u"surround"));
        EXPECT_THAT(server->SinkInput(player.index)->volumes, Near({Percent(80), Percent(80)}));
        EXPECT_THAT(server->SinkInput(player2.index)->volumes, Near({Percent(60), Percent(60)}));
        EXPECT_THAT(server->SinkInput(browser.index)->volumes, Near({Percent(10), Percent(50)}));

        ASSERT_TRUE(headless.Click(headless.Control(window, IDC_RESTORE_ALL)));
        EXPECT_TRUE(Rows(window).empty());
    });

    EXPECT_THAT(server->SinkInput(browser.index)->volumes, Near({Percent(50), Percent(50)}));
    EXPECT_THAT(server->SinkInput(mono.index)->volumes, Near({Percent(40)}));
    EXPECT_THAT(server->SinkInput(surround.index)->volumes, Near(surroundVolumes));
    EXPECT_THAT(server->SinkInput(onMonoSink.index)->volumes, Near({Percent(45)}));
    EXPECT_THAT(server->SinkInput(beeper.index)->volumes, Near({Percent(20), Percent(70)}));
    EXPECT_THAT(backend.Audio().Leaks(), ::testing::IsEmpty())
        << coreaudio::AudioSystem::Describe(backend.Audio().Leaks());
}

TEST_P(WholeJobTest, TheServerRemembersTheRestoredBalanceForTheNextStreamOfThatApplication)
{
    auto server = Start(/*streamRestore*/ true);
    auto remembered = [&](const std::string& binary) {
        auto stream = server->Play({.binary = binary, .sink = "speakers"});
        return server->SinkInput(stream.index)->volumes;
    };
    {
        auto player = server->Play({.binary = "player", .sink = "speakers"});
        auto other = server->Play({.binary = "other", .sink = "speakers"});
        server->SetVolumes(player.index, {Percent(30), Percent(80)});
        server->SetVolumes(other.index, {Percent(30), Percent(80)});
        pulse::Backend backend;
        Run([&](CVeltraneDlg&, HWND window) {
            const int row = RowOf(window, u"player");
            ASSERT_GE(row, 0);
            ASSERT_TRUE(headless.SelectRow(headless.Control(window, IDC_PROCESS_LIST), row));
            ASSERT_TRUE(headless.Click(headless.Control(window, IDC_RESTORE)));
        });
        ASSERT_THAT(server->SinkInput(player.index)->volumes, Near({Percent(80), Percent(80)}));
        // WirePlumber writes its state a moment after the change.
        std::this_thread::sleep_for(GetParam() == ServerKind::PipeWire ? 1500ms : 100ms);
    }
    // The stream that was restored comes back balanced; the one that was not keeps its imbalance, which
    // shows that the server remembers at all.
    EXPECT_THAT(remembered("player"), Near({Percent(80), Percent(80)}));
    EXPECT_THAT(remembered("other"), Near({Percent(30), Percent(80)}));
}

// Another client changes streams the dialog has listed and has its answer just before Restore: each is
// set to the loudest channel the server has then, not to the one the dialog saw when it listed (louder
// or quieter than now), and a stream left alone to its own.
TEST_P(WholeJobTest, RestoreKeepsTheLoudestChannelOfAChangeAnotherClientMadeJustBefore)
{
    auto server = Start();
    struct Case
    {
        const char* binary;
        Raw listed;
        Raw changed; // empty: left alone
        Raw restored;
    };
    const std::vector<Case> cases = {
        {"single", {Percent(30), Percent(80)}, {Percent(95), Percent(20)}, {Percent(95), Percent(95)}},
        {"louder", {Percent(30), Percent(80)}, {Percent(20), Percent(90)}, {Percent(90), Percent(90)}},
        {"quieter", {Percent(30), Percent(80)}, {Percent(40), Percent(10)}, {Percent(40), Percent(40)}},
        {"louder2", {Percent(60), Percent(20)}, {Percent(10), Percent(70)}, {Percent(70), Percent(70)}},
        {"alone", {Percent(60), Percent(20)}, {}, {Percent(60), Percent(60)}},
    };
    std::vector<AudioServer::Stream> streams;
    for (const Case& c : cases) {
        streams.push_back(server->Play({.binary = c.binary, .sink = "speakers"}));
        server->SetVolumes(streams.back().index, c.listed);
    }
    // Another application's client, in a process of its own (two libpulse clients in one process confuse
    // the thread sanitizer): it has set the levels when it says so.
    testsupport::ChildProcess client(VELTRANE_SET_VOLUMES, {}, server->ClientEnvironment());
    ASSERT_EQ(client.ReadLine(), "ready");
    struct
    {
        testsupport::ChildProcess& process;
        void SetVolumes(const std::vector<unsigned>& indexes, const std::vector<std::uint32_t>& volumes)
        {
            for (const unsigned index : indexes) {
                std::string line = std::to_string(index);
                for (const std::uint32_t volume : volumes)
                    line += ' ' + std::to_string(volume);
                ASSERT_TRUE(process.Send(line));
                ASSERT_EQ(process.ReadLine(), "set");
            }
        }
    } other{client};
    pulse::Backend backend;
    Run([&](CVeltraneDlg&, HWND window) {
        // One row at once after the change, then the others changed together and Restore All at once.
        other.SetVolumes({streams[0].index}, cases[0].changed);
        const int row = RowOf(window, u"single");
        ASSERT_GE(row, 0);
        ASSERT_TRUE(headless.SelectRow(headless.Control(window, IDC_PROCESS_LIST), row));
        ASSERT_TRUE(headless.Click(headless.Control(window, IDC_RESTORE)));
        for (std::size_t i = 1; i < cases.size(); ++i) {
            if (!cases[i].changed.empty())
                other.SetVolumes({streams[i].index}, cases[i].changed);
        }
        ASSERT_TRUE(headless.Click(headless.Control(window, IDC_RESTORE_ALL)));
    });
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_THAT(server->SinkInput(streams[i].index)->volumes, Near(cases[i].restored)) << cases[i].binary;
}

INSTANTIATE_TEST_SUITE_P(Servers, WholeJobTest,
                         ::testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire),
                         [](const auto& param) { return std::string(audiotest::NameOf(param.param)); });

} // namespace
