/*
 * Turns SIGINT and SIGTERM into a flag that the returned poll reads, answering at once when it is
 * already set and otherwise after sleeping the whole interval.
 */
#include "ctl/stop_request.h"

#include <csignal>
#include <thread>

namespace ctl {

namespace {

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void OnStopSignal(int signal)
{
    stopSignal = signal;
}

} // namespace

StopRequested ListenForStopSignals()
{
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    return [](std::chrono::milliseconds poll) {
        if (stopSignal != 0)
            return true;
        std::this_thread::sleep_for(poll);
        return stopSignal != 0;
    };
}

} // namespace ctl
