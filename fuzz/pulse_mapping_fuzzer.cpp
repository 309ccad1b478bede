// What the libpulse backend makes of what a server or another client says: a sink, its card and one sink
// input, turned into ids, property stores, the model's session and the volumes written back. Input: a
// flag byte (bit 0: the properties go through a pa_proplist as libpulse hands them over; 1 corked; 2 muted;
// 3 the sink has ports; 4 it has an active port; 5 it has a card), the port's availability, four bytes of
// sink input index, the volume (a channel count, then up to 32 four-byte values), the channel map (a
// count, then up to 32 position bytes), the channel to write (255: all) and the levels to write (a count,
// then a byte each, 255 being 1.0). Then records to the end: a target byte (0 the sink's properties, 1 the
// card's, 2 the stream's, 3 to 9 the names and descriptions), for 0 to 2 a key (a length byte then the
// key, or with the top bit set one of the keys the mapping reads), then the value's length (a byte; 255:
// 255 plus two more bytes, for the huge values) and the value, repeated to that length when the input
// ends before it.
#include "fuzz/fuzz_check.h"
#include "platform/posix/text.h"
#include "platform/pulse/mapping.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kHostName = "veltrane-host";
constexpr std::uint32_t kCardIndex = 7;

const char* const kKeys[] = {
    "application.process.id",
    "application.process.host",
    "application.process.binary",
    "application.name",
    "application.icon_name",
    "media.role",
    "device.description",
    "device.bus",
    "device.string",
    "api.bluez5.address",
    "device.serial",
    "device.vendor.id",
    "device.product.id",
    "device.form_factor",
    "device.profile.name",
    "application.process.user",
    "media.name",
};

class Reader
{
public:
    Reader(const std::uint8_t* data, std::size_t size) : at(data), end(data + size) {}
    bool Empty() const { return at == end; }
    std::uint8_t Byte() { return at != end ? *at++ : 0; }
    std::uint32_t U16() { return Byte() | static_cast<std::uint32_t>(Byte()) << 8; }
    std::uint32_t U32() { return U16() | U16() << 16; }
    std::string Bytes(std::size_t n)
    {
        const std::size_t have = std::min(n, static_cast<std::size_t>(end - at));
        std::string bytes(reinterpret_cast<const char*>(at), have);
        at += have;
        return bytes;
    }
    // n bytes, the ones there are repeated to make up the length (zeros when there are none).
    std::string Value(std::size_t n)
    {
        std::string given = Bytes(n);
        if (given.size() == n)
            return given;
        if (given.empty())
            return std::string(n, '\0');
        std::string value;
        value.reserve(n);
        while (value.size() < n)
            value.append(given, 0, std::min(given.size(), n - value.size()));
        return value;
    }

private:
    const std::uint8_t* at;
    const std::uint8_t* end;
};

std::string Narrow(WStringView wide)
{
    return posix::Utf16ToUtf8(wide);
}

// Every text that reaches the model maps back to the bytes it came from.
void CheckText(WStringView text, std::string_view from)
{
    FUZZ_CHECK(Narrow(text) == from);
}

void CheckPrefixed(WStringView id, std::u16string_view prefix, std::string_view rest)
{
    FUZZ_CHECK(id.starts_with(prefix));
    CheckText(id.substr(prefix.size()), rest);
}

std::string Get(const pulse::Properties& properties, const char* key)
{
    const auto found = properties.find(key);
    return found != properties.end() ? found->second : std::string();
}

// A process id is a whole decimal number, digits only, from 1 to the largest pid_t.
DWORD ExpectedProcessId(const pulse::Properties& properties)
{
    if (Get(properties, "application.process.host") != kHostName)
        return 0;
    const std::string text = Get(properties, "application.process.id");
    if (text.empty())
        return 0;
    unsigned long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > static_cast<unsigned long long>(INT_MAX))
            return 0;
    }
    return static_cast<DWORD>(value);
}

// The properties as a client or the server set them and as libpulse hands them over: each value stored
// as a string would be, with its zero; the backend sees those that are text.
pulse::Properties ThroughPropertyList(const std::vector<std::pair<std::string, std::string>>& records)
{
    pa_proplist* list = pa_proplist_new();
    std::map<std::string, std::string> expected; // the last value of each key libpulse took
    for (const auto& [key, value] : records) {
        const std::string name(key.c_str()); // the key as a C string, up to a zero
        const std::string stored = value + '\0';
        if (pa_proplist_set(list, name.c_str(), stored.data(), stored.size()) == 0)
            expected[name] = value;
    }
    const pulse::Properties properties = pulse::PropertiesOf(list);
    pa_proplist_free(list);
    for (const auto& [key, value] : properties) {
        const auto found = expected.find(key);
        FUZZ_CHECK(found != expected.end() && found->second == value);
        FUZZ_CHECK(value.find('\0') == std::string::npos);
    }
    // Plain printable ASCII is text whatever else libpulse checks.
    for (const auto& [key, value] : expected) {
        const bool plain =
            std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
        if (plain)
            FUZZ_CHECK(properties.contains(key));
    }
    return properties;
}

void CheckEndpoint(const pulse::EndpointFacts& sink, const pulse::CardFacts* card)
{
    CheckPrefixed(pulse::RenderEndpointId(sink.name), u"{0.0.0.00000000}.pulse.sink.", sink.name);
    CheckPrefixed(pulse::CaptureEndpointId(sink.name), u"{0.0.1.00000000}.pulse.source.", sink.name);

    const DWORD state = pulse::EndpointState(sink.hasPorts, sink.hasActivePort, sink.available);
    FUZZ_CHECK(state == (sink.hasPorts && sink.hasActivePort && sink.available == PA_PORT_AVAILABLE_NO
                             ? DEVICE_STATE_UNPLUGGED
                             : DEVICE_STATE_ACTIVE));

    const pulse::PropertyStore store = pulse::EndpointProperties(sink, card);
    FUZZ_CHECK(store.size() == 6);
    FUZZ_CHECK(store[0].first == PKEY_Device_FriendlyName && store[0].second.Type() == VT_LPWSTR);
    CheckText(store[0].second.TextValue(), sink.description);
    FUZZ_CHECK(store[1].first == PKEY_Device_DeviceDesc && store[1].second.Type() == VT_LPWSTR);
    CheckText(store[1].second.TextValue(),
              sink.portDescription.empty() ? sink.description : sink.portDescription);
    FUZZ_CHECK(store[2].first == PKEY_DeviceInterface_FriendlyName && store[2].second.Type() == VT_LPWSTR);
    std::string adapter = sink.driver;
    if (card != nullptr) {
        adapter = Get(card->properties, "device.description");
        if (adapter.empty())
            adapter = card->name;
    }
    CheckText(store[2].second.TextValue(), adapter);
    FUZZ_CHECK(store[3].first == PKEY_AudioEndpoint_FormFactor && store[3].second.Type() == VT_UI4);
    FUZZ_CHECK(store[3].second.Bits() <= UnknownFormFactor);
    FUZZ_CHECK(store[4].first == PKEY_AudioEndpoint_PhysicalSpeakers && store[4].second.Type() == VT_UI4);
    FUZZ_CHECK(store[5].first == PKEY_AudioEndpoint_FullRangeSpeakers && store[5].second.Type() == VT_UI4);
    const std::uint64_t speakers = store[4].second.Bits();
    FUZZ_CHECK((speakers & ~std::uint64_t{0x3FFFF}) == 0);
    FUZZ_CHECK(store[5].second.Bits() == (speakers & ~std::uint64_t{0x8}));
    // Only the map's own channels count.
    pa_channel_map clean{};
    clean.channels = sink.map.channels;
    for (unsigned i = 0; i < sink.map.channels && i < PA_CHANNELS_MAX; ++i)
        clean.map[i] = sink.map.map[i];
    FUZZ_CHECK(pulse::SpeakerMask(clean) == speakers);
}

void CheckCard(const pulse::CardFacts& card)
{
    CheckPrefixed(pulse::CardDeviceId(card.name), u"pulse.card.", card.name);
    const pulse::PropertyStore store = pulse::CardProperties(card);
    FUZZ_CHECK(store.size() == 2);
    FUZZ_CHECK(store[0].first == PKEY_Device_InstanceId && store[0].second.Type() == VT_LPWSTR);
    FUZZ_CHECK(store[1].first == PKEY_Device_FriendlyName && store[1].second.Type() == VT_LPWSTR);
    const std::string description = Get(card.properties, "device.description");
    CheckText(store[1].second.TextValue(), description.empty() ? card.name : description);

    const WString& id = store[0].second.TextValue();
    FUZZ_CHECK(id == pulse::CardInstanceId(card.name, card.properties, card.activeProfile));
    const std::string bus = Get(card.properties, "device.bus");
    const std::string narrow = Narrow(id);
    FUZZ_CHECK(pulse::CardInstanceId(card.name, card.properties, card.activeProfile) ==
               posix::Utf8ToUtf16(narrow));
    if (bus == "bluetooth") {
        const std::string_view hf = "BTHHFENUM\\BthHFPAudio\\";
        const std::string_view other = "BTHENUM\\{0000110b-0000-1000-8000-00805f9b34fb}_";
        FUZZ_CHECK(narrow.starts_with(hf) || narrow.starts_with(other));
        const std::string_view address =
            std::string_view(narrow).substr(narrow.starts_with(hf) ? hf.size() : other.size());
        FUZZ_CHECK(address.find(':') == std::string_view::npos);
        FUZZ_CHECK(std::none_of(address.begin(), address.end(), [](char c) { return c >= 'a' && c <= 'z'; }));
    } else if (bus == "usb") {
        FUZZ_CHECK(narrow.starts_with("USB\\VID_") && narrow.find("&PID_") != std::string::npos);
    } else if (bus == "pci") {
        FUZZ_CHECK(narrow.starts_with("PCI\\VEN_") && narrow.find("&DEV_") != std::string::npos);
        FUZZ_CHECK(narrow.ends_with("\\" + card.name));
    } else {
        FUZZ_CHECK(narrow == "PULSE\\CARD\\" + card.name);
    }
}

bool Finite01(float value)
{
    return std::isfinite(value) && value >= 0.0f && value <= 1.0f;
}

void CheckSession(const pulse::InputFacts& input, WStringView endpointId)
{
    const coreaudio::SessionSetup setup = pulse::SessionSetupOf(input, endpointId, kHostName);
    FUZZ_CHECK(setup.processId == ExpectedProcessId(input.properties));
    FUZZ_CHECK(pulse::ProcessIdOf(input.properties, kHostName) == setup.processId);

    const std::string binary = Get(input.properties, "application.process.binary");
    FUZZ_CHECK(setup.identifier.has_value() && setup.instanceId.has_value());
    const WString& identifier = *setup.identifier;
    FUZZ_CHECK(identifier.starts_with(WString(endpointId) + u"|") && identifier.ends_with(u"%b{pulse}"));
    CheckText(
        WStringView(identifier).substr(endpointId.size() + 1, identifier.size() - endpointId.size() - 10),
        binary);
    const std::string tail = "|" + std::to_string(input.index) + "%b" + std::to_string(setup.processId);
    FUZZ_CHECK(*setup.instanceId == identifier + posix::Utf8ToUtf16(tail));

    CheckText(setup.displayName, Get(input.properties, "application.name"));
    CheckText(setup.iconPath, Get(input.properties, "application.icon_name"));
    FUZZ_CHECK(setup.systemSounds == (Get(input.properties, "media.role") == "event"));
    FUZZ_CHECK(setup.state == (input.corked ? AudioSessionStateInactive : AudioSessionStateActive));
    FUZZ_CHECK(setup.muted == input.muted);

    FUZZ_CHECK(Finite01(setup.masterVolume));
    FUZZ_CHECK(setup.volumes.size() == std::min<std::size_t>(input.volume.channels, PA_CHANNELS_MAX));
    FUZZ_CHECK(std::all_of(setup.volumes.begin(), setup.volumes.end(), Finite01));
    if (pa_cvolume_valid(&input.volume) && pa_cvolume_max(&input.volume) > 0)
        FUZZ_CHECK(std::find(setup.volumes.begin(), setup.volumes.end(), 1.0f) != setup.volumes.end());
}

void CheckWrites(const pa_cvolume& current, std::uint32_t channel, const std::vector<float>& levels)
{
    const unsigned count = std::min<unsigned>(current.channels, PA_CHANNELS_MAX);
    const bool valid = pa_cvolume_valid(&current) != 0;
    const pa_volume_t loudest = pa_cvolume_max(&current);

    const pa_cvolume written = pulse::WithChannelLevels(current, channel, levels);
    FUZZ_CHECK(written.channels == current.channels);
    for (unsigned i = 0; i < count; ++i) {
        const bool touched =
            channel == pulse::kAllChannels ? i < levels.size() : i == channel && !levels.empty();
        if (!touched)
            FUZZ_CHECK(written.values[i] == current.values[i]);
        else
            FUZZ_CHECK(written.values[i] <= loudest); // a channel never passes the master
    }

    // Reading the levels and writing them back gives the volume it was, while a float holds it exactly.
    const pulse::Levels levelsNow = pulse::ToLevels(current);
    if (valid && loudest <= 4 * PA_VOLUME_NORM) {
        const pa_cvolume same = pulse::WithChannelLevels(current, pulse::kAllChannels, levelsNow.channels);
        FUZZ_CHECK(pa_cvolume_equal(&same, &current));
    }
    if (valid && loudest <= PA_VOLUME_NORM) {
        const pa_cvolume same = pulse::WithMaster(current, levelsNow.master);
        FUZZ_CHECK(pa_cvolume_equal(&same, &current));
    }

    const float master = levels.empty() ? 0.5f : levels[0];
    const pa_cvolume louder = pulse::WithMaster(current, master);
    FUZZ_CHECK(louder.channels == current.channels);
    const auto target = static_cast<pa_volume_t>(std::round(master * PA_VOLUME_NORM));
    for (unsigned i = 0; i < count; ++i)
        FUZZ_CHECK(louder.values[i] <= target);
    if (valid && count > 0)
        FUZZ_CHECK(pa_cvolume_max(&louder) == target); // the loudest channel is the master
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Reader in(data, size);
    const std::uint8_t flags = in.Byte();
    const std::uint8_t available = in.Byte();

    pulse::InputFacts input;
    input.index = in.U32();
    input.sink = 1;
    input.corked = (flags & 2) != 0;
    input.muted = (flags & 4) != 0;
    input.volume.channels = in.Byte();
    for (unsigned i = 0; i < input.volume.channels && i < PA_CHANNELS_MAX; ++i)
        input.volume.values[i] = in.U32();

    pulse::EndpointFacts sink;
    sink.index = 1;
    sink.hasPorts = (flags & 8) != 0;
    sink.hasActivePort = (flags & 16) != 0;
    sink.available = static_cast<pa_port_available_t>(available % 3);
    sink.card = (flags & 32) != 0 ? kCardIndex : PA_INVALID_INDEX;
    sink.map.channels = in.Byte();
    for (unsigned i = 0; i < PA_CHANNELS_MAX; ++i) {
        const int position =
            i < sink.map.channels ? in.Byte() % (PA_CHANNEL_POSITION_MAX + 1) - 1 : (i * 7) % 40;
        sink.map.map[i] = static_cast<pa_channel_position_t>(position);
    }

    const std::uint8_t writeChannel = in.Byte();
    std::vector<float> levels(in.Byte() % (PA_CHANNELS_MAX + 1));
    for (float& level : levels)
        level = static_cast<float>(in.Byte()) / 255.0f;

    pulse::CardFacts card;
    card.index = kCardIndex;
    std::vector<std::pair<std::string, std::string>> records[3];
    std::string* const fields[] = {&sink.name,         &sink.description,     &sink.driver,
                                   &sink.portName,     &sink.portDescription, &card.name,
                                   &card.activeProfile};
    while (!in.Empty()) {
        const std::uint8_t target = in.Byte() % 10;
        std::string key;
        if (target < 3) {
            const std::uint8_t keyByte = in.Byte();
            key = (keyByte & 0x80) != 0 ? kKeys[(keyByte & 0x7F) % std::size(kKeys)] : in.Bytes(keyByte);
        }
        const std::size_t length = in.Byte();
        std::string value = in.Value(length < 255 ? length : 255 + in.U16());
        if (target < 3)
            records[target].emplace_back(std::move(key), std::move(value));
        else
            *fields[target - 3] = std::move(value);
    }
    pulse::Properties* const properties[] = {&sink.properties, &card.properties, &input.properties};
    for (int i = 0; i < 3; ++i) {
        if ((flags & 1) != 0) {
            *properties[i] = ThroughPropertyList(records[i]);
        } else {
            for (auto& [key, value] : records[i])
                (*properties[i])[key] = value;
        }
    }

    CheckEndpoint(sink, (flags & 32) != 0 ? &card : nullptr);
    CheckCard(card);
    CheckSession(input, pulse::RenderEndpointId(sink.name));
    CheckWrites(input.volume, writeChannel == 255 ? pulse::kAllChannels : writeChannel, levels);
    return 0;
}
