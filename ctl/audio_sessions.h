// Every audio session of the active render endpoints, as the commands see them: the system's own
// endpoint record, process identity and AudioSession, plus the channel levels read when collected.
// Runs on the calling thread, which must have COM initialised.
#pragma once

#include "devices/endpoint_info.h"
#include "platform/audio.h"
#include "platform/owners.h"
#include "sessions/audio_session.h"
#include "sessions/audio_session_finder.h"

#include <functional>
#include <optional>
#include <vector>

namespace ctl {

struct SessionEntry
{
    EndpointInfo endpoint;
    SessionProcessInfo process;
    // One level per channel, 0.0 to 1.0; empty when the session's channel volumes cannot be read.
    std::optional<std::vector<float>> levels;
    platform::ComPtr<IAudioSessionControl> control;
    AudioSessionPtr session;
};

// The name people see: the friendly name, else the description, else the id.
WString EndpointName(const EndpointInfo& endpoint);

// Stereo with channels that differ: what restore and guard put right.
bool IsOneSided(const std::vector<float>& levels);
// Both channels of a stereo session already at 1.0.
bool IsRestored(const std::vector<float>& levels);

// The channel levels of a session, empty when they cannot be read.
std::optional<std::vector<float>> ReadLevels(IAudioSessionControl* control);

// Makes an entry for a session control of an endpoint; false when its process cannot be identified
// (the finder leaves such sessions out too).
bool MakeEntry(const EndpointInfo& endpoint, IAudioSessionControl* control, SessionEntry& entry);

// Calls visit with an entry for every identifiable session of one endpoint's session manager, in
// enumerator order; a session that cannot be read is skipped, and nothing is visited when the sessions
// cannot be listed.
void ForEachSessionEntry(const EndpointInfo& endpoint, IAudioSessionManager2* manager,
                         const std::function<void(SessionEntry&&)>& visit);

// Calls visit for every active render endpoint with its device. Fails with the platform's HRESULT when no
// audio system can be reached (no enumerator, or the endpoints cannot be listed).
HRESULT ForEachRenderEndpoint(const std::function<void(const EndpointInfo&, IMMDevice*)>& visit);

// Every session of every active render endpoint, the system-sounds session included, in endpoint and
// enumerator order. An endpoint whose sessions cannot be listed contributes none.
HRESULT CollectSessions(std::vector<SessionEntry>& entries);

// The dialog's order: process name by code unit, then endpoint name, then endpoint id; stable.
void SortForDisplay(std::vector<SessionEntry>& entries);

} // namespace ctl
