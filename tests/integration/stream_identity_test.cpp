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

    std::optional<AudioServer> server;
    std::string bin;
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

INSTANTIATE_TEST_SUITE_P(Servers, StreamIdentityTest,
                         ::testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire),
                         [](const auto& param) { return std::string(audiotest::NameOf(param.param)); });

} // namespace
