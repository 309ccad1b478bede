// Another application's client of the test's private server, over libpulse on a threaded main loop of
// its own: it sets sink inputs' volumes and can answer each change of a sink input's volume at once, from
// the main loop's thread, as a client that fights over a stream does. It survives its server being
// stopped or killed: a request to a server that has gone is dropped, and nothing waits on it unbounded.
#pragma once

#include <pulse/pulseaudio.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace audiotest {

class VolumeClient
{
public:
    // Connects to the server at address (PULSE_SERVER's form) and subscribes to sink-input events;
    // throws std::runtime_error when that does not succeed within a few seconds.
    explicit VolumeClient(const std::string& address);
    ~VolumeClient();
    VolumeClient(const VolumeClient&) = delete;
    VolumeClient& operator=(const VolumeClient&) = delete;

    // Sets each sink input to volumes (raw, one per channel), all requests sent at once, and returns once
    // the server has answered every one; throws when one fails or the answers do not come in time.
    void SetVolumes(const std::vector<unsigned>& indexes, const std::vector<std::uint32_t>& volumes);

    // Called on the main loop's thread, with its lock held, after a sink input's volume changed: its index
    // and the volumes read right after the event. The sets it returns go to the server at once, back to
    // back, before the main loop does anything else. It must not call back into this object.
    using Reaction = std::function<std::vector<std::vector<std::uint32_t>>(
        unsigned index, const std::vector<std::uint32_t>& volumes)>;
    // Replaces the reaction (an empty one stops reacting); from the next event on.
    void React(Reaction reaction);

    // The same, called on the change event itself, before anything is read: the sets it returns reach the
    // server in the time of one message, not of a round trip.
    using EventReaction = std::function<std::vector<std::vector<std::uint32_t>>(unsigned index)>;
    void ReactAtOnce(EventReaction reaction);

    // Runs change with the main loop's lock held, so that the reactions see all of it or none of it.
    void Locked(const std::function<void()>& change);

private:
    void Close() noexcept;
    static void OnState(pa_context* context, void* data);
    static void OnEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                        void* data);
    static void Send(pa_context* context, std::uint32_t index,
                     const std::vector<std::vector<std::uint32_t>>& sets);
    static void OnInput(pa_context* context, const pa_sink_input_info* info, int eol, void* data);
    void Wake();
    // Main loop's lock held: waits, dropping it, until done() holds; false at the deadline.
    bool WaitLocked(const std::function<bool()>& done);

    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr; // under the main loop's lock
    Reaction reaction;             // under the main loop's lock
    EventReaction atOnce;          // under the main loop's lock

    std::mutex waitMutex;
    std::condition_variable woken;
    std::uint64_t events = 0;
};

} // namespace audiotest
