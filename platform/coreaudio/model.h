// The model of devices and sessions that the Core Audio layer's COM objects read and write
// (audio_system.h). For the in-memory audio system of platform/fake it is the truth; for the Linux program
// a source (source.h) keeps it a mirror of the audio server. What a source reads and writes is here: the
// devices with their properties, topology, state and the defaults; the sessions with their state and
// volumes; the notifications that tell clients of a change; and the retirement of a session that has gone.
// The rest of a Model is the COM layer's own bookkeeping: sessions still held, scripts and call counts,
// objects handed out, the delivery thread, the misuses noted.
//
// Locking: Model::mutex guards the model; what says "needs the mutex" is called with it held. It is never
// held while a client's sink runs, nor while a source is called.
#pragma once

#include "platform/coreaudio/clients.h"
#include "platform/coreaudio/faults.h"
#include "platform/coreaudio/handles.h"
#include "platform/coreaudio/source.h"
#include "platform/coreaudio/values.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace coreaudio {

namespace detail {
class ObjectBase;
} // namespace detail

// One IAudioSessionEvents call for a session's registered sinks (Model::Notify): the kind and the arguments
// it takes (the text of a display name or icon path; volume and mute; levels and the channel that changed,
// (DWORD)-1 for more than one; the grouping parameter; the state; the reason of a disconnection), with the
// event context when the change had one.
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

// A device of the model: an endpoint (render or capture) or an adapter. A source sets id, endpoint and flow
// through Model::NewDevice and keeps key, state, properties, link and linkedId up to date; the sessions
// are the endpoint's live ones, in the order the model got them.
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
    std::vector<std::shared_ptr<detail::SessionNotificationRegistration>> sessionNotifications;
    // Gone from the system (Device::Remove): listed nowhere and found by no id until added again.
    bool removed = false;
    std::string label; // "endpoint speakers"
    detail::Faults faults;
    std::unique_ptr<Device> handle; // made by Model::handles
};

// A session of an endpoint. NewSession sets it up from a SessionSetup; a source keeps key, state, volumes
// (one level per channel), masterVolume and muted up to date, moves it to another endpoint (`device` and
// both endpoints' `sessions`), and marks it gone.
struct SessionData
{
    DeviceData* device = nullptr;
    bool gone = false; // a mirrored session that the audio system no longer has
    // Gone for good, as its owner said (Model::RetireSession).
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
    std::vector<std::shared_ptr<detail::Registration>> sinks;
    std::string label; // "session 0 of speakers (process 100)"
    detail::Faults faults;
    std::unique_ptr<Session> handle; // made by Model::handles
};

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
// retired is never the last. Never outlives the Model.
class HeldSession
{
public:
    HeldSession(Model& state, SessionData& session) noexcept;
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
    Model* model;
    SessionData* session;
};

// The whole model, shared by every COM object, handle and queued delivery of one AudioSystem.
struct Model : std::enable_shared_from_this<Model>
{
    Model();

    // --- What a source reads and writes (source.h)

    // Guards the devices, sessions, defaults, registrations and scripts; the object list, the delivery
    // queue and the misuses have locks of their own.
    mutable std::mutex mutex;
    // Every device the model has had, in the order added; never taken out.
    std::vector<std::unique_ptr<DeviceData>> devices;
    // Each flow's default endpoint for each role, as the system chose it; null for none (the first
    // active endpoint of the flow is the default then, see DefaultEndpoint).
    std::array<std::array<DeviceData*, ERole_enum_count>, 2> defaults{};
    // The registered IMMNotificationClients: a source may look whether anyone listens.
    std::vector<std::shared_ptr<detail::EndpointClientRegistration>> endpointClients;

    // A new device or session in the model, with its handle. Need the mutex.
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

    // Need the mutex.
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

    // --- The COM layer's own

    // Under the mutex: the sessions the model keeps (live ones, and gone ones still held), and the
    // system's scripts and call counts.
    std::vector<std::unique_ptr<SessionData>> sessions;
    detail::Faults systemFaults;
    const std::uint64_t id; // tells this model's CoTaskMem blocks from another's

    mutable std::mutex objectsMutex;
    std::map<std::uint64_t, detail::ObjectBase*> objects;
    std::uint64_t nextSerial = 1;

    detail::DeliveryQueue deliveries;
    detail::Misuses misuses;

    // Under the mutex: how many times the source lost the system, all it mirrored going with it.
    std::uint64_t systemLosses = 0;

    // Set once before the first object is handed out; null for the in-memory system.
    std::shared_ptr<Source> source;
    HRESULT SyncDevices() { return source ? source->SyncDevices() : S_OK; }
    HRESULT SyncSessions(DeviceData& device) { return source ? source->SyncSessions(device) : S_OK; }
    HRESULT SyncSession(SessionData& session) { return source ? source->SyncSession(session) : S_OK; }
    // The sync, then read (an HRESULT) with the mutex held. A loss of the system in between has emptied
    // the model, which is not the system's answer: the source is asked again and says the system cannot
    // be reached (or, reached again, brings it back).
    template <class Read> HRESULT ReadDevices(Read&& read)
    {
        return Synced([this] { return SyncDevices(); }, read);
    }
    template <class Read> HRESULT ReadSessions(DeviceData& device, Read&& read)
    {
        return Synced([&] { return SyncSessions(device); }, read);
    }
    template <class Read> HRESULT ReadSession(SessionData& session, Read&& read)
    {
        return Synced([&] { return SyncSession(session); }, read);
    }

    // Set before the first device is added: makes the handle of each device and session.
    HandleMakers handles;

    // Adds a successful write to the session's log, forgetting the oldest beyond Session::kKeptWrites.
    // Needs the mutex.
    static void RecordWrite(SessionData& session, VolumeWrite write);
    // Counts the call and answers the first script that covers it. Takes the mutex.
    std::optional<Reply> Enter(detail::Faults& faults, detail::Method method);
    // A text from CoTaskMemAlloc, tracked until CoTaskMemFree; null when memory runs out.
    LPWSTR AllocText(WStringView text, const std::string& what) const;
    // Fills *out with a copy whose blocks are tracked.
    HRESULT CopyValue(const PropertyValue& value, PROPVARIANT* out, const std::string& what) const;

private:
    template <class Sync, class Read> HRESULT Synced(Sync&& sync, Read& read);
    // Takes a session whose last claim has gone out of the model; its sinks go on the delivery thread.
    // Needs the mutex.
    std::unique_ptr<SessionData> Free(SessionData& session);
};

template <class Sync, class Read> HRESULT Model::Synced(Sync&& sync, Read& read)
{
    for (int asked = 0;; ++asked) {
        std::uint64_t losses = 0;
        {
            std::lock_guard lock(mutex);
            losses = systemLosses;
        }
        if (const HRESULT synced = sync(); FAILED(synced))
            return synced;
        std::lock_guard lock(mutex);
        if (systemLosses == losses)
            return read();
        if (asked > 0)
            return AUDCLNT_E_SERVICE_NOT_RUNNING; // lost again as soon as reached: no answer to give
    }
}

// UTF-16 to UTF-8, for labels and messages; an unpaired surrogate becomes U+FFFD.
std::string Narrow(WStringView text);

} // namespace coreaudio
