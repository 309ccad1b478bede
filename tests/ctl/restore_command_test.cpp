/*
 * Runs veltranectl's restore command against fake endpoints and sessions, and checks its exit
 * code, both output streams and the levels the sessions end at. The fixture sets up one-sided,
 * balanced, mono and system sounds sessions on two endpoints, and tests add further ones where
 * they need them. Failures are scripted on a fake by platform method and call number, so those
 * tests depend on the order in which restore calls the platform: it lists and reads the sessions,
 * sets both channels, then reads the levels back. Tables of cases share one set of sessions, so a
 * loop has to put back the levels its cases depend on and clear their scripts.
 */
#include "tests/ctl/ctl_test_fixture.h"

#include "ctl/exit_codes.h"

#include <gmock/gmock.h>

namespace {

using testing::ElementsAre;

// Two endpoints with the sessions most tests here need. The expected texts show which program a
// process id stands for: 100 is player.exe, 200 browser.exe, 400 mono.exe and 700 Player.exe,
// which differs from player.exe in case only.
class RestoreTest : public CtlTest
{
protected:
    void SetUp() override
    {
        auto& speakers = AddSpeakers(u"speakers", u"Speakers");
        auto& headphones = AddSpeakers(u"headphones", u"Headphones");
        // 30 % / 80 % as PulseAudio reads it: each channel a share of the stream's own volume.
        playerOnSpeakers =
            &speakers.AddSession({.processId = 100, .volumes = {0.375f, 1.0f}, .masterVolume = 0.8f});
        // This has to be the first session added to Headphones: a later test expects its failure
        // to be reported as session 1 of 2.
        playerOnHeadphones = &headphones.AddSession({.processId = 100, .volumes = {1.0f, 0.0f}});
        browser = &speakers.AddSession({.processId = 200, .volumes = {0.5f, 0.5f}});
        // No volumes are given, and the tests count on this session being balanced from the start:
        // naming Player.exe must lead to no write.
        balanced = &headphones.AddSession({.processId = 700});
        mono = &speakers.AddSession({.processId = 400, .volumes = {0.4f}});
        // One-sided on purpose: if restore took the system sounds for an application's session,
        // --all would change them and the levels would show it.
        systemSounds = &speakers.AddSession({.systemSounds = true, .volumes = {0.2f, 1.0f}});
    }

    // The order here is the order of the levels in the cases below. Change both together, or
    // sessions are compared with each other's levels.
    std::vector<std::vector<float>> Levels() const
    {
        return {playerOnSpeakers->Volumes(),
                playerOnHeadphones->Volumes(),
                browser->Volumes(),
                balanced->Volumes(),
                mono->Volumes(),
                systemSounds->Volumes()};
    }

    // The sessions belong to the fake endpoints. These pointers are set in SetUp and only borrow
    // them.
    fake::Session* playerOnSpeakers = nullptr;
    fake::Session* playerOnHeadphones = nullptr;
    fake::Session* browser = nullptr;
    fake::Session* balanced = nullptr;
    fake::Session* mono = nullptr;
    fake::Session* systemSounds = nullptr;
};

const std::vector<float> kFull{1.0f, 1.0f};
const std::vector<float> kPlayerOnSpeakers{0.375f, 1.0f};
// The end of the message for a name that nothing resembles. Where a session's name differs in case
// only or has an added .exe, the message suggests it before this hint.
const std::string kNoPlayer = "(names are matched exactly, letter case too; 'veltranectl list' shows them)";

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
    // The levels the loop sets before each run, for the cases in which restore must not write.
    const std::vector<std::vector<float>> untouched{
        kPlayerOnSpeakers, {1.0f, 0.0f}, {0.5f, 0.5f}, kFull, {0.4f}, {0.2f, 1.0f}};
    // Output lines are sorted by program and then by endpoint, not by the order of the arguments
    // or of SetUp: browser.exe comes before player.exe, and Headphones before Speakers. A
    // percentage is the channel's level times the session's own volume: 0.375 * 0.8 gives 30%, and
    // 1.0 * 0.8 gives 80%. That is why a full restore on Speakers reads 80% 80%.
    const Case cases[] = {
        {"one name, two endpoints; each channel as a mixer shows it",
         {"restore", "player.exe"},
         ctl::kExitDone,
         "player.exe (pid 100) on Headphones: 100% 0% -> 100% 100%\n"
         "player.exe (pid 100) on Speakers: 30% 80% -> 80% 80%\n",
         "",
         {kFull, kFull, {0.5f, 0.5f}, kFull, {0.4f}, {0.2f, 1.0f}}},
        {"several names; a session already at full is not changed",
         {"restore", "browser.exe", "Player.exe"},
         ctl::kExitDone,
         "browser.exe (pid 200) on Speakers: 50% 50% -> 100% 100%\n",
         "",
         {kPlayerOnSpeakers, {1.0f, 0.0f}, kFull, kFull, {0.4f}, {0.2f, 1.0f}}},
        {"the name differs in case only: the names it may mean",
         {"restore", "PLAYER.EXE"},
         ctl::kExitFailed,
         "",
         "veltranectl: no session of PLAYER.EXE; did you mean Player.exe or player.exe? (names are matched "
         "exactly, letter case too)\n",
         untouched},
        {"the name lacks the .exe",
         {"restore", "browser"},
         ctl::kExitFailed,
         "",
         "veltranectl: no session of browser; did you mean browser.exe? (names are matched exactly, letter "
         "case too)\n",
         untouched},
        {"an unknown name beside a known one",
         {"restore", "nothing.exe", "browser.exe"},
         ctl::kExitFailed,
         "browser.exe (pid 200) on Speakers: 50% 50% -> 100% 100%\n",
         "veltranectl: no session of nothing.exe " + kNoPlayer + "\n",
         {kPlayerOnSpeakers, {1.0f, 0.0f}, kFull, kFull, {0.4f}, {0.2f, 1.0f}}},
        {"a mono session is left as it is, and that is said",
         {"restore", "mono.exe"},
         ctl::kExitDone,
         "",
         "veltranectl: nothing to restore: mono.exe has no stereo session (only stereo sessions are "
         "restored)\n",
         untouched},
        {"--all: every application, not the system sounds",
         {"restore", "--all"},
         ctl::kExitDone,
         "browser.exe (pid 200) on Speakers: 50% 50% -> 100% 100%\n"
         "player.exe (pid 100) on Headphones: 100% 0% -> 100% 100%\n"
         "player.exe (pid 100) on Speakers: 30% 80% -> 80% 80%\n",
         "",
         {kFull, kFull, kFull, kFull, {0.4f}, {0.2f, 1.0f}}},
        {"--dry-run says what it would do and changes nothing",
         {"restore", "--all", "--dry-run"},
         ctl::kExitDone,
         "would restore browser.exe (pid 200) on Speakers: 50% 50% -> 100% 100%\n"
         "would restore player.exe (pid 100) on Headphones: 100% 0% -> 100% 100%\n"
         "would restore player.exe (pid 100) on Speakers: 30% 80% -> 80% 80%\n",
         "",
         untouched},
        {"--dry-run with a name",
         {"restore", "--dry-run", "player.exe", "nothing.exe"},
         ctl::kExitFailed,
         "would restore player.exe (pid 100) on Headphones: 100% 0% -> 100% 100%\n"
         "would restore player.exe (pid 100) on Speakers: 30% 80% -> 80% 80%\n",
         "veltranectl: no session of nothing.exe " + kNoPlayer + "\n",
         untouched},
    };
    for (const Case& c : cases) {
        // A case that restores leaves its sessions at full, and the next would then find nothing
        // to do, so the levels are set again before each run.
        playerOnSpeakers->SetVolumes(kPlayerOnSpeakers);
        playerOnHeadphones->SetVolumes({1.0f, 0.0f});
        browser->SetVolumes({0.5f, 0.5f});
        balanced->SetVolumes(kFull);
        mono->SetVolumes({0.4f});
        systemSounds->SetVolumes({0.2f, 1.0f});

        const CtlResult result = RunCtl(c.args);
        EXPECT_EQ(result.code, c.code) << c.what;
        EXPECT_EQ(result.out, c.out) << c.what;
        EXPECT_EQ(result.err, c.err) << c.what;
        // The levels are read from the fakes themselves, so a line that claims a change which was
        // not made, or a dry run that makes one, fails here.
        EXPECT_EQ(Levels(), c.levels) << c.what;
        // The session's own volume is not restore's to change.
        EXPECT_EQ(playerOnSpeakers->MasterVolume(), 0.8f) << c.what;
    }
}

TEST_F(RestoreTest, NothingToRestoreIsOneLineOnStandardErrorAndDone)
{
    // The second channel is at 0.2, so this session is uneven. It is left alone because it has six
    // channels, not because it is already at full.
    auto& surround = AddSpeakers(u"surround", u"Surround")
                         .AddSession({.processId = 300, .volumes = {1.0f, 0.2f, 1.0f, 1.0f, 1.0f, 1.0f}});
    struct Case
    {
        const char* what;
        std::vector<std::string> args;
        // False leaves the player and browser sessions at 0.3 and 0.8, so the message has to come
        // from the sessions named and not from the whole desktop.
        bool balancedDesktop; // every stereo session at full first
        int code;
        std::string err;
    };
    // The exit code separates two outcomes: a session that needs no restore is done, a name
    // without any session is a failure, even beside a name that is fine. The note that only stereo
    // sessions are restored appears when a named program has no stereo session, and with --all.
    const Case cases[] = {
        {"a balanced session",
         {"restore", "Player.exe"},
         false,
         ctl::kExitDone,
         "veltranectl: nothing to restore: every stereo session of Player.exe is balanced\n"},
        {"a 5.1 session",
         {"restore", "surround.exe"},
         false,
         ctl::kExitDone,
         "veltranectl: nothing to restore: surround.exe has no stereo session (only stereo sessions are "
         "restored)\n"},
        {"two names, neither with a stereo session",
         {"restore", "surround.exe", "mono.exe"},
         false,
         ctl::kExitDone,
         "veltranectl: nothing to restore: surround.exe and mono.exe have no stereo session (only stereo "
         "sessions are restored)\n"},
        {"balanced and mono",
         {"restore", "mono.exe", "Player.exe", "--dry-run"},
         false,
         ctl::kExitDone,
         "veltranectl: nothing to restore: every stereo session of mono.exe and Player.exe is balanced (only "
         "stereo sessions are restored)\n"},
        {"--all on a balanced desktop",
         {"restore", "--all"},
         true,
         ctl::kExitDone,
         "veltranectl: nothing to restore: every application's stereo session is balanced (only stereo "
         "sessions are restored)\n"},
        {"--all --dry-run on a balanced desktop",
         {"restore", "--all", "--dry-run"},
         true,
         ctl::kExitDone,
         "veltranectl: nothing to restore: every application's stereo session is balanced (only stereo "
         "sessions are restored)\n"},
        {"a balanced session beside a name without one",
         {"restore", "nothing.exe", "Player.exe"},
         false,
         ctl::kExitFailed,
         "veltranectl: no session of nothing.exe " + kNoPlayer +
             "\nveltranectl: nothing to restore: every stereo session of Player.exe is balanced\n"},
        {"a name given twice is one name",
         {"restore", "Player.exe", "nothing.exe", "Player.exe", "nothing.exe"},
         false,
         ctl::kExitFailed,
         "veltranectl: no session of nothing.exe " + kNoPlayer +
             "\nveltranectl: nothing to restore: every stereo session of Player.exe is balanced\n"},
        {"only names without a session: nothing else to say",
         {"restore", "nothing.exe"},
         false,
         ctl::kExitFailed,
         "veltranectl: no session of nothing.exe " + kNoPlayer + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both levels of the uneven pair are below full, so a write by restore could not pass
        // unnoticed. The system sounds stay at 0.2 and 1.0 even for the balanced desktop, which
        // shows that they do not count as an application's session.
        for (fake::Session* session : {playerOnSpeakers, playerOnHeadphones, browser})
            session->SetVolumes(c.balancedDesktop ? kFull : std::vector<float>{0.3f, 0.8f});
        const CtlResult result = RunCtl(c.args);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        // Writes made by restore are recorded, while the SetVolumes calls above are not. An empty
        // list therefore means restore did not set the session at all, not even to the level it
        // already had.
        EXPECT_TRUE(surround.VolumeWrites().empty());
        EXPECT_TRUE(mono->VolumeWrites().empty());
        EXPECT_TRUE(balanced->VolumeWrites().empty());
        EXPECT_TRUE(playerOnSpeakers->VolumeWrites().empty());
    }
}

using RestoreWithoutApplicationsTest = CtlTest;

// This suite uses the plain CtlTest, without the sessions RestoreTest adds, because a single
// application session would lead to another message.
TEST_F(RestoreWithoutApplicationsTest, RestoreAllSaysSoAndIsDone)
{
    // The system sounds are no application's.
    AddSpeakers(u"speakers", u"Speakers").AddSession({.systemSounds = true, .volumes = {0.2f, 1.0f}});
    // The empty string stands for no option and must not be passed on, since restore would get it
    // as an argument of its own.
    for (const char* dryRun : {"", "--dry-run"}) {
        std::vector<std::string> args{"restore", "--all"};
        if (*dryRun != '\0')
            args.push_back(dryRun);
        const CtlResult result = RunCtl(args);
        EXPECT_EQ(result.code, ctl::kExitDone) << dryRun;
        EXPECT_EQ(result.out, "") << dryRun;
        EXPECT_EQ(result.err, "veltranectl: nothing to restore: no application has an audio session\n")
            << dryRun;
    }
}

// Names a one-sided, a mono and a channelless session in one command and looks at the recorded
// writes, which show how a level was set and not just where it ended.
TEST_F(RestoreTest, TheChangeIsMarkedAsTheSessionsOwnAndOnlyTheStereoSessionsAreWritten)
{
    // No real server makes a stream or sink without channels; a platform that did is left as it is.
    auto& none = AddSpeakers(u"no-channels", u"No channels").AddSession({.processId = 300, .channels = 0});
    ASSERT_EQ(RunCtl({"restore", "player.exe", "mono.exe", "surround.exe"}).code, ctl::kExitDone);
    EXPECT_TRUE(none.VolumeWrites().empty());
    const auto writes = playerOnSpeakers->VolumeWrites();
    // One write sets both channels. Two writes, one for each channel, would let listeners see a
    // state in between. The assertion also has to stop the test here, because writes[0] is read
    // next.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].levels, kFull);
    // The platform passes this context on to those who listen for volume changes, so they can tell
    // whose change it was.
    EXPECT_TRUE(writes[0].context.has_value());
    EXPECT_TRUE(mono->VolumeWrites().empty());
}

// One session of the program fails at the set, the other must still be restored and reported. A
// single failure is enough to make the exit code a failure.
TEST_F(RestoreTest, AFailedRestoreIsSaidWithItsResultAndTheOthersStillHappen)
{
    playerOnHeadphones->FailNext("IChannelAudioVolume::SetAllVolumes", E_ACCESSDENIED);
    const CtlResult result = RunCtl({"restore", "player.exe"});
    EXPECT_EQ(result.code, ctl::kExitFailed);
    EXPECT_EQ(result.out, "player.exe (pid 100) on Speakers: 30% 80% -> 80% 80%\n");
    // The code belongs to the step that failed, not to the platform's answer: access denied here
    // and E_FAIL in the test of many sessions both give 0x8B020003.
    EXPECT_EQ(result.err, "veltranectl: restore of player.exe (pid 100) on Headphones failed: 0x8B020003 "
                          "(setting the channel volumes failed)\n");
    EXPECT_EQ(playerOnSpeakers->Volumes(), kFull);
}

TEST_F(RestoreTest, ASessionWhoseLevelsCannotBeReadIsStillTried)
{
    // Only the next read fails, which is the one made while sessions are listed. The levels before
    // are therefore unknown and shown as a dash, while the read after the set succeeds and gives
    // 80% 80%.
    playerOnSpeakers->FailNext("IChannelAudioVolume::GetAllVolumes", E_FAIL);
    const CtlResult result = RunCtl({"restore", "player.exe"});
    EXPECT_EQ(result.code, ctl::kExitDone);
    EXPECT_EQ(result.out, "player.exe (pid 100) on Headphones: 100% 0% -> 100% 100%\n"
                          "player.exe (pid 100) on Speakers: - -> 80% 80%\n");
    EXPECT_EQ(playerOnSpeakers->Volumes(), kFull);
}

TEST_F(RestoreTest, ManySessionsAreRestoredTogetherAndReportedInTheListsOrder)
{
    // More sessions than restore uses threads, a failure among them; the lines keep the sorted order.
    auto& many = AddSpeakers(u"many", u"Many");
    std::vector<fake::Session*> sessions;
    // The second channel runs from 0% to 19%, so each line can be told from the others although
    // program, process id and endpoint are the same. Sessions equal in all of these must keep the
    // order in which they were added, whichever thread finishes first.
    for (int i = 0; i < 20; ++i)
        sessions.push_back(
            &many.AddSession({.processId = 200, .volumes = {0.5f, 0.01f * static_cast<float>(i)}}));
    // A failure in the middle shows that the sessions after it are still restored and that their
    // lines do not move.
    sessions[7]->FailNext("IChannelAudioVolume::SetAllVolumes", E_FAIL);
    const CtlResult result = RunCtl({"restore", "browser.exe"});
    EXPECT_EQ(result.code, ctl::kExitFailed);
    std::string expected;
    for (int i = 0; i < 20; ++i)
        if (i != 7)
            expected += "browser.exe (pid 200) on Many: 50% " + std::to_string(i) + "% -> 100% 100%\n";
    // The browser session from SetUp comes last because Many sorts before Speakers.
    expected += "browser.exe (pid 200) on Speakers: 50% 50% -> 100% 100%\n";
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err,
              "veltranectl: restore of browser.exe (pid 200) on Many failed: 0x8B020003 (setting the "
              "channel volumes failed)\n");
    // The failed session keeps 0.5 and 0.07, the levels it started with.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(sessions[i]->Volumes(), i == 7 ? (std::vector<float>{0.5f, 0.07f}) : kFull) << i;
}

} // namespace

namespace {

// Each case breaks one step, from listing an endpoint to reading the result back, and checks that
// the rest of the command goes on. Every case ends in the failure code, also where both sessions
// were in fact set.
TEST_F(RestoreTest, WhatWasNotRestoredIsSaidAndTheRestIsRestored)
{
    struct Case
    {
        const char* what;
        // Kept as a function because it must run after the levels are set again and just before
        // the command, so that the scripted call is one that restore makes.
        std::function<void()> fail;
        std::string out;
        std::string err;
        std::vector<float> playerOnSpeakers;
        std::vector<float> playerOnHeadphones;
    };
    // A session that was set but could not be read back still gets its output line, with a dash
    // for the new levels, because the change was made. One that was read back at other levels gets
    // no such line, only the error.
    const Case cases[] = {
        {"an endpoint whose sessions cannot be listed",
         [&] {
             audio.FindDevice(u"headphones")->FailNext("IAudioSessionEnumerator::GetCount", E_OUTOFMEMORY);
         },
         "player.exe (pid 100) on Speakers: 30% 80% -> 80% 80%\n",
         "veltranectl: the sessions of Headphones could not be listed: 0x8007000E (out of memory)\n",
         kFull,
         {1.0f, 0.0f}},
        {"a session that cannot be read",
         [&] { playerOnHeadphones->FailNext("IAudioSessionControl2::GetProcessId", E_FAIL); },
         "player.exe (pid 100) on Speakers: 30% 80% -> 80% 80%\n",
         "veltranectl: session 1 of 2 on Headphones could not be read: 0x80004005 (unspecified failure)\n",
         kFull,
         {1.0f, 0.0f}},
        // Another client set it again between the set and the read (the first read was collection's).
        {"a restore that did not hold",
         [&] {
             // The number 2 picks the second read, the one after the set. It reports 0.37, which
             // times the session's own 0.8 is 0.296 and shown as 30%. Only the answer is scripted:
             // the fake itself was set, so the case expects it at full.
             playerOnSpeakers->Script("IChannelAudioVolume::GetAllVolumes",
                                      {.value = std::vector<float>{0.37f, 1.0f}}, 2);
         },
         "player.exe (pid 100) on Headphones: 100% 0% -> 100% 100%\n",
         "veltranectl: the restore of player.exe (pid 100) on Speakers did not hold: it is at 30% 80% now\n",
         kFull, kFull},
        {"levels that cannot be read back",
         [&] { playerOnSpeakers->Script("IChannelAudioVolume::GetAllVolumes", {.result = E_FAIL}, 2); },
         "player.exe (pid 100) on Headphones: 100% 0% -> 100% 100%\n"
         "player.exe (pid 100) on Speakers: 30% 80% -> -\n",
         "veltranectl: the levels of player.exe (pid 100) on Speakers could not be read after its restore: "
         "0x80004005 (unspecified failure)\n",
         kFull, kFull},
        {"a volume that cannot be read back",
         [&] {
             // A shown level needs both the channel's level and the session's own volume, so
             // losing either one leaves a dash.
             playerOnSpeakers->Script("ISimpleAudioVolume::GetMasterVolume", {.result = E_ACCESSDENIED}, 2);
         },
         "player.exe (pid 100) on Headphones: 100% 0% -> 100% 100%\n"
         "player.exe (pid 100) on Speakers: 30% 80% -> -\n",
         "veltranectl: the levels of player.exe (pid 100) on Speakers could not be read after its restore: "
         "0x80070005 (access denied)\n",
         kFull, kFull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        playerOnSpeakers->SetVolumes(kPlayerOnSpeakers);
        playerOnHeadphones->SetVolumes({1.0f, 0.0f});
        c.fail();
        const CtlResult result = RunCtl({"restore", "player.exe"});
        EXPECT_EQ(result.code, ctl::kExitFailed);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(playerOnSpeakers->Volumes(), c.playerOnSpeakers);
        EXPECT_EQ(playerOnHeadphones->Volumes(), c.playerOnHeadphones);
        // A script left over from one case would answer calls in the next.
        playerOnSpeakers->ClearScripts();
        playerOnHeadphones->ClearScripts();
        audio.FindDevice(u"headphones")->ClearScripts();
    }
}

// Loses the server at different stages, with many threads at work. However many sessions met the
// loss, there must be one message, and the output must list the sessions that were really set, no
// more and no fewer.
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
        // False demands that nothing was restored. True demands no particular number, since that
        // depends on the threads.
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
             // Call 2 of the channel count comes just before the set, so every session is listed
             // normally and then none is set.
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
            // No session may start at full, because the count further down takes a session at full
            // for one that was restored.
            session->SetVolumes(session == browser ? std::vector<float>{0.5f, 0.5f}
                                                   : std::vector{0.5f, 0.1f});
            before.push_back(session->Volumes());
        }
        c.fail();
        const CtlResult result = RunCtl({"restore", "--all"});
        EXPECT_EQ(result.code, ctl::kExitNoAudioSystem);
        // Comparing the whole text shows that no message for a single session stands beside the
        // one about the server.
        EXPECT_EQ(result.err, std::string("veltranectl: the audio server was lost; ") + c.afterLoss + "\n");
        // A line for each session restored, none for the others: which were tried before the loss was
        // known depends on the threads.
        std::size_t restored = 0;
        // Counted from the fakes' own levels, independent of what the command printed.
        for (fake::Session* session : restorable)
            restored += session->Volumes() == kFull ? 1 : 0;
        std::istringstream lines(result.out);
        std::size_t said = 0;
        // The three endings are a session with its own volume at full, playerOnSpeakers with its
        // volume of 0.8, and a session set but not read back.
        for (std::string line; std::getline(lines, line); ++said)
            EXPECT_TRUE(line.ends_with(" -> 100% 100%") || line.ends_with(" -> 80% 80%") ||
                        line.ends_with(" -> -"))
                << line;
        // This holds whichever sessions the threads reached: a line too many claims a restore that
        // was not made, a line too few hides one that was.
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

namespace {

// Restore sets only stereo sessions, so a session known not to be stereo is no failure of it, even when its
// levels could not be read (the set reads its channels again).
TEST_F(RestoreTest, ASessionThatIsNotStereoIsNoFailureEvenWhenItsLevelsCouldNotBeRead)
{
    auto& surround = AddSpeakers(u"surround", u"Surround")
                         .AddSession({.processId = 300, .volumes = {1.0f, 0.2f, 1.0f, 1.0f, 1.0f, 1.0f}});
    struct Case
    {
        const char* what;
        std::vector<std::string> args;
        std::function<void()> fail;
    };
    const Case cases[] = {
        {"5.1, its levels never read",
         {"restore", "surround.exe"},
         [&] {
             // From the first read on and without an end, so neither the listing nor a later try
             // learns the levels. The channel count still works and gives six, which is enough to
             // leave the session alone.
             surround.Script("IChannelAudioVolume::GetAllVolumes", {.result = E_OUTOFMEMORY}, 1, 0);
         }},
        {"mono, its channels not counted while listed",
         {"restore", "mono.exe"},
         [&] {
             // Only the count made while listing fails. Restore then cannot know that the session
             // is mono until the set counts the channels again and finds one.
             mono->FailNext("IChannelAudioVolume::GetChannelCount", E_FAIL);
         }},
        {"--all, both",
         {"restore", "--all"},
         [&] {
             surround.Script("IChannelAudioVolume::GetAllVolumes", {.result = E_OUTOFMEMORY}, 1, 0);
             mono->FailNext("IChannelAudioVolume::GetChannelCount", E_FAIL);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.fail();
        const CtlResult result = RunCtl(c.args);
        EXPECT_EQ(result.code, ctl::kExitDone);
        // The messages differ between the cases, so the test looks for the words a reported
        // failure would contain.
        EXPECT_THAT(result.err, testing::Not(testing::HasSubstr("fail"))) << result.err;
        EXPECT_THAT(result.err, testing::Not(testing::HasSubstr("could not"))) << result.err;
        // A line on standard output would claim a restore, which neither session may get.
        EXPECT_THAT(result.out, testing::Not(testing::HasSubstr("surround.exe")));
        EXPECT_THAT(result.out, testing::Not(testing::HasSubstr("mono.exe")));
        EXPECT_TRUE(surround.VolumeWrites().empty());
        EXPECT_TRUE(mono->VolumeWrites().empty());
        // The script on the 5.1 session has no end and would otherwise reach into the next case.
        surround.ClearScripts();
        mono->ClearScripts();
    }
}

// The system sounds are no application's session, whatever process plays them.
TEST_F(RestoreTest, ANameWithOnlyTheSystemSoundsSessionHasNoSession)
{
    // Unlike the system sounds in SetUp, this session has a process id, so there is a program name
    // that could match. The flag must still keep it out.
    auto& beeps = audio.FindDevice(u"speakers")
                      ->AddSession({.processId = 800, .systemSounds = true, .volumes = {0.2f, 1.0f}});
    for (const char* dryRun : {"", "--dry-run"}) {
        SCOPED_TRACE(dryRun);
        std::vector<std::string> args{"restore", "\xF0\x9F\x8E\xB5.exe"};
        if (*dryRun != '\0')
            args.push_back(dryRun);
        const CtlResult result = RunCtl(args);
        EXPECT_EQ(result.code, ctl::kExitFailed);
        EXPECT_EQ(result.out, "");
        // The name must come back in the message byte for byte, as it was given in UTF-8.
        EXPECT_THAT(result.err, testing::StartsWith("veltranectl: no session of \xF0\x9F\x8E\xB5.exe"));
        // That message would say that the program has a session which needs no restore, and the
        // command would count as done.
        EXPECT_THAT(result.err, testing::Not(testing::HasSubstr("nothing to restore")));
        EXPECT_TRUE(beeps.VolumeWrites().empty());
        EXPECT_TRUE(systemSounds->VolumeWrites().empty());
    }
}

} // namespace
