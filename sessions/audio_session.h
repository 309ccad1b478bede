// One audio session of one process on one render endpoint.
// Identity fields are fixed after construction and read without a lock; the channel-volume operations
// change nothing in the object, so any thread may call them.
#pragma once

#include "platform/audio.h"
#include "platform/owners.h"
#include "platform/wide.h"
#include "sessions/audio_session_event_sink.h"
#include "sessions/audio_session_events.h"

#include <memory>
#include <mutex>
#include <set>

class SessionEventGate;

class AudioSession
{
    struct CreateKey
    {
        explicit CreateKey() = default;
    };

public:
    // The only way to make one: the count lives in the same allocation as the session.
    // control may be null; the session takes a reference of its own. Never fails; failures are traced.
    static std::shared_ptr<AudioSession> Create(IAudioSessionControl* control, WString processName);

    AudioSession(CreateKey, IAudioSessionControl* control, WString processName);
    AudioSession(const AudioSession&) = delete;
    AudioSession& operator=(const AudioSession&) = delete;

    virtual ~AudioSession();
    // Valid for the session's lifetime.
    virtual const WString& GetProcessName() const;
    // Empty when the platform would not give one.
    virtual const WString& GetSessionInstanceId() const;
    virtual HRESULT SetLeftOnly();
    virtual HRESULT SetRightOnly();
    virtual HRESULT SetBoth();
    // Passes the platform's notifications of the chosen kinds to callback, on platform threads, leaving out
    // the changes this session made itself. A second Subscribe replaces the first subscription. The
    // callback may own a reference to this session; Unsubscribe or a replacing Subscribe lets it go.
    virtual HRESULT Subscribe(std::set<AudioSessionEvent> events, AudioSessionCallback callback);
    // Ends the subscription; the state is cleared even when the platform's unregistration fails, and a
    // sink the platform kept reaches the session no more. Works from inside the callback too, but the
    // platform forbids unregistering there (and releasing a session's last reference): a subscriber hands
    // that to a thread of its own.
    virtual void Unsubscribe();

    // The delivery step of the subscription; called by the sink's forwarding callback.
    void OnSessionEvent(AudioSessionEvent event, AudioSessionEventArgs args, const GUID* context);

    // Sets channel 0 to left and channel 1 to right, marked with this session's event context.
    // Sessions without exactly two channels are left alone (session_errors::kNotStereo).
    HRESULT SetChannelVolumes(float left, float right);

private:
    // The sink in force, shut out from the session; mutex must be held.
    platform::ComPtr<CComObject<AudioSessionEventSink>> TakeSinkLocked();
    // Without mutex: a platform's unregistration may wait for a delivery in flight, which may be waiting
    // for mutex.
    void Unregister(CComObject<AudioSessionEventSink>* dropped);

    WString processName;
    platform::ComPtr<IAudioSessionControl> sessionControl;
    GUID eventContext;
    WString sessionInstanceId;
    std::mutex mutex;
    platform::ComPtr<CComObject<AudioSessionEventSink>> sink;
    std::set<AudioSessionEvent> subscribedEvents;
    AudioSessionCallback callback;
    // Shared with every sink this session made, so a notification that comes late never reaches a
    // destroyed session. Made by the first Subscribe.
    std::shared_ptr<SessionEventGate> gate;
};

using AudioSessionPtr = std::shared_ptr<AudioSession>;

// Reads IAudioSessionControl2's instance identifier into out; out is changed only on S_OK.
HRESULT ReadSessionInstanceId(IAudioSessionControl* control, WString& out);
