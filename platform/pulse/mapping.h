// How the libpulse backend expresses the audio server's objects in Core Audio's terms: ids, endpoint
// states, form factors, speaker masks, the card's instance id and the volume mapping. Pure functions of
// their arguments, safe on any thread; docs/pulse-backend.md writes the formats down.
#pragma once

#include "platform/audio.h"
#include "platform/wide.h"

#include <pulse/channelmap.h>
#include <pulse/def.h>
#include <pulse/volume.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pulse {

using Properties = std::map<std::string, std::string>;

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

// The session's master level is the loudest channel, each channel its share of it: 30 % / 80 % reads
// master 0.8 and channels 0.375 / 1.0. A silent stream reads master 0 and every channel 1.0.
struct Levels
{
    float master = 0.0f;
    std::vector<float> channels;
};
Levels ToLevels(const pa_cvolume& volume);
// The stream's new volume when channel `channel` (or every channel, for kAllChannels) is set to levels,
// keeping the master as it is now: SetAllVolumes(1.0, 1.0) on 30 % / 80 % gives 80 % / 80 %.
inline constexpr std::uint32_t kAllChannels = 0xFFFFFFFFu;
pa_cvolume WithChannelLevels(const pa_cvolume& current, std::uint32_t channel,
                             const std::vector<float>& levels);
// The stream's new volume for a new master, keeping each channel's share.
pa_cvolume WithMaster(const pa_cvolume& current, float master);

} // namespace pulse
