// How the libpulse backend expresses the audio server's objects in Core Audio's terms: ids, endpoint
// states, form factors, speaker masks, the card's instance id, the property stores, the sessions and the
// volume mapping. Pure functions of their arguments, safe on any thread; everything in them is what the
// server or another client said, so they take any bytes. docs/pulse-backend.md writes the formats down.
#pragma once

#include "platform/audio.h"
#include "platform/coreaudio/values.h"
#include "platform/wide.h"

#include <pulse/channelmap.h>
#include <pulse/def.h>
#include <pulse/proplist.h>
#include <pulse/volume.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pulse {

using Properties = std::map<std::string, std::string>;

// The text entries of a property list (null: none). libpulse hands out a value as text only when it is
// UTF-8 without a zero byte; the others (binary ones) are left out.
Properties PropertiesOf(const pa_proplist* list);

// Plain copies of what the server said about a sink or source, a card and a sink input.
struct EndpointFacts
{
    std::uint32_t index = PA_INVALID_INDEX;
    std::string name;
    std::string description;
    std::string driver;
    std::uint32_t card = PA_INVALID_INDEX;
    bool monitor = false;
    Properties properties;
    pa_channel_map map{};
    bool hasPorts = false;
    bool hasActivePort = false;
    pa_port_available_t available = PA_PORT_AVAILABLE_UNKNOWN;
    std::string portName;
    std::string portDescription;
};

struct CardFacts
{
    std::uint32_t index = PA_INVALID_INDEX;
    std::string name;
    std::string activeProfile;
    Properties properties;
};

struct InputFacts
{
    std::uint32_t index = PA_INVALID_INDEX;
    std::uint32_t sink = PA_INVALID_INDEX;
    std::uint32_t client = PA_INVALID_INDEX;
    Properties properties;
    // False when the properties were left unread: the stream was mirrored already, and they only make a
    // new session.
    bool described = true;
    pa_cvolume volume{};
    bool corked = false;
    bool muted = false;
};

// "{0.0.0.00000000}.pulse.sink.NAME" for a sink, "{0.0.1.00000000}.pulse.source.NAME" for a source.
WString RenderEndpointId(std::string_view sinkName);
WString CaptureEndpointId(std::string_view sourceName);
// "pulse.card.NAME": the device that an endpoint's connector leads to.
WString CardDeviceId(std::string_view cardName);
// "ENDPOINT|BINARY%b{pulse}" and "IDENTIFIER|INDEX%bPID": one application on one endpoint, and one
// stream of it (sink input indexes are not reused while the server runs).
WString SessionIdentifier(WStringView endpointId, std::string_view binary);
WString SessionInstanceIdentifier(WStringView identifier, std::uint32_t sinkInputIndex,
                                  std::uint32_t processId);

// The state of a sink or source the server lists: ACTIVE without ports or when its active port may be
// plugged in, UNPLUGGED when its active port is not available.
DWORD EndpointState(bool hasPorts, bool hasActivePort, pa_port_available_t activePortAvailable);
// The state of one that the server no longer lists: DISABLED when its card is still there with the
// profile "off" (the user turned it off), NOTPRESENT otherwise.
DWORD GoneEndpointState(bool cardPresent, std::string_view cardProfile);

// From device.form_factor; hdmi and S/PDIF are told by the profile or the port's name.
EndpointFormFactor FormFactor(const Properties& properties, std::string_view profileName,
                              std::string_view portName);

// KSAUDIO_SPEAKER_* position bits of a channel map; the full-range ones leave out the LFE channel.
DWORD SpeakerMask(const pa_channel_map& map);
DWORD FullRangeSpeakerMask(const pa_channel_map& map);

// A card's PnP instance id in Windows form: "BTHHFENUM\BthHFPAudio\ADDRESS" for a Bluetooth card in a
// headset or hands-free profile, "BTHENUM\{UUID}_ADDRESS" for one in another profile, "USB\VID_v&PID_p\..."
// and "PCI\VEN_v&DEV_d\..." by the bus, "PULSE\CARD\NAME" for the rest.
WString CardInstanceId(std::string_view cardName, const Properties& properties,
                       std::string_view activeProfile);

using PropertyStore = std::vector<std::pair<PROPERTYKEY, coreaudio::PropertyValue>>;
// An endpoint's property store, in the order the model keeps it; card is the endpoint's card, null
// when it has none.
PropertyStore EndpointProperties(const EndpointFacts& endpoint, const CardFacts* card);
// A card's property store: its instance id and friendly name.
PropertyStore CardProperties(const CardFacts& card);

// application.process.id as a process id when application.process.host is hostName: a whole decimal
// number, digits only, from 0 to the largest pid_t. 0 for anything else.
DWORD ProcessIdOf(const Properties& properties, std::string_view hostName);
// A stream without a process id of its own (PipeWire's own clients give theirs only to the client
// object) takes the client's process entries; a stream that has one keeps all of its own.
bool NeedsClientProcess(const Properties& input);
Properties WithClientProcess(Properties input, const Properties& client);
// The model's session for a sink input on the endpoint endpointId, on the host hostName.
coreaudio::SessionSetup SessionSetupOf(const InputFacts& input, WStringView endpointId,
                                       std::string_view hostName);

// The session's master level is the loudest channel, each channel its share of it: 30 % / 80 % reads
// master 0.8 and channels 0.375 / 1.0. A silent stream reads master 0 and every channel 1.0.
struct Levels
{
    float master = 0.0f;
    std::vector<float> channels;
};
Levels ToLevels(const pa_cvolume& volume);
// The stream's new volume when channel `channel` (or every channel, for kAllChannels) is set to levels
// (each 0.0 to 1.0), keeping the master as it is now: SetAllVolumes(1.0, 1.0) on 30 % / 80 % gives
// 80 % / 80 %. Channels past the volume's own, or past PA_CHANNELS_MAX, are left alone.
inline constexpr std::uint32_t kAllChannels = 0xFFFFFFFFu;
pa_cvolume WithChannelLevels(const pa_cvolume& current, std::uint32_t channel,
                             const std::vector<float>& levels);
// The stream's new volume for a new master (0.0 to 1.0), keeping each channel's share; of a volume that
// claims more than PA_CHANNELS_MAX channels only those are written.
pa_cvolume WithMaster(const pa_cvolume& current, float master);

} // namespace pulse
