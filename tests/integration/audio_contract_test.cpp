// One contract for every audio backend: the same Core Audio checks against the fake and against the
// libpulse backend on private PulseAudio and PipeWire servers. A rig lays out the same world on each (a
// stereo default sink "speakers" said to be a headset, a mono sink, streams of named programs) and reads the
// stream's loudness per channel back outside the interfaces (the fake's model, or pactl). Endpoint clients
// hear a sink come, go, come back and become the default alike on each; a server's loss and return is
// told on both servers.
#include "devices/endpoint_info.h"
#include "platform/audio_service.h"
#include "platform/fake/fake_test_fixture.h"
#include "platform/fake/recording_endpoint_client.h"
#include "platform/owners.h"
#include "platform/pulse/pulse_audio.h"
#include "tests/support/audio_server.h"
#include "tests/support/session_notification.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using audiotest::RecordingSessionNotification;
using platform::ComPtr;
using ::testing::ElementsAre;
using ::testing::FloatNear;
using namespace std::chrono_literals;

// The test parameter: SetUp picks the rig from it and NameOf the suffix of the test's name, so a
// new value has to be handled in both.
enum class Backend
{
    Fake,
    PulseAudio,
    PipeWire,
};

// Goes into the names GoogleTest builds, which have to be distinct and made of letters, digits and
// underscores. The switch has no default, so a compiler can warn of an enumerator left out; the
// "?" is reached only by a value that is none of them.
std::string NameOf(Backend backend)
{
    switch (backend) {
    case Backend::Fake:
        return "Fake";
    case Backend::PulseAudio:
        return "PulseAudio";
    case Backend::PipeWire:
        return "PipeWire";
    }
    return "?";
}

// What a rig needs to start a stream. The server rig passes all of it on; the fake uses the sink,
// the channel count and the role, and makes up its own process ids, so a test tells streams apart
// by the id Play returns and not by binary.
struct StreamSetup
{
    std::string binary;
    bool onMono = false;
    unsigned channels = 2;
    // Reaches the server only. The six-channel test names its layout here; the fake goes by the
    // channel count alone.
    std::string channelMap = {};
    // "event" marks a system sound: the fake sets the flag on its session directly, while a server
    // backend has to derive the same answer to IsSystemSoundsSession from the stream.
    std::string role = {};
};

// The world a contract test runs in. Loudness is per channel, as a fraction of full (what a listener hears).
class Rig
{
public:
    // The fixture holds the rig through a pointer to this base, and ServerRig's destructor has an
    // order to keep, so deletion must dispatch.
    virtual ~Rig() = default;
    // Ask again after a backend has been renewed: ServerRig returns the system of its present
    // backend, and a reference kept from before would dangle.
    virtual coreaudio::AudioSystem& Audio() = 0;
    virtual WString SpeakersId() = 0;
    virtual WString MonoId() = 0;
    // Returns the process id the stream's session reports.
    virtual DWORD Play(const StreamSetup& setup) = 0;
    // A change from outside (another mixer): per-channel loudness. It is announced, without a context.
    virtual void SetLoudness(DWORD processId, std::vector<double> loudness) = 0;
    // Both rigs throw for a process id that Play never gave out. A stream the server has already
    // let go gives an empty list.
    virtual std::vector<double> Loudness(DWORD processId) = 0;
    // The fake's session ends within the call. The server rig stops the process and waits a
    // bounded time for the server to drop the stream.
    virtual void End(DWORD processId) = 0;
    // Until changes made outside have reached the backend.
    virtual void Settle() = 0;
    // A render endpoint of that name comes, as a server's new sink does; it returns its id. A sink that
    // went comes back under its id.
    virtual WString AddSink(const std::string& name) = 0;
    // It goes as a sink is unloaded: the endpoint stays known, DEVICE_STATE_NOTPRESENT.
    virtual void RemoveSink(const std::string& name) = 0;
    // The name must be that of a sink that exists; neither rig creates one here.
    virtual void MakeDefault(const std::string& name) = 0;
};

// The world as a model in memory. Endpoint ids are the bare sink names, and changes are made by
// calling the model directly, so only the delivery of notifications has to be waited for.
class FakeRig final : public Rig
{
public:
    // Mirrors by hand what ServerRig gets from its server's sinks: the same friendly names, form
    // factor and speaker masks. A property changed here has to change there too, or the shared
    // expectations split.
    FakeRig()
    {
        audio.AddRenderEndpoint(u"speakers").SetProperty(PKEY_Device_FriendlyName, u"Speakers");
        audio.FindDevice(u"speakers")->SetProperty(PKEY_AudioEndpoint_FormFactor, ULONG{Headset});
        audio.FindDevice(u"speakers")->SetProperty(PKEY_AudioEndpoint_PhysicalSpeakers, ULONG{0x3});
        // Stands for a sink with no card behind it: the topology test expects GetConnectedDevice
        // to fail here just as it does for a server's null sink.
        audio.FindDevice(u"speakers")->ConnectToNothing();
        audio.FindDevice(u"speakers")->MakeDefault();
        audio.AddRenderEndpoint(u"mono").SetProperty(PKEY_Device_FriendlyName, u"Mono sink");
        audio.FindDevice(u"mono")->SetProperty(PKEY_AudioEndpoint_PhysicalSpeakers, ULONG{0x4});
        audio.FindDevice(u"mono")->ConnectToNothing();
    }
    coreaudio::AudioSystem& Audio() override { return audio; }
    WString SpeakersId() override { return u"speakers"; }
    WString MonoId() override { return u"mono"; }
    // Ids count up from 1000, so two streams of one test never share one and SessionOf finds a
    // single match.
    DWORD Play(const StreamSetup& setup) override
    {
        const DWORD processId = nextProcessId++;
        auto& session = audio.FindDevice(setup.onMono ? u"mono" : u"speakers")
                            ->AddSession({.processId = processId,
                                          .systemSounds = setup.role == "event",
                                          .channels = setup.channels});
        // The address of the session is kept for the rig's whole life, so this relies on the model
        // leaving a session in place when others are added or when it ends.
        sessions.emplace_back(processId, &session);
        return processId;
    }
    // Splits loudness the way Core Audio holds it: the loudest channel becomes the master volume
    // and the channels are shares of it. {0.3, 0.8} gives master 0.8 and levels 0.3 / 0.8 = 0.375
    // and 1.0.
    void SetLoudness(DWORD processId, std::vector<double> loudness) override
    {
        fake::Session& session = Find(processId);
        // The list must not be empty, as the maximum is dereferenced at once.
        const double master = *std::max_element(loudness.begin(), loudness.end());
        std::vector<float> levels;
        // If all channels are silent the master is 0 and a share cannot be computed. Full shares
        // are stored then; times a master of 0 they still read back as silence.
        for (const double level : loudness)
            levels.push_back(master == 0 ? 1.0f : static_cast<float>(level / master));
        // The model is changed before the event is raised, so a client that reads the volumes on
        // hearing it finds the new ones.
        session.SetVolumes(levels);
        session.SetMasterVolume(static_cast<float>(master));
        // A channel index of -1 is Core Audio's way to say that more than one channel may have
        // changed.
        session.RaiseChannelVolumeChanged(levels, static_cast<DWORD>(-1));
    }
    // The reverse of SetLoudness: share times master, so 0.375 and 1.0 under a master of 0.8 come
    // back as 0.3 and 0.8, within float precision.
    std::vector<double> Loudness(DWORD processId) override
    {
        fake::Session& session = Find(processId);
        std::vector<double> loudness;
        for (const float level : session.Volumes())
            loudness.push_back(static_cast<double>(level) * session.MasterVolume());
        return loudness;
    }
    void End(DWORD processId) override { Find(processId).End(); }
    void Settle() override { audio.WaitForDeliveries(); }
    // An id the model already knows is made active again instead of added twice. That is what lets
    // clients hear a state change for a returning sink and an added event for a new one.
    WString AddSink(const std::string& name) override
    {
        // Widens character by character, which is right for ASCII names only.
        const WString id(name.begin(), name.end());
        if (fake::Device* known = audio.FindDevice(id)) {
            known->SetState(DEVICE_STATE_ACTIVE);
        } else {
            audio.AddRenderEndpoint(id).ConnectToNothing();
        }
        return id;
    }
    // The device stays in the model, so a later AddSink of that name finds it and GetDevice still
    // succeeds.
    void RemoveSink(const std::string& name) override
    {
        audio.FindDevice(WString(name.begin(), name.end()))->SetState(DEVICE_STATE_NOTPRESENT);
    }
    void MakeDefault(const std::string& name) override
    {
        audio.FindDevice(WString(name.begin(), name.end()))->MakeDefault();
    }

private:
    // An unknown id is a mistake in the test itself. The exception leaves the test body and
    // GoogleTest reports it as a failure.
    fake::Session& Find(DWORD processId)
    {
        for (auto& [id, session] : sessions) {
            if (id == processId)
                return *session;
        }
        throw std::logic_error("no such stream");
    }

    fake::AudioSystem audio;
    DWORD nextProcessId = 1000;
    // Pointers into the model, which owns the sessions. An ended session stays listed, so Find
    // still answers for it.
    std::vector<std::pair<DWORD, fake::Session*>> sessions;
};

// The same world on a private server: streams are real processes, changes go through the server's
// tools, and the backend under test learns of them from the server alone.
class ServerRig final : public Rig
{
public:
    // The order matters: the default sink is set first so that the backend starts out with it, and
    // the environment is exported before the backend is made, because the backend is given no
    // server address.
    explicit ServerRig(audiotest::ServerKind kind)
        : server({.kind = kind,
                  .sinks = {{.name = "speakers",
                             .description = "Speakers",
                             .properties = {{"device.form_factor", "headset"}}},
                            {.name = "mono", .description = "Mono sink", .channels = 1}}})
    {
        server.SetDefaultSink("speakers");
        server.ExportEnvironment();
        backend = std::make_unique<pulse::Backend>();
    }
    // The backend goes first, while the streams and the server are still there, and the streams go
    // before the server. Left to the members' reverse order of declaration, the streams would be
    // destroyed under a live backend.
    ~ServerRig() override
    {
        backend.reset();
        streams.clear();
    }
    coreaudio::AudioSystem& Audio() override { return backend->Audio(); }
    // The backend's id is a fixed prefix followed by the sink's name. AddSink builds its result
    // the same way, and since nothing in it depends on a server index, a sink that returns has the
    // id it had.
    WString SpeakersId() override { return u"{0.0.0.00000000}.pulse.sink.speakers"; }
    WString MonoId() override { return u"{0.0.0.00000000}.pulse.sink.mono"; }
    // The id returned is that of the process really playing, and the tests expect the session to
    // report the same one.
    DWORD Play(const StreamSetup& setup) override
    {
        auto stream = server.Play({.binary = setup.binary,
                                   .sink = setup.onMono ? "mono" : "speakers",
                                   .channels = setup.channels,
                                   .channelMap = setup.channelMap,
                                   .role = setup.role});
        // Read before the move below, after which the local stream must not be used.
        const auto pid = static_cast<DWORD>(stream.process.Pid());
        streams.push_back(std::move(stream));
        return pid;
    }
    // Sets absolute volumes per channel, with no master to split off: kVolumeNorm is full
    // loudness, so 0.5 becomes half of it. Rounding to whole steps is one reason the tests compare
    // within 0.002.
    void SetLoudness(DWORD processId, std::vector<double> loudness) override
    {
        std::vector<std::uint32_t> raw;
        for (const double level : loudness)
            raw.push_back(static_cast<std::uint32_t>(std::lround(level * audiotest::kVolumeNorm)));
        server.SetVolumes(Find(processId).index, raw);
    }
    std::vector<double> Loudness(DWORD processId) override
    {
        const auto input = server.SinkInput(Find(processId).index);
        // The server has let the stream go. An empty list makes a comparison of channels fail with
        // a readable message instead of dereferencing nothing.
        if (!input)
            return {};
        std::vector<double> loudness;
        for (const auto raw : input->volumes)
            loudness.push_back(static_cast<double>(raw) / audiotest::kVolumeNorm);
        return loudness;
    }
    // Stopping the process does not remove the stream from the server at once. The wait is at most
    // 200 times 10 ms, two seconds, and runs out silently; a stream that is still there then shows
    // up in the test's own checks.
    void End(DWORD processId) override
    {
        auto& stream = Find(processId);
        stream.process.Stop();
        // Until the server has let it go.
        for (int i = 0; i < 200 && server.SinkInput(stream.index); ++i)
            std::this_thread::sleep_for(10ms);
    }
    void Settle() override
    {
        // The server's events reach the backend within a round trip or two; pactl's own is enough.
        server.Pactl({"info"});
        // pactl's round trip shows the server has handled what came before it, but not that the
        // backend has taken in the events sent to it; the pause allows for that.
        std::this_thread::sleep_for(50ms);
        // Last, because only notifications the backend has already queued can be waited for.
        Audio().WaitForDeliveries();
    }
    WString AddSink(const std::string& name) override
    {
        // pactl prints the index of the module it loaded, and unloading by that index removes this
        // one sink.
        std::string module = server.Pactl({"load-module", "module-null-sink", "sink_name=" + name});
        // The printed index ends in a newline, which would otherwise become part of the argument
        // to unload-module.
        while (!module.empty() && (module.back() == '\n' || module.back() == ' '))
            module.pop_back();
        modules[name] = module;
        return u"{0.0.0.00000000}.pulse.sink." + WString(name.begin(), name.end());
    }
    // Works for sinks made by AddSink. "speakers" and "mono" came with the server and have no
    // entry, so at() throws for them.
    void RemoveSink(const std::string& name) override
    {
        server.Pactl({"unload-module", modules.at(name)});
        modules.erase(name);
    }
    void MakeDefault(const std::string& name) override { server.SetDefaultSink(name); }

    // For what the shared interface does not show, such as the count of listings made after
    // events.
    pulse::Backend& PulseBackend() { return *backend; }
    // The backend goes and another one is made, as a process ends and the next starts.
    void RenewBackend()
    {
        // Reset first: assigning the new backend directly would construct it while the old one
        // still lives, and two would exist at once.
        backend.reset();
        backend = std::make_unique<pulse::Backend>();
    }
    void KillServer() { server.Kill(); }
    // The default sink is set again so that the tests can expect "speakers" after a restart as at
    // the start.
    void RestartServer()
    {
        server.Restart();
        server.SetDefaultSink("speakers");
    }

private:
    // The reference points into a vector, so it holds only until the next Play, which may move the
    // elements.
    audiotest::AudioServer::Stream& Find(DWORD processId)
    {
        for (auto& stream : streams) {
            if (static_cast<DWORD>(stream.process.Pid()) == processId)
                return stream;
        }
        throw std::logic_error("no such stream");
    }

    // Declared before the backend and the streams, so it is destroyed after them.
    audiotest::AudioServer server;
    std::unique_ptr<pulse::Backend> backend;
    std::vector<audiotest::AudioServer::Stream> streams;
    std::map<std::string, std::string> modules; // sink name: its module's index
};

// Records what reaches an IAudioSessionEvents sink; the test holds the first reference.
class RecordingSink final : public IAudioSessionEvents
{
public:
    // One shape for all kinds: levels is filled for "ChannelVolume" alone, and value holds the
    // AudioSessionState for "State" and the disconnect reason for "Disconnected".
    struct Event
    {
        std::string kind;
        std::vector<float> levels = {};
        // Empty when the callback got a null context, which keeps "no context" apart from a GUID
        // that happens to be all zeroes.
        std::optional<GUID> context = {};
        int value = 0;
    };
    // Follows the COM rules a backend may rely on: the out pointer is cleared before a refusal,
    // and a pointer handed out carries its own reference.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IAudioSessionEvents))
            return E_NOINTERFACE;
        *out = static_cast<IAudioSessionEvents*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Never deletes, as the sink is a member of the fixture. The count is there to be read: back
    // at 1, nobody but the test holds a reference.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE OnDisplayNameChanged(LPCWSTR, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnIconPathChanged(LPCWSTR, LPCGUID) override { return S_OK; }
    // Keeps the context and drops volume and mute. It has its own kind so that a master volume
    // event is not counted among the channel events.
    HRESULT STDMETHODCALLTYPE OnSimpleVolumeChanged(float, BOOL, LPCGUID context) override
    {
        return Record({.kind = "SimpleVolume", .context = Context(context)});
    }
    // The levels are copied, since the array belongs to the caller and is good only during the
    // call. The index of the changed channel is not kept.
    HRESULT STDMETHODCALLTYPE OnChannelVolumeChanged(DWORD count, float levels[], DWORD,
                                                     LPCGUID context) override
    {
        return Record({.kind = "ChannelVolume",
                       .levels = std::vector<float>(levels, levels + count),
                       .context = Context(context)});
    }
    HRESULT STDMETHODCALLTYPE OnGroupingParamChanged(LPCGUID, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnStateChanged(AudioSessionState state) override
    {
        return Record({.kind = "State", .value = state});
    }
    HRESULT STDMETHODCALLTYPE OnSessionDisconnected(AudioSessionDisconnectReason reason) override
    {
        return Record({.kind = "Disconnected", .value = reason});
    }
    // Returns a copy taken under the lock, because callbacks may append on another thread while
    // the test reads.
    std::vector<Event> Events()
    {
        std::lock_guard lock(mutex);
        return events;
    }
    // The kind must match the string recorded exactly; a misspelt one yields an empty list, not an
    // error. The order of arrival is kept.
    std::vector<Event> Of(const std::string& kind)
    {
        std::vector<Event> found;
        for (auto& event : Events()) {
            if (event.kind == kind)
                found.push_back(event);
        }
        return found;
    }
    // Starts at 1 for the test's own reference, and is atomic because references may be taken and
    // dropped on other threads.
    std::atomic<ULONG> refs{1};

private:
    // Copies the GUID itself, as the pointer need not outlive the callback.
    static std::optional<GUID> Context(LPCGUID context)
    {
        return context != nullptr ? std::optional<GUID>(*context) : std::nullopt;
    }
    // Returns S_OK so that the callbacks can return its result directly.
    HRESULT Record(Event event)
    {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
        return S_OK;
    }
    std::mutex mutex;
    std::vector<Event> events;
};

// The event context the tests pass with their own writes. Its value has no meaning; what counts is
// that the same one comes back in the event.
constexpr GUID kOurs{0x5EE1A11A, 0x1234, 0x4321, {1, 2, 3, 4, 5, 6, 7, 8}};

// Runs each test once per backend through the same interfaces as production code. A test reaches
// the outside world through rig alone.
class AudioContractTest : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        // Strictly S_OK: S_FALSE would mean COM was already initialised on this thread, as when an
        // earlier test left it open.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // Reached only if the assertion held. TearDown runs after a failed SetUp too, and must not
        // undo an initialisation that did not happen.
        comInitialised = true;
        if (GetParam() == Backend::Fake) {
            rig = std::make_unique<FakeRig>();
        } else {
            const auto kind = GetParam() == Backend::PulseAudio ? audiotest::ServerKind::PulseAudio
                                                                : audiotest::ServerKind::PipeWire;
            // A missing server fails the test instead of skipping it, so a backend cannot go
            // untested unnoticed.
            ASSERT_TRUE(audiotest::AudioServer::Installed(kind));
            rig = std::make_unique<ServerRig>(kind);
        }
    }
    // The leak check needs the rig's audio system and so comes before the reset, and COM is closed
    // last. Interface pointers local to the test body are already released by then.
    void TearDown() override
    {
        if (rig)
            fake::ExpectNoLeaks(rig->Audio());
        rig.reset();
        if (comInitialised)
            CoUninitialize();
    }

    // Goes through CoCreateInstance, as a client does, with a new enumerator per call. These
    // helpers use EXPECT because GoogleTest's ASSERT macros cannot be used in a function that
    // returns a value.
    ComPtr<IMMDeviceEnumerator> Enumerator()
    {
        ComPtr<IMMDeviceEnumerator> enumerator;
        EXPECT_EQ(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                   __uuidof(IMMDeviceEnumerator), enumerator.put_void()),
                  S_OK);
        return enumerator;
    }
    // An unknown id records a failure and gives an empty pointer. An endpoint that is not present
    // is still found.
    ComPtr<IMMDevice> Device(const WString& id)
    {
        ComPtr<IMMDevice> device;
        EXPECT_EQ(Enumerator()->GetDevice(id.c_str(), device.put()), S_OK);
        return device;
    }
    // The sessions of an endpoint now, with the process id each reports.
    std::vector<std::pair<DWORD, ComPtr<IAudioSessionControl2>>> Sessions(const WString& endpointId)
    {
        std::vector<std::pair<DWORD, ComPtr<IAudioSessionControl2>>> result;
        // Manager and enumerator are released on return, so the controls handed back have to work
        // without them.
        ComPtr<IAudioSessionManager2> manager;
        EXPECT_EQ(Device(endpointId)
                      ->Activate(__uuidof(IAudioSessionManager2), CLSCTX_INPROC_SERVER, nullptr,
                                 manager.put_void()),
                  S_OK);
        // Without a manager the failure is already recorded; returning here avoids dereferencing a
        // null pointer.
        if (!manager)
            return result;
        ComPtr<IAudioSessionEnumerator> sessions;
        EXPECT_EQ(manager->GetSessionEnumerator(sessions.put()), S_OK);
        int count = 0;
        EXPECT_EQ(sessions->GetCount(&count), S_OK);
        for (int i = 0; i < count; ++i) {
            ComPtr<IAudioSessionControl> control;
            EXPECT_EQ(sessions->GetSession(i, control.put()), S_OK);
            ComPtr<IAudioSessionControl2> control2;
            EXPECT_EQ(control.As(control2), S_OK);
            DWORD processId = 0;
            EXPECT_EQ(control2->GetProcessId(&processId), S_OK);
            result.emplace_back(processId, std::move(control2));
        }
        return result;
    }
    // Enumerates afresh at each call, so it sees streams started since the last one and gives a
    // new control. With no match it records a failure and returns an empty pointer.
    ComPtr<IAudioSessionControl2> SessionOf(const WString& endpointId, DWORD processId)
    {
        for (auto& [id, control] : Sessions(endpointId)) {
            if (id == processId)
                return std::move(control);
        }
        ADD_FAILURE() << "no session of process " << processId;
        return {};
    }
    template <class I> ComPtr<I> As(const ComPtr<IAudioSessionControl2>& control)
    {
        ComPtr<I> result;
        EXPECT_EQ(control.As(result), S_OK);
        return result;
    }
    // The count is asked for first because the array passed to GetAllVolumes has to have one entry
    // per channel.
    std::vector<float> Levels(const ComPtr<IAudioSessionControl2>& control)
    {
        const auto volume = As<IChannelAudioVolume>(control);
        UINT32 count = 0;
        EXPECT_EQ(volume->GetChannelCount(&count), S_OK);
        std::vector<float> levels(count);
        EXPECT_EQ(volume->GetAllVolumes(count, levels.data()), S_OK);
        return levels;
    }
    // Waits up to a second for events to arrive at the sink.
    static void AwaitEvents(RecordingSink& sink, const std::string& kind, std::size_t count)
    {
        // Running out of time is not a failure here. The tests check the number of events
        // afterwards, which also catches one too many.
        for (int i = 0; i < 100 && sink.Of(kind).size() < count; ++i)
            std::this_thread::sleep_for(10ms);
    }

    // Waits (within a bound) for `count` endpoint notifications, then long enough for any that should not
    // come (a server's events are listed after a burst has settled), and takes them all. Each came on the
    // delivery thread.
    std::vector<fake::EndpointEvent> EndpointEvents(std::size_t count)
    {
        EXPECT_TRUE(client.AwaitCount(count)) << "only " << client.Events().size() << " of " << count;
        // The fake needs no such pause: its changes are made in the model directly, and waiting
        // for deliveries covers them.
        if (GetParam() != Backend::Fake)
            std::this_thread::sleep_for(150ms);
        rig->Audio().WaitForDeliveries();
        // Empties the client, so the count passed to the next call starts from zero again.
        auto events = client.Take();
        for (const auto& event : events)
            EXPECT_EQ(event.thread, rig->Audio().DeliveryThread());
        return events;
    }
    // The ids of the endpoints listed now, in the order listed.
    std::vector<WString> EndpointIds(EDataFlow flow)
    {
        std::vector<WString> ids;
        ComPtr<IMMDeviceCollection> endpoints;
        EXPECT_EQ(Enumerator()->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, endpoints.put()), S_OK);
        UINT count = 0;
        // If the listing failed there is no collection to ask; count stays 0 and the loop is
        // skipped.
        if (endpoints) {
            EXPECT_EQ(endpoints->GetCount(&count), S_OK);
        }
        for (UINT i = 0; i < count; ++i) {
            ComPtr<IMMDevice> device;
            EXPECT_EQ(endpoints->Item(i, device.put()), S_OK);
            platform::CoTaskMemText id;
            EXPECT_EQ(device->GetId(id.put()), S_OK);
            // Building a string from a null pointer is undefined, so a failed GetId becomes an
            // empty id.
            ids.emplace_back(id.get() != nullptr ? id.get() : u"");
        }
        return ids;
    }

    // Outlive the rig, so a test that stops early leaves nothing registered that is gone.
    RecordingSink sink;
    fake::RecordingEndpointClient client;
    // Declared after the sink and the client, hence destroyed before them if TearDown has not
    // reset it already.
    std::unique_ptr<Rig> rig;
    bool comInitialised = false;
};

TEST_P(AudioContractTest, ListsTheActiveRenderEndpointsAndFindsEachByIdAndTheDefault)
{
    ComPtr<IMMDeviceCollection> endpoints;
    ASSERT_EQ(Enumerator()->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, endpoints.put()), S_OK);
    UINT count = 0;
    ASSERT_EQ(endpoints->GetCount(&count), S_OK);
    std::vector<WString> ids;
    for (UINT i = 0; i < count; ++i) {
        ComPtr<IMMDevice> device;
        ASSERT_EQ(endpoints->Item(i, device.put()), S_OK);
        platform::CoTaskMemText id;
        ASSERT_EQ(device->GetId(id.put()), S_OK);
        DWORD state = 0;
        EXPECT_EQ(device->GetState(&state), S_OK);
        EXPECT_EQ(state, DEVICE_STATE_ACTIVE);
        ids.emplace_back(id.get());
    }
    // The order of the listing is left open here; the set of ids must match exactly.
    EXPECT_THAT(ids, ::testing::UnorderedElementsAre(rig->SpeakersId(), rig->MonoId()));

    ComPtr<IMMDevice> byDefault;
    ASSERT_EQ(Enumerator()->GetDefaultAudioEndpoint(eRender, eConsole, byDefault.put()), S_OK);
    platform::CoTaskMemText defaultId;
    ASSERT_EQ(byDefault->GetId(defaultId.put()), S_OK);
    EXPECT_EQ(WString(defaultId.get()), rig->SpeakersId());

    ComPtr<IMMDevice> none;
    // An unknown id is E_NOTFOUND and leaves the out pointer null, which sets it apart from an
    // endpoint that is known but not present.
    EXPECT_EQ(Enumerator()->GetDevice(u"no such endpoint", none.put()), E_NOTFOUND);
    EXPECT_EQ(none.get(), nullptr);
}

TEST_P(AudioContractTest, ReadsTheEndpointsPropertiesAndATopologyThatLeadsNowhereWithoutACard)
{
    EndpointInfo speakers;
    ASSERT_EQ(GetEndpointInfo(Device(rig->SpeakersId()).get(), speakers), S_OK);
    EXPECT_EQ(speakers.id, rig->SpeakersId());
    EXPECT_EQ(speakers.friendlyName, u"Speakers");
    EXPECT_EQ(speakers.formFactor, static_cast<UINT32>(Headset));
    EXPECT_EQ(speakers.physicalSpeakers, 0x3u); // front left and right
    // A headset form factor alone must not make an endpoint count as Bluetooth.
    EXPECT_FALSE(speakers.isBluetooth);

    EndpointInfo mono;
    ASSERT_EQ(GetEndpointInfo(Device(rig->MonoId()).get(), mono), S_OK);
    EXPECT_EQ(mono.friendlyName, u"Mono sink");
    EXPECT_EQ(mono.physicalSpeakers, 0x4u); // front centre

    ComPtr<IMMDevice> connected;
    const HRESULT hr = GetConnectedDevice(Device(rig->SpeakersId()).get(), connected.put());
    // Which error it is may differ between backends, so any failure passes, provided no device is
    // handed out with it.
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_EQ(connected.get(), nullptr);
}

TEST_P(AudioContractTest, EnumeratesTheSessionsOfAnEndpointAsTheyAreAtTheCall)
{
    const DWORD player = rig->Play({.binary = "player"});
    const DWORD beeper = rig->Play({.binary = "beeper", .role = "event"});
    // On the other sink, to show that an endpoint lists its own sessions and no others.
    const DWORD elsewhere = rig->Play({.binary = "mono-player", .onMono = true, .channels = 1});

    auto sessions = Sessions(rig->SpeakersId());
    std::vector<DWORD> ids;
    for (const auto& [id, control] : sessions)
        ids.push_back(id);
    EXPECT_THAT(ids, ::testing::UnorderedElementsAre(player, beeper));
    for (const auto& [id, control] : sessions) {
        // Both answers are success codes, so the result has to be compared with S_OK; SUCCEEDED
        // would be true for either.
        EXPECT_EQ(control->IsSystemSoundsSession(), id == beeper ? S_OK : S_FALSE) << id;
        // Starts from a wrong value, so a GetState that wrote nothing would fail the next check.
        AudioSessionState state = AudioSessionStateExpired;
        EXPECT_EQ(control->GetState(&state), S_OK);
        EXPECT_EQ(state, AudioSessionStateActive);
    }

    // Stable identifiers: the same stream gives the same instance id in a later enumeration; two differ.
    auto instanceOf = [](const ComPtr<IAudioSessionControl2>& control) {
        platform::CoTaskMemText id;
        EXPECT_EQ(control->GetSessionInstanceIdentifier(id.put()), S_OK);
        return id.get() != nullptr ? WString(id.get()) : WString();
    };
    const WString first = instanceOf(SessionOf(rig->SpeakersId(), player));
    // Without this, two failed calls giving empty strings would pass as equal on the next line.
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(instanceOf(SessionOf(rig->SpeakersId(), player)), first);
    EXPECT_NE(instanceOf(SessionOf(rig->SpeakersId(), beeper)), first);

    // A stream started after an enumeration is in the next one.
    const DWORD later = rig->Play({.binary = "later"});
    EXPECT_EQ(Sessions(rig->SpeakersId()).size(), 3u);
    EXPECT_TRUE(SessionOf(rig->SpeakersId(), later));
    EXPECT_EQ(Sessions(rig->MonoId()).size(), 1u);
    EXPECT_TRUE(SessionOf(rig->MonoId(), elsewhere));
}

TEST_P(AudioContractTest, ChannelsAreSharesOfTheLoudestAndRestoringKeepsTheLoudness)
{
    const DWORD player = rig->Play({.binary = "player"});
    rig->SetLoudness(player, {0.3, 0.8});
    rig->Settle();
    const auto control = SessionOf(rig->SpeakersId(), player);
    // The quieter channel reads 0.3 / 0.8 = 0.375 and the loudest 1.0, with 0.8 as the master.
    EXPECT_THAT(Levels(control), ElementsAre(FloatNear(0.375f, 0.002f), FloatNear(1.0f, 0.002f)));
    float master = 0.0f;
    EXPECT_EQ(As<ISimpleAudioVolume>(control)->GetMasterVolume(&master), S_OK);
    EXPECT_NEAR(master, 0.8f, 0.002f);

    const float full[2] = {1.0f, 1.0f};
    // Full shares raise the quieter channel to the louder one and leave the loudness at its
    // maximum: 1.0 times the master of 0.8 on both sides.
    ASSERT_EQ(As<IChannelAudioVolume>(control)->SetAllVolumes(2, full, &kOurs), S_OK);
    EXPECT_THAT(rig->Loudness(player),
                ElementsAre(::testing::DoubleNear(0.8, 0.002), ::testing::DoubleNear(0.8, 0.002)));

    // A change made after the control was obtained is what the next write starts from.
    rig->SetLoudness(player, {0.5, 0.25});
    rig->Settle();
    // The loudest channel is now 0.5, so both must end there. A control that still worked from its
    // earlier master would give 0.8.
    ASSERT_EQ(As<IChannelAudioVolume>(control)->SetAllVolumes(2, full, &kOurs), S_OK);
    EXPECT_THAT(rig->Loudness(player),
                ElementsAre(::testing::DoubleNear(0.5, 0.002), ::testing::DoubleNear(0.5, 0.002)));

    const float invalid[2] = {1.5f, 1.0f};
    // Two ways to be refused: a level above 1.0, and on the next line a count of 1 for a stream of
    // two channels.
    EXPECT_EQ(As<IChannelAudioVolume>(control)->SetAllVolumes(2, invalid, nullptr), E_INVALIDARG);
    EXPECT_EQ(As<IChannelAudioVolume>(control)->SetAllVolumes(1, full, nullptr), E_INVALIDARG);
}

// The count is the stream's and not the sink's: both streams play on the stereo "speakers" and
// still report one and six channels.
TEST_P(AudioContractTest, MonoAndSurroundStreamsReportTheirChannelCounts)
{
    const DWORD mono = rig->Play({.binary = "mono", .channels = 1});
    const DWORD surround = rig->Play({.binary = "surround", .channels = 6, .channelMap = "surround-51"});
    UINT32 count = 0;
    EXPECT_EQ(As<IChannelAudioVolume>(SessionOf(rig->SpeakersId(), mono))->GetChannelCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(As<IChannelAudioVolume>(SessionOf(rig->SpeakersId(), surround))->GetChannelCount(&count), S_OK);
    EXPECT_EQ(count, 6u);
}

TEST_P(AudioContractTest, OurOwnChangesCarryOurContextAndOthersNone)
{
    const DWORD player = rig->Play({.binary = "player"});
    rig->SetLoudness(player, {0.3, 0.8});
    // The first change has to be through before the sink is registered, or its event would be
    // counted with the two expected below.
    rig->Settle();
    const auto control = SessionOf(rig->SpeakersId(), player);
    ASSERT_EQ(control->RegisterAudioSessionNotification(&sink), S_OK);

    const float full[2] = {1.0f, 1.0f};
    ASSERT_EQ(As<IChannelAudioVolume>(control)->SetAllVolumes(2, full, &kOurs), S_OK);
    // Waits for our own event before the outside change is made, so the two cannot be merged or
    // arrive in the other order.
    AwaitEvents(sink, "ChannelVolume", 1);
    rig->SetLoudness(player, {0.2, 0.4});
    AwaitEvents(sink, "ChannelVolume", 2);

    const auto events = sink.Of("ChannelVolume");
    ASSERT_EQ(events.size(), 2u);
    ASSERT_TRUE(events[0].context.has_value());
    EXPECT_TRUE(IsEqualGUID(*events[0].context, kOurs));
    EXPECT_THAT(events[0].levels, ElementsAre(FloatNear(1.0f, 0.002f), FloatNear(1.0f, 0.002f)));
    EXPECT_FALSE(events[1].context.has_value());
    // {0.2, 0.4} is announced as shares of the loudest: 0.5 and 1.0.
    EXPECT_THAT(events[1].levels, ElementsAre(FloatNear(0.5f, 0.002f), FloatNear(1.0f, 0.002f)));
    EXPECT_EQ(control->UnregisterAudioSessionNotification(&sink), S_OK);
    // A delivery still under way may hold a reference, so the count is read after settling.
    rig->Settle();
    EXPECT_EQ(sink.refs.load(), 1u);
}

TEST_P(AudioContractTest, AStreamThatEndsMidWayFailsItsCallsAndDisconnectsItsSinks)
{
    const DWORD player = rig->Play({.binary = "player"});
    const DWORD other = rig->Play({.binary = "other"});
    const auto control = SessionOf(rig->SpeakersId(), player);
    const auto volume = As<IChannelAudioVolume>(control);
    ASSERT_EQ(control->RegisterAudioSessionNotification(&sink), S_OK);

    rig->End(player);
    // The disconnect shows that the backend knows the stream has gone; the error codes below
    // depend on that.
    AwaitEvents(sink, "Disconnected", 1);
    const float full[2] = {1.0f, 1.0f};
    EXPECT_EQ(volume->SetAllVolumes(2, full, &kOurs), AUDCLNT_E_DEVICE_INVALIDATED);
    float level = 0.0f;
    EXPECT_EQ(volume->GetChannelVolume(0, &level), AUDCLNT_E_DEVICE_INVALIDATED);
    AudioSessionState state = AudioSessionStateActive;
    // Unlike the volume calls, asking for the state still succeeds on an ended session and answers
    // Expired.
    EXPECT_EQ(control->GetState(&state), S_OK);
    EXPECT_EQ(state, AudioSessionStateExpired);
    ASSERT_EQ(sink.Of("Disconnected").size(), 1u);
    EXPECT_EQ(sink.Of("Disconnected")[0].value, DisconnectReasonSessionDisconnected);

    // The others carry on.
    const auto left = Sessions(rig->SpeakersId());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].first, other);
    // A sink can still be unregistered once its session has ended.
    EXPECT_EQ(control->UnregisterAudioSessionNotification(&sink), S_OK);
}

TEST_P(AudioContractTest, ANewStreamIsAnnouncedToTheSessionNotificationsOfItsEndpoint)
{
    ComPtr<IAudioSessionManager2> manager;
    ASSERT_EQ(
        Device(rig->SpeakersId())
            ->Activate(__uuidof(IAudioSessionManager2), CLSCTX_INPROC_SERVER, nullptr, manager.put_void()),
        S_OK);
    // The platform announces sessions once an enumerator has been made.
    ComPtr<IAudioSessionEnumerator> sessions;
    ASSERT_EQ(manager->GetSessionEnumerator(sessions.put()), S_OK);
    RecordingSessionNotification notification;
    ASSERT_EQ(manager->RegisterSessionNotification(&notification), S_OK);

    const DWORD player = rig->Play({.binary = "player"});
    // A stream on the other sink, whose start must not reach this manager's notification.
    rig->Play({.binary = "elsewhere", .onMono = true, .channels = 1});
    for (int i = 0; i < 100 && notification.ProcessIds().empty(); ++i)
        std::this_thread::sleep_for(10ms);
    // The loop above stops at the first announcement. Settling gives a wrong second one, for the
    // stream on the mono sink, time to arrive before the exact check.
    rig->Settle();
    EXPECT_THAT(notification.ProcessIds(), ElementsAre(player));

    EXPECT_EQ(manager->UnregisterSessionNotification(&notification), S_OK);
    rig->Play({.binary = "after"});
    rig->Settle();
    EXPECT_EQ(notification.ProcessIds().size(), 1u);
    // Enumerator and manager are released before the references are counted, so what remains can
    // only be the test's own.
    sessions.reset();
    manager.reset();
    rig->Settle();
    EXPECT_EQ(notification.refs.load(), 1u);
}

TEST_P(AudioContractTest, EndpointClientsHearASinkComeGoComeBackAndTakeTheDefault)
{
    using fake::EndpointEvent;
    const ComPtr<IMMDeviceEnumerator> enumerator = Enumerator();
    ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(&client), S_OK);

    const WString extra = rig->AddSink("extra");
    // The match is exact, so an added event followed by a state change or a change of default
    // would fail.
    EXPECT_THAT(EndpointEvents(1), ElementsAre(EndpointEvent::AddedEvent(extra)));
    DWORD state = 0;
    ASSERT_EQ(Device(extra)->GetState(&state), S_OK);
    EXPECT_EQ(state, DWORD{DEVICE_STATE_ACTIVE});

    rig->MakeDefault("extra");
    // Three events for one change: Core Audio announces the default for each role, console,
    // multimedia and communications.
    EXPECT_THAT(EndpointEvents(3), ::testing::ElementsAreArray(EndpointEvent::DefaultsAre(eRender, extra)));
    rig->MakeDefault("speakers");
    EXPECT_THAT(EndpointEvents(3),
                ::testing::ElementsAreArray(EndpointEvent::DefaultsAre(eRender, rig->SpeakersId())));

    rig->RemoveSink("extra");
    EXPECT_THAT(EndpointEvents(1),
                ElementsAre(EndpointEvent::StateChangedTo(extra, DEVICE_STATE_NOTPRESENT)));
    ASSERT_EQ(Device(extra)->GetState(&state), S_OK);
    EXPECT_EQ(state, DWORD{DEVICE_STATE_NOTPRESENT});
    rig->AddSink("extra");
    // The sink returns under an id already known, so it is told as a change of state and not as
    // added.
    EXPECT_THAT(EndpointEvents(1), ElementsAre(EndpointEvent::StateChangedTo(extra, DEVICE_STATE_ACTIVE)));

    ASSERT_EQ(enumerator->UnregisterEndpointNotificationCallback(&client), S_OK);
    EXPECT_EQ(enumerator->UnregisterEndpointNotificationCallback(&client), E_NOTFOUND);
    rig->RemoveSink("extra");
    rig->Settle();
    // Asks for zero events but still waits for stragglers, which shows that removing the sink
    // after unregistering reached nobody.
    EXPECT_TRUE(EndpointEvents(0).empty());
    EXPECT_EQ(client.References(), 1u);
}

// The name generator turns the parameter into the test's suffix, so a failure names the backend it
// happened on.
INSTANTIATE_TEST_SUITE_P(Backends, AudioContractTest,
                         ::testing::Values(Backend::Fake, Backend::PulseAudio, Backend::PipeWire),
                         [](const auto& param) { return NameOf(param.param); });

// What only a real server does: go away and come back, and send its events in bursts.
class ServerContractTest : public AudioContractTest
{
protected:
    // The cast holds because this suite is instantiated with the two servers only, and SetUp makes
    // a ServerRig for both.
    ServerRig& Server() { return static_cast<ServerRig&>(*rig); }
};

TEST_P(ServerContractTest, EveryEndpointIsNotPresentWhileTheServerIsGoneAndActiveAgainAfterReconnecting)
{
    using fake::EndpointEvent;
    // The order is kept as well as the ids, because the state changes below are expected in the
    // order of this listing.
    const std::vector<WString> render = EndpointIds(eRender);
    ASSERT_EQ(render.size(), 2u);
    ASSERT_TRUE(EndpointIds(eCapture).empty()); // null sinks: monitors only, which are left out
    // Obtained before the loss and kept throughout, to show that a device already handed out
    // follows the server's going and return.
    const ComPtr<IMMDevice> held = Device(rig->SpeakersId());
    const ComPtr<IMMDeviceEnumerator> enumerator = Enumerator();
    ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(&client), S_OK);

    Server().KillServer();
    std::vector<EndpointEvent> lost;
    for (const WString& id : render)
        lost.push_back(EndpointEvent::StateChangedTo(id, DEVICE_STATE_NOTPRESENT));
    // The endpoints' states are told first, then the loss of the default for each role: 2 + 3 = 5
    // events.
    for (const EndpointEvent& none : EndpointEvent::NoDefaults(eRender))
        lost.push_back(none);
    EXPECT_THAT(EndpointEvents(lost.size()), ::testing::ElementsAreArray(lost));
    DWORD state = 0;
    ASSERT_EQ(held->GetState(&state), S_OK);
    EXPECT_EQ(state, DWORD{DEVICE_STATE_NOTPRESENT});

    Server().RestartServer();
    // The test asks for the reconnection itself once the server is up again; the listing on the
    // next line already goes through the new connection.
    platform::ReconnectAudioService();
    EXPECT_EQ(EndpointIds(eRender), render);
    std::vector<EndpointEvent> back;
    for (const WString& id : render)
        back.push_back(EndpointEvent::StateChangedTo(id, DEVICE_STATE_ACTIVE));
    // The same order as for the loss: both endpoints become active, then the default is told for
    // the three roles.
    for (const EndpointEvent& speakers : EndpointEvent::DefaultsAre(eRender, rig->SpeakersId()))
        back.push_back(speakers);
    EXPECT_THAT(EndpointEvents(back.size()), ::testing::ElementsAreArray(back));
    ASSERT_EQ(held->GetState(&state), S_OK);
    EXPECT_EQ(state, DWORD{DEVICE_STATE_ACTIVE});

    // Events of the new connection are told again.
    const WString extra = rig->AddSink("extra");
    EXPECT_THAT(EndpointEvents(1), ElementsAre(EndpointEvent::AddedEvent(extra)));
    ASSERT_EQ(enumerator->UnregisterEndpointNotificationCallback(&client), S_OK);
}

TEST_P(ServerContractTest, ABurstOfEventsIsListedOnceAndNothingIsListedWithoutAClient)
{
    using fake::EndpointEvent;
    EXPECT_EQ(EndpointIds(eRender).size(), 2u);
    rig->AddSink("unwatched");
    rig->Settle();
    std::this_thread::sleep_for(100ms);
    // A sink has come, but no client is registered, so the backend must not have spent a listing
    // on it.
    EXPECT_EQ(Server().PulseBackend().ListingsAfterEvents(), 0u);

    const ComPtr<IMMDeviceEnumerator> enumerator = Enumerator();
    ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(&client), S_OK);
    // A new sink: its sink and its monitor source, new and changed, within a few milliseconds.
    const WString extra = rig->AddSink("extra");
    EXPECT_THAT(EndpointEvents(1), ElementsAre(EndpointEvent::AddedEvent(extra)));
    // EndpointEvents has waited past the burst, so a second listing for the same burst would be
    // counted by now.
    EXPECT_EQ(Server().PulseBackend().ListingsAfterEvents(), 1u);
    // Two sinks unloaded one right after the other still make one burst each, at most. One burst tells
    // them in the order the endpoints were first seen, two in the order they went.
    rig->RemoveSink("extra");
    rig->RemoveSink("unwatched");
    const WString unwatched = u"{0.0.0.00000000}.pulse.sink.unwatched";
    EXPECT_THAT(EndpointEvents(2), ::testing::UnorderedElementsAre(
                                       EndpointEvent::StateChangedTo(unwatched, DEVICE_STATE_NOTPRESENT),
                                       EndpointEvent::StateChangedTo(extra, DEVICE_STATE_NOTPRESENT)));
    // The one listing from before plus at most two for the removals, whether the server's events
    // came as one burst or two.
    EXPECT_LE(Server().PulseBackend().ListingsAfterEvents(), 3u);
    ASSERT_EQ(enumerator->UnregisterEndpointNotificationCallback(&client), S_OK);
}

TEST_P(ServerContractTest, TheBackendGoesCleanlyWhateverListingIsDueOrUnderWay)
{
    // Each backend is told of a new default and goes at once or a little later: while the burst settles,
    // while its listing is on its way, or after; then one loses its server with a listing due.
    for (int round = 0; round < 12; ++round) {
        {
            // The enumerator is released at the end of this block while the client stays
            // registered, so the leak check passes and the old backend goes with a client still on
            // its list.
            const ComPtr<IMMDeviceEnumerator> enumerator = Enumerator();
            ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(&client), S_OK);
        }
        // Alternates so that every round is a real change of default. The last round, 11, leaves
        // "speakers", which makes "mono" a change again after the loop.
        rig->MakeDefault(round % 2 == 0 ? "mono" : "speakers");
        // From 0 to 44 ms in steps of 4, to meet the backend at different stages of handling the
        // change.
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 4));
        fake::ExpectNoLeaks(rig->Audio());
        Server().RenewBackend();
        // The backend has gone without the client being unregistered, and must have given back its
        // reference all the same.
        EXPECT_EQ(client.References(), 1u) << "round " << round;
    }
    const ComPtr<IMMDeviceEnumerator> enumerator = Enumerator();
    ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(&client), S_OK);
    // Drops what the rounds above left in the client, so that the events below all belong to the
    // loss.
    client.Take();
    rig->MakeDefault("mono");
    // Follows the change of default with no pause, so the server is lost while the listing for it
    // may still be due.
    Server().KillServer();
    // Whatever the listing told before the loss, the loss is told last.
    ASSERT_TRUE(client.AwaitCount(2));
    rig->Audio().WaitForDeliveries();
    std::this_thread::sleep_for(100ms);
    const auto events = client.Take();
    // The loss alone makes five: two endpoints not present and three roles without a default. The
    // change to "mono" may add its own before them, depending on timing.
    ASSERT_GE(events.size(), 5u);
    // Only the end is fixed: were the listing told after the loss, a client would be left
    // believing in a default that is gone.
    EXPECT_THAT(std::vector<fake::EndpointEvent>(events.end() - 3, events.end()),
                ::testing::ElementsAreArray(fake::EndpointEvent::NoDefaults(eRender)));
    ASSERT_EQ(enumerator->UnregisterEndpointNotificationCallback(&client), S_OK);
}

// The fake is left out: it has no server to kill or restart, and Server() would cast its rig to
// the wrong type.
INSTANTIATE_TEST_SUITE_P(Servers, ServerContractTest,
                         ::testing::Values(Backend::PulseAudio, Backend::PipeWire),
                         [](const auto& param) { return NameOf(param.param); });

} // namespace
