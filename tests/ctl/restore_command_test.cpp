#include "tests/ctl/ctl_test_fixture.h"

#include "ctl/exit_codes.h"

#include <gmock/gmock.h>

namespace {

using testing::ElementsAre;

class RestoreTest : public CtlTest
{
protected:
    void SetUp() override
    {
        auto& speakers = AddSpeakers(u"speakers", u"Speakers");
        auto& headphones = AddSpeakers(u"headphones", u"Headphones");
        playerOnSpeakers = &speakers.AddSession({.processId = 100, .volumes = {0.3f, 0.8f}});
        playerOnHeadphones = &headphones.AddSession({.processId = 100, .volumes = {1.0f, 0.0f}});
        browser = &speakers.AddSession({.processId = 200, .volumes = {0.5f, 0.5f}});
        balanced = &headphones.AddSession({.processId = 700});
        mono = &speakers.AddSession({.processId = 400, .volumes = {0.4f}});
        systemSounds = &speakers.AddSession({.systemSounds = true, .volumes = {0.2f, 1.0f}});
    }

    std::vector<std::vector<float>> Levels() const
    {
        return {playerOnSpeakers->Volumes(),
                playerOnHeadphones->Volumes(),
                browser->Volumes(),
                balanced->Volumes(),
                mono->Volumes(),
                systemSounds->Volumes()};
    }

    fake::Session* playerOnSpeakers = nullptr;
    fake::Session* playerOnHeadphones = nullptr;
    fake::Session* browser = nullptr;
    fake::Session* balanced = nullptr;
    fake::Session* mono = nullptr;
    fake::Session* systemSounds = nullptr;
};

const std::vector<float> kFull{1.0f, 1.0f};

TEST_F(RestoreTest, RestoresTheSessionsNamedExactlyOnEveryEndpointAndSaysWhatChanged)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> args;
        int code;
        std::string out;
        std::string err;
        std::vector<std::vector<float>> levels; // in the order of Levels()
    };
    const std::vector<std::vector<float>> untouched{{0.3f, 0.8f}, {1.0f, 0.0f}, {0.5f, 0.5f},
                                                    kFull,        {0.4f},       {0.2f, 1.0f}};
    const Case cases[] = {
        {"one name, two endpoints",
         {"restore", "player.exe"},
         ctl::kExitDone,
         "player.exe (pid 100) on Headphones: 100% 0% -> 100% 100%\n"
         "player.exe (pid 100) on Speakers: 30% 80% -> 100% 100%\n",
         "",
         {kFull, kFull, {0.5f, 0.5f}, kFull, {0.4f}, {0.2f, 1.0f}}},
        {"several names; a session already at full is not changed",
         {"restore", "browser.exe", "Player.exe"},
         ctl::kExitDone,
         "browser.exe (pid 200) on Speakers: 50% 50% -> 100% 100%\n",
         "",
         {{0.3f, 0.8f}, {1.0f, 0.0f}, kFull, kFull, {0.4f}, {0.2f, 1.0f}}},
        {"the name differs in case only",
         {"restore", "PLAYER.EXE"},
         ctl::kExitFailed,
         "",
         "veltranectl: no session of PLAYER.EXE\n",
         untouched},
        {"an unknown name beside a known one",
         {"restore", "nothing.exe", "browser.exe"},
         ctl::kExitFailed,
         "browser.exe (pid 200) on Speakers: 50% 50% -> 100% 100%\n",
         "veltranectl: no session of nothing.exe\n",
         {{0.3f, 0.8f}, {1.0f, 0.0f}, kFull, kFull, {0.4f}, {0.2f, 1.0f}}},
        {"a mono session is left as it is", {"restore", "mono.exe"}, ctl::kExitDone, "", "", untouched},
        {"--all: every application, not the system sounds",
         {"restore", "--all"},
         ctl::kExitDone,
         "browser.exe (pid 200) on Speakers: 50% 50% -> 100% 100%\n"
         "player.exe (pid 100) on Headphones: 100% 0% -> 100% 100%\n"
         "player.exe (pid 100) on Speakers: 30% 80% -> 100% 100%\n",
         "",
         {kFull, kFull, kFull, kFull, {0.4f}, {0.2f, 1.0f}}},
        {"--dry-run prints the same and changes nothing",
         {"restore", "--all", "--dry-run"},
         ctl::kExitDone,
         "browser.exe (pid 200) on Speakers: 50% 50% -> 100% 100%\n"
         "player.exe (pid 100) on Headphones: 100% 0% -> 100% 100%\n"
         "player.exe (pid 100) on Speakers: 30% 80% -> 100% 100%\n",
         "",
         untouched},
        {"--dry-run with a name",
         {"restore", "--dry-run", "player.exe", "nothing.exe"},
         ctl::kExitFailed,
         "player.exe (pid 100) on Headphones: 100% 0% -> 100% 100%\n"
         "player.exe (pid 100) on Speakers: 30% 80% -> 100% 100%\n",
         "veltranectl: no session of nothing.exe\n",
         untouched},
    };
    for (const Case& c : cases) {
        playerOnSpeakers->SetVolumes({0.3f, 0.8f});
        playerOnHeadphones->SetVolumes({1.0f, 0.0f});
        browser->SetVolumes({0.5f, 0.5f});
        balanced->SetVolumes(kFull);
        mono->SetVolumes({0.4f});
        systemSounds->SetVolumes({0.2f, 1.0f});

        const CtlResult result = RunCtl(c.args);
        EXPECT_EQ(result.code, c.code) << c.what;
        EXPECT_EQ(result.out, c.out) << c.what;
        EXPECT_EQ(result.err, c.err) << c.what;
        EXPECT_EQ(Levels(), c.levels) << c.what;
    }
}

TEST_F(RestoreTest, TheChangeIsMarkedAsTheSessionsOwnAndOnlyTheStereoSessionsAreWritten)
{
    // No real server makes a stream or sink without channels; a platform that did is left as it is.
    auto& none = AddSpeakers(u"no-channels", u"No channels").AddSession({.processId = 300, .channels = 0});
    ASSERT_EQ(RunCtl({"restore", "player.exe", "mono.exe", "surround.exe"}).code, ctl::kExitDone);
    EXPECT_TRUE(none.VolumeWrites().empty());
    const auto writes = playerOnSpeakers->VolumeWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].levels, kFull);
    EXPECT_TRUE(writes[0].context.has_value());
    EXPECT_TRUE(mono->VolumeWrites().empty());
}

TEST_F(RestoreTest, AFailedRestoreIsSaidWithItsResultAndTheOthersStillHappen)
{
    playerOnHeadphones->FailNext("IChannelAudioVolume::SetAllVolumes", E_ACCESSDENIED);
    const CtlResult result = RunCtl({"restore", "player.exe"});
    EXPECT_EQ(result.code, ctl::kExitFailed);
    EXPECT_EQ(result.out, "player.exe (pid 100) on Speakers: 30% 80% -> 100% 100%\n");
    EXPECT_EQ(result.err, "veltranectl: restore of player.exe (pid 100) on Headphones failed: 0x8B020003 "
                          "(setting the channel volumes failed)\n");
    EXPECT_EQ(playerOnSpeakers->Volumes(), kFull);
}

TEST_F(RestoreTest, ASessionWhoseLevelsCannotBeReadIsStillTried)
{
    playerOnSpeakers->FailNext("IChannelAudioVolume::GetAllVolumes", E_FAIL);
    const CtlResult result = RunCtl({"restore", "player.exe"});
    EXPECT_EQ(result.code, ctl::kExitDone);
    EXPECT_EQ(result.out, "player.exe (pid 100) on Headphones: 100% 0% -> 100% 100%\n"
                          "player.exe (pid 100) on Speakers: - -> 100% 100%\n");
    EXPECT_EQ(playerOnSpeakers->Volumes(), kFull);
}

TEST_F(RestoreTest, ManySessionsAreRestoredTogetherAndReportedInTheListsOrder)
{
    // More sessions than restore uses threads, a failure among them; the lines keep the sorted order.
    auto& many = AddSpeakers(u"many", u"Many");
    std::vector<fake::Session*> sessions;
    for (int i = 0; i < 20; ++i)
        sessions.push_back(
            &many.AddSession({.processId = 200, .volumes = {0.5f, 0.01f * static_cast<float>(i)}}));
    sessions[7]->FailNext("IChannelAudioVolume::SetAllVolumes", E_FAIL);
    const CtlResult result = RunCtl({"restore", "browser.exe"});
    EXPECT_EQ(result.code, ctl::kExitFailed);
    std::string expected;
    for (int i = 0; i < 20; ++i)
        if (i != 7)
            expected += "browser.exe (pid 200) on Many: 50% " + std::to_string(i) + "% -> 100% 100%\n";
    expected += "browser.exe (pid 200) on Speakers: 50% 50% -> 100% 100%\n";
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err,
              "veltranectl: restore of browser.exe (pid 200) on Many failed: 0x8B020003 (setting the "
              "channel volumes failed)\n");
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(sessions[i]->Volumes(), i == 7 ? (std::vector<float>{0.5f, 0.07f}) : kFull) << i;
}

} // namespace

namespace {

TEST_F(RestoreTest, WhatWasNotRestoredIsSaidAndTheRestIsRestored)
{
    struct Case
    {
        const char* what;
        std::function<void()> fail;
        std::string out;
        std::string err;
        std::vector<float> playerOnSpeakers;
        std::vector<float> playerOnHeadphones;
    };
    const Case cases[] = {
        {"an endpoint whose sessions cannot be listed",
         [&] {
             audio.FindDevice(u"headphones")->FailNext("IAudioSessionEnumerator::GetCount", E_OUTOFMEMORY);
         },
         "player.exe (pid 100) on Speakers: 30% 80% -> 100% 100%\n",
         "veltranectl: the sessions of Headphones could not be listed: 0x8007000E (out of memory)\n",
         kFull,
         {1.0f, 0.0f}},
        {"a session that cannot be read",
         [&] { playerOnHeadphones->FailNext("IAudioSessionControl2::GetProcessId", E_FAIL); },
         "player.exe (pid 100) on Speakers: 30% 80% -> 100% 100%\n",
         "veltranectl: session 1 of 2 on Headphones could not be read: 0x80004005 (unspecified failure)\n",
         kFull,
         {1.0f, 0.0f}},
        // Another client set it again between the set and the read (the first read was collection's).
        {"a restore that did not hold",
         [&] {
             playerOnSpeakers->Script("IChannelAudioVolume::GetAllVolumes",
                                      {.value = std::vector<float>{0.37f, 1.0f}}, 2);
         },
         "player.exe (pid 100) on Headphones: 100% 0% -> 100% 100%\n",
         "veltranectl: the restore of player.exe (pid 100) on Speakers did not hold: it is at 37% 100% now\n",
         kFull, kFull},
        {"levels that cannot be read back",
         [&] { playerOnSpeakers->Script("IChannelAudioVolume::GetAllVolumes", {.result = E_FAIL}, 2); },
         "player.exe (pid 100) on Headphones: 100% 0% -> 100% 100%\n"
         "player.exe (pid 100) on Speakers: 30% 80% -> -\n",
         "veltranectl: the levels of player.exe (pid 100) on Speakers could not be read after its restore: "
         "0x80004005 (unspecified failure)\n",
         kFull, kFull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        playerOnSpeakers->SetVolumes({0.3f, 0.8f});
        playerOnHeadphones->SetVolumes({1.0f, 0.0f});
        c.fail();
        const CtlResult result = RunCtl({"restore", "player.exe"});
        EXPECT_EQ(result.code, ctl::kExitFailed);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(playerOnSpeakers->Volumes(), c.playerOnSpeakers);
        EXPECT_EQ(playerOnHeadphones->Volumes(), c.playerOnHeadphones);
        playerOnSpeakers->ClearScripts();
        playerOnHeadphones->ClearScripts();
        audio.FindDevice(u"headphones")->ClearScripts();
    }
}

TEST_F(RestoreTest, ALostServerIsOneMessageWhateverItCostAndEveryRestoreSaidWasMade)
{
    // More one-sided sessions than restore has threads.
    auto& many = AddSpeakers(u"many", u"Many");
    std::vector<fake::Session*> restorable{playerOnSpeakers, playerOnHeadphones, browser};
    for (int i = 0; i < 20; ++i)
        restorable.push_back(&many.AddSession({.processId = 200, .volumes = {0.5f, 0.1f}}));
    // Once lost, the platform fails every call on a session from then on. Collection reads each session's
    // channel count (call 1) and levels once; SetBoth reads the count again (call 2).
    const auto lose = [](fake::Session& session, std::string_view method, unsigned fromCall,
                         unsigned countFromCall) {
        session.Script(method, {.result = AUDCLNT_E_SERVICE_NOT_RUNNING}, fromCall, 0);
        session.Script("IChannelAudioVolume::GetChannelCount", {.result = AUDCLNT_E_SERVICE_NOT_RUNNING},
                       countFromCall, 0);
    };
    struct Case
    {
        const char* what;
        std::function<void()> fail;
        const char* afterLoss;
        bool anyRestored;
    };
    const Case cases[] = {
        {"while the sessions are listed",
         [&] {
             audio.FindDevice(u"headphones")
                 ->FailNext("IAudioSessionManager2::GetSessionEnumerator", AUDCLNT_E_SERVICE_NOT_RUNNING);
         },
         "nothing was restored", false},
        {"at one session's set", [&] { lose(*playerOnSpeakers, "IChannelAudioVolume::SetAllVolumes", 1, 3); },
         "only the sessions reported as restored were restored", true},
        {"at every session's set",
         [&] {
             for (fake::Session* session : restorable)
                 lose(*session, "IChannelAudioVolume::GetChannelCount", 2, 2);
         },
         "only the sessions reported as restored were restored", false},
        {"at one session's read back",
         [&] { lose(*playerOnSpeakers, "IChannelAudioVolume::GetAllVolumes", 2, 3); },
         "only the sessions reported as restored were restored", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<float>> before;
        for (fake::Session* session : restorable) {
            session->SetVolumes(session == browser ? std::vector<float>{0.5f, 0.5f}
                                                   : std::vector{0.5f, 0.1f});
            before.push_back(session->Volumes());
        }
        c.fail();
        const CtlResult result = RunCtl({"restore", "--all"});
        EXPECT_EQ(result.code, ctl::kExitNoAudioSystem);
        EXPECT_EQ(result.err, std::string("veltranectl: the audio server was lost: 0x88890010 (the audio "
                                          "service is not running); ") +
                                  c.afterLoss + "\n");
        // A line for each session restored, none for the others: which were tried before the loss was
        // known depends on the threads.
        std::size_t restored = 0;
        for (fake::Session* session : restorable)
            restored += session->Volumes() == kFull ? 1 : 0;
        std::istringstream lines(result.out);
        std::size_t said = 0;
        for (std::string line; std::getline(lines, line); ++said)
            EXPECT_TRUE(line.ends_with(" -> 100% 100%") || line.ends_with(" -> -")) << line;
        EXPECT_EQ(said, restored) << result.out;
        if (!c.anyRestored) {
            EXPECT_EQ(restored, 0u);
        }
        for (fake::Session* session : restorable)
            session->ClearScripts();
        audio.FindDevice(u"headphones")->ClearScripts();
    }
}

} // namespace
