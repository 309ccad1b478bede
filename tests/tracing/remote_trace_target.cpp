// A traced process for the remote-control tests: its providers register as the program's do, and
// it answers one command per line on standard input with one line on standard output.
//   path            the socket it listens on
//   emit            one error and one verbose trace point of the application provider, one error
//                   of the device-utilities provider
//   slots           slot 0 of both providers: handle, flags, level
//   expect-uid N    accept controllers of uid N only
//   wait MS         waits for controllers of every provider, then "enabled" or "timeout"
//   quit            ends the process
#include "platform/posix/etw_remote.h"
#include "tracing/trace.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

[[gnu::noinline]] void Emit()
{
    // trace: the first test failure: {1:hr}
    TRACE_ERROR(g_appTrace, kAppTraceFlags, E_FAIL);
    const WString name = u"player";
    // trace: looking for {1}
    TRACE_VERBOSE(g_appTrace, kAppTraceFlags, name);
    // trace: the second test failure: {1:hr}
    TRACE_ERROR(g_deviceUtilsTrace, kDeviceUtilsTraceFlags, E_POINTER);
}

void PrintSlot(const char* name, const tracing::TraceControl& provider)
{
    const tracing::TraceSlotState slot = provider.Slot(0);
    std::cout << " " << name << " " << slot.loggerHandle << " " << slot.enableFlags << " "
              << static_cast<int>(slot.enableLevel);
}

} // namespace

int main()
{
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "path") {
            std::cout << "path " << posix::etw_remote::ListeningPath() << std::endl;
        } else if (line == "emit") {
            Emit();
            std::cout << "emitted" << std::endl;
        } else if (line == "slots") {
            std::cout << "slots";
            PrintSlot("app", g_appTrace);
            PrintSlot("deviceutils", g_deviceUtilsTrace);
            std::cout << std::endl;
        } else if (line.starts_with("expect-uid ")) {
            posix::etw_remote::ExpectPeerUid(static_cast<uid_t>(std::stoul(line.substr(11))));
            std::cout << "ok" << std::endl;
        } else if (line.starts_with("wait ")) {
            const bool enabled =
                posix::etw_remote::WaitForControllers(std::chrono::milliseconds(std::stol(line.substr(5))));
            std::cout << (enabled ? "enabled" : "timeout") << std::endl;
        } else if (line == "quit") {
            return 0;
        } else {
            std::cout << "unknown" << std::endl;
        }
    }
    return 0;
}
