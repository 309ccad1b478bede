// A real server that hangs (every process stopped) or dies (killed) before, during collection of, or
// during the restores of a job over a few hundred streams, on PulseAudio and PipeWire. veltranectl's list,
// list --json and restore --all as programs, and the dialog's Restore All in this process: each job ends
// within one wait on the server plus the time to report, never crashes, says once that the server is lost
// (status 3), exits 0 only with every row listed and every stream restored, and leaves each stream either
// as it was or balanced, never with one channel changed. And guard as a program against another client
// that sets a stream one-sided again within a millisecond of each of guard's restores.
#include "app/veltrane_dlg.h"
#include "platform/pulse/pulse_audio.h"
#include "platform/ui/headless/headless_backend.h"
#include "tests/support/audio_server.h"
#include "tests/support/child_process.h"
#include "tests/support/server_halt.h"
#include "tests/support/stream_crowd.h"
#include "tests/support/volume_client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using audiotest::AudioServer;
using audiotest::Percent;
using audiotest::ServerKind;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Volumes = std::vector<std::uint32_t>;

// Enough streams that a wait per stream, or an error line per stream, cannot pass unseen.
constexpr int kStreams = 240;
const std::vector<std::string> kSinks = {"a", "b", "c", "d"};
// A job may pay one wait on a server that stopped answering, and then has to be done: past this it hangs.
constexpr auto kHangBound = pulse::kServerBound + 5s;
// Two raw volumes this close are one level: PipeWire keeps volumes as floats and may round.
constexpr std::uint32_t kSlack = 64;
const Volumes kOneSided = {Percent(30), Percent(80)};

bool Near(std::uint32_t a, std::uint32_t b)
{
    return (a > b ? a - b : b - a) <= kSlack;
}

bool Balanced(const Volumes& volumes)
{
    return volumes.size() == 2 && Near(volumes[0], volumes[1]);
}

std::string Shown(const Volumes& volumes)
{
    std::string text;
    for (const auto volume : volumes)
        text += (text.empty() ? "" : "/") + std::to_string(volume * 100 / audiotest::kVolumeNorm) + "%";
    return text;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// The tail of a long output, for a failure message.
std::string Tail(const std::string& text)
{
    constexpr std::size_t kShown = 600;
    return text.size() <= kShown ? text : "..." + text.substr(text.size() - kShown);
}

// A private server with four sinks, its environment exported to this process for the backend under test.
std::unique_ptr<AudioServer> StartServer(ServerKind kind)
{
    audiotest::ServerOptions options{.kind = kind};
    for (const auto& sink : kSinks)
        options.sinks.push_back({.name = sink, .description = "Sink " + sink});
    auto server = std::make_unique<AudioServer>(options);
    server->ExportEnvironment();
    return server;
}

// kStreams streams of one client, all on their sinks at 30 % / 80 % (PipeWire lists a stream before it has
// a sink, and does not take the level a stream asks for at start, so it is set once they are there).
struct Crowd
{
    explicit Crowd(AudioServer& server) : crowd(server, VELTRANE_MANY_STREAMS, kStreams, kSinks)
    {
        const auto deadline = Clock::now() + 30s;
        for (;;) {
            indexes.clear();
            for (const auto& input : server.SinkInputs()) {
                if (input.processId == crowd.Pid() &&
                    std::find(kSinks.begin(), kSinks.end(), input.sinkName) != kSinks.end())
                    indexes.push_back(input.index);
            }
            if (indexes.size() == static_cast<std::size_t>(kStreams))
                break;
            if (Clock::now() > deadline)
                throw std::runtime_error(std::to_string(indexes.size()) + " streams of the crowd on a sink");
            std::this_thread::sleep_for(50ms);
        }
        audiotest::VolumeClient(server.Address()).SetVolumes(indexes, kOneSided);
        for (const auto& input : server.SinkInputs()) {
            if (input.processId == crowd.Pid() &&
                (input.volumes.size() != 2 || !Near(input.volumes[0], kOneSided[0]) ||
                 !Near(input.volumes[1], kOneSided[1])))
                throw std::runtime_error("sink input " + std::to_string(input.index) + " is at " +
                                         Shown(input.volumes));
        }
    }

    bool Mine(unsigned index) const
    {
        return std::find(indexes.begin(), indexes.end(), index) != indexes.end();
    }
    std::string Name() const { return std::filesystem::path(VELTRANE_MANY_STREAMS).filename().string(); }

    audiotest::StreamCrowd crowd;
    std::vector<unsigned> indexes;
};

// A server that has gone on takes the connections that queued while it was stopped first; until then a
// new one may be refused.
void WaitUntilAnswering(AudioServer& server)
{
    const auto deadline = Clock::now() + 10s;
    for (;;) {
        try {
            server.Pactl({"info"});
            return;
        } catch (const std::runtime_error&) {
            if (Clock::now() > deadline)
                throw;
        }
        std::this_thread::sleep_for(20ms);
    }
}

// After the server goes on: every stream of the crowd either as it was or balanced, both channels at one
// level (a stream with one channel changed was set channel by channel). Returns how many are balanced.
int ExpectEachStreamOldOrBalanced(AudioServer& server, const Crowd& crowd)
{
    WaitUntilAnswering(server);
    int balanced = 0;
    int halfChanged = 0;
    std::string example;
    for (const auto& input : server.SinkInputs()) {
        if (!crowd.Mine(input.index))
            continue;
        const bool old = input.volumes.size() == 2 && Near(input.volumes[0], kOneSided[0]) &&
                         Near(input.volumes[1], kOneSided[1]);
        const bool restored = Balanced(input.volumes) && Near(input.volumes[0], kOneSided[1]);
        balanced += restored ? 1 : 0;
        if (!old && !restored) {
            ++halfChanged;
            example = "sink input " + std::to_string(input.index) + " at " + Shown(input.volumes);
        }
    }
    EXPECT_EQ(halfChanged, 0) << "streams neither as they were (30%/80%) nor balanced, e.g. " << example;
    return balanced;
}

// veltranectl as a program, its standard output and standard error each in a file of its own.
class CtlProcess
{
public:
    CtlProcess(AudioServer& server, const std::vector<std::string>& args, const std::string& tag)
        : outPath(server.Directory() + "/" + tag + ".out"), errPath(server.Directory() + "/" + tag + ".err")
    {
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" 2>'" + errPath + "'", "sh",
                                         VELTRANECTL_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        started = Clock::now();
        process = testsupport::ChildProcess::Logged(argv, server.ClientEnvironment(), outPath);
    }

    // Its status, or nothing when it is still running at bound after its start (it is killed then).
    std::optional<int> Finish(std::chrono::milliseconds bound) { return FinishBy(started + bound); }
    // The same, with the bound counted from now.
    std::optional<int> FinishWithin(std::chrono::milliseconds bound)
    {
        return FinishBy(Clock::now() + bound);
    }

    std::string Out() const { return ReadFile(outPath); }
    std::string Err() const { return ReadFile(errPath); }
    pid_t Pid() const { return process.Pid(); }

    // "status 3 after 3104 ms; stderr: ..." for failure messages.
    std::string Summary() const
    {
        const std::string how = status ? "status " + std::to_string(*status) : "still running (killed)";
        return how + " after " + std::to_string(elapsed.count()) + " ms; " +
               std::to_string(Lines(Out()).size()) + " lines of output; stderr (" +
               std::to_string(Lines(Err()).size()) + " lines): " + Tail(Err());
    }

    std::optional<int> status;
    std::chrono::milliseconds elapsed{0};

private:
    std::optional<int> FinishBy(Clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        status = process.Wait(std::max(left, std::chrono::milliseconds(0)));
        elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        if (!status)
            process.Kill();
        return status;
    }

    std::string outPath;
    std::string errPath;
    Clock::time_point started;
    testsupport::ChildProcess process;
};

// A lost server is told once, as lost or unreachable, whatever the number of streams.
void ExpectOneMessageOfTheLoss(const CtlProcess& ctl)
{
    const auto lines = Lines(ctl.Err());
    ASSERT_EQ(lines.size(), 1u) << ctl.Summary();
    static const std::regex names("audio (server|service|system)");
    static const std::regex lost("lost|reachable|not running|answer");
    EXPECT_TRUE(std::regex_search(lines[0], names) && std::regex_search(lines[0], lost)) << lines[0];
}

// --- veltranectl's jobs with the server stopped or killed at a point of them

enum class Command
{
    List,
    ListJson,
    RestoreAll,
};
enum class Fault
{
    Stop,
    Kill,
};
enum class Point
{
    BeforeCollection, // the server is gone before the program starts
    DuringCollection, // halfway through an undisturbed run's time
    DuringRestore,    // as the first stream is seen restored
};

struct FaultCase
{
    const char* name;
    Command command;
    Fault fault;
    Point point;
};

const FaultCase kFaultCases[] = {
    {"ListStoppedBeforeCollection", Command::List, Fault::Stop, Point::BeforeCollection},
    {"ListKilledBeforeCollection", Command::List, Fault::Kill, Point::BeforeCollection},
    {"ListStoppedDuringCollection", Command::List, Fault::Stop, Point::DuringCollection},
    {"ListKilledDuringCollection", Command::List, Fault::Kill, Point::DuringCollection},
    {"ListJsonStoppedBeforeCollection", Command::ListJson, Fault::Stop, Point::BeforeCollection},
    {"ListJsonKilledBeforeCollection", Command::ListJson, Fault::Kill, Point::BeforeCollection},
    {"ListJsonStoppedDuringCollection", Command::ListJson, Fault::Stop, Point::DuringCollection},
    {"ListJsonKilledDuringCollection", Command::ListJson, Fault::Kill, Point::DuringCollection},
    {"RestoreStoppedBeforeCollection", Command::RestoreAll, Fault::Stop, Point::BeforeCollection},
    {"RestoreKilledBeforeCollection", Command::RestoreAll, Fault::Kill, Point::BeforeCollection},
    {"RestoreStoppedDuringCollection", Command::RestoreAll, Fault::Stop, Point::DuringCollection},
    {"RestoreKilledDuringCollection", Command::RestoreAll, Fault::Kill, Point::DuringCollection},
    {"RestoreStoppedDuringRestore", Command::RestoreAll, Fault::Stop, Point::DuringRestore},
    {"RestoreKilledDuringRestore", Command::RestoreAll, Fault::Kill, Point::DuringRestore},
};

void PrintTo(const FaultCase& fault, std::ostream* out)
{
    *out << fault.name;
}

std::vector<std::string> ArgumentsOf(Command command)
{
    switch (command) {
    case Command::List:
        return {"list"};
    case Command::ListJson:
        return {"list", "--json"};
    case Command::RestoreAll:
        return {"restore", "--all"};
    }
    return {};
}

// Every stream of the crowd in the output, with its levels: what a status of 0 promises.
int RowsOfTheCrowd(Command command, const std::string& out, const Crowd& crowd)
{
    int rows = 0;
    if (command == Command::ListJson) {
        const auto listed = nlohmann::json::parse(out, nullptr, false);
        if (!listed.is_array())
            return -1;
        for (const auto& entry : listed)
            rows +=
                entry.value("processId", 0) == crowd.crowd.Pid() && entry.value("oneSided", false) ? 1 : 0;
        return rows;
    }
    // The table's rows begin with the process name, and a one-sided row ends with "yes"; restore's lines
    // name the process with its pid, and end with the levels after, both channels at one level.
    const std::regex restored("\\(pid " + std::to_string(crowd.crowd.Pid()) + "\\) .* -> (\\S+) (\\S+)$");
    for (const auto& line : Lines(out)) {
        std::smatch match;
        if (command == Command::List)
            rows += line.starts_with(crowd.Name() + " ") && line.ends_with(" yes") ? 1 : 0;
        else
            rows += std::regex_search(line, match, restored) && match[1] == match[2] ? 1 : 0;
    }
    return rows;
}

class CtlFaultsTest : public ::testing::TestWithParam<std::tuple<ServerKind, FaultCase>>
{};

TEST_P(CtlFaultsTest, EndsWithinTheBoundSaysOnceTheServerIsLostAndLeavesNoStreamHalfChanged)
{
    const ServerKind kind = std::get<0>(GetParam());
    const FaultCase fault = std::get<1>(GetParam());
    ASSERT_TRUE(AudioServer::Installed(kind));
    auto server = StartServer(kind);
    // Before collection, the number of streams does not matter: none can be reached.
    std::optional<Crowd> crowd;
    if (fault.point != Point::BeforeCollection)
        crowd.emplace(*server);
    const auto args = ArgumentsOf(fault.command);

    // Halfway through an undisturbed run of the same collection is inside collection.
    std::chrono::milliseconds delay{0};
    if (fault.point == Point::DuringCollection) {
        auto reference = fault.command == Command::RestoreAll
                             ? std::vector<std::string>{"restore", "--all", "--dry-run"}
                             : args;
        CtlProcess undisturbed(*server, reference, "reference");
        ASSERT_EQ(undisturbed.Finish(kHangBound), 0) << undisturbed.Summary();
        ASSERT_EQ(RowsOfTheCrowd(fault.command, undisturbed.Out(), *crowd), kStreams)
            << undisturbed.Summary();
        delay = undisturbed.elapsed / 2;
    }

    audiotest::ServerHalt halt(server->Pids());
    const auto pids = server->Pids();
    auto strike = [&] {
        if (fault.fault == Fault::Stop) {
            halt.Stop();
        } else {
            for (const pid_t pid : pids)
                ::kill(pid, SIGKILL);
        }
    };
    // Declared before the client whose reaction uses it, so that it outlives the client's main loop.
    std::atomic<bool> struck{false};
    std::optional<audiotest::VolumeClient> watch;
    if (fault.point == Point::DuringRestore) {
        watch.emplace(server->Address());
        watch->React([&](unsigned index, const Volumes& volumes) -> std::vector<Volumes> {
            if (crowd->Mine(index) && Balanced(volumes) && !struck.exchange(true))
                strike();
            return {};
        });
    }
    if (fault.point == Point::BeforeCollection) {
        strike();
        struck = true;
    }

    CtlProcess ctl(*server, args, "job");
    if (fault.point == Point::DuringCollection) {
        std::this_thread::sleep_for(delay);
        strike();
        struck = true;
    }
    const auto status = ctl.Finish(kHangBound);
    if (watch)
        watch->React({});
    halt.Continue();
    if (fault.fault == Fault::Kill)
        server->Kill(); // reaps what the strike killed

    ASSERT_TRUE(struck) << "the job ended before the fault: " << ctl.Summary();
    ASSERT_TRUE(status.has_value()) << "still running " << kHangBound.count() << " ms after it started; "
                                    << ctl.Summary();
    EXPECT_LT(*status, 128) << "crashed: " << ctl.Summary();
    if (*status == 0) {
        // Done after all (the fault came after the last request): then with everything.
        ASSERT_TRUE(crowd.has_value()) << ctl.Summary();
        EXPECT_EQ(RowsOfTheCrowd(fault.command, ctl.Out(), *crowd), kStreams) << ctl.Summary();
    } else {
        EXPECT_EQ(*status, 3) << ctl.Summary();
        ExpectOneMessageOfTheLoss(ctl);
    }
    if (crowd && fault.fault == Fault::Stop) {
        const int balanced = ExpectEachStreamOldOrBalanced(*server, *crowd);
        if (fault.command == Command::RestoreAll && *status == 0) {
            EXPECT_EQ(balanced, kStreams) << "status 0 with streams left one-sided; " << ctl.Summary();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, CtlFaultsTest,
                         ::testing::Combine(::testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire),
                                            ::testing::ValuesIn(kFaultCases)),
                         [](const auto& param) {
                             return std::string(audiotest::NameOf(std::get<0>(param.param))) + "_" +
                                    std::get<1>(param.param).name;
                         });

// --- the dialog and guard

class ServerFaultsTest : public ::testing::TestWithParam<ServerKind>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(AudioServer::Installed(GetParam()));
        server = StartServer(GetParam());
    }

    std::unique_ptr<AudioServer> server;
};

// Once the bound has passed without done(), lets the server go on, so that a job that waits on it
// anyway ends and the test can say how long it took.
class Watchdog
{
public:
    Watchdog(audiotest::ServerHalt& halt, std::chrono::milliseconds bound)
        : thread([this, &halt, bound] {
              std::unique_lock lock(mutex);
              if (!ended.wait_for(lock, bound, [&] { return done; })) {
                  halt.Continue();
                  rescued = true;
              }
          })
    {}
    ~Watchdog() { End(); }
    void End()
    {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        ended.notify_all();
        if (thread.joinable())
            thread.join();
    }
    bool Rescued() const { return rescued; }

private:
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::atomic<bool> rescued{false};
    std::thread thread;
};

// The server is stopped by a program of its own as soon as it sees a stream restored: a second libpulse
// client in this process would share libpulse's free lists with the backend's, and under the thread
// sanitizer pactl, forked from here, comes too late.
TEST_P(ServerFaultsTest, DialogsRestoreAllEndsWithinTheBoundWhenTheServerStopsMidWay)
{
    Crowd crowd(*server);
    audiotest::ServerHalt halt(server->Pids());
    halt.StoppedElsewhere();
    std::vector<std::string> pids;
    for (const pid_t pid : server->Pids())
        pids.push_back(std::to_string(pid));
    testsupport::ChildProcess halter(VELTRANE_HALT_ON_CHANGE, pids, server->ClientEnvironment());
    ASSERT_EQ(halter.ReadLine(), "ready");
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    auto& headless = platform::ui::headless::Headless();
    headless.Reset();
    std::optional<Clock::time_point> clicked;
    std::chrono::milliseconds took{0};
    bool rescued = false;
    {
        pulse::Backend backend;
        {
            CVeltraneDlg dialog;
            std::optional<Watchdog> watchdog;
            headless.AddStep([&](HWND window) {
                EXPECT_EQ(dialog.Sessions().size(), static_cast<std::size_t>(kStreams));
                clicked = Clock::now();
                watchdog.emplace(halt, std::chrono::duration_cast<std::chrono::milliseconds>(kHangBound));
                EXPECT_TRUE(headless.Click(headless.Control(window, IDC_RESTORE_ALL)));
            });
            headless.AddStep([&](HWND window) { headless.PressKey(window, VK_ESCAPE); });
            dialog.DoModal();
            const auto closed = Clock::now();
            if (watchdog) {
                watchdog->End();
                rescued = watchdog->Rescued();
            }
            ASSERT_TRUE(clicked.has_value());
            took = std::chrono::duration_cast<std::chrono::milliseconds>(closed - *clicked);
        }
        halt.Continue();
        EXPECT_TRUE(backend.Audio().Leaks().empty())
            << coreaudio::AudioSystem::Describe(backend.Audio().Leaks());
    }
    headless.Reset();
    CoUninitialize();

    ASSERT_EQ(halter.ReadLine(1s), "stopped") << "no stream was seen restored";
    EXPECT_FALSE(rescued) << "Restore All and Escape still waited on the stopped server "
                          << kHangBound.count() << " ms after the click; it went on then, and the dialog "
                          << "closed " << took.count() << " ms after the click";
    EXPECT_LE(took, kHangBound);
    const int balanced = ExpectEachStreamOldOrBalanced(*server, crowd);
    EXPECT_LT(balanced, kStreams) << "Restore All was done before the server stopped";
}

// guard as a program over one stream, its lines in a file.
class GuardProcess
{
public:
    explicit GuardProcess(AudioServer& server) : ctl(server, {"guard"}, "guard")
    {
        const auto deadline = Clock::now() + 10s;
        while (ctl.Out().find("guarding player (pid ") == std::string::npos) {
            if (Clock::now() > deadline)
                throw std::runtime_error("guard did not take the stream on: " + ctl.Summary());
            std::this_thread::sleep_for(10ms);
        }
    }

    // Every "restored" line changed something: its levels before and after differ.
    void ExpectNoLineWithoutAChange() const
    {
        static const std::regex restored(" restored .*: (.+) -> (.+)$");
        int lines = 0;
        for (const auto& line : Lines(ctl.Out())) {
            std::smatch match;
            if (!std::regex_search(line, match, restored))
                continue;
            ++lines;
            EXPECT_NE(match[1].str(), match[2].str()) << line;
        }
        EXPECT_GT(lines, 0) << ctl.Out();
    }

    // SIGTERM ends it cleanly.
    void End()
    {
        ASSERT_EQ(::kill(ctl.Pid(), SIGTERM), 0);
        EXPECT_EQ(ctl.FinishWithin(10s), 0) << ctl.Summary();
    }

    CtlProcess ctl;
};

// Balanced, and still so a moment later: another client's last set may still be on its way.
bool EndsBalanced(AudioServer& server, unsigned index, Volumes& last)
{
    const auto deadline = Clock::now() + 5s;
    while (Clock::now() < deadline) {
        last = server.SinkInput(index).value().volumes;
        if (Balanced(last)) {
            std::this_thread::sleep_for(200ms);
            last = server.SinkInput(index).value().volumes;
            if (Balanced(last))
                return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Another client fighting guard over one stream: it answers guard's restores with one-sided levels,
// either the moment the change event arrives, before it could read anything, or as soon as it has read
// the stream balanced (one round trip).
class Opponent
{
public:
    enum class Answer
    {
        AtOnce,
        AfterReading,
    };

    Opponent(AudioServer& server, unsigned streamIndex, Answer answer)
        : stream(streamIndex), client(server.Address())
    {
        // Both reactions run on the client's main loop. A set of its own comes back as a change event
        // (PipeWire sends one even for a set that changes nothing), which it must not take for guard's,
        // or it would answer itself forever; when it does take guard's for such an echo, reading the
        // stream balanced tells it.
        if (answer == Answer::AtOnce) {
            client.ReactAtOnce([this](unsigned index) -> std::vector<Volumes> {
                if (index != stream || left == 0)
                    return {};
                if (echoes > 0) {
                    --echoes;
                    return {};
                }
                return Answered();
            });
        }
        // Read after any set it sent on the same event, so balanced means guard's change is unanswered.
        client.React([this](unsigned index, const Volumes& volumes) -> std::vector<Volumes> {
            if (index != stream || left == 0 || !Balanced(volumes))
                return {};
            return Answered();
        });
    }

    // Sets the stream one-sided, and answers each of guard's next `times` restores with the burst.
    void Unbalance(std::vector<Volumes> levels, int times)
    {
        client.Locked([&] {
            burst = std::move(levels);
            left = times;
            echoes = 1;
        });
        client.SetVolumes({stream}, kOneSided);
    }
    void Stop()
    {
        client.Locked([&] { left = 0; });
    }

    // How many of guard's restores it has answered.
    int Answers() const { return answers; }

private:
    std::vector<Volumes> Answered()
    {
        --left;
        ++answers;
        echoes = static_cast<int>(burst.size());
        return burst;
    }

    const unsigned stream;
    // The main loop's lock guards these.
    std::vector<Volumes> burst;
    int left = 0;
    int echoes = 0;
    std::atomic<int> answers{0};
    audiotest::VolumeClient client; // last: its main loop ends before the state above goes
};

class GuardFightTest : public ::testing::TestWithParam<std::tuple<ServerKind, Opponent::Answer>>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(AudioServer::Installed(std::get<0>(GetParam())));
        server = StartServer(std::get<0>(GetParam()));
    }

    std::unique_ptr<AudioServer> server;
};

// A burst of one-sided levels within a millisecond of each of guard's restores, ending at the level guard
// restored from: that level once more, or a dragged slider back to it. Each round ends balanced.
TEST_P(GuardFightTest, GuardEndsEachBurstOfAnotherClientBalanced)
{
    const std::vector<std::vector<Volumes>> bursts = {
        {kOneSided},
        {{Percent(50), Percent(80)}, {Percent(40), Percent(80)}, kOneSided},
    };
    auto player = server->Play({.binary = "player", .sink = "a"});
    GuardProcess guard(*server);
    Opponent other(*server, player.index, std::get<1>(GetParam()));
    constexpr int kRounds = 10;
    for (int round = 1; round <= kRounds; ++round) {
        const auto& burst = bursts[static_cast<std::size_t>(round) % bursts.size()];
        const int before = other.Answers();
        other.Unbalance(burst, 1);
        const auto deadline = Clock::now() + 5s;
        while (other.Answers() == before && Clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_GT(other.Answers(), before) << "round " << round << ": guard did not restore the stream";
        Volumes last;
        ASSERT_TRUE(EndsBalanced(*server, player.index, last))
            << "round " << round << " of " << kRounds << " (a burst of " << burst.size() << "): left at "
            << Shown(last);
    }
    guard.ExpectNoLineWithoutAChange();
    guard.End();
}

// Ping-pong: the other client answers every one of guard's restores with the same one-sided level; guard
// answers every one of those, and the stream ends balanced once the other client stops.
TEST_P(GuardFightTest, GuardAnswersEveryChangeOfAClientThatAnswersEachOfItsRestores)
{
    auto player = server->Play({.binary = "player", .sink = "a"});
    GuardProcess guard(*server);
    Opponent other(*server, player.index, std::get<1>(GetParam()));
    constexpr int kExchanges = 200;
    other.Unbalance({kOneSided}, kExchanges);
    // Each exchange takes milliseconds; a guard that has gone quiet leaves the count where it is.
    int seen = -1;
    auto lastProgress = Clock::now();
    while (other.Answers() < kExchanges && Clock::now() - lastProgress < 5s) {
        if (const int now = other.Answers(); now != seen) {
            seen = now;
            lastProgress = Clock::now();
        }
        std::this_thread::sleep_for(5ms);
    }
    other.Stop();
    EXPECT_EQ(other.Answers(), kExchanges) << "guard went quiet after " << other.Answers() << " restores";
    Volumes last;
    EXPECT_TRUE(EndsBalanced(*server, player.index, last)) << "left at " << Shown(last);
    guard.ExpectNoLineWithoutAChange();
    guard.End();
}

INSTANTIATE_TEST_SUITE_P(Servers, GuardFightTest,
                         ::testing::Combine(::testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire),
                                            ::testing::Values(Opponent::Answer::AtOnce,
                                                              Opponent::Answer::AfterReading)),
                         [](const auto& param) {
                             return std::string(audiotest::NameOf(std::get<0>(param.param))) +
                                    (std::get<1>(param.param) == Opponent::Answer::AtOnce ? "_AtOnce"
                                                                                          : "_AfterReading");
                         });

INSTANTIATE_TEST_SUITE_P(Servers, ServerFaultsTest,
                         ::testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire),
                         [](const auto& param) { return std::string(audiotest::NameOf(param.param)); });

} // namespace
