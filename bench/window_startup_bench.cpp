// Start-up of the window, beside its peers, in one run: a private PulseAudio server plays 50 stereo
// streams of 50 applications, a private X server (Xvfb, no window manager) shows the windows, and for
// each program the time from its start to its visible window and its resident memory 1.5 s later are
// measured, the programs taking turns. Peers: pavucontrol, the mixer users would otherwise open; a
// bare Qt Widgets dialog of ours with the same five controls and 50 rows (the floor for the toolkit);
// and the lister floor, lister_floor beside BARE_DIALOG: the same dialog shown after one libpulse
// connection, one sink-input list and the names from /proc (the floor for the whole job). Prints
// every figure, the medians and veltrane's ratios to each peer.
// Usage: window_startup_bench VELTRANE BARE_DIALOG [RUNS]
#include "tests/support/audio_server.h"
#include "tests/support/child_process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Sample
{
    double visibleMs = 0;
    double residentMiB = 0;
};

std::string RunTool(const std::vector<std::string>& arguments, const std::vector<std::string>& environment)
{
    testsupport::ChildProcess tool("/usr/bin/xdotool", arguments, environment);
    std::string output = tool.ReadAll(10s);
    tool.Wait(10s);
    return output;
}

double ResidentMiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// Starts the program (its standard error silenced), waits for its visible window, then its memory.
std::optional<Sample> Measure(const std::string& program, const std::vector<std::string>& environment,
                              const std::vector<std::string>& xEnvironment)
{
    const auto start = Clock::now();
    testsupport::ChildProcess process("/bin/sh", {"-c", "exec \"$0\" 2>/dev/null", program}, environment);
    if (!process.Started())
        return std::nullopt;
    for (;;) {
        const std::string windows =
            RunTool({"search", "--onlyvisible", "--pid", std::to_string(process.Pid())}, xEnvironment);
        if (!windows.empty())
            break;
        if (!process.Running() || Clock::now() - start > 20s)
            return std::nullopt;
        std::this_thread::sleep_for(2ms);
    }
    Sample sample;
    sample.visibleMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::this_thread::sleep_for(1500ms);
    sample.residentMiB = ResidentMiB(process.Pid());
    return sample;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: window_startup_bench VELTRANE BARE_DIALOG [RUNS]\n";
        return 2;
    }
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    try {
        audiotest::AudioServer server(
            {.kind = audiotest::ServerKind::PulseAudio, .sinks = {{.name = "speakers"}}});
        std::vector<audiotest::AudioServer::Stream> streams;
        for (int i = 0; i < 50; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "app%02d", i);
            streams.push_back(server.Play({.binary = name, .sink = "speakers"}));
            server.SetVolumes(streams.back().index, {audiotest::Percent(30), audiotest::Percent(80)});
        }

        testsupport::ChildProcess xvfb(
            "/usr/bin/Xvfb",
            {"-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0", "1280x1024x24"}, {});
        const auto number = xvfb.ReadLine(10s);
        if (!number || number->empty()) {
            std::cerr << "Xvfb did not start\n";
            return 1;
        }
        const std::string display = "DISPLAY=:" + *number;
        std::vector<std::string> environment = server.ClientEnvironment();
        environment.push_back(display);
        environment.push_back("QT_QPA_PLATFORM=xcb");
        environment.push_back("NO_AT_BRIDGE=1");

        struct Peer
        {
            const char* name;
            std::string program;
            std::vector<Sample> samples;
        };
        const std::string bare = argv[2];
        const std::string lister = bare.substr(0, bare.rfind('/') + 1) + "lister_floor";
        std::vector<Peer> peers{{"veltrane", argv[1], {}},
                                {"bare Qt dialog", bare, {}},
                                {"lister floor", lister, {}},
                                {"pavucontrol", "/usr/bin/pavucontrol", {}}};
        // Each run takes the peers in an order of its own, the same from one bench run to the next, so that
        // none always starts right after the same other one (pavucontrol, say, whose exit leaves the X
        // server and the audio server busy for a moment).
        std::mt19937 orders(1);
        std::vector<std::size_t> order(peers.size());
        for (int run = 0; run < runs; ++run) {
            std::iota(order.begin(), order.end(), std::size_t{0});
            std::shuffle(order.begin(), order.end(), orders);
            for (const std::size_t turn : order) {
                Peer& peer = peers[turn];
                const auto sample = Measure(peer.program, environment, {display});
                if (!sample) {
                    std::cerr << peer.name << ": no visible window\n";
                    return 1;
                }
                std::printf("run %d  %-15s visible after %7.1f ms  resident %6.1f MiB\n", run + 1, peer.name,
                            sample->visibleMs, sample->residentMiB);
                peer.samples.push_back(*sample);
            }
        }
        std::vector<double> times;
        std::vector<double> memory;
        std::printf("\nmedians of %d runs, 50 streams:\n", runs);
        for (const Peer& peer : peers) {
            std::vector<double> t;
            std::vector<double> m;
            for (const Sample& s : peer.samples) {
                t.push_back(s.visibleMs);
                m.push_back(s.residentMiB);
            }
            times.push_back(Median(t));
            memory.push_back(Median(m));
            std::printf("  %-15s %7.1f ms  %6.1f MiB\n", peer.name, times.back(), memory.back());
        }
        std::printf("veltrane / bare Qt dialog: time %.2fx, memory %.2fx (target: within 1.25x)\n",
                    times[0] / times[1], memory[0] / memory[1]);
        std::printf("veltrane / lister floor:   time %.2fx, memory %.2fx (target: time within 1.1x)\n",
                    times[0] / times[2], memory[0] / memory[2]);
        std::printf("veltrane / pavucontrol:    time %.2fx, memory %.2fx\n", times[0] / times[3],
                    memory[0] / memory[3]);
    } catch (const std::exception& error) {
        std::cerr << "window_startup_bench: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
