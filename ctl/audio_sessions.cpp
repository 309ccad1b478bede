/*
 * Walks from the audio system to its active render endpoints, from each endpoint to its session
 * manager, and from there to single sessions, turning each into a SessionEntry. CollectSessions
 * joins the two walks, ForEachRenderEndpoint and ForEachSessionEntry, which callers can also use
 * on their own. A failure to reach or list the endpoints is returned; one that concerns a single
 * endpoint or session skips just that one. The level tests are kept apart from reading the levels,
 * so they also work on levels that arrive with an event.
 */
#include "ctl/audio_sessions.h"

#include "devices/sound_device_factory.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace ctl {

namespace {

// Levels closer than this are one level: the platform stores them in steps finer than 0.1 %.
constexpr float kLevelTolerance = 0.0005f;

} // namespace

WString EndpointName(const EndpointInfo& endpoint)
{
    if (!endpoint.friendlyName.empty())
        return endpoint.friendlyName;
    if (!endpoint.description.empty())
        return endpoint.description;
    return endpoint.id;
}

bool IsOneSided(const std::vector<float>& levels)
{
    // Levels 0.3 and 0.8 differ by 0.5 and count as one-sided; 0.5000 and 0.5004 lie within the
    // tolerance and do not. Mono and multichannel sessions do not qualify.
    return levels.size() == 2 && std::fabs(levels[0] - levels[1]) > kLevelTolerance;
}

bool IsRestored(const std::vector<float>& levels)
{
    return levels.size() == 2 && std::fabs(levels[0] - 1.0f) <= kLevelTolerance &&
           std::fabs(levels[1] - 1.0f) <= kLevelTolerance;
}

std::optional<std::vector<float>> ReadLevels(IAudioSessionControl* control)
{
    platform::ComPtr<IChannelAudioVolume> volume;
    if (control == nullptr || FAILED(platform::Query(control, volume)))
        return std::nullopt;
    UINT32 count = 0;
    if (FAILED(volume->GetChannelCount(&count)))
        return std::nullopt;
    std::vector<float> levels(count);
    // A session with no channels yields an empty vector rather than nullopt, without asking for
    // volumes into a buffer of size 0.
    if (count != 0 && FAILED(volume->GetAllVolumes(count, levels.data())))
        return std::nullopt;
    return levels;
}

bool MakeEntry(const EndpointInfo& endpoint, IAudioSessionControl* control, SessionEntry& entry)
{
    // Read into a local first, so the caller's entry stays untouched when this fails.
    SessionProcessInfo process;
    if (FAILED(GetSessionProcessInfo(control, process)))
        return false;
    entry.endpoint = endpoint;
    entry.process = std::move(process);
    // Unreadable levels do not fail the entry; it is kept with none, and callers have to test for
    // that.
    entry.levels = ReadLevels(control);
    entry.control = platform::ComPtr<IAudioSessionControl>(control);
    // Takes the name from the entry, because the local record was moved from above.
    entry.session = AudioSession::Create(control, entry.process.processName);
    return true;
}

HRESULT ForEachRenderEndpoint(const std::function<void(const EndpointInfo&, IMMDevice*)>& visit)
{
    WaveDeviceUtils::SoundDeviceFactory factory;
    platform::ComPtr<IMMDeviceEnumerator> enumerator;
    HRESULT hr = factory.CreateEnumerator(enumerator.put());
    if (FAILED(hr))
        return hr;
    platform::ComPtr<IMMDeviceCollection> endpoints;
    hr = enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, endpoints.put());
    if (FAILED(hr))
        return hr;
    UINT count = 0;
    hr = endpoints->GetCount(&count);
    if (FAILED(hr))
        return hr;
    for (UINT i = 0; i < count; ++i) {
        platform::ComPtr<IMMDevice> listed;
        if (FAILED(endpoints->Item(i, listed.put())))
            continue;
        EndpointInfo info;
        if (FAILED(GetEndpointInfo(listed.get(), info)))
            continue;
        // Opened again by id, as the session finder opens its endpoint.
        AudioSessionFinder finder;
        finder.SetEndpointId(info.id);
        platform::ComPtr<IMMDevice> device;
        if (FAILED(finder.OpenEndpointDevice(device.put())))
            continue;
        // The device is lent for the length of the call; its owner releases it at the end of this
        // pass, so a visitor that wants it longer must take its own reference.
        visit(info, device.get());
    }
    return S_OK;
}

void ForEachSessionEntry(const EndpointInfo& endpoint, IAudioSessionManager2* manager,
                         const std::function<void(SessionEntry&&)>& visit)
{
    platform::ComPtr<IAudioSessionEnumerator> sessions;
    if (FAILED(CreateSessionEnumerator(manager, sessions.put())))
        return;
    int count = 0;
    if (FAILED(sessions->GetCount(&count)))
        return;
    for (int i = 0; i < count; ++i) {
        platform::ComPtr<IAudioSessionControl> control;
        if (FAILED(sessions->GetSession(i, control.put())))
            continue;
        SessionEntry entry;
        if (MakeEntry(endpoint, control.get(), entry))
            visit(std::move(entry));
    }
}

HRESULT CollectSessions(std::vector<SessionEntry>& entries)
{
    return ForEachRenderEndpoint([&](const EndpointInfo& endpoint, IMMDevice* device) {
        platform::ComPtr<IAudioSessionManager2> manager;
        // Leaves the lambda, not the walk: the next endpoint is still visited.
        if (FAILED(ActivateSessionManager(device, manager.put())))
            return;
        ForEachSessionEntry(endpoint, manager.get(),
                            [&](SessionEntry&& entry) { entries.push_back(std::move(entry)); });
    });
}

void SortForDisplay(std::vector<SessionEntry>& entries)
{
    std::stable_sort(entries.begin(), entries.end(), [](const SessionEntry& a, const SessionEntry& b) {
        // The endpoint names are temporaries that the tuples merely refer to. They live until the
        // end of the full expression, so both tuples must be built and compared in this one
        // statement.
        return std::forward_as_tuple(a.process.processName, EndpointName(a.endpoint), a.endpoint.id) <
               std::forward_as_tuple(b.process.processName, EndpointName(b.endpoint), b.endpoint.id);
    });
}

} // namespace ctl
