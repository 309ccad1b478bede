// The COM object the platform calls with a session's change notifications. Any thread, any number at once:
// the callback is copied under the object's lock and called outside it.
#pragma once

#include "platform/atl.h"
#include "platform/audio.h"
#include "sessions/audio_session_events.h"

class AudioSessionEventSink : public CComObjectRootEx<CComMultiThreadModel>, public IAudioSessionEvents
{
public:
    // Creates a sink with a count of 0 (the caller takes the first reference) and no callback.
    static HRESULT CreateInstance(CComObject<AudioSessionEventSink>** out);

    // Replaces the callback; a delivery already running keeps the copy it took.
    void SetCallback(SinkCallback newCallback);

    HRESULT QueryInterfaceImpl(REFIID riid, void** out);

    HRESULT STDMETHODCALLTYPE OnDisplayNameChanged(LPCWSTR newDisplayName, LPCGUID eventContext) override;
    HRESULT STDMETHODCALLTYPE OnIconPathChanged(LPCWSTR newIconPath, LPCGUID eventContext) override;
    HRESULT STDMETHODCALLTYPE OnSimpleVolumeChanged(float newVolume, BOOL newMute,
                                                    LPCGUID eventContext) override;
    HRESULT STDMETHODCALLTYPE OnChannelVolumeChanged(DWORD channelCount, float newChannelVolumeArray[],
                                                     DWORD changedChannel, LPCGUID eventContext) override;
    HRESULT STDMETHODCALLTYPE OnGroupingParamChanged(LPCGUID newGroupingParam, LPCGUID eventContext) override;
    HRESULT STDMETHODCALLTYPE OnStateChanged(AudioSessionState newState) override;
    HRESULT STDMETHODCALLTYPE OnSessionDisconnected(AudioSessionDisconnectReason disconnectReason) override;

protected:
    AudioSessionEventSink() = default;
    virtual ~AudioSessionEventSink() = default;

private:
    SinkCallback CopyCallback();
    template <class MakeArgs>
    HRESULT Deliver(AudioSessionEvent event, const GUID* context, MakeArgs makeArgs);

    SinkCallback callback;
};
