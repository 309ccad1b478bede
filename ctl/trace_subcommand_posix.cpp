/*
 * Defines the command line of the trace subcommand and turns what was parsed into a job for later.
 * The options write into shared objects while CLI11 parses; the callback then checks what single
 * options cannot, converts the process id and stores a closure in action. Nothing is traced until
 * the caller runs that closure, which calls diagnostics::RunTrace and maps its result to an exit
 * code.
 */
#include "ctl/trace_subcommand.h"

#include "ctl/exit_codes.h"
#include "diagnostics/trace_command.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>

namespace ctl {

namespace {

// Decimal digits only, within pid_t: a larger number would wrap to another process (2^32 + 1 is 1).
std::optional<pid_t> ParseProcessId(const std::string& text)
{
    pid_t value = 0;
    const char* end = text.data() + text.size();
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    const auto [stop, failure] = std::from_chars(text.data(), end, value);
    // Rejects trailing text ("12x" stops before the end), numbers too large for pid_t and 0, which
    // names no single process.
    if (failure != std::errc() || stop != end || value < 1)
        return std::nullopt;
    return value;
}

// CLI11 takes an empty string from a validator as acceptance and any other text as the error to
// show.
std::string CheckProcessId(const std::string& text)
{
    if (ParseProcessId(text))
        return {};
    return "PID must be a process id from 1 to " + std::to_string(std::numeric_limits<pid_t>::max()) +
           ", not '" + text + "'";
}

} // namespace

void AddTrace(CLI::App& app, Console& console, std::function<int()>& action)
{
    auto* command =
        app.add_subcommand("trace", "Switch on the trace providers of running Veltrane processes and "
                                    "print their events decoded until interrupted, or decode a "
                                    "recording");
    // Shared ownership, because the options bind to these objects by reference and the callback
    // and action use them after AddTrace has returned.
    auto options = std::make_shared<diagnostics::TraceOptions>();
    auto pid = std::make_shared<std::string>();
    command->add_option("--level", options->level, "Trace level, 0 to 255 (5: everything)")
        ->type_name("LEVEL")
        ->check(CLI::Range(0, 255));
    command->add_option("--flags", options->flags, "Enable flags of both providers (default: all)")
        ->type_name("FLAGS")
        ->check(CLI::Range(0ul, 0xFFFFFFFFul));
    auto* pidOption = command->add_option("--pid", *pid, "Trace only this process (default: every one)")
                          ->type_name("PID")
                          ->check(CLI::Validator(CheckProcessId, ""));
    auto* output = command->add_option("--output", options->output, "Also record the raw events in FILE")
                       ->type_name("FILE");
    auto* decode = command->add_option("--decode", options->decode, "Decode the recording FILE instead")
                       ->type_name("FILE");
    command
        ->add_option("--messages", options->messages,
                     "Message description to use instead of the one beside the module (MODULE.tracemsg)")
        ->type_name("FILE");
    decode->excludes(pidOption)->excludes(output);
    command->callback([&console, &action, options, pid, pidOption, output, decode] {
        // An empty name, most likely an empty shell variable, would otherwise mean no recording at all.
        if ((*output && options->output.empty()) || (*decode && options->decode.empty()))
            throw CLI::ValidationError(*output ? "--output" : "--decode", "FILE is empty");
        // The validator has already accepted the text, so this yields a value; without --pid the
        // field is left alone.
        if (*pidOption)
            options->processId = ParseProcessId(*pid);
        action = [&console, options] {
            std::function<bool()> stopped = [] {
                return false;
            };
            // Decoding ends with its file, so only a live trace asks for the stop poll.
            if (options->decode.empty()) {
                StopRequested requested = console.listenForStop();
                stopped = [requested] {
                    // A zero wait, since RunTrace does its own waiting between two questions.
                    return requested(std::chrono::milliseconds(0));
                };
            }
            const int result = diagnostics::RunTrace(*options, console.out, console.err, stopped);
            return result == 0 ? kExitDone : result == 2 ? kExitUsage : kExitFailed;
        };
    });
}

} // namespace ctl
