// The test-facing side of the fake: building the model, scripting calls, raising notifications, leaks.
#include "platform/fake/fake_audio.h"
#include "platform/fake/fake_internal.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace fake {

using detail::Faults;
using detail::Method;
using detail::Notification;
using detail::Target;
using detail::ValueKind;

namespace {

bool Fits(ValueKind kind, const Value& value)
{
    switch (kind) {
    case ValueKind::None:
        return std::holds_alternative<std::monostate>(value);
    case ValueKind::Integer:
        return std::holds_alternative<std::int64_t>(value);
    case ValueKind::Float:
        return std::holds_alternative<float>(value) || std::holds_alternative<std::int64_t>(value);
    case ValueKind::Text:
        return std::holds_alternative<WString>(value);
    case ValueKind::Guid:
        return std::holds_alternative<GUID>(value);
    case ValueKind::Floats:
        return std::holds_alternative<std::vector<float>>(value);
    case ValueKind::Property:
        return std::holds_alternative<PropertyValue>(value);
    }
    return false;
}

} // namespace

// --- FaultTarget

void FaultTarget::FailNext(std::string_view method, HRESULT result)
{
    Script(method, Reply{result, {}}, 1, 1);
}

void FaultTarget::FailOnCall(std::string_view method, unsigned call, HRESULT result)
{
    Script(method, Reply{result, {}}, call, 1);
}

void FaultTarget::ReturnNext(std::string_view method, Value value, HRESULT result)
{
    Script(method, Reply{result, std::move(value)}, 1, 1);
}

void FaultTarget::Script(std::string_view method, Reply reply, unsigned call, unsigned times)
{
    const Method id = detail::FindMethod(target, method);
    if (!std::holds_alternative<std::monostate>(reply.value) && !Fits(detail::Info(id).value, reply.value))
        throw std::invalid_argument("a value of another kind than " + std::string(method) + " gives");
    if (call == 0)
        throw std::invalid_argument("calls are counted from 1");
    std::lock_guard lock(model.mutex);
    faults.scripts.push_back(
        {id, faults.calls[static_cast<std::size_t>(id)] + call, times, std::move(reply)});
}

void FaultTarget::ClearScripts()
{
    std::lock_guard lock(model.mutex);
    faults.scripts.clear();
}

unsigned FaultTarget::Calls(std::string_view method) const
{
    const Method id = detail::FindMethod(target, method);
    std::lock_guard lock(model.mutex);
    return faults.calls[static_cast<std::size_t>(id)];
}

// --- Session

Session::Session(detail::State& sharedModel, detail::SessionData& sessionData)
    : FaultTarget(sharedModel, sessionData.faults, Target::Session), data(sessionData)
{}

DWORD Session::ProcessId() const
{
    std::lock_guard lock(model.mutex);
    return data.processId;
}

WString Session::InstanceId() const
{
    std::lock_guard lock(model.mutex);
    return data.instanceId;
}

AudioSessionState Session::State() const
{
    std::lock_guard lock(model.mutex);
    return data.state;
}

WString Session::DisplayName() const
{
    std::lock_guard lock(model.mutex);
    return data.displayName;
}

float Session::MasterVolume() const
{
    std::lock_guard lock(model.mutex);
    return data.masterVolume;
}

bool Session::Muted() const
{
    std::lock_guard lock(model.mutex);
    return data.muted;
}

std::vector<float> Session::Volumes() const
{
    std::lock_guard lock(model.mutex);
    return data.volumes;
}

void Session::SetVolumes(std::vector<float> levels)
{
    std::lock_guard lock(model.mutex);
    data.volumes = std::move(levels);
}

void Session::SetState(AudioSessionState state)
{
    std::lock_guard lock(model.mutex);
    data.state = state;
}

std::vector<VolumeWrite> Session::VolumeWrites() const
{
    std::lock_guard lock(model.mutex);
    return {data.writes.begin(), data.writes.end()};
}

void Session::SetMasterVolume(float level)
{
    std::lock_guard lock(model.mutex);
    data.masterVolume = level;
}

void Session::End(AudioSessionDisconnectReason reason)
{
    std::lock_guard lock(model.mutex);
    model.EndSession(data, reason);
    // Kept all the same: this handle holds it.
    model.RetireSession(data);
}

bool Session::Ended() const
{
    std::lock_guard lock(model.mutex);
    return data.gone;
}

std::size_t Session::RegisteredSinks() const
{
    std::lock_guard lock(model.mutex);
    return data.sinks.size();
}

void Session::RaiseDisplayNameChanged(WString name, std::optional<GUID> context)
{
    Notification n{.kind = Notification::Kind::DisplayName, .text = std::move(name), .context = context};
    std::lock_guard lock(model.mutex);
    model.Notify(data, std::move(n));
}

void Session::RaiseIconPathChanged(WString path, std::optional<GUID> context)
{
    Notification n{.kind = Notification::Kind::IconPath, .text = std::move(path), .context = context};
    std::lock_guard lock(model.mutex);
    model.Notify(data, std::move(n));
}

void Session::RaiseSimpleVolumeChanged(float volume, BOOL mute, std::optional<GUID> context)
{
    Notification n{
        .kind = Notification::Kind::SimpleVolume, .volume = volume, .mute = mute, .context = context};
    std::lock_guard lock(model.mutex);
    model.Notify(data, std::move(n));
}

void Session::RaiseChannelVolumeChanged(std::vector<float> levels, DWORD changedChannel,
                                        std::optional<GUID> context)
{
    Notification n{.kind = Notification::Kind::ChannelVolume,
                   .levels = std::move(levels),
                   .changedChannel = changedChannel,
                   .context = context};
    std::lock_guard lock(model.mutex);
    model.Notify(data, std::move(n));
}

void Session::RaiseGroupingParamChanged(GUID groupingParam, std::optional<GUID> context)
{
    Notification n{
        .kind = Notification::Kind::GroupingParam, .groupingParam = groupingParam, .context = context};
    std::lock_guard lock(model.mutex);
    model.Notify(data, std::move(n));
}

void Session::RaiseStateChanged(AudioSessionState state)
{
    Notification n{.kind = Notification::Kind::State, .state = state};
    std::lock_guard lock(model.mutex);
    model.Notify(data, std::move(n));
}

void Session::RaiseSessionDisconnected(AudioSessionDisconnectReason reason)
{
    Notification n{.kind = Notification::Kind::Disconnected, .reason = reason};
    std::lock_guard lock(model.mutex);
    model.Notify(data, std::move(n));
}

// --- Device

Device::Device(detail::State& sharedModel, detail::DeviceData& deviceData)
    : FaultTarget(sharedModel, deviceData.faults, Target::Device), data(deviceData)
{}

// Fixed after creation, so read without the lock.
const WString& Device::Id() const noexcept
{
    return data.id;
}
bool Device::IsEndpoint() const noexcept
{
    return data.endpoint;
}

DWORD Device::State() const
{
    std::lock_guard lock(model.mutex);
    return data.state;
}

void Device::SetState(DWORD state)
{
    std::lock_guard lock(model.mutex);
    const auto before = model.ViewEndpoints();
    data.state = state;
    model.NotifyEndpointChanges(before);
}

void Device::Remove()
{
    if (!data.endpoint)
        throw std::logic_error("only an endpoint can be removed");
    std::lock_guard lock(model.mutex);
    if (data.removed)
        return;
    const auto before = model.ViewEndpoints();
    data.removed = true;
    data.state = DEVICE_STATE_NOTPRESENT;
    for (auto& flow : model.defaults)
        std::replace(flow.begin(), flow.end(), &data, static_cast<detail::DeviceData*>(nullptr));
    // Ended as the platform ends the sessions of a device that goes; kept all the same: their handles hold
    // them.
    const std::vector<detail::SessionData*> sessions = data.sessions;
    for (detail::SessionData* session : sessions) {
        model.EndSession(*session, DisconnectReasonDeviceRemoval);
        model.RetireSession(*session);
    }
    model.NotifyEndpointChanges(before);
}

void Device::SetProperty(const PROPERTYKEY& key, PropertyValue value)
{
    std::lock_guard lock(model.mutex);
    for (auto& [existing, stored] : data.properties) {
        if (existing == key) {
            stored = std::move(value);
            return;
        }
    }
    data.properties.emplace_back(key, std::move(value));
}

void Device::RemoveProperty(const PROPERTYKEY& key)
{
    std::lock_guard lock(model.mutex);
    std::erase_if(data.properties, [&](const auto& item) { return item.first == key; });
}

std::optional<PropertyValue> Device::Property(const PROPERTYKEY& key) const
{
    std::lock_guard lock(model.mutex);
    for (const auto& [existing, stored] : data.properties) {
        if (existing == key)
            return stored;
    }
    return std::nullopt;
}

void Device::MakeDefault()
{
    for (int role = eConsole; role < ERole_enum_count; ++role)
        MakeDefault(static_cast<ERole>(role));
}

void Device::MakeDefault(ERole role)
{
    if (!data.endpoint)
        throw std::logic_error("an adapter cannot be a default endpoint");
    std::lock_guard lock(model.mutex);
    const auto before = model.ViewEndpoints();
    model.defaults[static_cast<std::size_t>(data.flow)][static_cast<std::size_t>(role)] = &data;
    model.NotifyEndpointChanges(before);
}

void Device::ConnectTo(WStringView deviceId)
{
    std::lock_guard lock(model.mutex);
    data.link = detail::DeviceData::Link::Device;
    data.linkedId = WString(deviceId);
}

void Device::ConnectToNothing()
{
    std::lock_guard lock(model.mutex);
    data.link = detail::DeviceData::Link::Nowhere;
    data.linkedId.clear();
}

void Device::RemoveConnector()
{
    std::lock_guard lock(model.mutex);
    data.link = detail::DeviceData::Link::None;
    data.linkedId.clear();
}

std::size_t Device::RegisteredSessionNotifications() const
{
    std::lock_guard lock(model.mutex);
    return data.sessionNotifications.size();
}

Session& Device::AddSession(SessionSetup layout)
{
    if (!data.endpoint)
        throw std::logic_error("an adapter has no sessions");
    std::lock_guard lock(model.mutex);
    detail::SessionData& added = model.NewSession(data, std::move(layout));
    // The handle's claim, never let go: a test may read the session after it has ended.
    added.holders.fetch_add(1, std::memory_order_relaxed);
    model.NotifySessionCreated(data, added);
    return *added.handle;
}

// --- AudioSystem

AudioSystem::AudioSystem() : AudioSystem(std::make_shared<detail::State>()) {}

AudioSystem::AudioSystem(const SourceFactory& makeSource)
    : AudioSystem([&] {
          auto state = std::make_shared<detail::State>();
          state->source = makeSource(*state);
          return state;
      }())
{}

AudioSystem::AudioSystem(std::shared_ptr<detail::State> state)
    : FaultTarget(*state, state->systemFaults, Target::System), shared(std::move(state)),
      enumeratorClass(detail::RegisterEnumeratorClass(shared))
{}

AudioSystem::~AudioSystem()
{
    enumeratorClass.reset();
    if (shared->source)
        shared->source->Shutdown();
    shared->deliveries.Stop();
    std::vector<std::shared_ptr<detail::Registration>> registrations;
    std::vector<std::shared_ptr<detail::SessionNotificationRegistration>> sessionNotifications;
    std::vector<std::shared_ptr<detail::EndpointClientRegistration>> endpointClients;
    {
        std::lock_guard lock(shared->mutex);
        for (auto& registration : shared->endpointClients) {
            registration->active = false;
            endpointClients.push_back(std::move(registration));
        }
        shared->endpointClients.clear();
        for (const auto& session : shared->sessions) {
            for (auto& registration : session->sinks) {
                registration->active = false;
                registrations.push_back(std::move(registration));
            }
            session->sinks.clear();
        }
        for (const auto& device : shared->devices) {
            for (auto& registration : device->sessionNotifications) {
                registration->active = false;
                sessionNotifications.push_back(std::move(registration));
            }
            device->sessionNotifications.clear();
        }
    }
    // The sinks are released here, outside the lock: releasing one may call back into the fake.
    registrations.clear();
    sessionNotifications.clear();
    endpointClients.clear();
    detail::ForgetBlocks(shared->id);
}

Device& AudioSystem::AddDevice(WStringView id, bool endpoint, EDataFlow flow, DWORD state)
{
    std::lock_guard lock(shared->mutex);
    detail::DeviceData* existing = shared->FindDevice(id);
    if (existing != nullptr &&
        (!existing->removed || existing->endpoint != endpoint || existing->flow != flow))
        throw std::invalid_argument("a device with the id " + detail::Narrow(id) + " exists already");
    const auto before = shared->ViewEndpoints();
    detail::DeviceData* added = existing;
    if (added != nullptr) {
        // Back, as a device plugged in again comes back under its id, with its properties.
        added->removed = false;
        added->state = state;
    } else {
        added = &shared->NewDevice(id, endpoint, flow, state);
    }
    shared->NotifyEndpointChanges(before);
    return *added->handle;
}

Device& AudioSystem::AddRenderEndpoint(WStringView id, DWORD state)
{
    return AddDevice(id, true, eRender, state);
}

Device& AudioSystem::AddCaptureEndpoint(WStringView id, DWORD state)
{
    return AddDevice(id, true, eCapture, state);
}

Device& AudioSystem::AddAdapter(WStringView id, WStringView instanceId)
{
    Device& adapter = AddDevice(id, false, eRender, DEVICE_STATE_ACTIVE);
    if (!instanceId.empty())
        adapter.SetProperty(PKEY_Device_InstanceId, instanceId);
    return adapter;
}

Device* AudioSystem::FindDevice(WStringView id)
{
    std::lock_guard lock(shared->mutex);
    detail::DeviceData* device = shared->FindDevice(id);
    return device != nullptr ? device->handle.get() : nullptr;
}

void AudioSystem::WaitForDeliveries()
{
    shared->deliveries.WaitIdle();
}

std::thread::id AudioSystem::DeliveryThread() const
{
    return shared->deliveries.ThreadId();
}

std::vector<Leak> AudioSystem::Leaks() const
{
    std::vector<Leak> leaks;
    {
        std::lock_guard lock(shared->objectsMutex);
        for (const auto& [serial, object] : shared->objects) {
            // An object in its last Release has 0 references and is on its way out.
            if (const ULONG references = object->References(); references != 0)
                leaks.push_back({object->Kind(), object->Owner(), references});
        }
    }
    for (auto& block : detail::OutstandingBlocks(shared->id))
        leaks.push_back({"CoTaskMem block", std::move(block), 0});
    return leaks;
}

std::size_t AudioSystem::RegisteredEndpointClients() const
{
    std::lock_guard lock(shared->mutex);
    return shared->endpointClients.size();
}

std::size_t AudioSystem::SessionCount() const
{
    std::lock_guard lock(shared->mutex);
    return shared->sessions.size();
}

std::optional<long> OpenApartmentEntries()
{
    return detail::CountOpenApartmentEntries();
}

std::vector<std::string> AudioSystem::Misuses() const
{
    return shared->misuses.List();
}

std::vector<std::string> AudioSystem::TakeMisuses()
{
    return shared->misuses.Take();
}

std::string AudioSystem::Describe(const std::vector<Leak>& leaks)
{
    std::ostringstream text;
    for (const Leak& leak : leaks) {
        text << leak.what << " of " << leak.owner;
        if (leak.references != 0)
            text << ", " << leak.references << (leak.references == 1 ? " reference" : " references");
        else
            text << ", not freed";
        text << '\n';
    }
    return text.str();
}

} // namespace fake
