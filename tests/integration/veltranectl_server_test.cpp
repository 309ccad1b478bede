// veltranectl as a whole program against private real audio servers: list --json beside what pactl
// reports, restore read back with pactl, and guard running as a process of its own.
#include "tests/support/audio_server.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using audiotest::AudioServer;
using audiotest::Percent;
using audiotest::ServerKind;
using namespace std::chrono_literals;
using nlohmann::json;

// Each test starts a private server in SetUp, plays named streams into it, sets their volumes from
// the server's side, then runs the program as a child process and checks its exit code and text.
// One-shot commands are read to their end through Ctl or CtlSaying, while guard keeps running and
// is followed line by line, its lines telling when the next step may be taken. What the program
// claims is compared with what the server itself reports. A derived fixture replaces the server
// with one that remembers volumes per application, so that streams can return one-sided without
// being changed by the test.
struct CtlRun
{
    // -1 when the child gave no exit code, which none of the codes expected here equals.
    int code;
    std::string out;
};

class VeltranectlServerTest : public ::testing::TestWithParam<ServerKind>
{
protected:
    // A fatal failure here makes gtest skip the test body, so the bodies may use server without
    // checking that it is engaged. The mono sink is there for streams with one channel, which have
    // no balance to restore.
    void SetUp() override
    {
        ASSERT_TRUE(AudioServer::Installed(GetParam())) << "server not installed";
        server.emplace(
            audiotest::ServerOptions{.kind = GetParam(),
                                     .sinks = {{.name = "speakers", .description = "Speakers"},
                                               {.name = "mono", .description = "Mono sink", .channels = 1}}});
    }

    // Standard error is not part of the result, so the output of list --json can be parsed as it
    // stands. Use CtlSaying where a message is to be checked.
    CtlRun Ctl(const std::vector<std::string>& args)
    {
        testsupport::ChildProcess child(VELTRANECTL_PATH, args, server->ClientEnvironment());
        // Read to the end before waiting: a child that fills the pipe cannot exit until someone
        // empties it, so waiting first could hang.
        std::string out = child.ReadAll();
        const auto status = child.Wait();
        return {status.value_or(-1), std::move(out)};
    }

    // The same with standard error read as part of the output.
    CtlRun CtlSaying(const std::vector<std::string>& args, std::vector<std::string> environment = {})
    {
        // An empty list stands for the server's own client environment, not for a child without
        // one.
        if (environment.empty())
            environment = server->ClientEnvironment();
        testsupport::ChildProcess child(VELTRANECTL_PATH, args, environment,
                                        testsupport::ChildProcess::Errors::WithOutput);
        std::string out = child.ReadAll();
        const auto status = child.Wait();
        return {status.value_or(-1), std::move(out)};
    }

    // The id as the server lists it. Once the stream has gone, value() throws and the test fails,
    // so call it while the stream still plays.
    std::string Pid(unsigned index) { return std::to_string(server->SinkInput(index).value().processId); }

    std::vector<std::uint32_t> Volumes(unsigned index) { return server->SinkInput(index).value().volumes; }

    // Polls pactl until the stream's channels are equal again; the bound is generous on purpose (the
    // reaction time itself is measured by the benchmark, not asserted).
    bool BalancedWithin(unsigned index, std::chrono::milliseconds bound)
    {
        // The clock is looked at only after a reading and a sleep, so even a bound of zero gets
        // one reading, and the last one may come slightly after the bound.
        const auto end = std::chrono::steady_clock::now() + bound;
        do {
            const auto volumes = Volumes(index);
            // Only a stereo stream can count as balanced; for one or six channels this waits out
            // the bound and returns false. The size is tested first, which keeps the two indexes
            // in range.
            if (volumes.size() == 2 && volumes[0] == volumes[1])
                return true;
            std::this_thread::sleep_for(10ms);
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }

    // Built in SetUp, once the parameter is known. As a fixture member it outlives the locals of a
    // test body, so guards and players are destroyed before the server they talk to.
    std::optional<AudioServer> server;
};

// Four streams of different shape (stereo, mono, six channels and a system sound) let one listing
// cover each field, including those that depend on the channel count or the role.
TEST_P(VeltranectlServerTest, ListJsonReportsWhatPactlReports)
{
    auto player = server->Play({.binary = "player", .sink = "speakers"});
    auto mono = server->Play({.binary = "monoplayer", .sink = "mono", .channels = 1});
    auto surround =
        server->Play({.binary = "surround", .sink = "speakers", .channels = 6, .channelMap = "surround-51"});
    auto beep = server->Play({.binary = "beeper", .sink = "speakers", .role = "event"});
    server->SetVolumes(player.index, {Percent(30), Percent(80)});

    const CtlRun run = Ctl({"list", "--json"});
    ASSERT_EQ(run.code, 0) << run.out;
    const json listed = json::parse(run.out);
    const auto inputs = server->SinkInputs();
    // Equal counts here, with each of the server's streams found below, rule out both missing and
    // surplus entries.
    ASSERT_EQ(listed.size(), inputs.size()) << run.out;
    for (const auto& input : inputs) {
        // Matched by process id, because the program sorts by name while the server's list has an
        // order of its own.
        const auto found = std::find_if(listed.begin(), listed.end(), [&](const json& entry) {
            return entry["processId"] == input.processId;
        });
        ASSERT_NE(found, listed.end()) << input.binary;
        const json& entry = *found;
        EXPECT_EQ(entry["processName"], input.binary);
        EXPECT_EQ(entry["systemSounds"], input.role == "event") << input.binary;
        ASSERT_EQ(entry["channels"], input.volumes.size()) << input.binary;
        // Each level is its share of the loudest; each volume what pactl shows, the share times the master.
        const double loudest = *std::max_element(input.volumes.begin(), input.volumes.end());
        // With the player at 30% and 80%, master is 80, the levels are 37.5 and 100, and the
        // volumes are 30 and 80.
        EXPECT_NEAR(entry["master"].get<double>(), 100.0 * loudest / audiotest::kVolumeNorm, 0.1)
            << input.binary;
        ASSERT_EQ(entry["volumes"].size(), input.volumes.size()) << input.binary;
        for (std::size_t c = 0; c < input.volumes.size(); ++c) {
            // A level is relative to the loudest channel, so a rounding difference in the raw
            // volume weighs more here than in volumes whenever the loudest is below 100%; the
            // tolerance is twice as wide.
            EXPECT_NEAR(entry["levels"][c].get<double>(), 100.0 * input.volumes[c] / loudest, 0.2)
                << input.binary << " channel " << c;
            EXPECT_NEAR(entry["volumes"][c].get<double>(), 100.0 * input.volumes[c] / audiotest::kVolumeNorm,
                        0.1)
                << input.binary << " channel " << c;
        }
        // Only two channels can be one-sided. The six-channel stream must report false whatever
        // its volumes are.
        EXPECT_EQ(entry["oneSided"], input.volumes.size() == 2 && input.volumes[0] != input.volumes[1]);
    }
    const json& sorted = listed;
    // The comparison is strict, so equal names may stand in either order, and it goes by bytes,
    // which puts capitals before small letters.
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(), [](const json& a, const json& b) {
        return a["processName"].get<std::string>() < b["processName"].get<std::string>();
    }));

    // The table shows the channels as pactl does.
    const CtlRun table = Ctl({"list"});
    ASSERT_EQ(table.code, 0) << table.out;
    std::istringstream lines(table.out);
    std::string row;
    // The space after the name makes it a whole cell. If no row matches, the loop ends with the
    // stream and the starts_with below fails, so a missing row cannot pass.
    while (std::getline(lines, row) && !row.starts_with("player "))
        ;
    // Columns are at least two spaces apart and the two volumes only one, so the spaces around the
    // text prove that the pair fills a cell. The closing yes is the one-sided column.
    EXPECT_TRUE(row.starts_with("player ") && row.find("  30% 80%  ") != std::string::npos &&
                row.ends_with("  yes"))
        << table.out;
}

// The steps build on one another: one name is restored, then a dry run and --all find only the
// browser left to do, and the refusals at the end rely on everything being balanced.
TEST_P(VeltranectlServerTest, RestoreOneNameThenAllReadBackWithPactl)
{
    auto player = server->Play({.binary = "player", .sink = "speakers"});
    auto browser = server->Play({.binary = "browser", .sink = "speakers"});
    auto mono = server->Play({.binary = "monoplayer", .sink = "mono", .channels = 1});
    server->SetVolumes(player.index, {Percent(30), Percent(80)});
    server->SetVolumes(browser.index, {Percent(90), Percent(10)});
    server->SetVolumes(mono.index, {Percent(40)});

    // Each line shows the channels as pactl shows them, before and after.
    const CtlRun one = CtlSaying({"restore", "player"});
    EXPECT_EQ(one.code, 0);
    // The quieter channel is raised to the louder one, never the reverse: 30% and 80% become 80%
    // and 80%. Comparing the whole output, standard error included, also shows that nothing else
    // was said.
    EXPECT_EQ(one.out, "player (pid " + Pid(player.index) + ") on Speakers: 30% 80% -> 80% 80%\n");
    EXPECT_EQ(Volumes(player.index), (std::vector<std::uint32_t>{Percent(80), Percent(80)}));
    EXPECT_EQ(Volumes(browser.index), (std::vector<std::uint32_t>{Percent(90), Percent(10)}));

    // The dry run and the real run must print this same line, the former with "would restore " in
    // front. The player is absent from both because the step before balanced it.
    const std::string browserLine =
        "browser (pid " + Pid(browser.index) + ") on Speakers: 90% 10% -> 90% 90%\n";
    const CtlRun dryRun = CtlSaying({"restore", "--all", "--dry-run"});
    EXPECT_EQ(dryRun.code, 0);
    EXPECT_EQ(dryRun.out, "would restore " + browserLine);
    // The dry run left the server alone; without this check, the --all below could pass with
    // nothing to do.
    EXPECT_EQ(Volumes(browser.index), (std::vector<std::uint32_t>{Percent(90), Percent(10)}));

    const CtlRun all = CtlSaying({"restore", "--all"});
    EXPECT_EQ(all.code, 0);
    EXPECT_EQ(all.out, browserLine);
    EXPECT_EQ(Volumes(browser.index), (std::vector<std::uint32_t>{Percent(90), Percent(90)}));
    EXPECT_EQ(Volumes(mono.index), (std::vector<std::uint32_t>{Percent(40)}));

    struct Case
    {
        std::vector<std::string> args;
        int code;
        std::string said;
    };
    // Nothing left to restore is a success with code 0, whereas a name that matches no stream is
    // an error with code 1. A name differing only in letter case gets a suggestion but is not
    // acted on.
    const Case cases[] = {
        {{"restore", "--all"},
         0,
         "veltranectl: nothing to restore: every application's stereo session is balanced (only stereo "
         "sessions are restored)\n"},
        {{"restore", "nothing"},
         1,
         "veltranectl: no session of nothing (names are matched exactly, letter case too; 'veltranectl list' "
         "shows them)\n"},
        {{"restore", "Player"},
         1,
         "veltranectl: no session of Player; did you mean player? (names are matched exactly, letter case "
         "too)\n"},
    };
    for (const Case& c : cases) {
        const CtlRun run = CtlSaying(c.args);
        EXPECT_EQ(run.code, c.code) << c.args.back();
        EXPECT_EQ(run.out, c.said) << c.args.back();
    }
    EXPECT_EQ(Volumes(player.index), (std::vector<std::uint32_t>{Percent(80), Percent(80)}));
}

TEST_P(VeltranectlServerTest, GuardAsAProcessBalancesAgainPicksUpNewStreamsAndEndsCleanly)
{
    auto player = server->Play({.binary = "player", .sink = "speakers"});
    testsupport::ChildProcess guard(VELTRANECTL_PATH, {"guard"}, server->ClientEnvironment());
    // This line is also the synchronisation: it shows that guard has taken up the player, so the
    // volume change below reaches it as a change and not as the state it started with.
    const auto first = guard.ReadLine();
    ASSERT_TRUE(first.has_value());
    // Searched for inside the line, since guard puts a time stamp in front.
    EXPECT_NE(first->find("guarding player (pid "), std::string::npos) << *first;

    server->SetVolumes(player.index, {Percent(30), Percent(80)});
    EXPECT_TRUE(BalancedWithin(player.index, 2s));
    const auto restored = guard.ReadLine();
    ASSERT_TRUE(restored.has_value());
    EXPECT_NE(restored->find("restored player (pid "), std::string::npos) << *restored;

    // Both channels together: left alone.
    server->SetVolumes(player.index, {Percent(50), Percent(50)});
    auto later = server->Play({.binary = "latecomer", .sink = "speakers"});
    // The very next line has to be about the latecomer. Had guard answered the move to 50% on both
    // channels, its report would be read here instead and the test would fail.
    const auto picked = guard.ReadLine();
    ASSERT_TRUE(picked.has_value());
    EXPECT_NE(picked->find("guarding latecomer (pid "), std::string::npos) << *picked;
    server->SetVolumes(later.index, {Percent(100), Percent(5)});
    EXPECT_TRUE(BalancedWithin(later.index, 2s));
    // Still 50% and not the earlier 80%: guard evens the channels out but does not hold a stream
    // at a remembered volume.
    EXPECT_EQ(Volumes(player.index), (std::vector<std::uint32_t>{Percent(50), Percent(50)}));

    ASSERT_EQ(::kill(guard.Pid(), SIGTERM), 0);
    // An exit code of 0 means that guard caught SIGTERM and left by itself; a process killed by
    // the signal would have no such code.
    EXPECT_EQ(guard.Wait(), 0);
    // Its connection is gone from the server: nothing of it stays registered.
    const json clients = json::parse(server->Pactl({"-f", "json", "list", "clients"}));
    // A client need not state a process id; the empty default keeps such clients from throwing and
    // equals no id.
    for (const json& client : clients)
        EXPECT_NE(client["properties"].value("application.process.id", ""), std::to_string(guard.Pid()));
}

// Reads guard's lines until one holds the text; every line read is added to seen, for the failure message.
bool LineWith(testsupport::ChildProcess& child, const std::string& text, std::string& seen)
{
    // The 20 seconds are given to each line anew, not to the whole search. Lines passed over are
    // consumed, so successive calls must follow the order in which guard prints; for an earlier
    // line, search seen.
    while (const auto line = child.ReadLine(20s)) {
        seen += *line + '\n';
        if (line->find(text) != std::string::npos)
            return true;
    }
    return false;
}

TEST_P(VeltranectlServerTest, GuardRidesOutARestartOfTheServerAndGuardsTheNewServersStreams)
{
    auto player = server->Play({.binary = "player", .sink = "speakers"});
    testsupport::ChildProcess guard(VELTRANECTL_PATH, {"guard", "--reconnect-timeout", "30"},
                                    server->ClientEnvironment(),
                                    testsupport::ChildProcess::Errors::WithOutput);
    std::string seen;
    ASSERT_TRUE(LineWith(guard, "guarding player (pid ", seen)) << seen;
    // The loss is awaited before the restart, so that guard has noticed it and is in its waiting
    // state when the server returns.
    server->Kill();
    ASSERT_TRUE(LineWith(guard, "audio server lost; waiting up to 30 s for it to come back", seen)) << seen;
    server->Restart();
    // A stream with a new name, so that its line cannot be mistaken for one about the player from
    // before the restart.
    auto fresh = server->Play({.binary = "newcomer", .sink = "speakers"});
    ASSERT_TRUE(LineWith(guard, "guarding newcomer (pid ", seen)) << seen;
    // Looked up in seen because the search for the newcomer has already read past this line.
    EXPECT_NE(seen.find("reconnected to the audio server"), std::string::npos) << seen;
    server->SetVolumes(fresh.index, {Percent(100), Percent(5)});
    EXPECT_TRUE(BalancedWithin(fresh.index, 5s));
    ASSERT_EQ(::kill(guard.Pid(), SIGTERM), 0);
    EXPECT_EQ(guard.Wait(), 0);
}

// Reads guard's lines until one starts with the prefix and ends with one of the endings; adds every line
// read to seen.
bool LineEndingWith(testsupport::ChildProcess& child, const std::string& prefix,
                    const std::vector<std::string>& endings, std::string& seen)
{
    while (const auto line = child.ReadLine(20s)) {
        seen += *line + '\n';
        // After the time stamp.
        const std::size_t start = line->find(' ');
        // Only the text right after the first space is compared, so the prefix must open the
        // message and not merely occur in it. A line without a space is passed over, as is one too
        // short for the prefix.
        if (start == std::string::npos || line->compare(start + 1, prefix.size(), prefix) != 0)
            continue;
        // The ending carries the reason for the restore, such as " (at start)". A line with the
        // right prefix but another ending is skipped, not treated as a failure, and stays in seen
        // for the message.
        if (std::any_of(endings.begin(), endings.end(),
                        [&](const std::string& end) { return line->ends_with(end); }))
            return true;
    }
    return false;
}

// Not the opposite of BalancedWithin: a stream that is not stereo is neither one-sided nor
// balanced.
bool OneSided(const std::vector<std::uint32_t>& volumes)
{
    return volumes.size() == 2 && volumes[0] != volumes[1];
}

TEST_P(VeltranectlServerTest, GuardBalancesTheStreamsThatAreOneSidedWhenItStarts)
{
    const std::pair<const char*, std::vector<std::uint32_t>> setups[] = {
        {"player", {Percent(100), Percent(40)}},
        {"browser", {Percent(30), Percent(80)}},
        {"caller", {Percent(70), Percent(10)}},
    };
    std::vector<AudioServer::Stream> streams;
    // All volumes are set before guard starts, so no change event can lead it to these streams; it
    // has to inspect what it finds.
    for (const auto& [binary, volumes] : setups) {
        streams.push_back(server->Play({.binary = binary, .sink = "speakers"}));
        server->SetVolumes(streams.back().index, volumes);
    }
    auto mono = server->Play({.binary = "monoplayer", .sink = "mono", .channels = 1});
    testsupport::ChildProcess guard(VELTRANECTL_PATH, {"guard"}, server->ClientEnvironment(),
                                    testsupport::ChildProcess::Errors::WithOutput);
    std::string seen;
    // Each search consumes the lines it passes, so the reports have to come in the order of
    // setups, which is the order in which the streams were played.
    for (const auto& [binary, volumes] : setups)
        ASSERT_TRUE(
            LineEndingWith(guard, "restored " + std::string(binary) + " (pid ", {" (at start)"}, seen))
            << seen;
    for (const AudioServer::Stream& stream : streams)
        EXPECT_TRUE(BalancedWithin(stream.index, 5s)) << seen;
    // Covers what was read up to the last restore report: the mono stream is not mentioned even as
    // guarded.
    EXPECT_EQ(seen.find("monoplayer"), std::string::npos) << seen;
    ASSERT_EQ(::kill(guard.Pid(), SIGTERM), 0);
    EXPECT_EQ(guard.Wait(), 0);
}

// The servers keep each application's volumes and give them to its next stream (PulseAudio's
// module-stream-restore, WirePlumber's restore-stream), and after a restart.
class GuardStoredBalanceTest : public VeltranectlServerTest
{
protected:
    // Replaces the base SetUp and does not call it: this server has stream restore switched on and
    // only the speakers sink, so tests of this fixture cannot play to mono.
    void SetUp() override
    {
        ASSERT_TRUE(AudioServer::Installed(GetParam())) << "server not installed";
        server.emplace(audiotest::ServerOptions{.kind = GetParam(),
                                                .sinks = {{.name = "speakers", .description = "Speakers"}},
                                                .streamRestore = true});
    }

    // Plays the application once with the volumes given, so the server stores them for its next stream.
    // Across a restart too: WirePlumber writes what it stores to its state file a moment later, which is
    // waited for.
    void StoreOneSided(const std::string& binary, const std::vector<std::uint32_t>& volumes)
    {
        auto stream = server->Play({.binary = binary, .sink = "speakers"});
        server->SetVolumes(stream.index, volumes);
        // Makes sure the server has taken the volumes before the stream ends, since what it holds
        // then is what the next stream gets.
        ASSERT_EQ(Volumes(stream.index), volumes);
        stream.process.Stop();
        // One deadline for both waits below: the time the stream takes to vanish is taken from the
        // time left for the state file.
        const auto end = std::chrono::steady_clock::now() + 10s;
        // The old stream must be off the list before a test starts guard, which would otherwise
        // find it as a session already there.
        while (server->SinkInput(stream.index).has_value()) {
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "the stream stays listed";
            std::this_thread::sleep_for(10ms);
        }
        if (GetParam() != ServerKind::PipeWire)
            return; // module-stream-restore keeps its database across a stop of the server
        const std::string state = server->Directory() + "/home/.local/state/wireplumber/restore-stream";
        const std::string key = "Output/Audio:application.name:" + binary + ":channelVolumes=";
        // The file is opened afresh on each pass, so that a version written meanwhile is read from
        // its beginning.
        for (;;) {
            std::ifstream file(state);
            std::string line;
            while (std::getline(file, line)) {
                // "...:channelVolumes=0.0269;0.5119;": one-sided once the two differ.
                if (!line.starts_with(key))
                    continue;
                // For "0.0269;0.5119;" the first semicolon is at 6 and the size is 14, so the text
                // before it is compared with the 14 - 6 - 2 = 6 characters from position 7,
                // "0.5119". They differ and the wait is over. Equal values mean the volumes set
                // above are not stored yet.
                const std::string values = line.substr(key.size());
                const std::size_t semicolon = values.find(';');
                if (semicolon != std::string::npos &&
                    values.compare(0, semicolon, values, semicolon + 1, values.size() - semicolon - 2) != 0)
                    return;
            }
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "WirePlumber did not store " << binary;
            std::this_thread::sleep_for(50ms);
        }
    }
};

TEST_P(GuardStoredBalanceTest, ANewStreamThatComesBackOneSidedIsBalanced)
{
    StoreOneSided("player", {Percent(30), Percent(80)});
    testsupport::ChildProcess guard(VELTRANECTL_PATH, {"guard", "player"}, server->ClientEnvironment(),
                                    testsupport::ChildProcess::Errors::WithOutput);
    std::string seen;
    // Guard has to be waiting before the stream is played; otherwise it would find the stream at
    // its start and give " (at start)" as the reason.
    ASSERT_TRUE(LineWith(guard, "no session of player yet; waiting for one", seen)) << seen;
    // No volumes are set after this: the imbalance comes from what the server stored, so guard
    // must look at a new stream without waiting for a change.
    auto player = server->Play({.binary = "player", .sink = "speakers"});
    ASSERT_TRUE(LineEndingWith(guard, "restored player (pid ", {" (new session)"}, seen)) << seen;
    EXPECT_TRUE(BalancedWithin(player.index, 5s)) << seen;
    ASSERT_EQ(::kill(guard.Pid(), SIGTERM), 0);
    EXPECT_EQ(guard.Wait(), 0);
}

TEST_P(GuardStoredBalanceTest, StreamsThatComeBackAfterARestartOfTheServerAreBalanced)
{
    StoreOneSided("player", {Percent(30), Percent(80)});
    StoreOneSided("browser", {Percent(90), Percent(10)});
    testsupport::ChildProcess guard(
        VELTRANECTL_PATH, {"guard", "--reconnect-timeout", "30", "player", "browser"},
        server->ClientEnvironment(), testsupport::ChildProcess::Errors::WithOutput);
    std::string seen;
    ASSERT_TRUE(LineWith(guard, "no session of browser yet; waiting for one", seen)) << seen;
    // The server stops as on an upgrade, keeping what it stored, and starts again.
    server->Restart();
    auto player = server->Play({.binary = "player", .sink = "speakers"});
    auto browser = server->Play({.binary = "browser", .sink = "speakers"});
    // Listed once guard is back, or announced when guard was back first.
    for (const char* binary : {"player", "browser"})
        ASSERT_TRUE(LineEndingWith(guard, "restored " + std::string(binary) + " (pid ",
                                   {" (after reconnecting)", " (new session)"}, seen))
            << seen;
    // Both messages come before the restore reports, so by now they have been read and are in
    // seen.
    EXPECT_NE(seen.find("audio server lost; waiting up to 30 s for it to come back"), std::string::npos)
        << seen;
    EXPECT_NE(seen.find("reconnected to the audio server"), std::string::npos) << seen;
    EXPECT_TRUE(BalancedWithin(player.index, 5s)) << seen;
    EXPECT_TRUE(BalancedWithin(browser.index, 5s)) << seen;
    ASSERT_EQ(::kill(guard.Pid(), SIGTERM), 0);
    EXPECT_EQ(guard.Wait(), 0);
}

TEST_P(GuardStoredBalanceTest, WithChangesOnlyOnlyChangesAreAnswered)
{
    // Prepares one of the two cases that --changes-only leaves alone, a new stream that returns
    // one-sided. The player below is the other, one-sided before guard starts.
    StoreOneSided("returner", {Percent(30), Percent(80)});
    auto player = server->Play({.binary = "player", .sink = "speakers"});
    server->SetVolumes(player.index, {Percent(100), Percent(40)});
    testsupport::ChildProcess guard(VELTRANECTL_PATH, {"guard", "--changes-only"},
                                    server->ClientEnvironment(),
                                    testsupport::ChildProcess::Errors::WithOutput);
    std::string seen;
    ASSERT_TRUE(LineWith(guard, "guarding player (pid ", seen)) << seen;
    auto returner = server->Play({.binary = "returner", .sink = "speakers"});
    // Once this line is read guard has taken up the new stream, so the balance checked next is one
    // it has seen and left.
    ASSERT_TRUE(LineWith(guard, "guarding returner (pid ", seen)) << seen;
    EXPECT_TRUE(OneSided(Volumes(returner.index)));
    // A change is answered as always, and said as a change; answering it shows the work before it is done.
    server->SetVolumes(returner.index, {Percent(20), Percent(90)});
    // A restore that answers a change gives no reason in brackets, so its line ends with the last
    // volume, as in "80% 80%".
    ASSERT_TRUE(LineEndingWith(guard, "restored returner (pid ", {"%"}, seen)) << seen;
    EXPECT_TRUE(BalancedWithin(returner.index, 5s)) << seen;
    // Read at the end, after guard has shown that it does restore: the player's imbalance was
    // left, not just not reached yet.
    EXPECT_EQ(Volumes(player.index), (std::vector<std::uint32_t>{Percent(100), Percent(40)}));
    EXPECT_EQ(seen.find("(at start)"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("(new session)"), std::string::npos) << seen;
    ASSERT_EQ(::kill(guard.Pid(), SIGTERM), 0);
    EXPECT_EQ(guard.Wait(), 0);
}

// Tests belong to the suite they name, so this runs only those of the derived fixture; the base
// tests are not repeated with stream restore on. The generated names tell in the results which
// server failed.
INSTANTIATE_TEST_SUITE_P(Servers, GuardStoredBalanceTest,
                         ::testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire),
                         [](const auto& param) { return std::string(audiotest::NameOf(param.param)); });

TEST_P(VeltranectlServerTest, GuardEndsWithExitCodeThreeWhenTheServerDoesNotComeBack)
{
    auto player = server->Play({.binary = "player", .sink = "speakers"});
    testsupport::ChildProcess guard(VELTRANECTL_PATH, {"guard", "--reconnect-timeout", "1"},
                                    server->ClientEnvironment(),
                                    testsupport::ChildProcess::Errors::WithOutput);
    std::string seen;
    ASSERT_TRUE(LineWith(guard, "guarding player (pid ", seen)) << seen;
    server->Kill();
    // Reading to the end of the output is the wait for guard to give up, as nothing signals it
    // here.
    const std::string rest = guard.ReadAll();
    EXPECT_EQ(guard.Wait(), 3) << rest;
    EXPECT_NE(rest.find("audio server lost; waiting up to 1 s for it to come back\n"), std::string::npos)
        << rest;
    // The leading line break shows that the message is a line of its own without a time stamp, and
    // ends_with that it is the last thing said.
    EXPECT_TRUE(rest.ends_with(
        "\nveltranectl: no audio system reachable: the audio server did not come back within 1 s\n"))
        << rest;
}

TEST_P(VeltranectlServerTest, OutputThatCannotBeWrittenIsExitCodeOneWithAMessage)
{
    auto player = server->Play({.binary = "player", .sink = "speakers"});
    server->SetVolumes(player.index, {Percent(30), Percent(80)});
    struct Case
    {
        const char* redirection; // of the program's standard output; its standard error is read
        std::vector<std::string> args;
    };
    // Standard output fails in two ways: closed from the start, or open on a device that refuses
    // every write as full.
    const Case cases[] = {
        {">&-", {"list"}},
        {">/dev/full", {"list", "--json"}},
        {">&-", {"restore", "--all"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.redirection + (" " + c.args[0]));
        // With sh -c, the first argument after the command becomes $0 and the rest $1 onwards.
        // Passing path and arguments this way spares quoting them: list --json gives "$0" "$1"
        // "$2".
        std::string command = "\"$0\"";
        for (std::size_t i = 0; i < c.args.size(); ++i)
            command += " \"$" + std::to_string(i + 1) + "\"";
        // The order of the redirections matters: 2>&1 first ties standard error to the pipe, then
        // standard output alone is sent away. The other way round the message would be lost too.
        // The echo runs in the shell, whose own output is intact.
        command += std::string(" 2>&1 ") + c.redirection + "; echo \"status $?\"";
        std::vector<std::string> args{"-c", command, VELTRANECTL_PATH};
        args.insert(args.end(), c.args.begin(), c.args.end());
        testsupport::ChildProcess shell("/bin/sh", args, server->ClientEnvironment());
        const std::string said = shell.ReadAll();
        // The shell's status is that of echo; the program's own is the 1 in the text.
        EXPECT_EQ(shell.Wait(), 0);
        EXPECT_EQ(said, "veltranectl: standard output could not be written\nstatus 1\n");
    }
    // The restore was made all the same.
    EXPECT_EQ(Volumes(player.index), (std::vector<std::uint32_t>{Percent(80), Percent(80)}));
}

TEST_P(VeltranectlServerTest, NoServerIsExitCodeThreeAndSaysWhereItLookedAndWhatToDo)
{
    // The environment still names the stopped server's address, so the program has somewhere to
    // look but gets no answer.
    server->Kill();
    for (std::vector<std::string> args : {std::vector<std::string>{"list"},
                                          {"list", "--json"},
                                          {"restore", "--all"},
                                          {"restore", "player"}}) {
        const CtlRun run = CtlSaying(args);
        EXPECT_EQ(run.code, 3) << args[0];
        // The whole output is compared, so list --json must print no JSON at all, not even an
        // empty list, when there is no server.
        EXPECT_EQ(run.out,
                  "veltranectl: no audio server answered at " + server->Address() +
                      " (PULSE_SERVER): start PulseAudio or pipewire-pulse, or set PULSE_SERVER to a "
                      "running server's address\n")
            << args[0];
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, VeltranectlServerTest,
                         ::testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire),
                         [](const auto& param) { return std::string(audiotest::NameOf(param.param)); });

} // namespace
