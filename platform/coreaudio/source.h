// The audio system behind a model that mirrors a real one (the libpulse backend's PulseSource is one): the
// seam between the Core Audio layer's COM objects and whatever keeps their model up to date. The in-memory
// audio system has no source; its model is the truth.
//
// When it is called: the COM objects call a source before they read the part of the model it names, and
// instead of writing volumes or mute themselves. It brings that part up to date (or writes through to the
// system) and answers S_OK, or the failure that the COM method then returns as its own.
//
// Threads: any thread a client calls a COM method on, several at once, the delivery thread included (a
// client's callback may call in). The model's mutex is never held when a source is called, so a source may
// take locks of its own and then the model's mutex, never the other way round.
//
// What the model promises a source (model.h):
// - A source reads and writes the model only with Model::mutex held, and queues notifications with it held
//   (Model::Notify, NotifySessionCreated, ViewEndpoints before a change and NotifyEndpointChanges after
//   it), so clients hear of changes in the order made. They are delivered on the model's delivery thread,
//   never on the thread that queued them and never under the mutex, so a source may queue them from a
//   thread of its own (a main loop's).
// - A DeviceData stays valid as long as the model: devices are never taken out, a device the system no
//   longer has keeps its place with a state that says so. The SessionData of a call stays valid for the
//   call: the caller holds it.
// - A session that the system no longer has is marked gone (`gone`, out of its device's `sessions`, its
//   sinks told OnSessionDisconnected) and then retired (Model::RetireSession): the source lets go of it
//   there and must not touch it again; the model frees it at once or when the last control, enumerator or
//   queued announcement that holds it goes, and those answer AUDCLNT_E_DEVICE_INVALIDATED meanwhile.
// - `key` of a device or session is the source's own, for finding the system's object again.
// - A source that loses the system and lets go of all it mirrored counts it in Model::systemLosses, under
//   the same hold of the mutex: a caller whose sync answered just before then asks again instead of
//   reading the emptied model as the system's answer.
#pragma once

#include "platform/audio.h"

#include <vector>

namespace coreaudio {

struct DeviceData;
struct SessionData;

class Source
{
public:
    virtual ~Source() = default;

    // Before endpoints are listed (EnumAudioEndpoints), a default is looked for (GetDefaultAudioEndpoint)
    // or a device is looked up (GetDevice), and on either side of a client's
    // RegisterEndpointNotificationCallback (whose answer ignores the result): the devices with their
    // properties, topology and state, and each flow's and role's default. What differs from the model's
    // last view is told to the registered endpoint clients.
    virtual HRESULT SyncDevices() = 0;
    // Before GetSessionEnumerator lists the device's sessions: the device's sessions as they are now, new
    // ones announced (NotifySessionCreated), gone ones marked gone and retired.
    virtual HRESULT SyncSessions(DeviceData& device) = 0;
    // Before a session's state, channel volumes, master volume or mute are read, and before a gone
    // session answers GetChannelCount (a failure says the system cannot be reached, S_OK that the stream
    // has gone). Changes are told to the session's sinks (Notify). For a session that has gone already the
    // caller answers AUDCLNT_E_DEVICE_INVALIDATED after a success.
    virtual HRESULT SyncSession(SessionData& session) = 0;
    // Instead of SetChannelVolume (a channel) and SetAllVolumes (VolumeWrite::kAllChannels: every channel):
    // the levels (0.0 to 1.0, as many as the mirror has channels) are checked already. The model keeps the
    // record of writes (Session::VolumeWrites) after a success; the new levels, and their notification with
    // the writer's context, come into the model once the system has them.
    virtual HRESULT WriteChannelVolumes(SessionData& session, UINT32 channel, std::vector<float> levels,
                                        LPCGUID context) = 0;
    // Instead of SetMasterVolume (the level is checked already) and SetMute, likewise.
    virtual HRESULT WriteMasterVolume(SessionData& session, float level, LPCGUID context) = 0;
    virtual HRESULT WriteMute(SessionData& session, bool mute, LPCGUID context) = 0;
    // After the system was lost every call fails at once; this lets the next call try to reach it again
    // (platform::ReconnectAudioService, on the Linux stand-in).
    virtual void Reconnect() = 0;
    // Makes the connection to the system now, where it has one to make, so that the first call finds it
    // (platform::ConnectAudioService); returns once it is made or has failed, which the next call then
    // answers as it would have. A system reached without a connection has nothing to do here.
    virtual void Connect() {}
    // Stops talking to the system and queueing notifications; every call after it fails. Called once, on
    // the thread that destroys the AudioSystem, when no new enumerator can be made any more but before the
    // deliveries stop; COM objects that clients still hold may call in afterwards.
    virtual void Shutdown() = 0;
};

} // namespace coreaudio
