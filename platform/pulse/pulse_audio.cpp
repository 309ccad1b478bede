// The libpulse source behind the fake's COM objects: it keeps the model a mirror of the server.
//
// Locks: the main loop's lock, then the model's mutex, never the other way round. The COM objects call in
// without the model's mutex; libpulse calls back on the main loop's thread with its lock held. Waits drop
// the main loop's lock and sleep on a condition variable of our own, so each one can end at its deadline.
#include "platform/pulse/pulse_audio.h"

#include "platform/fake/fake_internal.h"
#include "platform/posix/com_registry.h"
#include "platform/pulse/mapping.h"

#include <pulse/pulseaudio.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace pulse {

namespace {

using Clock = std::chrono::steady_clock;
using fake::detail::DeviceData;
using fake::detail::Notification;
using fake::detail::SessionData;
using fake::detail::State;

// A wait that reached its deadline; turned into AUDCLNT_E_SERVICE_NOT_RUNNING after the connection is
// dropped, since a server that does not answer in time is as good as gone.
constexpr HRESULT kTimedOut = static_cast<HRESULT>(0x800705B4u); // HRESULT_FROM_WIN32(ERROR_TIMEOUT)

// Two raw volumes this close are the same level: PipeWire keeps volumes as floats and may round.
constexpr pa_volume_t kVolumeSlack = 64;

std::string Text(const char* text)
{
    return text != nullptr ? std::string(text) : std::string();
}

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
    facts.hasPorts = info.n_ports > 0;
    if (info.active_port != nullptr) {
        facts.hasActivePort = true;
        facts.available = static_cast<pa_port_available_t>(info.active_port->available);
        facts.portName = Text(info.active_port->name);
        facts.portDescription = Text(info.active_port->description);
    }
    return facts;
}

InputFacts InputOf(const pa_sink_input_info& info)
{
    InputFacts facts;
    facts.index = info.index;
    facts.sink = info.sink;
    facts.properties = PropertiesOf(info.proplist);
    facts.volume = info.volume;
    facts.corked = info.corked != 0;
    facts.muted = info.mute != 0;
    return facts;
}

bool SameVolume(const pa_cvolume& a, const pa_cvolume& b)
{
    if (a.channels != b.channels)
        return false;
    for (unsigned i = 0; i < a.channels; ++i) {
        const pa_volume_t difference =
            a.values[i] > b.values[i] ? a.values[i] - b.values[i] : b.values[i] - a.values[i];
        if (difference > kVolumeSlack)
            return false;
    }
    return true;
}

HRESULT FromPulseError(int error)
{
    switch (error) {
    case PA_ERR_NOENTITY:
        return AUDCLNT_E_DEVICE_INVALIDATED;
    case PA_ERR_ACCESS:
        return E_ACCESSDENIED;
    case PA_ERR_INVALID:
        return E_INVALIDARG;
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_KILLED:
    case PA_ERR_BADSTATE:
        return AUDCLNT_E_SERVICE_NOT_RUNNING;
    default:
        return E_FAIL;
    }
}

std::string HostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

class PulseSource final : public fake::detail::Source
{
public:
    explicit PulseSource(State& state) : model(state), hostName(HostName())
    {
        loop = pa_threaded_mainloop_new();
        if (loop != nullptr && pa_threaded_mainloop_start(loop) < 0) {
            pa_threaded_mainloop_free(loop);
            loop = nullptr;
        }
    }

    ~PulseSource() override
    {
        Shutdown();
        if (loop != nullptr)
            pa_threaded_mainloop_free(loop);
    }

    HRESULT SyncDevices() override
    {
        return Call([&](Clock::time_point deadline) { return SyncDevicesLocked(deadline); });
    }

    // Lists the server's streams afresh: its events may reach us after another client has seen a stream
    // (PipeWire sends them from its own loop), and the list is what is there at the moment of the call.
    HRESULT SyncSessions(DeviceData& device) override
    {
        return Call([&](Clock::time_point deadline) -> HRESULT {
            bool primed = false;
            {
                std::lock_guard lock(model.mutex);
                primed = devicesFresh && sessionsPrimed;
            }
            HRESULT hr = primed ? ListInputsLocked(deadline) : SyncDevicesLocked(deadline);
            if (FAILED(hr))
                return hr;
            std::lock_guard lock(model.mutex);
            return device.state == DEVICE_STATE_NOTPRESENT ? AUDCLNT_E_DEVICE_INVALIDATED : S_OK;
        });
    }

    HRESULT SyncSession(SessionData& session) override
    {
        return Call([&](Clock::time_point deadline) -> HRESULT {
            std::uint32_t index = 0;
            {
                std::lock_guard lock(model.mutex);
                if (session.gone)
                    return S_OK; // the caller answers for a session that has gone
                index = session.key;
            }
            struct Request
            {
                PulseSource* self;
                bool done = false;
                std::optional<InputFacts> facts = {};
            } request{this};
            pa_operation* op = pa_context_get_sink_input_info(
                connection, index,
                [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
                    auto& r = *static_cast<Request*>(data);
                    try {
                        if (info != nullptr)
                            r.facts = InputOf(*info);
                    } catch (...) {
                    }
                    if (eol != 0) {
                        r.done = true;
                        r.self->Wake();
                    }
                },
                &request);
            const HRESULT hr = Finish(op, deadline, [&] { return request.done; });
            if (FAILED(hr))
                return hr;
            std::lock_guard lock(model.mutex);
            if (request.facts)
                ApplyInput(*request.facts, true);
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

    HRESULT WriteMute(SessionData& session, bool mute, LPCGUID) override
    {
        return Call([&](Clock::time_point deadline) -> HRESULT {
            std::uint32_t index = 0;
            {
                std::lock_guard lock(model.mutex);
                if (session.gone)
                    return AUDCLNT_E_DEVICE_INVALIDATED;
                index = session.key;
            }
            SuccessRequest request{this};
            pa_operation* op = pa_context_set_sink_input_mute(this->connection, index, mute ? 1 : 0,
                                                              &SuccessRequest::Done, &request);
            const HRESULT hr = Finish(op, deadline, [&] { return request.done; });
            if (FAILED(hr))
                return hr;
            return request.success ? S_OK : FromPulseError(request.error);
        });
    }

    void Reconnect() override {}

    void Shutdown() override
    {
        if (loop == nullptr)
            return;
        pa_threaded_mainloop_lock(loop);
        const bool wasStopped = stopped;
        stopped = true;
        DropLocked();
        pa_threaded_mainloop_unlock(loop);
        if (!wasStopped)
            pa_threaded_mainloop_stop(loop);
    }

private:
    struct SuccessRequest
    {
        PulseSource* self;
        bool done = false;
        bool success = false;
        int error = 0;

        static void Done(pa_context* c, int success, void* data)
        {
            auto& r = *static_cast<SuccessRequest*>(data);
            r.success = success != 0;
            r.error = success != 0 ? 0 : pa_context_errno(c);
            r.done = true;
            r.self->Wake();
        }
    };

    // Runs body with the main loop's lock held and a connection made, within the bound.
    template <class Body> HRESULT Call(Body&& body)
    {
        if (loop == nullptr)
            return AUDCLNT_E_SERVICE_NOT_RUNNING;
        if (pa_threaded_mainloop_in_thread(loop))
            return E_UNEXPECTED; // a call from inside a libpulse callback would deadlock
        const auto deadline = Clock::now() + kServerBound;
        try {
            pa_threaded_mainloop_lock(loop);
            HRESULT hr = ConnectLocked(deadline);
            if (SUCCEEDED(hr))
                hr = body(deadline);
            if (hr == kTimedOut) {
                DropLocked();
                hr = AUDCLNT_E_SERVICE_NOT_RUNNING;
            }
            pa_threaded_mainloop_unlock(loop);
            return hr;
        } catch (const std::bad_alloc&) {
            pa_threaded_mainloop_unlock(loop);
            return E_OUTOFMEMORY;
        }
    }

    // From the main loop's thread: something a waiter may be waiting for has happened.
    void Wake()
    {
        {
            std::lock_guard lock(waitMutex);
            ++events;
        }
        woken.notify_all();
    }

    // Main loop's lock held: waits (dropping the lock) until done() holds or the deadline passes.
    template <class Done> HRESULT WaitLocked(Clock::time_point deadline, Done&& done)
    {
        for (;;) {
            if (done())
                return S_OK;
            std::uint64_t seen = 0;
            {
                std::lock_guard lock(waitMutex);
                seen = events;
            }
            pa_threaded_mainloop_unlock(loop);
            bool timedOut = false;
            {
                std::unique_lock lock(waitMutex);
                timedOut = !woken.wait_until(lock, deadline, [&] { return events != seen; });
            }
            pa_threaded_mainloop_lock(loop);
            if (timedOut && !done())
                return kTimedOut;
        }
    }

    // Waits for a request on the connection; the connection's loss ends the wait too.
    template <class Done> HRESULT Finish(pa_operation* op, Clock::time_point deadline, Done&& done)
    {
        if (op == nullptr)
            return FromPulseError(pa_context_errno(connection));
        HRESULT hr = WaitLocked(deadline, [&] { return done() || !ContextReady(); });
        if (SUCCEEDED(hr) && !done())
            hr = AUDCLNT_E_SERVICE_NOT_RUNNING;
        if (FAILED(hr))
            pa_operation_cancel(op); // no callback may reach the request on the caller's stack after this
        pa_operation_unref(op);
        return hr;
    }

    bool ContextReady() const
    {
        return connection != nullptr && pa_context_get_state(connection) == PA_CONTEXT_READY;
    }

    HRESULT ConnectLocked(Clock::time_point deadline)
    {
        if (stopped)
            return AUDCLNT_E_SERVICE_NOT_RUNNING;
        if (ContextReady())
            return S_OK;
        DropLocked(); // a connection that failed, or one we gave up on
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Veltrane");
        connection = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), "Veltrane", properties);
        pa_proplist_free(properties);
        if (connection == nullptr)
            return AUDCLNT_E_SERVICE_NOT_RUNNING;
        pa_context_set_state_callback(connection, &PulseSource::OnContextState, this);
        if (pa_context_connect(connection, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            DropLocked();
            return AUDCLNT_E_SERVICE_NOT_RUNNING;
        }
        const HRESULT hr = WaitLocked(deadline, [&] {
            const pa_context_state_t state = pa_context_get_state(connection);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        if (FAILED(hr) || !ContextReady()) {
            DropLocked();
            return AUDCLNT_E_SERVICE_NOT_RUNNING;
        }
        pa_context_set_subscribe_callback(connection, &PulseSource::OnSubscription, this);
        SuccessRequest subscribed{this};
        pa_operation* op = pa_context_subscribe(
            connection,
            static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_CARD |
                                                PA_SUBSCRIPTION_MASK_SERVER),
            &SuccessRequest::Done, &subscribed);
        const HRESULT done = Finish(op, deadline, [&] { return subscribed.done; });
        if (FAILED(done) || !subscribed.success) {
            DropLocked();
            return AUDCLNT_E_SERVICE_NOT_RUNNING;
        }
        std::lock_guard lock(model.mutex);
        devicesFresh = false;
        sessionsPrimed = false;
        return S_OK;
    }

    // Main loop's lock held: ends the connection; the mirrored sessions have gone with it.
    void DropLocked()
    {
        if (connection != nullptr) {
            pa_context_set_state_callback(connection, nullptr, nullptr);
            pa_context_set_subscribe_callback(connection, nullptr, nullptr);
            pa_context_disconnect(connection);
            pa_context_unref(connection);
            connection = nullptr;
        }
        std::lock_guard lock(model.mutex);
        LoseSessions();
    }

    // Model's mutex held.
    void LoseSessions()
    {
        std::vector<SessionData*> live;
        for (const auto& [index, session] : sessionsByIndex)
            live.push_back(session);
        for (SessionData* session : live)
            MarkGone(*session, DisconnectReasonServerShutdown);
        sessionsByIndex.clear();
        expected.clear();
        devicesFresh = false;
        sessionsPrimed = false;
    }

    HRESULT ListInputsLocked(Clock::time_point deadline)
    {
        struct List
        {
            PulseSource* self;
            bool done = false;
            bool failed = false;
            std::vector<InputFacts> inputs = {};
        } list{this};
        pa_operation* op = pa_context_get_sink_input_info_list(
            connection,
            [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
                auto& l = *static_cast<List*>(data);
                try {
                    if (info != nullptr)
                        l.inputs.push_back(InputOf(*info));
                } catch (...) {
                    l.failed = true;
                }
                if (eol != 0) {
                    l.failed = l.failed || eol < 0;
                    l.done = true;
                    l.self->Wake();
                }
            },
            &list);
        const HRESULT hr = Finish(op, deadline, [&] { return list.done; });
        if (FAILED(hr))
            return hr;
        if (list.failed)
            return E_FAIL;
        std::lock_guard lock(model.mutex);
        ApplyAllInputs(list.inputs);
        return S_OK;
    }

    HRESULT SyncDevicesLocked(Clock::time_point deadline)
    {
        {
            std::lock_guard lock(model.mutex);
            if (devicesFresh && sessionsPrimed)
                return S_OK;
            devicesFresh = true; // an event from now on makes it stale again
        }
        struct Lists
        {
            PulseSource* self;
            int open = 5;
            bool failed = false;
            std::string defaultSink = {};
            std::string defaultSource = {};
            std::vector<EndpointFacts> sinks = {};
            std::vector<EndpointFacts> sources = {};
            std::vector<CardFacts> cards = {};
            std::vector<InputFacts> inputs = {};

            void End(int eol)
            {
                if (eol < 0)
                    failed = true;
                --open;
                self->Wake();
            }
        } lists{this};
        pa_operation* ops[5] = {};
        ops[0] = pa_context_get_server_info(
            connection,
            [](pa_context*, const pa_server_info* info, void* data) {
                auto& l = *static_cast<Lists*>(data);
                try {
                    if (info != nullptr) {
                        l.defaultSink = Text(info->default_sink_name);
                        l.defaultSource = Text(info->default_source_name);
                    }
                } catch (...) {
                    l.failed = true;
                }
                l.End(1);
            },
            &lists);
        ops[1] = pa_context_get_sink_info_list(
            connection,
            [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                auto& l = *static_cast<Lists*>(data);
                try {
                    if (info != nullptr)
                        l.sinks.push_back(EndpointOf(*info));
                } catch (...) {
                    l.failed = true;
                }
                if (eol != 0)
                    l.End(eol);
            },
            &lists);
        ops[2] = pa_context_get_source_info_list(
            connection,
            [](pa_context*, const pa_source_info* info, int eol, void* data) {
                auto& l = *static_cast<Lists*>(data);
                try {
                    if (info != nullptr) {
                        l.sources.push_back(EndpointOf(*info));
                        l.sources.back().monitor = info->monitor_of_sink != PA_INVALID_INDEX;
                    }
                } catch (...) {
                    l.failed = true;
                }
                if (eol != 0)
                    l.End(eol);
            },
            &lists);
        ops[3] = pa_context_get_card_info_list(
            connection,
            [](pa_context*, const pa_card_info* info, int eol, void* data) {
                auto& l = *static_cast<Lists*>(data);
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
                    l.End(eol);
            },
            &lists);
        ops[4] = pa_context_get_sink_input_info_list(
            connection,
            [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
                auto& l = *static_cast<Lists*>(data);
                try {
                    if (info != nullptr)
                        l.inputs.push_back(InputOf(*info));
                } catch (...) {
                    l.failed = true;
                }
                if (eol != 0)
                    l.End(eol);
            },
            &lists);
        HRESULT hr = S_OK;
        for (pa_operation* op : ops) {
            if (op == nullptr)
                hr = AUDCLNT_E_SERVICE_NOT_RUNNING;
        }
        if (SUCCEEDED(hr)) {
            hr = WaitLocked(deadline, [&] { return lists.open == 0 || !ContextReady(); });
            if (SUCCEEDED(hr) && lists.open != 0)
                hr = AUDCLNT_E_SERVICE_NOT_RUNNING;
        }
        for (pa_operation* op : ops) {
            if (op == nullptr)
                continue;
            if (FAILED(hr))
                pa_operation_cancel(op);
            pa_operation_unref(op);
        }
        std::lock_guard lock(model.mutex);
        if (FAILED(hr) || lists.failed) {
            devicesFresh = false;
            return FAILED(hr) ? hr : E_FAIL;
        }
        ApplyDevices(lists.defaultSink, lists.defaultSource, lists.sinks, lists.sources, lists.cards);
        ApplyAllInputs(lists.inputs);
        return S_OK;
    }

    template <class Compute> HRESULT WriteVolume(SessionData& session, Compute compute, LPCGUID eventContext)
    {
        return Call([&](Clock::time_point deadline) -> HRESULT {
            struct Request
            {
                PulseSource* self;
                std::uint32_t index = 0;
                std::function<pa_cvolume(const pa_cvolume&)> compute = {};
                std::optional<GUID> eventContext = {};
                pa_operation* set = nullptr;
                bool found = false;
                bool infoDone = false;
                bool done = false;
                bool success = false;
                int error = 0;
            } request{this};
            {
                std::lock_guard lock(model.mutex);
                if (session.gone)
                    return AUDCLNT_E_DEVICE_INVALIDATED;
                request.index = session.key;
            }
            request.compute = compute;
            if (eventContext != nullptr)
                request.eventContext = *eventContext;
            // The level is read and the new one sent in the reply's callback: no thread hand-over between.
            pa_operation* get = pa_context_get_sink_input_info(
                connection, request.index,
                [](pa_context* c, const pa_sink_input_info* info, int eol, void* data) {
                    auto& r = *static_cast<Request*>(data);
                    if (info != nullptr && !r.found) {
                        r.found = true;
                        try {
                            const pa_cvolume next = r.compute(info->volume);
                            r.self->Expect(r.index, next, r.eventContext);
                            r.set = pa_context_set_sink_input_volume(
                                c, r.index, &next,
                                [](pa_context* cc, int success, void* d) {
                                    auto& rr = *static_cast<Request*>(d);
                                    rr.success = success != 0;
                                    rr.error = success != 0 ? 0 : pa_context_errno(cc);
                                    rr.done = true;
                                    rr.self->Wake();
                                },
                                &r);
                        } catch (...) {
                            r.error = PA_ERR_INTERNAL;
                        }
                    }
                    if (eol != 0) {
                        r.infoDone = true;
                        if (r.set == nullptr)
                            r.done = true; // nothing was sent: the stream has gone, or sending failed
                        r.self->Wake();
                    }
                },
                &request);
            HRESULT hr = Finish(get, deadline, [&] { return request.infoDone; });
            if (SUCCEEDED(hr) && request.set != nullptr) {
                hr = Finish(request.set, deadline, [&] { return request.done; });
            } else if (request.set != nullptr) {
                pa_operation_cancel(request.set);
                pa_operation_unref(request.set);
            }
            if (FAILED(hr))
                return hr;
            if (!request.found) {
                std::lock_guard lock(model.mutex);
                if (!session.gone)
                    MarkGone(session, DisconnectReasonSessionDisconnected);
                return AUDCLNT_E_DEVICE_INVALIDATED;
            }
            if (request.error == PA_ERR_INTERNAL && !request.done)
                return E_OUTOFMEMORY;
            return request.success ? S_OK : FromPulseError(request.error);
        });
    }

    // Main loop's thread: our own change is coming; its event will carry our context.
    void Expect(std::uint32_t index, const pa_cvolume& volume, const std::optional<GUID>& eventContext)
    {
        std::lock_guard lock(model.mutex);
        if (eventContext)
            expected[index] = Expected{volume, *eventContext, Clock::now() + kServerBound};
        else
            expected.erase(index);
    }

    static void OnContextState(pa_context* c, void* data)
    {
        auto* self = static_cast<PulseSource*>(data);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) {
            try {
                std::lock_guard lock(self->model.mutex);
                self->LoseSessions();
            } catch (...) {
            }
        }
        self->Wake();
    }

    static void OnSubscription(pa_context* c, pa_subscription_event_type_t type, std::uint32_t index,
                               void* data)
    {
        auto* self = static_cast<PulseSource*>(data);
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        try {
            if (facility != PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
                std::lock_guard lock(self->model.mutex);
                self->devicesFresh = false;
                return;
            }
            if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
                std::lock_guard lock(self->model.mutex);
                const auto found = self->sessionsByIndex.find(index);
                if (found != self->sessionsByIndex.end())
                    self->MarkGone(*found->second, DisconnectReasonSessionDisconnected);
                return;
            }
            pa_operation* op = pa_context_get_sink_input_info(c, index, &PulseSource::OnEventInput, self);
            if (op != nullptr)
                pa_operation_unref(op);
        } catch (...) {
            // Out of memory: this change is not mirrored; the next full sync brings it in.
            std::lock_guard lock(self->model.mutex);
            self->devicesFresh = false;
        }
    }

    static void OnEventInput(pa_context*, const pa_sink_input_info* info, int eol, void* data)
    {
        auto* self = static_cast<PulseSource*>(data);
        try {
            if (info != nullptr) {
                const InputFacts facts = InputOf(*info);
                std::lock_guard lock(self->model.mutex);
                if (self->sessionsPrimed)
                    self->ApplyInput(facts, true);
            }
        } catch (...) {
            std::lock_guard lock(self->model.mutex);
            self->devicesFresh = false;
        }
        if (eol != 0)
            self->Wake();
    }

    // --- the mirror; the model's mutex is held for all of these

    DeviceData& DeviceFor(const WString& id, bool endpoint, EDataFlow flow)
    {
        if (DeviceData* found = model.FindDevice(id))
            return *found;
        return model.NewDevice(id, endpoint, flow, DEVICE_STATE_ACTIVE);
    }

    void ApplyEndpoint(DeviceData& device, const EndpointFacts& facts, const std::vector<CardFacts>& cards)
    {
        device.key = facts.index;
        device.state = EndpointState(facts.hasPorts, facts.hasActivePort, facts.available);
        const auto card = std::find_if(cards.begin(), cards.end(),
                                       [&](const CardFacts& c) { return c.index == facts.card; });
        device.properties = EndpointProperties(facts, card != cards.end() ? &*card : nullptr);
        if (card != cards.end()) {
            device.link = DeviceData::Link::Device;
            device.linkedId = CardDeviceId(card->name);
        } else {
            device.link = DeviceData::Link::Nowhere;
            device.linkedId.clear();
        }
    }

    void ApplyDevices(const std::string& defaultSink, const std::string& defaultSource,
                      const std::vector<EndpointFacts>& sinks, const std::vector<EndpointFacts>& sources,
                      const std::vector<CardFacts>& cards)
    {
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
    }

    DeviceData* SinkDevice(std::uint32_t sinkIndex)
    {
        for (const auto& device : model.devices) {
            if (device->endpoint && device->flow == eRender && device->key == sinkIndex &&
                device->state != DEVICE_STATE_NOTPRESENT)
                return device.get();
        }
        return nullptr;
    }

    void ApplyAllInputs(const std::vector<InputFacts>& inputs)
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
                stale.push_back(entry.second);
        }
        for (SessionData* session : stale)
            MarkGone(*session, DisconnectReasonSessionDisconnected);
        for (const auto& input : inputs)
            ApplyInput(input, announce);
        sessionsPrimed = true;
        listedBefore = true;
    }

    fake::SessionSetup SpecOf(const InputFacts& input, const WString& endpointId) const
    {
        return SessionSetupOf(input, endpointId, hostName);
    }

    void ApplyInput(const InputFacts& input, bool announce)
    {
        DeviceData* device = SinkDevice(input.sink);
        const auto found = sessionsByIndex.find(input.index);
        if (found == sessionsByIndex.end()) {
            if (device == nullptr)
                return; // on a sink we have not mirrored yet: the next full sync brings both in
            SessionData& session = model.NewSession(*device, SpecOf(input, device->id));
            session.key = input.index;
            sessionsByIndex[input.index] = &session;
            if (announce)
                model.NotifySessionCreated(*device, session);
            return;
        }
        SessionData& session = *found->second;
        if (device != nullptr && device != session.device) {
            std::erase(session.device->sessions, &session);
            device->sessions.push_back(&session);
            session.device = device;
        }
        const Levels levels = ToLevels(input.volume);
        std::optional<GUID> ours;
        if (const auto mine = expected.find(input.index); mine != expected.end()) {
            if (Clock::now() <= mine->second.until && SameVolume(mine->second.volume, input.volume)) {
                ours = mine->second.context;
                expected.erase(mine);
            } else if (Clock::now() > mine->second.until) {
                expected.erase(mine);
            }
        }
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
                                   .context = ours});
        }
        if (levels.master != session.masterVolume || input.muted != session.muted) {
            session.masterVolume = levels.master;
            session.muted = input.muted;
            model.Notify(session, {.kind = Notification::Kind::SimpleVolume,
                                   .volume = session.masterVolume,
                                   .mute = session.muted ? TRUE : FALSE,
                                   .context = ours});
        }
        const AudioSessionState state = input.corked ? AudioSessionStateInactive : AudioSessionStateActive;
        if (state != session.state) {
            session.state = state;
            model.Notify(session, {.kind = Notification::Kind::State, .state = state});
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
        expected.erase(session.key);
        model.Notify(session, {.kind = Notification::Kind::Disconnected, .reason = reason});
    }

    State& model;
    const std::string hostName;
    pa_threaded_mainloop* loop = nullptr;

    // Under the main loop's lock.
    pa_context* connection = nullptr;
    bool stopped = false;

    std::mutex waitMutex;
    std::condition_variable woken;
    std::uint64_t events = 0;

    // Under the model's mutex.
    struct Expected
    {
        pa_cvolume volume;
        GUID context;
        Clock::time_point until;
    };
    bool devicesFresh = false;
    bool sessionsPrimed = false;
    bool listedBefore = false; // on this or an earlier connection
    std::unordered_map<std::uint32_t, SessionData*> sessionsByIndex;
    std::unordered_map<std::uint32_t, Expected> expected;
};

} // namespace

Backend::Backend()
    : audio(std::make_unique<fake::AudioSystem>([](State& state) -> std::shared_ptr<fake::detail::Source> {
          return std::make_shared<PulseSource>(state);
      }))
{}

Backend::~Backend() = default;

} // namespace pulse
