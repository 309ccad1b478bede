// The model behind the fake's COM objects, shared by all of them. Not for the system's tests: use
// fake_audio.h (tests/fake reach in here to play the part of a mirroring source).
#pragma once

#include "platform/fake/fake_audio.h"
#include "platform/owners.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace fake::detail {

enum class Target : int
{
    System,
    Device,
    Session,
};

enum class ValueKind
{
    None,
    Integer,
    Float,
    Text,
    Guid,
    Floats,
    Property,
};

#define VELTRANE_FAKE_METHOD_ID(target, interface, method, value) interface##_##method,
enum class Method : std::uint16_t
{
    CoCreateInstance,
    VELTRANE_FAKE_METHODS(VELTRANE_FAKE_METHOD_ID) Count
};
#undef VELTRANE_FAKE_METHOD_ID
inline constexpr std::size_t kMethodCount = static_cast<std::size_t>(Method::Count);

struct MethodInfo
{
    Target target;
    const char* name;
    ValueKind value;
};
const MethodInfo& Info(Method method);
// Throws std::invalid_argument when no method of that target has the name.
Method FindMethod(Target target, std::string_view name);

struct ScriptEntry
{
    Method method;
    unsigned firstCall; // counted from the first call of the method
    unsigned times;     // 0: every call from firstCall on
    Reply reply;
};

// Small, since every session has one: a count per method, and the few scripts a test sets.
struct Faults
{
    std::array<unsigned, kMethodCount> calls{};
    std::vector<ScriptEntry> scripts;
};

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

struct Notification
{
    enum class Kind
    {
        DisplayName,
        IconPath,
        SimpleVolume,
        ChannelVolume,
        GroupingParam,
        State,
        Disconnected,
    };
    Kind kind = Kind::DisplayName;
    WString text = {};
    float volume = 0.0f;
    BOOL mute = FALSE;
    std::vector<float> levels = {};
    DWORD changedChannel = 0;
    GUID groupingParam{};
    AudioSessionState state = AudioSessionStateInactive;
    AudioSessionDisconnectReason reason = DisconnectReasonDeviceRemoval;
    std::optional<GUID> context = {};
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

struct DeviceData
{
    enum class Link
    {
        None,
        Nowhere,
        Device,
    };

    WString id;
    std::uint32_t key = 0; // the mirrored audio system's own key for it
    bool endpoint = true;
    EDataFlow flow = eRender;
    DWORD state = DEVICE_STATE_ACTIVE;
    std::vector<std::pair<PROPERTYKEY, PropertyValue>> properties;
    Link link = Link::None;
    WString linkedId;
    std::vector<SessionData*> sessions;
    std::vector<std::shared_ptr<SessionNotificationRegistration>> sessionNotifications;
    // Gone from the system (Device::Remove): listed nowhere and found by no id until added again.
    bool removed = false;
    std::string label; // "endpoint speakers"
    Faults faults;
    std::unique_ptr<fake::Device> handle;
};

struct SessionData
{
    DeviceData* device = nullptr;
    bool gone = false; // a mirrored session that the audio system no longer has
    // Gone for good, as its owner said (State::RetireSession).
    bool retired = false;
    // The claims on it: the model's own until it is retired, and each HeldSession. Whoever ends the last
    // frees it, so that happens once.
    std::atomic<unsigned> holders{1};
    std::uint32_t key = 0; // the mirrored audio system's own key for it
    DWORD processId = 0;
    bool systemSounds = false;
    bool control2 = true;
    bool channelVolume = true;
    bool simpleVolume = true;
    std::vector<float> volumes;
    AudioSessionState state = AudioSessionStateActive;
    WString instanceId;
    WString identifier;
    WString displayName;
    WString iconPath;
    GUID groupingParam{};
    float masterVolume = 1.0f;
    bool muted = false;
    BOOL duckingOptOut = FALSE;
    std::deque<VolumeWrite> writes; // the last Session::kKeptWrites
    std::vector<std::shared_ptr<Registration>> sinks;
    std::string label; // "session 0 of speakers (process 100)"
    Faults faults;
    std::unique_ptr<fake::Session> handle;
};

class ObjectBase;
struct State;

// What endpoint clients hear of, at one moment: the endpoints the system has, each with its state, and
// the default endpoint of each data flow and role (null when there is none).
struct EndpointView
{
    std::vector<std::pair<const DeviceData*, DWORD>> endpoints;
    std::array<std::array<const DeviceData*, ERole_enum_count>, 2> defaults{};
};

// One holder's claim on a session: a session control (with its volume interfaces), an enumerator's list,
// a queued announcement. A retired session is freed when the last claim goes. Taken with the model's
// mutex held or from another claim on the same session. The last claim of a retired session takes the
// mutex when it goes, so that one is never let go with the mutex held; a claim on a session not yet
// retired is never the last. Never outlives the State.
class HeldSession
{
public:
    HeldSession(State& state, SessionData& session) noexcept;
    HeldSession(const HeldSession& other) noexcept : HeldSession(*other.model, *other.session) {}
    HeldSession(HeldSession&& other) noexcept : model(other.model), session(other.session)
    {
        other.session = nullptr;
    }
    HeldSession& operator=(const HeldSession&) = delete;
    HeldSession& operator=(HeldSession&&) = delete;
    ~HeldSession();

    SessionData& operator*() const noexcept { return *session; }

private:
    State* model;
    SessionData* session;
};

// The audio system behind the model when the model mirrors a real one; the in-memory system has none, and
// its model is the truth. The COM objects call it without the model's mutex, before they read the part of
// the model it names or instead of writing the model themselves; it brings that part up to date (or
// writes through to the system) and answers S_OK or the failure the COM method returns. Any thread.
class Source
{
public:
    virtual ~Source() = default;
    // Before endpoints are listed or looked up: devices, their properties, topology and the defaults.
    virtual HRESULT SyncDevices() = 0;
    // Before a session enumerator is made: the device's sessions as they are now.
    virtual HRESULT SyncSessions(DeviceData& device) = 0;
    // Before a session's state, volumes or mute are read.
    virtual HRESULT SyncSession(SessionData& session) = 0;
    // Sets channel `channel` (VolumeWrite::kAllChannels: every channel) to the levels given.
    virtual HRESULT WriteChannelVolumes(SessionData& session, UINT32 channel, std::vector<float> levels,
                                        LPCGUID context) = 0;
    virtual HRESULT WriteMasterVolume(SessionData& session, float level, LPCGUID context) = 0;
    virtual HRESULT WriteMute(SessionData& session, bool mute, LPCGUID context) = 0;
    // After the system was lost every call fails at once; this lets the next call try to reach it again.
    virtual void Reconnect() = 0;
    // Stops talking to the system and posting notifications; every call after it fails. Called once,
    // first thing when the AudioSystem goes.
    virtual void Shutdown() = 0;
};

// What the platform's rules forbid a client: things the fake does as asked but notes, for the test to fail.
// A callback (IAudioSessionEvents, IAudioSessionNotification, IMMNotificationClient) must not unregister a
// session's or a session manager's sink, nor release the last reference to a session object (a session
// control, enumerator or manager); and no COM object may be released by a thread that has left its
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

// While a client's callback runs on the delivery thread, the state that called it; null elsewhere.
const State* DeliveringState() noexcept;
// Marks the calling thread as inside a client's callback of `state` for its lifetime.
class CallbackScope
{
public:
    explicit CallbackScope(const State& state) noexcept;
    ~CallbackScope();
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

private:
    const State* previous;
};

// What differs between the faces, in the file the build picks (fake_platform_posix.cpp or
// fake_platform_windows.cpp).
// The fake's enumerator, found by the system's CoCreateInstance(CLSID_MMDeviceEnumerator) while this
// lives: a class registered with the Linux stand-in, or a class object registered with the real COM run
// time. The creator answers REGDB_E_CLASSNOTREG once the state has gone.
class EnumeratorClass
{
public:
    virtual ~EnumeratorClass() = default;
};
std::unique_ptr<EnumeratorClass> RegisterEnumeratorClass(std::weak_ptr<State> state);
// Calls observer with every block CoTaskMemFree is given, before it is freed; set once, kept for good.
void ObserveTaskMemFree(void (*observer)(void* block));
// Whether the calling thread has left the apartment it had entered (and not entered one since).
bool LeftApartment() noexcept;
// Successful CoInitializeEx calls of all threads not yet matched by CoUninitialize; none where the
// platform cannot count them.
std::optional<long> CountOpenApartmentEntries() noexcept;

struct State : std::enable_shared_from_this<State>
{
    State();

    // Guards everything below but the delivery queue and the object list.
    mutable std::mutex mutex;
    std::uint64_t id;
    Faults systemFaults;
    std::vector<std::unique_ptr<DeviceData>> devices;
    std::vector<std::unique_ptr<SessionData>> sessions;
    std::array<std::array<DeviceData*, ERole_enum_count>, 2> defaults{};
    std::vector<std::shared_ptr<EndpointClientRegistration>> endpointClients;

    mutable std::mutex objectsMutex;
    std::map<std::uint64_t, ObjectBase*> objects;
    std::uint64_t nextSerial = 1;

    DeliveryQueue deliveries;
    Misuses misuses;

    // Set once before the first object is handed out; null for the in-memory system.
    std::shared_ptr<Source> source;
    HRESULT SyncDevices() { return source ? source->SyncDevices() : S_OK; }
    HRESULT SyncSessions(DeviceData& device) { return source ? source->SyncSessions(device) : S_OK; }
    HRESULT SyncSession(SessionData& session) { return source ? source->SyncSession(session) : S_OK; }

    // A new device or session in the model, with its test handle. Need the mutex.
    DeviceData& NewDevice(WStringView id, bool endpoint, EDataFlow flow, DWORD state);
    SessionData& NewSession(DeviceData& device, SessionSetup layout);
    // The session has ended: its endpoint no longer lists it and its sinks hear OnSessionDisconnected.
    // Needs the mutex.
    void EndSession(SessionData& session, AudioSessionDisconnectReason reason);
    // The owner of the model is done with a session that has gone (ended, or marked gone by the source):
    // it is freed now if nothing holds it, or when the last HeldSession goes. A mirrored model calls it
    // for each session it lets go, so the model keeps only live sessions and those still held. Needs the
    // mutex.
    void RetireSession(SessionData& session);
    // A HeldSession goes; the last one frees the session, taking the mutex.
    void LetGo(SessionData& session) noexcept;
    // Adds a successful write to the session's log, forgetting the oldest beyond Session::kKeptWrites.
    // Needs the mutex.
    static void RecordWrite(SessionData& session, VolumeWrite write);

    // Counts the call and answers the first script that covers it. Takes the mutex.
    std::optional<Reply> Enter(Faults& faults, Method method);
    // Needs the mutex.
    DeviceData* FindDevice(WStringView id) const;
    DeviceData* DefaultEndpoint(EDataFlow flow, ERole role) const;
    // Queues the notification for the session's registered sinks. Needs the mutex, so that deliveries
    // keep the order of the changes.
    void Notify(const SessionData& session, Notification notification);
    // Queues OnSessionCreated for the device's registered session notifications, each with a new control
    // of the session that the delivery releases after the call. Needs the mutex.
    void NotifySessionCreated(const DeviceData& device, SessionData& session);
    // Endpoint notifications are told as differences: take the view before a change to the endpoints or
    // the defaults, make the change, then NotifyEndpointChanges queues, for every registered
    // IMMNotificationClient, what differs, endpoint by endpoint in the model's order (OnDeviceAdded,
    // OnDeviceStateChanged or OnDeviceRemoved), then each flow's and role's OnDefaultDeviceChanged. The
    // view is empty when no client is registered: there is nothing to tell. Both need the mutex, held
    // from the one to the other.
    std::optional<EndpointView> ViewEndpoints() const;
    void NotifyEndpointChanges(const std::optional<EndpointView>& before);

    // A text from CoTaskMemAlloc, tracked until CoTaskMemFree; null when memory runs out.
    LPWSTR AllocText(WStringView text, const std::string& what) const;
    // Fills *out with a copy whose blocks are tracked.
    HRESULT CopyValue(const PropertyValue& value, PROPVARIANT* out, const std::string& what) const;

private:
    // Takes a session whose last claim has gone out of the model; its sinks go on the delivery thread.
    // Needs the mutex.
    std::unique_ptr<SessionData> Free(SessionData& session);
};

std::string Narrow(WStringView text);

// Blocks handed out by any fake, until CoTaskMemFree sees them.
void TrackBlock(void* block, std::uint64_t owner, std::string what);
void ForgetBlocks(std::uint64_t owner);
std::vector<std::string> OutstandingBlocks(std::uint64_t owner);

// The tracked, reference-counted part of every fake COM object.
class ObjectBase
{
public:
    ObjectBase(std::shared_ptr<State> state, Faults& targetFaults, const char* interfaceName,
               std::string ownerLabel);
    virtual ~ObjectBase();
    ObjectBase(const ObjectBase&) = delete;
    ObjectBase& operator=(const ObjectBase&) = delete;

    ULONG References() const noexcept { return refs.load(); }
    const char* Kind() const noexcept { return kind; }
    const std::string& Owner() const noexcept { return owner; }

protected:
    ULONG AddRefImpl() noexcept { return ++refs; }
    ULONG ReleaseImpl() noexcept
    {
        const ULONG left = --refs;
        if (left == 0) {
            NoteLastRelease();
            delete this;
        }
        return left;
    }

    State& state() const noexcept { return *sharedState; }

    // Runs body unless a script answers the call; see Reply for what a scripted reply does to out.
    template <class Out, class Body> HRESULT Run(Method method, Out out, Body&& body);
    template <class Body> HRESULT Run(Method method, Body&& body) { return Run(method, nullptr, body); }

    LPWSTR Text(WStringView text, const char* method) const;
    // The platform's rules for a last release: not in a callback (a session object), not out of the
    // apartment.
    void NoteLastRelease() const noexcept;

    std::shared_ptr<State> sharedState;

private:
    Faults& faults;
    const char* kind;
    std::string owner;
    std::uint64_t serial = 0;
    std::atomic<ULONG> refs{1};
};

// An out-array of floats, as GetAllVolumes fills it.
struct FloatArray
{
    float* data;
    UINT32 count;
};

// What a scripted value writes, per kind of out-parameter.
inline void WriteValue(const Value&, std::nullptr_t) {}
template <class T> void WriteValue(const Value& value, T* out)
{
    if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
        if (const auto* number = std::get_if<std::int64_t>(&value))
            *out = static_cast<T>(*number);
        if constexpr (std::is_floating_point_v<T>) {
            if (const auto* real = std::get_if<float>(&value))
                *out = *real;
        }
    } else if constexpr (std::is_same_v<T, GUID>) {
        if (const auto* guid = std::get_if<GUID>(&value))
            *out = *guid;
    }
}
void WriteValue(const Value& value, FloatArray out);

inline void ClearOut(std::nullptr_t) {}
template <class T> void ClearOut(T*) {}
template <class T> void ClearOut(T** out)
{
    if (out != nullptr)
        *out = nullptr;
}
inline void ClearOut(FloatArray) {}

// A COM method never throws: running out of memory is E_OUTOFMEMORY, as on the platform.
template <class Out, class Body> HRESULT ObjectBase::Run(Method method, Out out, Body&& body)
try {
    const std::optional<Reply> reply = sharedState->Enter(faults, method);
    if (!reply)
        return body();
    if (!std::holds_alternative<std::monostate>(reply->value)) {
        if constexpr (std::is_same_v<Out, LPWSTR*>) {
            if (out != nullptr) {
                const auto* text = std::get_if<WString>(&reply->value);
                *out = text != nullptr ? Text(*text, Info(method).name) : nullptr;
            }
        } else if constexpr (std::is_same_v<Out, PROPVARIANT*>) {
            if (const auto* property = std::get_if<PropertyValue>(&reply->value); property && out) {
                PropVariantInit(out);
                sharedState->CopyValue(*property, out, std::string(Info(method).name) + " value of " + owner);
            }
        } else if constexpr (std::is_same_v<Out, FloatArray>) {
            if (out.data != nullptr)
                WriteValue(reply->value, out);
        } else if constexpr (!std::is_same_v<Out, std::nullptr_t>) {
            if (out != nullptr)
                WriteValue(reply->value, out);
        }
        return reply->result;
    }
    if (FAILED(reply->result)) {
        ClearOut(out);
        return reply->result;
    }
    const HRESULT normal = body();
    return SUCCEEDED(normal) ? reply->result : normal;
} catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
}

// IUnknown for a fake object with the given interfaces; Self supplies Find(riid) and kQueryInterface.
template <class Self, class First, class... Others>
class ComObject : public First, public Others..., public ObjectBase
{
public:
    using ObjectBase::ObjectBase;

    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        return Run(Self::kQueryInterface, out, [&]() -> HRESULT {
            if (out == nullptr)
                return E_POINTER;
            *out = IsEqualIID(riid, IID_IUnknown) ? static_cast<IUnknown*>(static_cast<First*>(this))
                                                  : static_cast<Self*>(this)->Find(riid);
            if (*out == nullptr)
                return E_NOINTERFACE;
            AddRefImpl();
            return S_OK;
        });
    }
};

// The enumerator that CoCreateInstance hands out for CLSID_MMDeviceEnumerator.
HRESULT CreateEnumerator(const std::shared_ptr<State>& state, REFIID riid, void** out);
// New objects with one reference, which the caller owns.
IMMDevice* NewDeviceObject(const std::shared_ptr<State>& state, DeviceData& device);
IAudioSessionManager2* NewSessionManager(const std::shared_ptr<State>& state, DeviceData& device);
// The control holds the session; the caller has the mutex or holds the session itself.
IAudioSessionControl* NewSessionControl(const std::shared_ptr<State>& state, SessionData& session);

} // namespace fake::detail
