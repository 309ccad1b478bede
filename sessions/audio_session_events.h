// The vocabulary of session change notifications, as the sink hands them on.
#pragma once

#include "platform/audio.h"
#include "platform/com.h"
#include "platform/wide.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

class AudioSession;

enum class AudioSessionEvent : std::int32_t
{
    DisplayNameChanged = 0,
    IconPathChanged = 1,
    SimpleVolumeChanged = 2,
    ChannelVolumeChanged = 3,
    GroupingParamChanged = 4,
    StateChanged = 5,
    SessionDisconnected = 6,
};

struct DisplayNameChangedEventArgs
{
    WString newDisplayName;
};

struct IconPathChangedEventArgs
{
    WString newIconPath;
};

struct SimpleVolumeChangedEventArgs
{
    float newVolume = 0.0f;
    bool newMute = false;
};

struct ChannelVolumeChangedEventArgs
{
    std::vector<float> newChannelVolumes;
    std::optional<std::uint32_t> changedChannel;
};

struct GroupingParamChangedEventArgs
{
    // The platform's own GUID, valid only while the notification is handled.
    const GUID* newGroupingParam = nullptr;
};

struct StateChangedEventArgs
{
    AudioSessionState newState{};
};

struct SessionDisconnectedEventArgs
{
    AudioSessionDisconnectReason disconnectReason{};
};

// The alternative's index is always the AudioSessionEvent value it travels with.
using AudioSessionEventArgs =
    std::variant<DisplayNameChangedEventArgs, IconPathChangedEventArgs, SimpleVolumeChangedEventArgs,
                 ChannelVolumeChangedEventArgs, GroupingParamChangedEventArgs, StateChangedEventArgs,
                 SessionDisconnectedEventArgs>;

// context is null when the platform gives none. Runs on a platform thread.
using SinkCallback = std::function<void(AudioSessionEvent, AudioSessionEventArgs, const GUID* context)>;
// What a subscriber of a session receives. Runs on a platform thread.
using AudioSessionCallback = std::function<void(AudioSession&, AudioSessionEvent, AudioSessionEventArgs)>;
