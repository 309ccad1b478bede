/*
 * Turns what libpulse reports about sinks, sources, cards and streams into Core Audio ids, states,
 * masks and property stores, and computes new stream volumes from requested levels. Raw property
 * lists become plain maps first; the builders of endpoint, card and session data then read those
 * maps by key and call the smaller mappings for each value. Volumes go both ways through one pair
 * of helpers, Share to read a level as a fraction and Scaled to write a fraction as a volume. No
 * state is kept between calls.
 */
#include "platform/pulse/mapping.h"

#include "platform/posix/text.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>

namespace pulse {

namespace {

// Speaker position bits of the Windows channel masks (the documented KSAUDIO_SPEAKER_* values).
constexpr DWORD kFrontLeft = 0x1;
constexpr DWORD kFrontRight = 0x2;
constexpr DWORD kFrontCenter = 0x4;
constexpr DWORD kLowFrequency = 0x8;
constexpr DWORD kBackLeft = 0x10;
constexpr DWORD kBackRight = 0x20;
constexpr DWORD kFrontLeftOfCenter = 0x40;
constexpr DWORD kFrontRightOfCenter = 0x80;
constexpr DWORD kBackCenter = 0x100;
constexpr DWORD kSideLeft = 0x200;
constexpr DWORD kSideRight = 0x400;
constexpr DWORD kTopCenter = 0x800;
constexpr DWORD kTopFrontLeft = 0x1000;
constexpr DWORD kTopFrontCenter = 0x2000;
constexpr DWORD kTopFrontRight = 0x4000;
constexpr DWORD kTopBackLeft = 0x8000;
constexpr DWORD kTopBackCenter = 0x10000;
constexpr DWORD kTopBackRight = 0x20000;

// The A2DP audio sink service class, by which Windows names the other Bluetooth audio devices.
constexpr std::string_view kA2dpSinkUuid = "{0000110b-0000-1000-8000-00805f9b34fb}";

// One channel's bit, or 0 for a position without one, which leaves a mask built by OR unchanged.
// Mono counts as front centre, so a mono map yields 0x4.
DWORD PositionBit(pa_channel_position_t position)
{
    switch (position) {
    case PA_CHANNEL_POSITION_MONO:
    case PA_CHANNEL_POSITION_FRONT_CENTER:
        return kFrontCenter;
    case PA_CHANNEL_POSITION_FRONT_LEFT:
        return kFrontLeft;
    case PA_CHANNEL_POSITION_FRONT_RIGHT:
        return kFrontRight;
    case PA_CHANNEL_POSITION_LFE:
        return kLowFrequency;
    case PA_CHANNEL_POSITION_REAR_LEFT:
        return kBackLeft;
    case PA_CHANNEL_POSITION_REAR_RIGHT:
        return kBackRight;
    case PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER:
        return kFrontLeftOfCenter;
    case PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER:
        return kFrontRightOfCenter;
    case PA_CHANNEL_POSITION_REAR_CENTER:
        return kBackCenter;
    case PA_CHANNEL_POSITION_SIDE_LEFT:
        return kSideLeft;
    case PA_CHANNEL_POSITION_SIDE_RIGHT:
        return kSideRight;
    case PA_CHANNEL_POSITION_TOP_CENTER:
        return kTopCenter;
    case PA_CHANNEL_POSITION_TOP_FRONT_LEFT:
        return kTopFrontLeft;
    case PA_CHANNEL_POSITION_TOP_FRONT_CENTER:
        return kTopFrontCenter;
    case PA_CHANNEL_POSITION_TOP_FRONT_RIGHT:
        return kTopFrontRight;
    case PA_CHANNEL_POSITION_TOP_REAR_LEFT:
        return kTopBackLeft;
    case PA_CHANNEL_POSITION_TOP_REAR_CENTER:
        return kTopBackCenter;
    case PA_CHANNEL_POSITION_TOP_REAR_RIGHT:
        return kTopBackRight;
    default:
        return 0; // aux channels and the like have no Windows position
    }
}

std::string Lower(std::string_view text)
{
    std::string lower(text);
    // The lambda takes unsigned char because std::tolower is undefined for a negative value, which
    // a plain char holding a UTF-8 byte may be.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

std::string Upper(std::string_view text)
{
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

// A missing key and an empty value look the same to the caller, which is why the fallbacks below
// test empty(). Where the difference matters, the code asks contains() instead.
std::string Get(const Properties& properties, const char* key)
{
    const auto found = properties.find(key);
    return found != properties.end() ? found->second : std::string();
}

// Hex ids as "0x1234" or "1234", written as Windows does, four upper-case digits.
std::string HexId(std::string_view id)
{
    if (id.starts_with("0x") || id.starts_with("0X"))
        id.remove_prefix(2);
    return Upper(id);
}

WString Wide(std::string_view text)
{
    return posix::Utf8ToUtf16(text);
}

float Share(pa_volume_t part, pa_volume_t whole)
{
    // A whole of 0 would divide by zero; answering 1.0 gives each channel of a silent stream its
    // full share. The division is done in double because a float cannot hold every 32-bit volume
    // exactly.
    return whole == 0 ? 1.0f : static_cast<float>(static_cast<double>(part) / static_cast<double>(whole));
}

// The channels a volume holds values for: a count past PA_CHANNELS_MAX (which no valid volume has) is
// cut there.
unsigned ChannelsOf(const pa_cvolume& volume)
{
    return std::min<unsigned>(volume.channels, PA_CHANNELS_MAX);
}

pa_volume_t Scaled(double level, pa_volume_t whole)
{
    const double value = std::round(level * static_cast<double>(whole));
    // Clamped while still a double: converting a negative or too large double to an unsigned
    // integer is undefined.
    return static_cast<pa_volume_t>(std::clamp(value, 0.0, static_cast<double>(PA_VOLUME_MAX)));
}

} // namespace

Properties PropertiesOf(const pa_proplist* list)
{
    Properties properties;
    if (list == nullptr)
        return properties;
    // libpulse keeps its place in the list here; it has to start as null, and a null key ends the
    // walk.
    void* state = nullptr;
    while (const char* key = pa_proplist_iterate(list, &state)) {
        if (const char* value = pa_proplist_gets(list, key))
            properties.emplace(key, value);
    }
    return properties;
}

WString RenderEndpointId(std::string_view sinkName)
{
    return u"{0.0.0.00000000}.pulse.sink." + Wide(sinkName);
}

WString CaptureEndpointId(std::string_view sourceName)
{
    return u"{0.0.1.00000000}.pulse.source." + Wide(sourceName);
}

WString CardDeviceId(std::string_view cardName)
{
    return u"pulse.card." + Wide(cardName);
}

// A stream that names no binary leaves the part between "|" and "%b" empty, so all such streams on
// one endpoint share an identifier; the instance identifier still tells them apart by index.
WString SessionIdentifier(WStringView endpointId, std::string_view binary)
{
    return WString(endpointId) + u"|" + Wide(binary) + u"%b{pulse}";
}

WString SessionInstanceIdentifier(WStringView identifier, std::uint32_t sinkInputIndex,
                                  std::uint32_t processId)
{
    return WString(identifier) + u"|" + Wide(std::to_string(sinkInputIndex)) + u"%b" +
           Wide(std::to_string(processId));
}

DWORD EndpointState(bool hasPorts, bool hasActivePort, pa_port_available_t activePortAvailable)
{
    // The availability means something only for an active port, so it is looked at only when there
    // is one. Unknown availability then counts as ACTIVE; nothing but a definite NO makes the
    // endpoint UNPLUGGED.
    if (!hasPorts || !hasActivePort)
        return DEVICE_STATE_ACTIVE;
    return activePortAvailable == PA_PORT_AVAILABLE_NO ? DEVICE_STATE_UNPLUGGED : DEVICE_STATE_ACTIVE;
}

DWORD GoneEndpointState(bool cardPresent, std::string_view cardProfile)
{
    return cardPresent && cardProfile == "off" ? DEVICE_STATE_DISABLED : DEVICE_STATE_NOTPRESENT;
}

EndpointFormFactor FormFactor(const Properties& properties, std::string_view profileName,
                              std::string_view portName)
{
    // The server's own form factor wins over any name. A value not listed here is not an error: it
    // falls through to the name search, like a missing one.
    const std::string formFactor = Get(properties, "device.form_factor");
    if (formFactor == "speaker" || formFactor == "internal")
        return Speakers;
    if (formFactor == "headphone")
        return Headphones;
    if (formFactor == "headset" || formFactor == "hands-free")
        return Headset;
    if (formFactor == "handset")
        return Handset;
    if (formFactor == "tv")
        return DigitalAudioDisplayDevice;
    // The blank between the two names keeps a match from forming across their join. Lower-casing
    // lets "HDMI" and "hdmi" both match.
    const std::string profile = Lower(profileName) + " " + Lower(portName);
    if (profile.find("hdmi") != std::string::npos)
        return DigitalAudioDisplayDevice;
    if (profile.find("iec958") != std::string::npos || profile.find("spdif") != std::string::npos)
        return SPDIF;
    return UnknownFormFactor;
}

// Front left and front right give 0x1 | 0x2 = 0x3. Channels that share a position share a bit and
// unmapped ones add none, so the number of bits can be smaller than the number of channels.
DWORD SpeakerMask(const pa_channel_map& map)
{
    DWORD mask = 0;
    // The second bound protects map.map, which has PA_CHANNELS_MAX entries, from a larger channel
    // count.
    for (unsigned i = 0; i < map.channels && i < PA_CHANNELS_MAX; ++i)
        mask |= PositionBit(map.map[i]);
    return mask;
}

DWORD FullRangeSpeakerMask(const pa_channel_map& map)
{
    // A 5.1 map with rear speakers has the mask 0x3F and becomes 0x37 here.
    return SpeakerMask(map) & ~kLowFrequency;
}

// The bus picks the format. For Bluetooth the active profile counts too, so the same card gets
// another id when it moves between a hands-free profile and any other; an id kept from before the
// switch no longer matches.
WString CardInstanceId(std::string_view cardName, const Properties& properties,
                       std::string_view activeProfile)
{
    const std::string bus = Get(properties, "device.bus");
    if (bus == "bluetooth") {
        std::string address = Get(properties, "api.bluez5.address");
        if (address.empty())
            address = Get(properties, "device.string");
        // Colons go and letters are raised, so "a1:b2" would be written "A1B2".
        std::erase(address, ':');
        address = Upper(address);
        const std::string profile = Lower(activeProfile);
        // Any one of these spellings in the profile's name is enough. An empty name or "off"
        // matches none and takes the A2DP form below.
        const bool handsFree =
            profile.find("headset") != std::string::npos || profile.find("handsfree") != std::string::npos ||
            profile.find("hands-free") != std::string::npos || profile.find("hfp") != std::string::npos ||
            profile.find("hsp") != std::string::npos;
        if (handsFree)
            return Wide("BTHHFENUM\\BthHFPAudio\\" + address);
        return Wide("BTHENUM\\" + std::string(kA2dpSinkUuid) + "_" + address);
    }
    const std::string serial = Get(properties, "device.serial");
    if (bus == "usb") {
        // Without a serial number the card's name ends the id, so that two units of the same model
        // do not fall together as long as their names differ.
        return Wide("USB\\VID_" + HexId(Get(properties, "device.vendor.id")) + "&PID_" +
                    HexId(Get(properties, "device.product.id")) + "\\" +
                    (serial.empty() ? std::string(cardName) : serial));
    }
    // The serial is not used for this bus; the card's name ends the id.
    if (bus == "pci") {
        return Wide("PCI\\VEN_" + HexId(Get(properties, "device.vendor.id")) + "&DEV_" +
                    HexId(Get(properties, "device.product.id")) + "\\" + std::string(cardName));
    }
    return Wide("PULSE\\CARD\\" + std::string(cardName));
}

PropertyStore EndpointProperties(const EndpointFacts& endpoint, const CardFacts* card)
{
    PropertyStore store;
    store.emplace_back(PKEY_Device_FriendlyName, coreaudio::PropertyValue::Text(Wide(endpoint.description)));
    // Both choices are strings inside `endpoint`, so the reference binds to one of them and no
    // temporary is made.
    const std::string& desc =
        !endpoint.portDescription.empty() ? endpoint.portDescription : endpoint.description;
    store.emplace_back(PKEY_Device_DeviceDesc, coreaudio::PropertyValue::Text(Wide(desc)));
    // The driver's name stands in only for an endpoint without a card. With a card, its
    // description is taken, or its name when that is empty.
    std::string adapter = endpoint.driver;
    if (card != nullptr) {
        const std::string cardDescription = Get(card->properties, "device.description");
        adapter = !cardDescription.empty() ? cardDescription : card->name;
    }
    store.emplace_back(PKEY_DeviceInterface_FriendlyName, coreaudio::PropertyValue::Text(Wide(adapter)));
    // The profile name comes from the endpoint's own properties, not from the card's active
    // profile.
    const std::string profile = Get(endpoint.properties, "device.profile.name");
    store.emplace_back(PKEY_AudioEndpoint_FormFactor,
                       coreaudio::PropertyValue::UInt32(
                           static_cast<ULONG>(FormFactor(endpoint.properties, profile, endpoint.portName))));
    store.emplace_back(PKEY_AudioEndpoint_PhysicalSpeakers,
                       coreaudio::PropertyValue::UInt32(SpeakerMask(endpoint.map)));
    store.emplace_back(PKEY_AudioEndpoint_FullRangeSpeakers,
                       coreaudio::PropertyValue::UInt32(FullRangeSpeakerMask(endpoint.map)));
    return store;
}

PropertyStore CardProperties(const CardFacts& card)
{
    PropertyStore store;
    store.emplace_back(PKEY_Device_InstanceId, coreaudio::PropertyValue::Text(CardInstanceId(
                                                   card.name, card.properties, card.activeProfile)));
    const std::string description = Get(card.properties, "device.description");
    store.emplace_back(PKEY_Device_FriendlyName,
                       coreaudio::PropertyValue::Text(Wide(description.empty() ? card.name : description)));
    return store;
}

DWORD ProcessIdOf(const Properties& properties, std::string_view hostName)
{
    // Any client may write any text here: strtoul's leading blanks, signs and wrap-around ("-1" is
    // ULONG_MAX, "-18446744073709551615" is 1) would make a process of what is none.
    const std::string pidText = Get(properties, PA_PROP_APPLICATION_PROCESS_ID);
    // A process id means something only on the machine that gave it out, so one from another host
    // is treated as none.
    if (pidText.empty() || Get(properties, PA_PROP_APPLICATION_PROCESS_HOST) != hostName)
        return 0;
    std::uint64_t value = 0;
    for (const char c : pidText) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so value is at most INT_MAX before the next multiplication and
        // the 64-bit sum cannot overflow, however long the text. Leading zeros pass: "007" is 7.
        if (value > static_cast<std::uint64_t>(INT_MAX))
            return 0; // no pid_t
    }
    return static_cast<DWORD>(value);
}

bool NeedsClientProcess(const Properties& input)
{
    // Presence is what counts, not validity: a stream with an empty or malformed id still keeps
    // its own entries, and ProcessIdOf answers 0 for it.
    return !input.contains(PA_PROP_APPLICATION_PROCESS_ID);
}

Properties WithClientProcess(Properties input, const Properties& client)
{
    if (!NeedsClientProcess(input) || !client.contains(PA_PROP_APPLICATION_PROCESS_ID))
        return input;
    // Taken together, so that the id is checked against the host and binary of the same client.
    for (const char* key : {PA_PROP_APPLICATION_PROCESS_ID, PA_PROP_APPLICATION_PROCESS_BINARY,
                            PA_PROP_APPLICATION_PROCESS_HOST, PA_PROP_APPLICATION_PROCESS_USER}) {
        // An entry the client lacks is erased from the stream rather than kept; otherwise the
        // client's id could stand beside a binary or host from the stream.
        if (const auto found = client.find(key); found != client.end())
            input[key] = found->second;
        else
            input.erase(key);
    }
    return input;
}

// Process id, binary and names are read from input.properties as they stand. The client's entries
// are not looked up here, so they must have been merged with WithClientProcess beforehand to
// count.
coreaudio::SessionSetup SessionSetupOf(const InputFacts& input, WStringView endpointId,
                                       std::string_view hostName)
{
    const Levels levels = ToLevels(input.volume);
    const DWORD processId = ProcessIdOf(input.properties, hostName);
    // The process id is not part of this identifier, only of the instance id built from it below:
    // two processes of one binary on one endpoint share the first and differ in the second.
    const WString identifier =
        SessionIdentifier(endpointId, Get(input.properties, PA_PROP_APPLICATION_PROCESS_BINARY));
    coreaudio::SessionSetup setup;
    setup.processId = processId;
    setup.systemSounds = Get(input.properties, PA_PROP_MEDIA_ROLE) == "event";
    setup.volumes = levels.channels;
    setup.state = input.corked ? AudioSessionStateInactive : AudioSessionStateActive;
    setup.identifier = identifier;
    setup.instanceId = SessionInstanceIdentifier(identifier, input.index, processId);
    setup.displayName = Wide(Get(input.properties, PA_PROP_APPLICATION_NAME));
    setup.iconPath = Wide(Get(input.properties, PA_PROP_APPLICATION_ICON_NAME));
    setup.masterVolume = levels.master;
    setup.muted = input.muted;
    return setup;
}

Levels ToLevels(const pa_cvolume& volume)
{
    Levels levels;
    const pa_volume_t loudest = pa_cvolume_max(&volume);
    // Capped because a stream may be amplified past PA_VOLUME_NORM. The shares are still taken
    // from the uncapped loudest: 75 % / 150 % reads master 1.0 and channels 0.5 / 1.0.
    levels.master = std::min(1.0f, Share(loudest, PA_VOLUME_NORM));
    for (unsigned i = 0; i < ChannelsOf(volume); ++i)
        levels.channels.push_back(Share(volume.values[i], loudest));
    return levels;
}

pa_cvolume WithChannelLevels(const pa_cvolume& current, std::uint32_t channel,
                             const std::vector<float>& levels)
{
    pa_cvolume next = current;
    // Taken from the volume before any change, so each new level is scaled by the same loudest
    // value. On 30 % / 80 %, setting channel 0 to 0.5 gives 40 % / 80 %. On a silent stream the
    // result stays 0 whatever the levels.
    const pa_volume_t loudest = pa_cvolume_max(&current);
    if (channel == kAllChannels) {
        // Bounded by both counts: with fewer levels than channels, the remaining channels keep
        // their volume.
        for (unsigned i = 0; i < ChannelsOf(current) && i < levels.size(); ++i)
            next.values[i] = Scaled(levels[i], loudest);
    } else if (channel < ChannelsOf(current) && !levels.empty()) {
        // For a single channel the level is the first entry, not the one at the channel's own
        // position.
        next.values[channel] = Scaled(levels[0], loudest);
    }
    return next;
}

pa_cvolume WithMaster(const pa_cvolume& current, float master)
{
    pa_cvolume next = current;
    const pa_volume_t loudest = pa_cvolume_max(&current);
    const pa_volume_t target = Scaled(master, PA_VOLUME_NORM);
    // On 30 % / 80 % a master of 0.4 makes the target 26214: the first channel's share of 0.375
    // gives 9830 (15 %), the second gets the whole target (40 %). A silent volume has no shares to
    // keep, so all its channels get the target. A master of 0 therefore loses the balance: going
    // to 0 and then to 0.8 from here gives 80 % / 80 %.
    for (unsigned i = 0; i < ChannelsOf(current); ++i)
        next.values[i] = loudest == 0 ? target : Scaled(Share(current.values[i], loudest), target);
    return next;
}

} // namespace pulse
