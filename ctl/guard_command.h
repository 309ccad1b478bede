// veltranectl guard [NAME...]: keeps stereo sessions balanced while it runs.
#pragma once

#include "platform/wide.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ctl {

// "2026-12-18T18:30:01.123Z": the stamp of every line guard prints.
std::string Timestamp(std::chrono::system_clock::time_point when);

struct GuardOptions
{
    // How long a lost audio server is waited for before the guard gives up.
    std::chrono::milliseconds reconnectTimeout{std::chrono::seconds(30)};
    // Once the server is lost, how often the guard tries again; while a check misses something, how often
    // it tries that again; and where the platform does not tell of endpoint changes, how often it looks
    // for new endpoints and a lost server. Told of them, an idle guard does not wake.
    std::chrono::milliseconds checkInterval{std::chrono::seconds(1)};
    // Answer channel changes only: a session that is one-sided when it is found (at start, as it appears,
    // after a reconnection) is left as it is.
    bool changesOnly = false;
};

// Subscribes to the stereo application sessions of the named processes (every process without names) on
// every active render endpoint, and to the endpoints' new-session notifications. A channel-volume change
// that is not its own and leaves a session one-sided is answered on a thread of its own with SetBoth, and
// said once the levels read back show it held. So is a session found one-sided (unless changesOnly): the
// audio servers give an application's stored volumes back to each new stream of it and after a restart,
// so a stuck balance comes back without any change to answer. A name without a session at start is said
// once on err, and waited for. A lost audio server (a session disconnected for
// ServerShutdown, or any call answering that the service is not running) lets go of everything; the guard
// then reconnects and lists the endpoints again every checkInterval and guards the new server's sessions,
// or gives up after reconnectTimeout. Anything else that fails is said once and tried again at the next
// check.
// Start, Stop and the destructor run on one thread, which has COM initialised; output is written only by
// that thread and the guard's own, never after Stop.
class Guard
{
public:
    Guard(std::vector<WString> names, std::ostream& out, std::ostream& err, GuardOptions options = {});
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    // Fails with the platform's HRESULT when no audio system can be reached; then nothing is held. A server
    // lost while the sessions are taken on is waited for as a later loss is.
    HRESULT Start();
    // Releases every subscription and registration; the guard may not be started again.
    void Stop();

    // Returns when the work queued so far is done (for tests).
    void WaitIdle();
    // How many sessions are guarded now.
    std::size_t GuardedCount() const;
    // True once a lost server did not come back within reconnectTimeout; the guard then holds nothing and
    // does nothing more but wait for Stop. Any thread.
    bool GaveUp() const;
    // True from a loss of the server until the guard has reconnected or given up. Any thread.
    bool Lost() const;

    struct Core;

private:
    std::shared_ptr<Core> core;
    std::thread worker;
};

// What the guard command waits with: true once an interruption (Ctrl+C, SIGTERM) was asked for, polled.
using StopRequested = std::function<bool(std::chrono::milliseconds poll)>;

// Exit code: done when stopped, no audio system at start or a lost one that did not come back in time.
int RunGuard(std::vector<WString> names, const GuardOptions& options, const StopRequested& stopRequested,
             std::ostream& out, std::ostream& err);

} // namespace ctl
