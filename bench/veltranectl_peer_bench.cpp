// veltranectl beside its peers on private real audio servers, in one run:
//  - `veltranectl restore --all` as a whole process on 50 unbalanced streams, beside a shell loop of
//    `pactl set-sink-input-volume` and beside its floor (in this process: a new libpulse connection, one
//    sink-input list, and every stream's set to its loudest channel pipelined on it), each the median of
//    several rounds, with the ratios;
//  - guard's reaction time: a probe of ours unbalances a guarded stream through libpulse and reads, from
//    the server's own subscription, when it is balanced again; median and worst of 100 changes.
// Usage: veltranectl_peer_bench PATH_TO_VELTRANECTL [pulseaudio|pipewire]...
#include "tests/support/audio_server.h"
#include "tests/support/child_process.h"

#include <pulse/pulseaudio.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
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

constexpr int kStreams = 50;
constexpr int kRounds = 5;
// Twice the number of streams, so the probe unbalances every stream two times.
constexpr int kChanges = 100;

double Milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The list must not be empty, since the middle element is read without a check. An even count
// gives the upper middle value: of 100 reactions, the 51st smallest.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void Unbalance(AudioServer& server, const std::vector<AudioServer::Stream>& streams)
{
    for (const auto& stream : streams)
        server.SetVolumes(stream.index, {Percent(30), Percent(80)});
}

// Compares the raw integer volumes for exact equality. Inputs that are not stereo are passed over,
// and a server with no inputs counts as balanced.
bool AllBalanced(AudioServer& server)
{
    for (const auto& input : server.SinkInputs())
        if (input.volumes.size() == 2 && input.volumes[0] != input.volumes[1])
            return false;
    return true;
}

double TimeProcess(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& environment)
{
    // The clock starts before the process is created, so start-up, connecting and exit all count,
    // as they do for someone running the command.
    const auto start = Clock::now();
    testsupport::ChildProcess child(program, args, environment);
    // Reads the output to its end before waiting, so a child with much to print is not held up by
    // a full pipe.
    child.ReadAll();
    const auto status = child.Wait(60s);
    const auto took = Clock::now() - start;
    // A timeout leaves the status empty, and an empty optional also differs from 0, so a hung
    // program is reported like one with a nonzero exit code.
    if (status != 0)
        throw std::runtime_error(program + " failed");
    return Milliseconds(took);
}

// The floor of `restore --all`: connects, lists the sink inputs, sends every stereo one's set to its
// loudest channel at once and waits for them all. Returns the milliseconds it took.
double FloorRestore()
{
    const auto start = Clock::now();
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "restore-floor");
    // Shared with the callbacks through a pointer; the loops below keep this frame alive while
    // answers are due.
    struct Job
    {
        bool listed = false;
        int open = 0;
        bool failed = false;
    } job;
    // Records a failure instead of throwing, so every path still reaches the clean-up below, and
    // the exception is thrown after it.
    const auto iterate = [&] {
        if (pa_mainloop_iterate(loop, 1, nullptr) < 0 || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
            job.failed = true;
    };
    // A null server name makes libpulse take its default from the environment, so Measure must
    // call ExportEnvironment before it gets here.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        job.failed = true;
    while (!job.failed && pa_context_get_state(context) != PA_CONTEXT_READY)
        iterate();
    if (!job.failed) {
        pa_operation_unref(pa_context_get_sink_input_info_list(
            context,
            [](pa_context* c, const pa_sink_input_info* info, int eol, void* data) {
                auto& j = *static_cast<Job*>(data);
                if (info != nullptr && info->volume.channels == 2) {
                    // The info is constant and valid only during the callback, hence the copy. A
                    // stream at 30 % / 80 % has a maximum of 80 %, so both channels are sent 80 %.
                    pa_cvolume volume = info->volume;
                    pa_cvolume_set(&volume, 2, pa_cvolume_max(&info->volume));
                    // The sets go out while the list is still arriving, and each is counted before
                    // the list's end can be seen.
                    ++j.open;
                    pa_operation_unref(pa_context_set_sink_input_volume(
                        c, info->index, &volume,
                        [](pa_context*, int, void* d) { --static_cast<Job*>(d)->open; }, data));
                }
                if (eol != 0)
                    j.listed = true;
            },
            &job));
    }
    // Both conditions are needed: open is also 0 before the first entry arrives, and the end of
    // the list says nothing about sets still unanswered.
    while (!job.failed && (!job.listed || job.open > 0))
        iterate();
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(loop);
    if (job.failed)
        throw std::runtime_error("the restore floor lost its connection");
    // Taken after the teardown, so the floor pays for closing its connection just as a whole
    // process does.
    return Milliseconds(Clock::now() - start);
}

// One libpulse connection with its own thread; tells when a sink input is balanced again.
class Probe
{
public:
    Probe()
    {
        loop = pa_threaded_mainloop_new();
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), "veltrane-reaction-probe");
        pa_context_set_state_callback(context, &Probe::OnState, this);
        pa_context_set_subscribe_callback(context, &Probe::OnEvent, this);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            throw std::runtime_error("probe cannot connect");
        // The lock is taken before the thread starts, so no state change can slip in between
        // reading the state and waiting for the next one. The wait releases the lock while it
        // sleeps and holds it again on return.
        pa_threaded_mainloop_lock(loop);
        pa_threaded_mainloop_start(loop);
        while (pa_context_get_state(context) != PA_CONTEXT_READY) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
                // The loop's thread needs this lock to go on, so it is released before the
                // exception leaves.
                pa_threaded_mainloop_unlock(loop);
                throw std::runtime_error("probe connection failed");
            }
            pa_threaded_mainloop_wait(loop);
        }
        pa_operation_unref(pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
        pa_threaded_mainloop_unlock(loop);
    }

    ~Probe()
    {
        // Stopping joins the loop's thread, so no callback runs there while the context is taken
        // down. The loop is freed last because the context depends on it.
        pa_threaded_mainloop_stop(loop);
        pa_context_disconnect(context);
        pa_context_unref(context);
        pa_threaded_mainloop_free(loop);
    }

    // Sets the stream to 30 % / 80 % and returns how long until the server reports it balanced again
    // (negative when it is not within the bound).
    double Reaction(unsigned index, std::chrono::milliseconds bound)
    {
        pa_cvolume volume;
        pa_cvolume_init(&volume);
        volume.channels = 2;
        volume.values[0] = Percent(30);
        volume.values[1] = Percent(80);
        std::unique_lock lock(mutex);
        watched = index;
        // Clears the previous answer before the new set is sent; otherwise the wait would end at
        // once with an old time.
        balancedAt.reset();
        const auto sent = Clock::now();
        pa_threaded_mainloop_lock(loop);
        pa_operation_unref(pa_context_set_sink_input_volume(context, index, &volume, nullptr, nullptr));
        pa_threaded_mainloop_unlock(loop);
        // The predicate makes wake-ups without a result harmless. The result is measured from just
        // before the set, so it covers the set's own trip, guard's reply and the query that
        // revealed it.
        if (!changed.wait_for(lock, bound, [&] { return balancedAt.has_value(); }))
            return -1.0;
        return Milliseconds(*balancedAt - sent);
    }

private:
    static void OnState(pa_context*, void* self)
    {
        // Wakes the constructor's wait, which then reads the state again by itself.
        pa_threaded_mainloop_signal(static_cast<Probe*>(self)->loop, 0);
    }

    static void OnEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* self)
    {
        if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_CHANGE)
            return;
        // An event carries only its kind and the stream's index, not the volume, so the volume has
        // to be asked for. New and removed streams are ignored above.
        pa_operation_unref(pa_context_get_sink_input_info(context, index, &Probe::OnInfo, self));
    }

    static void OnInfo(pa_context*, const pa_sink_input_info* info, int eol, void* self)
    {
        auto* probe = static_cast<Probe*>(self);
        if (eol != 0 || info == nullptr)
            return;
        // Read before taking the mutex, so that waiting for it does not add to the reaction time.
        const auto now = Clock::now();
        std::lock_guard lock(probe->mutex);
        // Our own 30 % / 80 % shows first; the next balanced state is guard's answer.
        if (info->index == probe->watched && !probe->balancedAt && info->volume.channels == 2 &&
            info->volume.values[0] == info->volume.values[1]) {
            probe->balancedAt = now;
            probe->changed.notify_all();
        }
    }

    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    // Guards watched and balancedAt, which the measuring thread writes and the loop's thread reads
    // or fills in.
    std::mutex mutex;
    std::condition_variable changed;
    unsigned watched = PA_INVALID_INDEX;
    std::optional<Clock::time_point> balancedAt;
};

void Measure(const std::string& veltranectl, ServerKind kind)
{
    AudioServer server({.kind = kind, .sinks = {{.name = "speakers", .description = "Speakers"}}});
    std::vector<AudioServer::Stream> streams;
    for (int i = 0; i < kStreams; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "app%02d", i);
        streams.push_back(server.Play({.binary = name, .sink = "speakers"}));
    }
    const auto environment = server.ClientEnvironment();
    // The child processes get their environment passed to them; FloorRestore and Probe run in this
    // process and need it exported here.
    server.ExportEnvironment();
    // Builds a single command such as "for i in 4 5 6; do pactl set-sink-input-volume $i 80% 80%;
    // done", so one shell starts a pactl process for each stream in turn.
    std::string loop = "for i in";
    for (const auto& stream : streams)
        loop += " " + std::to_string(stream.index);
    loop += "; do pactl set-sink-input-volume $i 80% 80%; done";

    std::vector<double> ours;
    std::vector<double> peer;
    std::vector<double> listing;
    std::vector<double> dry;
    std::vector<double> floor;
    for (int round = 0; round < kRounds; ++round) {
        listing.push_back(TimeProcess(veltranectl, {"list"}, environment));
        // The streams are unbalanced anew before each restoring command, outside its timing, so
        // none of them finds the work already done. The balance checks are untimed too.
        Unbalance(server, streams);
        dry.push_back(TimeProcess(veltranectl, {"restore", "--all", "--dry-run"}, environment));
        Unbalance(server, streams);
        ours.push_back(TimeProcess(veltranectl, {"restore", "--all"}, environment));
        if (!AllBalanced(server))
            throw std::runtime_error("restore --all left a stream unbalanced");
        Unbalance(server, streams);
        peer.push_back(TimeProcess("/bin/bash", {"-c", loop}, environment));
        if (!AllBalanced(server))
            throw std::runtime_error("the pactl loop left a stream unbalanced");
        Unbalance(server, streams);
        floor.push_back(FloorRestore());
        if (!AllBalanced(server))
            throw std::runtime_error("the restore floor left a stream unbalanced");
    }
    std::printf("%-10s restore --all, %d streams: veltranectl %.1f ms, pactl loop %.1f ms (medians of %d): "
                "%.1fx faster\n",
                audiotest::NameOf(kind), kStreams, Median(ours), Median(peer), kRounds,
                Median(peer) / Median(ours));
    std::printf(
        "%-10s restore --all against its floor (one connection, one list, the sets pipelined) %.1f ms: "
        "%.2fx its time (target <= 1.5)\n",
        audiotest::NameOf(kind), Median(floor), Median(ours) / Median(floor));
    std::printf("%-10s for comparison: veltranectl list %.1f ms, restore --all --dry-run %.1f ms\n",
                audiotest::NameOf(kind), Median(listing), Median(dry));
    // Shows the restore figures now, since the guard part takes a while and may end in an
    // exception.
    std::fflush(stdout);

    // The last round ended with a checked restore, so guard starts on balanced streams.
    testsupport::ChildProcess guard(veltranectl, {"guard"}, environment);
    // One bound for the whole start, not one per line: a guard that has gone quiet ends the run.
    const auto started = std::chrono::steady_clock::now() + 10s;
    for (int i = 0; i < kStreams; ++i) {
        // What is left of the 10 s shrinks with every line: if 40 lines took 7 s, the other 10
        // share 3 s. Once nothing is left, no read is tried and the run fails.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(started - std::chrono::steady_clock::now());
        const auto line = left.count() > 0 ? guard.ReadLine(left) : std::nullopt;
        if (!line || line->find(" guarding ") == std::string::npos)
            throw std::runtime_error("guard did not start guarding every stream" +
                                     (line ? ": " + *line : std::string(" within 10 s")));
    }
    Probe probe;
    std::vector<double> reactions;
    int missed = 0;
    for (int change = 0; change < kChanges; ++change) {
        // The index wraps around, so changes 0 and 50 hit the same stream. A change that is not
        // answered within 2 s counts as missed and stays out of the median and the worst value.
        const double took = probe.Reaction(streams[change % kStreams].index, 2s);
        if (took < 0)
            ++missed;
        else
            reactions.push_back(took);
    }
    ::kill(guard.Pid(), SIGTERM);
    const auto status = guard.Wait();
    // Median and max_element below both need at least one value.
    if (reactions.empty())
        throw std::runtime_error("guard answered no change");
    std::printf("%-10s guard reaction over %d changes: median %.2f ms, worst %.2f ms, %d missed; exit %d\n",
                audiotest::NameOf(kind), kChanges, Median(reactions),
                *std::max_element(reactions.begin(), reactions.end()), missed, status.value_or(-1));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH_TO_VELTRANECTL [pulseaudio|pipewire]...\n", argv[0]);
        return 2;
    }
    // Servers run in the order given, and one named twice is measured twice.
    std::vector<ServerKind> kinds;
    for (int i = 2; i < argc; ++i)
        kinds.push_back(std::string(argv[i]) == "pipewire" ? ServerKind::PipeWire : ServerKind::PulseAudio);
    if (kinds.empty())
        kinds = {ServerKind::PulseAudio, ServerKind::PipeWire};
    try {
        for (const ServerKind kind : kinds) {
            // A server that is not installed is reported and skipped without making the run fail;
            // an exception from Measure ends the run with 1.
            if (!AudioServer::Installed(kind)) {
                std::printf("%-10s not installed\n", audiotest::NameOf(kind));
                continue;
            }
            Measure(argv[1], kind);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "veltranectl_peer_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
