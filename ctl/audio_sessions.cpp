/*
 * Walks the active render endpoints and turns their sessions into SessionEntry records, with the
 * small tests on levels and results that the walk and its callers use. CollectSessions drives it:
 * ForEachRenderEndpoint opens each device and hands it to a callback, which activates the session
 * manager and passes it to ForEachSessionEntry, where MakeEntry fills each entry. One Shortfall is
 * shared by all of these, and both loops test Lost() before each step, so a loss recorded at
 * either depth ends the whole walk. The returned HRESULT therefore tells only whether the
 * endpoints could be listed; the Shortfall tells the rest.
 */
#include "ctl/audio_sessions.h"

#include "ctl/text.h"
#include "devices/sound_device_factory.h"
#include "tracing/trace.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>

namespace ctl {

namespace {

// Levels closer than this are one level: the platform stores them in steps finer than 0.1 %.
constexpr float kLevelTolerance = 0.0005f;

} // namespace

bool IsServerLost(HRESULT hr)
{
    return hr == AUDCLNT_E_SERVICE_NOT_RUNNING;
}

bool IsGone(HRESULT hr)
{
    return hr == AUDCLNT_E_DEVICE_INVALIDATED;
}

void Shortfall::Add(std::string what, HRESULT result)
{
    if (IsGone(result))
        return;
    if (IsServerLost(result)) {
        // Only the first loss is traced and kept; a later one is dropped here and does not become
        // a miss.
        if (!loss) {
            // trace: the audio server was lost: {1:hr}
            TRACE_ERROR(g_appTrace, kAppTraceFlags, result);
            loss = Miss{std::move(what), result};
        }
        return;
    }
    misses.push_back({std::move(what), result});
}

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
    // Levels 0.30 and 0.80 are one-sided; 0.5000 and 0.5004 are not, as 0.0004 is within the
    // tolerance. Mono and multichannel sessions give false whatever their levels.
    return levels.size() == 2 && std::fabs(levels[0] - levels[1]) > kLevelTolerance;
}

bool IsRestored(const std::vector<float>& levels)
{
    // This is not the opposite of IsOneSided: 0.5 and 0.5 are balanced but not restored, so both
    // tests give false.
    return levels.size() == 2 && std::fabs(levels[0] - 1.0f) <= kLevelTolerance &&
           std::fabs(levels[1] - 1.0f) <= kLevelTolerance;
}

HRESULT ReadLevels(IAudioSessionControl* control, std::vector<float>& levels)
{
    if (control == nullptr)
        return E_POINTER;
    platform::ComPtr<IChannelAudioVolume> volume;
    HRESULT hr = platform::Query(control, volume);
    if (FAILED(hr))
        return hr;
    UINT32 count = 0;
    hr = volume->GetChannelCount(&count);
    if (FAILED(hr))
        return hr;
    std::vector<float> read(count);
    // A session with no channels succeeds with an empty vector, which is different from a failed
    // read.
    if (count != 0) {
        hr = volume->GetAllVolumes(count, read.data());
        if (FAILED(hr))
            return hr;
    }
    levels = std::move(read);
    return S_OK;
}

std::optional<std::vector<float>> ReadLevels(IAudioSessionControl* control)
{
    std::vector<float> levels;
    if (FAILED(ReadLevels(control, levels)))
        return std::nullopt;
    return levels;
}

HRESULT ReadMasterVolume(IAudioSessionControl* control, float& master)
{
    if (control == nullptr)
        return E_POINTER;
    platform::ComPtr<ISimpleAudioVolume> volume;
    HRESULT hr = platform::Query(control, volume);
    if (FAILED(hr))
        return hr;
    float read = 0.0f;
    hr = volume->GetMasterVolume(&read);
    if (FAILED(hr))
        return hr;
    master = read;
    return S_OK;
}

HRESULT Recheck(IAudioSessionControl* control)
{
    // The levels are thrown away; the read is made only for its HRESULT, which IsServerLost and
    // IsGone can then sort.
    std::vector<float> levels;
    return ReadLevels(control, levels);
}

HRESULT MakeEntry(const EndpointInfo& endpoint, IAudioSessionControl* control, SessionEntry& entry)
{
    SessionProcessInfo process;
    // Identified before anything is written, so a failure leaves entry as it was.
    const HRESULT hr = GetSessionProcessInfo(control, process);
    if (FAILED(hr))
        return hr;
    entry.endpoint = endpoint;
    entry.process = std::move(process);
    std::vector<float> levels;
    entry.levelsResult = ReadLevels(control, levels);
    // Channel levels without the volume they are shares of would show the wrong numbers.
    if (SUCCEEDED(entry.levelsResult))
        entry.levelsResult = ReadMasterVolume(control, entry.master);
    // Reached with success only if both reads worked. The reset matters for an entry that is
    // filled a second time: it must not keep the levels of its earlier session.
    if (SUCCEEDED(entry.levelsResult))
        entry.levels = std::move(levels);
    else
        entry.levels.reset();
    entry.control = platform::ComPtr<IAudioSessionControl>(control);
    // The process record was moved into the entry above, so the name has to be read from there.
    entry.session = AudioSession::Create(control, entry.process.processName);
    return S_OK;
}

std::string SessionsNotListed(const EndpointInfo& endpoint)
{
    return "the sessions of " + Escaped(EndpointName(endpoint)) + " could not be listed";
}

HRESULT ForEachRenderEndpoint(Shortfall& shortfall,
                              const std::function<void(const EndpointInfo&, IMMDevice*)>& visit)
{
    WaveDeviceUtils::SoundDeviceFactory factory;
    platform::ComPtr<IMMDeviceEnumerator> enumerator;
    HRESULT hr = factory.CreateEnumerator(enumerator.put());
    if (FAILED(hr))
        return hr;
    platform::ComPtr<IMMDeviceCollection> endpoints;
    hr = enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, endpoints.put());
    if (FAILED(hr)) {
        // trace: the render endpoints could not be listed: {1:hr}
        TRACE_ERROR(g_appTrace, kAppTraceFlags, hr);
        return hr;
    }
    UINT count = 0;
    hr = endpoints->GetCount(&count);
    if (FAILED(hr)) {
        // trace: the render endpoints could not be counted: {1:hr}
        TRACE_ERROR(g_appTrace, kAppTraceFlags, hr);
        return hr;
    }
    // A failure inside the loop only skips its endpoint, but if Add took it as a loss, this test
    // ends the loop. A shortfall that already holds a loss on entry visits nothing, and the result
    // is still S_OK.
    for (UINT i = 0; i < count && !shortfall.Lost(); ++i) {
        // Without its record the endpoint has no name to be told by but its place in the list.
        const auto unnamed = [&] {
            return "endpoint " + std::to_string(i + 1) + " of " + std::to_string(count) +
                   " could not be read";
        };
        platform::ComPtr<IMMDevice> listed;
        hr = endpoints->Item(i, listed.put());
        if (FAILED(hr)) {
            shortfall.Add(unnamed(), hr);
            continue;
        }
        EndpointInfo info;
        hr = GetEndpointInfo(listed.get(), info);
        if (FAILED(hr)) {
            shortfall.Add(unnamed(), hr);
            continue;
        }
        // Opened again by id, as the session finder opens its endpoint.
        AudioSessionFinder finder;
        finder.SetEndpointId(info.id);
        platform::ComPtr<IMMDevice> device;
        hr = finder.OpenEndpointDevice(device.put());
        if (FAILED(hr)) {
            shortfall.Add(SessionsNotListed(info), hr);
            continue;
        }
        // The device is held by this iteration only; a visitor that keeps the pointer needs a
        // reference of its own.
        visit(info, device.get());
    }
    return S_OK;
}

void ForEachSessionEntry(const EndpointInfo& endpoint, IAudioSessionManager2* manager, Shortfall& shortfall,
                         const std::function<void(SessionEntry&&)>& visit)
{
    platform::ComPtr<IAudioSessionEnumerator> sessions;
    HRESULT hr = CreateSessionEnumerator(manager, sessions.put());
    if (FAILED(hr)) {
        shortfall.Add(SessionsNotListed(endpoint), hr);
        return;
    }
    int count = 0;
    hr = sessions->GetCount(&count);
    if (FAILED(hr)) {
        shortfall.Add(SessionsNotListed(endpoint), hr);
        return;
    }
    for (int i = 0; i < count && !shortfall.Lost(); ++i) {
        const auto unread = [&] {
            return "session " + std::to_string(i + 1) + " of " + std::to_string(count) + " on " +
                   Escaped(EndpointName(endpoint)) + " could not be read";
        };
        platform::ComPtr<IAudioSessionControl> control;
        hr = sessions->GetSession(i, control.put());
        if (FAILED(hr)) {
            shortfall.Add(unread(), hr);
            continue;
        }
        SessionEntry entry;
        hr = MakeEntry(endpoint, control.get(), entry);
        if (FAILED(hr)) {
            shortfall.Add(unread(), hr);
            continue;
        }
        // A session that ended between the two reads is left out without a miss, since Add drops
        // it, and a lost server stops the loop. Other level failures fall through and the entry is
        // visited without levels.
        if (FAILED(entry.levelsResult) && (IsServerLost(entry.levelsResult) || IsGone(entry.levelsResult))) {
            shortfall.Add(unread(), entry.levelsResult);
            continue;
        }
        visit(std::move(entry));
    }
}

HRESULT CollectSessions(std::vector<SessionEntry>& entries, Shortfall& shortfall)
{
    return ForEachRenderEndpoint(shortfall, [&](const EndpointInfo& endpoint, IMMDevice* device) {
        platform::ComPtr<IAudioSessionManager2> manager;
        const HRESULT hr = ActivateSessionManager(device, manager.put());
        // This return leaves only the callback: the walk goes on to the next endpoint unless the
        // failure was a loss. Entries already collected stay in the vector either way.
        if (FAILED(hr)) {
            shortfall.Add(SessionsNotListed(endpoint), hr);
            return;
        }
        ForEachSessionEntry(endpoint, manager.get(), shortfall,
                            [&](SessionEntry&& entry) { entries.push_back(std::move(entry)); });
    });
}

void SortForDisplay(std::vector<SessionEntry>& entries)
{
    std::stable_sort(entries.begin(), entries.end(), [](const SessionEntry& a, const SessionEntry& b) {
        // The tuples refer to the temporaries that EndpointName returns, which live until the end
        // of this expression, so the tuples must not be stored in variables. The id keeps two
        // endpoints of the same name from mixing their sessions.
        return std::forward_as_tuple(a.process.processName, EndpointName(a.endpoint), a.endpoint.id) <
               std::forward_as_tuple(b.process.processName, EndpointName(b.endpoint), b.endpoint.id);
    });
}

} // namespace ctl
