#include "ctl/stop_request.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>

namespace ctl {

namespace {

// The handler writes a byte here, so a wait ends the moment a signal comes instead of at its next poll.
int stopPipe[2] = {-1, -1};
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void OnStopSignal(int signal)
{
    const int saved = errno;
    stopSignal = signal;
    if (stopPipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(stopPipe[1], &byte, 1);
    }
    errno = saved;
}

} // namespace

StopRequested ListenForStopSignals()
{
    if (stopPipe[0] < 0 && ::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        stopPipe[0] = stopPipe[1] = -1; // without it a wait sleeps its whole poll, as before
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    return [](std::chrono::milliseconds poll) {
        const auto deadline = std::chrono::steady_clock::now() + poll;
        while (stopSignal == 0) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd watched{stopPipe[0], POLLIN, 0};
            // poll leaves a negative descriptor out and only sleeps.
            ::poll(&watched, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
        }
        return stopSignal != 0;
    };
}

} // namespace ctl
