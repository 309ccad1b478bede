// The session objects of the Core Audio layer: session manager, session enumerator and the session
// control with its volume interfaces.
#include "platform/coreaudio/model.h"
#include "platform/coreaudio/objects.h"

#include <algorithm>
#include <cmath>

namespace coreaudio::detail {

namespace {

// Answers the COM calls on audio sessions from a shared model: a manager takes a snapshot of a
// device's sessions, the enumerator made from it hands out controls, and a control reads and
// changes one session. The interface calls go through Run, which lets a script answer in place of
// the body. The bodies check arguments, use the model's mutex for session and device data, and
// pass changes that sinks should hear of to Notify. Where the model has a source, volume and mute
// writes go to it, and reads of them refresh the session first.
bool ValidLevel(float level)
{
    return std::isfinite(level) && level >= 0.0f && level <= 1.0f;
}

// Copies the GUID, so that a notification or a write record does not depend on the caller's
// pointer after the call. A null pointer becomes no context.
std::optional<GUID> ContextOf(LPCGUID context)
{
    return context != nullptr ? std::optional<GUID>(*context) : std::nullopt;
}

// One object answers all four session interfaces, as the platform's does.
class SessionControlObject final
    : public ComObject<SessionControlObject, IAudioSessionControl2, IChannelAudioVolume, ISimpleAudioVolume>
{
public:
    // A script for QueryInterface is looked up under this one method, whichever of the object's
    // interfaces the call came through.
    static constexpr Method kQueryInterface = Method::IAudioSessionControl_QueryInterface;

    // hold is made from sharedState, because state has already been moved into the base when the
    // members are initialised.
    SessionControlObject(std::shared_ptr<Model> state, SessionData& sessionData)
        : ComObject(std::move(state), sessionData.faults, "IAudioSessionControl", sessionData.label),
          hold(*sharedState, sessionData), session(sessionData)
    {}

    // Returns the pointer without a reference; QueryInterface adds it, and turns nullptr into
    // E_NOINTERFACE. The casts matter, as the interfaces are different bases at different
    // addresses and a void pointer cannot be adjusted afterwards. IUnknown does not come here:
    // QueryInterface answers it through the first base, so the object's identity is one pointer.
    void* Find(REFIID riid)
    {
        std::lock_guard lock(model().mutex);
        if (IsEqualIID(riid, IID_IAudioSessionControl))
            return static_cast<IAudioSessionControl*>(this);
        // The flags let a session lack an interface: with control2 false this query fails while
        // IAudioSessionControl is still answered.
        if (IsEqualIID(riid, IID_IAudioSessionControl2) && session.control2)
            return static_cast<IAudioSessionControl2*>(this);
        if (IsEqualIID(riid, IID_IChannelAudioVolume) && session.channelVolume)
            return static_cast<IChannelAudioVolume*>(this);
        if (IsEqualIID(riid, IID_ISimpleAudioVolume) && session.simpleVolume)
            return static_cast<ISimpleAudioVolume*>(this);
        return nullptr;
    }

    // --- IAudioSessionControl

    HRESULT STDMETHODCALLTYPE GetState(AudioSessionState* sessionState) override
    {
        return Run(Method::IAudioSessionControl_GetState, sessionState, [&]() -> HRESULT {
            if (sessionState == nullptr)
                return E_POINTER;
            // A session that has gone reads as expired whatever state it last had, and the call
            // succeeds, whereas the volume getters fail for it. The body takes no lock of its own
            // and leaves the read to ReadSession's callback.
            return model().ReadSession(session, [&] {
                *sessionState = session.gone ? AudioSessionStateExpired : session.state;
                return S_OK;
            });
        });
    }

    HRESULT STDMETHODCALLTYPE GetDisplayName(LPWSTR* name) override
    {
        // Run gets name as well as the body does: a scripted text is written through it, and a
        // scripted failure without a value sets it to null.
        return Run(Method::IAudioSessionControl_GetDisplayName, name, [&] {
            return TextOf(name, &SessionData::displayName, "IAudioSessionControl::GetDisplayName");
        });
    }

    HRESULT STDMETHODCALLTYPE SetDisplayName(LPCWSTR name, LPCGUID context) override
    {
        // There is no out-parameter, so a scripted value writes nothing. A scripted success
        // without a value still runs the body, and its code replaces the body's S_OK.
        return Run(Method::IAudioSessionControl_SetDisplayName, [&]() -> HRESULT {
            if (name == nullptr)
                return E_POINTER;
            // One lock covers the change and its notification, so two callers' notifications reach
            // Notify in the order in which their names were set.
            std::lock_guard lock(model().mutex);
            session.displayName = name;
            // The context goes along so that a client can tell its own change from somebody
            // else's.
            model().Notify(session, {.kind = Notification::Kind::DisplayName,
                                     .text = session.displayName,
                                     .context = ContextOf(context)});
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE GetIconPath(LPWSTR* path) override
    {
        return Run(Method::IAudioSessionControl_GetIconPath, path,
                   [&] { return TextOf(path, &SessionData::iconPath, "IAudioSessionControl::GetIconPath"); });
    }

    HRESULT STDMETHODCALLTYPE SetIconPath(LPCWSTR path, LPCGUID context) override
    {
        return Run(Method::IAudioSessionControl_SetIconPath, [&]() -> HRESULT {
            if (path == nullptr)
                return E_POINTER;
            std::lock_guard lock(model().mutex);
            session.iconPath = path;
            model().Notify(session, {.kind = Notification::Kind::IconPath,
                                     .text = session.iconPath,
                                     .context = ContextOf(context)});
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE GetGroupingParam(GUID* grouping) override
    {
        return Run(Method::IAudioSessionControl_GetGroupingParam, grouping, [&]() -> HRESULT {
            if (grouping == nullptr)
                return E_POINTER;
            std::lock_guard lock(model().mutex);
            *grouping = session.groupingParam;
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE SetGroupingParam(LPCGUID grouping, LPCGUID context) override
    {
        return Run(Method::IAudioSessionControl_SetGroupingParam, [&]() -> HRESULT {
            // A null grouping is E_INVALIDARG here, while the getter answers a null pointer with
            // E_POINTER.
            if (grouping == nullptr)
                return E_INVALIDARG;
            std::lock_guard lock(model().mutex);
            session.groupingParam = *grouping;
            model().Notify(session, {.kind = Notification::Kind::GroupingParam,
                                     .groupingParam = *grouping,
                                     .context = ContextOf(context)});
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE RegisterAudioSessionNotification(IAudioSessionEvents* sink) override
    {
        return Run(Method::IAudioSessionControl_RegisterAudioSessionNotification, [&]() -> HRESULT {
            if (sink == nullptr)
                return E_POINTER;
            // Made before the lock is taken, so that the mutex is not held during the allocation
            // and the constructor that is given the client's sink.
            auto registration = std::make_shared<Registration>(sink);
            std::lock_guard lock(model().mutex);
            // Nothing looks for the same sink in the list: registering it twice makes two entries,
            // and each needs its own unregister call.
            session.sinks.push_back(std::move(registration));
            return S_OK;
        });
    }

    // E_INVALIDARG for a sink that is not registered.
    HRESULT STDMETHODCALLTYPE UnregisterAudioSessionNotification(IAudioSessionEvents* sink) override
    {
        return Run(Method::IAudioSessionControl_UnregisterAudioSessionNotification, [&]() -> HRESULT {
            if (sink == nullptr)
                return E_POINTER;
            // The misuse is only noted and the call goes on as usual. The comparison with this
            // model leaves out a thread that is delivering for another one.
            if (DeliveringState() == &model())
                model().misuses.Note("a session's sink unregistered inside a callback", session.label);
            // Taking the entry out of the list does not reach a delivery that already shares the
            // registration, so active is cleared on the registration itself, under the mutex.
            std::shared_ptr<Registration> removed;
            {
                std::lock_guard lock(model().mutex);
                auto& sinks = session.sinks;
                // Sinks are matched by pointer, and only the first match goes: of two entries for
                // one sink, the second stays registered.
                const auto found = std::find_if(sinks.begin(), sinks.end(), [&](const auto& registration) {
                    return registration->sink == sink;
                });
                if (found == sinks.end())
                    return E_INVALIDARG;
                (*found)->active = false;
                // Moved out before the erase, which then destroys an empty pointer; otherwise the
                // last reference could go while the mutex is held.
                removed = std::move(*found);
                sinks.erase(found);
            }
            // Our reference goes here, outside the lock (later, if a delivery still holds it).
            return S_OK;
        });
    }

    // --- IAudioSessionControl2

    HRESULT STDMETHODCALLTYPE GetSessionIdentifier(LPWSTR* id) override
    {
        return Run(Method::IAudioSessionControl2_GetSessionIdentifier, id, [&] {
            return TextOf(id, &SessionData::identifier, "IAudioSessionControl2::GetSessionIdentifier");
        });
    }

    HRESULT STDMETHODCALLTYPE GetSessionInstanceIdentifier(LPWSTR* id) override
    {
        return Run(Method::IAudioSessionControl2_GetSessionInstanceIdentifier, id, [&] {
            return TextOf(id, &SessionData::instanceId,
                          "IAudioSessionControl2::GetSessionInstanceIdentifier");
        });
    }

    HRESULT STDMETHODCALLTYPE GetProcessId(DWORD* processId) override
    {
        return Run(Method::IAudioSessionControl2_GetProcessId, processId, [&]() -> HRESULT {
            if (processId == nullptr)
                return E_POINTER;
            std::lock_guard lock(model().mutex);
            *processId = session.processId;
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE IsSystemSoundsSession() override
    {
        // Both answers are success codes, so a caller has to compare with S_OK; SUCCEEDED is true
        // for S_FALSE too.
        return Run(Method::IAudioSessionControl2_IsSystemSoundsSession, [&] {
            std::lock_guard lock(model().mutex);
            return session.systemSounds ? S_OK : S_FALSE;
        });
    }

    HRESULT STDMETHODCALLTYPE SetDuckingPreference(BOOL optOut) override
    {
        // Only stores the preference: no sink is told, and a session that has gone accepts it as
        // well.
        return Run(Method::IAudioSessionControl2_SetDuckingPreference, [&] {
            std::lock_guard lock(model().mutex);
            session.duckingOptOut = optOut;
            return S_OK;
        });
    }

    // --- IChannelAudioVolume

    HRESULT STDMETHODCALLTYPE GetChannelCount(UINT32* count) override
    {
        return Run(Method::IChannelAudioVolume_GetChannelCount, count, [&]() -> HRESULT {
            if (count == nullptr)
                return E_POINTER;
            // A stream's channel map never changes: the mirror answers without asking the system, unless
            // the stream has gone, when the system says whether it is still there to ask.
            std::unique_lock lock(model().mutex);
            if (session.gone) {
                // The mutex is let go before the system is asked. A sync that succeeds still gives
                // no count: the call then ends with AUDCLNT_E_DEVICE_INVALIDATED, and a failed
                // sync passes on its own code.
                lock.unlock();
                const HRESULT synced = model().SyncSession(session);
                return FAILED(synced) ? synced : AUDCLNT_E_DEVICE_INVALIDATED;
            }
            *count = static_cast<UINT32>(session.volumes.size());
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE SetChannelVolume(UINT32 index, const float level, LPCGUID context) override
    {
        return Run(Method::IChannelAudioVolume_SetChannelVolume, [&]() -> HRESULT {
            // With a source, the checks, the write and the record are left to WriteThrough, and
            // the single level travels as a vector of one.
            if (model().source)
                return WriteThrough(index, {level}, context);
            std::lock_guard lock(model().mutex);
            // Tested before the arguments, so a bad index on a session that has gone gives
            // AUDCLNT_E_DEVICE_INVALIDATED. WriteThrough has no such test and answers the same
            // call with E_INVALIDARG.
            if (session.gone)
                return AUDCLNT_E_DEVICE_INVALIDATED;
            // Levels are refused, not clamped: with two channels, index 2 fails, and so does a
            // level of 1.5 or NaN at index 0.
            if (index >= session.volumes.size() || !ValidLevel(level))
                return E_INVALIDARG;
            session.volumes[index] = level;
            // The record holds just the level written, the notification all levels. From {1, 1},
            // setting channel 1 to 0.5 records {0.5} for index 1 and announces {1, 0.5} with
            // changed channel 1. An unchanged level is recorded and announced too.
            Model::RecordWrite(session,
                               {VolumeWrite::Call::SetChannelVolume, index, {level}, ContextOf(context)});
            model().Notify(session, {.kind = Notification::Kind::ChannelVolume,
                                     .levels = session.volumes,
                                     .changedChannel = index,
                                     .context = ContextOf(context)});
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE GetChannelVolume(UINT32 index, float* level) override
    {
        return Run(Method::IChannelAudioVolume_GetChannelVolume, level, [&]() -> HRESULT {
            if (level == nullptr)
                return E_POINTER;
            if (const HRESULT refreshed = Refresh(); FAILED(refreshed))
                return refreshed;
            // Taken only once Refresh has returned, so the session may have changed in between;
            // the index is checked under the same lock as the read.
            std::lock_guard lock(model().mutex);
            if (index >= session.volumes.size())
                return E_INVALIDARG;
            *level = session.volumes[index];
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE SetAllVolumes(UINT32 count, const float* levels, LPCGUID context) override
    {
        return Run(Method::IChannelAudioVolume_SetAllVolumes, [&]() -> HRESULT {
            if (levels == nullptr)
                return E_POINTER;
            // The vector is built before count is compared with the session's channels, so levels
            // must really hold count floats, even when count is wrong for the session.
            if (model().source)
                return WriteThrough(VolumeWrite::kAllChannels, std::vector<float>(levels, levels + count),
                                    context);
            std::lock_guard lock(model().mutex);
            if (session.gone)
                return AUDCLNT_E_DEVICE_INVALIDATED;
            // count is compared first, so levels is not read when it differs. One bad level
            // refuses the whole call and leaves the volumes as they were.
            if (count != session.volumes.size() || !std::all_of(levels, levels + count, ValidLevel))
                return E_INVALIDARG;
            session.volumes.assign(levels, levels + count);
            Model::RecordWrite(session, {VolumeWrite::Call::SetAllVolumes, VolumeWrite::kAllChannels,
                                         session.volumes, ContextOf(context)});
            // More than one channel may have changed: the changed channel is (DWORD)-1.
            model().Notify(session, {.kind = Notification::Kind::ChannelVolume,
                                     .levels = session.volumes,
                                     .changedChannel = static_cast<DWORD>(-1),
                                     .context = ContextOf(context)});
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE GetAllVolumes(UINT32 count, float* levels) override
    {
        // FloatArray carries the count along for a scripted reply; a bare float pointer would be
        // taken as room for one number.
        return Run(Method::IChannelAudioVolume_GetAllVolumes, FloatArray{levels, count}, [&]() -> HRESULT {
            if (levels == nullptr)
                return E_POINTER;
            if (const HRESULT refreshed = Refresh(); FAILED(refreshed))
                return refreshed;
            std::lock_guard lock(model().mutex);
            // The count must match exactly, not merely be large enough: room for eight levels is
            // refused for a session with two channels.
            if (count != session.volumes.size())
                return E_INVALIDARG;
            std::copy(session.volumes.begin(), session.volumes.end(), levels);
            return S_OK;
        });
    }

    // --- ISimpleAudioVolume

    HRESULT STDMETHODCALLTYPE SetMasterVolume(float level, LPCGUID context) override
    {
        return Run(Method::ISimpleAudioVolume_SetMasterVolume, [&]() -> HRESULT {
            // Checked ahead of the choice of path, so both paths refuse the same levels, and a bad
            // level on a session that has gone is E_INVALIDARG.
            if (!ValidLevel(level))
                return E_INVALIDARG;
            // The source's result is the answer. Nothing is stored or announced here on this path.
            if (model().source)
                return model().source->WriteMasterVolume(session, level, context);
            std::lock_guard lock(model().mutex);
            if (session.gone)
                return AUDCLNT_E_DEVICE_INVALIDATED;
            // Unlike a channel write, this one is not passed to RecordWrite, with or without a
            // source.
            session.masterVolume = level;
            NotifySimpleVolume(context);
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE GetMasterVolume(float* level) override
    {
        return Run(Method::ISimpleAudioVolume_GetMasterVolume, level, [&]() -> HRESULT {
            if (level == nullptr)
                return E_POINTER;
            if (const HRESULT refreshed = Refresh(); FAILED(refreshed))
                return refreshed;
            std::lock_guard lock(model().mutex);
            *level = session.masterVolume;
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE SetMute(const BOOL mute, LPCGUID context) override
    {
        return Run(Method::ISimpleAudioVolume_SetMute, [&]() -> HRESULT {
            if (model().source)
                return model().source->WriteMute(session, mute != FALSE, context);
            std::lock_guard lock(model().mutex);
            if (session.gone)
                return AUDCLNT_E_DEVICE_INVALIDATED;
            // Any nonzero value mutes: after SetMute(2, nullptr), GetMute hands back TRUE, which
            // is 1.
            session.muted = mute != FALSE;
            NotifySimpleVolume(context);
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE GetMute(BOOL* mute) override
    {
        return Run(Method::ISimpleAudioVolume_GetMute, mute, [&]() -> HRESULT {
            if (mute == nullptr)
                return E_POINTER;
            if (const HRESULT refreshed = Refresh(); FAILED(refreshed))
                return refreshed;
            std::lock_guard lock(model().mutex);
            *mute = session.muted ? TRUE : FALSE;
            return S_OK;
        });
    }

private:
    // A mirrored session that has gone answers as the platform's does for a stream that has ended.
    HRESULT Refresh()
    {
        // The callback looks only at gone. The getters read their value afterwards under a lock of
        // their own, so a session that goes in between is still answered with its last stored
        // value.
        return model().ReadSession(session,
                                   [&] { return session.gone ? AUDCLNT_E_DEVICE_INVALIDATED : S_OK; });
    }

    // One body for the four text getters: field is a pointer to the member to read, and method
    // names the calling getter to Text. The caller receives a block of its own, to be freed with
    // CoTaskMemFree.
    HRESULT TextOf(LPWSTR* out, WString SessionData::*field, const char* method)
    {
        if (out == nullptr)
            return E_POINTER;
        // The text is copied under the lock and the block made after it, so the mutex is not held
        // while memory is allocated.
        WString text;
        {
            std::lock_guard lock(model().mutex);
            text = session.*field;
        }
        *out = Text(text, method);
        return *out != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    // Checks the levels against the mirror, lets the system write them, and keeps the record of writes; the
    // notification comes back from the system.
    HRESULT WriteThrough(UINT32 channel, std::vector<float> levels, LPCGUID context)
    {
        {
            // A session that has gone is the system's to answer for: it may be unreachable as well.
            std::lock_guard lock(model().mutex);
            // kAllChannels is a marker and not an index, so it needs a test of its own. With two
            // channels, the marker with three levels is refused, and so is channel 2 with one
            // level.
            const bool all = channel == VolumeWrite::kAllChannels;
            if ((all ? levels.size() != session.volumes.size() : channel >= session.volumes.size()) ||
                !std::all_of(levels.begin(), levels.end(), ValidLevel))
                return E_INVALIDARG;
        }
        // A copy for the record, since levels is moved into the write.
        std::vector<float> written = levels;
        // Called without the mutex, so the session may change between the check above and the
        // write; the source's result decides.
        const HRESULT hr = model().source->WriteChannelVolumes(session, channel, std::move(levels), context);
        // A failed write leaves no record. session.volumes is not changed here in either case.
        if (SUCCEEDED(hr)) {
            std::lock_guard lock(model().mutex);
            // Both setters end up here, and the channel tells them apart: the marker is recorded
            // as SetAllVolumes, a real index as SetChannelVolume.
            Model::RecordWrite(session,
                               {channel == VolumeWrite::kAllChannels ? VolumeWrite::Call::SetAllVolumes
                                                                     : VolumeWrite::Call::SetChannelVolume,
                                channel, std::move(written), ContextOf(context)});
        }
        return hr;
    }

    // Needs the mutex.
    void NotifySimpleVolume(LPCGUID context)
    {
        // Volume and mute travel together, so a change of one carries the current value of the
        // other: muting at volume 0.5 announces volume 0.5 with mute TRUE.
        model().Notify(session, {.kind = Notification::Kind::SimpleVolume,
                                 .volume = session.masterVolume,
                                 .mute = session.muted ? TRUE : FALSE,
                                 .context = ContextOf(context)});
    }

    // The session stays in the model, gone or not, as long as the control does.
    const HeldSession hold;
    // The reference is fixed for the control's life, but the members behind it that can change are
    // shared with other objects and need the model's mutex.
    SessionData& session;
};

// A snapshot of the endpoint's sessions when it was made; it holds them, so each can still be handed out
// (and answers as gone) after it has ended.
class SessionEnumeratorObject final : public ComObject<SessionEnumeratorObject, IAudioSessionEnumerator>
{
public:
    static constexpr Method kQueryInterface = Method::IAudioSessionEnumerator_QueryInterface;

    // Scripts and the label come from the device, as an enumerator belongs to no single session.
    SessionEnumeratorObject(std::shared_ptr<Model> state, DeviceData& deviceData,
                            std::vector<HeldSession> listed)
        : ComObject(std::move(state), deviceData.faults, "IAudioSessionEnumerator", deviceData.label),
          sessions(std::move(listed))
    {}

    void* Find(REFIID riid)
    {
        // Needs no lock, unlike the control's Find, because the answer depends on nothing in the
        // model.
        return IsEqualIID(riid, IID_IAudioSessionEnumerator) ? static_cast<IAudioSessionEnumerator*>(this)
                                                             : nullptr;
    }

    HRESULT STDMETHODCALLTYPE GetCount(int* count) override
    {
        // The list is const once the object is made, so it is read without the mutex.
        return Run(Method::IAudioSessionEnumerator_GetCount, count, [&]() -> HRESULT {
            if (count == nullptr)
                return E_POINTER;
            *count = static_cast<int>(sessions.size());
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE GetSession(int index, IAudioSessionControl** session) override
    {
        // Each call makes a new control with a reference count of its own: asking for index 0
        // twice gives two objects over the same session. The snapshot holds the session, which is
        // why no lock is needed to make one.
        return Run(Method::IAudioSessionEnumerator_GetSession, session, [&]() -> HRESULT {
            if (session == nullptr)
                return E_POINTER;
            *session = nullptr;
            // With three sessions, 0 to 2 are valid. The out-pointer is already null by now, so a
            // refused index, or memory running out below, leaves no stale pointer behind.
            if (index < 0 || static_cast<std::size_t>(index) >= sessions.size())
                return E_INVALIDARG;
            *session = NewSessionControl(sharedState, *sessions[static_cast<std::size_t>(index)]);
            return S_OK;
        });
    }

private:
    const std::vector<HeldSession> sessions;
};

// Works for one device. The sinks are kept in the device's data and not in this object, so a sink
// registered through one manager can be unregistered through another for the same device, and
// releasing a manager unregisters nothing.
class SessionManagerObject final : public ComObject<SessionManagerObject, IAudioSessionManager2>
{
public:
    static constexpr Method kQueryInterface = Method::IAudioSessionManager2_QueryInterface;

    SessionManagerObject(std::shared_ptr<Model> state, DeviceData& deviceData)
        : ComObject(std::move(state), deviceData.faults, "IAudioSessionManager2", deviceData.label),
          device(deviceData)
    {}

    // IAudioSessionManager is the base of IAudioSessionManager2, so both queries lead to the same
    // methods.
    void* Find(REFIID riid)
    {
        if (IsEqualIID(riid, IID_IAudioSessionManager2))
            return static_cast<IAudioSessionManager2*>(this);
        if (IsEqualIID(riid, IID_IAudioSessionManager))
            return static_cast<IAudioSessionManager*>(this);
        return nullptr;
    }

    HRESULT STDMETHODCALLTYPE GetAudioSessionControl(LPCGUID, DWORD, IAudioSessionControl** control) override
    {
        return Run(Method::IAudioSessionManager_GetAudioSessionControl, control, [&]() -> HRESULT {
            if (control == nullptr)
                return E_POINTER;
            *control = nullptr;
            // The layer hands out no control this way: callers go through the enumerator. A script
            // can still answer with another failure.
            return E_NOTIMPL;
        });
    }

    HRESULT STDMETHODCALLTYPE GetSimpleAudioVolume(LPCGUID, DWORD, ISimpleAudioVolume** volume) override
    {
        return Run(Method::IAudioSessionManager_GetSimpleAudioVolume, volume, [&]() -> HRESULT {
            if (volume == nullptr)
                return E_POINTER;
            *volume = nullptr;
            return E_NOTIMPL;
        });
    }

    HRESULT STDMETHODCALLTYPE GetSessionEnumerator(IAudioSessionEnumerator** sessions) override
    {
        return Run(Method::IAudioSessionManager2_GetSessionEnumerator, sessions, [&]() -> HRESULT {
            if (sessions == nullptr)
                return E_POINTER;
            // Let go outside the lock, should the enumerator not be made.
            std::vector<HeldSession> snapshot;
            // The list is read and each session held within one callback, so none can leave the
            // model between being listed and being held.
            const HRESULT hr = model().ReadSessions(device, [&] {
                // Room for all entries is made at once, so that the held sessions are not moved
                // about while the list grows.
                snapshot.reserve(device.sessions.size());
                for (SessionData* listed : device.sessions)
                    snapshot.emplace_back(model(), *listed);
                return S_OK;
            });
            if (FAILED(hr))
                return hr;
            *sessions = new SessionEnumeratorObject(sharedState, device, std::move(snapshot));
            return S_OK;
        });
    }

    // Sessions added to the endpoint from then on are announced on the delivery thread.
    HRESULT STDMETHODCALLTYPE RegisterSessionNotification(IAudioSessionNotification* sink) override
    {
        return Run(Method::IAudioSessionManager2_RegisterSessionNotification, [&]() -> HRESULT {
            if (sink == nullptr)
                return E_POINTER;
            // As for a session's sink, this is made before the lock is taken.
            auto registration = std::make_shared<SessionNotificationRegistration>(sink);
            std::lock_guard lock(model().mutex);
            device.sessionNotifications.push_back(std::move(registration));
            return S_OK;
        });
    }

    // E_INVALIDARG for a sink that is not registered with this endpoint.
    HRESULT STDMETHODCALLTYPE UnregisterSessionNotification(IAudioSessionNotification* sink) override
    {
        return Run(Method::IAudioSessionManager2_UnregisterSessionNotification, [&]() -> HRESULT {
            if (sink == nullptr)
                return E_POINTER;
            // Noted under the device's label, and the sink is unregistered all the same.
            if (DeliveringState() == &model())
                model().misuses.Note("a session manager's sink unregistered inside a callback", device.label);
            std::shared_ptr<SessionNotificationRegistration> removed;
            {
                std::lock_guard lock(model().mutex);
                auto& sinks = device.sessionNotifications;
                // Only this device's list is searched, by pointer, and one call removes one entry.
                const auto found = std::find_if(sinks.begin(), sinks.end(), [&](const auto& registration) {
                    return registration->sink == sink;
                });
                if (found == sinks.end())
                    return E_INVALIDARG;
                (*found)->active = false;
                removed = std::move(*found);
                sinks.erase(found);
            }
            // removed is destroyed on the way out, after the inner block has let the mutex go, so
            // a sink whose last reference ends here is not released under the lock.
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE RegisterDuckNotification(LPCWSTR, IAudioVolumeDuckNotification*) override
    {
        // Answers E_NOTIMPL for whatever arguments, null included, unless a script says otherwise;
        // going through Run keeps the call open to scripts.
        return Run(Method::IAudioSessionManager2_RegisterDuckNotification, [] { return E_NOTIMPL; });
    }

    HRESULT STDMETHODCALLTYPE UnregisterDuckNotification(IAudioVolumeDuckNotification*) override
    {
        return Run(Method::IAudioSessionManager2_UnregisterDuckNotification, [] { return E_NOTIMPL; });
    }

private:
    // A plain reference: a control holds its session, but the manager holds nothing for the
    // device, whose data must outlive it.
    DeviceData& device;
};

} // namespace

IAudioSessionManager2* NewSessionManager(const std::shared_ptr<Model>& state, DeviceData& device)
{
    // Running out of memory throws std::bad_alloc. Inside a body given to Run that becomes
    // E_OUTOFMEMORY; a caller elsewhere has to catch it.
    return new SessionManagerObject(state, device);
}

IAudioSessionControl* NewSessionControl(const std::shared_ptr<Model>& state, SessionData& session)
{
    // The pointer returned is the IAudioSessionControl part; the volume interfaces of the same
    // object are reached through QueryInterface.
    return new SessionControlObject(state, session);
}

} // namespace coreaudio::detail
