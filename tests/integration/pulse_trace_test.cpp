// The libpulse backend's own trace points on a real server, decoded with the texts of their source: a
// server lost while connected, one that is not there, one that stops answering; and a job that meets none
// of these traces nothing of the backend. The build describes platform/pulse beside this program.
#include "diagnostics/trace_decoder.h"
#include "platform/audio_service.h"
#include "platform/owners.h"
#include "platform/pulse/pulse_audio.h"
#include "tests/integration/pulse_lookups.h"
#include "tests/support/audio_server.h"
#include "tests/support/server_halt.h"
#include "tests/support/trace_capture.h"
#include "tests/support/trace_frames.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pulse/pulseaudio.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using pulsetest::AwaitLoss;
using pulsetest::Enumerator;
using pulsetest::ListEndpoints;
using pulsetest::SessionManagerOfA;

using audiotest::AudioServer;
using audiotest::ServerKind;
using platform::ComPtr;
using testing::ElementsAre;

// "App LEVEL file:line" of the backend's trace point below the text.
std::string At(const std::string& level, const std::string& text)
{
    const std::string file = "platform/pulse/connection.cpp";
    // Appended rather than std::string + "/" + file, which GCC 12 at -O2 takes for an overflow.
    std::string path = VELTRANE_SOURCE_DIR "/";
    path += file;
    std::ifstream in(path);
    unsigned number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.find("// trace: " + text) != std::string::npos)
            return "App " + level + " " + file + ":" + std::to_string(number + 1);
    }
    return file + ": no such text";
}

class PulseTraceTest : public testing::TestWithParam<ServerKind>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(AudioServer::Installed(GetParam()));
        server = std::make_unique<AudioServer>(
            audiotest::ServerOptions{.kind = GetParam(), .sinks = {{.name = "a", .description = "A"}}});
        server->ExportEnvironment();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        comInitialised = true;
    }
    void TearDown() override
    {
        if (comInitialised)
            CoUninitialize();
    }

    // Every session manager call lists the server's streams afresh, so it meets the server as it is now.
    static HRESULT ListSessions(IAudioSessionManager2& manager)
    {
        ComPtr<IAudioSessionEnumerator> sessions;
        return manager.GetSessionEnumerator(sessions.put());
    }

    // The application provider's trace points so far, decoded: "App LEVEL file:line text".
    static std::vector<std::string> Decoded(const tracetest::TraceCapture& trace)
    {
        diagnostics::TraceDecoder decoder;
        std::vector<std::string> lines;
        for (const auto& frame : tracetest::FramesOf(trace, 0, 7)) {
            const auto line = decoder.Decode(frame);
            if (!line || line->find(" enabled ") != std::string::npos ||
                line->find(" module ") != std::string::npos || line->find(" App ") == std::string::npos)
                continue;
            lines.push_back(line->substr(line->find(" App ") + 1));
        }
        EXPECT_TRUE(decoder.TakeNotes().empty());
        return lines;
    }

    std::unique_ptr<AudioServer> server;
    bool comInitialised = false;
};

TEST_P(PulseTraceTest, AJobThatMeetsNoFaultTracesNothingOfTheBackend)
{
    auto player = server->Play({.binary = "player", .sink = "a"});
    pulse::Backend backend;
    tracetest::TraceCapture trace;
    {
        const ComPtr<IAudioSessionManager2> manager = SessionManagerOfA();
        ASSERT_TRUE(manager);
        ComPtr<IAudioSessionEnumerator> sessions;
        ASSERT_EQ(manager->GetSessionEnumerator(sessions.put()), S_OK);
        ComPtr<IAudioSessionControl> control;
        ASSERT_EQ(sessions->GetSession(0, control.put()), S_OK);
        AudioSessionState state{};
        EXPECT_EQ(control->GetState(&state), S_OK);
        ComPtr<ISimpleAudioVolume> volume;
        ASSERT_EQ(control->QueryInterface(__uuidof(ISimpleAudioVolume), volume.put_void()), S_OK);
        EXPECT_EQ(volume->SetMasterVolume(0.5f, nullptr), S_OK);
        EXPECT_EQ(volume->SetMute(TRUE, nullptr), S_OK);
        EXPECT_EQ(volume->SetMute(FALSE, nullptr), S_OK);
    }
    backend.Audio().WaitForDeliveries();
    EXPECT_THAT(Decoded(trace), testing::IsEmpty());
}

TEST_P(PulseTraceTest, AServerLostWhileConnectedIsToldOnceWithLibpulsesError)
{
    pulse::Backend backend;
    const ComPtr<IAudioSessionManager2> manager = SessionManagerOfA();
    ASSERT_TRUE(manager);
    tracetest::TraceCapture trace;
    server->Kill();
    AwaitLoss(backend); // else the lookup's listing just before may rightly answer the first list
    EXPECT_EQ(ListSessions(*manager.get()), AUDCLNT_E_SERVICE_NOT_RUNNING);
    EXPECT_EQ(ListSessions(*manager.get()), AUDCLNT_E_SERVICE_NOT_RUNNING);
    EXPECT_THAT(Decoded(trace), ElementsAre(At("ERROR", "the connection to the audio server was lost") +
                                            " the connection to the audio server was lost: libpulse error " +
                                            std::to_string(PA_ERR_CONNECTIONTERMINATED)));
}

TEST_P(PulseTraceTest, NoServerToConnectToIsToldOnceForEachTry)
{
    server->Kill(); // its socket path is now a name that nothing answers
    pulse::Backend backend;
    tracetest::TraceCapture trace;
    EXPECT_EQ(ListEndpoints(), AUDCLNT_E_SERVICE_NOT_RUNNING);
    EXPECT_EQ(ListEndpoints(), AUDCLNT_E_SERVICE_NOT_RUNNING); // lost: not tried again
    const std::string refused = At("ERROR", "connecting to the audio server failed") +
                                " connecting to the audio server failed: libpulse error " +
                                std::to_string(PA_ERR_CONNECTIONREFUSED);
    EXPECT_THAT(Decoded(trace), ElementsAre(refused));
    platform::ReconnectAudioService();
    EXPECT_EQ(ListEndpoints(), AUDCLNT_E_SERVICE_NOT_RUNNING);
    EXPECT_THAT(Decoded(trace), ElementsAre(refused, refused));
}

// PulseAudio only, as in the fault tests: one server is enough to show the bound, which the case costs.
class PulseAudioTraceTest : public PulseTraceTest
{};

TEST_P(PulseAudioTraceTest, AServerThatStopsAnsweringIsToldOnceWithTheRequestAndTheTimeWaited)
{
    pulse::Backend backend;
    const ComPtr<IAudioSessionManager2> manager = SessionManagerOfA();
    ASSERT_TRUE(manager);
    // The lookup's listing answers one enumeration of a; the next one asks the server.
    ASSERT_EQ(ListSessions(*manager.get()), S_OK);
    audiotest::ServerHalt halt(server->Pids());
    tracetest::TraceCapture trace;
    halt.Stop();
    EXPECT_EQ(ListSessions(*manager.get()), AUDCLNT_E_SERVICE_NOT_RUNNING);
    EXPECT_EQ(ListSessions(*manager.get()), AUDCLNT_E_SERVICE_NOT_RUNNING); // given up: not waited on again
    halt.Continue();

    const std::vector<std::string> lines = Decoded(trace);
    ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
    const std::string told = At("ERROR", "the audio server did not answer") +
                             " the audio server did not answer \"sink input list\" within ";
    ASSERT_TRUE(lines[0].starts_with(told) && lines[0].ends_with(" ms")) << lines[0];
    const std::string waited = lines[0].substr(told.size(), lines[0].size() - told.size() - 3);
    ASSERT_TRUE(!waited.empty() && waited.find_first_not_of("0123456789") == std::string::npos) << lines[0];
    const auto bound = static_cast<int>(pulse::kServerBound.count());
    EXPECT_NEAR(std::stoi(waited), bound, bound / 4) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(Servers, PulseTraceTest,
                         ::testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire),
                         [](const auto& param) { return std::string(audiotest::NameOf(param.param)); });
INSTANTIATE_TEST_SUITE_P(Servers, PulseAudioTraceTest, ::testing::Values(ServerKind::PulseAudio),
                         [](const auto& param) { return std::string(audiotest::NameOf(param.param)); });

} // namespace
