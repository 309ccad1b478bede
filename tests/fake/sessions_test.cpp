// Sessions of the fake: enumeration, identity, the optional interfaces and the channel volumes.
#include "tests/fake/helpers.h"

#include <gmock/gmock.h>

namespace {

using fake_test::As;
using fake_test::ComPtr;
using fake_test::SessionControl;
using fake_test::SessionsOf;
using ::testing::ElementsAre;

// An arbitrary event context, passed with writes so that a test can find the same value again in
// the write log.
constexpr GUID kContext{0xA1B2C3D4, 0x0001, 0x0002, {3, 4, 5, 6, 7, 8, 9, 10}};

class FakeSessionsTest : public FakeAudioTest
{};

// The endpoint headphones has a session too, so a count of 3 and not 4 shows that an enumerator is
// limited to its own endpoint.
TEST_F(FakeSessionsTest, EnumeratorListsTheEndpointsSessionsInTheOrderAdded)
{
    auto& speakers = audio.AddRenderEndpoint(u"speakers");
    speakers.AddSession({.processId = 100});
    speakers.AddSession({.processId = 0, .systemSounds = true});
    speakers.AddSession({.processId = 300});
    audio.AddRenderEndpoint(u"headphones").AddSession({.processId = 400});

    const auto sessions = SessionsOf(u"speakers");
    int count = 0;
    ASSERT_EQ(sessions->GetCount(&count), S_OK);
    // ASSERT, because the loop below takes its bound from this count.
    ASSERT_EQ(count, 3);
    std::vector<DWORD> processIds;
    std::vector<HRESULT> systemSounds;
    for (int i = 0; i < count; ++i) {
        ComPtr<IAudioSessionControl> control;
        ASSERT_EQ(sessions->GetSession(i, control.put()), S_OK);
        const auto control2 = As<IAudioSessionControl2>(control);
        // Starts at a value no session here has. The second session's process id really is 0, so a
        // start at 0 would hide a call that wrote nothing.
        DWORD pid = 12345;
        EXPECT_EQ(control2->GetProcessId(&pid), S_OK);
        processIds.push_back(pid);
        // The raw HRESULT is kept because the answer lies in the code itself: S_FALSE means no,
        // yet it counts as success just as S_OK does.
        systemSounds.push_back(control2->IsSystemSoundsSession());
    }
    EXPECT_THAT(processIds, ElementsAre(100u, 0u, 300u));
    EXPECT_THAT(systemSounds, ElementsAre(S_FALSE, S_OK, S_FALSE));

    ComPtr<IAudioSessionControl> control;
    // With three sessions the valid indexes are 0 to 2, so this is the first one past the end. The
    // refused calls must also leave the pointer null.
    EXPECT_EQ(sessions->GetSession(3, control.put()), E_INVALIDARG);
    EXPECT_EQ(sessions->GetSession(-1, control.put()), E_INVALIDARG);
    EXPECT_EQ(control.get(), nullptr);
}

TEST_F(FakeSessionsTest, EndpointWithoutSessionsHasAnEmptyEnumerator)
{
    audio.AddRenderEndpoint(u"speakers");
    // Starts at -1 so that the 0 expected below can only come from the call.
    int count = -1;
    EXPECT_EQ(SessionsOf(u"speakers")->GetCount(&count), S_OK);
    EXPECT_EQ(count, 0);
}

// A session's setup and, for each optional interface, whether its control should answer for it.
struct InterfaceCase
{
    fake::SessionSetup layout;
    bool control2;
    bool channelVolume;
    bool simpleVolume;
};

TEST_F(FakeSessionsTest, ControlAnswersOnlyTheInterfacesTheSessionHas)
{
    // Each interface is switched off alone and then all together, which shows that the switches do
    // not affect one another. Sessions are listed in the order added, so session i belongs to case
    // i.
    const std::vector<InterfaceCase> cases = {
        {{}, true, true, true},
        {{.control2 = false}, false, true, true},
        {{.channelVolume = false}, true, false, true},
        {{.simpleVolume = false}, true, true, false},
        {{.control2 = false, .channelVolume = false, .simpleVolume = false}, false, false, false},
    };
    auto& speakers = audio.AddRenderEndpoint(u"speakers");
    for (const auto& c : cases)
        speakers.AddSession(c.layout);

    for (int i = 0; i < static_cast<int>(cases.size()); ++i) {
        SCOPED_TRACE(i);
        const auto control = SessionControl(u"speakers", i);
        ComPtr<IAudioSessionControl2> control2;
        ComPtr<IChannelAudioVolume> channels;
        ComPtr<ISimpleAudioVolume> simple;
        EXPECT_EQ(control.As(control2), cases[i].control2 ? S_OK : E_NOINTERFACE);
        EXPECT_EQ(control.As(channels), cases[i].channelVolume ? S_OK : E_NOINTERFACE);
        EXPECT_EQ(control.As(simple), cases[i].simpleVolume ? S_OK : E_NOINTERFACE);

        // One object: every interface leads back to the same IUnknown.
        ComPtr<IUnknown> first;
        ComPtr<IUnknown> second;
        ASSERT_EQ(control.As(first), S_OK);
        // Cases 2 and 4 have no channel volume and so no second path to IUnknown to compare.
        if (channels) {
            ASSERT_EQ(channels.As(second), S_OK);
            EXPECT_EQ(first.get(), second.get());
        }
    }
}

TEST_F(FakeSessionsTest, InstanceIdentifierIsMadeUpGivenOrEmpty)
{
    auto& speakers = audio.AddRenderEndpoint(u"speakers");
    auto& made = speakers.AddSession({.processId = 7});
    // The same process id as the first session: the made-up identifiers must still differ, so the
    // process id alone cannot be the identifier.
    speakers.AddSession({.processId = 7});
    speakers.AddSession({.instanceId = u"given|id"});
    speakers.AddSession({.instanceId = u""});

    // The call hands over a string that the caller must free, so the helper holds it in a
    // CoTaskMemText and returns a WString, not a pointer that would end with the holder.
    const auto read = [&](int index) {
        platform::CoTaskMemText text;
        EXPECT_EQ(As<IAudioSessionControl2>(SessionControl(u"speakers", index))
                      ->GetSessionInstanceIdentifier(text.put()),
                  S_OK);
        return WString(text.get());
    };
    EXPECT_FALSE(read(0).empty());
    EXPECT_EQ(read(0), made.InstanceId());
    EXPECT_NE(read(0), read(1));
    EXPECT_EQ(read(2), u"given|id");
    EXPECT_EQ(read(3), u"");
}

// Checks both directions: what the test sets on the model is read through the control, and a name
// set through the control shows in the model.
TEST_F(FakeSessionsTest, DisplayNameStateAndGroupingAreReadAndWritten)
{
    const GUID grouping{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    auto& session =
        audio.AddRenderEndpoint(u"speakers")
            .AddSession(
                {.state = AudioSessionStateInactive, .displayName = u"Player", .iconPath = u"player.ico"});
    const auto control = SessionControl(u"speakers", 0);

    // Starts at a state the session is not in, so the Inactive read next must have been written by
    // the call.
    AudioSessionState state = AudioSessionStateExpired;
    EXPECT_EQ(control->GetState(&state), S_OK);
    EXPECT_EQ(state, AudioSessionStateInactive);
    session.SetState(AudioSessionStateActive);
    EXPECT_EQ(control->GetState(&state), S_OK);
    EXPECT_EQ(state, AudioSessionStateActive);

    platform::CoTaskMemText name;
    EXPECT_EQ(control->GetDisplayName(name.put()), S_OK);
    EXPECT_EQ(WStringView(name.get()), u"Player");
    EXPECT_EQ(control->SetDisplayName(u"Renamed", nullptr), S_OK);
    EXPECT_EQ(session.DisplayName(), u"Renamed");
    platform::CoTaskMemText icon;
    EXPECT_EQ(control->GetIconPath(icon.put()), S_OK);
    EXPECT_EQ(WStringView(icon.get()), u"player.ico");

    EXPECT_EQ(control->SetGroupingParam(&grouping, nullptr), S_OK);
    GUID read{};
    EXPECT_EQ(control->GetGroupingParam(&read), S_OK);
    EXPECT_TRUE(IsEqualGUID(read, grouping));
}

// Makes one write of each kind, the first with a context and the second without, then checks both
// the levels and the log. The reads in between must leave no entry, so the log holds exactly two.
TEST_F(FakeSessionsTest, SetAllVolumesIsVisibleToLaterReadsAndRecordsItsContext)
{
    auto& session =
        audio.AddRenderEndpoint(u"speakers").AddSession({.processId = 100, .volumes = {0.3f, 0.8f}});
    const auto volume = As<IChannelAudioVolume>(SessionControl(u"speakers", 0));

    UINT32 count = 0;
    ASSERT_EQ(volume->GetChannelCount(&count), S_OK);
    ASSERT_EQ(count, 2u);
    float levels[2] = {};
    ASSERT_EQ(volume->GetAllVolumes(2, levels), S_OK);
    EXPECT_THAT(levels, ElementsAre(0.3f, 0.8f));

    const float full[2] = {1.0f, 1.0f};
    EXPECT_EQ(volume->SetAllVolumes(2, full, &kContext), S_OK);
    ASSERT_EQ(volume->GetAllVolumes(2, levels), S_OK);
    EXPECT_THAT(levels, ElementsAre(1.0f, 1.0f));
    EXPECT_THAT(session.Volumes(), ElementsAre(1.0f, 1.0f));

    EXPECT_EQ(volume->SetChannelVolume(0, 0.25f, nullptr), S_OK);
    float left = 0.0f;
    EXPECT_EQ(volume->GetChannelVolume(0, &left), S_OK);
    EXPECT_EQ(left, 0.25f);

    const auto writes = session.VolumeWrites();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].call, fake::VolumeWrite::Call::SetAllVolumes);
    EXPECT_EQ(writes[0].channel, fake::VolumeWrite::kAllChannels);
    EXPECT_THAT(writes[0].levels, ElementsAre(1.0f, 1.0f));
    // ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(writes[0].context.has_value());
    EXPECT_TRUE(IsEqualGUID(*writes[0].context, kContext));
    EXPECT_EQ(writes[1].call, fake::VolumeWrite::Call::SetChannelVolume);
    EXPECT_EQ(writes[1].channel, 0u);
    // A null context is logged as no value, which keeps it apart from a GUID of zeros.
    EXPECT_FALSE(writes[1].context.has_value());
}

TEST_F(FakeSessionsTest, TheWriteLogKeepsTheMostRecentWritesInOrder)
{
    auto& session = audio.AddRenderEndpoint(u"speakers").AddSession();
    const auto volume = As<IChannelAudioVolume>(SessionControl(u"speakers", 0));
    // 36 writes more than the log keeps, so writes 0 to 35 must have been dropped by the end.
    constexpr int kWrites = static_cast<int>(fake::Session::kKeptWrites) + 36;
    // Every write gets a level of its own, i / kWrites, which stays below 1 and is therefore
    // accepted. The level later tells which write an entry came from.
    for (int i = 0; i < kWrites; ++i)
        ASSERT_EQ(volume->SetChannelVolume(0, static_cast<float>(i) / kWrites, nullptr), S_OK);

    const auto writes = session.VolumeWrites();
    ASSERT_EQ(writes.size(), fake::Session::kKeptWrites);
    for (std::size_t i = 0; i < writes.size(); ++i) {
        // Entry 0 must be write 36, entry 1 write 37, and the last entry write kWrites - 1. The
        // expected level is computed by the same expression as the one written, so exact
        // comparison of floats holds.
        const int made = static_cast<int>(i) + 36;
        ASSERT_THAT(writes[i].levels, ElementsAre(static_cast<float>(made) / kWrites)) << "write " << made;
    }
}

// The count is kept apart from the levels because SetAllVolumes takes it as an argument of its
// own.
struct RejectedWrite
{
    const char* name;
    UINT32 count;
    std::vector<float> levels;
    HRESULT expected;
};

TEST_F(FakeSessionsTest, WritesThatDoNotFitTheSessionChangeNothing)
{
    auto& session = audio.AddRenderEndpoint(u"speakers").AddSession({.channels = 6});
    const auto volume = As<IChannelAudioVolume>(SessionControl(u"speakers", 0));
    // In the last two cases the count fits and a single level is out of range. It is never the
    // first, so a check of the first level alone would not be enough.
    const std::vector<RejectedWrite> cases = {
        {"two levels for six channels", 2, {1.0f, 1.0f}, E_INVALIDARG},
        {"a level above 1", 6, {1.0f, 1.0f, 1.5f, 1.0f, 1.0f, 1.0f}, E_INVALIDARG},
        {"a negative level", 6, {1.0f, -0.1f, 1.0f, 1.0f, 1.0f, 1.0f}, E_INVALIDARG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(volume->SetAllVolumes(c.count, c.levels.data(), &kContext), c.expected);
    }
    // The count is right here, so only the missing array can be the reason for the refusal.
    EXPECT_EQ(volume->SetAllVolumes(6, nullptr, &kContext), E_POINTER);
    // Six channels are numbered 0 to 5, so 6 is the first that does not exist.
    EXPECT_EQ(volume->SetChannelVolume(6, 0.5f, nullptr), E_INVALIDARG);
    EXPECT_EQ(volume->SetChannelVolume(0, 2.0f, nullptr), E_INVALIDARG);
    float levels[2] = {};
    // Reads follow the same rule as writes: the count has to equal the session's channels, and
    // room for two of six is refused rather than partly filled.
    EXPECT_EQ(volume->GetAllVolumes(2, levels), E_INVALIDARG);

    // All six levels are still at their starting value of 1, and refused writes are not logged
    // either.
    EXPECT_EQ(session.Volumes(), std::vector<float>(6, 1.0f));
    EXPECT_TRUE(session.VolumeWrites().empty());
}

TEST_F(FakeSessionsTest, SimpleVolumeReadsAndWritesMasterVolumeAndMute)
{
    auto& session = audio.AddRenderEndpoint(u"speakers").AddSession({.masterVolume = 0.5f});
    const auto simple = As<ISimpleAudioVolume>(SessionControl(u"speakers", 0));
    float level = 0.0f;
    EXPECT_EQ(simple->GetMasterVolume(&level), S_OK);
    EXPECT_EQ(level, 0.5f);
    EXPECT_EQ(simple->SetMasterVolume(0.75f, nullptr), S_OK);
    // Refused for being above 1. The model must still show 0.75 from the write before, as checked
    // at the end.
    EXPECT_EQ(simple->SetMasterVolume(1.75f, nullptr), E_INVALIDARG);
    EXPECT_EQ(simple->SetMute(TRUE, nullptr), S_OK);
    BOOL muted = FALSE;
    EXPECT_EQ(simple->GetMute(&muted), S_OK);
    EXPECT_TRUE(muted);
    EXPECT_EQ(session.MasterVolume(), 0.75f);
    EXPECT_TRUE(session.Muted());
}

TEST_F(FakeSessionsTest, ModelChangesShowInControlsAlreadyHandedOut)
{
    auto& session = audio.AddRenderEndpoint(u"speakers").AddSession({.channels = 1});
    const auto volume = As<IChannelAudioVolume>(SessionControl(u"speakers", 0));
    // Two levels turn the one-channel session into a two-channel one. The interface was fetched
    // before that, so a count of 2 shows that it reads the model at each call and holds no copy
    // from when it was handed out.
    session.SetVolumes({0.1f, 0.2f});
    UINT32 count = 0;
    EXPECT_EQ(volume->GetChannelCount(&count), S_OK);
    EXPECT_EQ(count, 2u);
}

} // namespace
