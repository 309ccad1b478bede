/*
 * Runs a private PulseAudio or PipeWire server for tests, with its sockets, home, logs and program
 * copies under one temporary directory. Construction starts the daemons in dependency order, waits
 * until pactl gets an answer, then loads the configured null sinks and waits for them to be
 * listed. From then on, control and inspection go through short-lived pactl processes, whose JSON
 * listings become plain structs, while playback streams are renamed copies of pacat matched to the
 * server's list by process id. Because server changes show up late, most operations poll against a
 * deadline and throw std::runtime_error when it passes.
 */
#include "tests/support/audio_server.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace audiotest {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long the server gets to answer, and a pactl call to finish.
constexpr auto kStartBound = 10s;
// The retry loops check their own deadline only after a call has failed, so one that starts just
// before the start bound can overrun it by up to this much.
constexpr auto kCallBound = 5s;

// A missing or unreadable file gives an empty string rather than an error, so the callers can put
// a log into an exception message without checking that it exists.
std::string ReadFile(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Any stat failure counts as absent, including a path that may not be searched.
bool Exists(const std::string& path)
{
    struct stat info
    {};
    return ::stat(path.c_str(), &info) == 0;
}

// Polls for the path to exist and no more; for a socket this shows that it was bound, not that
// requests are answered. PulseAudio-level readiness is left to WaitUntilAnswering.
void WaitFor(const std::string& path, const char* what)
{
    const auto deadline = Clock::now() + kStartBound;
    while (!Exists(path)) {
        if (Clock::now() > deadline)
            throw std::runtime_error(std::string(what) + " did not appear: " + path);
        std::this_thread::sleep_for(5ms);
    }
}

// Nothing is escaped, so the value must not contain a single quote itself.
std::string Quoted(const std::string& value)
{
    return "'" + value + "'";
}

// Accepts a JSON number or a numeric string, so 7 and "7" both give 7. Other types, null among
// them, give 0, while a string that does not begin with a number makes std::stoul throw.
unsigned ToUnsigned(const nlohmann::json& value)
{
    if (value.is_number())
        return value.get<unsigned>();
    if (value.is_string())
        return static_cast<unsigned>(std::stoul(value.get<std::string>()));
    return 0;
}

// A missing "properties" object, a missing key and a value that is not a string all come back as
// an empty string, so callers cannot tell them apart.
std::string PropertyOf(const nlohmann::json& object, const char* key)
{
    const auto properties = object.find("properties");
    if (properties == object.end())
        return {};
    const auto found = properties->find(key);
    return found != properties->end() && found->is_string() ? found->get<std::string>() : std::string();
}

} // namespace

const char* NameOf(ServerKind kind)
{
    return kind == ServerKind::PulseAudio ? "PulseAudio" : "PipeWire";
}

// Rounds to the nearest step instead of truncating: 100 gives kVolumeNorm itself and 50 gives half
// of it. A negative percentage has no meaningful result in the unsigned type.
std::uint32_t Percent(double percent)
{
    return static_cast<std::uint32_t>(std::lround(percent * kVolumeNorm / 100.0));
}

// --- AudioServer

bool AudioServer::Installed(ServerKind kind)
{
    if (!Exists("/usr/bin/pactl") || !Exists("/usr/bin/pacat"))
        return false;
    if (kind == ServerKind::PulseAudio)
        return Exists("/usr/bin/pulseaudio");
    return Exists("/usr/bin/pipewire") && Exists("/usr/bin/pipewire-pulse") &&
           Exists("/usr/bin/wireplumber") && Exists("/usr/bin/dbus-daemon");
}

// The directory and both addresses are fixed here once, and Start reuses them on each restart, so
// clients can reconnect to the same place.
AudioServer::AudioServer(ServerOptions serverOptions) : options(std::move(serverOptions))
{
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/veltrane-audio-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    directory = pattern;
    for (const char* sub : {"/home", "/xdg", "/bin"})
        ::mkdir((directory + sub).c_str(), 0700);
    // The PulseAudio socket path is passed to the daemon explicitly, but pipewire-pulse picks its
    // own, pulse/native below XDG_RUNTIME_DIR, so the address has to follow that layout.
    address = options.kind == ServerKind::PulseAudio ? "unix:" + directory + "/native"
                                                     : "unix:" + directory + "/xdg/pulse/native";
    busAddress = "unix:path=" + directory + "/bus";
    // A constructor that throws never gets its destructor run, so the daemons already started and
    // the directory must be cleaned up here. The processes go first, so that they are not still
    // writing files while the tree is removed.
    try {
        Start();
    } catch (...) {
        const std::string log = Log();
        processes.clear();
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
        throw;
    }
}

AudioServer::~AudioServer()
{
    // Popping from the back ends the daemons in reverse start order, so dependants such as
    // pipewire-pulse go before pipewire and the bus; destroying the vector as a whole promises no
    // such order.
    while (!processes.empty())
        processes.pop_back();
    // Only names that ExportEnvironment touched are here. A nullopt means the variable was unset
    // before, so it is removed again instead of being left as an empty string.
    for (const auto& [name, value] : savedEnvironment) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
}

// This is the list handed to the daemons, pactl and the streams alike. Pointing HOME and
// XDG_RUNTIME_DIR into the private directory keeps them off the user's own configuration and
// sockets.
std::vector<std::string> AudioServer::ClientEnvironment() const
{
    std::vector<std::string> env = {
        "PATH=/usr/bin:/bin",          "LANG=C.UTF-8",
        "HOME=" + directory + "/home", "XDG_RUNTIME_DIR=" + directory + "/xdg",
        "PULSE_SERVER=" + address,
    };
    if (options.kind == ServerKind::PipeWire)
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress);
    return env;
}

// Points the test process itself at this server, for code that uses an audio client in-process.
// setenv is not synchronised with getenv in other threads, so call this before starting threads
// that may read the environment.
void AudioServer::ExportEnvironment()
{
    const std::pair<const char*, std::string> values[] = {
        {"HOME", directory + "/home"},
        {"XDG_RUNTIME_DIR", directory + "/xdg"},
        {"PULSE_SERVER", address},
    };
    for (const auto& [name, value] : values) {
        // Only the first call records the old value. Recording again on a second call would save
        // this server's own paths, and the destructor would then restore those.
        if (!savedEnvironment.contains(name)) {
            const char* old = std::getenv(name);
            savedEnvironment[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        }
        ::setenv(name, value.c_str(), 1);
    }
}

// Used for the first start and by Restart, so it has to cope with files left in the directory by
// an earlier run. On return the server answers and the configured sinks are listed.
void AudioServer::Start()
{
    const std::string log = directory + "/server.log";
    auto env = ClientEnvironment();
    if (options.kind == ServerKind::PulseAudio) {
        // -n skips the default startup script, so only the modules named with -L are loaded, and
        // an idle time of -1 stops the daemon from exiting while no client is connected. Anonymous
        // authentication spares clients the cookie.
        std::vector<std::string> argv = {
            "/usr/bin/pulseaudio",
            "-n",
            "--daemonize=no",
            "--exit-idle-time=-1",
            "--system=false",
            "--use-pid-file=false",
            "--realtime=no",
            "--high-priority=no",
            "--log-target=stderr",
            "-L",
            "module-native-protocol-unix socket=" + directory + "/native auth-anonymous=1",
        };
        if (options.streamRestore) {
            argv.push_back("-L");
            argv.push_back("module-stream-restore");
        }
        processes.push_back(testsupport::ChildProcess::Logged(argv, env, log));
    } else {
        ::unlink((directory + "/bus").c_str());
        processes.push_back(testsupport::ChildProcess::Logged(
            {"/usr/bin/dbus-daemon", "--session", "--address=" + busAddress, "--nofork", "--nopidfile"}, env,
            log));
        // The next daemons are given this bus address in their environment, so the socket must
        // exist before they start.
        WaitFor(directory + "/bus", "the D-Bus socket");
        // A killed server leaves its sockets behind; a stale one would pass the wait below before the new
        // server listens.
        for (const char* name :
             {"pipewire-0", "pipewire-0.lock", "pipewire-0-manager", "pipewire-0-manager.lock"})
            ::unlink((directory + "/xdg/" + name).c_str());
        processes.push_back(testsupport::ChildProcess::Logged({"/usr/bin/pipewire"}, env, log));
        // wireplumber and pipewire-pulse are both clients of this socket and could fail to connect
        // if started earlier.
        WaitFor(directory + "/xdg/pipewire-0", "the PipeWire socket");
        processes.push_back(testsupport::ChildProcess::Logged({"/usr/bin/wireplumber"}, env, log));
        processes.push_back(testsupport::ChildProcess::Logged({"/usr/bin/pipewire-pulse"}, env, log));
    }
    WaitUntilAnswering();
    LoadSinks();
}

// The liveness check comes before each attempt, so a daemon that dies at once is reported with its
// log instead of using up the whole start bound. A failed pactl call is expected while the server
// is still coming up and only leads to another try.
void AudioServer::WaitUntilAnswering()
{
    const auto deadline = Clock::now() + kStartBound;
    for (;;) {
        for (auto& process : processes) {
            if (!process.Running())
                throw std::runtime_error(std::string(NameOf(options.kind)) + " ended at start:\n" + Log());
        }
        try {
            Pactl({"info"});
            return;
        } catch (const std::runtime_error&) {
            if (Clock::now() > deadline)
                throw std::runtime_error(std::string(NameOf(options.kind)) + " does not answer:\n" + Log());
        }
        std::this_thread::sleep_for(10ms);
    }
}

void AudioServer::LoadSinks()
{
    for (const auto& sink : options.sinks) {
        std::vector<std::string> args = {"load-module", "module-null-sink", "sink_name=" + sink.name,
                                         "channels=" + std::to_string(sink.channels)};
        // An explicit map wins. Without one, a single channel is named "mono", and for other
        // counts the argument is left out so that the server chooses the layout.
        const std::string map = !sink.channelMap.empty() ? sink.channelMap : sink.channels == 1 ? "mono" : "";
        if (!map.empty())
            args.push_back("channel_map=" + map);
        std::string properties = "device.description=" + Quoted(sink.description);
        for (const auto& [key, value] : sink.properties)
            properties += " " + key + "=" + Quoted(value);
        // The whole list is one module argument, so it needs outer double quotes around the
        // single-quoted values: a description of Test Sink gives
        // sink_properties="device.description='Test Sink'". No shell is involved; the server
        // parses these quotes.
        args.push_back("sink_properties=\"" + properties + "\"");
        Pactl(args);
    }
    // PipeWire makes the nodes asynchronously: wait until every sink is listed.
    const auto deadline = Clock::now() + kStartBound;
    for (;;) {
        const auto sinks = Sinks();
        std::size_t found = 0;
        for (const auto& wanted : options.sinks) {
            for (const auto& sink : sinks)
                found += sink.name == wanted.name ? 1 : 0;
        }
        // With two sinks wanted and one listed so far, 1 >= 2 fails and the loop polls again. With
        // none configured, the first listing is enough.
        if (found >= options.sinks.size())
            return;
        if (Clock::now() > deadline)
            throw std::runtime_error("the sinks did not appear:\n" + Log());
        std::this_thread::sleep_for(10ms);
    }
}

// A successful set command is not taken as proof: the default is read back and the request
// repeated until the two agree. The last failure is kept so that the timeout message can say why.
void AudioServer::SetDefaultSink(const std::string& name)
{
    const auto deadline = Clock::now() + kStartBound;
    std::string failure;
    for (;;) {
        try {
            Pactl({"set-default-sink", name});
            // pactl ends its answer with a newline, so the comparison has to include one.
            if (Pactl({"get-default-sink"}) == name + "\n")
                return;
            failure = "another sink stayed the default";
        } catch (const std::runtime_error& error) {
            failure = error.what();
        }
        if (Clock::now() > deadline)
            throw std::runtime_error("the default sink did not become " + name + ": " + failure + "\n" +
                                     Log());
        std::this_thread::sleep_for(10ms);
    }
}

// Leaves the directory, the sockets and the exported environment in place, so clients see a server
// that vanished. Restart can bring it back afterwards.
void AudioServer::Kill()
{
    for (auto it = processes.rbegin(); it != processes.rend(); ++it)
        it->Kill();
    processes.clear();
}

// Works on a running server as well as after Kill. Start loads the sinks from the options again,
// while modules or sinks added by other means are not reloaded.
void AudioServer::Restart()
{
    while (!processes.empty())
        processes.pop_back();
    Start();
}

// One ended daemon is enough for false, and so is an empty list, which is the state after Kill.
bool AudioServer::Running()
{
    if (processes.empty())
        return false;
    for (auto& process : processes) {
        if (!process.Running())
            return false;
    }
    return true;
}

std::vector<pid_t> AudioServer::Pids() const
{
    std::vector<pid_t> pids;
    for (const auto& process : processes)
        pids.push_back(process.Pid());
    return pids;
}

std::string AudioServer::Log() const
{
    return ReadFile(directory + "/server.log");
}

// libpulse reports the executable's file name as application.process.binary, so a copy of pacat
// under another name appears to the server as a different application. Slashes are refused because
// the name is joined to a path and must stay inside the bin directory. A later stream with the
// same name reuses the copy.
std::string AudioServer::ProgramCopy(const std::string& binary)
{
    if (binary.empty() || binary.find('/') != std::string::npos)
        throw std::invalid_argument("a stream's binary is a plain file name: " + binary);
    const std::string path = directory + "/bin/" + binary;
    if (!Exists(path))
        std::filesystem::copy_file("/usr/bin/pacat", path);
    return path;
}

// Returns once the server lists the stream, so its index is valid for SinkInput and SetVolumes.
// The caller owns the process; it is not among the server's processes, so Kill and Running do not
// cover it.
AudioServer::Stream AudioServer::Play(const StreamSetup& setup)
{
    std::vector<std::string> argv = {ProgramCopy(setup.binary),
                                     "--playback",
                                     "--raw",
                                     "--format=s16le",
                                     "--rate=44100",
                                     "--latency-msec=200",
                                     "--device=" + setup.sink,
                                     "--channels=" + std::to_string(setup.channels)};
    if (!setup.channelMap.empty())
        argv.push_back("--channel-map=" + setup.channelMap);
    if (!setup.role.empty())
        argv.push_back("--property=media.role=" + setup.role);
    for (const auto& [key, value] : setup.properties)
        argv.push_back("--property=" + key + "=" + value);
    const std::string log = directory + "/stream-" + setup.binary + ".log";
    // /dev/zero never reaches its end, and zero bytes are silence in s16le, so the input does not
    // run out while the test is working. If the wait below throws, this local object is destroyed
    // with it.
    Stream stream{testsupport::ChildProcess::Logged(argv, ClientEnvironment(), log, "/dev/zero")};
    const auto deadline = Clock::now() + kStartBound;
    for (;;) {
        // Listed and linked to its sink: PipeWire may list a stream before it has one.
        for (const auto& input : SinkInputs()) {
            // The process id tells apart streams that share a binary name. An input without a
            // usable id carries 0, which matches no child. If no sink was asked for, whichever one
            // the server chose is accepted.
            if (input.processId == stream.process.Pid() &&
                (setup.sink.empty() || input.sinkName == setup.sink)) {
                stream.index = input.index;
                return stream;
            }
        }
        if (!stream.process.Running())
            throw std::runtime_error("stream " + setup.binary + " ended: " + ReadFile(log));
        if (Clock::now() > deadline)
            throw std::runtime_error("stream " + setup.binary + " never appeared: " + ReadFile(log));
        std::this_thread::sleep_for(10ms);
    }
}

// Runs one pactl command to completion and returns its output. A non-zero exit, a death by signal
// and a timeout all become std::runtime_error, which is what the retry loops catch.
std::string AudioServer::Pactl(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"/usr/bin/pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    int fds[2];
    // Close-on-exec keeps the descriptors from leaking into other children; a stray copy of the
    // write end would hold the pipe open and delay end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t pid = -1;
    try {
        pid = testsupport::Spawn(argv, ClientEnvironment(), fds[1], in);
    } catch (...) {
        ::close(fds[0]);
        ::close(fds[1]);
        ::close(in);
        throw;
    }
    ::close(fds[1]);
    ::close(in);
    // The parent's write end is closed by now, so read returns 0 once the child side is gone.
    // Output is drained before waitpid because a long listing could fill the pipe and block pactl
    // while the parent waited for its exit.
    std::string output;
    const auto deadline = Clock::now() + kCallBound;
    bool timedOut = false;
    for (;;) {
        // Recomputed on each pass, so many small reads share one bound instead of each getting a
        // fresh five seconds.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd poll{fds[0], POLLIN, 0};
        if (::poll(&poll, 1, static_cast<int>(left.count())) <= 0) {
            if (errno == EINTR)
                continue;
            timedOut = true;
            break;
        }
        char buffer[4096];
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    // Without the kill, the waitpid below could block for as long as pactl hangs. The wait still
    // follows in either case, so no zombie is left.
    if (timedOut)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::string command = "pactl";
    for (const auto& arg : args)
        command += " " + arg;
    if (timedOut)
        throw std::runtime_error(command + ": no answer within the bound");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(command + " failed: " + output);
    return output;
}

// Missing fields fall back to 0 or an empty string. ToUnsigned takes the index as a raw JSON
// value, so it may arrive as a number or as a string.
std::vector<SinkInfo> AudioServer::Sinks()
{
    const auto json = nlohmann::json::parse(Pactl({"-f", "json", "list", "sinks"}));
    std::vector<SinkInfo> sinks;
    for (const auto& sink : json) {
        SinkInfo info;
        info.index = ToUnsigned(sink.value("index", nlohmann::json(0)));
        info.name = sink.value("name", "");
        info.description = sink.value("description", "");
        info.state = sink.value("state", "");
        std::stringstream map(sink.value("channel_map", ""));
        // "front-left,front-right" gives two entries in that order, and an empty map gives none.
        for (std::string position; std::getline(map, position, ',');)
            info.channelMap.push_back(position);
        if (const auto properties = sink.find("properties"); properties != sink.end()) {
            for (const auto& [key, value] : properties->items()) {
                // The struct holds text only, so properties of other JSON types are skipped.
                if (value.is_string())
                    info.properties[key] = value.get<std::string>();
            }
        }
        sinks.push_back(std::move(info));
    }
    return sinks;
}

std::vector<SinkInputInfo> AudioServer::SinkInputs()
{
    // Inputs refer to their sink by index, so the names are fetched first with a separate pactl
    // call. The two listings are not one snapshot.
    std::map<unsigned, std::string> sinkNames;
    for (const auto& sink : Sinks())
        sinkNames[sink.index] = sink.name;
    const auto json = nlohmann::json::parse(Pactl({"-f", "json", "list", "sink-inputs"}));
    std::vector<SinkInputInfo> inputs;
    for (const auto& input : json) {
        SinkInputInfo info;
        info.index = ToUnsigned(input.value("index", nlohmann::json(0)));
        // An index that is not in the table, as with a stream not yet linked, yields an empty
        // name. Play relies on this to keep waiting for the requested sink.
        info.sinkName = sinkNames[ToUnsigned(input.value("sink", nlohmann::json(0)))];
        const std::string pid = PropertyOf(input, "application.process.id");
        // Clients supply the id themselves, and may put anything there.
        char* end = nullptr;
        // The whole string must be a positive number that fits: "1234" gives 1234, while "12ab",
        // "-5" and an empty string give 0.
        const long number = std::strtol(pid.c_str(), &end, 10);
        info.processId =
            !pid.empty() && *end == '\0' && number > 0 && number <= INT_MAX ? static_cast<pid_t>(number) : 0;
        info.binary = PropertyOf(input, "application.process.binary");
        info.role = PropertyOf(input, "media.role");
        info.corked = input.value("corked", false);
        info.muted = input.value("mute", false);
        // Channels in the order of the channel map, as libpulse numbers them.
        std::stringstream map(input.value("channel_map", ""));
        const auto& volume = input["volume"];
        // The volume object is keyed by position name, so walking the map fixes the order. A
        // position without an entry still adds a 0, which keeps volumes[i] aligned with channel i.
        for (std::string position; std::getline(map, position, ',');) {
            const auto found = volume.find(position);
            info.volumes.push_back(found != volume.end() ? ToUnsigned((*found)["value"]) : 0u);
        }
        inputs.push_back(std::move(info));
    }
    return inputs;
}

// Takes a fresh listing on each call, so the result is a snapshot, and nullopt means the stream is
// no longer listed. Moving out of the element is fine because the temporary vector is discarded
// anyway.
std::optional<SinkInputInfo> AudioServer::SinkInput(unsigned index)
{
    for (auto& input : SinkInputs()) {
        if (input.index == index)
            return std::move(input);
    }
    return std::nullopt;
}

// pactl reads bare integers as raw volume steps, the unit Percent returns. Pass one value for all
// channels or one per channel, in the order SinkInputs reports them; a rejected command throws
// from Pactl.
void AudioServer::SetVolumes(unsigned index, const std::vector<std::uint32_t>& volumes)
{
    std::vector<std::string> args = {"set-sink-input-volume", std::to_string(index)};
    for (const auto volume : volumes)
        args.push_back(std::to_string(volume));
    Pactl(args);
}

} // namespace audiotest
