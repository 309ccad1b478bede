// A server that hangs: every process of it stopped (SIGSTOP), so that its sockets stay open and nothing
// answers, as a server stuck in a driver or a debugger does. It goes on (SIGCONT) on Continue, or when
// this object goes, so no test leaves a stopped server behind.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <vector>

namespace audiotest {

class ServerHalt
{
public:
    // Takes the processes of a server (AudioServer::Pids()); stops nothing yet.
    explicit ServerHalt(std::vector<pid_t> serverPids) : pids(std::move(serverPids)) {}
    ~ServerHalt() { Continue(); }
    ServerHalt(const ServerHalt&) = delete;
    ServerHalt& operator=(const ServerHalt&) = delete;

    // Any thread, a libpulse callback included: only kill(2) is called. The last started (the one the
    // clients talk to) stops first.
    void Stop() noexcept
    {
        for (auto it = pids.rbegin(); it != pids.rend(); ++it)
            ::kill(*it, SIGSTOP);
        stopped = true;
    }
    void Continue() noexcept
    {
        if (!stopped.exchange(false))
            return;
        for (const pid_t pid : pids)
            ::kill(pid, SIGCONT);
    }
    bool Stopped() const noexcept { return stopped; }
    // For a server that another process may stop: Continue, and this object's end, let it go on.
    void StoppedElsewhere() noexcept { stopped = true; }

private:
    const std::vector<pid_t> pids;
    std::atomic<bool> stopped{false};
};

} // namespace audiotest
