// The built program as a user meets it: started as a process under a private X server (xcb, no
// window manager) against a private PulseAudio server playing streams of several applications with
// unbalanced channels; its window is found, keys are pressed in it, Escape ends it, and the streams'
// volumes are read back from the server.
#include "tests/support/audio_server.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using audiotest::Percent;
using Volumes = std::vector<std::uint32_t>;

struct Scenario
{
    const char* name;
    std::vector<std::string> keys; // xdotool key names, pressed before Escape
    std::set<std::string> restored;
    friend void PrintTo(const Scenario& s, std::ostream* out) { *out << s.name; }
};

class WindowOverPulseAudio : public testing::TestWithParam<Scenario>
{};

TEST_P(WindowOverPulseAudio, KeysInTheWindowRestoreTheChosenApplicationsStreams)
{
    if (!audiotest::AudioServer::Installed(audiotest::ServerKind::PulseAudio))
        GTEST_FAIL() << "PulseAudio is not installed";
    const Scenario& scenario = GetParam();
    audiotest::AudioServer server(
        {.kind = audiotest::ServerKind::PulseAudio, .sinks = {{.name = "speakers"}, {.name = "headphones"}}});
    struct Played
    {
        std::string binary;
        Volumes before;
        Volumes restored; // what a restore leaves
        audiotest::AudioServer::Stream stream;
    };
    std::vector<Played> played;
    const auto play = [&](audiotest::StreamSetup setup, Volumes before, Volumes restored) {
        auto stream = server.Play(setup);
        server.SetVolumes(stream.index, before);
        played.push_back({setup.binary, std::move(before), std::move(restored), std::move(stream)});
    };
    // The loudest channel stays the level: a restore evens out the balance, not the loudness.
    play({.binary = "player", .sink = "speakers"}, {Percent(30), Percent(80)}, {Percent(80), Percent(80)});
    play({.binary = "player", .sink = "headphones"}, {Percent(60), Percent(20)}, {Percent(60), Percent(60)});
    play({.binary = "browser", .sink = "speakers"}, {Percent(100), Percent(40)},
         {Percent(100), Percent(100)});
    play({.binary = "game", .sink = "headphones"}, {Percent(50), Percent(75)}, {Percent(75), Percent(75)});
    // Left alone: a stream that is not stereo, and the system sounds (not even listed).
    const Volumes surround{Percent(10), Percent(20), Percent(30), Percent(40), Percent(50), Percent(60)};
    play({.binary = "movie", .sink = "speakers", .channels = 6, .channelMap = "surround-51"}, surround,
         surround);
    play({.binary = "chime", .sink = "speakers", .role = "event"}, {Percent(30), Percent(80)},
         {Percent(30), Percent(80)});

    testsupport::XServer x;
    ASSERT_FALSE(x.Display().empty()) << "Xvfb did not start";
    testsupport::TemporaryDirectory runtime;
    std::vector<std::string> environment = server.ClientEnvironment();
    environment.push_back("DISPLAY=" + x.Display());
    environment.push_back("QT_QPA_PLATFORM=xcb");
    const std::vector<std::string> xEnvironment{"DISPLAY=" + x.Display()};

    testsupport::ChildProcess program(VELTRANE_PROGRAM, {}, environment);
    ASSERT_TRUE(program.Started());
    std::string window;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (window.empty() && std::chrono::steady_clock::now() < deadline && program.Running()) {
        window = testsupport::RunTool(
            "/usr/bin/xdotool",
            {"search", "--onlyvisible", "--pid", std::to_string(program.Pid()), "--name", "^Veltrane$"},
            xEnvironment);
        window = window.substr(0, window.find('\n'));
        if (window.empty())
            std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(window.empty()) << "no window titled Veltrane";
    testsupport::RunTool("/usr/bin/xdotool", {"windowfocus", "--sync", window}, xEnvironment);
    std::vector<std::string> keys{"key", "--delay", "50"};
    keys.insert(keys.end(), scenario.keys.begin(), scenario.keys.end());
    keys.push_back("Escape");
    testsupport::RunTool("/usr/bin/xdotool", keys, xEnvironment);
    const auto status = program.Wait(10s);
    ASSERT_TRUE(status.has_value()) << "the program did not end after Escape";
    EXPECT_EQ(*status, 0);

    for (const Played& stream : played) {
        const auto input = server.SinkInput(stream.stream.index);
        ASSERT_TRUE(input.has_value()) << stream.binary;
        const bool restored = scenario.restored.count(stream.binary) != 0;
        EXPECT_EQ(input->volumes, restored ? stream.restored : stream.before) << stream.binary;
    }
}

// The rows are browser, game, movie and player; the list has the focus at start, row 0 selected.
INSTANTIATE_TEST_SUITE_P(
    Keys, WindowOverPulseAudio,
    testing::Values(
        Scenario{"TabToRestoreAllSpace", {"Tab", "Tab", "space"}, {"browser", "game", "player", "movie"}},
        Scenario{"TabToRestoreSpace", {"Tab", "space"}, {"browser"}},
        Scenario{"DownDownDownTabToRestoreSpace", {"Down", "Down", "Down", "Tab", "space"}, {"player"}},
        Scenario{"EscapeAlone", {}, {}}),
    [](const testing::TestParamInfo<Scenario>& param) { return std::string(param.param.name); });

} // namespace
