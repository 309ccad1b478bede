// The trace controller as a command: enables both providers in running Veltrane processes and
// prints their events decoded, one line each, until interrupted or until they have all gone;
// optionally records the raw frames. Or decodes a recording.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace diagnostics {

struct TraceOptions
{
    unsigned level = 5;               // TRACE_LEVEL_VERBOSE: everything
    unsigned long flags = 0xFFFFFFFF; // every flag of both providers
    std::optional<pid_t> processId;   // none: every process found
    std::string output;               // record the raw frames here too
    std::string decode;               // decode this recording instead
    std::string messages;             // a description for every module instead of MODULE.tracemsg
    std::string directory;            // the sockets' directory; empty: $XDG_RUNTIME_DIR/veltrane-trace
};

// Exit codes: 0 done, 1 nothing to trace or a recording that cannot be read or written whole, 2 bad
// options.
// Stops when stopped answers true (asked about ten times a second; it must not block). Decoded
// lines go to out, notes and errors to err.
int RunTrace(const TraceOptions& options, std::ostream& out, std::ostream& err,
             const std::function<bool()>& stopped);

} // namespace diagnostics
