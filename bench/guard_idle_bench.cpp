// What an idle guard costs the machine: `veltranectl guard` over 20 guarded streams of a private server
// that nothing changes, beside an idle `pactl subscribe` on the same server. Each program's context
// switches (voluntary and not, summed over all its threads, from /proc/PID/task/*/status) are read at the
// start and the end of a quiet minute, and printed as wakeups per second.
// Usage: guard_idle_bench PATH_TO_VELTRANECTL [SECONDS] [pulseaudio|pipewire]...
#include "tests/support/audio_server.h"
#include "tests/support/child_process.h"

#include <signal.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using audiotest::AudioServer;
using audiotest::Percent;
using audiotest::ServerKind;
using namespace std::chrono_literals;

constexpr int kStreams = 20;

// Every context switch of every thread the process has now. Threads that ended before are not counted,
// so the figure is read at both ends of the same quiet time.
long ContextSwitches(pid_t pid)
{
    long total = 0;
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
                if (line.rfind(key, 0) == 0)
                    total += std::stol(line.substr(std::char_traits<char>::length(key)));
            }
        }
    }
    if (error)
        throw std::runtime_error("process " + std::to_string(pid) + " has gone");
    return total;
}

int Threads(pid_t pid)
{
    int count = 0;
    for ([[maybe_unused]] const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
        ++count;
    return count;
}

void Measure(const std::string& veltranectl, std::chrono::seconds quiet, ServerKind kind)
{
    AudioServer server({.kind = kind, .sinks = {{.name = "speakers", .description = "Speakers"}}});
    std::vector<AudioServer::Stream> streams;
    for (int i = 0; i < kStreams; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "idle%02d", i);
        streams.push_back(server.Play({.binary = name, .sink = "speakers"}));
    }
    const auto environment = server.ClientEnvironment();
    testsupport::ChildProcess guard(veltranectl, {"guard"}, environment);
    const auto started = std::chrono::steady_clock::now() + 10s;
    for (int guarded = 0; guarded < kStreams;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(started - std::chrono::steady_clock::now());
        const auto line = left.count() > 0 ? guard.ReadLine(left) : std::nullopt;
        if (!line)
            throw std::runtime_error("guard did not guard every stream within 10 s");
        guarded += line->find(" guarding ") != std::string::npos ? 1 : 0;
    }
    testsupport::ChildProcess subscribe("/usr/bin/pactl", {"subscribe"}, environment);
    std::this_thread::sleep_for(2s); // both settle: guard's first checks, pactl's connection

    const long guardBefore = ContextSwitches(guard.Pid());
    const long pactlBefore = ContextSwitches(subscribe.Pid());
    std::this_thread::sleep_for(quiet);
    const long guardAfter = ContextSwitches(guard.Pid());
    const long pactlAfter = ContextSwitches(subscribe.Pid());
    const double seconds = static_cast<double>(quiet.count());
    std::printf("%-10s idle over %lld s with %d guarded streams: guard %.2f wakeups/s (%d threads), "
                "pactl subscribe %.2f wakeups/s (%d threads)\n",
                audiotest::NameOf(kind), static_cast<long long>(quiet.count()), kStreams,
                static_cast<double>(guardAfter - guardBefore) / seconds, Threads(guard.Pid()),
                static_cast<double>(pactlAfter - pactlBefore) / seconds, Threads(subscribe.Pid()));
    std::fflush(stdout);
    ::kill(guard.Pid(), SIGTERM);
    guard.Wait();
    subscribe.Stop();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH_TO_VELTRANECTL [SECONDS] [pulseaudio|pipewire]...\n", argv[0]);
        return 2;
    }
    int next = 2;
    std::chrono::seconds quiet{60};
    if (argc > next && std::isdigit(static_cast<unsigned char>(argv[next][0])))
        quiet = std::chrono::seconds(std::stoi(argv[next++]));
    std::vector<ServerKind> kinds;
    for (; next < argc; ++next)
        kinds.push_back(std::string(argv[next]) == "pipewire" ? ServerKind::PipeWire
                                                              : ServerKind::PulseAudio);
    if (kinds.empty())
        kinds = {ServerKind::PulseAudio, ServerKind::PipeWire};
    try {
        for (const ServerKind kind : kinds) {
            if (!AudioServer::Installed(kind)) {
                std::printf("%-10s not installed\n", audiotest::NameOf(kind));
                continue;
            }
            Measure(argv[1], quiet, kind);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "guard_idle_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
