// The libpulse source behind the Core Audio layer's COM objects: it keeps the model a mirror of the server.
//
// Locks: the main loop's lock, then the model's mutex, never the other way round. The COM objects call in
// without the model's mutex; libpulse calls back on the main loop's thread with its lock held. The
// connection (connection.h) alone makes, drops and decides the loss of the server's connection.
#include "platform/pulse/pulse_audio.h"

#include "platform/coreaudio/model.h"
#include "platform/posix/com_registry.h"
#include "platform/pulse/connection.h"
#include "platform/pulse/mapping.h"
#include "platform/pulse/process_identity.h"

#include <pulse/pulseaudio.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace pulse {

namespace {

using coreaudio::DeviceData;
using coreaudio::Model;
using coreaudio::Notification;
using coreaudio::SessionData;
using ClientMap = std::unordered_map<std::uint32_t, Properties>;

// Two raw volumes this close are the same level: PipeWire keeps volumes as floats and may round.
constexpr pa_volume_t kVolumeSlack = 64;

// How long the first of a burst of device events waits for the rest before the devices are listed again:
// a sink's coming or going is a burst of sink, source and server events within about 2 ms, on PulseAudio
// and on PipeWire alike.
constexpr pa_usec_t kEventSettle = 30 * PA_USEC_PER_MSEC;

// libpulse leaves optional strings null, and constructing a std::string from null is undefined.
std::string Text(const char* text)
{
    return text != nullptr ? std::string(text) : std::string();
}

// A template because sink and source infos have the same field names but unrelated types.
// Everything is copied, since libpulse's structure is valid only during the callback. The monitor
// flag keeps its default here; the source listing sets it.
template <class Info> EndpointFacts EndpointOf(const Info& info)
{
    EndpointFacts facts;
    facts.index = info.index;
    facts.name = Text(info.name);
    facts.description = Text(info.description);
    facts.driver = Text(info.driver);
    facts.card = info.card;
    facts.properties = PropertiesOf(info.proplist);
    facts.map = info.channel_map;
    // Recorded apart from the active port because a device can have ports with none of them
    // selected; EndpointState treats that case as active.
    facts.hasPorts = info.n_ports > 0;
    if (info.active_port != nullptr) {
        facts.hasActivePort = true;
        facts.available = static_cast<pa_port_available_t>(info.active_port->available);
        facts.portName = Text(info.active_port->name);
        facts.portDescription = Text(info.active_port->description);
    }
    return facts;
}

// `described` false leaves the properties out: what a list tells of a stream the mirror has already.
InputFacts InputOf(const pa_sink_input_info& info, bool described = true)
{
    InputFacts facts;
    facts.index = info.index;
    facts.sink = info.sink;
    facts.client = info.client;
    if (described)
        facts.properties = PropertiesOf(info.proplist);
    facts.described = described;
    facts.volume = info.volume;
    facts.corked = info.corked != 0;
    facts.muted = info.mute != 0;
    return facts;
}

// Channel counts must agree before values are compared. A difference of 64 still matches and 65
// does not.
bool SameVolume(const pa_cvolume& a, const pa_cvolume& b)
{
    if (a.channels != b.channels)
        return false;
    for (unsigned i = 0; i < a.channels; ++i) {
        // The values are unsigned, so the smaller is taken from the larger; the other way round
        // would wrap to a huge number.
        const pa_volume_t difference =
            a.values[i] > b.values[i] ? a.values[i] - b.values[i] : b.values[i] - a.values[i];
        if (difference > kVolumeSlack)
            return false;
    }
    return true;
}

std::string HostName()
{
    // Zero-filled and passed with one byte less than its size, so the text is terminated even if
    // gethostname truncates it without writing a terminator.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

std::optional<GUID> ContextOf(LPCGUID context)
{
    return context != nullptr ? std::optional<GUID>(*context) : std::nullopt;
}

class PulseSource final : public coreaudio::Source, private ConnectionObserver
{
public:
    explicit PulseSource(Model& state) : model(state), hostName(HostName()), connection(*this) {}

    ~PulseSource() override { connection.Shutdown(); }

    HRESULT SyncDevices() override
    {
        return Call(
            [&](const ContextRef& c, Clock::time_point deadline) { return SyncDevicesLocked(c, deadline); });
    }

    // The server's streams from a list, not from the subscription alone: its events may reach us after
    // another client has seen a stream (PipeWire sends them from its own loop). One list answers one
    // enumeration of each endpoint, so a collection over several endpoints lists once: it is listed again
    // when this endpoint was enumerated from it already, when it is older than kListingReuse, or when a
    // stream's event is still being read.
    HRESULT SyncSessions(DeviceData& device) override
    {
        return Call([&](const ContextRef& c, Clock::time_point deadline) -> HRESULT {
            bool primed = false;
            {
                std::lock_guard lock(model.mutex);
                primed = devicesFresh && sessionsPrimed;
            }
            const bool fresh = primed && eventReadTimes.empty() &&
                               Clock::now() - inputsListedAt < kListingReuse &&
                               std::find(enumerated.begin(), enumerated.end(), &device) == enumerated.end();
            if (!fresh) {
                const HRESULT hr = primed ? ListInputsLocked(c, deadline) : SyncDevicesLocked(c, deadline);
                if (FAILED(hr))
                    return hr;
            }
            enumerated.push_back(&device);
            std::lock_guard lock(model.mutex);
            return device.state == DEVICE_STATE_NOTPRESENT ? AUDCLNT_E_DEVICE_INVALIDATED : S_OK;
        });
    }

    // The mirror answers while the server's last word on the stream (a list or a read, a write's too, asked
    // for less than kListingReuse ago) is in it: it is what a read then would have said, with every change
    // told since. A read for the stream's event on its way is waited for instead of asking again. Otherwise
    // the stream is read.
    HRESULT SyncSession(SessionData& session) override
    {
        return Call([&](const ContextRef& c, Clock::time_point deadline) -> HRESULT {
            std::uint32_t index = 0;
            const Clock::time_point sent = Clock::now();
            const auto answered = [&]() -> std::optional<HRESULT> {
                std::lock_guard lock(model.mutex);
                if (session.gone)
                    return S_OK; // the caller answers for a session that has gone
                const auto found = sessionsByIndex.find(session.key);
                if (found != sessionsByIndex.end() && found->second.readsDue == 0 &&
                    sent - found->second.confirmed < kListingReuse)
                    return S_OK;
                return std::nullopt;
            };
            bool reading = false;
            {
                std::lock_guard lock(model.mutex);
                index = session.key;
                const auto found = sessionsByIndex.find(index);
                reading = found != sessionsByIndex.end() && found->second.readsDue > 0;
            }
            if (reading) {
                // Only those sent by now: a stream that keeps changing does not keep this call waiting.
                const std::uint64_t target = eventReadsSent;
                const HRESULT hr = connection.Wait(deadline, WSTR("stream event reads"), [&] {
                    return eventReadsAnswered >= target || !c.Ready();
                });
                if (FAILED(hr))
                    return hr;
                if (!c.Ready())
                    return AUDCLNT_E_SERVICE_NOT_RUNNING; // lost meanwhile: its sessions went with it
            }
            if (const std::optional<HRESULT> hr = answered())
                return *hr;
            struct Request
            {
                PulseSource* self;
                bool done = false;
                int error = 0;
                std::optional<InputFacts> facts = {};
            } request{this};
            Operation op(pa_context_get_sink_input_info(
                c.get(), index,
                [](pa_context* cc, const pa_sink_input_info* info, int eol, void* data) {
                    auto& r = *static_cast<Request*>(data);
                    try {
                        if (info != nullptr)
                            r.facts = InputOf(*info);
                    } catch (...) {
                    }
                    if (eol < 0)
                        r.error = pa_context_errno(cc);
                    if (eol != 0) {
                        r.done = true;
                        r.self->connection.Wake();
                    }
                },
                &request));
            const HRESULT hr = connection.Finish(c, std::move(op), WSTR("sink input info"), deadline,
                                                 [&] { return request.done; });
            if (FAILED(hr))
                return hr;
            if (request.error != 0)
                TraceRefused(WSTR("sink input info"), request.error);
            std::lock_guard lock(model.mutex);
            if (request.facts)
                ApplyInput(*request.facts, true, sent);
            else if (!session.gone)
                MarkGone(session, DisconnectReasonSessionDisconnected);
            return S_OK;
        });
    }

    HRESULT WriteChannelVolumes(SessionData& session, UINT32 channel, std::vector<float> levels,
                                LPCGUID eventContext) override
    {
        return WriteVolume(
            session,
            [channel, levels = std::move(levels)](const pa_cvolume& current) {
                return WithChannelLevels(current, channel, levels);
            },
            eventContext);
    }

    HRESULT WriteMasterVolume(SessionData& session, float level, LPCGUID eventContext) override
    {
        return WriteVolume(
            session, [level](const pa_cvolume& current) { return WithMaster(current, level); }, eventContext);
    }

    HRESULT WriteMute(SessionData& session, bool mute, LPCGUID eventContext) override
    {
        return Call([&](const ContextRef& c, Clock::time_point deadline) -> HRESULT {
            struct Request
            {
                PulseSource* self;
                std::uint32_t index = 0;
                bool mute = false;
                std::optional<GUID> eventContext = {};
                bool done = false;
                bool success = false;
                int error = 0;
            } request{this, 0, mute, ContextOf(eventContext)};
            {
                std::lock_guard lock(model.mutex);
                if (session.gone)
                    return AUDCLNT_E_DEVICE_INVALIDATED;
                request.index = session.key;
            }
            Operation op(pa_context_set_sink_input_mute(
                c.get(), request.index, mute ? 1 : 0,
                [](pa_context* cc, int success, void* data) {
                    auto& r = *static_cast<Request*>(data);
                    r.success = success != 0;
                    r.error = success != 0 ? 0 : pa_context_errno(cc);
                    if (r.success)
                        r.self->MirrorWrite(r.index, std::nullopt, r.mute, r.eventContext);
                    r.done = true;
                    r.self->connection.Wake();
                },
                &request));
            const HRESULT hr = connection.Finish(c, std::move(op), WSTR("set sink input mute"), deadline,
                                                 [&] { return request.done; });
            if (FAILED(hr))
                return hr;
            if (!request.success)
                TraceRefused(WSTR("set sink input mute"), request.error);
            return request.success ? S_OK : FromPulseError(request.error);
        });
    }

    void Reconnect() override { connection.Reconnect(); }

    // The connection and its subscription, nothing listed: what the server has is asked for by the
    // calls that need it, when they need it.
    void Connect() override
    {
        Call([](const ContextRef&, Clock::time_point) { return S_OK; });
    }

    void Shutdown() override
    {
        {
            std::lock_guard lock(model.mutex);
            shuttingDown = true; // the endpoints' end with the connection is not news for endpoint clients
        }
        connection.Shutdown();
    }

    std::shared_ptr<const std::atomic<unsigned>> EventListings() const noexcept { return eventListings; }

private:
    // The model's own record of a stream it mirrors, with the raw volume last known for it.
    struct Mirrored
    {
        SessionData* session;
        pa_cvolume volume;
        // When the newest list or read (an event's too) that told its state was asked for, and how many
        // reads for its events are on their way.
        Clock::time_point confirmed = {};
        unsigned readsDue = 0;
    };

    // Runs body with the main loop's lock held and the call's own reference to a ready connection, within
    // the bound. A wait that reaches its deadline loses the connection for every caller.
    template <class Body> HRESULT Call(Body&& body)
    {
        if (!connection.Usable())
            return AUDCLNT_E_SERVICE_NOT_RUNNING;
        if (connection.InLoopThread())
            return E_UNEXPECTED; // a call from inside a libpulse callback would deadlock
        const auto deadline = Clock::now() + kServerBound;
        try {
            Connection::Lock lock(connection);
            ContextRef context;
            HRESULT hr = connection.Acquire(deadline, context);
            if (SUCCEEDED(hr))
                hr = body(context, deadline);
            if (hr == kTimedOut) {
                connection.Lose();
                hr = AUDCLNT_E_SERVICE_NOT_RUNNING;
            }
            return hr;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

    // --- ConnectionObserver: main loop's lock held.

    void OnConnected() noexcept override
    {
        // The reads of an old connection were cancelled with it.
        eventReadTimes.clear();
        eventReadsAnswered = eventReadsSent;
        try {
            std::lock_guard lock(model.mutex);
            devicesFresh = false;
            sessionsPrimed = false;
        } catch (...) {
        }
    }

    void OnLost() noexcept override
    {
        StopRelisting();
        try {
            std::lock_guard lock(model.mutex);
            LoseSessions();
            LoseDevices();
            ++model.systemLosses;
        } catch (...) {
        }
    }

    void OnSubscription(pa_context* c, pa_subscription_event_type_t type,
                        std::uint32_t index) noexcept override
    {
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        try {
            if (facility == PA_SUBSCRIPTION_EVENT_CLIENT) {
                if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
                    std::lock_guard lock(model.mutex);
                    clients.erase(index);
                } else {
                    // Runs on by itself: its answer reaches only the source, which ends the connection first.
                    Operation(pa_context_get_client_info(c, index, &PulseSource::OnEventClient, this))
                        .LetRun();
                }
                return;
            }
            if (facility != PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
                bool watched = false;
                {
                    std::lock_guard lock(model.mutex);
                    devicesFresh = false;
                    watched = !model.endpointClients.empty() && !shuttingDown;
                }
                // Endpoint clients hear of it without asking: the devices are listed again here.
                if (watched)
                    Relist(c);
                return;
            }
            if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
                std::lock_guard lock(model.mutex);
                const auto found = sessionsByIndex.find(index);
                if (found != sessionsByIndex.end())
                    MarkGone(*found->second.session, DisconnectReasonSessionDisconnected);
                return;
            }
            eventReadTimes.push_back(Clock::now());
            Operation read(pa_context_get_sink_input_info(c, index, &PulseSource::OnEventInput, this));
            const bool sent = static_cast<bool>(read);
            if (sent) {
                ++eventReadsSent;
                read.LetRun(); // answered into the source alone, which ends the connection first
            } else {
                eventReadTimes.pop_back();
            }
            std::lock_guard lock(model.mutex);
            if (const auto found = sessionsByIndex.find(index); found != sessionsByIndex.end()) {
                if (sent)
                    ++found->second.readsDue;
                else
                    found->second.confirmed = {}; // not read: the next read of it asks the server
            }
        } catch (...) {
            // Out of memory: this change is not mirrored; the next full sync brings it in.
            try {
                std::lock_guard lock(model.mutex);
                devicesFresh = false;
                if (const auto found = sessionsByIndex.find(index); found != sessionsByIndex.end())
                    found->second.confirmed = {};
            } catch (...) {
            }
        }
    }

    static void OnEventInput(pa_context*, const pa_sink_input_info* info, int eol, void* data)
    {
        auto* self = static_cast<PulseSource*>(data);
        try {
            if (info != nullptr) {
                const InputFacts facts = InputOf(*info);
                std::lock_guard lock(self->model.mutex);
                if (const auto found = self->sessionsByIndex.find(facts.index);
                    found != self->sessionsByIndex.end() && found->second.readsDue > 0)
                    --found->second.readsDue;
                // The replies come in the order asked: this is the oldest read on its way.
                if (self->sessionsPrimed)
                    self->ApplyInput(facts, true,
                                     self->eventReadTimes.empty()
                                         ? std::nullopt
                                         : std::optional(self->eventReadTimes.front()));
            }
        } catch (...) {
            std::lock_guard lock(self->model.mutex);
            self->devicesFresh = false;
        }
        if (eol != 0) {
            if (!self->eventReadTimes.empty())
                self->eventReadTimes.pop_front();
            ++self->eventReadsAnswered;
            self->connection.Wake();
        }
    }

    // A client's properties arrive before those of its streams: its event came first, and the replies
    // keep the order of the requests.
    static void OnEventClient(pa_context*, const pa_client_info* info, int, void* data)
    {
        auto* self = static_cast<PulseSource*>(data);
        if (info == nullptr)
            return;
        try {
            Properties properties = PropertiesOf(info->proplist);
            std::lock_guard lock(self->model.mutex);
            self->clients[info->index] = std::move(properties);
        } catch (...) {
            // Out of memory: a stream of this client that needs its process id stays unidentified.
        }
    }

    // Main loop's lock held.
    void LoseSessions()
    {
        std::vector<SessionData*> live;
        for (const auto& entry : sessionsByIndex)
            live.push_back(entry.second.session);
        for (SessionData* session : live)
            MarkGone(*session, DisconnectReasonServerShutdown);
        sessionsByIndex.clear();
        clients.clear();
        devicesFresh = false;
        sessionsPrimed = false;
    }

    // Model's mutex held. Every endpoint the server had is gone for us with the connection; a listing of
    // the next one brings back what it has.
    void LoseDevices()
    {
        const auto before = shuttingDown ? std::nullopt : model.ViewEndpoints();
        for (const auto& device : model.devices) {
            device->state = DEVICE_STATE_NOTPRESENT;
            device->key = PA_INVALID_INDEX;
        }
        model.NotifyEndpointChanges(before);
    }

    // One list of the server's, each entry given to take on the main loop's thread: E_FAIL when it could
    // not be read whole (take ran out of memory, or the server ended the list with an error).
    template <class Info, class Take>
    HRESULT ListLocked(const ContextRef& c, Clock::time_point deadline, const WCHAR* request,
                       pa_operation* (*start)(pa_context*, void (*)(pa_context*, const Info*, int, void*),
                                              void*),
                       Take take)
    {
        struct List
        {
            PulseSource* self;
            Take* take;
            bool done = false;
            bool failed = false;
            int error = 0;
        } list{this, &take};
        Operation op(start(
            c.get(),
            [](pa_context* cc, const Info* info, int eol, void* data) {
                auto& l = *static_cast<List*>(data);
                try {
                    if (info != nullptr)
                        (*l.take)(*info);
                } catch (...) {
                    l.failed = true;
                }
                if (eol < 0)
                    l.error = pa_context_errno(cc);
                if (eol != 0) {
                    l.failed = l.failed || eol < 0;
                    l.done = true;
                    l.self->connection.Wake();
                }
            },
            &list));
        const HRESULT hr = connection.Finish(c, std::move(op), request, deadline, [&] { return list.done; });
        if (FAILED(hr))
            return hr;
        if (list.error != 0)
            TraceRefused(request, list.error);
        return list.failed ? E_FAIL : S_OK;
    }

    HRESULT ListInputsLocked(const ContextRef& c, Clock::time_point deadline)
    {
        std::vector<InputFacts> inputs;
        const std::uint64_t sequence = ++listingsSent;
        const Clock::time_point sent = Clock::now();
        HRESULT hr = ListLocked<pa_sink_input_info>(c, deadline, WSTR("sink input list"),
                                                    &pa_context_get_sink_input_info_list,
                                                    [&](const pa_sink_input_info& info) {
                                                        // The properties of a stream already mirrored would
                                                        // make nothing: they are read once.
                                                        bool mirrored = false;
                                                        {
                                                            std::lock_guard lock(model.mutex);
                                                            mirrored = sessionsByIndex.contains(info.index);
                                                        }
                                                        inputs.push_back(InputOf(info, !mirrored));
                                                    });
        if (FAILED(hr))
            return hr;
        bool unknownClient = false;
        {
            std::lock_guard lock(model.mutex);
            unknownClient = std::any_of(inputs.begin(), inputs.end(), [&](const InputFacts& input) {
                return input.described && !sessionsByIndex.contains(input.index) &&
                       NeedsClientProcess(input.properties) && input.client != PA_INVALID_INDEX &&
                       !clients.contains(input.client);
            });
        }
        // A stream of a client we have not heard of yet (its event may still be on its way): one more
        // round trip, only then.
        if (unknownClient) {
            hr = ListClientsLocked(c, deadline);
            if (FAILED(hr))
                return hr;
        }
        std::lock_guard lock(model.mutex);
        if (sequence > inputsListing) {
            ApplyAllInputs(inputs, sent);
            TookInputs(sequence, sent);
        }
        return S_OK;
    }

    HRESULT ListClientsLocked(const ContextRef& c, Clock::time_point deadline)
    {
        ClientMap listed;
        const HRESULT hr = ListLocked<pa_client_info>(
            c, deadline, WSTR("client list"), &pa_context_get_client_info_list,
            [&](const pa_client_info& info) { listed[info.index] = PropertiesOf(info.proplist); });
        if (FAILED(hr))
            return hr;
        std::lock_guard lock(model.mutex);
        clients = std::move(listed);
        return S_OK;
    }

    // The pipelined lists that bring devices, cards, defaults, streams and clients up to date in one
    // round trip: server info, sinks, sources, cards, sink inputs and clients. The callbacks run on the main
    // loop's thread; the lists live until their last answer or until their operations are cancelled.
    struct DeviceLists
    {
        PulseSource* self;
        std::uint64_t sequence = 0;
        bool relisting = false; // made for the server's events: the last answer applies it
        Clock::time_point sent = {};
        int open = 6;
        bool failed = false;
        // The server info has been answered: an event from here on may tell of a change the lists miss.
        bool answered = false;
        std::string defaultSink = {};
        std::string defaultSource = {};
        std::vector<EndpointFacts> sinks = {};
        std::vector<EndpointFacts> sources = {};
        std::vector<CardFacts> cards = {};
        std::vector<InputFacts> inputs = {};
        ClientMap clients = {};
        pa_context* context = nullptr; // the one they were sent on
        // Last: let go first, so no callback reaches the lists once they go.
        std::array<Operation, 6> ops{};

        void End(int eol, const WCHAR* request)
        {
            if (eol < 0) {
                failed = true;
                TraceRefused(request, pa_context_errno(context));
            }
            --open;
            self->connection.Wake();
            if (open == 0 && relisting)
                self->Relisted(); // lets these lists go: nothing of them is touched after
        }
    };

    // Main loop's lock held. False when a request could not be sent; the caller lets go of those that were.
    static bool SendDeviceLists(pa_context* c, DeviceLists& lists)
    {
        lists.context = c;
        lists.ops[0] = Operation(pa_context_get_server_info(
            c,
            [](pa_context*, const pa_server_info* info, void* data) {
                auto& l = *static_cast<DeviceLists*>(data);
                try {
                    if (info != nullptr) {
                        l.defaultSink = Text(info->default_sink_name);
                        l.defaultSource = Text(info->default_source_name);
                    }
                } catch (...) {
                    l.failed = true;
                }
                l.answered = true;
                l.End(1, WSTR("server info"));
            },
            &lists));
        lists.ops[1] = Operation(pa_context_get_sink_info_list(
            c,
            [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                auto& l = *static_cast<DeviceLists*>(data);
                try {
                    if (info != nullptr)
                        l.sinks.push_back(EndpointOf(*info));
                } catch (...) {
                    l.failed = true;
                }
                if (eol != 0)
                    l.End(eol, WSTR("sink list"));
            },
            &lists));
        lists.ops[2] = Operation(pa_context_get_source_info_list(
            c,
            [](pa_context*, const pa_source_info* info, int eol, void* data) {
                auto& l = *static_cast<DeviceLists*>(data);
                try {
                    if (info != nullptr) {
                        l.sources.push_back(EndpointOf(*info));
                        l.sources.back().monitor = info->monitor_of_sink != PA_INVALID_INDEX;
                    }
                } catch (...) {
                    l.failed = true;
                }
                if (eol != 0)
                    l.End(eol, WSTR("source list"));
            },
            &lists));
        lists.ops[3] = Operation(pa_context_get_card_info_list(
            c,
            [](pa_context*, const pa_card_info* info, int eol, void* data) {
                auto& l = *static_cast<DeviceLists*>(data);
                try {
                    if (info != nullptr) {
                        CardFacts card;
                        card.index = info->index;
                        card.name = Text(info->name);
                        card.properties = PropertiesOf(info->proplist);
                        if (info->active_profile2 != nullptr)
                            card.activeProfile = Text(info->active_profile2->name);
                        l.cards.push_back(std::move(card));
                    }
                } catch (...) {
                    l.failed = true;
                }
                if (eol != 0)
                    l.End(eol, WSTR("card list"));
            },
            &lists));
        lists.ops[4] = Operation(pa_context_get_sink_input_info_list(
            c,
            [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
                auto& l = *static_cast<DeviceLists*>(data);
                try {
                    if (info != nullptr)
                        l.inputs.push_back(InputOf(*info));
                } catch (...) {
                    l.failed = true;
                }
                if (eol != 0)
                    l.End(eol, WSTR("sink input list"));
            },
            &lists));
        lists.ops[5] = Operation(pa_context_get_client_info_list(
            c,
            [](pa_context*, const pa_client_info* info, int eol, void* data) {
                auto& l = *static_cast<DeviceLists*>(data);
                try {
                    if (info != nullptr)
                        l.clients[info->index] = PropertiesOf(info->proplist);
                } catch (...) {
                    l.failed = true;
                }
                if (eol != 0)
                    l.End(eol, WSTR("client list"));
            },
            &lists));
        return std::all_of(lists.ops.begin(), lists.ops.end(), [](const Operation& op) { return bool(op); });
    }

    // Main loop's lock held. Those not answered are cancelled: no callback reaches the lists after this.
    static void LetGoOfOperations(DeviceLists& lists) noexcept
    {
        for (Operation& op : lists.ops)
            op.reset();
    }

    HRESULT SyncDevicesLocked(const ContextRef& c, Clock::time_point deadline)
    {
        {
            std::lock_guard lock(model.mutex);
            if (devicesFresh && sessionsPrimed)
                return S_OK;
            devicesFresh = true; // an event from now on makes it stale again
        }
        DeviceLists lists{this};
        lists.sequence = ++listingsSent;
        lists.sent = Clock::now();
        HRESULT hr = SendDeviceLists(c.get(), lists) ? S_OK : AUDCLNT_E_SERVICE_NOT_RUNNING;
        if (SUCCEEDED(hr)) {
            hr = connection.Wait(deadline, WSTR("device lists"),
                                 [&] { return lists.open == 0 || !c.Ready(); });
            if (SUCCEEDED(hr) && lists.open != 0)
                hr = AUDCLNT_E_SERVICE_NOT_RUNNING;
        }
        LetGoOfOperations(lists);
        std::lock_guard lock(model.mutex);
        if (FAILED(hr) || lists.failed) {
            devicesFresh = false;
            return FAILED(hr) ? hr : E_FAIL;
        }
        ApplyLists(lists);
        return S_OK;
    }

    // Main loop's lock and the model's mutex held. The server answers in the order asked, so lists sent
    // later know more: ones older than what the model has already taken are left out.
    void ApplyLists(DeviceLists& lists)
    {
        if (lists.sequence > devicesListing) {
            ApplyDevices(lists.defaultSink, lists.defaultSource, lists.sinks, lists.sources, lists.cards);
            devicesListing = lists.sequence;
        }
        if (lists.sequence > inputsListing) {
            clients = std::move(lists.clients);
            ApplyAllInputs(lists.inputs, lists.sent);
            TookInputs(lists.sequence, lists.sent);
        }
    }

    // Main loop's lock held: the model has taken the sink inputs of a list sent at `sent`.
    void TookInputs(std::uint64_t sequence, Clock::time_point sent)
    {
        inputsListing = sequence;
        inputsListedAt = sent;
        enumerated.clear();
    }

    // --- listing again after the server's events, while endpoint clients are registered. All with the
    // main loop's lock held, mostly on its thread: nothing here waits.

    // A sink, source, card or server event: the devices are listed once the burst it starts has passed,
    // or once more after the listing under way when it may miss this change.
    void Relist(pa_context* c) noexcept
    {
        switch (relisting) {
        case Relisting::Idle:
            settleTimer =
                TimeEvent(connection.Api(), pa_context_rttime_new(c, pa_rtclock_now() + kEventSettle,
                                                                  &PulseSource::OnSettled, this));
            if (!settleTimer)
                return; // out of memory: the next event or call lists them
            relistContext = ContextRef(c);
            relisting = Relisting::Settling;
            return;
        case Relisting::Settling:
            return;
        case Relisting::Listing:
            relistAgain = relistAgain || relistLists->answered;
            return;
        }
    }

    static void OnSettled(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data)
    {
        auto& self = *static_cast<PulseSource*>(data);
        self.settleTimer.reset(); // a fired timer stays made until it is freed
        self.SendRelisting();
    }

    void SendRelisting() noexcept
    {
        try {
            auto lists = std::make_unique<DeviceLists>(DeviceLists{this});
            lists->sequence = ++listingsSent;
            lists->sent = Clock::now();
            lists->relisting = true;
            if (relistContext.Ready() && SendDeviceLists(relistContext.get(), *lists)) {
                relistLists = std::move(lists);
                relisting = Relisting::Listing;
                eventListings->fetch_add(1, std::memory_order_relaxed);
                return;
            }
            LetGoOfOperations(*lists);
        } catch (const std::bad_alloc&) {
        }
        // Not sent: the devices stay stale until the next event or call.
        relisting = Relisting::Idle;
        relistContext = ContextRef();
    }

    // From the last answer of the listing under way.
    void Relisted() noexcept
    {
        const std::unique_ptr<DeviceLists> lists = std::move(relistLists);
        // All answered, the last from the callback this runs in: nothing to cancel.
        for (Operation& op : lists->ops)
            op.LetRun();
        relisting = Relisting::Idle;
        const bool again = relistAgain;
        relistAgain = false;
        try {
            std::lock_guard lock(model.mutex);
            if (lists->failed) {
                devicesFresh = false;
            } else {
                ApplyLists(*lists);
                // An event before the server info's answer is in the lists too.
                if (!again)
                    devicesFresh = true;
            }
        } catch (...) {
            // Out of memory: what the lists brought is lost; the next event or call lists again.
        }
        if (again)
            Relist(relistContext.get());
        if (relisting == Relisting::Idle)
            relistContext = ContextRef();
    }

    // The connection is lost or stopped: nothing of a listing may run after this.
    void StopRelisting() noexcept
    {
        settleTimer.reset();
        if (relistLists) {
            LetGoOfOperations(*relistLists);
            relistLists.reset();
        }
        relisting = Relisting::Idle;
        relistAgain = false;
        relistContext = ContextRef();
    }

    // One round trip: the new volume is worked out from the mirror's, which the subscription keeps, and
    // its set goes right behind a read of the stream. The server answers in the order asked, so the read
    // tells the level the set met; when it is not the mirror's (another client's change whose event has not
    // reached us yet), the read's callback sends the set again worked out from it, at once. A stream the
    // mirror has no level for is set from the read's callback only.
    template <class Compute> HRESULT WriteVolume(SessionData& session, Compute compute, LPCGUID eventContext)
    {
        return Call([&](const ContextRef& c, Clock::time_point deadline) -> HRESULT {
            struct Request
            {
                PulseSource* self;
                std::uint32_t index = 0;
                std::function<pa_cvolume(const pa_cvolume&)> compute = {};
                std::optional<GUID> eventContext = {};
                std::optional<pa_cvolume> mirrored = {};
                Clock::time_point readSent = {};
                // The sets sent, in order: the server answers them in that order.
                std::array<pa_cvolume, 2> sent = {};
                std::array<Operation, 3> ops{}; // the read, then the sets
                std::size_t setsSent = 0;
                std::size_t setsAnswered = 0;
                std::optional<pa_cvolume> written = {}; // by the last set that succeeded
                bool found = false;
                bool infoDone = false;
                bool success = false; // of the last set answered
                int error = 0;
                // Why the read's callback could not send its set (PA_ERR_INTERNAL: out of memory); 0 if it
                // sent it or had none to send.
                int unsent = 0;

                bool Done() const noexcept { return infoDone && setsAnswered == setsSent; }

                // Any thread, main loop's lock held. False when libpulse could not send it.
                bool Send(pa_context* cc, const pa_cvolume& volume)
                {
                    const std::size_t n = setsSent;
                    sent[n] = volume;
                    ops[1 + n] = Operation(pa_context_set_sink_input_volume(
                        cc, index, &sent[n],
                        [](pa_context* ccc, int ok, void* d) {
                            auto& r = *static_cast<Request*>(d);
                            r.success = ok != 0;
                            r.error = ok != 0 ? 0 : pa_context_errno(ccc);
                            if (!r.success)
                                TraceRefused(WSTR("set sink input volume"), r.error);
                            if (r.success)
                                r.written = r.sent[r.setsAnswered];
                            ++r.setsAnswered;
                            // Before any later event of the stream is read: the next change of another
                            // client is a change against what we wrote.
                            if (r.Done() && r.written)
                                r.self->MirrorWrite(r.index, *r.written, std::nullopt, r.eventContext);
                            r.self->connection.Wake();
                        },
                        this));
                    if (!ops[1 + n]) {
                        TraceRefused(WSTR("set sink input volume"), pa_context_errno(cc));
                        return false;
                    }
                    ++setsSent;
                    return true;
                }
            } request{this};
            {
                std::lock_guard lock(model.mutex);
                if (session.gone)
                    return AUDCLNT_E_DEVICE_INVALIDATED;
                request.index = session.key;
                const auto found = sessionsByIndex.find(session.key);
                if (found != sessionsByIndex.end())
                    request.mirrored = found->second.volume;
            }
            request.compute = compute;
            request.eventContext = ContextOf(eventContext);
            const std::optional<pa_cvolume> first =
                request.mirrored ? std::optional<pa_cvolume>(compute(*request.mirrored)) : std::nullopt;
            request.readSent = Clock::now();
            request.ops[0] = Operation(pa_context_get_sink_input_info(
                c.get(), request.index,
                [](pa_context* cc, const pa_sink_input_info* info, int eol, void* data) {
                    auto& r = *static_cast<Request*>(data);
                    if (info != nullptr && !r.found) {
                        r.found = true;
                        if (r.mirrored && SameVolume(*r.mirrored, info->volume))
                            r.self->ConfirmMirror(*info, r.readSent);
                        else {
                            try {
                                if (!r.Send(cc, r.compute(info->volume)))
                                    r.unsent =
                                        pa_context_errno(cc) != 0 ? pa_context_errno(cc) : PA_ERR_UNKNOWN;
                            } catch (...) {
                                r.unsent = PA_ERR_INTERNAL;
                            }
                        }
                    }
                    if (eol < 0 && !r.found)
                        r.error = pa_context_errno(cc);
                    if (eol != 0) {
                        r.infoDone = true;
                        r.self->connection.Wake();
                    }
                },
                &request));
            if (!request.ops[0]) {
                TraceRefused(WSTR("sink input info"), pa_context_errno(c.get()));
                return FromPulseError(pa_context_errno(c.get()));
            }
            HRESULT hr = S_OK;
            if (first && !request.Send(c.get(), *first))
                hr = FromPulseError(pa_context_errno(c.get()));
            if (SUCCEEDED(hr)) {
                hr = connection.Wait(deadline, WSTR("set sink input volume"),
                                     [&] { return request.Done() || !c.Ready(); });
                if (SUCCEEDED(hr) && !request.Done())
                    hr = AUDCLNT_E_SERVICE_NOT_RUNNING;
            }
            // Cancelled unless answered: no callback may reach the request on this stack after this.
            for (Operation& op : request.ops)
                op.reset();
            if (FAILED(hr))
                return hr;
            if (!request.found) {
                if (request.error != 0)
                    TraceRefused(WSTR("sink input info"), request.error);
                std::lock_guard lock(model.mutex);
                if (!session.gone)
                    MarkGone(session, DisconnectReasonSessionDisconnected);
                return AUDCLNT_E_DEVICE_INVALIDATED;
            }
            if (request.unsent != 0)
                return request.unsent == PA_ERR_INTERNAL ? E_OUTOFMEMORY : FromPulseError(request.unsent);
            return request.success ? S_OK : FromPulseError(request.error);
        });
    }

    // Main loop's thread, from the reply to our own write: the mirror takes what the server now has, and
    // the change is told with the writer's context, as the platform tells a client's own change.
    void MirrorWrite(std::uint32_t index, const std::optional<pa_cvolume>& volume, std::optional<bool> mute,
                     const std::optional<GUID>& eventContext) noexcept
    {
        try {
            std::lock_guard lock(model.mutex);
            const auto found = sessionsByIndex.find(index);
            if (found == sessionsByIndex.end())
                return;
            Mirrored& mirrored = found->second;
            ApplyVolume(mirrored, volume.value_or(mirrored.volume), mute.value_or(mirrored.session->muted),
                        eventContext);
        } catch (...) {
            // Out of memory: the notification is lost; the mirror's levels stay as they were.
        }
    }

    // Main loop's thread, from the read that goes before a write's set: when it finds the stream as the
    // mirror has it, it is the server's word on the stream as a list's is, and the mirror answers the reads
    // after the write (the set's reply brings the level the write left) within kListingReuse of it.
    void ConfirmMirror(const pa_sink_input_info& info, Clock::time_point sent) noexcept
    {
        try {
            std::lock_guard lock(model.mutex);
            const auto found = sessionsByIndex.find(info.index);
            if (found == sessionsByIndex.end())
                return;
            Mirrored& mirrored = found->second;
            const SessionData& session = *mirrored.session;
            const AudioSessionState state =
                info.corked != 0 ? AudioSessionStateInactive : AudioSessionStateActive;
            if (SameVolume(mirrored.volume, info.volume) && (info.mute != 0) == session.muted &&
                state == session.state)
                mirrored.confirmed = std::max(mirrored.confirmed, sent);
        } catch (...) {
            // The mirror's lock could not be taken: the next read asks the server.
        }
    }

    // --- the mirror; the model's mutex is held for all of these

    DeviceData& DeviceFor(const WString& id, bool endpoint, EDataFlow flow)
    {
        if (DeviceData* found = model.FindDevice(id))
            return *found;
        return model.NewDevice(id, endpoint, flow, DEVICE_STATE_ACTIVE);
    }

    // Overwrites everything the server reports about an endpoint. The card is looked up in the
    // same listing, so index and card belong to the same moment.
    void ApplyEndpoint(DeviceData& device, const EndpointFacts& facts, const std::vector<CardFacts>& cards)
    {
        device.key = facts.index;
        device.state = EndpointState(facts.hasPorts, facts.hasActivePort, facts.available);
        const auto card = std::find_if(cards.begin(), cards.end(),
                                       [&](const CardFacts& c) { return c.index == facts.card; });
        device.properties = EndpointProperties(facts, card != cards.end() ? &*card : nullptr);
        if (card != cards.end()) {
            device.link = DeviceData::Link::Device;
            // Linked by id rather than index. ApplyDevices relies on this later to find the card
            // of an endpoint that is no longer listed.
            device.linkedId = CardDeviceId(card->name);
        } else {
            device.link = DeviceData::Link::Nowhere;
            device.linkedId.clear();
        }
    }

    // Endpoint clients hear what differs from the last listing; the very first one is not news.
    void ApplyDevices(const std::string& defaultSink, const std::string& defaultSource,
                      const std::vector<EndpointFacts>& sinks, const std::vector<EndpointFacts>& sources,
                      const std::vector<CardFacts>& cards)
    {
        const auto before = devicesListed ? model.ViewEndpoints() : std::nullopt;
        std::vector<DeviceData*> seen;
        for (const auto& card : cards) {
            DeviceData& device = DeviceFor(CardDeviceId(card.name), false, eRender);
            device.key = card.index;
            device.state = DEVICE_STATE_ACTIVE;
            device.properties = CardProperties(card);
            seen.push_back(&device);
        }
        auto& defaults = model.defaults;
        for (auto& flow : defaults)
            flow.fill(nullptr);
        for (const auto& sink : sinks) {
            DeviceData& device = DeviceFor(RenderEndpointId(sink.name), true, eRender);
            ApplyEndpoint(device, sink, cards);
            seen.push_back(&device);
            if (sink.name == defaultSink)
                defaults[eRender].fill(&device);
        }
        for (const auto& source : sources) {
            if (source.monitor)
                continue;
            DeviceData& device = DeviceFor(CaptureEndpointId(source.name), true, eCapture);
            ApplyEndpoint(device, source, cards);
            seen.push_back(&device);
            if (source.name == defaultSource)
                defaults[eCapture].fill(&device);
        }
        for (const auto& device : model.devices) {
            if (std::find(seen.begin(), seen.end(), device.get()) != seen.end())
                continue;
            bool cardPresent = false;
            std::string profile;
            for (const auto& card : cards) {
                if (device->link == DeviceData::Link::Device && device->linkedId == CardDeviceId(card.name)) {
                    cardPresent = true;
                    profile = card.activeProfile;
                }
            }
            device->state =
                device->endpoint ? GoneEndpointState(cardPresent, profile) : DEVICE_STATE_NOTPRESENT;
            device->key = PA_INVALID_INDEX;
        }
        model.NotifyEndpointChanges(before);
        devicesListed = true;
    }

    // Translates a stream's sink index into its endpoint. Null means that the sink has not been
    // mirrored.
    DeviceData* SinkDevice(std::uint32_t sinkIndex)
    {
        for (const auto& device : model.devices) {
            if (device->endpoint && device->flow == eRender && device->key == sinkIndex &&
                device->state != DEVICE_STATE_NOTPRESENT)
                return device.get();
        }
        return nullptr;
    }

    // `sent`: when the list was asked for.
    void ApplyAllInputs(const std::vector<InputFacts>& inputs, Clock::time_point sent)
    {
        // Only the very first listing is what was there before anyone asked. After a lost connection
        // every stream is new to the model (the old ones were disconnected with the server), so the
        // first listing of the new connection announces them.
        const bool announce = sessionsPrimed || listedBefore;
        std::vector<SessionData*> stale;
        for (const auto& entry : sessionsByIndex) {
            const std::uint32_t index = entry.first; // clang 14 cannot capture a structured binding
            const bool listed = std::any_of(inputs.begin(), inputs.end(),
                                            [&](const InputFacts& input) { return input.index == index; });
            if (!listed)
                stale.push_back(entry.second.session);
        }
        for (SessionData* session : stale)
            MarkGone(*session, DisconnectReasonSessionDisconnected);
        for (const auto& input : inputs)
            ApplyInput(input, announce, sent);
        sessionsPrimed = true;
        listedBefore = true;
    }

    coreaudio::SessionSetup SpecOf(const InputFacts& input, const WString& endpointId)
    {
        const auto client = clients.find(input.client);
        if (client == clients.end() || !NeedsClientProcess(input.properties))
            return Identified(SessionSetupOf(input, endpointId, hostName), input);
        InputFacts identified = input;
        identified.properties = WithClientProcess(input.properties, client->second);
        return Identified(SessionSetupOf(identified, endpointId, hostName), identified);
    }

    // The pid the client reported, as a process of this machine (or 0): see process_identity.h. Model's
    // mutex held.
    coreaudio::SessionSetup Identified(coreaudio::SessionSetup setup, const InputFacts& input)
    {
        if (namespaceDepth == 0)
            namespaceDepth = OwnNamespaceDepth(); // once: a process never leaves its PID namespace
        const auto binary = input.properties.find(PA_PROP_APPLICATION_PROCESS_BINARY);
        const DWORD here =
            HostProcessId(setup.processId, binary != input.properties.end() ? binary->second : std::string(),
                          namespaceDepth);
        if (here != setup.processId) {
            setup.processId = here;
            setup.instanceId =
                SessionInstanceIdentifier(setup.identifier.value_or(WString()), input.index, here);
        }
        return setup;
    }

    // `confirmed`: when the list or read that brought it was asked for (none: not known).
    void ApplyInput(const InputFacts& input, bool announce, std::optional<Clock::time_point> confirmed)
    {
        DeviceData* device = SinkDevice(input.sink);
        const auto found = sessionsByIndex.find(input.index);
        if (found == sessionsByIndex.end()) {
            if (device == nullptr)
                return; // on a sink we have not mirrored yet: the next full sync brings both in
            if (!input.described)
                return; // mirrored when it was listed, and gone since
            SessionData& session = model.NewSession(*device, SpecOf(input, device->id));
            session.key = input.index;
            sessionsByIndex[input.index] =
                Mirrored{&session, input.volume, confirmed.value_or(Clock::time_point()), 0};
            if (announce)
                model.NotifySessionCreated(*device, session);
            return;
        }
        Mirrored& mirrored = found->second;
        SessionData& session = *mirrored.session;
        if (confirmed)
            mirrored.confirmed = std::max(mirrored.confirmed, *confirmed);
        if (device != nullptr && device != session.device) {
            std::erase(session.device->sessions, &session);
            device->sessions.push_back(&session);
            session.device = device;
        }
        ApplyVolume(mirrored, input.volume, input.muted, std::nullopt);
        const AudioSessionState state = input.corked ? AudioSessionStateInactive : AudioSessionStateActive;
        if (state != session.state) {
            session.state = state;
            model.Notify(session, {.kind = Notification::Kind::State, .state = state});
        }
    }

    // Takes the stream's volume and mute as the server has them now and tells what changed.
    void ApplyVolume(Mirrored& mirrored, const pa_cvolume& volume, bool muted,
                     const std::optional<GUID>& context)
    {
        SessionData& session = *mirrored.session;
        bool masterChanged = false;
        if (!SameVolume(mirrored.volume, volume)) {
            mirrored.volume = volume;
            const Levels levels = ToLevels(volume);
            if (levels.channels != session.volumes) {
                DWORD changed = static_cast<DWORD>(-1);
                unsigned differing = 0;
                for (std::size_t i = 0; i < levels.channels.size() && i < session.volumes.size(); ++i) {
                    if (levels.channels[i] != session.volumes[i]) {
                        changed = static_cast<DWORD>(i);
                        ++differing;
                    }
                }
                if (differing != 1 || levels.channels.size() != session.volumes.size())
                    changed = static_cast<DWORD>(-1);
                session.volumes = levels.channels;
                model.Notify(session, {.kind = Notification::Kind::ChannelVolume,
                                       .levels = session.volumes,
                                       .changedChannel = changed,
                                       .context = context});
            }
            masterChanged = levels.master != session.masterVolume;
            session.masterVolume = levels.master;
        }
        if (masterChanged || muted != session.muted) {
            session.muted = muted;
            model.Notify(session, {.kind = Notification::Kind::SimpleVolume,
                                   .volume = session.masterVolume,
                                   .mute = session.muted ? TRUE : FALSE,
                                   .context = context});
        }
    }

    void MarkGone(SessionData& session, AudioSessionDisconnectReason reason)
    {
        if (session.gone)
            return;
        session.gone = true;
        session.state = AudioSessionStateExpired;
        if (session.device != nullptr)
            std::erase(session.device->sessions, &session);
        sessionsByIndex.erase(session.key);
        model.Notify(session, {.kind = Notification::Kind::Disconnected, .reason = reason});
        model.RetireSession(session); // freed now, or when the last control of it goes
    }

    Model& model;
    const std::string hostName;
    Connection connection;

    // Under the model's mutex.
    bool devicesFresh = false;
    bool sessionsPrimed = false;
    bool listedBefore = false;  // on this or an earlier connection
    bool devicesListed = false; // likewise
    bool shuttingDown = false;
    std::unordered_map<std::uint32_t, Mirrored> sessionsByIndex;
    ClientMap clients;              // each client's properties, by index
    std::size_t namespaceDepth = 0; // ours (OwnNamespaceDepth) once read

    // Under the main loop's lock: each listing's place in the order sent, and those the model has taken.
    std::uint64_t listingsSent = 0;
    std::uint64_t devicesListing = 0;
    std::uint64_t inputsListing = 0;
    // Under the main loop's lock: when the list the model took was sent, the endpoints enumerated from it
    // since, and the reads of streams' events not answered yet.
    Clock::time_point inputsListedAt = {};
    std::vector<const DeviceData*> enumerated;
    // Under the main loop's lock: when each read of a stream's event still on its way was sent, oldest
    // first, and how many such reads were sent and answered on this connection.
    std::deque<Clock::time_point> eventReadTimes;
    std::uint64_t eventReadsSent = 0;
    std::uint64_t eventReadsAnswered = 0;

    // Under the main loop's lock: the listing the server's events call for.
    enum class Relisting
    {
        Idle,
        Settling, // the timer runs
        Listing,  // the lists are on their way
    };
    Relisting relisting = Relisting::Idle;
    bool relistAgain = false; // an event the listing under way may miss
    TimeEvent settleTimer;
    ContextRef relistContext;
    std::unique_ptr<DeviceLists> relistLists;
    const std::shared_ptr<std::atomic<unsigned>> eventListings = std::make_shared<std::atomic<unsigned>>(0);
};

} // namespace

Backend::Backend()
    : audio(std::make_unique<coreaudio::AudioSystem>(
          [this](Model& state) -> std::shared_ptr<coreaudio::Source> {
              auto source = std::make_shared<PulseSource>(state);
              eventListings = source->EventListings();
              return source;
          }))
{}

Backend::~Backend() = default;

unsigned Backend::ListingsAfterEvents() const noexcept
{
    return eventListings->load(std::memory_order_relaxed);
}

} // namespace pulse
