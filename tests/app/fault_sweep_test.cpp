// The whole job, with every call the fake can script failed in turn: collection over three endpoints
// (stereo, mono and 5.1 sessions, the system-sounds session, processes that refuse to be opened and one
// that nothing can name), a Restore of one row, Restore All and the dialog's end. A first run without a
// fault counts how often the job calls each method of each endpoint, adapter, session and of the audio
// system; then each of those calls is answered once with a failure code, once with E_OUTOFMEMORY and
// once with S_FALSE, in a fresh audio system. Every run must end without a leak, with the traces that
// the failure calls for, and with every other endpoint and session listed and restored as without it.
#include "platform/posix/text.h"
#include "tests/app/app_test_fixture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using tracetest::AppError;
using tracetest::AppWarning;
using tracetest::DeviceUtilsError;
using tracetest::Hr;
using tracetest::I32;
using tracetest::TraceMatcher;
using tracetest::Wide;
using Names = std::vector<WString>;

// --- The layout

struct SessionPlan
{
    DWORD processId;
    std::vector<float> volumes;
    bool systemSounds = false;
};

struct EndpointPlan
{
    WStringView id;
    WStringView adapterId; // empty: the endpoint has no topology connector
    WStringView adapterInstanceId;
    std::vector<SessionPlan> sessions;
};

constexpr DWORD kNobody = 999; // no means of identification names it: listed with an empty name

const std::vector<EndpointPlan>& Plan()
{
    static const std::vector<EndpointPlan> plan{
        {u"speakers",
         u"usb-card",
         u"USB\\VID_0D8C&PID_0014\\5&1A2B3C4D&0&1",
         {{100, {0.3f, 0.8f}}, {0, {0.3f, 0.8f}, true}, {200, {0.4f}}, {kNobody, {0.2f, 0.9f}}}},
        {u"headphones",
         u"bt-headset",
         u"BTHENUM\\{0000110B-0000-1000-8000-00805F9B34FB}_VID&0001004C\\7&2E3F&0&1",
         {{100, {0.5f, 1.0f}}, {300, {1.0f, 0.2f}}, {400, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}}}},
        {u"hdmi", u"", u"", {{200, {0.1f, 0.7f}}, {100, {0.6f, 0.9f}}}},
    };
    return plan;
}

// Player.exe may be opened, browser.exe only without PROCESS_TERMINATE; the others refuse and are
// named by the process snapshot.
std::map<DWORD, ProcessNames::Image> Images()
{
    return {{100, {u"/opt/player/Player.exe"}}, {200, {u"/usr/lib/browser/browser.exe", false}}};
}

std::map<DWORD, WString> SnapshotNames()
{
    std::map<DWORD, WString> names{{300, u"App.exe"}, {400, u"app.exe"}};
    names.insert(UnlistedEndpoints::kNames.begin(), UnlistedEndpoints::kNames.end());
    return names;
}

WString NameOf(DWORD processId)
{
    if (const auto images = Images(); images.contains(processId)) {
        const WString& path = images.at(processId).path;
        return path.substr(path.rfind(u'/') + 1);
    }
    const auto names = SnapshotNames();
    const auto found = names.find(processId);
    return found != names.end() ? found->second : WString();
}

// The model of one run, built afresh each time.
struct Layout
{
    explicit Layout(fake::AudioSystem& system) : audio(system), unlisted(system)
    {
        for (const EndpointPlan& plan : Plan()) {
            fake::Device& endpoint = audio.AddRenderEndpoint(plan.id);
            endpoint.SetProperty(PKEY_Device_FriendlyName, WString(u"Speakers of ") + WString(plan.id));
            endpoint.SetProperty(PKEY_AudioEndpoint_FormFactor, ULONG{1});
            endpoints.push_back(&endpoint);
            adapters.push_back(nullptr);
            if (!plan.adapterId.empty()) {
                adapters.back() = &audio.AddAdapter(plan.adapterId, plan.adapterInstanceId);
                endpoint.ConnectTo(*adapters.back());
            }
            sessions.emplace_back();
            for (const SessionPlan& session : plan.sessions) {
                sessions.back().push_back(&endpoint.AddSession({.processId = session.processId,
                                                                .systemSounds = session.systemSounds,
                                                                .volumes = session.volumes}));
            }
        }
    }

    fake::AudioSystem& audio;
    UnlistedEndpoints unlisted;
    std::vector<fake::Device*> endpoints;
    std::vector<fake::Device*> adapters; // null where the endpoint has none
    std::vector<std::vector<fake::Session*>> sessions;
};

// --- Fault points

enum class Kind
{
    System,
    Endpoint,
    Adapter,
    Session,
};

struct Place
{
    Kind kind;
    int endpoint = -1;
    int session = -1;
};

fake::FaultTarget& TargetOf(Layout& layout, const Place& place)
{
    switch (place.kind) {
    case Kind::System:
        return layout.audio;
    case Kind::Endpoint:
        return *layout.endpoints[static_cast<std::size_t>(place.endpoint)];
    case Kind::Adapter:
        return *layout.adapters[static_cast<std::size_t>(place.endpoint)];
    case Kind::Session:
        break;
    }
    return *layout
                .sessions[static_cast<std::size_t>(place.endpoint)][static_cast<std::size_t>(place.session)];
}

std::string Describe(const Place& place)
{
    const auto endpoint = [&] {
        return posix::Utf16ToUtf8(Plan()[static_cast<std::size_t>(place.endpoint)].id);
    };
    switch (place.kind) {
    case Kind::System:
        return "the audio system";
    case Kind::Endpoint:
        return "endpoint " + endpoint();
    case Kind::Adapter:
        return "the adapter of " + endpoint();
    case Kind::Session:
        break;
    }
    return "session " + std::to_string(place.session) + " of " + endpoint();
}

// The methods a target of each kind can script, by the names of coreaudio/methods.h.
std::vector<std::string> MethodsOf(Kind kind)
{
    std::vector<std::string> names;
    const bool system = kind == Kind::System;
    const bool device = kind == Kind::Endpoint || kind == Kind::Adapter;
    const bool session = kind == Kind::Session;
    if (system)
        names.push_back("CoCreateInstance");
#define VELTRANE_SWEEP_METHOD(target, interface, method, value)                                              \
    if (fake_target_##target)                                                                                \
        names.push_back(#interface "::" #method);
    const bool fake_target_System = system;
    const bool fake_target_Device = device;
    const bool fake_target_Session = session;
    VELTRANE_COREAUDIO_METHODS(VELTRANE_SWEEP_METHOD)
#undef VELTRANE_SWEEP_METHOD
    return names;
}

struct FaultPoint
{
    Place place;
    std::string method;
    unsigned call; // 1: the first call of the method on that target in the job
    HRESULT result;
};

std::string Describe(const FaultPoint& point)
{
    std::ostringstream text;
    text << point.method << " call " << point.call << " on " << Describe(point.place) << " answers 0x"
         << std::hex << static_cast<std::uint32_t>(point.result);
    return text.str();
}

// --- What the job must do

struct SessionRef
{
    int endpoint = -1;
    int session = -1;
    bool Is(int e, int s) const { return endpoint == e && session == s; }
};

// How a fault changes the job, against the run without one.
struct Outcome
{
    bool nothingListed = false;
    int lostEndpoint = -1;
    SessionRef lostSession;
    SessionRef notRestored;
    SessionRef systemSoundsListed;    // the system-sounds session counts as an application's
    std::vector<TraceMatcher> traces; // each present at least once
};

// Which device lookup (a GetDeviceById: one enumerator, one GetDevice) the job makes n-th: for each
// endpoint in collection order its adapter's (to tell Bluetooth), then its own (the session finder).
struct Lookup
{
    int endpoint;
    bool adapter;
};

std::vector<Lookup> Lookups()
{
    std::vector<Lookup> lookups;
    for (std::size_t e = 0; e < Plan().size(); ++e) {
        if (!Plan()[e].adapterId.empty())
            lookups.push_back({static_cast<int>(e), true});
        lookups.push_back({static_cast<int>(e), false});
    }
    return lookups;
}

// The property reads of one endpoint, in the order the job makes them, by the names traces give them.
const WStringView kPropertyNames[] = {u"PKEY_Device_FriendlyName",
                                      u"PKEY_Device_DeviceDesc",
                                      u"",
                                      u"PKEY_AudioEndpoint_FormFactor",
                                      u"PKEY_AudioEndpoint_PhysicalSpeakers",
                                      u"PKEY_AudioEndpoint_FullRangeSpeakers"};

// What the job must do when the call of `point` fails; nothing when this sweep does not know the call,
// which then has to be added here.
std::optional<Outcome> Expect(const FaultPoint& point)
{
    const HRESULT hr = point.result;
    const std::string& m = point.method;
    const unsigned k = point.call;
    const int e = point.place.endpoint;
    const int s = point.place.session;
    Outcome o;
    if (SUCCEEDED(hr)) {
        // Only an exact S_OK says a session is the system-sounds session.
        if (m == "IAudioSessionControl2::IsSystemSoundsSession" &&
            Plan()[static_cast<std::size_t>(e)].sessions[static_cast<std::size_t>(s)].systemSounds)
            o.systemSoundsListed = {e, s};
        return o;
    }
    // A lookup that fails loses the endpoint when the finder made it; the adapter's only costs the
    // endpoint its Bluetooth test, which is traced as a warning.
    const auto lookup = [&](const Lookup& which, std::vector<TraceMatcher> traces) {
        o.traces = std::move(traces);
        if (which.adapter) {
            o.traces.push_back(AppWarning(Hr(hr)));
        } else {
            o.lostEndpoint = which.endpoint;
        }
        return o;
    };
    switch (point.place.kind) {
    case Kind::System: {
        const std::vector<Lookup> lookups = Lookups();
        if (m == "CoCreateInstance" && k == 1) {
            o.nothingListed = true;
            o.traces = {DeviceUtilsError(Hr(hr))};
            return o;
        }
        if (m == "CoCreateInstance" && k - 2 < lookups.size())
            return lookup(lookups[k - 2], {DeviceUtilsError(Hr(hr)), AppError(Hr(hr))});
        if (m == "IMMDeviceEnumerator::GetDevice" && k - 1 < lookups.size()) {
            const Lookup& which = lookups[k - 1];
            const EndpointPlan& plan = Plan()[static_cast<std::size_t>(which.endpoint)];
            const WString id(which.adapter ? plan.adapterId : plan.id);
            return lookup(which, {DeviceUtilsError(Wide(id), Hr(hr)), AppError(Hr(hr))});
        }
        // Collection itself traces nothing.
        if ((m == "IMMDeviceEnumerator::EnumAudioEndpoints" || m == "IMMDeviceCollection::GetCount") &&
            k == 1) {
            o.nothingListed = true;
            return o;
        }
        if (m == "IMMDeviceCollection::Item" && k <= Plan().size()) {
            o.lostEndpoint = static_cast<int>(k) - 1;
            return o;
        }
        return std::nullopt;
    }
    case Kind::Endpoint:
        if ((k == 1 && (m == "IMMDevice::GetId" || m == "IMMDevice::OpenPropertyStore" ||
                        m == "IAudioSessionManager2::GetSessionEnumerator" ||
                        m == "IAudioSessionEnumerator::GetCount")) ||
            (k == 2 && m == "IMMDevice::Activate")) {
            o.lostEndpoint = e;
            o.traces = {AppError(Hr(hr))};
            return o;
        }
        // The topology is only asked whether the endpoint is a Bluetooth one.
        if ((m == "IMMDevice::Activate" || m == "IDeviceTopology::GetConnector" ||
             m == "IConnector::GetDeviceIdConnectedTo") &&
            k == 1) {
            o.traces = {AppError(Hr(hr)), AppWarning(Hr(hr))};
            return o;
        }
        if (m == "IPropertyStore::GetValue" && k <= std::size(kPropertyNames)) {
            o.traces = {AppError(Wide(WString(kPropertyNames[k - 1])), Hr(hr))};
            return o;
        }
        if (m == "IAudioSessionEnumerator::GetSession" &&
            k <= Plan()[static_cast<std::size_t>(e)].sessions.size()) {
            o.lostSession = {e, static_cast<int>(k) - 1};
            o.traces = {AppError(I32(static_cast<int>(k) - 1), Hr(hr))};
            return o;
        }
        return std::nullopt;
    case Kind::Adapter:
        if (m == "IMMDevice::OpenPropertyStore" && k == 1) {
            o.traces = {AppError(Hr(hr)), AppWarning(Hr(hr))};
            return o;
        }
        // The instance id, which has no name in traces; without it the test fails with E_FAIL.
        if (m == "IPropertyStore::GetValue" && k == 1) {
            o.traces = {AppError(Wide(u""), Hr(hr)), AppWarning(Hr(E_FAIL))};
            return o;
        }
        return std::nullopt;
    case Kind::Session:
        // Asked for IAudioSessionControl2 to identify the process, then for the instance id, then for
        // IChannelAudioVolume by each restore.
        if (m == "IAudioSessionControl::QueryInterface" && k == 1) {
            o.lostSession = {e, s};
            o.traces = {AppError(), AppError(I32(s), Hr(E_FAIL))};
            return o;
        }
        if (m == "IAudioSessionControl::QueryInterface" && k == 2) {
            o.traces = {AppError(), AppError(Hr(E_FAIL))};
            return o;
        }
        if (m == "IAudioSessionControl::QueryInterface" && k == 3) {
            o.notRestored = {e, s};
            o.traces = {AppError()};
            return o;
        }
        if (m == "IAudioSessionControl2::GetProcessId" && k == 1) {
            o.lostSession = {e, s};
            o.traces = {AppError(Hr(hr)), AppError(I32(s), Hr(hr))};
            return o;
        }
        if (m == "IAudioSessionControl2::IsSystemSoundsSession" && k == 1) {
            if (Plan()[static_cast<std::size_t>(e)].sessions[static_cast<std::size_t>(s)].systemSounds)
                o.systemSoundsListed = {e, s};
            return o;
        }
        if (m == "IAudioSessionControl2::GetSessionInstanceIdentifier" && k == 1) {
            o.traces = {AppError(Hr(hr))};
            return o;
        }
        if ((m == "IChannelAudioVolume::GetChannelCount" || m == "IChannelAudioVolume::SetAllVolumes") &&
            k == 1) {
            o.notRestored = {e, s};
            o.traces = {AppError(Hr(hr))};
            return o;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// Each session's fate in a run with that outcome.
struct Fate
{
    bool listed;
    bool restored; // by the restore that reaches it
    WString name;
    std::vector<float> initial;
};

std::vector<std::vector<Fate>> FatesOf(const Outcome& o)
{
    std::vector<std::vector<Fate>> fates;
    for (std::size_t e = 0; e < Plan().size(); ++e) {
        fates.emplace_back();
        for (std::size_t s = 0; s < Plan()[e].sessions.size(); ++s) {
            const SessionPlan& plan = Plan()[e].sessions[s];
            const int ei = static_cast<int>(e);
            const int si = static_cast<int>(s);
            const bool listed = !o.nothingListed && o.lostEndpoint != ei && !o.lostSession.Is(ei, si) &&
                                (!plan.systemSounds || o.systemSoundsListed.Is(ei, si));
            const bool restored = listed && plan.volumes.size() == 2 && !o.notRestored.Is(ei, si);
            fates.back().push_back({listed, restored, NameOf(plan.processId), plan.volumes});
        }
    }
    return fates;
}

const std::vector<float> kFull{1.0f, 1.0f};
const WString kRestoredRow = u"Player.exe";

class FaultSweepTest : public ::testing::Test, protected HeadlessDialog
{
protected:
    using HeadlessDialog::Run;

    FaultSweepTest()
    {
        comInitialised = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        EXPECT_TRUE(comInitialised);
    }
    ~FaultSweepTest() override
    {
        backend.Reset();
        if (comInitialised)
            CoUninitialize();
    }

    // Runs the whole job in a fresh audio system with the fault, if any, and checks it against the
    // outcome. Gives the number of calls of every method on every target, when asked for them.
    void RunJob(const std::optional<FaultPoint>& fault, const Outcome& outcome,
                std::vector<std::pair<Place, std::vector<unsigned>>>* calls = nullptr)
    {
        backend.Reset();
        fake::AudioSystem audio;
        Layout layout(audio);
        if (fault)
            TargetOf(layout, fault->place).FailOnCall(fault->method, fault->call, fault->result);
        trace.Clear();

        const auto fates = FatesOf(outcome);
        std::set<WString> rows;
        for (const auto& endpoint : fates) {
            for (const Fate& fate : endpoint) {
                if (fate.listed)
                    rows.insert(fate.name);
            }
        }
        const auto volumesAre = [&](auto restoredNow) {
            for (std::size_t e = 0; e < fates.size(); ++e) {
                for (std::size_t s = 0; s < fates[e].size(); ++s) {
                    const Fate& fate = fates[e][s];
                    EXPECT_EQ(layout.sessions[e][s]->Volumes(), restoredNow(fate) ? kFull : fate.initial)
                        << "session " << s << " of " << posix::Utf16ToUtf8(Plan()[e].id);
                }
            }
        };

        Run([&](CVeltraneDlg& dialog, HWND window) {
            EXPECT_EQ(Rows(window), Names(rows.begin(), rows.end()));
            const Names listed = Rows(window);
            if (const auto row = std::find(listed.begin(), listed.end(), kRestoredRow); row != listed.end()) {
                Mark(window, static_cast<int>(row - listed.begin()));
                Click(window, IDC_RESTORE);
                rows.erase(kRestoredRow);
                EXPECT_EQ(Rows(window), Names(rows.begin(), rows.end()));
                volumesAre([](const Fate& fate) { return fate.restored && fate.name == kRestoredRow; });
            }
            Click(window, IDC_RESTORE_ALL);
            EXPECT_TRUE(Rows(window).empty());
            EXPECT_TRUE(dialog.Sessions().empty());
        });
        volumesAre([](const Fate& fate) { return fate.restored; });
        for (const TraceMatcher& matcher : outcome.traces)
            EXPECT_GE(trace.Count(matcher), 1u)
                << testing::DescribeMatcher<const tracetest::TracePointEvent&>(matcher);
        layout.unlisted.ExpectUntouched();

        if (calls != nullptr) {
            const auto count = [&](const Place& place) {
                std::vector<unsigned> perMethod;
                for (const std::string& method : MethodsOf(place.kind))
                    perMethod.push_back(TargetOf(layout, place).Calls(method));
                calls->emplace_back(place, std::move(perMethod));
            };
            count({Kind::System});
            for (int e = 0; e < static_cast<int>(Plan().size()); ++e) {
                count({Kind::Endpoint, e});
                if (layout.adapters[static_cast<std::size_t>(e)] != nullptr)
                    count({Kind::Adapter, e});
                for (int s = 0; s < static_cast<int>(Plan()[static_cast<std::size_t>(e)].sessions.size());
                     ++s)
                    count({Kind::Session, e, s});
            }
        }
        audio.WaitForDeliveries();
        fake::ExpectNoLeaks(audio);
    }

    bool comInitialised = false;
    ProcessNames processes{SnapshotNames(), Images()};
    tracetest::TraceCapture trace;
};

TEST_F(FaultSweepTest, EveryCallOfTheWholeJobFailsInTurnAndTheRestOfTheJobIsDone)
{
    std::vector<std::pair<Place, std::vector<unsigned>>> calls;
    RunJob(std::nullopt, Outcome{}, &calls);
    ASSERT_FALSE(HasFailure()) << "the job fails without a fault";

    const auto failedParts = [] {
        return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    };
    int visited = 0;
    int failedPoints = 0;
    for (const auto& [place, counts] : calls) {
        const std::vector<std::string> methods = MethodsOf(place.kind);
        for (std::size_t m = 0; m < methods.size(); ++m) {
            for (unsigned call = 1; call <= counts[m]; ++call) {
                for (const HRESULT result : {AUDCLNT_E_DEVICE_INVALIDATED, E_OUTOFMEMORY, S_FALSE}) {
                    const FaultPoint point{place, methods[m], call, result};
                    SCOPED_TRACE(Describe(point));
                    const std::optional<Outcome> outcome = Expect(point);
                    ++visited;
                    const int before = failedParts();
                    if (!outcome)
                        ADD_FAILURE() << "a call this sweep does not know: say what its failure must do";
                    else
                        RunJob(point, *outcome);
                    // A fault of the system's own shows at many points: a few are enough to see it.
                    if (failedParts() != before && ++failedPoints == 10)
                        FAIL() << "stopped after 10 failing fault points";
                }
            }
        }
    }
    std::cout << "fault sweep: " << visited << " fault points\n";
    RecordProperty("faultPoints", visited);
    EXPECT_GT(visited, 0);
}

} // namespace
