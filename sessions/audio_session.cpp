#include "sessions/audio_session.h"

#include "sessions/session_errors.h"
#include "tracing/trace.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

// Stands between a session's sinks and the session: only the sink now in force reaches it, after Close
// nothing does, and Close returns only when deliveries running on other threads have left it.
class SessionEventGate
{
public:
    explicit SessionEventGate(AudioSession* target) : session(target) {}

    // A sink that stays registered after a failed unregistration keeps its old number and is shut out.
    std::uint64_t NextSinkNumber()
    {
        std::lock_guard lock(mutex);
        return ++lastSinkNumber;
    }

    // 0 lets no sink through.
    void Admit(std::uint64_t sinkNumber)
    {
        std::lock_guard lock(mutex);
        admitted = sinkNumber;
    }

    void Forward(std::uint64_t sinkNumber, AudioSessionEvent event, AudioSessionEventArgs args,
                 const GUID* context)
    {
        AudioSession* target = nullptr;
        {
            std::lock_guard lock(mutex);
            if (session == nullptr || sinkNumber != admitted)
                return;
            target = session;
            delivering.push_back(std::this_thread::get_id());
        }
        struct Leave
        {
            SessionEventGate& gate;
            ~Leave() { gate.Leave(); }
        } leave{*this};
        target->OnSessionEvent(event, std::move(args), context);
    }

    // A delivery on this very thread (a callback that drops the last reference) is not waited for.
    void Close()
    {
        std::unique_lock lock(mutex);
        session = nullptr;
        const auto self = std::this_thread::get_id();
        idle.wait(lock, [&] {
            return std::all_of(delivering.begin(), delivering.end(), [&](auto id) { return id == self; });
        });
    }

private:
    void Leave()
    {
        std::lock_guard lock(mutex);
        delivering.erase(std::find(delivering.begin(), delivering.end(), std::this_thread::get_id()));
        idle.notify_all();
    }

    std::mutex mutex;
    std::condition_variable idle;
    AudioSession* session;
    std::uint64_t lastSinkNumber = 0;
    std::uint64_t admitted = 0;
    std::vector<std::thread::id> delivering;
};

std::shared_ptr<AudioSession> AudioSession::Create(IAudioSessionControl* control, WString processName)
{
    return std::make_shared<AudioSession>(CreateKey{}, control, std::move(processName));
}

AudioSession::AudioSession(CreateKey, IAudioSessionControl* control, WString name)
    : processName(std::move(name)), sessionControl(control), eventContext(GUID_NULL)
{
    HRESULT hr = CoCreateGuid(&eventContext);
    if (FAILED(hr))
        // trace: creating the session's event-context GUID failed: {1:hr}
        TRACE_ERROR(g_appTrace, kAppTraceFlags, hr);
    hr = ReadSessionInstanceId(sessionControl.get(), sessionInstanceId);
    if (FAILED(hr))
        // trace: reading the session instance id failed: {1:hr}
        TRACE_ERROR(g_appTrace, kAppTraceFlags, hr);
}

AudioSession::~AudioSession()
{
    Unsubscribe();
    // Not under mutex: a delivery in flight may be waiting for it.
    if (gate)
        gate->Close();
    // A delivery that was in flight may have subscribed again meanwhile; that sink must not outlive us.
    Unsubscribe();
}

HRESULT AudioSession::Subscribe(std::set<AudioSessionEvent> events, AudioSessionCallback newCallback)
{
    if (!sessionControl) {
        // trace: subscribing a session without a session control
        TRACE_ERROR(g_appTrace, kAppTraceFlags);
        return session_errors::kNoSessionControl;
    }
    CComObject<AudioSessionEventSink>* created = nullptr;
    HRESULT hr = AudioSessionEventSink::CreateInstance(&created);
    if (FAILED(hr)) {
        // trace: creating the session event sink failed: {1:hr}
        TRACE_ERROR(g_appTrace, kAppTraceFlags, hr);
        return session_errors::kCreateSinkFailed;
    }
    platform::ComPtr<CComObject<AudioSessionEventSink>> newSink(created);
    std::shared_ptr<SessionEventGate> sharedGate;
    {
        std::lock_guard lock(mutex);
        if (!gate)
            gate = std::make_shared<SessionEventGate>(this);
        sharedGate = gate;
    }
    const std::uint64_t sinkNumber = sharedGate->NextSinkNumber();
    newSink->SetCallback(
        [sharedGate, sinkNumber](AudioSessionEvent event, AudioSessionEventArgs args, const GUID* context) {
            sharedGate->Forward(sinkNumber, event, std::move(args), context);
        });
    hr = sessionControl->RegisterAudioSessionNotification(newSink.get());
    if (FAILED(hr)) {
        // trace: registering for session notifications failed: {1:hr}
        TRACE_ERROR(g_appTrace, kAppTraceFlags, hr);
        return session_errors::kRegisterNotificationFailed;
    }
    // The replaced callback goes last, after mutex is released: it may own the last reference to us.
    AudioSessionCallback replaced;
    platform::ComPtr<CComObject<AudioSessionEventSink>> dropped;
    {
        std::lock_guard lock(mutex);
        // A subscription already in force would otherwise stay registered with nobody to end it.
        dropped = TakeSinkLocked();
        sink = std::move(newSink);
        sharedGate->Admit(sinkNumber);
        subscribedEvents = std::move(events);
        replaced = std::exchange(callback, std::move(newCallback));
    }
    Unregister(dropped.get());
    return S_OK;
}

void AudioSession::Unsubscribe()
{
    // Declared first so it is destroyed last, after mutex is released: a callback that owns the last
    // reference to this session destroys it, and the destructor takes mutex again.
    AudioSessionCallback released;
    platform::ComPtr<CComObject<AudioSessionEventSink>> dropped;
    {
        std::lock_guard lock(mutex);
        dropped = TakeSinkLocked();
        subscribedEvents.clear();
        released = std::exchange(callback, nullptr);
    }
    Unregister(dropped.get());
}

platform::ComPtr<CComObject<AudioSessionEventSink>> AudioSession::TakeSinkLocked()
{
    // Even when the platform keeps it registered, this sink reaches the session no more.
    if (sink)
        gate->Admit(0);
    return std::move(sink);
}

void AudioSession::Unregister(CComObject<AudioSessionEventSink>* dropped)
{
    if (dropped == nullptr || !sessionControl)
        return;
    const HRESULT hr = sessionControl->UnregisterAudioSessionNotification(dropped);
    if (FAILED(hr))
        // trace: unregistering from session notifications failed: {1:hr}
        TRACE_ERROR(g_appTrace, kAppTraceFlags, hr);
}

void AudioSession::OnSessionEvent(AudioSessionEvent event, AudioSessionEventArgs args, const GUID* context)
{
    AudioSessionCallback copy;
    {
        std::lock_guard lock(mutex);
        if (!callback)
            return;
        if (context != nullptr && IsEqualGUID(*context, eventContext))
            return;
        if (!subscribedEvents.contains(event))
            return;
        copy = callback;
    }
    copy(*this, event, std::move(args));
}

const WString& AudioSession::GetProcessName() const
{
    return processName;
}

const WString& AudioSession::GetSessionInstanceId() const
{
    return sessionInstanceId;
}

HRESULT AudioSession::SetLeftOnly()
{
    return SetChannelVolumes(1.0f, 0.0f);
}

HRESULT AudioSession::SetRightOnly()
{
    return SetChannelVolumes(0.0f, 1.0f);
}

HRESULT AudioSession::SetBoth()
{
    return SetChannelVolumes(1.0f, 1.0f);
}

HRESULT AudioSession::SetChannelVolumes(float left, float right)
{
    platform::ComPtr<IChannelAudioVolume> volume;
    if (!sessionControl || FAILED(sessionControl.As(volume))) {
        // trace: the session has no IChannelAudioVolume
        TRACE_ERROR(g_appTrace, kAppTraceFlags);
        return session_errors::kNoChannelVolume;
    }
    UINT32 channels = 0;
    HRESULT hr = volume->GetChannelCount(&channels);
    if (FAILED(hr)) {
        // trace: reading the session's channel count failed: {1:hr}
        TRACE_ERROR(g_appTrace, kAppTraceFlags, hr);
        return session_errors::kChannelCountFailed;
    }
    if (channels != 2) {
        // trace: the session has {1} channels, not 2: left unchanged
        TRACE_ERROR(g_appTrace, kAppTraceFlags, channels);
        return session_errors::kNotStereo;
    }
    const float volumes[2] = {left, right};
    hr = volume->SetAllVolumes(2, volumes, &eventContext);
    if (FAILED(hr)) {
        // trace: setting the session's channel volumes failed: {1:hr}
        TRACE_ERROR(g_appTrace, kAppTraceFlags, hr);
        return session_errors::kSetAllVolumesFailed;
    }
    return S_OK;
}

HRESULT ReadSessionInstanceId(IAudioSessionControl* control, WString& out)
{
    if (control == nullptr)
        return E_POINTER;
    platform::ComPtr<IAudioSessionControl2> control2;
    if (FAILED(platform::Query(control, control2))) {
        // trace: the session control has no IAudioSessionControl2
        TRACE_ERROR(g_appTrace, kAppTraceFlags);
        return E_FAIL;
    }
    platform::CoTaskMemText text;
    const HRESULT hr = control2->GetSessionInstanceIdentifier(text.put());
    if (FAILED(hr)) {
        // trace: reading the session instance identifier failed: {1:hr}
        TRACE_ERROR(g_appTrace, kAppTraceFlags, hr);
        return hr;
    }
    WString id = text.get() != nullptr ? WString(text.get()) : WString();
    if (id.empty()) {
        // trace: the session instance identifier is empty
        TRACE_ERROR(g_appTrace, kAppTraceFlags);
        return E_FAIL;
    }
    out = std::move(id);
    return S_OK;
}
