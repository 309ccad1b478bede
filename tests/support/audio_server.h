// A private audio server for tests: PulseAudio, or PipeWire with pipewire-pulse and WirePlumber on a
// private D-Bus, in a fresh temporary directory with its own HOME and XDG_RUNTIME_DIR and a unix socket, so
// tests never meet another server on the machine. It also plays streams (pacat copied under the name the
// test wants, so each stream has its own executable name) and reads volumes back with `pactl -f json`.
//
// Every process it starts is stopped by its PID when its owner goes (destructor, or Kill/Stop), and is
// killed by the kernel if the test process dies first. Errors throw std::runtime_error with the server's
// log. Not thread-safe: one test thread uses one server.
#pragma once

#include "tests/support/child_process.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace audiotest {

enum class ServerKind
{
    PulseAudio,
    PipeWire,
};
const char* NameOf(ServerKind kind);

// A null sink the server makes at start (and after a restart).
struct SinkSetup
{
    std::string name;
    std::string description = {};
    unsigned channels = 2;
    std::string channelMap = {}; // empty: the server's default map for the count ("mono" for one channel)
    std::map<std::string, std::string> properties = {};
};

struct ServerOptions
{
    ServerKind kind = ServerKind::PulseAudio;
    std::vector<SinkSetup> sinks = {};
    // PulseAudio: load module-stream-restore (PipeWire's WirePlumber always restores).
    bool streamRestore = false;
};

// A stream to play: pacat under the executable name `binary`.
struct StreamSetup
{
    std::string binary;
    std::string sink;
    unsigned channels = 2;
    std::string channelMap = {}; // "surround-51" for 5.1
    std::string role = {};       // media.role, "event" for a system sound
    std::map<std::string, std::string> properties = {};
};

struct SinkInputInfo
{
    unsigned index = 0;
    std::string sinkName;
    pid_t processId = 0;
    std::string binary;
    std::string role;
    bool corked = false;
    bool muted = false;
    std::vector<std::uint32_t> volumes; // raw pa_volume_t per channel (65536 = 100 %)
};

struct SinkInfo
{
    unsigned index = 0;
    std::string name;
    std::string description;
    std::string state;
    std::vector<std::string> channelMap;
    std::map<std::string, std::string> properties;
};

class AudioServer
{
public:
    // True when the programs of that server are installed.
    static bool Installed(ServerKind kind);

    // Starts the server and returns once it answers and has the sinks.
    explicit AudioServer(ServerOptions options);
    ~AudioServer();
    AudioServer(const AudioServer&) = delete;
    AudioServer& operator=(const AudioServer&) = delete;

    ServerKind Kind() const noexcept { return options.kind; }
    // "unix:/tmp/.../native": the value of PULSE_SERVER.
    const std::string& Address() const noexcept { return address; }
    const std::string& Directory() const noexcept { return directory; }
    // The environment a client of this server runs with: PATH, HOME, XDG_RUNTIME_DIR, PULSE_SERVER, ...
    std::vector<std::string> ClientEnvironment() const;
    // Puts HOME, XDG_RUNTIME_DIR and PULSE_SERVER of this server into this process's environment, so that
    // libpulse inside the test process reaches it; the old values come back when the server goes.
    void ExportEnvironment();

    // Kills every server process at once (SIGKILL), as a crash would.
    void Kill();
    // Starts it again in the same directory (remembered stream volumes survive), with the sinks.
    void Restart();
    bool Running();
    // The server's processes (PipeWire: D-Bus, pipewire, wireplumber, pipewire-pulse).
    std::vector<pid_t> Pids() const;

    // Plays a stream and returns once the server lists it on its sink; the index is its sink input's.
    struct Stream
    {
        testsupport::ChildProcess process;
        unsigned index = 0;
    };
    Stream Play(const StreamSetup& setup);

    // `pactl ARGS...` against this server; throws when it fails or outlasts the bound.
    std::string Pactl(const std::vector<std::string>& args);
    // Makes the sink the default one. PipeWire takes a new sink as a default only once its session
    // manager has taken it up, and until then answers "Not supported": this retries within the bound.
    void SetDefaultSink(const std::string& name);
    std::vector<SinkInputInfo> SinkInputs();
    std::optional<SinkInputInfo> SinkInput(unsigned index);
    std::vector<SinkInfo> Sinks();
    // `pactl set-sink-input-volume INDEX v0 v1 ...` with raw volumes.
    void SetVolumes(unsigned index, const std::vector<std::uint32_t>& volumes);

    // The server's log so far (for a failure message).
    std::string Log() const;

private:
    void Start();
    void LoadSinks();
    void WaitUntilAnswering();
    std::string ProgramCopy(const std::string& binary);

    ServerOptions options;
    std::string directory;
    std::string address;
    std::string busAddress;
    std::vector<testsupport::ChildProcess> processes; // in start order; stopped in reverse
    std::map<std::string, std::optional<std::string>> savedEnvironment;
};

// Values for the tests' assertions: a percentage as a raw volume, and back.
constexpr std::uint32_t kVolumeNorm = 65536;
std::uint32_t Percent(double percent);

} // namespace audiotest
