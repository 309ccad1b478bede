// An in-memory audio system for tests: endpoints, adapters, property stores, topology, sessions and channel
// volumes that a test builds and changes here, in the model behind the COM objects of the Core Audio layer
// (platform/coreaudio). Scripts, call counts, leaks and misuses are that layer's (coreaudio/audio_system.h)
// and work the same here as over the libpulse backend's mirror of a real server.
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
#include "platform/coreaudio/audio_system.h"
#include "platform/wide.h"

#include <optional>
#include <vector>

namespace fake {

// The Core Audio layer's vocabulary, which a test of the in-memory system speaks too.
using coreaudio::FaultTarget;
using coreaudio::Leak;
using coreaudio::OpenApartmentEntries;
using coreaudio::PropertyValue;
using coreaudio::Reply;
using coreaudio::SessionSetup;
using coreaudio::Value;
using coreaudio::VolumeWrite;

// An audio session of an in-memory endpoint. One that AddSession gave is valid as long as its AudioSystem:
// the handle holds its session, so an ended one stays in the model, readable here, until the AudioSystem
// goes.
class Session final : public coreaudio::Session
{
public:
    using coreaudio::Session::Session;

    // Changes the model only (no notification); the channel count becomes levels.size().
    void SetVolumes(std::vector<float> levels);
    void SetState(AudioSessionState state);
    // Changes the model only (no notification).
    void SetMasterVolume(float level);
    // The stream ends, as an application's does when it closes: the endpoint no longer lists the session,
    // every later volume call on its controls fails with AUDCLNT_E_DEVICE_INVALIDATED, GetState answers
    // AudioSessionStateExpired, and its registered sinks hear OnSessionDisconnected(reason).
    void End(AudioSessionDisconnectReason reason = DisconnectReasonSessionDisconnected);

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
};

// A render or capture endpoint, or an adapter (a device that GetDevice finds by id but that
// EnumAudioEndpoints never lists), of the in-memory system. Valid as long as its AudioSystem.
class Device final : public coreaudio::Device
{
public:
    using coreaudio::Device::Device;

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
};

// The in-memory audio system: the Core Audio layer over a model that is the truth, which the test builds.
// While it exists, CoCreateInstance(CLSID_MMDeviceEnumerator) creates its enumerator; only one audio system
// may exist at a time (coreaudio::AudioSystem).
class AudioSystem final : public coreaudio::AudioSystem
{
public:
    AudioSystem();
    // With a source that plays the part of a mirrored system's (source.h), for tests of the model's side of
    // a mirror; the test still builds the model here.
    explicit AudioSystem(const SourceFactory& makeSource);

    // Ids must be unique among all devices (std::invalid_argument otherwise), but a removed endpoint of the
    // same flow comes back under its id (Device::Remove). Endpoint clients hear OnDeviceAdded, then
    // OnDefaultDeviceChanged for each role whose default the new endpoint becomes (the first active one of
    // its flow).
    Device& AddRenderEndpoint(WStringView id, DWORD state = DEVICE_STATE_ACTIVE);
    Device& AddCaptureEndpoint(WStringView id, DWORD state = DEVICE_STATE_ACTIVE);
    // An adapter, with its PKEY_Device_InstanceId when instanceId is not empty.
    Device& AddAdapter(WStringView id, WStringView instanceId = {});
    Device* FindDevice(WStringView id);

private:
    Device& AddDevice(WStringView id, bool endpoint, EDataFlow flow, DWORD state);
};

} // namespace fake
