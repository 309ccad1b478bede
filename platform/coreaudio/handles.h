// The handles a test reads and scripts the Core Audio layer through (the audio system, each device and each
// session of its model: FaultTarget, Device, Session) and how a model makes them (HandleMakers). A handle
// refers to its part of the model (model.h), which the model's mutex guards, so every member may be called
// from any thread. The members are defined with the audio system's (audio_system.cpp).
#pragma once

#include "platform/coreaudio/values.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace coreaudio {

struct Model;
struct DeviceData;
struct SessionData;

namespace detail {
struct Faults;
enum class Target : int;
} // namespace detail

// The scripts and call counts of one target: the audio system, a device or a session. Method names are
// those of methods.h; a name that does not belong to this target, or a value of the wrong kind, throws
// std::invalid_argument.
class FaultTarget
{
public:
    FaultTarget(const FaultTarget&) = delete;
    FaultTarget& operator=(const FaultTarget&) = delete;

    // The next call of the method fails with result.
    void FailNext(std::string_view method, HRESULT result);
    // The call-th call from now (1 = the next) fails with result.
    void FailOnCall(std::string_view method, unsigned call, HRESULT result);
    // The next call answers value with result.
    void ReturnNext(std::string_view method, Value value, HRESULT result = S_OK);
    // The call-th call from now and the times-1 calls after it answer reply; times 0 means every call
    // from then on. The first script that covers a call wins.
    void Script(std::string_view method, Reply reply, unsigned call = 1, unsigned times = 1);
    void ClearScripts();
    // How many times the method was called on this target, scripted calls included.
    unsigned Calls(std::string_view method) const;

protected:
    FaultTarget(Model& sharedModel, detail::Faults& targetFaults, detail::Target kind)
        : model(sharedModel), faults(targetFaults), target(kind)
    {}
    ~FaultTarget() = default;

    Model& model;

private:
    detail::Faults& faults;
    detail::Target target;
};

// A session of the model as a test reads and scripts it: the model makes one for each session it keeps
// (model.h, Model::NewSession) and frees it with the session. A session that a test adds to the in-memory
// system is held by its handle, so it stays valid as long as its AudioSystem (fake_audio.h); the model
// frees the others once they are retired and no COM object or queued announcement holds them.
class Session : public FaultTarget
{
public:
    // How many volume writes VolumeWrites keeps: the recent ones, so a session that lives long does not
    // grow with every write.
    static constexpr std::size_t kKeptWrites = 64;

    Session(Model& sharedModel, SessionData& sessionData);
    virtual ~Session() = default;

    DWORD ProcessId() const;
    WString InstanceId() const;
    AudioSessionState State() const;
    WString DisplayName() const;
    float MasterVolume() const;
    bool Muted() const;
    std::vector<float> Volumes() const;
    // Whether the stream has ended: its endpoint no longer lists it, and every later volume call on its
    // controls fails with AUDCLNT_E_DEVICE_INVALIDATED.
    bool Ended() const;
    // The successful SetAllVolumes and SetChannelVolume calls, oldest first: all of them, or the last
    // kKeptWrites once there were more.
    std::vector<VolumeWrite> VolumeWrites() const;
    // Sinks currently registered with RegisterAudioSessionNotification.
    std::size_t RegisteredSinks() const;

protected:
    SessionData& data;
};

// A render or capture endpoint, or an adapter (a device that GetDevice finds by id but that
// EnumAudioEndpoints never lists), as a test reads and scripts it. Valid as long as its AudioSystem: the
// model keeps every device it has seen, a mirror's gone ones too.
class Device : public FaultTarget
{
public:
    Device(Model& sharedModel, DeviceData& deviceData);
    virtual ~Device() = default;

    const WString& Id() const noexcept;
    bool IsEndpoint() const noexcept;
    DWORD State() const;
    std::optional<PropertyValue> Property(const PROPERTYKEY& key) const;
    // Sinks currently registered with IAudioSessionManager2::RegisterSessionNotification.
    std::size_t RegisteredSessionNotifications() const;

protected:
    DeviceData& data;
};

// How a model makes the handle of each device and session it adds: the in-memory system's handles are of
// kinds derived from Device and Session, which add what a test changes (fake_audio.h).
struct HandleMakers
{
    std::unique_ptr<Device> (*device)(Model& model, DeviceData& data);
    std::unique_ptr<Session> (*session)(Model& model, SessionData& data);
};

} // namespace coreaudio
