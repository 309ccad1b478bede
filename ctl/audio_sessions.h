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
#include <string>
#include <vector>

namespace ctl {

struct SessionEntry
{
    EndpointInfo endpoint;
    SessionProcessInfo process;
    // One level per channel, 0.0 to 1.0, each a share of master; empty when the session's channel
    // volumes or its master volume cannot be read.
    std::optional<std::vector<float>> levels;
    // The session's own volume (ISimpleAudioVolume), 0.0 to 1.0: a mixer shows channel i at
    // levels[i] * master. Meaningful only with levels.
    float master = 1.0f;
    // Why levels is empty: the platform's failure of the read.
    HRESULT levelsResult = S_OK;
    platform::ComPtr<IAudioSessionControl> control;
    AudioSessionPtr session;
};

// The platform's answer to every call once the audio server is lost, until it is reached again.
bool IsServerLost(HRESULT hr);
// A stream or endpoint that ended while it was being read: not there any more, so not missed.
bool IsGone(HRESULT hr);

// Something a job could not do, as said to a person: "the sessions of Speakers could not be listed".
struct Miss
{
    std::string what;
    HRESULT result;
};

// What a walk of the endpoints could not do. A lost server ends the walk at once (every later call
// would fail the same way), so there is at most one loss.
class Shortfall
{
public:
    // A loss is kept apart from the misses; a thing that has gone is no miss and is dropped.
    void Add(std::string what, HRESULT result);
    bool Lost() const { return loss.has_value(); }
    const std::optional<Miss>& Loss() const { return loss; }
    const std::vector<Miss>& Misses() const { return misses; }

private:
    std::vector<Miss> misses;
    std::optional<Miss> loss;
};

// The name people see: the friendly name, else the description, else the id.
WString EndpointName(const EndpointInfo& endpoint);

// Stereo with channels that differ: what restore and guard put right.
bool IsOneSided(const std::vector<float>& levels);
// Both channels of a stereo session already at 1.0.
bool IsRestored(const std::vector<float>& levels);

// The channel levels of a session; levels is written only on success.
HRESULT ReadLevels(IAudioSessionControl* control, std::vector<float>& levels);
// The same, empty when they cannot be read.
std::optional<std::vector<float>> ReadLevels(IAudioSessionControl* control);
// The session's master volume; master is written only on success.
HRESULT ReadMasterVolume(IAudioSessionControl* control, float& master);
// The platform's own answer for a session right after an operation of ours failed: AudioSession's
// results are codes of its own, and a lost server or an ended stream shows only in the next call.
HRESULT Recheck(IAudioSessionControl* control);

// Makes an entry for a session control of an endpoint; fails when its process cannot be identified (the
// finder leaves such sessions out too). Levels or a master volume that cannot be read leave the entry's
// levels empty, with levelsResult saying why.
HRESULT MakeEntry(const EndpointInfo& endpoint, IAudioSessionControl* control, SessionEntry& entry);

// Calls visit with an entry for every identifiable session of one endpoint's session manager, in
// enumerator order. What cannot be read is added to shortfall: the sessions as a whole (then nothing is
// visited) or one session (the others still are); the entries whose levels cannot be read are visited
// with levelsResult set. A lost server ends the listing.
void ForEachSessionEntry(const EndpointInfo& endpoint, IAudioSessionManager2* manager, Shortfall& shortfall,
                         const std::function<void(SessionEntry&&)>& visit);

// Calls visit for every active render endpoint with its device; an endpoint that cannot be read or opened
// is added to shortfall instead. Stops once shortfall holds a loss, also one that visit added. Fails with
// the platform's HRESULT when no audio system can be reached (no enumerator, or the endpoints cannot be
// listed).
HRESULT ForEachRenderEndpoint(Shortfall& shortfall,
                              const std::function<void(const EndpointInfo&, IMMDevice*)>& visit);

// "the sessions of Speakers could not be listed": an endpoint whose session manager cannot be had.
std::string SessionsNotListed(const EndpointInfo& endpoint);

// Every session of every active render endpoint, the system-sounds session included, in endpoint and
// enumerator order; what could not be listed is in shortfall.
HRESULT CollectSessions(std::vector<SessionEntry>& entries, Shortfall& shortfall);

// The dialog's order: process name by code unit, then endpoint name, then endpoint id; stable.
void SortForDisplay(std::vector<SessionEntry>& entries);

} // namespace ctl
