/*
 * Turns the platform's session callbacks into calls of one stored function. Each notification
 * method supplies an event value, a context and a lambda that builds the matching variant
 * alternative; Deliver takes a copy of the callback and runs it with that record. Until
 * SetCallback has stored something, notifications are answered with S_OK and go nowhere.
 */
#include "sessions/audio_session_event_sink.h"

#include <utility>

HRESULT AudioSessionEventSink::CreateInstance(CComObject<AudioSessionEventSink>** out)
{
    return CComObject<AudioSessionEventSink>::CreateInstance(out);
}

void AudioSessionEventSink::SetCallback(SinkCallback newCallback)
{
    // The same lock guards CopyCallback, so a delivery on another thread sees the old callback or
    // the new one, never a half-moved one.
    ObjectLock guard(*this);
    callback = std::move(newCallback);
}

HRESULT AudioSessionEventSink::QueryInterfaceImpl(REFIID riid, void** out)
{
    if (out == nullptr)
        return E_POINTER;
    // Both ids yield the same pointer, which keeps COM's rule that an object has one IUnknown
    // identity. The reference added here belongs to the caller.
    if (IsEqualIID(riid, __uuidof(IUnknown)) || IsEqualIID(riid, __uuidof(IAudioSessionEvents))) {
        *out = static_cast<IAudioSessionEvents*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

SinkCallback AudioSessionEventSink::CopyCallback()
{
    // Returned by value so that the lock is already released when Deliver runs the callback, which
    // may take a long time or call SetCallback.
    SinkCallback copy;
    ObjectLock guard(*this);
    copy = callback;
    return copy;
}

template <class MakeArgs>
HRESULT AudioSessionEventSink::Deliver(AudioSessionEvent event, const GUID* context, MakeArgs makeArgs)
{
    // No exception may cross into the platform's thread: one raised while copying the callback,
    // building the record or running the callback drops this event.
    try {
        const SinkCallback copy = CopyCallback();
        if (!copy)
            return S_OK;
        // The record is built only once a callback is known to exist, so an unset sink copies no
        // strings or volumes.
        copy(event, makeArgs(), context);
    } catch (...) {
    }
    return S_OK;
}

HRESULT AudioSessionEventSink::OnDisplayNameChanged(LPCWSTR newDisplayName, LPCGUID eventContext)
{
    // A null name becomes an empty string, because a string must not be built from a null pointer.
    return Deliver(AudioSessionEvent::DisplayNameChanged, eventContext, [&] {
        return AudioSessionEventArgs(
            std::in_place_index<0>,
            DisplayNameChangedEventArgs{newDisplayName ? WString(newDisplayName) : WString()});
    });
}

HRESULT AudioSessionEventSink::OnIconPathChanged(LPCWSTR newIconPath, LPCGUID eventContext)
{
    return Deliver(AudioSessionEvent::IconPathChanged, eventContext, [&] {
        return AudioSessionEventArgs(
            std::in_place_index<1>, IconPathChangedEventArgs{newIconPath ? WString(newIconPath) : WString()});
    });
}

HRESULT AudioSessionEventSink::OnSimpleVolumeChanged(float newVolume, BOOL newMute, LPCGUID eventContext)
{
    return Deliver(AudioSessionEvent::SimpleVolumeChanged, eventContext, [&] {
        return AudioSessionEventArgs(std::in_place_index<2>,
                                     SimpleVolumeChangedEventArgs{newVolume, newMute != 0});
    });
}

HRESULT AudioSessionEventSink::OnChannelVolumeChanged(DWORD channelCount, float newChannelVolumeArray[],
                                                      DWORD changedChannel, LPCGUID eventContext)
{
    return Deliver(AudioSessionEvent::ChannelVolumeChanged, eventContext, [&] {
        ChannelVolumeChangedEventArgs args;
        // The volumes are copied out of the platform's array: 2 channels holding 1.0 and 0.0 give
        // a vector of those two values. A zero count or a null array gives an empty vector.
        if (channelCount > 0 && newChannelVolumeArray != nullptr)
            args.newChannelVolumes.assign(newChannelVolumeArray, newChannelVolumeArray + channelCount);
        args.changedChannel = static_cast<std::uint32_t>(changedChannel);
        return AudioSessionEventArgs(std::in_place_index<3>, std::move(args));
    });
}

HRESULT AudioSessionEventSink::OnGroupingParamChanged(LPCGUID newGroupingParam, LPCGUID eventContext)
{
    return Deliver(AudioSessionEvent::GroupingParamChanged, eventContext, [&] {
        return AudioSessionEventArgs(std::in_place_index<4>, GroupingParamChangedEventArgs{newGroupingParam});
    });
}

HRESULT AudioSessionEventSink::OnStateChanged(AudioSessionState newState)
{
    // This notification carries no context, so null is passed on, and AudioSession::OnSessionEvent
    // never takes it for the session's own change.
    return Deliver(AudioSessionEvent::StateChanged, nullptr, [&] {
        return AudioSessionEventArgs(std::in_place_index<5>, StateChangedEventArgs{newState});
    });
}

HRESULT AudioSessionEventSink::OnSessionDisconnected(AudioSessionDisconnectReason disconnectReason)
{
    return Deliver(AudioSessionEvent::SessionDisconnected, nullptr, [&] {
        return AudioSessionEventArgs(std::in_place_index<6>, SessionDisconnectedEventArgs{disconnectReason});
    });
}
