/*
 * Runs the trace command in one of two modes: decoding a recording, or tracing live processes
 * until stopped. Live tracing picks its targets, opens the recording, connects and enables both
 * providers, then loops over draining frames, dropping closed connections and waiting for more.
 * Both modes pass each frame through a TraceDecoder, whose lines go to out and whose notes go to
 * err. The result is 0 for success, 1 for failure and 2 for options out of range.
 */
#include "diagnostics/trace_command.h"

#include "diagnostics/trace_client.h"
#include "diagnostics/trace_decoder.h"
#include "diagnostics/trace_recording.h"
#include "tracing/trace.h"

#include <chrono>
#include <thread>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace diagnostics {

namespace {

using namespace std::chrono_literals;

void PrintNotes(TraceDecoder& decoder, std::ostream& err)
{
    for (const std::string& note : decoder.TakeNotes())
        err << "veltranectl trace: " << note << "\n";
}

int Decode(const TraceOptions& options, std::ostream& out, std::ostream& err)
{
    TraceDecoder decoder(options.messages);
    std::string error;
    const bool whole = ReadRecording(
        options.decode,
        [&](TraceFrame&& frame) {
            if (const auto line = decoder.Decode(frame))
                out << *line << "\n";
            PrintNotes(decoder, err);
        },
        error);
    out.flush();
    // The lines decoded before the failure have been printed by now; the status tells that the
    // recording was not read to its end.
    if (!whole) {
        err << "veltranectl trace: " << error << "\n";
        return 1;
    }
    return 0;
}

// Connects, waiting a little for a process that was just started to open its socket.
bool ConnectTo(pid_t pid, TraceConnection& connection, const TraceOptions& options, bool wait,
               std::ostream& err)
{
    std::string error;
    // Without wait the deadline is already reached at the first failure, so there is one attempt;
    // with it, attempts repeat every 20 ms for about 5 seconds.
    const auto deadline = std::chrono::steady_clock::now() + (wait ? 5s : 0s);
    while (!connection.Connect(pid, error, options.directory)) {
        // Signal 0 delivers nothing and only tests the process, so the wait ends early once the
        // pid is gone.
        if (std::chrono::steady_clock::now() >= deadline || kill(pid, 0) != 0) {
            err << "veltranectl trace: " << error << "\n";
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

} // namespace

int RunTrace(const TraceOptions& options, std::ostream& out, std::ostream& err,
             const std::function<bool()>& stopped)
{
    if (!options.decode.empty())
        return Decode(options, out, err);
    // Both values are narrowed when the providers are enabled: a level of 256 would become 0 as a
    // UCHAR.
    if (options.level > 255 || options.flags > 0xFFFFFFFFul) {
        err << "veltranectl trace: the level is 0 to 255 and the flags are 32 bits\n";
        return 2;
    }
    std::vector<pid_t> targets;
    if (options.processId) {
        targets.push_back(*options.processId);
    } else {
        for (const pid_t pid : FindTracedProcesses(options.directory)) {
            // The search leaves out this process itself; a pid given explicitly is not filtered.
            if (pid != getpid())
                targets.push_back(pid);
        }
    }
    if (targets.empty()) {
        err << "veltranectl trace: no Veltrane process is running"
            << (options.directory.empty() && posix::etw_remote::SocketDirectory().empty()
                    ? " (XDG_RUNTIME_DIR is not set)"
                    : "")
            << "\n";
        return 1;
    }
    TraceRecorder recorder;
    std::string error;
    bool recording = !options.output.empty();
    // Opened before any connection, so a file that cannot be written ends the command with no
    // provider switched on.
    if (recording && !recorder.Open(options.output, error)) {
        err << "veltranectl trace: " << error << "\n";
        return 1;
    }
    // A recording that fails is told once, and the events are still printed: the user watching them
    // loses nothing more, and the status says the recording is not whole.
    bool recordingFailed = false;
    const auto recordingFails = [&] {
        err << "veltranectl trace: " << error << "\n";
        recording = false;
        recordingFailed = true;
    };
    TraceDecoder decoder(options.messages);
    const auto emit = [&](const TraceFrame& frame) {
        // The raw frame is recorded first, whether or not the decoder makes a line of it.
        if (recording && !recorder.Write(frame, error))
            recordingFails();
        if (const auto line = decoder.Decode(frame))
            out << *line << std::endl;
        PrintNotes(decoder, err);
    };

    std::vector<TraceConnection> connections;
    for (const pid_t pid : targets) {
        TraceConnection connection;
        if (!ConnectTo(pid, connection, options, options.processId.has_value(), err))
            continue;
        bool enabled = true;
        for (const GUID& provider : {kDeviceUtilsTraceGuid, kAppTraceGuid}) {
            const ULONG status = connection.Enable(provider, static_cast<ULONG>(options.flags),
                                                   static_cast<UCHAR>(options.level));
            if (status != ERROR_SUCCESS) {
                err << "veltranectl trace: process " << pid << " did not enable " << ProviderName(provider)
                    << " (status " << status << ")\n";
                enabled = false;
            }
        }
        // A process that refused a provider stays while connected, as the other provider may still
        // send events. One that enabled both but has closed since gets a last Receive pass in the
        // loop.
        if (enabled || connection.Connected())
            connections.push_back(std::move(connection));
    }
    if (connections.empty())
        return 1;

    while (!stopped()) {
        // Events that arrived while the providers were being enabled come first.
        for (TraceConnection& connection : connections) {
            while (auto frame = connection.Receive(0ms))
                emit(*frame);
        }
        // Pruned only after draining, so frames read from a process that has just ended are still
        // printed. When the last one goes, the trace ends normally.
        std::erase_if(connections, [](const TraceConnection& c) { return !c.Connected(); });
        if (connections.empty())
            break;
        // Rebuilt each round because the erase above may have removed connections.
        std::vector<pollfd> fds;
        for (const TraceConnection& connection : connections)
            fds.push_back({connection.Fd(), POLLIN, 0});
        // The 100 ms limit bounds how long a quiet trace takes to ask stopped() again. The result
        // is not needed, as the next round tries every connection anyway.
        poll(fds.data(), fds.size(), 100);
    }
    // Closing the connections disables the sessions in the processes that remain.
    if (recording && !recorder.Close(error))
        recordingFails();
    return recordingFailed ? 1 : 0;
}

} // namespace diagnostics
