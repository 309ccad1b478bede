/*
 * Keeps one libpulse context for callers on several threads, with a phase that says what can be
 * done with it. Acquire hands out the context when it is ready, builds it through Establish from
 * Idle, or waits while another thread is connecting. A broken connection goes to Lost and stays
 * there until Reconnect sets Idle again; Shutdown sets Stopped, which is final. The libpulse
 * callbacks end in Wake or in a call to the observer, and waiting threads test their condition
 * again after a wake.
 */
#include "platform/pulse/connection.h"

#include "tracing/trace.h"

namespace pulse {

namespace {

constexpr auto kSubscriptions = static_cast<pa_subscription_mask_t>(
    PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK_INPUT |
    PA_SUBSCRIPTION_MASK_CARD | PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_CLIENT);

} // namespace

// Call it only with a real error: PA_OK would fall to the default and give E_FAIL. The four codes
// of a broken connection give the same result as Acquire gives in Lost.
HRESULT FromPulseError(int error) noexcept
{
    switch (error) {
    case PA_ERR_NOENTITY:
        return AUDCLNT_E_DEVICE_INVALIDATED;
    case PA_ERR_ACCESS:
        return E_ACCESSDENIED;
    case PA_ERR_INVALID:
        return E_INVALIDARG;
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_KILLED:
    case PA_ERR_BADSTATE:
        return AUDCLNT_E_SERVICE_NOT_RUNNING;
    default:
        return E_FAIL;
    }
}

void TraceRefused(const WCHAR* request, int error) noexcept
{
    if (error == PA_ERR_NOENTITY) {
        // trace: the audio server no longer has what {1} asked for (libpulse error {2})
        TRACE_WARNING(g_appTrace, kAppTraceFlags, request, error);
        return;
    }
    // trace: the audio server refused {1}: libpulse error {2}
    TRACE_ERROR(g_appTrace, kAppTraceFlags, request, error);
}

Connection::Connection(ConnectionObserver& watcher) : observer(watcher) {}

// Shutdown may still call OnLost from here, so the observer has to outlive this object.
Connection::~Connection()
{
    Shutdown();
}

// Takes no lock itself, unlike Reconnect and Shutdown, so the caller holds it: libpulse wants the
// loop locked around context calls.
HRESULT Connection::Acquire(Clock::time_point deadline, ContextRef& out)
{
    for (;;) {
        switch (phase) {
        case Phase::Lost:
        case Phase::Stopped:
            return AUDCLNT_E_SERVICE_NOT_RUNNING;
        case Phase::Ready:
            out = ContextRef(context.get());
            return S_OK;
        case Phase::Idle:
            return Establish(deadline, out);
        case Phase::Connecting: {
            // The loop then looks at the phase afresh: if the other thread's attempt was lost and
            // Reconnect has set Idle, this thread connects itself.
            const HRESULT hr = Wait(deadline, WSTR("connecting"), [&] { return phase != Phase::Connecting; });
            if (FAILED(hr))
                return hr;
            break;
        }
        }
    }
}

HRESULT Connection::Establish(Clock::time_point deadline, ContextRef& out)
{
    Drop(); // what is left of a lost one
    // Set before the first wait, so that other threads in Acquire wait for this attempt instead of
    // starting a second one.
    phase = Phase::Connecting;
    const Proplist properties(pa_proplist_new());
    if (properties)
        pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_NAME, "Veltrane");
    context = ContextRef::Adopt(pa_context_new_with_proplist(Api(), "Veltrane", properties.get()));
    if (context.get() == nullptr) {
        Lose();
        return AUDCLNT_E_SERVICE_NOT_RUNNING;
    }
    pa_context_set_state_callback(context.get(), &Connection::OnState, this);
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        if (phase == Phase::Connecting) // refused before any change of state, which OnState would tell
            ConnectingFailed(pa_context_errno(context.get()));
        Lose();
        return AUDCLNT_E_SERVICE_NOT_RUNNING;
    }
    // A reference of its own, because another thread may drop the member context during the waits
    // below.
    ContextRef made(context.get());
    HRESULT hr = Wait(deadline, WSTR("connecting"), [&] {
        const pa_context_state_t state = pa_context_get_state(made.get());
        return phase != Phase::Connecting || state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (FAILED(hr))
        return hr;
    if (phase != Phase::Connecting || !made.Ready()) {
        Lose();
        return AUDCLNT_E_SERVICE_NOT_RUNNING;
    }
    pa_context_set_subscribe_callback(context.get(), &Connection::OnSubscription, this);
    // The callback writes into this stack object, so it must not run once Establish has returned.
    struct Subscribed
    {
        Connection* self;
        bool done = false;
        bool success = false;
        int error = 0;
    } subscribed{this};
    Operation op(pa_context_subscribe(
        context.get(), kSubscriptions,
        [](pa_context* c, int success, void* data) {
            auto& s = *static_cast<Subscribed*>(data);
            s.success = success != 0;
            // Read inside the callback, since a later call on the context can replace its last
            // error.
            s.error = success != 0 ? 0 : pa_context_errno(c);
            s.done = true;
            s.self->Wake();
        },
        &subscribed));
    hr = Finish(made, std::move(op), WSTR("subscribe"), deadline, [&] { return subscribed.done; });
    if (FAILED(hr))
        return hr;
    if (!subscribed.success || phase != Phase::Connecting) {
        if (!subscribed.success)
            TraceRefused(WSTR("subscribe"), subscribed.error);
        Lose();
        return AUDCLNT_E_SERVICE_NOT_RUNNING;
    }
    // Told before the phase is Ready, so threads waiting in Acquire get the context only
    // afterwards.
    observer.OnConnected();
    phase = Phase::Ready;
    Wake();
    out = std::move(made);
    return S_OK;
}

// The observer hears of a loss once, even when OnState and Lose both report it, and also for an
// attempt that never reached OnConnected. The context stays, as this can run inside its own
// callback.
void Connection::MarkLost() noexcept
{
    if (phase == Phase::Lost || phase == Phase::Stopped)
        return;
    phase = Phase::Lost;
    observer.OnLost();
    Wake();
}

void Connection::Lose() noexcept
{
    MarkLost();
    Drop();
}

void Connection::Drop() noexcept
{
    if (context.get() == nullptr)
        return;
    // Disconnecting changes the context's state; with OnState still set, that would mark the phase
    // Lost, even at the start of a new attempt.
    pa_context_set_state_callback(context.get(), nullptr, nullptr);
    pa_context_set_subscribe_callback(context.get(), nullptr, nullptr);
    pa_context_disconnect(context.get());
    context = ContextRef();
}

HRESULT Connection::TimedOut(const WCHAR* what, Clock::time_point since) noexcept
{
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
    // trace: the audio server did not answer {1} within {2} ms
    TRACE_ERROR(g_appTrace, kAppTraceFlags, what, static_cast<INT>(waited));
    return kTimedOut;
}

void Connection::ConnectingFailed(int error) noexcept
{
    // trace: connecting to the audio server failed: libpulse error {1}
    TRACE_ERROR(g_appTrace, kAppTraceFlags, error);
}

void Connection::Wake() noexcept
{
    {
        // Counting under the mutex lets a wait that compares the count under it notice a wake that
        // comes just before it sleeps.
        std::lock_guard lock(waitMutex);
        ++events;
    }
    woken.notify_all();
}

// Connects nothing itself: the next Acquire finds Idle and does so. In any phase but Lost it
// changes nothing.
void Connection::Reconnect() noexcept
{
    if (!Usable())
        return;
    Lock lock(*this);
    if (phase == Phase::Lost) {
        Drop();
        phase = Phase::Idle;
    }
}

void Connection::Shutdown() noexcept
{
    if (!Usable())
        return;
    bool wasStopped = false;
    {
        Lock lock(*this);
        wasStopped = phase == Phase::Stopped;
        // Has to come before Stopped, in which MarkLost returns at once and neither observer nor
        // waiters would be told.
        MarkLost();
        phase = Phase::Stopped;
        Drop();
    }
    // Done after the lock is released: stopping joins the loop thread, which may need that lock to
    // finish.
    if (!wasStopped)
        pa_threaded_mainloop_stop(loop.get());
}

void Connection::OnState(pa_context* changed, void* data)
{
    auto& self = *static_cast<Connection*>(data);
    // Dropping is left to a calling thread: not from inside the context's own callback.
    if (changed == self.context.get() && !PA_CONTEXT_IS_GOOD(pa_context_get_state(changed))) {
        if (self.phase == Phase::Ready) {
            // trace: the connection to the audio server was lost: libpulse error {1}
            TRACE_ERROR(g_appTrace, kAppTraceFlags, pa_context_errno(changed));
        } else if (self.phase == Phase::Connecting) {
            ConnectingFailed(pa_context_errno(changed));
        }
        self.MarkLost();
    }
    // Also needed for good states: reaching PA_CONTEXT_READY leaves the phase alone, yet Establish
    // waits for it.
    self.Wake();
}

void Connection::OnSubscription(pa_context* changed, pa_subscription_event_type_t type, std::uint32_t index,
                                void* data)
{
    auto& self = *static_cast<Connection*>(data);
    // Events that arrive before Ready or after a loss are discarded, as are those of a context
    // already replaced.
    if (changed == self.context.get() && self.phase == Phase::Ready)
        self.observer.OnSubscription(changed, type, index);
}

} // namespace pulse
