// The audio system as a test sees it on any model: scripting calls, reading devices and sessions, leaks and
// misuses.
#include "platform/coreaudio/audio_system.h"
#include "platform/coreaudio/model.h"
#include "platform/coreaudio/objects.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace coreaudio {

using detail::Method;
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

Session::Session(Model& sharedModel, SessionData& sessionData)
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

std::vector<VolumeWrite> Session::VolumeWrites() const
{
    std::lock_guard lock(model.mutex);
    return {data.writes.begin(), data.writes.end()};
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

// --- Device

Device::Device(Model& sharedModel, DeviceData& deviceData)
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

std::optional<PropertyValue> Device::Property(const PROPERTYKEY& key) const
{
    std::lock_guard lock(model.mutex);
    for (const auto& [existing, stored] : data.properties) {
        if (existing == key)
            return stored;
    }
    return std::nullopt;
}

std::size_t Device::RegisteredSessionNotifications() const
{
    std::lock_guard lock(model.mutex);
    return data.sessionNotifications.size();
}

// --- AudioSystem

namespace {

// The handles are set before the source is made: it may add devices at once.
std::shared_ptr<Model> NewModel(const AudioSystem::SourceFactory& makeSource, const HandleMakers* handles)
{
    auto made = std::make_shared<Model>();
    if (handles != nullptr)
        made->handles = *handles;
    if (makeSource)
        made->source = makeSource(*made);
    return made;
}

} // namespace

AudioSystem::AudioSystem(const SourceFactory& makeSource) : AudioSystem(NewModel(makeSource, nullptr)) {}

AudioSystem::AudioSystem(const SourceFactory& makeSource, HandleMakers handles)
    : AudioSystem(NewModel(makeSource, &handles))
{}

AudioSystem::AudioSystem(std::shared_ptr<Model> state)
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
    // The sinks are released here, outside the lock: releasing one may call back into the audio system.
    registrations.clear();
    sessionNotifications.clear();
    endpointClients.clear();
    detail::ForgetBlocks(shared->id);
}

Device* AudioSystem::FindDevice(WStringView id)
{
    std::lock_guard lock(shared->mutex);
    DeviceData* device = shared->FindDevice(id);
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

std::uint64_t AudioSystem::SystemLosses() const
{
    std::lock_guard lock(shared->mutex);
    return shared->systemLosses;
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

} // namespace coreaudio
