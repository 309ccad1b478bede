// The Core Audio interfaces as COM objects over one model of devices and sessions (model.h): enumerator,
// collections, devices, property stores, topology, session managers and enumerators, session controls with
// their volume interfaces. They are the Linux program's Core Audio, over a source that keeps the model a
// mirror of the audio server (source.h; the libpulse backend is one), and the tests' Core Audio over the
// in-memory audio system of platform/fake, on Windows through the real COM run time. On either model any
// COM method can be scripted to fail or to answer a given value, every call is counted, every object and
// CoTaskMem block handed out is tracked, so a test can tell what was not released, and what a client did
// that the platform forbids is noted.
//
// Threads: every member may be called from any thread; the model is guarded by one mutex that is never
// held while a client's sink runs. Session and endpoint notifications are delivered in order on one thread
// of the audio system's own.
#pragma once

#include "platform/audio.h"
#include "platform/coreaudio/methods.h"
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

namespace coreaudio {

struct Model;
struct DeviceData;
struct SessionData;
class Source;

namespace detail {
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
// methods.h): Integer for counts, states, ids, flags and enumerations; Float; Text for LPWSTR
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
// those of methods.h; a name that does not belong to this target, or a value of the wrong kind, throws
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
    FaultTarget(Model& sharedModel, detail::Faults& targetFaults, detail::Target kind)
        : model(sharedModel), faults(targetFaults), target(kind)
    {}
    ~FaultTarget() = default;

    Model& model;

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

// A session of the model as a test reads and scripts it: the model makes one for each session it keeps
// (model.h, Model::NewSession) and frees it with the session. A session that a test adds to the in-memory
// system is held by its handle, so it stays valid as long as its AudioSystem (fake_audio.h); the model
// frees the others once they are retired and no COM object or queued announcement holds them.
class Session : public FaultTarget
{
public:
    // How many volume writes VolumeWrites keeps: the recent ones, so a session that lives long does not
    // grow with every write.
    static constexpr std::size_t kKeptWrites = 64;

    Session(Model& sharedModel, SessionData& sessionData);
    virtual ~Session() = default;

    DWORD ProcessId() const;
    WString InstanceId() const;
    AudioSessionState State() const;
    WString DisplayName() const;
    float MasterVolume() const;
    bool Muted() const;
    std::vector<float> Volumes() const;
    // Whether the stream has ended: its endpoint no longer lists it, and every later volume call on its
    // controls fails with AUDCLNT_E_DEVICE_INVALIDATED.
    bool Ended() const;
    // The successful SetAllVolumes and SetChannelVolume calls, oldest first: all of them, or the last
    // kKeptWrites once there were more.
    std::vector<VolumeWrite> VolumeWrites() const;
    // Sinks currently registered with RegisterAudioSessionNotification.
    std::size_t RegisteredSinks() const;

protected:
    SessionData& data;
};

// A render or capture endpoint, or an adapter (a device that GetDevice finds by id but that
// EnumAudioEndpoints never lists), as a test reads and scripts it. Valid as long as its AudioSystem: the
// model keeps every device it has seen, a mirror's gone ones too.
class Device : public FaultTarget
{
public:
    Device(Model& sharedModel, DeviceData& deviceData);
    virtual ~Device() = default;

    const WString& Id() const noexcept;
    bool IsEndpoint() const noexcept;
    DWORD State() const;
    std::optional<PropertyValue> Property(const PROPERTYKEY& key) const;
    // Sinks currently registered with IAudioSessionManager2::RegisterSessionNotification.
    std::size_t RegisteredSessionNotifications() const;

protected:
    DeviceData& data;
};

// How a model makes the handle of each device and session it adds: the in-memory system's handles are of
// kinds derived from Device and Session, which add what a test changes (fake_audio.h).
struct HandleMakers
{
    std::unique_ptr<Device> (*device)(Model& model, DeviceData& data);
    std::unique_ptr<Session> (*session)(Model& model, SessionData& data);
};

// Something the audio system handed out that is still held: a COM object with its references, or a
// CoTaskMem block (a text or a property value) that was never given to CoTaskMemFree.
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

// The COM objects over one model. While it exists, CoCreateInstance(CLSID_MMDeviceEnumerator) creates its
// enumerator (on Windows its class object is registered with the COM run time, in the multithreaded
// apartment, so callers in that apartment reach it); only one may exist at a time. Destruction shuts the
// source down, waits for queued deliveries and releases the sinks still registered; objects still held by
// then keep the model alive but no longer deliver notifications.
class AudioSystem : public FaultTarget
{
public:
    // The source of a model that mirrors an audio system (source.h), made once with the model it keeps up
    // to date, before any object is handed out.
    using SourceFactory = std::function<std::shared_ptr<Source>(Model& model)>;
    explicit AudioSystem(const SourceFactory& makeSource);
    ~AudioSystem();

    // The device of that id the model has now (a mirror's: as of its last sync); null when there is none.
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
    // apartment with CoUninitialize (seen on Linux only). The audio system does each as asked all the
    // same. Take also forgets them, for a test that does one on purpose.
    std::vector<std::string> Misuses() const;
    std::vector<std::string> TakeMisuses();

protected:
    // A model whose devices and sessions get handles of the kinds given; without a source (an empty
    // makeSource) the model is the truth.
    AudioSystem(const SourceFactory& makeSource, HandleMakers handles);

private:
    explicit AudioSystem(std::shared_ptr<Model> state);

    std::shared_ptr<Model> shared;
    std::unique_ptr<detail::EnumeratorClass> enumeratorClass;
};

} // namespace coreaudio
