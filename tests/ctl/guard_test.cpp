#include "tests/ctl/ctl_test_fixture.h"

#include "ctl/exit_codes.h"
#include "ctl/guard_command.h"
#include "platform/owners.h"

#include <gmock/gmock.h>

#include <cctype>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using namespace std::chrono_literals;

const std::vector<float> kFull{1.0f, 1.0f};

// "2026-12-18T18:30:01.123Z ": digits where the pattern has 'd'.
bool Stamped(const std::string& line)
{
    const std::string pattern = "dddd-dd-ddTdd:dd:dd.dddZ ";
    if (line.size() <= pattern.size())
        return false;
    for (std::size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != pattern[i])
            return false;
    return true;
}

// The lines guard printed, each checked for its time stamp and given without it.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        EXPECT_TRUE(Stamped(line)) << line;
        lines.push_back(Stamped(line) ? line.substr(25) : line);
    }
    return lines;
}

// Changes a session's channels as another program would: through a control of its own, with no context.
void ChangeFromElsewhere(WStringView endpointId, int index, std::vector<float> levels)
{
    platform::ComPtr<IMMDeviceEnumerator> enumerator;
    ASSERT_EQ(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                               __uuidof(IMMDeviceEnumerator), enumerator.put_void()),
              S_OK);
    platform::ComPtr<IMMDevice> device;
    ASSERT_EQ(enumerator->GetDevice(WString(endpointId).c_str(), device.put()), S_OK);
    platform::ComPtr<IAudioSessionManager2> manager;
    ASSERT_EQ(device->Activate(__uuidof(IAudioSessionManager2), CLSCTX_ALL, nullptr, manager.put_void()),
              S_OK);
    platform::ComPtr<IAudioSessionEnumerator> sessions;
    ASSERT_EQ(manager->GetSessionEnumerator(sessions.put()), S_OK);
    platform::ComPtr<IAudioSessionControl> control;
    ASSERT_EQ(sessions->GetSession(index, control.put()), S_OK);
    platform::ComPtr<IChannelAudioVolume> volume;
    ASSERT_EQ(control.As(volume), S_OK);
    ASSERT_EQ(volume->SetAllVolumes(static_cast<UINT32>(levels.size()), levels.data(), nullptr), S_OK);
}

class GuardTest : public CtlTest
{
protected:
    void SetUp() override
    {
        auto& speakers = AddSpeakers(u"speakers", u"Speakers");
        player = &speakers.AddSession({.processId = 100});
        browser = &speakers.AddSession({.processId = 200, .volumes = {0.5f, 0.5f}});
        mono = &speakers.AddSession({.processId = 400, .volumes = {0.4f}});
        surround = &speakers.AddSession({.processId = 300, .channels = 6});
        systemSounds = &speakers.AddSession({.systemSounds = true});
    }

    // Until every notification and the guard's answers to them (and the answers' own notifications) are done.
    void Settle(ctl::Guard& guard)
    {
        for (int round = 0; round < 3; ++round) {
            audio.WaitForDeliveries();
            guard.WaitIdle();
        }
    }

    std::ostringstream out;
    std::ostringstream err;
    fake::Session* player = nullptr;
    fake::Session* browser = nullptr;
    fake::Session* mono = nullptr;
    fake::Session* surround = nullptr;
    fake::Session* systemSounds = nullptr;
};

TEST(GuardTimestamp, IsUtcWithMilliseconds)
{
    using namespace std::chrono;
    const auto when = sys_days{2026y / December / 18} + 18h + 30min + 1s + 123ms;
    EXPECT_EQ(ctl::Timestamp(when), "2026-12-18T18:30:01.123Z");
    EXPECT_EQ(ctl::Timestamp(sys_days{2027y / January / 2}), "2027-01-02T00:00:00.000Z");
}

TEST_F(GuardTest, GuardsTheStereoApplicationSessionsAndRestoresAOneSidedChangeFromElsewhere)
{
    ctl::Guard guard({}, out, err);
    ASSERT_EQ(guard.Start(), S_OK);
    EXPECT_EQ(guard.GuardedCount(), 2u);
    EXPECT_EQ(player->RegisteredSinks(), 1u);
    EXPECT_EQ(mono->RegisteredSinks(), 0u);
    EXPECT_EQ(surround->RegisteredSinks(), 0u);
    EXPECT_EQ(systemSounds->RegisteredSinks(), 0u);

    ChangeFromElsewhere(u"speakers", 0, {0.3f, 0.8f});
    Settle(guard);
    EXPECT_EQ(player->Volumes(), kFull);
    EXPECT_THAT(Lines(out.str()),
                ElementsAre("guarding player.exe (pid 100) on Speakers",
                            "guarding browser.exe (pid 200) on Speakers",
                            "restored player.exe (pid 100) on Speakers: 30% 80% -> 100% 100%"));
    // Its own change came back as a notification too, and was not answered.
    const auto writes = player->VolumeWrites();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1].levels, kFull);
    ASSERT_TRUE(writes[1].context.has_value());

    // Even a one-sided notification is left alone when it carries the guard's own context.
    player->RaiseChannelVolumeChanged({0.1f, 0.9f}, 0, writes[1].context);
    Settle(guard);
    EXPECT_EQ(player->VolumeWrites().size(), 2u);
    guard.Stop();
    EXPECT_EQ(player->RegisteredSinks(), 0u);
    EXPECT_EQ(browser->RegisteredSinks(), 0u);
}

TEST_F(GuardTest, LeavesAloneAChangeThatMovesBothChannelsTogether)
{
    ctl::Guard guard({}, out, err);
    ASSERT_EQ(guard.Start(), S_OK);
    ChangeFromElsewhere(u"speakers", 0, {0.25f, 0.25f});
    ChangeFromElsewhere(u"speakers", 1, {0.9f, 0.9f});
    Settle(guard);
    EXPECT_EQ(player->Volumes(), (std::vector<float>{0.25f, 0.25f}));
    EXPECT_EQ(browser->Volumes(), (std::vector<float>{0.9f, 0.9f}));
    EXPECT_EQ(Lines(out.str()).size(), 2u); // the two "guarding" lines only
}

TEST_F(GuardTest, NamedApplicationsOnly)
{
    ctl::Guard guard({u"browser.exe", u"absent.exe"}, out, err);
    ASSERT_EQ(guard.Start(), S_OK);
    EXPECT_EQ(guard.GuardedCount(), 1u);
    ChangeFromElsewhere(u"speakers", 0, {0.3f, 0.8f});
    ChangeFromElsewhere(u"speakers", 1, {0.0f, 0.5f});
    Settle(guard);
    EXPECT_EQ(player->Volumes(), (std::vector<float>{0.3f, 0.8f}));
    EXPECT_EQ(browser->Volumes(), kFull);
    EXPECT_THAT(Lines(out.str()),
                ElementsAre("guarding browser.exe (pid 200) on Speakers",
                            "restored browser.exe (pid 200) on Speakers: 0% 50% -> 100% 100%"));
}

TEST_F(GuardTest, LetsGoOfASessionThatEnds)
{
    struct Case
    {
        const char* what;
        std::function<void(fake::Session&)> end;
    };
    const Case cases[] = {
        {"expired",
         [](fake::Session& s) {
             s.RaiseStateChanged(AudioSessionStateExpired);
         }},
        {"disconnected",
         [](fake::Session& s) {
             s.RaiseSessionDisconnected(DisconnectReasonSessionLogoff);
         }},
    };
    for (const Case& c : cases) {
        out.str("");
        ctl::Guard guard({}, out, err);
        ASSERT_EQ(guard.Start(), S_OK);
        // Inactive is not an end.
        player->RaiseStateChanged(AudioSessionStateInactive);
        c.end(*player);
        Settle(guard);
        EXPECT_EQ(guard.GuardedCount(), 1u) << c.what;
        EXPECT_EQ(player->RegisteredSinks(), 0u) << c.what;
        EXPECT_EQ(browser->RegisteredSinks(), 1u) << c.what;
        EXPECT_EQ(Lines(out.str()).back(), "ended player.exe (pid 100) on Speakers") << c.what;
        // A notification that still comes is not answered.
        player->RaiseChannelVolumeChanged({0.2f, 0.8f}, 0);
        Settle(guard);
        EXPECT_TRUE(player->VolumeWrites().empty()) << c.what;
    }
}

TEST_F(GuardTest, PicksUpASessionThatStartsAfterIt)
{
    ctl::Guard guard({u"player.exe"}, out, err);
    ASSERT_EQ(guard.Start(), S_OK);
    EXPECT_EQ(err.str(), "");
    // Another application's new session is not wanted; the player's is.
    audio.FindDevice(u"speakers")->AddSession({.processId = 200, .volumes = {0.2f, 1.0f}});
    auto& later = audio.FindDevice(u"speakers")->AddSession({.processId = 100, .volumes = {1.0f, 1.0f}});
    Settle(guard);
    EXPECT_EQ(guard.GuardedCount(), 2u);
    EXPECT_EQ(later.RegisteredSinks(), 1u);
    ChangeFromElsewhere(u"speakers", 6, {1.0f, 0.1f});
    Settle(guard);
    EXPECT_EQ(later.Volumes(), kFull);
    EXPECT_THAT(Lines(out.str()),
                ElementsAre("guarding player.exe (pid 100) on Speakers",
                            "guarding player.exe (pid 100) on Speakers",
                            "restored player.exe (pid 100) on Speakers: 100% 10% -> 100% 100%"));
    guard.Stop();
    EXPECT_EQ(later.RegisteredSinks(), 0u);
}

TEST_F(GuardTest, AFailedRestoreIsSaidAndGuardGoesOn)
{
    ctl::Guard guard({}, out, err);
    ASSERT_EQ(guard.Start(), S_OK);
    err.str("");
    player->FailNext("IChannelAudioVolume::SetAllVolumes", E_ACCESSDENIED);
    player->RaiseChannelVolumeChanged({0.2f, 0.8f}, 0);
    Settle(guard);
    EXPECT_THAT(Lines(err.str()),
                ElementsAre("restore of player.exe (pid 100) on Speakers failed: 0x8B020003 "
                            "(setting the channel volumes failed)"));
    ChangeFromElsewhere(u"speakers", 0, {0.3f, 0.8f});
    Settle(guard);
    EXPECT_EQ(player->Volumes(), kFull);
}

TEST_F(GuardTest, ASessionThatCannotBeSubscribedIsSaidAndTheOthersAreGuarded)
{
    player->FailNext("IAudioSessionControl::RegisterAudioSessionNotification", E_OUTOFMEMORY);
    ctl::Guard guard({}, out, err);
    ASSERT_EQ(guard.Start(), S_OK);
    EXPECT_EQ(guard.GuardedCount(), 1u);
    EXPECT_THAT(err.str(), HasSubstr("cannot guard player.exe (pid 100) on Speakers: 0x8B020001"));
}

TEST_F(GuardTest, TheCommandRunsUntilAskedToStopAndReleasesEverything)
{
    int polls = 0;
    std::ostringstream cliOut;
    std::ostringstream cliErr;
    ctl::Console console{cliOut, cliErr, [&] {
                             return ctl::StopRequested([&](std::chrono::milliseconds poll) {
                                 EXPECT_GT(poll.count(), 0);
                                 // While it runs, the sessions are subscribed.
                                 EXPECT_EQ(player->RegisteredSinks(), 1u);
                                 return ++polls == 3;
                             });
                         }};
    EXPECT_EQ(ctl::Run({"guard", "player.exe"}, console), ctl::kExitDone);
    EXPECT_EQ(polls, 3);
    EXPECT_THAT(Lines(cliOut.str()), ElementsAre("guarding player.exe (pid 100) on Speakers"));
    EXPECT_EQ(player->RegisteredSinks(), 0u);
}

TEST_F(GuardTest, ManyChangesFromElsewhereWhileGuardStops)
{
    // Changes keep arriving on the platform's thread while the guard ends; nothing may be left behind.
    for (int run = 0; run < 20; ++run) {
        ctl::Guard guard({}, out, err);
        ASSERT_EQ(guard.Start(), S_OK);
        std::thread changer([&] {
            for (int i = 0; i < 20; ++i)
                player->RaiseChannelVolumeChanged({0.1f * static_cast<float>(i % 10), 1.0f}, 0);
        });
        std::this_thread::sleep_for(100us);
        guard.Stop();
        changer.join();
        audio.WaitForDeliveries();
        EXPECT_EQ(player->RegisteredSinks(), 0u);
    }
}

} // namespace
