// Restore All and collection through the system's own dialog (headless) and the libpulse backend, on 50
// unbalanced stereo streams over 3 sinks of a private PulseAudio and then pipewire-pulse server, against
// peers measured in the same run:
//   (a) a shell loop of `pactl set-sink-input-volume` per stream,
//   (b) the same sets pipelined on one libpulse connection of our own (connected beforehand, as the
//       backend is by the time Restore All runs),
//   (c) one pa_context_get_sink_input_info_list round trip on that connection, against collection.
// Prints medians of several rounds and the ratios. Usage: pulse_restore_bench [rounds] [pulseaudio|pipewire]
#include "app/veltrane_dlg.h"
#include "platform/pulse/pulse_audio.h"
#include "platform/ui/headless/headless_backend.h"
#include "tests/support/audio_server.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using audiotest::AudioServer;
using audiotest::Percent;
using audiotest::ServerKind;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// RunServer plays streams i = 0 to 49 on sink i % 3, so sink0 and sink1 get 17 streams and sink2
// gets 16.
constexpr int kStreams = 50;
constexpr int kSinks = 3;

double Millis(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Takes a copy so that the caller's order of rounds survives the sort. An even count gives the
// upper of the two middle values, and an empty list gives 0.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// The peer: one libpulse connection on a plain main loop, driven by this thread.
class Peer
{
public:
    explicit Peer(const std::string& server)
    {
        loop = pa_mainloop_new();
        context = pa_context_new(pa_mainloop_get_api(loop), "bench-peer");
        // PA_CONTEXT_NOAUTOSPAWN keeps libpulse from starting a daemon of its own when the given
        // server does not answer.
        if (pa_context_connect(context, server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            throw std::runtime_error("peer cannot connect");
        // Connecting is asynchronous: the state advances only while the main loop runs. Each pass
        // blocks for the next event, and a failed or terminated context ends the wait with an
        // exception instead of blocking for ever.
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY)
                break;
            if (!PA_CONTEXT_IS_GOOD(state) || pa_mainloop_iterate(loop, 1, nullptr) < 0)
                throw std::runtime_error("peer connection failed");
        }
    }
    ~Peer()
    {
        // The context uses the loop's API, so it is disconnected and released before the loop is
        // freed.
        pa_context_disconnect(context);
        pa_context_unref(context);
        pa_mainloop_free(loop);
    }

    // Sends every set at once and waits for all the acknowledgements.
    void SetAll(const std::vector<unsigned>& indexes, pa_volume_t left, pa_volume_t right)
    {
        // Counts the sets still unanswered. The callbacks reach it through a pointer to this stack
        // variable, so on success the function returns only once the count is back at 0.
        int open = 0;
        for (const unsigned index : indexes) {
            pa_cvolume volume{};
            volume.channels = 2;
            volume.values[0] = left;
            volume.values[1] = right;
            pa_operation* op = pa_context_set_sink_input_volume(
                context, index, &volume, [](pa_context*, int, void* data) { --*static_cast<int*>(data); },
                &open);
            if (op == nullptr)
                throw std::runtime_error("set failed");
            // Counting after the call is early enough, because callbacks run only inside
            // pa_mainloop_iterate and the first of those comes after the sending loop. With 50
            // indexes, open climbs to 50 and then falls to 0.
            ++open;
            // Dropping our reference does not cancel the operation; its callback still fires.
            pa_operation_unref(op);
        }
        while (open > 0) {
            if (pa_mainloop_iterate(loop, 1, nullptr) < 0)
                throw std::runtime_error("peer lost");
        }
    }

    // One list of every sink input; returns how many there were.
    int ListInputs()
    {
        struct State
        {
            bool done = false;
            int count = 0;
        } state;
        // libpulse calls back once per sink input with eol 0, then once more with a null info and
        // a nonzero eol. A negative eol reports an error and also ends the wait, leaving count at
        // what had arrived by then.
        pa_operation* op = pa_context_get_sink_input_info_list(
            context,
            [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
                auto& s = *static_cast<State*>(data);
                if (info != nullptr)
                    ++s.count;
                if (eol != 0)
                    s.done = true;
            },
            &state);
        pa_operation_unref(op);
        while (!state.done) {
            if (pa_mainloop_iterate(loop, 1, nullptr) < 0)
                throw std::runtime_error("peer lost");
        }
        return state.count;
    }

private:
    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;
};

// Milliseconds, one entry per counted round. The five lists grow together at the end of a round,
// so equal positions belong to the same round.
struct Figures
{
    std::vector<double> restoreAll;
    std::vector<double> pactlLoop;
    std::vector<double> pipelined;
    std::vector<double> collection;
    std::vector<double> listRoundTrip;
};

void RunServer(ServerKind kind, int rounds)
{
    audiotest::ServerOptions options{.kind = kind};
    for (int s = 0; s < kSinks; ++s)
        options.sinks.push_back(
            {.name = "sink" + std::to_string(s), .description = "Sink " + std::to_string(s)});
    AudioServer server(options);
    // The backend below is built without an address, so the private server has to reach it through
    // the environment, and this must come first. The peer gets the address directly.
    server.ExportEnvironment();
    std::vector<AudioServer::Stream> streams;
    std::vector<unsigned> indexes;
    for (int i = 0; i < kStreams; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "app%02d", i);
        streams.push_back(server.Play({.binary = name, .sink = "sink" + std::to_string(i % kSinks)}));
        indexes.push_back(streams.back().index);
    }
    Peer peer(server.Address());
    const pa_volume_t low = Percent(30);
    const pa_volume_t high = Percent(80);

    // The same script for every round: one pactl per stream, as a user's shell loop would run it.
    std::string loop;
    for (const unsigned index : indexes)
        loop += "pactl set-sink-input-volume " + std::to_string(index) + " 80% 80%\n";
    // Written once, before the rounds, so creating the file is in no timed span. The script starts
    // one pactl process per stream, one after the other, and that start-up cost is part of what
    // figure (a) shows.
    const std::string script = server.Directory() + "/restore.sh";
    if (FILE* file = std::fopen(script.c_str(), "w")) {
        std::fputs(loop.c_str(), file);
        std::fclose(file);
    }

    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    auto& headless = platform::ui::headless::Headless();
    Figures figures;
    {
        // One backend serves all the rounds, so its connection cost falls into the warm-up. The
        // enclosing block destroys it before CoUninitialize runs.
        pulse::Backend backend;
        for (int round = -1; round < rounds; ++round) { // round -1 warms up and connects the backend
            // Restore All through the dialog.
            peer.SetAll(indexes, low, high);
            std::this_thread::sleep_for(100ms);
            headless.Reset();
            CVeltraneDlg dialog;
            Clock::time_point started{};
            Clock::time_point collected{};
            double restoreAll = 0;
            std::size_t sessions = 0;
            // The steps run inside DoModal, while the locals they capture by reference are still
            // alive. The first one notes when the dialog became usable and then times the click
            // alone, so reading the session count falls into neither figure.
            headless.AddStep([&](HWND window) {
                collected = Clock::now();
                sessions = dialog.Sessions().size();
                const auto before = Clock::now();
                headless.Click(headless.Control(window, IDC_RESTORE_ALL));
                restoreAll = Millis(Clock::now() - before);
            });
            // Escape closes the dialog, which lets DoModal return and the round go on.
            headless.AddStep([&](HWND window) { headless.PressKey(window, VK_ESCAPE); });
            started = Clock::now();
            dialog.DoModal();
            // A dialog that saw fewer streams would have less to restore and look faster, so a
            // wrong count ends the run. The count also stays 0 if the first step never ran.
            if (sessions != static_cast<std::size_t>(kStreams))
                throw std::runtime_error("collected " + std::to_string(sessions) + " sessions, not 50");
            // Samples the first stream. Channel 0 started at 30 %, so finding it near 80 % shows
            // that the click took effect. The 70 units of slack are about 0.1 % of PA_VOLUME_NORM,
            // which is 65536.
            const auto check = server.SinkInput(indexes.front());
            if (!check || check->volumes.size() != 2 || check->volumes[0] < high - 70 ||
                check->volumes[0] > high + 70)
                throw std::runtime_error("Restore All did not balance the streams");

            // (a) the pactl loop.
            peer.SetAll(indexes, low, high);
            std::this_thread::sleep_for(100ms);
            auto before = Clock::now();
            {
                // The span covers starting the shell, running the whole script and waiting for the
                // shell to exit.
                testsupport::ChildProcess shell = testsupport::ChildProcess::Logged(
                    {"/bin/sh", script}, server.ClientEnvironment(), server.Directory() + "/sh.log");
                if (!shell.Wait(120s))
                    throw std::runtime_error("the pactl loop did not finish");
            }
            const double pactlLoop = Millis(Clock::now() - before);

            // (b) the same sets pipelined on one connection.
            peer.SetAll(indexes, low, high);
            std::this_thread::sleep_for(100ms);
            before = Clock::now();
            // Both channels go to 80 %, the level the pactl script sets, so the peers do the same
            // work.
            peer.SetAll(indexes, high, high);
            const double pipelined = Millis(Clock::now() - before);

            // (c) one list round trip.
            before = Clock::now();
            if (peer.ListInputs() < kStreams)
                throw std::runtime_error("the list lacks streams");
            const double list = Millis(Clock::now() - before);

            // The warm-up round does all the work and the checks but records nothing: 5 rounds
            // mean 6 passes and 5 samples, and the median is the third smallest.
            if (round < 0)
                continue;
            figures.restoreAll.push_back(restoreAll);
            // Runs from just before DoModal to the dialog's first step, so it includes opening the
            // dialog as well as collecting the sessions.
            figures.collection.push_back(Millis(collected - started));
            figures.pactlLoop.push_back(pactlLoop);
            figures.pipelined.push_back(pipelined);
            figures.listRoundTrip.push_back(list);
        }
    }
    headless.Reset();
    CoUninitialize();

    const double restore = Median(figures.restoreAll);
    const double pactl = Median(figures.pactlLoop);
    const double pipelined = Median(figures.pipelined);
    const double collection = Median(figures.collection);
    const double list = Median(figures.listRoundTrip);
    std::printf("%s, %d stereo streams on %d sinks, median of %d rounds\n", audiotest::NameOf(kind), kStreams,
                kSinks, rounds);
    std::printf("  Restore All (dialog, libpulse backend)   %8.2f ms\n", restore);
    // The ratios point in different directions. Here the peer is divided by ours, so 100 ms
    // against 5 ms prints 20.0x and more is better; in (b) and (c) ours is divided by the peer, so
    // less is better.
    std::printf(
        "  (a) pactl loop                           %8.2f ms   ours is %5.1fx faster (target >= %s)\n", pactl,
        pactl / restore, kind == ServerKind::PulseAudio ? "2" : "10");
    std::printf(
        "  (b) pipelined sets on one connection     %8.2f ms   ours takes %5.2fx its time (target <= %s)\n",
        pipelined, restore / pipelined, kind == ServerKind::PulseAudio ? "1.5" : "1.3");
    std::printf("  collection (CollectSessions)             %8.2f ms\n", collection);
    std::printf(
        "  (c) one sink-input list round trip       %8.2f ms   ours takes %5.2fx its time (target <= 2)\n",
        list, collection / list);
}

} // namespace

int main(int argc, char** argv)
{
    // Text that is not a number gives 0 from atoi, and max raises that and negative numbers to 1,
    // so at least one round is recorded.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string only = argc > 2 ? argv[2] : "";
    // An exception from the first server also skips the second, and the process exits with 1.
    try {
        if (only.empty() || only == "pulseaudio")
            RunServer(ServerKind::PulseAudio, rounds);
        if (only.empty() || only == "pipewire")
            RunServer(ServerKind::PipeWire, rounds);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pulse_restore_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
