// The one connection to the audio server: a pa_context on a pa_threaded_mainloop, with the one place that
// decides the connection is lost.
//
// Once lost (the server ended the connection, refused it, or a wait on it reached its deadline) every
// Acquire fails at once until Reconnect: a job pays for a lost server one bound, however many calls it
// makes. Each call holds a reference of its own to the context it was given, so the connection may be
// dropped while another thread waits on it; only this class makes, drops or replaces the context.
//
// Threads: Lock, then Acquire, Wait, Finish and Lose with it held, from any thread but the main loop's.
// Wake and the Observer's calls come from the main loop's thread with its lock held. Reconnect and
// Shutdown take the lock themselves.
//
// Traced on the application's provider: a connection that could not be made or was lost, a request the
// server refused, a wait that reached its deadline (see docs/pulse-backend.md).
#pragma once

#include "platform/audio.h"
#include "platform/pulse/owners.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace pulse {

using Clock = std::chrono::steady_clock;

// A wait that reached its deadline. The caller loses the connection and answers
// AUDCLNT_E_SERVICE_NOT_RUNNING: a server that does not answer in time is as good as gone.
inline constexpr HRESULT kTimedOut = static_cast<HRESULT>(0x800705B4u); // HRESULT_FROM_WIN32(ERROR_TIMEOUT)

// libpulse's error as the platform's: a lost or refused connection is AUDCLNT_E_SERVICE_NOT_RUNNING, an
// entity that has gone AUDCLNT_E_DEVICE_INVALIDATED.
HRESULT FromPulseError(int error) noexcept;

// Traces a request that the server (or libpulse, before sending it) refused with this error; `request`
// names it, as "set sink input volume". A request for an entity that has gone is a warning, any other
// refusal an error.
void TraceRefused(const WCHAR* request, int error) noexcept;

// What the connection tells its user. Main loop's lock held; never throws.
class ConnectionObserver
{
public:
    virtual ~ConnectionObserver() = default;
    // A new connection is ready and subscribed; nothing the server said before it is known.
    virtual void OnConnected() noexcept = 0;
    // The connection is lost: everything learnt through it is stale.
    virtual void OnLost() noexcept = 0;
    virtual void OnSubscription(pa_context* context, pa_subscription_event_type_t type,
                                std::uint32_t index) noexcept = 0;
};

class Connection
{
public:
    // The main loop's lock for one scope: the only way it is taken (owners.h).
    class Lock : public MainLoopLock
    {
    public:
        explicit Lock(Connection& connection) noexcept : MainLoopLock(connection.loop.get()) {}
    };

    explicit Connection(ConnectionObserver& observer);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // False when the main loop could not be made: every Acquire fails.
    bool Usable() const noexcept { return loop.get() != nullptr; }
    bool InLoopThread() const noexcept
    {
        return loop.get() != nullptr && pa_threaded_mainloop_in_thread(loop.get()) != 0;
    }
    // The main loop's API, for the user's own timers on it: from the main loop's thread, or lock held.
    pa_mainloop_api* Api() const noexcept { return pa_threaded_mainloop_get_api(loop.get()); }

    // Lock held: the ready, subscribed connection, made now if none was made since the last Reconnect,
    // or waited for when another thread is making it. AUDCLNT_E_SERVICE_NOT_RUNNING once lost or stopped;
    // kTimedOut at the deadline.
    HRESULT Acquire(Clock::time_point deadline, ContextRef& out);
    // Lock held: the connection is gone for every caller until Reconnect. Idempotent.
    void Lose() noexcept;

    // Lock held: waits, dropping the lock, until done() holds or the deadline passes (kTimedOut, traced
    // with `what`, the answer waited for).
    template <class Done> HRESULT Wait(Clock::time_point deadline, const WCHAR* what, Done&& done);
    // Lock held: waits for one request on the call's context; the context's end ends the wait too
    // (AUDCLNT_E_SERVICE_NOT_RUNNING). The operation is let go before it returns: cancelled unless answered.
    // A request that could not be sent is traced as refused, named `request`.
    template <class Done>
    HRESULT Finish(const ContextRef& context, Operation op, const WCHAR* request, Clock::time_point deadline,
                   Done&& done);

    // From the main loop's thread: something a waiter may be waiting for has happened.
    void Wake() noexcept;

    // A lost connection may be made again by the next Acquire.
    void Reconnect() noexcept;
    // Ends the connection and the main loop; every Acquire after it fails. Idempotent.
    void Shutdown() noexcept;

private:
    enum class Phase
    {
        Idle,       // none made since the start or the last Reconnect
        Connecting, // one thread is making it; others wait
        Ready,
        Lost,
        Stopped,
    };

    HRESULT Establish(Clock::time_point deadline, ContextRef& out);
    void Drop() noexcept;
    void MarkLost() noexcept;
    static HRESULT TimedOut(const WCHAR* what, Clock::time_point since) noexcept;
    static void ConnectingFailed(int error) noexcept;
    static void OnState(pa_context* context, void* data);
    static void OnSubscription(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                               void* data);

    ConnectionObserver& observer;
    MainLoop loop;

    // Under the main loop's lock; given back before the loop goes.
    ContextRef context;
    Phase phase = Phase::Idle;

    std::mutex waitMutex;
    std::condition_variable woken;
    std::uint64_t events = 0;
};

template <class Done> HRESULT Connection::Wait(Clock::time_point deadline, const WCHAR* what, Done&& done)
{
    const Clock::time_point since = Clock::now();
    for (;;) {
        if (done())
            return S_OK;
        std::uint64_t seen = 0;
        {
            std::lock_guard lock(waitMutex);
            seen = events;
        }
        bool timedOut = false;
        {
            const MainLoopLock::Released released(loop.get());
            std::unique_lock lock(waitMutex);
            timedOut = !woken.wait_until(lock, deadline, [&] { return events != seen; });
        }
        if (timedOut && !done())
            return TimedOut(what, since);
    }
}

template <class Done>
HRESULT Connection::Finish(const ContextRef& call, Operation op, const WCHAR* request,
                           Clock::time_point deadline, Done&& done)
{
    if (!op) {
        const int error = pa_context_errno(call.get());
        if (call.Ready()) // else the connection's end is what is told
            TraceRefused(request, error);
        return FromPulseError(error);
    }
    HRESULT hr = Wait(deadline, request, [&] { return done() || !call.Ready(); });
    if (SUCCEEDED(hr) && !done())
        hr = AUDCLNT_E_SERVICE_NOT_RUNNING;
    // Cancelled unless answered: no callback reaches the request on the caller's stack after this.
    op.reset();
    return hr;
}

} // namespace pulse
