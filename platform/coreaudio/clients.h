// What the Core Audio layer keeps of its clients: the sinks they registered, the thread that delivers
// notifications to them, and what they did that the platform forbids.
#pragma once

#include "platform/audio.h"
#include "platform/wide.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace coreaudio {
struct Model;
} // namespace coreaudio

namespace coreaudio::detail {

// A client's sink registered with a session (IAudioSessionEvents) or a session manager
// (IAudioSessionNotification). Holds one reference to the sink until the last holder lets go: the session
// or device while registered, and each queued delivery.
template <class Sink> struct RegistrationOf
{
    explicit RegistrationOf(Sink* s) noexcept : sink(s) { sink->AddRef(); }
    RegistrationOf(const RegistrationOf&) = delete;
    RegistrationOf& operator=(const RegistrationOf&) = delete;
    ~RegistrationOf() { sink->Release(); }

    Sink* sink;
    std::atomic<bool> active{true};
};
using Registration = RegistrationOf<IAudioSessionEvents>;
using SessionNotificationRegistration = RegistrationOf<IAudioSessionNotification>;

// A client's IMMNotificationClient registered with the enumerator. A delivery calls the client only while
// it holds `calling` and the registration is active; unregistration makes it inactive, then takes `calling`
// (but on the delivery thread itself): once UnregisterEndpointNotificationCallback has returned, no call to
// the client is running or begins.
struct EndpointClientRegistration : RegistrationOf<IMMNotificationClient>
{
    using RegistrationOf::RegistrationOf;
    std::mutex calling;
};

// One IMMNotificationClient call.
struct EndpointNotification
{
    enum class Kind
    {
        StateChanged,
        Added,
        Removed,
        DefaultChanged,
    };
    Kind kind = Kind::StateChanged;
    WString id = {};
    bool hasId = true; // false: OnDefaultDeviceChanged with no default endpoint (a null id)
    DWORD state = 0;
    EDataFlow flow = eRender;
    ERole role = eConsole;
};

// One thread that runs posted tasks in order.
class DeliveryQueue
{
public:
    DeliveryQueue();
    ~DeliveryQueue();
    DeliveryQueue(const DeliveryQueue&) = delete;
    DeliveryQueue& operator=(const DeliveryQueue&) = delete;

    // Dropped once the queue has stopped.
    void Post(std::function<void()> task);
    // Returns at once when called from the delivery thread itself.
    void WaitIdle();
    // Runs what is queued, then ends the thread. Tasks posted from then on are kept, not run, until the
    // queue goes: a caller may hold the model's mutex, which a task's captures take when they go.
    void Stop();
    std::thread::id ThreadId() const noexcept { return threadId; }

private:
    void Run();

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::function<void()>> tasks;
    std::vector<std::function<void()>> dropped;
    bool busy = false;
    bool stopping = false;
    std::thread thread;
    std::thread::id threadId;
};

// What the platform's rules forbid a client: things the audio system does as asked but notes, for a test
// to fail. A callback (IAudioSessionEvents, IAudioSessionNotification, IMMNotificationClient) must not
// unregister a session's or a session manager's sink, nor release the last reference to a session object (a
// session control, enumerator or manager); and no COM object may be released by a thread that has left its
// apartment.
class Misuses
{
public:
    // Keeps the first kKept; a program that runs long does not grow with them.
    static constexpr std::size_t kKept = 32;
    void Note(const char* what, const std::string& owner) noexcept;
    std::vector<std::string> Take();
    std::vector<std::string> List() const;

private:
    mutable std::mutex mutex;
    std::vector<std::string> noted;
    std::size_t dropped = 0;
};

// While a client's callback runs on the delivery thread, the model that called it; null elsewhere.
const Model* DeliveringState() noexcept;
// Marks the calling thread as inside a client's callback of `model` for its lifetime.
class CallbackScope
{
public:
    explicit CallbackScope(const Model& model) noexcept;
    ~CallbackScope();
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

private:
    const Model* previous;
};

} // namespace coreaudio::detail
