// How the libpulse backend names and measures the server's objects, without a server.
#include "platform/pulse/mapping.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::FloatEq;
using ::testing::FloatNear;

// The channel count is taken from the list's length, and the values past it stay zero because the
// struct is value-initialised. The loop has no bound of its own, so a list must not hold more than
// PA_CHANNELS_MAX entries.
pa_cvolume Volume(std::initializer_list<pa_volume_t> values)
{
    pa_cvolume volume{};
    volume.channels = static_cast<std::uint8_t>(values.size());
    unsigned i = 0;
    for (const pa_volume_t value : values)
        volume.values[i++] = value;
    return volume;
}

// Adding 0.5 before the cast rounds to the nearest raw unit instead of truncating: 30% of 65536 is
// 19660.8 and becomes 19661. This holds for non-negative input only.
pa_volume_t Percent(double percent)
{
    return static_cast<pa_volume_t>(percent * PA_VOLUME_NORM / 100.0 + 0.5);
}

TEST(PulseMappingTest, IdsAreStableTextsOfTheServersNames)
{
    // The digit in the braces tells the directions apart, 0.0.0 for render and 0.0.1 for capture,
    // so a sink and a source of the same name still get different ids.
    EXPECT_EQ(pulse::RenderEndpointId("alsa_output.pci-0000_00_1f.3.analog-stereo"),
              u"{0.0.0.00000000}.pulse.sink.alsa_output.pci-0000_00_1f.3.analog-stereo");
    EXPECT_EQ(pulse::CaptureEndpointId("mic"), u"{0.0.1.00000000}.pulse.source.mic");
    EXPECT_EQ(pulse::CardDeviceId("bluez_card.00_11"), u"pulse.card.bluez_card.00_11");
    // The instance identifier is built on top of this text, so the same string is passed on below
    // and must reappear there unchanged as the prefix.
    const WString identifier = pulse::SessionIdentifier(u"E", "firefox");
    EXPECT_EQ(identifier, u"E|firefox%b{pulse}");
    EXPECT_EQ(pulse::SessionInstanceIdentifier(identifier, 42, 1234), u"E|firefox%b{pulse}|42%b1234");
    // The two bytes C3 A9 are one character in UTF-8 and must come out as the single unit U+00E9,
    // so names have to be decoded, not widened byte by byte.
    EXPECT_EQ(pulse::RenderEndpointId("caf\xc3\xa9"), u"{0.0.0.00000000}.pulse.sink.caf\u00e9");
}

TEST(PulseMappingTest, EndpointStatesFollowTheActivePortAndTheCardProfile)
{
    struct Case
    {
        bool hasPorts;
        bool hasActivePort;
        pa_port_available_t available;
        DWORD state;
    };
    // Only an active port that reports NO unplugs the endpoint. Without an active port the
    // availability is ignored, as the second row shows, and UNKNOWN counts as plugged in.
    const Case cases[] = {
        {false, false, PA_PORT_AVAILABLE_UNKNOWN, DEVICE_STATE_ACTIVE},
        {true, false, PA_PORT_AVAILABLE_NO, DEVICE_STATE_ACTIVE},
        {true, true, PA_PORT_AVAILABLE_YES, DEVICE_STATE_ACTIVE},
        {true, true, PA_PORT_AVAILABLE_UNKNOWN, DEVICE_STATE_ACTIVE},
        {true, true, PA_PORT_AVAILABLE_NO, DEVICE_STATE_UNPLUGGED},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pulse::EndpointState(c.hasPorts, c.hasActivePort, c.available), c.state) << c.available;
    // Both arguments matter: "off" means disabled only when the flag is true, and with false the
    // same profile name gives not present.
    EXPECT_EQ(pulse::GoneEndpointState(true, "off"), DEVICE_STATE_DISABLED);
    EXPECT_EQ(pulse::GoneEndpointState(true, "a2dp-sink"), DEVICE_STATE_NOTPRESENT);
    EXPECT_EQ(pulse::GoneEndpointState(false, "off"), DEVICE_STATE_NOTPRESENT);
}

TEST(PulseMappingTest, FormFactorsComeFromTheFormFactorPropertyThenTheProfileOrPort)
{
    struct Case
    {
        const char* formFactor;
        const char* profile;
        const char* port;
        EndpointFormFactor expected;
    };
    // HDMI is recognised from the profile or from the port alone. A port named after a speaker is
    // not enough to make the endpoint Speakers, and a form factor outside the known set, such as
    // "car", gives UnknownFormFactor.
    const Case cases[] = {
        {"speaker", "", "", Speakers},
        {"internal", "", "", Speakers},
        {"headphone", "", "", Headphones},
        {"headset", "", "", Headset},
        {"hands-free", "", "", Headset},
        {"handset", "", "", Handset},
        {"tv", "", "", DigitalAudioDisplayDevice},
        {"", "output:hdmi-stereo", "", DigitalAudioDisplayDevice},
        {"", "", "hdmi-output-0", DigitalAudioDisplayDevice},
        {"", "output:iec958-stereo", "", SPDIF},
        {"", "output:analog-stereo", "analog-output-speaker", UnknownFormFactor},
        {"car", "", "", UnknownFormFactor},
    };
    for (const auto& c : cases) {
        pulse::Properties properties;
        // Rows with an empty form factor leave the property out altogether, so they exercise a
        // missing key and not an empty value.
        if (*c.formFactor != '\0')
            properties["device.form_factor"] = c.formFactor;
        EXPECT_EQ(pulse::FormFactor(properties, c.profile, c.port), c.expected) << c.formFactor << c.profile;
    }
}

TEST(PulseMappingTest, SpeakerMasksAreTheChannelMapsPositions)
{
    // One map serves all the cases, since each init or parse call overwrites it. A failed parse
    // returns null, and ASSERT then ends the test before a mask is read from a bad map.
    pa_channel_map map{};
    pa_channel_map_init_stereo(&map);
    EXPECT_EQ(pulse::SpeakerMask(map), 0x3u);
    pa_channel_map_init_mono(&map);
    EXPECT_EQ(pulse::SpeakerMask(map), 0x4u);
    ASSERT_NE(pa_channel_map_parse(&map, "surround-51"), nullptr);
    EXPECT_EQ(pulse::SpeakerMask(map), 0x3Fu); // FL FR FC LFE BL BR
    // The full-range mask is the mask above without the LFE bit: 0x3F less 0x08 is 0x37.
    EXPECT_EQ(pulse::FullRangeSpeakerMask(map), 0x37u);
    ASSERT_NE(pa_channel_map_parse(&map, "front-left,front-right,side-left,side-right,aux0"), nullptr);
    // Front left and right give 0x3 and the side pair 0x200 and 0x400, which makes 0x603. The aux0
    // channel has no speaker position and adds no bit.
    EXPECT_EQ(pulse::SpeakerMask(map), 0x603u);
}

TEST(PulseMappingTest, CardInstanceIdsAreInWindowsFormWithTheBluetoothPrefixes)
{
    // The address loses its colons and is put in upper case, while the profile picks the prefix:
    // both spellings of the headset profiles give the hands-free form, and A2DP gives the other.
    const pulse::Properties bluez{{"device.bus", "bluetooth"}, {"api.bluez5.address", "00:11:22:aa:bb:cc"}};
    EXPECT_EQ(pulse::CardInstanceId("bluez_card.x", bluez, "headset-head-unit"),
              u"BTHHFENUM\\BthHFPAudio\\001122AABBCC");
    EXPECT_EQ(pulse::CardInstanceId("bluez_card.x", bluez, "handsfree_head_unit"),
              u"BTHHFENUM\\BthHFPAudio\\001122AABBCC");
    EXPECT_EQ(pulse::CardInstanceId("bluez_card.x", bluez, "a2dp-sink"),
              u"BTHENUM\\{0000110b-0000-1000-8000-00805f9b34fb}_001122AABBCC");
    // With no api.bluez5.address entry, the address is taken from device.string.
    const pulse::Properties pulseBluez{{"device.bus", "bluetooth"}, {"device.string", "00:11:22:33:44:55"}};
    EXPECT_EQ(pulse::CardInstanceId("bluez_card.y", pulseBluez, "a2dp_sink"),
              u"BTHENUM\\{0000110b-0000-1000-8000-00805f9b34fb}_001122334455");
    // The vendor id carries a 0x prefix and the product id does not, yet both must end as bare
    // upper-case hex digits. The serial becomes the last part.
    const pulse::Properties usb{{"device.bus", "usb"},
                                {"device.vendor.id", "0x046d"},
                                {"device.product.id", "0a44"},
                                {"device.serial", "S1"}};
    EXPECT_EQ(pulse::CardInstanceId("usb_card", usb, "output:analog-stereo"), u"USB\\VID_046D&PID_0A44\\S1");
    // Without a serial the card's own name fills the last part, which keeps the id distinct per
    // card.
    const pulse::Properties pci{
        {"device.bus", "pci"}, {"device.vendor.id", "8086"}, {"device.product.id", "a0c8"}};
    EXPECT_EQ(pulse::CardInstanceId("alsa_card.pci", pci, ""), u"PCI\\VEN_8086&DEV_A0C8\\alsa_card.pci");
    EXPECT_EQ(pulse::CardInstanceId("other", {}, ""), u"PULSE\\CARD\\other");
}

TEST(PulseMappingTest, AProcessIdIsAWholeDecimalNumberOfAPidOnThisHost)
{
    struct Case
    {
        const char* id;
        const char* host;
        DWORD expected;
    };
    // Anything but plain decimal digits within pid_t gives 0. Leading zeros do not switch to
    // octal, and 18446744073709551617 is 2^64 + 1, which would pass for process 1 if the parse
    // wrapped at 64 bits. An id from another host is refused because it names no process here.
    const Case cases[] = {
        {"4242", "here", 4242},
        {"0004242", "here", 4242},
        {"1", "here", 1},
        {"2147483647", "here", 2147483647u},
        {"4242", "elsewhere", 0},
        {"", "here", 0},
        {"2147483648", "here", 0}, // past pid_t
        {"4294967295", "here", 0},
        {"18446744073709551617", "here", 0},
        {"+4242", "here", 0},
        {" 4242", "here", 0},
        {"4242 ", "here", 0},
        {"-1", "here", 0},
        {"-18446744073709551615", "here", 0}, // strtoul reads it as 1
        {"0x10", "here", 0},
        {"12abc", "here", 0},
    };
    for (const auto& c : cases) {
        const pulse::Properties properties{{"application.process.id", c.id},
                                           {"application.process.host", c.host}};
        EXPECT_EQ(pulse::ProcessIdOf(properties, "here"), c.expected) << '"' << c.id << "\" on " << c.host;
    }
    // An id with no host entry is refused too, since nothing shows that it belongs to this
    // machine.
    EXPECT_EQ(pulse::ProcessIdOf({{"application.process.id", "4242"}}, "here"), 0u);
}

TEST(PulseMappingTest, AStreamWithoutAProcessOfItsOwnTakesItsClientsAndKeepsItsOwnOtherwise)
{
    const pulse::Properties client = {{"application.process.id", "77"},
                                      {"application.process.binary", "pw-player"},
                                      {"application.process.host", "here"}};
    struct Case
    {
        const char* what;
        pulse::Properties stream;
        pulse::Properties client;
        DWORD expected;
        const char* binary;
    };
    // The presence of an id in the stream decides the merge, and id and binary move together. When
    // neither side has an id the stream's entries stay as they are, so "stale" survives.
    const Case cases[] = {
        {"no process entries: the client's", {{"media.name", "song"}}, client, 77, "pw-player"},
        {"its own id: kept, with its own binary",
         {{"application.process.id", "12"},
          {"application.process.binary", "own"},
          {"application.process.host", "here"}},
         client,
         12,
         "own"},
        {"a binary without an id: the client's pair, not a mix",
         {{"application.process.binary", "stale"}},
         client,
         77,
         "pw-player"},
        {"a client without an id: nothing to take",
         {{"application.process.binary", "stale"}},
         {{"application.process.binary", "other"}},
         0,
         "stale"},
    };
    for (const Case& c : cases) {
        const pulse::Properties merged = pulse::WithClientProcess(c.stream, c.client);
        // ProcessIdOf also checks the host, so the rows expecting 77 pass only if the client's
        // host entry was carried over with its id.
        EXPECT_EQ(pulse::ProcessIdOf(merged, "here"), c.expected) << c.what;
        const auto binary = merged.find("application.process.binary");
        EXPECT_EQ(binary != merged.end() ? binary->second : "", c.binary) << c.what;
    }
}

TEST(PulseMappingTest, ChannelsAreSharesOfTheLoudestWhichIsTheMaster)
{
    // The louder channel sets the master at 0.8, and the other's share is 30 / 80 = 0.375.
    const auto unbalanced = pulse::ToLevels(Volume({Percent(30), Percent(80)}));
    EXPECT_THAT(unbalanced.channels, ElementsAre(FloatNear(0.375f, 1e-4f), FloatEq(1.0f)));
    EXPECT_NEAR(unbalanced.master, 0.8f, 1e-4f);
    // Silence has no loudest value to divide by, so the shares are defined as full and the master
    // alone carries the zero.
    const auto silent = pulse::ToLevels(Volume({0, 0}));
    EXPECT_THAT(silent.channels, ElementsAre(1.0f, 1.0f));
    EXPECT_EQ(silent.master, 0.0f);
    // Shares are taken against the real peak of 150%, not the capped master, so 75 / 150 gives
    // 0.5.
    const auto loud = pulse::ToLevels(Volume({Percent(150), Percent(75)}));
    EXPECT_EQ(loud.master, 1.0f); // the platform's master never passes full
    EXPECT_THAT(loud.channels, ElementsAre(1.0f, 0.5f));
    EXPECT_THAT(pulse::ToLevels(Volume({Percent(50)})).channels, ElementsAre(1.0f));
}

TEST(PulseMappingTest, WritingChannelsKeepsTheLoudnessAndWritingTheMasterKeepsTheShares)
{
    const pa_cvolume unbalanced = Volume({Percent(30), Percent(80)});
    // Full shares raise both channels to the current loudest value, 80%, and not to 100%.
    const pa_cvolume restored = pulse::WithChannelLevels(unbalanced, pulse::kAllChannels, {1.0f, 1.0f});
    EXPECT_EQ(restored.values[0], Percent(80));
    EXPECT_EQ(restored.values[1], Percent(80));
    // Only channel 0 is written, at half of the 80% peak. The right channel keeps its value.
    const pa_cvolume left = pulse::WithChannelLevels(unbalanced, 0, {0.5f});
    EXPECT_NEAR(left.values[0], Percent(40), 1u); // a raw unit of rounding
    EXPECT_EQ(left.values[1], Percent(80));
    // A share of a zero peak is zero, so channel levels alone cannot bring a silent volume back.
    EXPECT_EQ(pulse::WithChannelLevels(Volume({0, 0}), pulse::kAllChannels, {1.0f, 1.0f}).values[0], 0u);

    // Going from 0.8 to 0.4 halves every channel, so 30% becomes 15% and 80% becomes 40%.
    const pa_cvolume quieter = pulse::WithMaster(unbalanced, 0.4f);
    EXPECT_NEAR(quieter.values[0], Percent(15), 1u);
    EXPECT_NEAR(quieter.values[1], Percent(40), 1u);
    // Silence leaves no ratio to scale by, so every channel takes the new master directly.
    const pa_cvolume fromSilence = pulse::WithMaster(Volume({0, 0}), 0.5f);
    EXPECT_EQ(fromSilence.values[0], Percent(50));
    EXPECT_EQ(fromSilence.values[1], Percent(50));
}

TEST(PulseMappingTest, AVolumeThatClaimsMoreChannelsThanLibpulseHoldsIsWrittenOnlyWithinItsValues)
{
    // libpulse keeps PA_CHANNELS_MAX values; a count past it is no valid volume, so its loudest channel
    // reads as silence. Writing must stay within the values there are (ASan saw writes past them).
    pa_cvolume wide{};
    wide.channels = PA_CHANNELS_MAX + 8;
    for (auto& value : wide.values)
        value = Percent(50);
    const pa_cvolume louder = pulse::WithMaster(wide, 1.0f);
    EXPECT_EQ(louder.channels, wide.channels);
    EXPECT_EQ(louder.values[PA_CHANNELS_MAX - 1], PA_VOLUME_NORM);
    // This index is past the array but below the claimed count, so comparing it with the channels
    // field alone would let the write through.
    const pa_cvolume untouched = pulse::WithChannelLevels(wide, PA_CHANNELS_MAX + 2, {1.0f});
    EXPECT_TRUE(
        std::equal(std::begin(untouched.values), std::end(untouched.values), std::begin(wide.values)));
    // The list is as long as the claimed count, so neither length is a usable loop bound; the
    // array's size has to be the limit.
    const pa_cvolume all =
        pulse::WithChannelLevels(wide, pulse::kAllChannels, std::vector<float>(PA_CHANNELS_MAX + 8, 1.0f));
    EXPECT_EQ(all.values[PA_CHANNELS_MAX - 1], 0u); // a share of the silence it reads as
    EXPECT_EQ(pulse::ToLevels(wide).channels.size(), PA_CHANNELS_MAX);
}

} // namespace
