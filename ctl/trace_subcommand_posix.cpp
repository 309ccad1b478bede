/*
 * Registers the trace subcommand and postpones its work. Parsing fills the shared options, the
 * subcommand's callback then stores a closure in action, and the tracing or decoding starts only
 * when the caller runs that closure.
 */
#include "ctl/trace_subcommand.h"

#include "ctl/exit_codes.h"
#include "diagnostics/trace_command.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <memory>

namespace ctl {

void AddTrace(CLI::App& app, Console& console, std::function<int()>& action)
{
    auto* command =
        app.add_subcommand("trace", "Switch on the trace providers of running Veltrane processes and "
                                    "print their events decoded until interrupted, or decode a "
                                    "recording");
    // Shared ownership keeps these alive after AddTrace returns: the parser writes into them
    // later, and the stored action reads them later still.
    auto options = std::make_shared<diagnostics::TraceOptions>();
    auto pid = std::make_shared<long>(0);
    command->add_option("--level", options->level, "Trace level, 0 to 255 (5: everything)")
        ->check(CLI::Range(0, 255));
    command->add_option("--flags", options->flags, "Enable flags of both providers (default: all)")
        ->check(CLI::Range(0ul, 0xFFFFFFFFul));
    auto* pidOption = command->add_option("--pid", *pid, "Trace only this process (default: every one)")
                          ->check(CLI::PositiveNumber);
    auto* output = command->add_option("--output", options->output, "Also record the raw events in FILE");
    auto* decode = command->add_option("--decode", options->decode, "Decode the recording FILE instead");
    command->add_option("--messages", options->messages,
                        "Message description to use instead of the one beside the module (MODULE.tracemsg)");
    // Giving --decode together with --pid or --output is a parse error; the other options combine
    // with it.
    decode->excludes(pidOption)->excludes(output);
    // console and action are captured by reference, so both must outlive the parsing, and console
    // the run of the action too.
    command->callback([&console, &action, options, pid, pidOption] {
        // True only when --pid was given; otherwise processId keeps its default.
        if (*pidOption)
            options->processId = static_cast<pid_t>(*pid);
        action = [&console, options] {
            // Decoding a recording keeps this predicate, so it is never told to stop; a live trace
            // replaces it below.
            std::function<bool()> stopped = [] {
                return false;
            };
            if (options->decode.empty()) {
                StopRequested requested = console.listenForStop();
                stopped = [requested] {
                    return requested(std::chrono::milliseconds(0));
                };
            }
            const int result = diagnostics::RunTrace(*options, console.out, console.err, stopped);
            return result == 0 ? kExitDone : result == 2 ? kExitUsage : kExitFailed;
        };
    });
}

} // namespace ctl
