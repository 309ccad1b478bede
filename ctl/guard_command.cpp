#include "ctl/guard_command.h"

#include "ctl/audio_sessions.h"
#include "ctl/exit_codes.h"
#include "ctl/hresult_text.h"
#include "ctl/list_command.h"
#include "ctl/text.h"
#include "devices/sound_device_factory.h"
#include "platform/atl.h"
#include "platform/audio_service.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <variant>

namespace ctl {

std::string Timestamp(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    // Rounds down rather than towards zero, so the time of day stays positive even before 1970:
    // 1500 ms after the epoch gives 1970-01-01T00:00:01.500Z, and 1 ms before it gives
    // 1969-12-31T23:59:59.999Z.
    const auto millis = floor<milliseconds>(when);
    const auto day = floor<days>(millis);
    const year_month_day date{day};
    const hh_mm_ss time{millis - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

namespace {

// Why a session is set back: a change of its channels from elsewhere, or one-sided when it was found.
enum class Occasion
{
    Change,
    Start,
    NewSession,
    Reconnection,
};

// What a restored line says after the levels, so the journal tells a stored balance coming back from a
// change.
const char* OccasionText(Occasion occasion)
{
    switch (occasion) {
    case Occasion::Start:
        return " (at start)";
    case Occasion::NewSession:
        return " (new session)";
    case Occasion::Reconnection:
        return " (after reconnecting)";
    case Occasion::Change:
        break;
    }
    return "";
}

// A guarded session as its callback and the work queued about it hold it. A callback must not release the
// last reference to a session object (the platform's rule for IAudioSessionEvents), and the callback owns
// its session, so the last of these hands the session to the guard's queue instead of letting it go where
// it is; Stop lets go of those that come once the guard's thread has ended.
struct HeldSession
{
    HeldSession(std::shared_ptr<Guard::Core> owner, AudioSessionPtr held);
    ~HeldSession();
    HeldSession(const HeldSession&) = delete;
    HeldSession& operator=(const HeldSession&) = delete;

    const std::shared_ptr<Guard::Core> core;
    AudioSessionPtr session;
};

using SessionHold = std::shared_ptr<HeldSession>;

struct OneSided
{
    SessionHold held;
    std::vector<float> levels;
    Occasion occasion = Occasion::Change;
};

struct SessionEnded
{
    SessionHold held;
    bool serverShutdown = false; // the audio server went, and every session with it
};

struct SessionCreated
{
    EndpointInfo endpoint;
    // Holds a reference, so the control outlives the callback that delivered it until the guard's
    // thread gets to it.
    platform::ComPtr<IAudioSessionControl> control;
};

// A session whose last hold went: the guard's thread lets go of it as it drops the work.
struct SessionReleased
{
    AudioSessionPtr session;
};

// The platform told of an endpoint that came, went or changed state (the server's loss among them).
struct EndpointsChanged
{};

using Work = std::variant<OneSided, SessionEnded, SessionCreated, SessionReleased, EndpointsChanged>;

// Hands the platform's new sessions of one endpoint to the guard's thread.
class NewSessionListener : public CComObjectRootEx<CComMultiThreadModel>, public IAudioSessionNotification
{
public:
    void Attach(std::weak_ptr<Guard::Core> target, EndpointInfo endpointInfo)
    {
        // Weak, because Core owns the listener through its registrations; a strong pointer back
        // would keep both alive for good. Must be set before the listener is registered.
        core = std::move(target);
        endpoint = std::move(endpointInfo);
    }

    HRESULT QueryInterfaceImpl(REFIID riid, void** out)
    {
        if (out == nullptr)
            return E_POINTER;
        if (IsEqualIID(riid, __uuidof(IUnknown)) || IsEqualIID(riid, __uuidof(IAudioSessionNotification))) {
            *out = static_cast<IAudioSessionNotification*>(this);
            // The caller receives a reference of its own, as COM requires of each interface handed
            // out.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT STDMETHODCALLTYPE OnSessionCreated(IAudioSessionControl* control) override;

private:
    std::weak_ptr<Guard::Core> core;
    EndpointInfo endpoint;
};

// Manager and listener stay together because unregistering needs both, the same manager and the
// same listener that were registered.
struct Registration
{
    platform::ComPtr<IAudioSessionManager2> manager;
    platform::ComPtr<CComObject<NewSessionListener>> listener;
};

// Hands the platform's endpoint changes to the guard's thread, which looks at the endpoints again.
class EndpointListener : public CComObjectRootEx<CComMultiThreadModel>, public IMMNotificationClient
{
public:
    void Attach(std::weak_ptr<Guard::Core> target) { core = std::move(target); }

    HRESULT QueryInterfaceImpl(REFIID riid, void** out)
    {
        if (out == nullptr)
            return E_POINTER;
        if (IsEqualIID(riid, __uuidof(IUnknown)) || IsEqualIID(riid, __uuidof(IMMNotificationClient))) {
            *out = static_cast<IMMNotificationClient*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return Tell(); }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return Tell(); }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return Tell(); }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) override { return Tell(); }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

private:
    HRESULT Tell();

    std::weak_ptr<Guard::Core> core;
};

using Clock = std::chrono::steady_clock;

// "30", "0.5": seconds as the command line gives them.
std::string SecondsText(std::chrono::milliseconds duration)
{
    // 30000 gives "30". 1050 gives "1" plus ".050", and dropping the closing zero leaves "1.05";
    // the fraction is not zero there, so the trimming stops at a digit before it reaches the
    // point.
    const auto millis = duration.count();
    std::string text = std::to_string(millis / 1000);
    if (const auto fraction = millis % 1000; fraction != 0) {
        char digits[8];
        std::snprintf(digits, sizeof digits, ".%03d", static_cast<int>(fraction));
        text += digits;
        while (text.back() == '0')
            text.pop_back();
    }
    return text;
}

} // namespace

// Shared with every callback and notification object, so a late platform call finds it alive.
struct Guard::Core
{
    Core(std::vector<WString> wanted, std::ostream& output, std::ostream& errors, GuardOptions given)
        : names(std::move(wanted)), out(output), err(errors), options(given)
    {}

    // From any thread; dropped once the guard stops. The work goes after mutex is released: its hold may be
    // the last, which queues again.
    void Enqueue(Work work)
    {
        // Platform threads meet the guard's thread here. The same mutex covers the stop flag, so
        // nothing can enter the queue after Stop has cleared it.
        std::lock_guard lock(mutex);
        if (stopping)
            return;
        queue.push_back(std::move(work));
        wake.notify_all();
    }

    void TakeHold()
    {
        std::lock_guard lock(mutex);
        ++holds;
    }

    // The last hold of a session went, on whichever thread: a platform's callback among them.
    void LetGo(AudioSessionPtr session)
    {
        std::lock_guard lock(mutex);
        if (stopping)
            leftOver.push_back(std::move(session));
        else
            queue.push_back(SessionReleased{std::move(session)});
        --holds;
        wake.notify_all();
        holdsGone.notify_all();
    }

    // For Stop, once nothing else lets go of sessions: waits until the deliveries still running have
    // dropped their holds, then lets go of those sessions on this thread.
    void LetGoOfLeftOver()
    {
        std::vector<AudioSessionPtr> sessions;
        {
            std::unique_lock lock(mutex);
            holdsGone.wait(lock, [&] { return holds == 0; });
            sessions.swap(leftOver);
        }
    }

    // The guard's own thread and the starting one (never both at once) write; lines are whole.
    void Print(std::ostream& stream, const std::string& line)
    {
        std::lock_guard lock(printing);
        stream << Timestamp(std::chrono::system_clock::now()) << ' ' << line << std::endl;
    }

    // An application session of a process asked for, whatever its channels.
    bool Named(const SessionEntry& entry) const
    {
        return !entry.process.isSystemSounds &&
               (names.empty() ||
                std::find(names.begin(), names.end(), entry.process.processName) != names.end());
    }

    bool Wanted(const SessionEntry& entry) const
    {
        return Named(entry) && entry.levels && entry.levels->size() == 2;
    }

    // Guards the session when it is wanted and not guarded yet (it may be both listed and announced), and
    // sets it back when it is one-sided now.
    void Consider(const std::shared_ptr<Core>& self, SessionEntry entry, Occasion found,
                  Shortfall& shortfall);
    // What the first listing found of a name asked for, so that a name without a session can be said.
    void NoteAtStart(const SessionEntry& entry);
    // Once, after the first listing: each name asked for that has no session to guard yet.
    void SayAbsentNames();
    // Registers with and guards the sessions of every active render endpoint not taken on in full before;
    // what it cannot do is in shortfall. Fails when the endpoints cannot be listed. Once it reaches a lost
    // server again it says so, and the guard is no longer lost.
    HRESULT Scan(const std::shared_ptr<Core>& self, Shortfall& shortfall);
    // What a scan found: a lost server is lost, anything else is said once (not again at every check while
    // it lasts) and tried again at the next check. Gives up once the server has been away too long.
    void Settle(HRESULT listed, const Shortfall& shortfall);
    void Check(const std::shared_ptr<Core>& self);
    void Lose();
    void ReleaseAll();
    // Registers for the platform's endpoint changes; without them the guard looks every checkInterval.
    void WatchEndpoints(const std::shared_ptr<Core>& self);
    void StopWatchingEndpoints();
    // From a platform thread: one look at the endpoints is queued, however many changes come before it.
    void TellEndpointsChanged();
    void Handle(Work& work);
    void Run();

    const std::vector<WString> names;
    std::ostream& out;
    std::ostream& err;
    const GuardOptions options;
    std::mutex printing;

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::condition_variable holdsGone;
    std::deque<Work> queue;
    std::size_t holds = 0;                 // SessionHolds alive
    std::vector<AudioSessionPtr> leftOver; // let go of after the guard's thread ended, for Stop
    bool stopping = false;
    bool busy = false;
    std::atomic<std::size_t> guardedCount{0};
    std::atomic<bool> gaveUp{false};
    std::atomic<bool> lost{false}; // lostSince is set: read by other threads

    // Touched by the starting thread before the guard's own starts, then only by it, then by Stop.
    std::map<AudioSession*, SessionEntry> guarded;
    std::map<WString, Registration> registrations; // by endpoint id
    std::set<WString> endpoints;                   // the ids Scan has taken on in full
    std::set<std::string> told;                    // what the last check could not do, as said
    platform::ComPtr<IMMDeviceEnumerator> endpointEnumerator;
    platform::ComPtr<CComObject<EndpointListener>> endpointListener; // registered with endpointEnumerator
    std::atomic<bool> endpointsQueued{false};
    std::optional<Clock::time_point> lostSince;
    std::weak_ptr<Core> weakSelf;
    bool started = false; // the first listing is done
    // Per name asked for, what the first listing found of it (kFound... bits).
    std::map<WString, unsigned> foundAtStart;
    static constexpr unsigned kFoundStereo = 1;
    static constexpr unsigned kFoundOther = 2;  // mono, surround
    static constexpr unsigned kFoundUnread = 4; // its levels could not be read, which is said already
};

void Guard::Core::Consider(const std::shared_ptr<Core>& self, SessionEntry entry, Occasion found,
                           Shortfall& shortfall)
{
    if (!Wanted(entry))
        return;
    const WString& instance = entry.session->GetSessionInstanceId();
    if (!instance.empty() && std::any_of(guarded.begin(), guarded.end(), [&](const auto& item) {
            return item.second.session->GetSessionInstanceId() == instance;
        }))
        return;
    AudioSessionPtr session = entry.session;
    // The callback keeps its session alive until the subscription ends.
    SessionHold held = std::make_shared<HeldSession>(self, session);
    const HRESULT hr = session->Subscribe(
        {AudioSessionEvent::ChannelVolumeChanged, AudioSessionEvent::StateChanged,
         AudioSessionEvent::SessionDisconnected},
        [held](AudioSession&, AudioSessionEvent event, AudioSessionEventArgs args) {
            if (event == AudioSessionEvent::ChannelVolumeChanged) {
                auto& changed = std::get<ChannelVolumeChangedEventArgs>(args);
                if (IsOneSided(changed.newChannelVolumes))
                    held->core->Enqueue(OneSided{held, std::move(changed.newChannelVolumes)});
            } else if ((event == AudioSessionEvent::StateChanged &&
                        std::get<StateChangedEventArgs>(args).newState == AudioSessionStateExpired) ||
                       event == AudioSessionEvent::SessionDisconnected) {
                const bool shutdown = event == AudioSessionEvent::SessionDisconnected &&
                                      std::get<SessionDisconnectedEventArgs>(args).disconnectReason ==
                                          DisconnectReasonServerShutdown;
                held->core->Enqueue(SessionEnded{held, shutdown});
            }
        });
    if (FAILED(hr)) {
        // The subscription's code is its own; a lost server or an ended stream shows in the next call.
        const HRESULT now = Recheck(entry.control.get());
        shortfall.Add("cannot guard " + DescribeSession(entry), IsServerLost(now) || IsGone(now) ? now : hr);
        return;
    }
    Print(out, "guarding " + DescribeSession(entry));
    IAudioSessionControl* control = entry.control.get();
    std::vector<float> now = *entry.levels;
    guarded.emplace(session.get(), std::move(entry));
    guardedCount = guarded.size();
    if (options.changesOnly)
        return;
    // Read again now that a change would be told: one made since the listing is not. A read that fails
    // keeps the listing's levels; a loss or an end shows at the set.
    std::vector<float> levels;
    if (SUCCEEDED(ReadLevels(control, levels)))
        now = std::move(levels);
    if (IsOneSided(now))
        Enqueue(OneSided{std::move(held), std::move(now), found});
}

void Guard::Core::NoteAtStart(const SessionEntry& entry)
{
    if (names.empty() || !Named(entry))
        return;
    foundAtStart[entry.process.processName] |= !entry.levels               ? kFoundUnread
                                               : entry.levels->size() == 2 ? kFoundStereo
                                                                           : kFoundOther;
}

void Guard::Core::SayAbsentNames()
{
    std::set<WString> said;
    for (const WString& name : names) {
        if (!said.insert(name).second)
            continue;
        const auto found = foundAtStart.find(name);
        if (found == foundAtStart.end())
            Print(err, "no session of " + Escaped(name) + " yet; waiting for one");
        else if (found->second == kFoundOther)
            Print(err, "no stereo session of " + Escaped(name) + " yet; waiting for one");
    }
    foundAtStart.clear();
}

void Guard::Core::Handle(Work& work)
{
    if (std::holds_alternative<EndpointsChanged>(work)) {
        endpointsQueued = false; // a change from now on is another look
        Check(weakSelf.lock());
        return;
    }
    if (auto* changed = std::get_if<OneSided>(&work)) {
        const auto found = guarded.find(changed->held->session.get());
        if (found == guarded.end())
            return;
        const SessionEntry& entry = found->second;
        const HRESULT hr = entry.session->SetBoth();
        if (FAILED(hr)) {
            const HRESULT now = Recheck(entry.control.get());
            if (IsServerLost(now))
                Lose();
            else if (!IsGone(now)) // an ended stream's end is on its way
                Print(err, "restore of " + DescribeSession(entry) + " failed: " + DescribeResult(hr));
            return;
        }
        std::vector<float> after;
        const HRESULT read = ReadLevels(entry.control.get(), after);
        if (IsServerLost(read)) {
            Lose();
            return;
        }
        if (FAILED(read)) {
            if (!IsGone(read))
                Print(err, LevelsNotRead(entry) + " after its restore: " + DescribeResult(read));
            return;
        }
        // Another client set it again after the set: its change is on its way and is answered in turn.
        if (!IsRestored(after))
            return;
        Print(out, "restored " + DescribeSession(entry) + ": " +
                       ShownChange(entry.control.get(), changed->levels, after) +
                       OccasionText(changed->occasion));
    } else if (auto* ended = std::get_if<SessionEnded>(&work)) {
        const auto found = guarded.find(ended->held->session.get());
        if (found == guarded.end())
            return; // let go already, maybe with the whole server: a late notice of the old one
        if (ended->serverShutdown) {
            Lose();
            return;
        }
        SessionEntry entry = std::move(found->second);
        guarded.erase(found);
        guardedCount = guarded.size();
        Print(out, "ended " + DescribeSession(entry));
        entry.session->Unsubscribe();
    } else if (auto* created = std::get_if<SessionCreated>(&work)) {
        if (lostSince || gaveUp)
            return; // of a registration let go; listing the sessions again finds it
        SessionEntry entry;
        Shortfall shortfall;
        HRESULT hr = MakeEntry(created->endpoint, created->control.get(), entry);
        if (SUCCEEDED(hr) && FAILED(entry.levelsResult) && Named(entry))
            hr = entry.levelsResult;
        if (SUCCEEDED(hr))
            Consider(weakSelf.lock(), std::move(entry), Occasion::NewSession, shortfall);
        else
            shortfall.Add({}, hr);
        if (shortfall.Lost())
            Lose();
        else if (!shortfall.Misses().empty())
            endpoints.erase(created->endpoint.id); // listed again at the next check, which says what fails
    }
    // A SessionReleased is done with as the work goes.
}

HeldSession::HeldSession(std::shared_ptr<Guard::Core> owner, AudioSessionPtr held)
    : core(std::move(owner)), session(std::move(held))
{
    core->TakeHold();
}

HeldSession::~HeldSession()
{
    core->LetGo(std::move(session));
}

HRESULT Guard::Core::Scan(const std::shared_ptr<Core>& self, Shortfall& shortfall)
{
    const bool reconnecting = lostSince.has_value();
    // A session found later than the first listing, on an endpoint taken on since, has just started there.
    const Occasion found = reconnecting ? Occasion::Reconnection
                           : started    ? Occasion::NewSession
                                        : Occasion::Start;
    bool said = false;
    auto sayReconnected = [&] {
        if (reconnecting && !said) {
            Print(out, "reconnected to the audio server");
            lostSince.reset();
            lost = false;
        }
        said = true;
    };
    const HRESULT hr = ForEachRenderEndpoint(shortfall, [&](const EndpointInfo& endpoint, IMMDevice* device) {
        sayReconnected();
        if (endpoints.contains(endpoint.id))
            return;
        platform::ComPtr<IAudioSessionManager2> manager;
        const HRESULT activated = ActivateSessionManager(device, manager.put());
        if (FAILED(activated)) {
            shortfall.Add(SessionsNotListed(endpoint), activated);
            return;
        }
        const std::size_t missed = shortfall.Misses().size();
        if (!registrations.contains(endpoint.id)) {
            CComObject<NewSessionListener>* created = nullptr;
            HRESULT registered = CComObject<NewSessionListener>::CreateInstance(&created);
            if (SUCCEEDED(registered)) {
                platform::ComPtr<CComObject<NewSessionListener>> listener(created);
                listener->Attach(self, endpoint);
                // Registered before the sessions are listed, so none starts unseen in between.
                registered = manager->RegisterSessionNotification(listener.get());
                if (SUCCEEDED(registered))
                    registrations.emplace(endpoint.id, Registration{manager, std::move(listener)});
            }
            if (FAILED(registered))
                shortfall.Add("sessions that start later on " + Escaped(EndpointName(endpoint)) +
                                  " are not guarded",
                              registered);
        }
        ForEachSessionEntry(endpoint, manager.get(), shortfall, [&](SessionEntry&& entry) {
            if (!started)
                NoteAtStart(entry);
            if (FAILED(entry.levelsResult) && Named(entry))
                shortfall.Add(LevelsNotRead(entry), entry.levelsResult);
            else
                Consider(self, std::move(entry), found, shortfall);
        });
        // Taken on in full, or listed again at the next check.
        if (shortfall.Misses().size() == missed && !shortfall.Lost())
            endpoints.insert(endpoint.id);
    });
    if (SUCCEEDED(hr) && !shortfall.Lost())
        sayReconnected();
    return hr;
}

void Guard::Core::Settle(HRESULT listed, const Shortfall& shortfall)
{
    if (IsServerLost(listed) || shortfall.Lost()) {
        if (!lostSince)
            Lose(); // else still away
    } else if (!lostSince) {
        std::vector<std::string> lines;
        if (FAILED(listed))
            lines.push_back("the endpoints could not be listed: " + DescribeResult(listed));
        for (const Miss& miss : shortfall.Misses())
            lines.push_back(miss.what + ": " + DescribeResult(miss.result));
        std::set<std::string> now;
        for (const std::string& line : lines)
            if (now.insert(line).second && !told.contains(line))
                Print(err, line);
        told = std::move(now);
    }
    if (lostSince && !gaveUp && Clock::now() - *lostSince >= options.reconnectTimeout) {
        ReleaseAll();
        gaveUp = true;
    }
}

void Guard::Core::Lose()
{
    Print(err, "audio server lost; waiting up to " + SecondsText(options.reconnectTimeout) +
                   " s for it to come back");
    ReleaseAll();
    told.clear();
    lostSince = Clock::now();
    lost = true;
}

void Guard::Core::ReleaseAll()
{
    for (auto& [id, registration] : registrations)
        registration.manager->UnregisterSessionNotification(registration.listener.get());
    registrations.clear();
    endpoints.clear();
    std::map<AudioSession*, SessionEntry> ending = std::move(guarded);
    guarded.clear();
    guardedCount = 0;
    for (auto& [raw, entry] : ending)
        entry.session->Unsubscribe();
}

void Guard::Core::Check(const std::shared_ptr<Core>& self)
{
    if (gaveUp)
        return;
    // The platform may not tell every session of a lost server (there may be none): its endpoints that
    // can no longer be listed tell it too. Endpoints that have come since are taken on here.
    if (lostSince)
        platform::ReconnectAudioService();
    Shortfall shortfall;
    const HRESULT hr = Scan(self, shortfall);
    Settle(hr, shortfall);
}

void Guard::Core::WatchEndpoints(const std::shared_ptr<Core>& self)
{
    WaveDeviceUtils::SoundDeviceFactory factory;
    platform::ComPtr<IMMDeviceEnumerator> enumerator;
    CComObject<EndpointListener>* created = nullptr;
    if (FAILED(factory.CreateEnumerator(enumerator.put())) ||
        FAILED(CComObject<EndpointListener>::CreateInstance(&created)))
        return;
    platform::ComPtr<CComObject<EndpointListener>> listener(created);
    listener->Attach(self);
    if (FAILED(enumerator->RegisterEndpointNotificationCallback(listener.get())))
        return;
    endpointEnumerator = std::move(enumerator);
    endpointListener = std::move(listener);
}

void Guard::Core::StopWatchingEndpoints()
{
    if (endpointEnumerator)
        endpointEnumerator->UnregisterEndpointNotificationCallback(endpointListener.get());
    endpointListener.reset();
    endpointEnumerator.reset();
}

void Guard::Core::TellEndpointsChanged()
{
    if (!endpointsQueued.exchange(true))
        Enqueue(EndpointsChanged{});
}

HRESULT EndpointListener::Tell()
{
    if (const auto target = core.lock())
        target->TellEndpointsChanged();
    return S_OK;
}

void Guard::Core::Run()
{
    auto nextCheck = Clock::now() + options.checkInterval;
    for (;;) {
        Work work;
        bool check = false;
        {
            std::unique_lock lock(mutex);
            // Told of endpoint changes, the guard looks only when told, while the server is away (to
            // reconnect), and while the last look missed something (to try it again).
            const bool polling = !endpointListener || lostSince || !told.empty();
            if (polling)
                wake.wait_until(lock, nextCheck, [&] { return stopping || !queue.empty(); });
            else
                wake.wait(lock, [&] { return stopping || !queue.empty(); });
            if (stopping)
                return;
            if (queue.empty() || (polling && Clock::now() >= nextCheck)) {
                check = true;
            } else {
                work = std::move(queue.front());
                queue.pop_front();
            }
            busy = true;
        }
        if (check) {
            Check(weakSelf.lock());
            nextCheck = Clock::now() + options.checkInterval;
        } else {
            Handle(work);
        }
        // The work's references (its session, a new control) go before the guard counts as idle.
        work = Work{};
        std::lock_guard lock(mutex);
        busy = false;
        idle.notify_all();
    }
}

namespace {

// The guard's thread makes platform calls of its own, so it enters the apartment as the caller did.
class ApartmentScope
{
public:
    ApartmentScope() : entered(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
    ~ApartmentScope()
    {
        // Each successful CoInitializeEx, including one that finds the thread already initialised,
        // needs one CoUninitialize; a failed one must have none.
        if (entered)
            CoUninitialize();
    }
    ApartmentScope(const ApartmentScope&) = delete;
    ApartmentScope& operator=(const ApartmentScope&) = delete;

private:
    bool entered;
};

HRESULT NewSessionListener::OnSessionCreated(IAudioSessionControl* control)
{
    if (control == nullptr)
        return S_OK;
    // If the guard is already gone, the new session is quietly ignored.
    if (const auto target = core.lock())
        target->Enqueue(SessionCreated{endpoint, platform::ComPtr<IAudioSessionControl>(control)});
    return S_OK;
}

} // namespace

Guard::Guard(std::vector<WString> names, std::ostream& out, std::ostream& err, GuardOptions options)
    : core(std::make_shared<Core>(std::move(names), out, err, options))
{
    core->weakSelf = core;
}

Guard::~Guard()
{
    Stop();
}

HRESULT Guard::Start()
{
    // Before the first listing, so that an endpoint that comes meanwhile is told.
    core->WatchEndpoints(core);
    Shortfall shortfall;
    const HRESULT hr = core->Scan(core, shortfall);
    if (FAILED(hr)) {
        Stop();
        return hr;
    }
    core->started = true;
    // Lost while it took the sessions on: waited for as any later loss.
    core->Settle(hr, shortfall);
    // Only a listing that missed nothing can tell that a name has no session.
    if (!shortfall.Lost() && shortfall.Misses().empty())
        core->SayAbsentNames();
    worker = std::thread([target = core] {
        ApartmentScope apartment;
        target->Run();
    });
    return S_OK;
}

void Guard::Stop()
{
    // Dropped here, after mutex is released: a hold that goes with its work takes mutex.
    std::deque<Work> dropped;
    {
        std::lock_guard lock(core->mutex);
        core->stopping = true;
        dropped.swap(core->queue);
        core->wake.notify_all();
    }
    if (worker.joinable())
        worker.join();
    dropped.clear();
    core->ReleaseAll();
    core->StopWatchingEndpoints();
    core->LetGoOfLeftOver();
}

void Guard::WaitIdle()
{
    std::unique_lock lock(core->mutex);
    core->idle.wait(lock, [&] { return core->stopping || (core->queue.empty() && !core->busy); });
}

std::size_t Guard::GuardedCount() const
{
    return core->guardedCount;
}

bool Guard::GaveUp() const
{
    return core->gaveUp;
}

bool Guard::Lost() const
{
    return core->lost;
}

int RunGuard(std::vector<WString> names, const GuardOptions& options, const StopRequested& stopRequested,
             std::ostream& out, std::ostream& err)
{
    Guard guard(std::move(names), out, err, options);
    const HRESULT hr = guard.Start();
    if (FAILED(hr)) {
        err << "veltranectl: " << NoAudioSystem(hr) << '\n';
        return kExitNoAudioSystem;
    }
    // Giving up comes only after a loss, and a stop ends any wait at once; so an idle guard's waits are
    // long, and short only while the server is away.
    using std::chrono::milliseconds;
    const milliseconds quiet =
        std::clamp<milliseconds>(options.reconnectTimeout, milliseconds(100), milliseconds(5000));
    while (!stopRequested(guard.Lost() ? milliseconds(100) : quiet)) {
        if (guard.GaveUp()) {
            guard.Stop();
            err << "veltranectl: no audio system reachable: the audio server did not come back within "
                << SecondsText(options.reconnectTimeout) << " s\n";
            return kExitNoAudioSystem;
        }
    }
    guard.Stop();
    return kExitDone;
}

} // namespace ctl
