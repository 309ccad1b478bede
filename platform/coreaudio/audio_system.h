// An in-memory audio system behind the Core Audio interfaces, for tests: endpoints, adapters, property
// stores, topology, sessions and channel volumes in one model that every COM object it hands out reads and
// writes. Any COM method can be scripted to fail or to answer a given value; every object and CoTaskMem
// block it hands out is tracked, so a test can tell what was not released.
//
// Threads: every member may be called from any thread; the model is guarded by one mutex that is never
// held while a client's sink runs. Session and endpoint notifications are delivered in order on one thread
// of the audio system's own.
//
// Endpoint notifications (IMMDeviceEnumerator::RegisterEndpointNotificationCallback) tell what the test's
// changes do to the endpoints, as the platform tells it: adding one gives OnDeviceAdded, a new state
// OnDeviceStateChanged, removing one OnDeviceRemoved, and every flow and role whose default endpoint the
// change moves gets OnDefaultDeviceChanged with the new one's id, or null when none is left. Adapters
// give none; OnPropertyValueChanged is never sent.
#pragma once

#include "platform/audio.h"
#include "platform/fake/fake_methods.h"
#include "platform/wide.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace fake {

namespace detail {
struct State;
class Source;
struct DeviceData;
struct SessionData;
struct Faults;
class EnumeratorClass;
enum class Target : int;
} // namespace detail

// A property value of any VARTYPE, as a property store holds it. IPropertyStore::GetValue hands out a copy
// whose texts and blobs come from CoTaskMemAlloc.
class PropertyValue
{
public:
    PropertyValue() = default;                            // VT_EMPTY
    static PropertyValue Text(WStringView text);          // VT_LPWSTR
    static PropertyValue AnsiText(std::string_view text); // VT_LPSTR
    static PropertyValue UInt32(ULONG value);             // VT_UI4
    static PropertyValue Int32(LONG value);               // VT_I4
    static PropertyValue UInt16(USHORT value);            // VT_UI2
    static PropertyValue Bool(bool value);                // VT_BOOL
    static PropertyValue Clsid(const GUID& value);        // VT_CLSID
    static PropertyValue Blob(std::vector<BYTE> bytes);   // VT_BLOB
    // Any other type tag with up to 8 bytes of value, copied bit for bit into the PROPVARIANT's union.
    // Throws std::invalid_argument for the tags above that own memory (text, blob, CLSID).
    static PropertyValue Raw(VARTYPE type, std::uint64_t bits = 0);
    // A deep copy of a PROPVARIANT of any of the types above.
    static PropertyValue FromPropVariant(const PROPVARIANT& value);

    VARTYPE Type() const noexcept { return type; }
    const WString& TextValue() const noexcept { return text; }
    std::uint64_t Bits() const noexcept { return bits; }
    // Fills *out (which must hold nothing) with a copy; allocate gives the CoTaskMem blocks.
    HRESULT CopyTo(PROPVARIANT* out, void* (*allocate)(SIZE_T size, void* context), void* context) const;

    friend bool operator==(const PropertyValue&, const PropertyValue&) = default;

private:
    VARTYPE type = VT_EMPTY;
    std::uint64_t bits = 0;
    WString text;
    std::string ansi;
    std::vector<BYTE> bytes;
    GUID guid{};
};

// What a scripted reply writes into the method's out-parameter; the kind must match the method (see
// fake_methods.h): Integer for counts, states, ids, flags and enumerations; Float; Text for LPWSTR
// results; Guid; Floats for GetAllVolumes; Property for IPropertyStore::GetValue.
using Value =
    std::variant<std::monostate, std::int64_t, float, WString, GUID, std::vector<float>, PropertyValue>;

// Replaces a call: with a value, the value is written (even on failure) and the result returned; without
// one, a failure is returned with interface and text out-parameters set to null, and a success code lets
// the call do its normal work and then returns that code instead of the normal one.
struct Reply
{
    HRESULT result = S_OK;
    Value value = {};
};

// The scripts and call counts of one target: the audio system, a device or a session. Method names are
// those of fake_methods.h; a name that does not belong to this target, or a value of the wrong kind, throws
// std::invalid_argument.
class FaultTarget
{
public:
    FaultTarget(const FaultTarget&) = delete;
    FaultTarget& operator=(const FaultTarget&) = delete;

    // The next call of the method fails with result.
    void FailNext(std::string_view method, HRESULT result);
    // The call-th call from now (1 = the next) fails with result.
    void FailOnCall(std::string_view method, unsigned call, HRESULT result);
    // The next call answers value with result.
    void ReturnNext(std::string_view method, Value value, HRESULT result = S_OK);
    // The call-th call from now and the times-1 calls after it answer reply; times 0 means every call
    // from then on. The first script that covers a call wins.
    void Script(std::string_view method, Reply reply, unsigned call = 1, unsigned times = 1);
    void ClearScripts();
    // How many times the method was called on this target, scripted calls included.
    unsigned Calls(std::string_view method) const;

protected:
    FaultTarget(detail::State& sharedModel, detail::Faults& targetFaults, detail::Target kind)
        : model(sharedModel), faults(targetFaults), target(kind)
    {}
    ~FaultTarget() = default;

    detail::State& model;

private:
    detail::Faults& faults;
    detail::Target target;
};

// One call that changed a session's channel volumes, in the order made.
struct VolumeWrite
{
    enum class Call
    {
        SetAllVolumes,
        SetChannelVolume,
    };
    static constexpr UINT32 kAllChannels = 0xFFFFFFFFu;

    Call call;
    UINT32 channel;              // the channel of SetChannelVolume; kAllChannels for SetAllVolumes
    std::vector<float> levels;   // the levels the call gave (one for SetChannelVolume)
    std::optional<GUID> context; // the event context it gave; empty when it passed none
};

// How a session starts; fields in declaration order, so `{.processId = 100, .control2 = false}` works.
struct SessionSetup
{
    DWORD processId = 0;
    bool systemSounds = false;       // IsSystemSoundsSession answers S_OK
    bool control2 = true;            // the control answers IAudioSessionControl2
    bool channelVolume = true;       // ... IChannelAudioVolume
    bool simpleVolume = true;        // ... ISimpleAudioVolume
    UINT32 channels = 2;             // ignored when volumes is given
    std::vector<float> volumes = {}; // one level per channel; empty: every channel at 1.0
    AudioSessionState state = AudioSessionStateActive;
    std::optional<WString> instanceId = {}; // none: a unique one is made up; "" is an empty id
    std::optional<WString> identifier = {}; // none: made up like the instance id
    WString displayName = {};
    WString iconPath = {};
    GUID groupingParam = {};
    float masterVolume = 1.0f;
    bool muted = false;
};

// An audio session of an endpoint. Valid as long as its AudioSystem: the handle holds its session, so an
// ended one stays in the model, readable here, until the AudioSystem goes. (A mirrored model frees the
// sessions its source lets go once no COM object or queued announcement holds them; no test has a handle
// of those.)
class Session : public FaultTarget
{
public:
    // How many volume writes VolumeWrites keeps: the recent ones, so a session that lives long does not
    // grow with every write.
    static constexpr std::size_t kKeptWrites = 64;

    DWORD ProcessId() const;
    WString InstanceId() const;
    AudioSessionState State() const;
    WString DisplayName() const;
    float MasterVolume() const;
    bool Muted() const;
    std::vector<float> Volumes() const;
    // Changes the model only (no notification); the channel count becomes levels.size().
    void SetVolumes(std::vector<float> levels);
    void SetState(AudioSessionState state);
    // Changes the model only (no notification).
    void SetMasterVolume(float level);
    // The stream ends, as an application's does when it closes: the endpoint no longer lists the session,
    // every later volume call on its controls fails with AUDCLNT_E_DEVICE_INVALIDATED, GetState answers
    // AudioSessionStateExpired, and its registered sinks hear OnSessionDisconnected(reason).
    void End(AudioSessionDisconnectReason reason = DisconnectReasonSessionDisconnected);
    bool Ended() const;
    // The successful SetAllVolumes and SetChannelVolume calls, oldest first: all of them, or the last
    // kKeptWrites once there were more.
    std::vector<VolumeWrite> VolumeWrites() const;
    // Sinks currently registered with RegisterAudioSessionNotification.
    std::size_t RegisteredSinks() const;

    // Deliver exactly these arguments to every registered sink, on the delivery thread; the model is
    // not changed. The context is passed as a pointer, or null when none is given.
    void RaiseDisplayNameChanged(WString name, std::optional<GUID> context = {});
    void RaiseIconPathChanged(WString path, std::optional<GUID> context = {});
    void RaiseSimpleVolumeChanged(float volume, BOOL mute, std::optional<GUID> context = {});
    void RaiseChannelVolumeChanged(std::vector<float> levels, DWORD changedChannel,
                                   std::optional<GUID> context = {});
    void RaiseGroupingParamChanged(GUID groupingParam, std::optional<GUID> context = {});
    void RaiseStateChanged(AudioSessionState state);
    void RaiseSessionDisconnected(AudioSessionDisconnectReason reason);

    Session(detail::State& sharedModel, detail::SessionData& sessionData);

private:
    detail::SessionData& data;
};

// A render or capture endpoint, or an adapter (a device that GetDevice finds by id but that
// EnumAudioEndpoints never lists). Valid as long as its AudioSystem.
class Device : public FaultTarget
{
public:
    const WString& Id() const noexcept;
    bool IsEndpoint() const noexcept;
    DWORD State() const;
    // Endpoint clients hear OnDeviceStateChanged when the state differs, then OnDefaultDeviceChanged for
    // each role whose default it moves (an endpoint that is no longer active stops being the default).
    // The endpoint's sessions stay as they are.
    void SetState(DWORD state);
    // The endpoint goes from the system, as when its driver is uninstalled (std::logic_error for an
    // adapter): EnumAudioEndpoints lists it in no state, GetDevice answers E_NOTFOUND, it is no one's
    // default, its objects still held answer DEVICE_STATE_NOTPRESENT, its sessions end with
    // DisconnectReasonDeviceRemoval, and endpoint clients hear OnDeviceRemoved (and of the defaults it
    // moves). The handle stays valid; AddRenderEndpoint or AddCaptureEndpoint with its id brings it back,
    // with its properties, and OnDeviceAdded.
    void Remove();

    void SetProperty(const PROPERTYKEY& key, PropertyValue value);
    void SetProperty(const PROPERTYKEY& key, WStringView text)
    {
        SetProperty(key, PropertyValue::Text(text));
    }
    void SetProperty(const PROPERTYKEY& key, ULONG value) { SetProperty(key, PropertyValue::UInt32(value)); }
    void RemoveProperty(const PROPERTYKEY& key);
    std::optional<PropertyValue> Property(const PROPERTYKEY& key) const;

    // The default endpoint of its data flow for every role, or for one. Without any, and when the chosen
    // one is not active, the first active endpoint of the flow is the default. Endpoint clients hear
    // OnDefaultDeviceChanged for each role whose default this moves, in the order eConsole, eMultimedia,
    // eCommunications.
    void MakeDefault();
    void MakeDefault(ERole role);

    // Topology: connector 0 leads to the device with that id (known to the model or not), leads nowhere
    // (GetDeviceIdConnectedTo gives an empty text), or there is no connector (the start).
    void ConnectTo(const Device& adapter) { ConnectTo(adapter.Id()); }
    void ConnectTo(WStringView deviceId);
    void ConnectToNothing();
    void RemoveConnector();

    // Endpoints only (std::logic_error for an adapter). Sessions are listed in the order added. Each
    // IAudioSessionNotification registered with the endpoint's session manager hears of the new session
    // on the delivery thread (OnSessionCreated with a control of its own that it may keep).
    Session& AddSession(SessionSetup layout = {});
    // Sinks currently registered with IAudioSessionManager2::RegisterSessionNotification.
    std::size_t RegisteredSessionNotifications() const;

    Device(detail::State& sharedModel, detail::DeviceData& deviceData);

private:
    detail::DeviceData& data;
};

// Something the fake handed out that is still held: a COM object with its references, or a CoTaskMem
// block (a text or a property value) that was never given to CoTaskMemFree.
struct Leak
{
    std::string what; // the object's first interface ("IMMDevice"), or "CoTaskMem block"
    std::string
        owner; // "endpoint speakers", "session 1 of speakers (process 100)", "IMMDevice::GetId text of ..."
    ULONG references; // 0 for a block
};

// Successful CoInitializeEx calls of all threads that no CoUninitialize has matched yet: a test that
// counts the same before and after has left every apartment it entered. Empty on Windows, whose run time
// does not count them.
std::optional<long> OpenApartmentEntries();

// The whole fake. While it exists, CoCreateInstance(CLSID_MMDeviceEnumerator) creates its enumerator (on
// Windows the fake's class object is registered with the COM run time, in the multithreaded apartment, so
// callers in that apartment reach it); only one may exist at a time. Destruction waits for queued deliveries
// and releases the sinks still registered; objects still held by then keep the model alive but no longer
// deliver notifications.
class AudioSystem : public FaultTarget
{
public:
    AudioSystem();
    // The same COM objects over a model that mirrors a real audio system (the libpulse backend): the
    // source is made once with the model it keeps up to date. Scripts, call counts and leaks work as above.
    using SourceFactory = std::function<std::shared_ptr<detail::Source>(detail::State& model)>;
    explicit AudioSystem(const SourceFactory& makeSource);
    ~AudioSystem();

    // Ids must be unique among all devices (std::invalid_argument otherwise), but a removed endpoint of the
    // same flow comes back under its id (Device::Remove). Endpoint clients hear OnDeviceAdded, then
    // OnDefaultDeviceChanged for each role whose default the new endpoint becomes (the first active one of
    // its flow).
    Device& AddRenderEndpoint(WStringView id, DWORD state = DEVICE_STATE_ACTIVE);
    Device& AddCaptureEndpoint(WStringView id, DWORD state = DEVICE_STATE_ACTIVE);
    // An adapter, with its PKEY_Device_InstanceId when instanceId is not empty.
    Device& AddAdapter(WStringView id, WStringView instanceId = {});
    Device* FindDevice(WStringView id);

    // Returns when every notification queued so far has been delivered. Not from a sink.
    void WaitForDeliveries();
    // Clients currently registered with RegisterEndpointNotificationCallback.
    std::size_t RegisteredEndpointClients() const;
    std::thread::id DeliveryThread() const;

    // Objects still referenced and blocks not freed, in the order they were handed out.
    std::vector<Leak> Leaks() const;
    // The sessions the model keeps: those its endpoints list, and ended ones still held (every in-memory
    // one is, by its handle).
    std::size_t SessionCount() const;
    static std::string Describe(const std::vector<Leak>& leaks);

    // What clients did that the platform forbids, in the order done: a callback that unregistered a
    // session's or a session manager's sink, or released the last reference to a session object (a
    // control, an enumerator, a session manager); a COM object released by a thread that had left its
    // apartment with CoUninitialize (seen on Linux only). The fake does each as asked all the same. Take
    // also forgets them, for a test that does one on purpose.
    std::vector<std::string> Misuses() const;
    std::vector<std::string> TakeMisuses();

private:
    explicit AudioSystem(std::shared_ptr<detail::State> state);
    Device& AddDevice(WStringView id, bool endpoint, EDataFlow flow, DWORD state);

    std::shared_ptr<detail::State> shared;
    std::unique_ptr<detail::EnumeratorClass> enumeratorClass;
};

} // namespace fake
