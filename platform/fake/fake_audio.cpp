// The in-memory side of the fake: building the model, changing it and raising notifications, as a test
// does.
#include "platform/fake/fake_audio.h"

#include "platform/coreaudio/model.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace fake {

using coreaudio::Notification;

namespace {

// Used through kHandles to make the handle of a device in the model. The static_casts to Device in
// AddDevice and FindDevice hold only because the object made here is that exact type.
std::unique_ptr<coreaudio::Device> MakeDevice(coreaudio::Model& model, coreaudio::DeviceData& data)
{
    return std::make_unique<Device>(model, data);
}

std::unique_ptr<coreaudio::Session> MakeSession(coreaudio::Model& model, coreaudio::SessionData& data)
{
    return std::make_unique<Session>(model, data);
}

constexpr coreaudio::HandleMakers kHandles{&MakeDevice, &MakeSession};

} // namespace

// --- Session

void Session::SetVolumes(std::vector<float> levels)
{
    std::lock_guard lock(model.mutex);
    data.volumes = std::move(levels);
}

// Stores the state and tells no sink; a test that wants OnStateChanged heard calls
// RaiseStateChanged as well.
void Session::SetState(AudioSessionState state)
{
    std::lock_guard lock(model.mutex);
    data.state = state;
}

void Session::SetMasterVolume(float level)
{
    std::lock_guard lock(model.mutex);
    data.masterVolume = level;
}

void Session::End(AudioSessionDisconnectReason reason)
{
    // One lock spans both steps, so no other thread that takes the mutex finds the session ended
    // but not yet retired.
    std::lock_guard lock(model.mutex);
    model.EndSession(data, reason);
    // Kept all the same: this handle holds it.
    model.RetireSession(data);
}

void Session::RaiseDisplayNameChanged(WString name, std::optional<GUID> context)
{
    // The notification is complete before the mutex is taken, so the lock covers only the
    // hand-over to Notify. The other Raise methods follow the same pattern.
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
    // changedChannel goes out as given, not compared with the number of levels, so a test can send
    // any pairing.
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

// Only tells the sinks. Unlike End, it neither ends nor retires the session, which goes on as
// before.
void Session::RaiseSessionDisconnected(AudioSessionDisconnectReason reason)
{
    Notification n{.kind = Notification::Kind::Disconnected, .reason = reason};
    std::lock_guard lock(model.mutex);
    model.Notify(data, std::move(n));
}

// --- Device

void Device::SetState(DWORD state)
{
    std::lock_guard lock(model.mutex);
    // The view must be taken before the change and under the same lock: NotifyEndpointChanges
    // works out what to announce by comparing it with the model as it then stands. Every method
    // here that alters endpoints keeps this order.
    const auto before = model.ViewEndpoints();
    data.state = state;
    model.NotifyEndpointChanges(before);
}

void Device::Remove()
{
    if (!data.endpoint)
        throw std::logic_error("only an endpoint can be removed");
    std::lock_guard lock(model.mutex);
    // A second Remove changes nothing and announces nothing.
    if (data.removed)
        return;
    const auto before = model.ViewEndpoints();
    data.removed = true;
    data.state = DEVICE_STATE_NOTPRESENT;
    // Drops the endpoint from each flow and role it was chosen for. A null entry means no choice,
    // so the first active endpoint of the flow takes over, and an endpoint that is added again
    // later does not regain its old choice.
    for (auto& flow : model.defaults)
        std::replace(flow.begin(), flow.end(), &data, static_cast<coreaudio::DeviceData*>(nullptr));
    // Ended as the platform ends the sessions of a device that goes; kept all the same: their handles hold
    // them.
    const std::vector<coreaudio::SessionData*> sessions = data.sessions;
    // Walks a copy, because retiring a session may change the device's own list during the loop.
    for (coreaudio::SessionData* session : sessions) {
        model.EndSession(*session, DisconnectReasonDeviceRemoval);
        model.RetireSession(*session);
    }
    model.NotifyEndpointChanges(before);
}

void Device::SetProperty(const PROPERTYKEY& key, PropertyValue value)
{
    std::lock_guard lock(model.mutex);
    // Overwrites in place when the key is present, so a key has at most one entry and keeps its
    // position.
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
    // A key that is not stored is no error; nothing is erased.
    std::erase_if(data.properties, [&](const auto& item) { return item.first == key; });
}

void Device::MakeDefault()
{
    // Goes through roles 0, 1 and 2, which gives the order of the notifications. Each pass takes
    // and releases the mutex itself, so the roles move one at a time, not as one step.
    for (int role = eConsole; role < ERole_enum_count; ++role)
        MakeDefault(static_cast<ERole>(role));
}

void Device::MakeDefault(ERole role)
{
    if (!data.endpoint)
        throw std::logic_error("an adapter cannot be a default endpoint");
    std::lock_guard lock(model.mutex);
    const auto before = model.ViewEndpoints();
    // Indexed by flow, then role: a capture endpoint (1) made default for eCommunications (2) goes
    // into defaults[1][2]. The choice is stored even when the endpoint is not active, and then
    // takes effect once it becomes so.
    model.defaults[static_cast<std::size_t>(data.flow)][static_cast<std::size_t>(role)] = &data;
    model.NotifyEndpointChanges(before);
}

void Device::ConnectTo(WStringView deviceId)
{
    std::lock_guard lock(model.mutex);
    data.link = coreaudio::DeviceData::Link::Device;
    // The id is kept as text and not looked up, so the adapter may be added afterwards.
    data.linkedId = WString(deviceId);
}

void Device::ConnectToNothing()
{
    std::lock_guard lock(model.mutex);
    // Nowhere keeps a connector that leads to no device, while None in RemoveConnector means there
    // is no connector. Both clear the id so that no old target stays behind.
    data.link = coreaudio::DeviceData::Link::Nowhere;
    data.linkedId.clear();
}

void Device::RemoveConnector()
{
    std::lock_guard lock(model.mutex);
    data.link = coreaudio::DeviceData::Link::None;
    data.linkedId.clear();
}

Session& Device::AddSession(SessionSetup layout)
{
    if (!data.endpoint)
        throw std::logic_error("an adapter has no sessions");
    std::lock_guard lock(model.mutex);
    coreaudio::SessionData& added = model.NewSession(data, std::move(layout));
    // The handle's claim, never let go: a test may read the session after it has ended.
    added.holders.fetch_add(1, std::memory_order_relaxed);
    // Comes after the claim above, so the session is already held when clients are told of it.
    model.NotifySessionCreated(data, added);
    // Every handle of this model is of the in-memory kind.
    return static_cast<Session&>(*added.handle);
}

// --- AudioSystem

AudioSystem::AudioSystem() : coreaudio::AudioSystem(SourceFactory(), kHandles) {}

AudioSystem::AudioSystem(const SourceFactory& makeSource) : coreaudio::AudioSystem(makeSource, kHandles) {}

Device& AudioSystem::AddDevice(WStringView id, bool endpoint, EDataFlow flow, DWORD state)
{
    std::lock_guard lock(model.mutex);
    coreaudio::DeviceData* existing = model.FindDevice(id);
    // An id can be reused only by a removed device of the same kind and flow. A removed render
    // endpoint "x" can return as a render endpoint, but adding "x" as a capture endpoint or an
    // adapter throws.
    if (existing != nullptr &&
        (!existing->removed || existing->endpoint != endpoint || existing->flow != flow))
        throw std::invalid_argument("a device with the id " + coreaudio::Narrow(id) + " exists already");
    const auto before = model.ViewEndpoints();
    coreaudio::DeviceData* added = existing;
    if (added != nullptr) {
        // Back, as a device plugged in again comes back under its id, with its properties.
        added->removed = false;
        added->state = state;
    } else {
        added = &model.NewDevice(id, endpoint, flow, state);
    }
    model.NotifyEndpointChanges(before);
    return static_cast<Device&>(*added->handle);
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
    // An adapter has no flow of its own, so eRender only fills the parameter. Since Remove refuses
    // adapters, adding one under an id already in use always throws.
    Device& adapter = AddDevice(id, false, eRender, DEVICE_STATE_ACTIVE);
    if (!instanceId.empty())
        adapter.SetProperty(PKEY_Device_InstanceId, instanceId);
    return adapter;
}

Device* AudioSystem::FindDevice(WStringView id)
{
    // Null stays null through the cast, so an unknown id can be tested for.
    return static_cast<Device*>(coreaudio::AudioSystem::FindDevice(id));
}

} // namespace fake
