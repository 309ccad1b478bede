// The application sessions of one render endpoint. Runs on the calling thread (COM initialised);
// keeps nothing but the endpoint id: the returned sessions own themselves.
#pragma once

#include "platform/audio.h"
#include "platform/wide.h"
#include "sessions/audio_session.h"

#include <vector>

struct SessionProcessInfo
{
    DWORD processId = 0;
    WString processName;
    bool isSystemSounds = false;
};

class AudioSessionFinder
{
public:
    virtual ~AudioSessionFinder() = default;
    // One session per application session of the endpoint, system sounds left out, in enumerator order.
    // Failures show only as a shorter or empty result.
    virtual std::vector<AudioSessionPtr> FindSessions();
    // The sessions FindSessions finds whose process name equals name, ignoring case.
    virtual std::vector<AudioSessionPtr> FindSessionsByProcessName(const WString& name);
    // An empty id means the default render endpoint of the console role.
    virtual void SetEndpointId(WString id);

    HRESULT OpenEndpointDevice(IMMDevice** device);

private:
    WString endpointId;
};

// out is written only on success; the caller then owns the reference.
HRESULT ActivateSessionManager(IMMDevice* device, IAudioSessionManager2** out);
HRESULT CreateSessionEnumerator(IAudioSessionManager2* manager, IAudioSessionEnumerator** out);
// Fills all of info only when it runs to its end; a process whose name cannot be found leaves info as it was.
HRESULT GetSessionProcessInfo(IAudioSessionControl* control, SessionProcessInfo& info);
