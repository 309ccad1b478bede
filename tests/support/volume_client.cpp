/*
 * Sets sink input volumes over a connection of its own and can answer other clients' changes with
 * further sets. A libpulse thread runs the callbacks with the main loop's lock held; callers take
 * the same lock to send requests or replace a reaction. Waiting callers sleep in WaitLocked, which
 * gives up the lock so that callbacks can run, and callbacks end the sleep through Wake. Change
 * events go the other way: OnEvent calls the immediate reaction, then asks for the volumes, which
 * OnInput passes to the other one.
 */
#include "tests/support/volume_client.h"

#include <chrono>
#include <stdexcept>

namespace audiotest {

namespace {

using namespace std::chrono_literals;

// How long connecting, and the answers to a batch of sets, may take on a loaded machine.
constexpr auto kBound = 10s;

// One value per channel: {100, 200} gives channels = 2 with values 100 and 200. The loop stops at
// PA_CHANNELS_MAX, the size of the values array.
pa_cvolume VolumeOf(const std::vector<std::uint32_t>& volumes)
{
    pa_cvolume volume;
    pa_cvolume_init(&volume);
    volume.channels = static_cast<std::uint8_t>(volumes.size());
    for (std::size_t i = 0; i < volumes.size() && i < PA_CHANNELS_MAX; ++i)
        volume.values[i] = volumes[i];
    return volume;
}

// Counts the answers to the requests of one waiting caller. It lives on that caller's stack, and
// the callbacks change it with the loop's lock held.
struct Batch
{
    VolumeClient* client;
    std::size_t answered = 0;
    std::size_t failed = 0;
};

} // namespace

VolumeClient::VolumeClient(const std::string& address)
{
    loop = pa_threaded_mainloop_new();
    if (loop == nullptr)
        throw std::runtime_error("VolumeClient: no main loop");
    if (pa_threaded_mainloop_start(loop) < 0) {
        pa_threaded_mainloop_free(loop);
        throw std::runtime_error("VolumeClient: the main loop did not start");
    }
    // The loop's thread already runs, so the lock is held from here on, except while WaitLocked
    // sleeps; no callback can come between a request and its wait.
    pa_threaded_mainloop_lock(loop);
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), "another client");
    bool ready = false;
    if (context != nullptr) {
        pa_context_set_state_callback(context, &VolumeClient::OnState, this);
        if (pa_context_connect(context, address.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
            WaitLocked([&] {
                const pa_context_state_t state = pa_context_get_state(context);
                return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
            });
            ready = pa_context_get_state(context) == PA_CONTEXT_READY;
        }
    }
    if (ready) {
        pa_context_set_subscribe_callback(context, &VolumeClient::OnEvent, this);
        Batch subscribed{this};
        pa_operation* op = pa_context_subscribe(
            context, PA_SUBSCRIPTION_MASK_SINK_INPUT,
            [](pa_context*, int success, void* data) {
                auto& batch = *static_cast<Batch*>(data);
                ++batch.answered;
                batch.failed += success != 0 ? 0 : 1;
                batch.client->Wake();
            },
            &subscribed);
        ready =
            op != nullptr && WaitLocked([&] { return subscribed.answered == 1; }) && subscribed.failed == 0;
        // After a timeout the answer may still be on its way; cancelling keeps it from writing to
        // `subscribed` after this block ends.
        if (op != nullptr) {
            pa_operation_cancel(op);
            pa_operation_unref(op);
        }
    }
    pa_threaded_mainloop_unlock(loop);
    if (!ready) {
        // A constructor that throws gets no destructor call, so the loop and context are released
        // here.
        Close();
        throw std::runtime_error("VolumeClient: no connection to " + address);
    }
}

VolumeClient::~VolumeClient()
{
    Close();
}

void VolumeClient::Close() noexcept
{
    if (loop == nullptr)
        return;
    pa_threaded_mainloop_lock(loop);
    if (context != nullptr) {
        // Callbacks are removed first, so the state change that disconnecting causes does not call
        // back into this object.
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }
    pa_threaded_mainloop_unlock(loop);
    // Stopping joins the loop's thread, which may need the lock to finish, so the lock must be
    // released before.
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
    loop = nullptr;
}

// Sends the sets together and throws unless each one is answered with success: with three indexes
// and one refusal, answered is 3, failed is 1, and it throws. Sets the server has already applied
// stay. An empty index list returns at once. Like the other methods that take the lock, it must
// not be called from a reaction, which runs on the loop's thread.
void VolumeClient::SetVolumes(const std::vector<unsigned>& indexes, const std::vector<std::uint32_t>& volumes)
{
    const pa_cvolume volume = VolumeOf(volumes);
    Batch batch{this};
    std::vector<pa_operation*> ops;
    pa_threaded_mainloop_lock(loop);
    for (const unsigned index : indexes) {
        pa_operation* op = pa_context_set_sink_input_volume(
            context, index, &volume,
            [](pa_context*, int success, void* data) {
                auto& b = *static_cast<Batch*>(data);
                ++b.answered;
                b.failed += success != 0 ? 0 : 1;
                b.client->Wake();
            },
            &batch);
        // A request that could not be sent leaves ops shorter than indexes, so the wait below is
        // skipped and the call throws.
        if (op == nullptr)
            break;
        ops.push_back(op);
    }
    const bool answered =
        ops.size() == indexes.size() && WaitLocked([&] {
            return batch.answered == ops.size() || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
        }) &&
        batch.answered == ops.size();
    // No callback may reach the batch on this stack once the wait is over.
    for (pa_operation* op : ops) {
        pa_operation_cancel(op);
        pa_operation_unref(op);
    }
    const std::size_t failed = batch.failed;
    pa_threaded_mainloop_unlock(loop);
    if (!answered || failed != 0)
        throw std::runtime_error("VolumeClient: " + std::to_string(indexes.size()) +
                                 " sets of the volume were not all done");
}

// The lock keeps the function from being replaced while a callback is running it. An empty
// function turns the reaction off.
void VolumeClient::React(Reaction given)
{
    pa_threaded_mainloop_lock(loop);
    reaction = std::move(given);
    pa_threaded_mainloop_unlock(loop);
}

void VolumeClient::ReactAtOnce(EventReaction given)
{
    pa_threaded_mainloop_lock(loop);
    atOnce = std::move(given);
    pa_threaded_mainloop_unlock(loop);
}

void VolumeClient::Locked(const std::function<void()>& change)
{
    pa_threaded_mainloop_lock(loop);
    try {
        change();
    } catch (...) {
        pa_threaded_mainloop_unlock(loop);
        throw;
    }
    pa_threaded_mainloop_unlock(loop);
}

void VolumeClient::OnState(pa_context*, void* data)
{
    static_cast<VolumeClient*>(data)->Wake();
}

void VolumeClient::OnEvent(pa_context* c, pa_subscription_event_type_t type, std::uint32_t index, void* data)
{
    auto* self = static_cast<VolumeClient*>(data);
    // The mask strips the facility bits; new and removed inputs cause no reaction.
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_CHANGE)
        return;
    if (self->atOnce)
        Send(c, index, self->atOnce(index));
    if (!self->reaction)
        return;
    // The event carries only the index: the volumes are asked for at once.
    if (pa_operation* op = pa_context_get_sink_input_info(c, index, &VolumeClient::OnInput, self))
        pa_operation_unref(op);
}

void VolumeClient::OnInput(pa_context* c, const pa_sink_input_info* info, int, void* data)
{
    auto* self = static_cast<VolumeClient*>(data);
    // The query ends with a call without info, as does a failed one. The reaction is tested again
    // because React may have cleared it since the request.
    if (info == nullptr || !self->reaction)
        return;
    const std::vector<std::uint32_t> volumes(info->volume.values,
                                             info->volume.values + info->volume.channels);
    Send(c, info->index, self->reaction(info->index, volumes));
}

void VolumeClient::Send(pa_context* c, std::uint32_t index,
                        const std::vector<std::vector<std::uint32_t>>& sets)
{
    // Sent in order without waiting for answers, since blocking here would stop the loop that
    // delivers them. A set that changes the volume raises another change event, so a reaction that
    // is to settle must at some point return no sets.
    for (const auto& set : sets) {
        const pa_cvolume volume = VolumeOf(set);
        if (pa_operation* op = pa_context_set_sink_input_volume(c, index, &volume, nullptr, nullptr))
            pa_operation_unref(op);
    }
}

void VolumeClient::Wake()
{
    {
        std::lock_guard lock(waitMutex);
        ++events;
    }
    woken.notify_all();
}

// Call with the loop's lock held; `done` runs under it, and it is held again on return. The
// deadline is fixed once, so wakes that do not satisfy `done` do not lengthen the wait.
bool VolumeClient::WaitLocked(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    for (;;) {
        if (done())
            return true;
        // Read before the lock is released, so no wake is lost: if events is 4 here and a callback
        // makes it 5 right after the unlock, the wait below ends at once.
        std::uint64_t seen = 0;
        {
            std::lock_guard lock(waitMutex);
            seen = events;
        }
        pa_threaded_mainloop_unlock(loop);
        bool timedOut = false;
        {
            std::unique_lock lock(waitMutex);
            timedOut = !woken.wait_until(lock, deadline, [&] { return events != seen; });
        }
        pa_threaded_mainloop_lock(loop);
        // The last answer may have arrived while the lock was being taken again, so the condition
        // decides, not the clock.
        if (timedOut)
            return done();
    }
}

} // namespace audiotest
