// Stops a server the moment a job is seen changing it: halt_on_change PID... subscribes to the sink inputs
// of the server PULSE_SERVER names, prints "ready", and at the first change that leaves a stream balanced
// stops (SIGSTOP) each PID, the last given first, prints "stopped" and ends. It also ends when its input
// ends. A program of its own, so that the test's process holds no second libpulse client beside the
// backend under test.
#include "tests/support/volume_client.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const char* address = std::getenv("PULSE_SERVER");
    if (argc < 2 || address == nullptr)
        return std::fprintf(stderr, "usage: PULSE_SERVER=... halt_on_change PID...\n"), 2;
    std::vector<pid_t> pids;
    for (int i = 1; i < argc; ++i)
        pids.push_back(static_cast<pid_t>(std::atoi(argv[i])));
    std::atomic<bool> stopped{false};
    try {
        audiotest::VolumeClient client(address);
        client.React([&](unsigned, const std::vector<std::uint32_t>& volumes) {
            const bool balanced =
                volumes.size() == 2 &&
                (volumes[0] > volumes[1] ? volumes[0] - volumes[1] : volumes[1] - volumes[0]) <= 64;
            if (balanced && !stopped.exchange(true)) {
                for (auto it = pids.rbegin(); it != pids.rend(); ++it)
                    ::kill(*it, SIGSTOP);
            }
            return std::vector<std::vector<std::uint32_t>>{};
        });
        std::printf("ready\n");
        std::fflush(stdout);
        while (!stopped) {
            pollfd input{STDIN_FILENO, POLLIN, 0};
            if (::poll(&input, 1, 1) > 0) {
                char byte;
                if (::read(STDIN_FILENO, &byte, 1) <= 0)
                    return 0;
            }
        }
        std::printf("stopped\n");
        std::fflush(stdout);
        // The server is stopped: the connection goes without waiting for it.
    } catch (const std::exception& error) {
        std::fprintf(stderr, "halt_on_change: %s\n", error.what());
        return 1;
    }
    return 0;
}
