// The private audio server that the real-server tests stand on: it starts with the sinks asked for, plays
// streams under their own names, reads volumes back, survives a restart, and leaves no process behind.
#include "tests/support/audio_server.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace {

using audiotest::AudioServer;
using audiotest::Percent;
using audiotest::ServerKind;

// The sinks differ in channel count so that the tests can tell them apart: "speakers" leaves the
// count out and is expected to be stereo, while "mono" asks for one channel.
audiotest::ServerOptions TwoSinks(ServerKind kind)
{
    return {.kind = kind,
            .sinks = {{.name = "speakers", .description = "Speakers"},
                      {.name = "mono", .description = "Mono sink", .channels = 1}}};
}

// Signal 0 delivers nothing and only asks whether the pid exists. A refusal such as EPERM still
// means a process is there, so ESRCH alone counts as gone. A child that has exited but was not
// waited for also counts as alive.
bool Alive(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

class AudioServerTest : public ::testing::TestWithParam<ServerKind>
{
protected:
    // A missing server fails the test instead of skipping it, and the fatal failure here keeps the
    // test body from running.
    void SetUp() override { ASSERT_TRUE(AudioServer::Installed(GetParam())) << "server not installed"; }
};

TEST_P(AudioServerTest, StartsWithTheSinksAskedFor)
{
    AudioServer server(TwoSinks(GetParam()));
    const auto sinks = server.Sinks();
    // The result is an iterator that may be the end, so both names are asserted before anything is
    // dereferenced.
    auto find = [&](const std::string& name) {
        return std::find_if(sinks.begin(), sinks.end(), [&](const auto& sink) { return sink.name == name; });
    };
    ASSERT_NE(find("speakers"), sinks.end());
    ASSERT_NE(find("mono"), sinks.end());
    EXPECT_EQ(find("speakers")->description, "Speakers");
    EXPECT_EQ(find("speakers")->channelMap, (std::vector<std::string>{"front-left", "front-right"}));
    EXPECT_EQ(find("mono")->channelMap, (std::vector<std::string>{"mono"}));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the socket must lie in the server's own directory.
    EXPECT_EQ(server.Address().rfind("unix:" + server.Directory(), 0), 0u);
}

TEST_P(AudioServerTest, PlaysStreamsUnderTheirOwnNamesAndReadsVolumesBack)
{
    AudioServer server(TwoSinks(GetParam()));
    auto player = server.Play({.binary = "player", .sink = "speakers"});
    auto beeper = server.Play({.binary = "beeper", .sink = "mono", .channels = 1, .role = "event"});

    const auto first = server.SinkInput(player.index);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->binary, "player");
    EXPECT_EQ(first->processId, player.process.Pid());
    EXPECT_EQ(first->sinkName, "speakers");
    EXPECT_EQ(first->volumes.size(), 2u);

    const auto second = server.SinkInput(beeper.index);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->binary, "beeper");
    EXPECT_EQ(second->role, "event");
    EXPECT_EQ(second->volumes.size(), 1u);

    // The two channels get different values, so swapped or averaged volumes would not pass.
    server.SetVolumes(player.index, {Percent(30), Percent(80)});
    EXPECT_EQ(server.SinkInput(player.index)->volumes,
              (std::vector<std::uint32_t>{Percent(30), Percent(80)}));

    player.process.Stop();
    EXPECT_FALSE(player.process.Running());
}

TEST_P(AudioServerTest, AKilledServerStopsAnsweringAndARestartBringsItBackWithItsSinks)
{
    AudioServer server(TwoSinks(GetParam()));
    server.Kill();
    EXPECT_FALSE(server.Running());
    // A dead server must show as an exception, not as empty output.
    EXPECT_THROW(server.Pactl({"info"}), std::runtime_error);
    server.Restart();
    EXPECT_TRUE(server.Running());
    EXPECT_EQ(server.Sinks().size(), 2u);
}

TEST_P(AudioServerTest, LeavesNoProcessAndNoDirectoryBehind)
{
    // These outlive the inner scope, because the checks run after the server's destructor.
    std::vector<pid_t> pids;
    std::string directory;
    {
        AudioServer server(TwoSinks(GetParam()));
        directory = server.Directory();
        auto stream = server.Play({.binary = "player", .sink = "speakers"});
        pids.push_back(stream.process.Pid());
        const std::string info = server.Pactl({"info"});
        EXPECT_NE(info.find("Server Name"), std::string::npos);
        // The server's pids have to be gathered while it still runs; the stream's own pid is added
        // separately above.
        const auto serverPids = server.Pids();
        pids.insert(pids.end(), serverPids.begin(), serverPids.end());
        stream.process.Kill();
    }
    for (const pid_t pid : pids)
        EXPECT_FALSE(Alive(pid)) << pid;
    EXPECT_FALSE(std::filesystem::exists(directory));
}

TEST_P(AudioServerTest, ExportsItsAddressAndGivesTheOldEnvironmentBack)
{
    ::setenv("PULSE_SERVER", "unix:/nonexistent", 1);
    {
        // The variable is already set when the server is built, so the end of this scope must
        // bring back that value, not merely unset it.
        AudioServer server(TwoSinks(GetParam()));
        server.ExportEnvironment();
        EXPECT_EQ(std::string(std::getenv("PULSE_SERVER")), server.Address());
    }
    EXPECT_EQ(std::string(std::getenv("PULSE_SERVER")), "unix:/nonexistent");
    ::unsetenv("PULSE_SERVER");
}

INSTANTIATE_TEST_SUITE_P(Servers, AudioServerTest,
                         ::testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire),
                         [](const auto& param) { return std::string(audiotest::NameOf(param.param)); });

} // namespace
