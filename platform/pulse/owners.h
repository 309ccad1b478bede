// Owners for what libpulse hands out, in the manner of platform/owners.h: the main loop, a timer on it, a
// reference to a context, the main loop's lock for a scope, a property list, one request's operation. Each
// gives back exactly once, on every path; nothing else in the backend locks, unlocks, frees, cancels or
// unreferences by hand.
#pragma once

#include <pulse/pulseaudio.h>

#include <utility>

namespace pulse {

class Connection;

// The threaded main loop, started when made and stopped and freed when its owner goes; null when it could
// not be made or started.
class MainLoop
{
public:
    MainLoop() noexcept : loop(pa_threaded_mainloop_new())
    {
        if (loop != nullptr && pa_threaded_mainloop_start(loop) < 0)
            reset();
    }
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;
    ~MainLoop() { reset(); }

    pa_threaded_mainloop* get() const noexcept { return loop; }

private:
    void reset() noexcept
    {
        if (pa_threaded_mainloop* old = std::exchange(loop, nullptr))
            pa_threaded_mainloop_free(old);
    }

    pa_threaded_mainloop* loop;
};

// A timer on the main loop, freed when its owner goes or is reset; null when none is set. Main loop's
// thread or lock.
class TimeEvent
{
public:
    TimeEvent() noexcept = default;
    TimeEvent(pa_mainloop_api* owner, pa_time_event* made) noexcept : api(owner), timer(made) {}
    TimeEvent(const TimeEvent&) = delete;
    TimeEvent& operator=(const TimeEvent&) = delete;
    TimeEvent& operator=(TimeEvent&& other) noexcept
    {
        if (this != &other) {
            reset();
            api = other.api;
            timer = std::exchange(other.timer, nullptr);
        }
        return *this;
    }
    ~TimeEvent() { reset(); }

    explicit operator bool() const noexcept { return timer != nullptr; }

    void reset() noexcept
    {
        if (pa_time_event* old = std::exchange(timer, nullptr))
            api->time_free(old);
    }

private:
    pa_mainloop_api* api = nullptr;
    pa_time_event* timer = nullptr;
};

// One reference to a context, given back under the main loop's lock.
class ContextRef
{
public:
    ContextRef() noexcept = default;
    explicit ContextRef(pa_context* made) noexcept : context(pa_context_ref(made)) {}
    // Takes over the reference pa_context_new gave (null when it failed).
    static ContextRef Adopt(pa_context* made) noexcept
    {
        ContextRef adopted;
        adopted.context = made;
        return adopted;
    }
    ContextRef(ContextRef&& other) noexcept : context(std::exchange(other.context, nullptr)) {}
    ContextRef& operator=(ContextRef&& other) noexcept
    {
        if (this != &other) {
            reset();
            context = std::exchange(other.context, nullptr);
        }
        return *this;
    }
    ContextRef(const ContextRef&) = delete;
    ContextRef& operator=(const ContextRef&) = delete;
    ~ContextRef() { reset(); }

    pa_context* get() const noexcept { return context; }
    bool Ready() const noexcept
    {
        return context != nullptr && pa_context_get_state(context) == PA_CONTEXT_READY;
    }

private:
    void reset() noexcept
    {
        if (pa_context* old = std::exchange(context, nullptr))
            pa_context_unref(old);
    }

    pa_context* context = nullptr;
};

// The main loop's lock, held for one scope. Only Connection::Lock takes it, and only the connection's Wait
// gives it back for a while (Released), so every path that holds it lets go of it exactly once.
class MainLoopLock
{
public:
    MainLoopLock(const MainLoopLock&) = delete;
    MainLoopLock& operator=(const MainLoopLock&) = delete;
    ~MainLoopLock() { pa_threaded_mainloop_unlock(loop); }

    // The held lock given back for one scope and taken again when it ends, however it ends: the waiter
    // that returns or throws holds the lock again, as its caller's owner expects.
    class Released
    {
    public:
        Released(const Released&) = delete;
        Released& operator=(const Released&) = delete;
        ~Released() { pa_threaded_mainloop_lock(loop); }

    private:
        friend class Connection;
        explicit Released(pa_threaded_mainloop* held) noexcept : loop(held)
        {
            pa_threaded_mainloop_unlock(loop);
        }

        pa_threaded_mainloop* loop;
    };

protected:
    explicit MainLoopLock(pa_threaded_mainloop* taken) noexcept : loop(taken)
    {
        pa_threaded_mainloop_lock(loop);
    }

private:
    pa_threaded_mainloop* loop;
};

// A property list of ours, freed when its owner goes; null when it could not be made.
class Proplist
{
public:
    explicit Proplist(pa_proplist* made) noexcept : list(made) {}
    Proplist(const Proplist&) = delete;
    Proplist& operator=(const Proplist&) = delete;
    ~Proplist()
    {
        if (list != nullptr)
            pa_proplist_free(list);
    }

    pa_proplist* get() const noexcept { return list; }
    explicit operator bool() const noexcept { return list != nullptr; }

private:
    pa_proplist* list;
};

// Our reference to one request's operation; null when the request could not be sent. Let go while the
// request still runs (a failure, a wait that reached its bound, an early return) it is cancelled first, so
// that no callback reaches what the request answers into after that; the reference is given back once.
// Main loop's lock held, or from its thread.
class Operation
{
public:
    Operation() noexcept = default;
    // Takes over the reference a request returned.
    explicit Operation(pa_operation* sent) noexcept : op(sent) {}
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;
    Operation(Operation&& other) noexcept : op(std::exchange(other.op, nullptr)) {}
    Operation& operator=(Operation&& other) noexcept
    {
        if (this != &other) {
            reset();
            op = std::exchange(other.op, nullptr);
        }
        return *this;
    }
    ~Operation() { reset(); }

    explicit operator bool() const noexcept { return op != nullptr; }

    // Cancelled unless the server has answered it in full (or the context's end has cancelled it), then
    // given back.
    void reset() noexcept
    {
        if (pa_operation* old = std::exchange(op, nullptr)) {
            if (pa_operation_get_state(old) == PA_OPERATION_RUNNING)
                pa_operation_cancel(old);
            pa_operation_unref(old);
        }
    }

    // Given back without cancelling: a request whose callbacks reach only what outlives it runs on by
    // itself, and one answered in full from inside its own last callback (where libpulse still counts it
    // running) is ended by libpulse when that callback returns.
    void LetRun() noexcept
    {
        if (pa_operation* old = std::exchange(op, nullptr))
            pa_operation_unref(old);
    }

private:
    pa_operation* op = nullptr;
};

} // namespace pulse
