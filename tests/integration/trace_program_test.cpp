// The real program traced from outside: veltrane, its window on a private X server, against a private
// PulseAudio server and started for tracing, waits for its controller;
// `veltranectl trace` enables both providers, prints the events decoded as they come and records
// them; decoding the recording gives the same lines byte for byte.
#include "diagnostics/trace_client.h"
#include "diagnostics/trace_recording.h"
#include "tests/support/audio_server.h"
#include "tests/support/child_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The line of the trace point below the text in the source file.
unsigned LineOfText(const std::string& file, const std::string& text)
{
    // Appended rather than std::string + "/" + file, which GCC 12 at -O2 takes for an overflow.
    std::string path = VELTRANE_SOURCE_DIR "/";
    path += file;
    std::ifstream in(path);
    unsigned number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.find("// trace: " + text) != std::string::npos)
            return number + 1;
    }
    return 0;
}

class TraceProgramTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(runtime.Path().empty());
        chmod(runtime.Path().c_str(), 0700);
        environment = {"XDG_RUNTIME_DIR=" + runtime.Path(), "VELTRANE_TRACE_WAIT=20"};
    }

    // Waits for the program's socket, so that a controller that looks for processes finds it.
    bool Listening(pid_t pid, std::string directory = {})
    {
        if (directory.empty())
            directory = runtime.Path() + "/veltrane-trace";
        const std::string socket = posix::etw_remote::SocketPath(directory, pid);
        for (int i = 0; i < 500; ++i) {
            struct stat info
            {};
            if (lstat(socket.c_str(), &info) == 0)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    std::string ValueOf(const std::string& name) const
    {
        for (const std::string& entry : environment) {
            if (entry.starts_with(name + "="))
                return entry.substr(name.size() + 1);
        }
        return {};
    }

    testsupport::TemporaryDirectory runtime;
    std::vector<std::string> environment;
};

TEST_F(TraceProgramTest, TheProgramsStartIsTracedDecodedAndRecordedTheSameWay)
{
    if (!audiotest::AudioServer::Installed(audiotest::ServerKind::PulseAudio))
        GTEST_SKIP() << "PulseAudio is not installed";
    // One endpoint with an application, and a session whose process cannot be named: its file name
    // makes a path longer than the image name query may fill.
    audiotest::AudioServer server({.kind = audiotest::ServerKind::PulseAudio,
                                   .sinks = {{.name = "speakers", .description = "Speakers"}}});
    auto player = server.Play({.binary = "player", .sink = "speakers"});
    auto ghost = server.Play({.binary = std::string(240, 'n'), .sink = "speakers"});
    const pid_t unnamed = ghost.process.Pid();
    testsupport::XServer x;
    ASSERT_FALSE(x.Display().empty()) << "Xvfb did not start";
    // The server's runtime directory serves the trace sockets too.
    environment = server.ClientEnvironment();
    environment.push_back("VELTRANE_TRACE_WAIT=20");
    environment.push_back("DISPLAY=" + x.Display());
    environment.push_back("QT_QPA_PLATFORM=xcb");
    const std::string directory = ValueOf("XDG_RUNTIME_DIR") + "/veltrane-trace";

    testsupport::ChildProcess program(VELTRANE_PROGRAM, {}, environment);
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(Listening(program.Pid(), directory));

    // Garbage first: it changes nothing for the program or the controller after it.
    {
        diagnostics::TraceConnection garbage;
        std::string error;
        ASSERT_TRUE(garbage.Connect(program.Pid(), error, directory)) << error;
        const std::string noise(5000, '\x7F');
        ASSERT_TRUE(garbage.SendRaw(noise.data(), noise.size()));
        ASSERT_TRUE(garbage.Receive(5s).has_value());
    }

    const std::string recording = runtime.Path() + "/trace.rec";
    testsupport::ChildProcess controller(VELTRANECTL_PROGRAM,
                                         {"trace", "--level", "5", "--output", recording}, environment);
    // The window has collected the sessions once the finder has said how many it found; then the
    // dialog still answers its keys, and Escape ends the program and with it the controller.
    std::string live;
    while (live.find("found 2 application sessions") == std::string::npos) {
        const auto line = controller.ReadLine(20s);
        ASSERT_TRUE(line.has_value()) << live;
        live += *line + "\n";
    }
    const std::vector<std::string> display{"DISPLAY=" + x.Display()};
    std::string window;
    for (int i = 0; i < 200 && window.empty(); ++i) {
        window = testsupport::RunTool(
            "/usr/bin/xdotool",
            {"search", "--onlyvisible", "--pid", std::to_string(program.Pid()), "--name", "^Veltrane$"},
            display);
        window = window.substr(0, window.find('\n'));
        if (window.empty())
            std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(window.empty()) << "no window titled Veltrane";
    testsupport::RunTool("/usr/bin/xdotool", {"windowfocus", "--sync", window}, display);
    testsupport::RunTool("/usr/bin/xdotool", {"key", "Escape"}, display);
    EXPECT_EQ(program.Wait(), 0) << "Escape ended the program";
    live += controller.ReadAll();
    EXPECT_EQ(controller.Wait(), 0) << "the controller ends when its process has";

    const std::string pid = std::to_string(program.Pid());
    const std::string time = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}Z ";
    const std::string module = " module process=" + pid + " executable=\"" + VELTRANE_PROGRAM +
                               "\" handle=0x[0-9A-F]+ symbols=\\{[-0-9A-F]+\\} age=0 module=\"" +
                               VELTRANE_PROGRAM + "\" symbol-file=\"" + VELTRANE_PROGRAM + "\"";
    const std::vector<std::string> lines = Lines(live);
    ASSERT_GE(lines.size(), 4u) << live;
    EXPECT_THAT(
        std::vector<std::string>(lines.begin(), lines.begin() + 4),
        ElementsAre(MatchesRegex(time + pid + " DeviceUtils" + module),
                    MatchesRegex(time + pid +
                                 " DeviceUtils enabled control=\\{EAAF5342-D53B-4230-9E0C-8713C17041D8\\} "
                                 "flags=0xFFFFFFFF level=5"),
                    MatchesRegex(time + pid + " App" + module),
                    MatchesRegex(time + pid +
                                 " App enabled control=\\{DD3AC521-59AA-4256-9631-A65308FC989F\\} "
                                 "flags=0xFFFFFFFF level=5")))
        << live;
    // Every trace point found its line and its text; the finder's tell the story of the endpoint.
    std::vector<std::string> points;
    for (std::size_t i = 4; i < lines.size(); ++i) {
        EXPECT_THAT(lines[i], MatchesRegex(time + pid +
                                           " (App|DeviceUtils) (ERROR|WARNING|VERBOSE) ([a-z_]+/)+"
                                           "[a-z_]+\\.cpp:[0-9]+ [a-z].*"));
        EXPECT_THAT(lines[i], Not(HasSubstr("<missing>")));
        points.push_back(lines[i].substr(lines[i].find(' ', lines[i].find(' ') + 1) + 1));
    }
    const std::string finder = "sessions/audio_session_finder.cpp:";
    const auto at = [&](const std::string& text) {
        return std::to_string(LineOfText("sessions/audio_session_finder.cpp", text));
    };
    EXPECT_THAT(points, testing::IsSupersetOf({
                            "App VERBOSE " + finder + at("finding the sessions of the endpoint") +
                                " finding the sessions of the endpoint",
                            "App VERBOSE " + finder + at("session {1}: process") + " session 0: process " +
                                std::to_string(player.process.Pid()) + " \"player\", system sounds false",
                            "App ERROR " + finder + at("process {1} cannot be identified") + " process " +
                                std::to_string(unnamed) + " cannot be identified",
                            "App VERBOSE " + finder + at("session {1}: process") +
                                " session 1: process 0 \"\", system sounds false",
                            "App VERBOSE " + finder + at("found {1} application sessions") +
                                " found 2 application sessions",
                        }))
        << live;

    testsupport::ChildProcess decoder(VELTRANECTL_PROGRAM, {"trace", "--decode", recording}, environment);
    const std::string decoded = decoder.ReadAll();
    EXPECT_EQ(decoder.Wait(), 0);
    EXPECT_EQ(decoded, live);
}

TEST_F(TraceProgramTest, TheControllerPrintsAsEventsComeUntilInterruptedAndItsSessionsEndWithIt)
{
    testsupport::ChildProcess target(REMOTE_TRACE_TARGET, {}, {environment[0]});
    ASSERT_TRUE(target.Started());
    ASSERT_TRUE(Listening(target.Pid()));
    const std::string pid = std::to_string(target.Pid());
    testsupport::ChildProcess controller(
        VELTRANECTL_PROGRAM, {"trace", "--pid", pid, "--level", "2", "--flags", "0x1"}, environment);
    // The enable-time events of both providers, then what the level and flags let through.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(controller.ReadLine().has_value());
    target.Send("emit");
    ASSERT_EQ(target.ReadLine(), "emitted");
    const unsigned line = LineOfText("tests/tracing/remote_trace_target.cpp", "the first test failure");
    EXPECT_THAT(controller.ReadLine().value_or(""),
                MatchesRegex(".*Z " + pid + " App ERROR tests/tracing/remote_trace_target.cpp:" +
                             std::to_string(line) + " the first test failure: 0x80004005 E_FAIL"));

    kill(controller.Pid(), SIGINT);
    EXPECT_EQ(controller.Wait(), 0);
    EXPECT_EQ(controller.ReadAll(), "") << "nothing after the interruption";
    // Its going disabled the session in the traced process.
    bool empty = false;
    for (int i = 0; i < 500 && !empty; ++i) {
        target.Send("slots");
        empty = target.ReadLine().value_or("").starts_with("slots app 0 0 0 ");
        if (!empty)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(empty);
}

TEST_F(TraceProgramTest, WithoutAProcessToTraceTheControllerSaysSo)
{
    testsupport::ChildProcess controller(VELTRANECTL_PROGRAM, {"trace"}, environment);
    EXPECT_EQ(controller.ReadAll(), "");
    EXPECT_EQ(controller.Wait(), 1);
}

// Each is refused at once with one line, never read without end, waited on or aborted over.
TEST_F(TraceProgramTest, ADecodedFileThatIsNoRecordingIsRefusedWithOneLine)
{
    const std::string fifo = runtime.Path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string large = runtime.Path() + "/large";
    std::ofstream(large) << "VTRACE1\n";
    ASSERT_EQ(truncate(large.c_str(), static_cast<off_t>(diagnostics::kMaxRecordingSize + 1)), 0);
    const std::string missing = runtime.Path() + "/missing";
    const struct
    {
        std::string path;
        std::string error;
    } cases[] = {
        {runtime.Path(), runtime.Path() + " is not a regular file but a directory"},
        {"/dev/zero", "/dev/zero is not a regular file but a character device"},
        {fifo, fifo + " is not a regular file but a FIFO"},
        {large, large + " is larger than " + std::to_string(diagnostics::kMaxRecordingMiB) + " MiB"},
        {missing, "cannot open " + missing + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        testsupport::ChildProcess decoder(VELTRANECTL_PROGRAM, {"trace", "--decode", c.path}, environment,
                                          testsupport::ChildProcess::Errors::WithOutput);
        EXPECT_EQ(decoder.ReadAll(5s), "veltranectl trace: " + c.error + "\n") << c.path;
        EXPECT_EQ(decoder.Wait(5s), 1) << c.path;
    }
}

// A recording that cannot be written whole is told once and ends the run with status 1; the events are
// still printed, and what was recorded decodes to the first of them.
TEST_F(TraceProgramTest, ARecordingThatCannotBeWrittenIsToldOnceAndFailsTheRun)
{
    testsupport::ChildProcess target(REMOTE_TRACE_TARGET, {}, {environment[0]});
    ASSERT_TRUE(target.Started());
    ASSERT_TRUE(Listening(target.Pid()));
    const std::string pid = std::to_string(target.Pid());
    const std::string fifo = runtime.Path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string limited = runtime.Path() + "/limited.rec";
    const struct
    {
        std::string output;
        std::string shell; // run under this, to limit what the process may write
        std::string error;
    } cases[] = {
        {"/dev/full", "", "cannot write /dev/full: No space left on device"},
        {fifo, "", "cannot write " + fifo + ": No such device or address"}, // no reader: not waited for
        // 2048 bytes: the first module event (1700 bytes with its frame) and a little more fit.
        {limited, "trap '' XFSZ; ulimit -f 4; exec \"$@\"",
         "writing " + limited + " failed: File too large; the recording keeps its first "},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"trace", "--pid", pid, "--output", c.output};
        std::string program = VELTRANECTL_PROGRAM;
        if (!c.shell.empty()) {
            arguments.insert(arguments.begin(), {"-c", c.shell, "sh", program});
            program = "/bin/sh";
        }
        testsupport::ChildProcess controller(program, arguments, environment,
                                             testsupport::ChildProcess::Errors::WithOutput);
        if (c.shell.empty()) {
            EXPECT_EQ(controller.ReadAll(5s), "veltranectl trace: " + c.error + "\n") << c.output;
            EXPECT_EQ(controller.Wait(), 1) << c.output;
            continue;
        }
        // The enable-time events of both providers, and the one failure among them.
        std::vector<std::string> events;
        std::vector<std::string> errors;
        while (events.size() < 4) {
            const auto line = controller.ReadLine();
            ASSERT_TRUE(line.has_value()) << testing::PrintToString(events) << testing::PrintToString(errors);
            (line->starts_with("veltranectl trace: ") ? errors : events).push_back(*line);
        }
        kill(controller.Pid(), SIGINT);
        for (const std::string& line : Lines(controller.ReadAll()))
            (line.starts_with("veltranectl trace: ") ? errors : events).push_back(line);
        EXPECT_EQ(controller.Wait(), 1);
        ASSERT_EQ(errors.size(), 1u) << testing::PrintToString(errors);
        EXPECT_THAT(errors[0], testing::StartsWith("veltranectl trace: " + c.error));
        const std::size_t kept = std::stoul(errors[0].substr(errors[0].rfind("first ") + 6));
        EXPECT_THAT(errors[0], testing::EndsWith(" " + std::to_string(kept) + " events"));
        EXPECT_GE(kept, 1u) << "the limit lets the first event through";
        ASSERT_LT(kept, events.size());

        testsupport::ChildProcess decoder(VELTRANECTL_PROGRAM, {"trace", "--decode", limited}, environment,
                                          testsupport::ChildProcess::Errors::WithOutput);
        EXPECT_EQ(
            Lines(decoder.ReadAll()),
            std::vector<std::string>(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(kept)))
            << "the recording ends with a whole frame";
        EXPECT_EQ(decoder.Wait(), 0);
    }
}

// A process id past pid_t's range would wrap to another process (2^32 + 1 to 1); it and anything else
// that is not a process id are bad usage, named with the range.
TEST_F(TraceProgramTest, AProcessIdOutsidePidTsRangeIsBadUsage)
{
    for (const std::string pid : {"4294967297", "2147483648", "0", "-1", "12abc", "0x10", ""}) {
        testsupport::ChildProcess controller(VELTRANECTL_PROGRAM, {"trace", "--pid", pid}, environment,
                                             testsupport::ChildProcess::Errors::WithOutput);
        EXPECT_THAT(controller.ReadAll(),
                    HasSubstr("--pid: PID must be a process id from 1 to 2147483647, not '" + pid + "'\n"))
            << pid;
        EXPECT_EQ(controller.Wait(), 2) << pid;
    }
    // The largest is a process id; there is none by that number.
    testsupport::ChildProcess controller(VELTRANECTL_PROGRAM, {"trace", "--pid", "2147483647"}, environment,
                                         testsupport::ChildProcess::Errors::WithOutput);
    EXPECT_THAT(controller.ReadAll(), Not(HasSubstr("--pid:")));
    EXPECT_EQ(controller.Wait(), 1);
}

} // namespace
