#include "tests/ctl/ctl_test_fixture.h"

#include "ctl/exit_codes.h"
#include "ctl/guard_command.h"
#include "platform/owners.h"

#include <gmock/gmock.h>

#include <cctype>
#include <mutex>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using namespace std::chrono_literals;

// A restore raises both channels to full, not to the louder of the two: 0% and 50% also end as
// 100% and 100%.
const std::vector<float> kFull{1.0f, 1.0f};

// "2026-12-18T18:30:01.123Z ": digits where the pattern has 'd'.
bool Stamped(const std::string& line)
{
    const std::string pattern = "dddd-dd-ddTdd:dd:dd.dddZ ";
    // A line that is only a stamp fails too, since guard lines carry text after it. The check also
    // keeps the indexing below within the line.
    if (line.size() <= pattern.size())
        return false;
    // The cast to unsigned char is needed because isdigit is undefined for negative values, which
    // a plain char can hold.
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
        // EXPECT is used because ASSERT needs a function that returns void. A line without a stamp
        // is kept whole, so the caller's comparison shows it as printed.
        EXPECT_TRUE(Stamped(line)) << line;
        // 25 is the length of the pattern above with its trailing space.
        lines.push_back(Stamped(line) ? line.substr(25) : line);
    }
    return lines;
}

// Changes a session's channels as another program would: through a control of its own, with no context.
void ChangeFromElsewhere(WStringView endpointId, int index, std::vector<float> levels)
{
    // The session is reached from the enumerator down, as a separate client would do it, so the
    // guard sees a change it did not make. The index counts sessions in the order they were added
    // to the endpoint: 0 is the player and 1 the browser from SetUp.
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
    // The null context is what tells this change from the guard's own writes, which carry one.
    ASSERT_EQ(volume->SetAllVolumes(static_cast<UINT32>(levels.size()), levels.data(), nullptr), S_OK);
}

// What guard prints, readable by the test while guard's thread still writes.
class SharedText : public std::streambuf
{
public:
    std::string Text()
    {
        // Returns a copy taken under the lock. It may end in the middle of a line, so tests only
        // search it while the guard runs and split it into lines after the guard has ended.
        std::lock_guard lock(mutex);
        return text;
    }

protected:
    int_type overflow(int_type c) override
    {
        // No buffer is set on the stream, so single characters arrive here and blocks arrive in
        // xsputn, both straight into the locked text. An end-of-file value adds nothing, and
        // not_eof still reports success for it.
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            std::lock_guard lock(mutex);
            text.push_back(traits_type::to_char_type(c));
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* data, std::streamsize size) override
    {
        std::lock_guard lock(mutex);
        text.append(data, static_cast<std::size_t>(size));
        return size;
    }

private:
    std::mutex mutex;
    std::string text;
};

// Polls until the condition holds; the bound only keeps a broken guard from hanging the test.
bool Eventually(const std::function<bool()>& condition)
{
    // The steady clock is used so that an adjustment of the system time cannot shorten or stretch
    // the wait.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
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
        // One pass is not enough: the first delivers the change and lets the guard answer, and
        // that answer raises a notification which the second pass delivers. The third leaves room
        // for anything that followed. Deliveries come first in each round because they are what
        // gives the guard work.
        for (int round = 0; round < 3; ++round) {
            audio.WaitForDeliveries();
            guard.WaitIdle();
        }
    }

    // A platform that does not tell of endpoint changes: the guard looks every checkInterval instead.
    void WithoutEndpointNotifications()
    {
        audio.Script("IMMDeviceEnumerator::RegisterEndpointNotificationCallback", {.result = E_NOTIMPL}, 1,
                     0);
    }

    // The audio server goes: its endpoints can no longer be listed.
    void LoseTheServer()
    {
        // Only the listing of endpoints is made to fail; the sessions stay as they are.
        // ClearScripts brings the server back.
        audio.Script("IMMDeviceEnumerator::EnumAudioEndpoints", {.result = AUDCLNT_E_SERVICE_NOT_RUNNING}, 1,
                     0);
    }
    // ... and every session is told so.
    void EndEverySession()
    {
        // Sessions that have already ended are skipped. The exit code test calls this once per
        // case and replaces only the player and the browser in between, so the other three are
        // already over the second time.
        for (fake::Session* session : {player, browser, mono, surround, systemSounds})
            if (!session->Ended())
                session->End(DisconnectReasonServerShutdown);
    }

    // The guards are locals of the tests, so they are destroyed before these streams they write
    // to.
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
    // A time with no fraction still prints three digits of milliseconds.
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

    // Index 0 is the player. The left channel goes to 30% and the right to 80%, which counts as
    // one-sided.
    ChangeFromElsewhere(u"speakers", 0, {0.3f, 0.8f});
    Settle(guard);
    EXPECT_EQ(player->Volumes(), kFull);
    EXPECT_THAT(Lines(out.str()),
                ElementsAre("guarding player.exe (pid 100) on Speakers",
                            "guarding browser.exe (pid 200) on Speakers",
                            "restored player.exe (pid 100) on Speakers: 30% 80% -> 100% 100%"));
    // Its own change came back as a notification too, and was not answered.
    const auto writes = player->VolumeWrites();
    // The first write is the change from elsewhere and the second is the guard's answer. A third
    // would mean that the guard had answered itself.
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
    // Both channels get the same value, so the balance is kept and the new level stands, whether
    // it is lower or higher than before.
    ChangeFromElsewhere(u"speakers", 0, {0.25f, 0.25f});
    ChangeFromElsewhere(u"speakers", 1, {0.9f, 0.9f});
    Settle(guard);
    EXPECT_EQ(player->Volumes(), (std::vector<float>{0.25f, 0.25f}));
    EXPECT_EQ(browser->Volumes(), (std::vector<float>{0.9f, 0.9f}));
    EXPECT_EQ(Lines(out.str()).size(), 2u); // the two "guarding" lines only
}

TEST_F(GuardTest, NamedApplicationsOnly)
{
    // A name that matches no session is not an error: the guard starts and takes the one session
    // that fits.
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
        // The output is emptied for each case, so the last line read below belongs to this guard.
        out.str("");
        ctl::Guard guard({}, out, err);
        ASSERT_EQ(guard.Start(), S_OK);
        // Inactive is not an end.
        player->RaiseStateChanged(AudioSessionStateInactive);
        // The notification is raised without ending the fake session itself, so the guard of the
        // second case can take the same player again.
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
    // The stream is empty although a name filter is set, because the player is already there at
    // the start.
    EXPECT_EQ(err.str(), "");
    // Another application's new session is not wanted; the player's is.
    audio.FindDevice(u"speakers")->AddSession({.processId = 200, .volumes = {0.2f, 1.0f}});
    auto& later = audio.FindDevice(u"speakers")->AddSession({.processId = 100, .volumes = {1.0f, 1.0f}});
    Settle(guard);
    EXPECT_EQ(guard.GuardedCount(), 2u);
    EXPECT_EQ(later.RegisteredSinks(), 1u);
    // Index 6 is the later player session: SetUp added 0 to 4, and the browser session added above
    // is 5.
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
    // Only the next call fails, so the change made further down is restored normally.
    player->FailNext("IChannelAudioVolume::SetAllVolumes", E_ACCESSDENIED);
    // This raises the notification without writing any volume, and the guard acts on the levels it
    // carries. The scripted failure is thus left for the guard's own write.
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
    // The failure is set before Start because that is where the existing sessions are subscribed.
    player->FailNext("IAudioSessionControl::RegisterAudioSessionNotification", E_OUTOFMEMORY);
    ctl::Guard guard({}, out, err);
    ASSERT_EQ(guard.Start(), S_OK);
    EXPECT_EQ(guard.GuardedCount(), 1u);
    EXPECT_THAT(err.str(), HasSubstr("cannot guard player.exe (pid 100) on Speakers: 0x8B020001"));
}

TEST_F(GuardTest, TheCommandRunsUntilAskedToStopAndReleasesEverything)
{
    // The stop callback stands in for the interruption by a user. The command calls it with its
    // poll interval; the third call returns true and ends the run, so polls must be exactly 3.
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
        // Each round has a guard of its own, so the race between Stop and arriving changes is run
        // twenty times. The left level runs from 0.0 to 0.9 against a right of 1.0, so every
        // change is one the guard would want to answer.
        ctl::Guard guard({}, out, err);
        ASSERT_EQ(guard.Start(), S_OK);
        std::thread changer([&] {
            for (int i = 0; i < 20; ++i)
                player->RaiseChannelVolumeChanged({0.1f * static_cast<float>(i % 10), 1.0f}, 0);
        });
        // The short pause lets some changes arrive before Stop, while others still come during it
        // and after it.
        std::this_thread::sleep_for(100us);
        guard.Stop();
        // The thread is joined before the deliveries are awaited, so no new change can be raised
        // once the wait has begun.
        changer.join();
        audio.WaitForDeliveries();
        EXPECT_EQ(player->RegisteredSinks(), 0u);
    }
}

} // namespace

namespace {

// One way in which a loss can show itself. guardedAfter is 1 when the old sessions were ended,
// leaving the new stream alone, and 3 when the player and the browser are still listed beside it.
struct LossCase
{
    const char* what;
    bool sessionsTold;  // the platform disconnects every session for the shutdown
    bool endpointsFail; // the endpoints cannot be listed until the server is back
    std::size_t guardedAfter;
};

// Lets the test framework print the case by its name instead of dumping its bytes.
void PrintTo(const LossCase& c, std::ostream* os)
{
    *os << c.what;
}

class GuardLossTest : public GuardTest, public testing::WithParamInterface<LossCase>
{};

TEST_P(GuardLossTest, IsSaidAndTheSessionsOfTheServerThatComesBackAreGuarded)
{
    const LossCase& c = GetParam();
    fake::Device& speakers = *audio.FindDevice(u"speakers");
    SharedText outText;
    SharedText errText;
    std::ostream outStream(&outText);
    std::ostream errStream(&errText);
    // With the endpoints still listed, the check would reach the server again between two of the
    // sessions' ends and hear the second as a new loss; the longer interval leaves the ends time to come.
    const auto interval = c.endpointsFail ? 2ms : 100ms;
    // A loss that the platform tells neither through the sessions nor through the endpoints is found only
    // by a guard that looks by itself.
    if (c.endpointsFail && !c.sessionsTold)
        WithoutEndpointNotifications();
    ctl::Guard guard({}, outStream, errStream, {.reconnectTimeout = 60s, .checkInterval = interval});
    ASSERT_EQ(guard.Start(), S_OK);
    ASSERT_EQ(guard.GuardedCount(), 2u);

    if (c.endpointsFail)
        LoseTheServer();
    // The new server's stream, balanced: a one-sided one would be set back as it is found, and whether
    // that is before or after the loss is told depends on the order of the deliveries.
    auto& fresh = speakers.AddSession({.processId = 100});
    if (c.sessionsTold)
        EndEverySession();
    if (c.endpointsFail) {
        ASSERT_TRUE(Eventually([&] {
            return Contains(errText.Text(), "audio server lost") && player->RegisteredSinks() == 0 &&
                   browser->RegisteredSinks() == 0 && speakers.RegisteredSessionNotifications() == 0;
        }));
        EXPECT_EQ(guard.GuardedCount(), 0u);
        audio.ClearScripts();
    }
    ASSERT_TRUE(Eventually([&] {
        return Contains(outText.Text(), "reconnected to the audio server") &&
               guard.GuardedCount() == c.guardedAfter;
    }));
    EXPECT_EQ(speakers.RegisteredSessionNotifications(), 1u);
    fresh.RaiseChannelVolumeChanged({0.3f, 0.8f}, 0);
    ASSERT_TRUE(Eventually([&] {
        return Contains(outText.Text(), "restored player.exe (pid 100) on Speakers: 30% 80% -> 100% 100%");
    }));
    EXPECT_EQ(fresh.VolumeWrites().size(), 1u);
    guard.Stop();

    EXPECT_THAT(Lines(errText.Text()),
                ElementsAre("audio server lost; waiting up to 60 s for it to come back"));
    const auto lines = Lines(outText.Text());
    const auto back = std::find(lines.begin(), lines.end(), "reconnected to the audio server");
    ASSERT_NE(back, lines.end()) << outText.Text();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "reconnected to the audio server"), 1);
    // Said before the sessions it guards again: the new one, and the old ones the server still lists.
    EXPECT_EQ(std::count(back, lines.end(), "guarding player.exe (pid 100) on Speakers"),
              c.sessionsTold ? 1 : 2);
    EXPECT_EQ(lines.back(), "restored player.exe (pid 100) on Speakers: 30% 80% -> 100% 100%");
    for (fake::Session* session : {player, browser, &fresh})
        EXPECT_EQ(session->RegisteredSinks(), 0u);
    EXPECT_EQ(speakers.RegisteredSessionNotifications(), 0u);
}

// The platform may tell the sessions only (a server back at once), or not tell them at all (or there is
// none guarded): then the endpoints that cannot be listed tell it.
INSTANTIATE_TEST_SUITE_P(HowTheLossShows, GuardLossTest,
                         testing::Values(LossCase{"SessionsTold", true, false, 1u},
                                         LossCase{"EndpointsOnly", false, true, 3u},
                                         LossCase{"Both", true, true, 1u}),
                         [](const auto& param) { return std::string(param.param.what); });

TEST_F(GuardTest, TheCommandEndsWithExitCodeThreeWhenTheServerStaysAwayAndZeroWhenAskedWhileWaiting)
{
    struct Case
    {
        // The timeout is text because it goes on the command line and comes back unchanged in the
        // expected message.
        const char* timeout;
        bool stopWhileWaiting;
        int code;
        std::string finalLine; // unstamped, after the guard's own lines
    };
    const Case cases[] = {
        {"0.2", false, ctl::kExitNoAudioSystem,
         "veltranectl: no audio system reachable: the audio server did not come back within 0.2 s\n"},
        // Far longer than the test may take: only the interruption ends it.
        {"3600", true, ctl::kExitDone, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout);
        SharedText outText;
        SharedText errText;
        std::ostream outStream(&outText);
        std::ostream errStream(&errText);
        int polls = 0;
        ctl::Console console{outStream, errStream, [&] {
                                 return ctl::StopRequested([&](std::chrono::milliseconds poll) {
                                     // The first poll comes when the guard is already running, so
                                     // the server is lost under a working guard and not at its
                                     // start.
                                     if (++polls == 1) {
                                         LoseTheServer();
                                         EndEverySession();
                                     }
                                     // Sleeping for the interval makes the callback behave like a
                                     // real wait and gives the reconnect timeout time to pass.
                                     std::this_thread::sleep_for(poll);
                                     // The bound keeps a guard that never gives up from hanging the test.
                                     return polls > 600 || (c.stopWhileWaiting &&
                                                            Contains(errText.Text(), "audio server lost"));
                                 });
                             }};
        EXPECT_EQ(ctl::Run({"guard", "--reconnect-timeout", c.timeout, "player.exe"}, console), c.code);
        std::string errors = errText.Text();
        ASSERT_TRUE(errors.ends_with(c.finalLine)) << errors;
        // The command's own last line has no time stamp, so it is cut off before Lines, which
        // expects a stamp on each line.
        errors.resize(errors.size() - c.finalLine.size());
        EXPECT_THAT(Lines(errors), ElementsAre("audio server lost; waiting up to " + std::string(c.timeout) +
                                               " s for it to come back"));
        EXPECT_THAT(Lines(outText.Text()), ElementsAre("guarding player.exe (pid 100) on Speakers"));
        EXPECT_EQ(player->RegisteredSinks(), 0u);
        EXPECT_EQ(audio.FindDevice(u"speakers")->RegisteredSessionNotifications(), 0u);
        audio.ClearScripts();
        // The sessions come back for the next case, as a new server's.
        player = &audio.FindDevice(u"speakers")->AddSession({.processId = 100});
        browser = &audio.FindDevice(u"speakers")->AddSession({.processId = 200});
    }
}

TEST_F(GuardTest, TakesOnAnEndpointThatComesWhileItRuns)
{
    SharedText outText;
    std::ostream outStream(&outText);
    ctl::Guard guard({}, outStream, err, {.checkInterval = 2ms});
    ASSERT_EQ(guard.Start(), S_OK);
    auto& headset = AddSpeakers(u"headset", u"Headset");
    auto& call = headset.AddSession({.processId = 200, .volumes = {1.0f, 0.4f}});
    ASSERT_TRUE(Eventually([&] { return guard.GuardedCount() == 3u; }));
    call.RaiseChannelVolumeChanged({1.0f, 0.4f}, 1);
    ASSERT_TRUE(Eventually([&] { return call.Volumes() == kFull; }));
    EXPECT_EQ(headset.RegisteredSessionNotifications(), 1u);
    guard.Stop();
    EXPECT_EQ(call.RegisteredSinks(), 0u);
    EXPECT_EQ(headset.RegisteredSessionNotifications(), 0u);
    EXPECT_EQ(err.str(), "");
    EXPECT_TRUE(Contains(outText.Text(), "guarding browser.exe (pid 200) on Headset")) << outText.Text();
}

} // namespace

namespace {

TEST_F(GuardTest, SaysARestoreOnlyOnceItHeld)
{
    ctl::Guard guard({u"player.exe"}, out, err);
    ASSERT_EQ(guard.Start(), S_OK);
    // Another client sets it one-sided again between the guard's set and its read back.
    player->ReturnNext("IChannelAudioVolume::GetAllVolumes", std::vector<float>{0.37f, 1.0f});
    player->RaiseChannelVolumeChanged({0.37f, 1.0f}, 0);
    Settle(guard);
    EXPECT_EQ(player->VolumeWrites().size(), 1u);
    // That client's change comes as a notification of its own, and is answered.
    player->RaiseChannelVolumeChanged({0.2f, 0.9f}, 0);
    Settle(guard);
    EXPECT_EQ(player->VolumeWrites().size(), 2u);
    EXPECT_THAT(Lines(out.str()),
                ElementsAre("guarding player.exe (pid 100) on Speakers",
                            "restored player.exe (pid 100) on Speakers: 20% 90% -> 100% 100%"));
    EXPECT_EQ(err.str(), "");
}

TEST_F(GuardTest, ALostServerAnywhereIsSaidOnceAndEverythingIsLetGo)
{
    struct Case
    {
        const char* what;
        bool atStart; // else while it runs, at the restore of a one-sided change
        std::function<void()> fail;
    };
    const HRESULT lost = AUDCLNT_E_SERVICE_NOT_RUNNING;
    fake::Device& speakers = *audio.FindDevice(u"speakers");
    const Case cases[] = {
        {"the session manager", true,
         [&] {
             speakers.Script("IMMDevice::Activate", {.result = lost}, 1, 0);
         }},
        {"a session's process", true,
         [&] {
             player->FailNext("IAudioSessionControl2::GetProcessId", lost);
         }},
        {"a session's levels", true,
         [&] {
             player->FailNext("IChannelAudioVolume::GetAllVolumes", lost);
         }},
        // The subscription's own code hides the loss; the next call shows it (the first count was the
        // levels').
        {"a session's subscription", true,
         [&] {
             player->FailNext("IAudioSessionControl::RegisterAudioSessionNotification", E_FAIL);
             player->Script("IChannelAudioVolume::GetChannelCount", {.result = lost}, 2, 0);
         }},
        {"a restore's set", false,
         [&] {
             player->Script("IChannelAudioVolume::GetChannelCount", {.result = lost}, 1, 0);
             player->Script("IChannelAudioVolume::SetAllVolumes", {.result = lost}, 1, 0);
         }},
        {"a restore's read back", false,
         [&] {
             player->Script("IChannelAudioVolume::GetAllVolumes", {.result = lost}, 1, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        out.str("");
        err.str("");
        // No check comes while the case runs: only its own step meets the loss.
        ctl::Guard guard({}, out, err, {.checkInterval = std::chrono::hours(1)});
        if (c.atStart)
            c.fail();
        ASSERT_EQ(guard.Start(), S_OK);
        if (!c.atStart) {
            c.fail();
            player->RaiseChannelVolumeChanged({0.3f, 0.8f}, 0);
        }
        Settle(guard);
        EXPECT_THAT(Lines(err.str()),
                    ElementsAre("audio server lost; waiting up to 30 s for it to come back"));
        for (const std::string& line : Lines(out.str()))
            EXPECT_THAT(line, testing::StartsWith("guarding ")) << line;
        EXPECT_EQ(guard.GuardedCount(), 0u);
        EXPECT_EQ(player->RegisteredSinks(), 0u);
        EXPECT_EQ(browser->RegisteredSinks(), 0u);
        EXPECT_EQ(speakers.RegisteredSessionNotifications(), 0u);
        guard.Stop();
        player->ClearScripts();
        speakers.ClearScripts();
    }
}

TEST_F(GuardTest, AnotherFailureOfACheckIsSaidOnceAndTriedAgainAtTheNext)
{
    struct Case
    {
        const char* what;
        std::function<void(fake::Device& headset, fake::Session& call)> fail;
        std::string line;
        std::size_t guardedAfter;
    };
    const Case cases[] = {
        {"the endpoints cannot be listed",
         [&](fake::Device&, fake::Session&) {
             audio.Script("IMMDeviceEnumerator::EnumAudioEndpoints", {.result = E_FAIL}, 1, 0);
         },
         "the endpoints could not be listed: 0x80004005 (unspecified failure)", 3},
        {"a new endpoint's sessions cannot be listed",
         [](fake::Device& headset, fake::Session&) {
             headset.Script("IAudioSessionManager2::GetSessionEnumerator", {.result = E_FAIL}, 1, 0);
         },
         "the sessions of Headset could not be listed: 0x80004005 (unspecified failure)", 3},
        {"a new session's levels cannot be read",
         [](fake::Device&, fake::Session& call) {
             call.Script("IChannelAudioVolume::GetAllVolumes", {.result = E_OUTOFMEMORY}, 1, 0);
         },
         "the levels of browser.exe (pid 200) on Headset could not be read: 0x8007000E (out of memory)", 3},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SharedText outText;
        SharedText errText;
        std::ostream outStream(&outText);
        std::ostream errStream(&errText);
        ctl::Guard guard({}, outStream, errStream, {.checkInterval = 2ms});
        ASSERT_EQ(guard.Start(), S_OK);
        // A new endpoint, made ready before it is listed.
        auto& headset = audio.AddRenderEndpoint(u"headset" + std::u16string(std::size_t(index++), u'+'),
                                                DEVICE_STATE_DISABLED);
        headset.SetProperty(PKEY_Device_FriendlyName, u"Headset");
        auto& call = headset.AddSession({.processId = 200, .volumes = {1.0f, 0.4f}});
        c.fail(headset, call);
        headset.SetState(DEVICE_STATE_ACTIVE);
        ASSERT_TRUE(Eventually([&] { return Contains(errText.Text(), c.line); })) << errText.Text();
        // Several checks more, each meeting the same failure.
        const unsigned listed = audio.Calls("IMMDeviceEnumerator::EnumAudioEndpoints");
        ASSERT_TRUE(
            Eventually([&] { return audio.Calls("IMMDeviceEnumerator::EnumAudioEndpoints") >= listed + 5; }));
        // Nothing was let go for it.
        EXPECT_EQ(guard.GuardedCount(), 2u);
        EXPECT_EQ(player->RegisteredSinks(), 1u);
        audio.ClearScripts();
        headset.ClearScripts();
        call.ClearScripts();
        ASSERT_TRUE(Eventually([&] { return guard.GuardedCount() == c.guardedAfter; }));
        // Registered once, however often its sessions were listed.
        EXPECT_EQ(headset.RegisteredSessionNotifications(), 1u);
        call.RaiseChannelVolumeChanged({1.0f, 0.4f}, 1);
        ASSERT_TRUE(Eventually([&] { return call.Volumes() == kFull; }));
        guard.Stop();
        EXPECT_THAT(Lines(errText.Text()), ElementsAre(c.line));
        EXPECT_EQ(headset.RegisteredSessionNotifications(), 0u);
        EXPECT_EQ(call.RegisteredSinks(), 0u);
        headset.SetState(DEVICE_STATE_DISABLED);
    }
}

} // namespace

namespace {

enum class FoundWhen
{
    AtStart,
    Appearing,         // announced while guard runs
    AfterReconnecting, // started while the server was away, found by the listing after it came back
};

struct FoundCase
{
    const char* what;
    FoundWhen when;
    bool changesOnly;
    const char* said; // what the restored line adds to the levels
};

void PrintTo(const FoundCase& c, std::ostream* os)
{
    *os << c.what;
}

class GuardFoundOneSidedTest : public GuardTest, public testing::WithParamInterface<FoundCase>
{};

std::vector<std::string> RestoredLines(const std::string& text)
{
    std::vector<std::string> restored;
    for (const std::string& line : Lines(text))
        if (line.starts_with("restored "))
            restored.push_back(line);
    return restored;
}

// The servers give an application's stored volumes back to each new stream of it, and after a restart:
// a stuck balance comes back without a change to answer.
TEST_P(GuardFoundOneSidedTest, IsSetBackAndSaidWithWhenItWasFoundUnlessOnlyChangesAreAnswered)
{
    const FoundCase& c = GetParam();
    fake::Device& speakers = *audio.FindDevice(u"speakers");
    SharedText outText;
    SharedText errText;
    std::ostream outStream(&outText);
    std::ostream errStream(&errText);
    // Left as they are either way: moved together (the browser), not stereo.
    surround->SetVolumes({1.0f, 0.2f, 1.0f, 1.0f, 1.0f, 1.0f});
    fake::Session* found = player;
    if (c.when == FoundWhen::AtStart)
        player->SetVolumes({0.3f, 0.8f});
    ctl::Guard guard({}, outStream, errStream,
                     {.reconnectTimeout = 60s, .checkInterval = 2ms, .changesOnly = c.changesOnly});
    ASSERT_EQ(guard.Start(), S_OK);
    if (c.when == FoundWhen::Appearing) {
        found = &speakers.AddSession({.processId = 100, .volumes = {0.3f, 0.8f}});
    } else if (c.when == FoundWhen::AfterReconnecting) {
        LoseTheServer();
        EndEverySession();
        ASSERT_TRUE(Eventually(
            [&] { return guard.GuardedCount() == 0 && speakers.RegisteredSessionNotifications() == 0; }));
        found = &speakers.AddSession({.processId = 100, .volumes = {0.3f, 0.8f}});
        audio.ClearScripts();
        ASSERT_TRUE(Eventually([&] { return Contains(outText.Text(), "reconnected to the audio server"); }));
    }
    ASSERT_TRUE(Eventually([&] { return found->RegisteredSinks() == 1; }));
    Settle(guard);

    if (c.changesOnly) {
        EXPECT_EQ(found->Volumes(), (std::vector<float>{0.3f, 0.8f}));
        EXPECT_THAT(RestoredLines(outText.Text()), ElementsAre());
    } else {
        EXPECT_EQ(found->Volumes(), kFull);
        EXPECT_THAT(RestoredLines(outText.Text()),
                    ElementsAre("restored player.exe (pid 100) on Speakers: 30% 80% -> 100% 100%" +
                                std::string(c.said)));
    }
    // Its own change came back as a notification and was not answered.
    EXPECT_EQ(found->VolumeWrites().size(), c.changesOnly ? 0u : 1u);
    for (fake::Session* session : {browser, mono, surround})
        EXPECT_TRUE(session->VolumeWrites().empty());

    // Guarded all the same: a change from elsewhere is answered, and said as a change.
    found->RaiseChannelVolumeChanged({0.2f, 0.9f}, 0);
    ASSERT_TRUE(Eventually([&] { return found->VolumeWrites().size() == (c.changesOnly ? 1u : 2u); }));
    Settle(guard);
    guard.Stop();
    EXPECT_EQ(RestoredLines(outText.Text()).back(),
              "restored player.exe (pid 100) on Speakers: 20% 90% -> 100% 100%");
    if (c.when == FoundWhen::AfterReconnecting)
        EXPECT_THAT(Lines(errText.Text()),
                    ElementsAre("audio server lost; waiting up to 60 s for it to come back"));
    else
        EXPECT_EQ(errText.Text(), "");
}

INSTANTIATE_TEST_SUITE_P(
    WhenItWasFound, GuardFoundOneSidedTest,
    testing::Values(FoundCase{"AtStart", FoundWhen::AtStart, false, " (at start)"},
                    FoundCase{"NewSession", FoundWhen::Appearing, false, " (new session)"},
                    FoundCase{"AfterReconnecting", FoundWhen::AfterReconnecting, false,
                              " (after reconnecting)"},
                    FoundCase{"AtStartChangesOnly", FoundWhen::AtStart, true, ""},
                    FoundCase{"NewSessionChangesOnly", FoundWhen::Appearing, true, ""},
                    FoundCase{"AfterReconnectingChangesOnly", FoundWhen::AfterReconnecting, true, ""}),
    [](const auto& param) { return std::string(param.param.what); });

TEST_F(GuardTest, TheCommandLineChoosesWhetherASessionFoundOneSidedIsSetBack)
{
    struct Case
    {
        std::vector<std::string> args;
        std::vector<std::string> restored;
    };
    const Case cases[] = {
        {{"guard", "player.exe"},
         {"restored player.exe (pid 100) on Speakers: 30% 80% -> 100% 100% (at start)",
          "restored player.exe (pid 100) on Speakers: 20% 90% -> 100% 100%"}},
        {{"guard", "--changes-only", "player.exe"},
         {"restored player.exe (pid 100) on Speakers: 20% 90% -> 100% 100%"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        player->SetVolumes({0.3f, 0.8f});
        const std::size_t writesBefore = player->VolumeWrites().size();
        SharedText outText;
        std::ostream outStream(&outText);
        std::ostringstream errors;
        int polls = 0;
        ctl::Console console{outStream, errors, [&] {
                                 return ctl::StopRequested([&](std::chrono::milliseconds) {
                                     // A change answered after the start shows that the start is done.
                                     if (++polls == 1)
                                         player->RaiseChannelVolumeChanged({0.2f, 0.9f}, 0);
                                     std::this_thread::sleep_for(1ms);
                                     return polls > 20000 || Contains(outText.Text(), "20% 90% -> ");
                                 });
                             }};
        EXPECT_EQ(ctl::Run(c.args, console), ctl::kExitDone);
        EXPECT_EQ(RestoredLines(outText.Text()), c.restored);
        EXPECT_EQ(player->VolumeWrites().size() - writesBefore, c.restored.size());
        EXPECT_EQ(errors.str(), "");
    }
}

// Told of endpoint changes, an idle guard does not look at the endpoints by itself, and looks as soon as
// the platform tells of a new one.
TEST_F(GuardTest, AnIdleGuardLooksAtTheEndpointsOnlyWhenThePlatformTellsOfAChange)
{
    ctl::Guard guard({}, out, err, {.checkInterval = 2ms});
    ASSERT_EQ(guard.Start(), S_OK);
    Settle(guard);
    const unsigned listed = audio.Calls("IMMDeviceEnumerator::EnumAudioEndpoints");
    std::this_thread::sleep_for(50ms); // 25 intervals
    Settle(guard);
    EXPECT_EQ(audio.Calls("IMMDeviceEnumerator::EnumAudioEndpoints"), listed);

    auto& headset = AddSpeakers(u"headset", u"Headset");
    auto& caller = headset.AddSession({.processId = 700, .volumes = {0.3f, 0.8f}});
    ASSERT_TRUE(Eventually([&] { return caller.Volumes() == kFull && caller.RegisteredSinks() == 1; }));
    EXPECT_GT(audio.Calls("IMMDeviceEnumerator::EnumAudioEndpoints"), listed);
    guard.Stop();
    EXPECT_EQ(caller.RegisteredSinks(), 0u);
}

TEST_F(GuardTest, ANameWithoutASessionAtStartIsSaidOnceAndItsSessionIsGuardedWhenItComes)
{
    struct Case
    {
        const char* what;
        bool speakersListed;
        std::vector<std::string> said; // on standard error, by the start
    };
    const Case cases[] = {
        {"every endpoint listed",
         true,
         {"no session of say \"hi\"\\t.exe yet; waiting for one",
          "no stereo session of mono.exe yet; waiting for one"}},
        // The name may well have a session there.
        {"an endpoint's sessions not listed",
         false,
         {"the sessions of Speakers could not be listed: 0x80004005 (unspecified failure)"}},
    };
    fake::Device& speakers = *audio.FindDevice(u"speakers");
    WithoutEndpointNotifications(); // so that later checks come by themselves
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.speakersListed)
            speakers.FailNext("IAudioSessionManager2::GetSessionEnumerator", E_FAIL);
        SharedText outText;
        SharedText errText;
        std::ostream outStream(&outText);
        std::ostream errStream(&errText);
        const WString quoted = u"say \"hi\"\t.exe";
        ctl::Guard guard({quoted, u"player.exe", u"mono.exe", quoted}, outStream, errStream,
                         {.checkInterval = 2ms});
        ASSERT_EQ(guard.Start(), S_OK);
        EXPECT_EQ(Lines(errText.Text()), c.said);
        auto& later = speakers.AddSession({.processId = 500, .volumes = {0.3f, 0.8f}});
        ASSERT_TRUE(Eventually([&] { return later.Volumes() == kFull && guard.GuardedCount() >= 2; }));
        // Not said again at later checks.
        const unsigned listed = audio.Calls("IMMDeviceEnumerator::EnumAudioEndpoints");
        ASSERT_TRUE(
            Eventually([&] { return audio.Calls("IMMDeviceEnumerator::EnumAudioEndpoints") >= listed + 5; }));
        Settle(guard);
        EXPECT_EQ(guard.GuardedCount(), 2u);
        EXPECT_EQ(later.RegisteredSinks(), 1u);
        guard.Stop();
        EXPECT_EQ(Lines(errText.Text()), c.said);
        EXPECT_THAT(
            Lines(outText.Text()),
            testing::IsSupersetOf(
                {"guarding player.exe (pid 100) on Speakers",
                 "guarding say \"hi\"\\t.exe (pid 500) on Speakers",
                 "restored say \"hi\"\\t.exe (pid 500) on Speakers: 30% 80% -> 100% 100% (new session)"}));
        later.End();
    }
}

// Names processes through the snapshot, as the fixture's ProcessNames does, and runs a hook at the n-th
// look-up of one process: a point in the middle of a listing.
class LookUpHook
{
public:
    LookUpHook(DWORD hookedProcess, int atLookUp, std::function<void()> hooked)
        : process(hookedProcess), remaining(atLookUp), hook(std::move(hooked)), seam(Functions())
    {}

    bool Ran() const { return ran; }

private:
    posix::ProcessFunctions Functions()
    {
        posix::ProcessFunctions functions;
        // Every open is refused, so the name comes from the snapshot; the first open is the look-up.
        functions.openProcess = [this](DWORD access, BOOL, DWORD pid) -> HANDLE {
            if (pid == process && (access & PROCESS_TERMINATE) != 0 && --remaining == 0) {
                hook();
                ran = true;
            }
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        };
        functions.createToolhelp32Snapshot = [](DWORD, DWORD) {
            return posix::InsertHandle(std::make_shared<posix::HandleObject>());
        };
        functions.process32First = [this](HANDLE, LPPROCESSENTRY32W entry) {
            next = 0;
            return Fill(entry);
        };
        functions.process32Next = [this](HANDLE, LPPROCESSENTRY32W entry) {
            return Fill(entry);
        };
        return functions;
    }

    BOOL Fill(LPPROCESSENTRY32W entry)
    {
        static const std::pair<DWORD, const char16_t*> kNames[] = {
            {100, u"player.exe"}, {200, u"browser.exe"}, {300, u"surround.exe"},
            {400, u"mono.exe"},   {700, u"Player.exe"},
        };
        if (next >= std::size(kNames)) {
            SetLastError(ERROR_NO_MORE_FILES);
            return FALSE;
        }
        entry->th32ProcessID = kNames[next].first;
        wcscpy_s(entry->szExeFile, MAX_PATH, kNames[next].second);
        ++next;
        return TRUE;
    }

    const DWORD process;
    std::atomic<int> remaining;
    std::function<void()> hook;
    std::atomic<bool> ran{false};
    std::size_t next = 0; // one look-up at a time: the guard's thread
    posix::ScopedProcessFunctions seam;
};

// A new session can be both listed and announced: it starts between the registration for an endpoint's
// new sessions and the listing of its sessions (the libpulse backend also announces the streams of its
// first listing after a reconnection). Either way round it is guarded once.
TEST_F(GuardTest, ASessionAnnouncedWhileAListingRunsIsGuardedOnce)
{
    struct Case
    {
        const char* what;
        // Which process's look-up (and which one of it) starts the new session on the headset.
        DWORD hookedProcess;
        int atLookUp;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        // The speakers are listed again at the first check, which then lists the headset with the new
        // session in it; the announcement is handled after the check.
        {"listed, then announced",
         200,
         2,
         {"the levels of player.exe (pid 100) on Speakers could not be read: 0x8007000E (out of memory)",
          "the sessions of Headset could not be listed: 0x80004005 (unspecified failure)"}},
        // It starts while the headset's own sessions are listed, after the snapshot: announced, and listed
        // at the next check, since one of the headset's sessions could not be read in this one.
        {"announced, then listed",
         700,
         1,
         {"the levels of player.exe (pid 100) on Speakers could not be read: 0x8007000E (out of memory)",
          "the sessions of Headset could not be listed: 0x80004005 (unspecified failure)",
          "the levels of Player.exe (pid 700) on Headset could not be read: 0x8007000E (out of memory)"}},
    };
    WithoutEndpointNotifications(); // the checks come by themselves
    auto& headset = AddSpeakers(u"headset", u"Headset");
    auto& caller = headset.AddSession({.processId = 700});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Session* started = nullptr;
        LookUpHook hook(c.hookedProcess, c.atLookUp, [&] {
            started = &headset.AddSession({.processId = 100, .volumes = {0.3f, 0.8f}});
        });
        // Each endpoint is listed again at the next check.
        player->FailNext("IChannelAudioVolume::GetAllVolumes", E_OUTOFMEMORY);
        headset.FailNext("IAudioSessionManager2::GetSessionEnumerator", E_FAIL);
        if (c.hookedProcess == 700)
            caller.FailOnCall("IChannelAudioVolume::GetAllVolumes", 1, E_OUTOFMEMORY);
        SharedText outText;
        SharedText errText;
        std::ostream outStream(&outText);
        std::ostream errStream(&errText);
        ctl::Guard guard({}, outStream, errStream, {.checkInterval = 2ms});
        ASSERT_EQ(guard.Start(), S_OK);
        // The player, the browser and the caller are guarded too once every listing is whole.
        ASSERT_TRUE(Eventually([&] { return hook.Ran() && guard.GuardedCount() >= 4; }));
        const unsigned listed = audio.Calls("IMMDeviceEnumerator::EnumAudioEndpoints");
        ASSERT_TRUE(
            Eventually([&] { return audio.Calls("IMMDeviceEnumerator::EnumAudioEndpoints") >= listed + 3; }));
        Settle(guard);
        EXPECT_EQ(guard.GuardedCount(), 4u);
        EXPECT_EQ(started->RegisteredSinks(), 1u);
        EXPECT_EQ(started->Volumes(), kFull);
        EXPECT_EQ(started->VolumeWrites().size(), 1u);
        guard.Stop();
        const auto lines = Lines(outText.Text());
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "guarding player.exe (pid 100) on Headset"), 1)
            << outText.Text();
        EXPECT_THAT(
            RestoredLines(outText.Text()),
            ElementsAre("restored player.exe (pid 100) on Headset: 30% 80% -> 100% 100% (new session)"));
        EXPECT_EQ(Lines(errText.Text()), c.said);
        EXPECT_EQ(started->RegisteredSinks(), 0u);
        started->End();
    }
}

} // namespace
