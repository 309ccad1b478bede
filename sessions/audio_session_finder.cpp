/*
 * Goes from an endpoint to its device, then to the session manager, the enumerator and the single
 * session controls, and wraps the application sessions in AudioSession objects. A failure before
 * the loop gives an empty list, while a failed read inside it skips just that session. The
 * endpoint id is read anew by each search, so SetEndpointId affects only later ones. Searching by
 * name filters a fresh full search, and nothing is cached.
 */
#include "sessions/audio_session_finder.h"

#include "devices/sound_device_factory.h"
#include "platform/owners.h"
#include "platform/process.h"
#include "sessions/process_image_info.h"
#include "tracing/trace.h"

#include <cstdint>
#include <utility>

using platform::ComPtr;

HRESULT ActivateSessionManager(IMMDevice* device, IAudioSessionManager2** out)
{
    if (device == nullptr)
        return E_INVALIDARG;
    if (out == nullptr)
        return E_POINTER;
    // The local owner holds the new reference until detach hands it to the caller, so an early
    // return neither leaks it nor touches *out.
    ComPtr<IAudioSessionManager2> manager;
    const HRESULT hr =
        device->Activate(__uuidof(IAudioSessionManager2), CLSCTX_INPROC_SERVER, nullptr, manager.put_void());
    if (FAILED(hr)) {
        // trace: activating the endpoint's session manager failed: {1:hr}
        TRACE_ERROR(g_appTrace, kAppTraceFlags, hr);
        return hr;
    }
    *out = manager.detach();
    return S_OK;
}

HRESULT CreateSessionEnumerator(IAudioSessionManager2* manager, IAudioSessionEnumerator** out)
{
    if (manager == nullptr)
        return E_INVALIDARG;
    if (out == nullptr)
        return E_POINTER;
    ComPtr<IAudioSessionEnumerator> enumerator;
    const HRESULT hr = manager->GetSessionEnumerator(enumerator.put());
    if (FAILED(hr)) {
        // trace: creating the session enumerator failed: {1:hr}
        TRACE_ERROR(g_appTrace, kAppTraceFlags, hr);
        return hr;
    }
    *out = enumerator.detach();
    return S_OK;
}

HRESULT GetSessionProcessInfo(IAudioSessionControl* control, SessionProcessInfo& info)
{
    if (control == nullptr)
        return E_POINTER;
    ComPtr<IAudioSessionControl2> control2;
    if (FAILED(platform::Query(control, control2))) {
        // trace: the session control has no IAudioSessionControl2
        TRACE_ERROR(g_appTrace, kAppTraceFlags);
        return E_FAIL;
    }
    DWORD processId = 0;
    const HRESULT hr = control2->GetProcessId(&processId);
    if (FAILED(hr)) {
        // trace: reading the session's process id failed: {1:hr}
        TRACE_ERROR(g_appTrace, kAppTraceFlags, hr);
        return hr;
    }
    WString name;
    // Process id 0 has no image to look up. The name then stays empty, and the rest of info is
    // still filled in.
    if (processId != 0) {
        const ProcessImageInfo image(processId);
        name = image.FileName();
        if (name.empty()) {
            // trace: process {1} cannot be identified
            TRACE_ERROR(g_appTrace, kAppTraceFlags, processId);
            return hr;
        }
    }
    // The answer is in the success code: S_OK means yes and S_FALSE means no. SUCCEEDED would
    // accept both, so the comparison must be with S_OK itself.
    const bool isSystemSounds = control2->IsSystemSoundsSession() == S_OK;
    // Assigned together after the last step that can return early, so info is never left half
    // filled.
    info.processId = processId;
    info.processName = std::move(name);
    info.isSystemSounds = isSystemSounds;
    return S_OK;
}

void AudioSessionFinder::SetEndpointId(WString id)
{
    endpointId = std::move(id);
}

HRESULT AudioSessionFinder::OpenEndpointDevice(IMMDevice** device)
{
    // The default device is looked up at each call, so a finder without an id follows a change of
    // the default endpoint from one search to the next.
    if (endpointId.empty())
        return GetDefaultDevice(device);
    return GetDeviceById(endpointId, device);
}

std::vector<AudioSessionPtr> AudioSessionFinder::FindSessions()
{
    // trace: finding the sessions of the endpoint
    TRACE_VERBOSE(g_appTrace, kAppTraceFlags);
    std::vector<AudioSessionPtr> result;
    // Declared in the order they are obtained, since locals are destroyed in reverse.
    ComPtr<IMMDevice> device;
    if (FAILED(OpenEndpointDevice(device.put())))
        return result;
    ComPtr<IAudioSessionManager2> manager;
    if (FAILED(ActivateSessionManager(device.get(), manager.put())))
        return result;
    ComPtr<IAudioSessionEnumerator> enumerator;
    if (FAILED(CreateSessionEnumerator(manager.get(), enumerator.put())))
        return result;
    int count = 0;
    HRESULT hr = enumerator->GetCount(&count);
    if (FAILED(hr)) {
        // trace: counting the endpoint's sessions failed: {1:hr}
        TRACE_ERROR(g_appTrace, kAppTraceFlags, hr);
        return result;
    }
    // One unreadable session must not hide the others: with a count of 3 and a failure at index 1,
    // sessions 0 and 2 are still considered.
    for (int i = 0; i < count; ++i) {
        ComPtr<IAudioSessionControl> control;
        hr = enumerator->GetSession(i, control.put());
        if (FAILED(hr)) {
            // trace: session {1} cannot be read: {2:hr}
            TRACE_ERROR(g_appTrace, kAppTraceFlags, i, hr);
            continue;
        }
        // Made anew in each turn because GetSessionProcessInfo can return a success code without
        // filling it. The defaults then stand (id 0, empty name, not system sounds) instead of
        // values from the previous session.
        SessionProcessInfo info;
        hr = GetSessionProcessInfo(control.get(), info);
        if (FAILED(hr)) {
            // trace: session {1} has no process information: {2:hr}
            TRACE_ERROR(g_appTrace, kAppTraceFlags, i, hr);
            continue;
        }
        // trace: session {1}: process {2} {3}, system sounds {4}
        TRACE_VERBOSE(g_appTrace, kAppTraceFlags, i, info.processId, info.processName, info.isSystemSounds);
        if (info.isSystemSounds)
            continue;
        // The session takes its own reference, so control may release its one at the end of this
        // turn. The name is moved out last, after the trace has used it.
        result.push_back(AudioSession::Create(control.get(), std::move(info.processName)));
    }
    // trace: found {1} application sessions
    TRACE_VERBOSE(g_appTrace, kAppTraceFlags, static_cast<std::uint64_t>(result.size()));
    // The owners release the enumerator, the manager and the device in that order.
    return result;
}

std::vector<AudioSessionPtr> AudioSessionFinder::FindSessionsByProcessName(const WString& name)
{
    // trace: finding the sessions of {1}
    TRACE_VERBOSE(g_appTrace, kAppTraceFlags, name);
    std::vector<AudioSessionPtr> result;
    const std::vector<AudioSessionPtr> all = FindSessions();
    // Here i is a position in the list from FindSessions. It differs from the enumerator index in
    // that method's traces once a session has been skipped.
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Whole names are compared: "player.exe" matches "Player.EXE", but "player" does not. An
        // empty name selects the sessions whose process name is empty.
        if (_wcsicmp(all[i]->GetProcessName().c_str(), name.c_str()) == 0) {
            // trace: session {1} belongs to {2}
            TRACE_VERBOSE(g_appTrace, kAppTraceFlags, static_cast<std::uint64_t>(i), name);
            result.push_back(all[i]);
        }
    }
    // trace: found {1} sessions of {2}
    TRACE_VERBOSE(g_appTrace, kAppTraceFlags, static_cast<std::uint64_t>(result.size()), name);
    return result;
}
