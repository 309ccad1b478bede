// veltrane-trace: the trace controller on its own, with the options of `veltranectl trace`:
//     veltrane-trace [--level N] [--flags F] [--pid P] [--output FILE] [--messages FILE]
//     veltrane-trace --decode FILE [--messages FILE]
#include "diagnostics/trace_command.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

std::atomic<bool> g_stop{false};

// Base 0 takes "16", "0x10" and "020" alike as 16. The end pointer rejects empty text and trailing
// characters such as "5x". errno is cleared first because strtoul sets it on overflow but never
// resets it, and a leading minus is refused because strtoul would wrap "-1" to a huge value.
bool Number(const char* text, unsigned long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtoul(text, &end, 0);
    return end != text && *end == '\0' && errno == 0 && text[0] != '-';
}

} // namespace

int main(int argc, char** argv)
{
    diagnostics::TraceOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help") {
            std::cout << "usage: veltrane-trace [--level N] [--flags F] [--pid P] [--output FILE] "
                         "[--messages FILE]\n"
                         "       veltrane-trace --decode FILE [--messages FILE]\n";
            return 0;
        }
        // Past --help an option always takes the next argument as its value, even one that starts
        // with dashes.
        if (i + 1 >= argc) {
            std::cerr << "veltrane-trace: " << name << " needs a value\n";
            return 2;
        }
        const char* value = argv[++i];
        unsigned long number = 0;
        // A value that does not parse or is out of range fails its own branch and falls through to
        // the last one, so "--level 256" is reported as a bad option.
        if (name == "--level" && Number(value, number) && number <= 255) {
            options.level = static_cast<unsigned>(number);
        } else if (name == "--flags" && Number(value, number) && number <= 0xFFFFFFFFul) {
            options.flags = number;
        } else if (name == "--pid" && Number(value, number) && number > 0 && number < 0x40000000ul) {
            options.processId = static_cast<pid_t>(number);
        } else if (name == "--output") {
            options.output = value;
        } else if (name == "--decode") {
            options.decode = value;
        } else if (name == "--messages") {
            options.messages = value;
        } else {
            std::cerr << "veltrane-trace: bad option " << name << " " << value << "\n";
            return 2;
        }
    }
    // Zeroed flags leave SA_RESTART out, so a blocking call that a signal interrupts can return
    // with EINTR instead of resuming.
    struct sigaction action
    {};
    // The handler does no more than set the flag, as little else may be done inside a signal
    // handler; RunTrace is handed the same flag.
    action.sa_handler = [](int) {
        g_stop.store(true);
    };
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Writing to a pipe whose reader has gone then fails with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    return diagnostics::RunTrace(options, std::cout, std::cerr, g_stop);
}
