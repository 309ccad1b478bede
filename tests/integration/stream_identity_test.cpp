// Whose a stream is, on private real servers: a PipeWire-native client, whose stream carries no process
// of its own, and clients in PID namespaces of their own, which report a pid that means another process
// here. Each stream is named after its own process or left unidentified, and restoring one by name
// touches no other. veltranectl runs as a program.
#include "tests/support/audio_server.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace {

using audiotest::AudioServer;
using audiotest::ServerKind;
using namespace std::chrono_literals;
using nlohmann::json;

// Two minutes of 8 kHz stereo silence: long enough for any test, small enough to write at once.
void WriteSilence(const std::string& path)
{
    constexpr std::uint32_t kRate = 8000;
    constexpr std::uint32_t kBytes = kRate * 4 * 120;
    auto le32 = [](std::uint32_t v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    auto le16 = [](std::uint16_t v) {
        return std::string{char(v), char(v >> 8)};
    };
    std::ofstream file(path, std::ios::binary);
    file << "RIFF" << le32(36 + kBytes) << "WAVEfmt " << le32(16) << le16(1) << le16(2) << le32(kRate)
         << le32(kRate * 4) << le16(4) << le16(16) << "data" << le32(kBytes);
    file << std::string(kBytes, '\0');
}

class StreamIdentityTest : public ::testing::TestWithParam<ServerKind>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(AudioServer::Installed(GetParam())) << "server not installed";
        server.emplace(audiotest::ServerOptions{.kind = GetParam(),
                                                .sinks = {{.name = "speakers", .description = "Speakers"}}});
        bin = server->Directory() + "/identity-bin";
        std::filesystem::create_directories(bin);
    }

    json List()
    {
        testsupport::ChildProcess child(VELTRANECTL_PATH, {"list", "--json"}, server->ClientEnvironment());
        const std::string out = child.ReadAll();
        EXPECT_EQ(child.Wait(), 0) << out;
        return json::parse(out);
    }

    // Polls until the server lists n streams (PipeWire may list a stream a moment after it starts).
    void WaitForStreams(std::size_t n)
    {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (server->SinkInputs().size() < n && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        ASSERT_EQ(server->SinkInputs().size(), n) << server->Log();
    }

    // A copy of pacat named `name`, started in a PID namespace of its own (as a Flatpak application runs):
    // it reports its pid there. Returns once the server lists its stream, which is then off balance.
    struct Sandboxed
    {
        testsupport::ChildProcess unshare;
        pid_t pid = 0; // the player's pid here
        unsigned index = 0;
    };
    Sandboxed PlaySandboxed(const std::string& name)
    {
        const std::string player = bin + "/" + name;
        if (!std::filesystem::exists(player))
            std::filesystem::copy_file("/usr/bin/pacat", player);
        Sandboxed sandboxed{testsupport::ChildProcess::Logged(
            {"/usr/bin/unshare", "--user", "--map-root-user", "--pid", "--fork", "--mount-proc",
             "--kill-child", player, "--playback", "--raw", "--format=s16le", "--rate=44100",
             "--device=speakers", "--channels=2"},
            server->ClientEnvironment(), bin + "/" + name + "-" + std::to_string(sandboxes++) + ".log",
            "/dev/zero")};
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            std::ifstream children("/proc/" + std::to_string(sandboxed.unshare.Pid()) + "/task/" +
                                   std::to_string(sandboxed.unshare.Pid()) + "/children");
            if (!(children >> sandboxed.pid))
                sandboxed.pid = 0;
            for (const auto& input : server->SinkInputs()) {
                if (sandboxed.pid != 0 && input.binary == name && input.processId != sandboxed.pid &&
                    !known.contains(input.index)) {
                    known.insert(input.index);
                    sandboxed.index = input.index;
                    server->SetVolumes(input.index, {audiotest::Percent(30), audiotest::Percent(80)});
                    return sandboxed;
                }
            }
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "the sandboxed " << name << " never played: " << server->Log();
        return sandboxed;
    }

    bool Balanced(unsigned index)
    {
        const auto volumes = server->SinkInput(index).value().volumes;
        return volumes.size() == 2 && volumes[0] == volumes[1];
    }

    // "name:pid" for every listed session, sorted.
    std::multiset<std::string> Named()
    {
        std::multiset<std::string> named;
        for (const json& entry : List())
            named.insert(entry["processName"].get<std::string>() + ":" +
                         std::to_string(entry["processId"].get<long>()));
        return named;
    }

    std::optional<AudioServer> server;
    std::string bin;
    std::set<unsigned> known;
    int sandboxes = 0;
};

TEST_P(StreamIdentityTest, APipeWireNativeStreamIsNamedAfterItsOwnExecutable)
{
    if (GetParam() != ServerKind::PipeWire)
        GTEST_SKIP() << "a PipeWire-native client needs PipeWire";
    const std::string player = bin + "/nativeplayer";
    std::filesystem::copy_file("/usr/bin/pw-cat", player);
    const std::string sound = server->Directory() + "/silence.wav";
    WriteSilence(sound);
    auto native =
        testsupport::ChildProcess::Logged({player, "--playback", "--target=speakers", sound},
                                          server->ClientEnvironment(), server->Directory() + "/pw.log");
    WaitForStreams(1);
    ASSERT_EQ(server->SinkInputs().front().processId, 0) << "the stream now carries its process itself";

    const json listed = List();
    ASSERT_EQ(listed.size(), 1u) << listed.dump(2);
    EXPECT_EQ(listed[0]["processName"], "nativeplayer");
    EXPECT_EQ(listed[0]["processId"], native.Pid());
}

// Each sandbox reports pid 1, which here is another process: each is named after its own process when
// exactly one sandboxed process has its binary's name, left unidentified when two have, and never named
// after this machine's process 1.
TEST_P(StreamIdentityTest, SandboxedPlayersAreNamedAfterTheirOwnProcessOrLeftUnidentified)
{
    // Names of this run's own: sandboxes of another test running at the same time also say pid 1. They
    // must differ within 15 bytes, where the kernel cuts a comm (a pid has at most 7 digits).
    const std::string player = "splay-" + std::to_string(::getpid());
    const std::string radio = "sradio-" + std::to_string(::getpid());
    auto first = PlaySandboxed(player);
    auto second = PlaySandboxed(radio);
    auto plain = server->Play({.binary = "player", .sink = "speakers"});
    server->SetVolumes(plain.index, {audiotest::Percent(30), audiotest::Percent(80)});
    EXPECT_EQ(Named(), (std::multiset<std::string>{"player:" + std::to_string(plain.process.Pid()),
                                                   player + ":" + std::to_string(first.pid),
                                                   radio + ":" + std::to_string(second.pid)}));

    testsupport::ChildProcess restore(VELTRANECTL_PATH, {"restore", player}, server->ClientEnvironment());
    restore.ReadAll();
    EXPECT_EQ(restore.Wait(), 0);
    EXPECT_TRUE(Balanced(first.index));
    EXPECT_FALSE(Balanced(second.index));
    EXPECT_FALSE(Balanced(plain.index));

    // A second sandbox of the same program: which of the two said pid 1 cannot be told, so neither is
    // named, and the one already named is unnamed with it.
    auto twin = PlaySandboxed(radio);
    const std::multiset<std::string> named = Named();
    EXPECT_EQ(named, (std::multiset<std::string>{":0", ":0", "player:" + std::to_string(plain.process.Pid()),
                                                 player + ":" + std::to_string(first.pid)}))
        << "no session is named after this machine's process 1";
}

INSTANTIATE_TEST_SUITE_P(Servers, StreamIdentityTest,
                         ::testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire),
                         [](const auto& param) { return std::string(audiotest::NameOf(param.param)); });

} // namespace
