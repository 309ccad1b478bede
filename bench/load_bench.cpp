// Two loads on private servers.
//
// Time: collection and Restore All over 50 and over 500 streams of one client on PulseAudio, through the
// dialog and the libpulse backend, and how their times grow: t(500) / t(50) (linear growth gives 10). Each
// size is measured five times with a fresh crowd of streams; the medians are compared.
//
// Memory: 10,000 short streams (100 ms each, 20 at a time, each turned one-sided once it plays) pass by
// `veltranectl guard`, `veltranectl guard NAME` for a name no stream has, and the open window's model (the
// dialog over the libpulse backend on the headless backend, in this process), on PulseAudio and on
// pipewire-pulse. Resident memory (VmRSS) of each is read after every 1,000 streams, while 20 others are
// still playing; it prints the reading after the first 1,000, the last, the growth per 1,000 streams
// between them in KiB, and every reading. At most 1 KiB per 1,000 passes, and the window's model must keep
// no session of them at the end.
//
// Usage: load_bench PATH_OF_veltrane_many_streams [PATH_OF_veltranectl [pulseaudio|pipewire]...]
// (veltranectl defaults to ../ctl/veltranectl beside this program; both servers by default). Exit status
// 0 when every ratio and growth is within its bound, 3 otherwise.
#include "app/veltrane_dlg.h"
#include "platform/pulse/pulse_audio.h"
#include "platform/ui/headless/headless_backend.h"
#include "tests/support/stream_crowd.h"

#include <pulse/pulseaudio.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// --- time

struct Times
{
    double collection;
    double restoreAll;
};

// Runs one dialog over a fresh crowd of count streams. The crowd is declared before the backend
// and the dialog, so it outlives both.
Times Measure(audiotest::AudioServer& server, const char* program, int count)
{
    auto& headless = platform::ui::headless::Headless();
    headless.Reset();
    const audiotest::StreamCrowd crowd(server, program, count, {"a", "b", "c", "d"});
    pulse::Backend backend;
    CVeltraneDlg dialog;
    Times times{};
    Clock::time_point opened;
    const auto start = Clock::now();
    // The step runs inside DoModal, so the locals it captures by reference are still alive, and
    // opened is set by the time DoModal returns.
    headless.AddStep([&](HWND window) {
        opened = Clock::now();
        // A wrong count is only reported; the run still yields times.
        if (dialog.Sessions().size() != static_cast<std::size_t>(count))
            std::fprintf(stderr, "collected %zu of %d\n", dialog.Sessions().size(), count);
        headless.Click(headless.Control(window, IDC_RESTORE_ALL));
        times.restoreAll = std::chrono::duration<double, std::milli>(Clock::now() - opened).count();
        // Ends the modal loop; without it DoModal would not return.
        headless.PressKey(window, VK_ESCAPE);
    });
    dialog.DoModal();
    times.collection = std::chrono::duration<double, std::milli>(opened - start).count();
    headless.Reset();
    return times;
}

// Sorts its own copy. The list must not be empty; five values give the third smallest, values[2].
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool TimeGrowth(const char* manyStreams)
{
    audiotest::AudioServer server(
        audiotest::ServerOptions{.sinks = {{.name = "a"}, {.name = "b"}, {.name = "c"}, {.name = "d"}}});
    server.ExportEnvironment();
    Times median[2]{};
    const int sizes[2] = {50, 500};
    for (int s = 0; s < 2; ++s) {
        std::vector<double> collection, restoreAll;
        for (int run = 0; run < 5; ++run) {
            const Times times = Measure(server, manyStreams, sizes[s]);
            collection.push_back(times.collection);
            restoreAll.push_back(times.restoreAll);
        }
        median[s] = {Median(collection), Median(restoreAll)};
        std::printf("%d streams: collection %.1f ms, Restore All %.1f ms (medians of 5)\n", sizes[s],
                    median[s].collection, median[s].restoreAll);
    }
    const double collectionRatio = median[1].collection / median[0].collection;
    const double restoreRatio = median[1].restoreAll / median[0].restoreAll;
    std::printf("t(500)/t(50): collection %.2f, Restore All %.2f (at most 12 is linear)\n", collectionRatio,
                restoreRatio);
    return collectionRatio <= 12 && restoreRatio <= 12;
}

// --- the short streams, in a process of their own (this program with --churn)

constexpr int kStreams = 10000;
constexpr int kAtOnce = 20;
constexpr int kLifeMs = 100;
constexpr int kReadingEvery = 1000;

int ChurnFailed(const char* what, pa_context* context)
{
    std::fprintf(stderr, "churn: %s: %s\n", what, context ? pa_strerror(pa_context_errno(context)) : "");
    return 1;
}

// Plays `count` streams, `atOnce` at a time, each for lifeMs once ready, on the sinks in turn; each is
// turned to 30 % / 80 % when it plays. Prints "ended N" after every kReadingEvery ended streams, keeping
// atOnce streams going until the last reading, and "done" at the end. Every wait is bounded.
int Churn(int count, int atOnce, int lifeMs, const std::vector<std::string>& sinks)
{
    const auto deadline = Clock::now() + std::chrono::minutes(10);
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "churn");
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return ChurnFailed("connect", context);
    while (pa_context_get_state(context) != PA_CONTEXT_READY) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) || Clock::now() > deadline ||
            pa_mainloop_iterate(loop, 1, nullptr) < 0)
            return ChurnFailed("connect", context);
    }
    const pa_sample_spec sample{PA_SAMPLE_S16LE, 44100, 2};
    pa_cvolume balanced;
    pa_cvolume_set(&balanced, 2, PA_VOLUME_NORM * 80 / 100);
    pa_cvolume oneSided = balanced;
    oneSided.values[0] = PA_VOLUME_NORM * 30 / 100;
    struct Live
    {
        pa_stream* stream;
        Clock::time_point started;
        std::optional<Clock::time_point> ready;
    };
    std::vector<Live> live;
    int started = 0;
    int ended = 0;
    // The streams beyond `count` keep the load steady up to the last reading.
    const int total = count + atOnce;
    while (ended < total) {
        while (static_cast<int>(live.size()) < atOnce && started < total) {
            const std::string name = "short " + std::to_string(started);
            pa_stream* stream = pa_stream_new(context, name.c_str(), &sample, nullptr);
            if (stream == nullptr ||
                pa_stream_connect_playback(stream,
                                           sinks[static_cast<std::size_t>(started) % sinks.size()].c_str(),
                                           nullptr, PA_STREAM_START_CORKED, &balanced, nullptr) < 0)
                return ChurnFailed("stream", context);
            live.push_back({stream, Clock::now(), std::nullopt});
            ++started;
        }
        if (pa_mainloop_prepare(loop, 2000) < 0 || pa_mainloop_poll(loop) < 0 ||
            pa_mainloop_dispatch(loop) < 0)
            return ChurnFailed("main loop", context);
        const auto now = Clock::now();
        if (now > deadline)
            return ChurnFailed("out of time", context);
        for (auto it = live.begin(); it != live.end();) {
            const pa_stream_state_t state = pa_stream_get_state(it->stream);
            if (!PA_STREAM_IS_GOOD(state) || (!it->ready && now - it->started > std::chrono::seconds(10)))
                return ChurnFailed("stream", context);
            if (state == PA_STREAM_READY && !it->ready) {
                it->ready = now;
                if (pa_operation* op = pa_context_set_sink_input_volume(
                        context, pa_stream_get_index(it->stream), &oneSided, nullptr, nullptr))
                    pa_operation_unref(op);
            }
            if (it->ready && now - *it->ready >= std::chrono::milliseconds(lifeMs)) {
                pa_stream_disconnect(it->stream);
                pa_stream_unref(it->stream);
                it = live.erase(it);
                if (++ended % kReadingEvery == 0 && ended <= count) {
                    std::printf("ended %d\n", ended);
                    std::fflush(stdout);
                }
            } else {
                ++it;
            }
        }
    }
    std::printf("done\n");
    std::fflush(stdout);
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return 0;
}

// --- memory

// A field of /proc/PID/status in KiB ("VmRSS"), or -1.
long StatusKiB(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
    return -1;
}

struct Series
{
    std::string name;
    std::vector<double> kib; // one reading per kReadingEvery streams
};

// Returns once the server lists a client of that process (its guard has connected), within 10 s.
bool ConnectedWithin(audiotest::AudioServer& server, pid_t pid)
{
    const std::string wanted = "application.process.id = \"" + std::to_string(pid) + "\"";
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        if (server.Pactl({"list", "clients"}).find(wanted) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool MemoryGrowth(audiotest::ServerKind kind, const std::string& veltranectl)
{
    std::printf("\n%s, %d streams of %d ms, %d at a time:\n", audiotest::NameOf(kind), kStreams, kLifeMs,
                kAtOnce);
    std::fflush(stdout);
    auto& headless = platform::ui::headless::Headless();
    headless.Reset();
    audiotest::AudioServer server(audiotest::ServerOptions{
        .kind = kind, .sinks = {{.name = "a"}, {.name = "b"}, {.name = "c"}, {.name = "d"}}});
    server.ExportEnvironment();
    const std::string directory = server.Directory();
    auto guardAll = testsupport::ChildProcess::Logged({veltranectl, "guard"}, server.ClientEnvironment(),
                                                      directory + "/guard.log");
    auto guardAbsent =
        testsupport::ChildProcess::Logged({veltranectl, "guard", "no-stream-has-this-name"},
                                          server.ClientEnvironment(), directory + "/absent.log");
    if (!ConnectedWithin(server, guardAll.Pid()) || !ConnectedWithin(server, guardAbsent.Pid())) {
        std::fprintf(stderr, "a guard did not connect; see %s\n", directory.c_str());
        return false;
    }

    std::vector<Series> series{{"guard", {}}, {"guard NAME (absent)", {}}, {"window's model", {}}};
    std::size_t modelSessions = 0;
    bool completed = false;
    pulse::Backend backend;
    {
        CVeltraneDlg dialog;
        headless.AddStep([&](HWND window) {
            testsupport::ChildProcess churn(std::filesystem::read_symlink("/proc/self/exe").string(),
                                            {"--churn", std::to_string(kStreams), std::to_string(kAtOnce),
                                             std::to_string(kLifeMs), "a", "b", "c", "d"},
                                            server.ClientEnvironment());
            for (;;) {
                const std::optional<std::string> line = churn.ReadLine(std::chrono::seconds(120));
                if (!line || *line == "done") {
                    completed = line.has_value();
                    break;
                }
                series[0].kib.push_back(static_cast<double>(StatusKiB(guardAll.Pid(), "VmRSS")));
                series[1].kib.push_back(static_cast<double>(StatusKiB(guardAbsent.Pid(), "VmRSS")));
                series[2].kib.push_back(static_cast<double>(StatusKiB(::getpid(), "VmRSS")));
            }
            churn.Wait(std::chrono::seconds(10));
            // Every stream has gone; the model keeps what the window holds, which is none of them.
            const auto settled = Clock::now() + std::chrono::seconds(10);
            while (backend.Audio().SessionCount() != dialog.Sessions().size() && Clock::now() < settled)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            modelSessions = backend.Audio().SessionCount();
            headless.PressKey(window, VK_ESCAPE);
        });
        dialog.DoModal();
    }
    headless.Reset();
    if (!guardAll.Running() || !guardAbsent.Running()) {
        std::fprintf(stderr, "a guard ended during the run; see %s\n", directory.c_str());
        return false;
    }
    if (!completed || series[0].kib.size() != static_cast<std::size_t>(kStreams / kReadingEvery)) {
        std::fprintf(stderr, "the streams did not all pass (%zu readings)\n", series[0].kib.size());
        return false;
    }
    bool within = true;
    for (const Series& s : series) {
        const double growth = (s.kib.back() - s.kib.front()) / ((kStreams - kReadingEvery) / 1000.0);
        std::printf("  %-20s after 1,000: %6.0f KiB, after %d: %6.0f KiB, growth %+6.2f KiB per 1,000\n",
                    s.name.c_str(), s.kib.front(), kStreams, s.kib.back(), growth);
        within = within && growth <= 1.0;
        std::printf("    readings:");
        for (const double reading : s.kib)
            std::printf(" %.0f", reading);
        std::printf("\n");
    }
    std::printf("  the window's model keeps %zu sessions after the last stream\n", modelSessions);
    std::fflush(stdout);
    return within && modelSessions == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::string(argv[1]) == "--churn") {
        if (argc < 6)
            return 2;
        return Churn(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                     std::vector<std::string>(argv + 5, argv + argc));
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: load_bench PATH_OF_veltrane_many_streams [PATH_OF_veltranectl "
                             "[pulseaudio|pipewire]...]\n");
        return 2;
    }
    const std::string veltranectl =
        argc >= 3
            ? std::string(argv[2])
            : (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "../ctl/veltranectl").string();
    std::vector<audiotest::ServerKind> kinds;
    for (int i = 3; i < argc; ++i) {
        const std::string name = argv[i];
        if (name != "pulseaudio" && name != "pipewire") {
            std::fprintf(stderr, "load_bench: no server named %s\n", argv[i]);
            return 2;
        }
        kinds.push_back(name == "pipewire" ? audiotest::ServerKind::PipeWire
                                           : audiotest::ServerKind::PulseAudio);
    }
    if (kinds.empty())
        kinds = {audiotest::ServerKind::PulseAudio, audiotest::ServerKind::PipeWire};
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 1;
    bool within = TimeGrowth(argv[1]);
    for (const auto kind : kinds)
        within = MemoryGrowth(kind, veltranectl) && within;
    CoUninitialize();
    return within ? 0 : 3;
}
