// Control of a traced process from outside: a second process enables its providers over the unix
// socket, receives the events on the connection, disables them, goes away, or sends nonsense.
#include "diagnostics/trace_client.h"
#include "tests/support/child_process.h"
#include "tests/support/trace_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using diagnostics::TraceConnection;
using diagnostics::TraceFrame;
using namespace std::chrono_literals;
using testing::ElementsAre;
using tracetest::AppError;
using tracetest::AppVerbose;
using tracetest::DeviceUtilsError;
using tracetest::Hr;
using tracetest::Provider;
using tracetest::Wide;

namespace remote = posix::etw_remote;

// What the tests need from the target's answer to "slots". A handle of 0 means that no controller
// has the provider enabled.
struct Slots
{
    TRACEHANDLE appHandle = 0;
    ULONG appFlags = 0;
    int appLevel = 0;
    TRACEHANDLE deviceUtilsHandle = 0;
};

// Gives each test its own target process and its own runtime directory, so that sockets and
// enabled providers cannot carry over from one test to the next.
class RemoteTraceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(runtimeDirectory.Path().empty());
        chmod(runtimeDirectory.Path().c_str(), 0700);
        // The target is told only the runtime directory and derives this path itself. The "path"
        // command below checks that both sides arrive at the same socket.
        directory = runtimeDirectory.Path() + "/veltrane-trace";
        target = std::make_unique<testsupport::ChildProcess>(
            REMOTE_TRACE_TARGET, std::vector<std::string>{},
            std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtimeDirectory.Path()});
        ASSERT_TRUE(target->Started());
        // The answer also shows that the target is running and reading commands before a test
        // tries to connect.
        ASSERT_EQ(Command("path"), "path " + remote::SocketPath(directory, target->Pid()));
    }

    // Commands and answers must stay paired. A line sent without reading its answer would hand
    // that answer to the next command, so "quit", which has none, and a "wait" still pending go
    // through Send instead.
    std::string Command(const std::string& line)
    {
        target->Send(line);
        return target->ReadLine().value_or("(no answer)");
    }

    Slots ReadSlots()
    {
        Slots slots;
        // The answer reads "slots app H F L deviceutils H F L". Two words are skipped before the
        // first three numbers and one more before the second handle; the last two numbers are left
        // unread.
        std::istringstream in(Command("slots"));
        std::string word;
        in >> word >> word >> slots.appHandle >> slots.appFlags >> slots.appLevel >> word >>
            slots.deviceUtilsHandle;
        return slots;
    }

    // Waits until the app provider's slot 0 is empty again (the run time works on its own thread).
    bool AppSlotEmptied()
    {
        // Up to 500 rounds with 10 ms between them, so it gives up after 5 seconds or a little
        // more. Each round is a full command and answer.
        for (int i = 0; i < 500; ++i) {
            if (ReadSlots().appHandle == 0)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a
    // failure the caller gets the connection anyway, and its next request reports the trouble.
    TraceConnection Connect()
    {
        TraceConnection connection;
        std::string error;
        EXPECT_TRUE(connection.Connect(target->Pid(), error, directory)) << error;
        return connection;
    }

    // Exactly count frames, then nothing more for a while.
    static std::vector<TraceFrame> Frames(TraceConnection& connection, std::size_t count)
    {
        std::vector<TraceFrame> frames;
        while (frames.size() < count) {
            // Each frame may take up to 5 seconds; the first one that fails to come ends the loop,
            // so a missing event costs one timeout and not one for each frame expected.
            auto frame = connection.Receive(5s);
            if (!frame)
                break;
            frames.push_back(std::move(*frame));
        }
        EXPECT_EQ(frames.size(), count) << "frames received";
        // The silence is part of the result: a surplus event fails here instead of being taken for
        // the answer to a later step. With a count of 0 this is the whole check.
        EXPECT_FALSE(connection.Receive(150ms).has_value()) << "a frame beyond those expected";
        return frames;
    }

    static tracetest::TracePointEvent TracePoint(const TraceFrame& frame, Provider provider)
    {
        // An event that cannot be decoded is recorded as a failure and replaced by an empty one,
        // so the caller's matcher has something to compare.
        auto event = tracetest::DecodeTracePoint(frame.event, provider);
        EXPECT_TRUE(event.has_value()) << "not a trace-point event";
        return event.value_or(tracetest::TracePointEvent{});
    }

    // Members are destroyed in reverse order, so the child process object goes before the
    // directory that holds its socket.
    testsupport::TemporaryDirectory runtimeDirectory;
    std::string directory;
    std::unique_ptr<testsupport::ChildProcess> target;
};

const GUID& AppGuid()
{
    return kAppTraceGuid;
}
const GUID& DeviceUtilsGuid()
{
    return kDeviceUtilsTraceGuid;
}

TEST_F(RemoteTraceTest, ListensInAPrivateDirectoryOfItsUserAndRemovesItsSocketAtExit)
{
    struct stat info
    {};
    // lstat does not follow links, so a symbolic link to a directory would not pass as the
    // directory itself.
    ASSERT_EQ(lstat(directory.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, geteuid());
    const std::string socket = remote::SocketPath(directory, target->Pid());
    ASSERT_EQ(lstat(socket.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_THAT(diagnostics::FindTracedProcesses(directory), ElementsAre(target->Pid()));

    // Sent without waiting for an answer, since the target ends on "quit" without writing a line.
    // The socket may be looked for only after Wait has seen the process end.
    target->Send("quit");
    EXPECT_EQ(target->Wait(), 0);
    EXPECT_NE(lstat(socket.c_str(), &info), 0) << "the socket outlived its process";
    EXPECT_TRUE(diagnostics::FindTracedProcesses(directory).empty());
}

TEST_F(RemoteTraceTest, AnEnableSendsTheEnableTimeEventsThenTheWantedEventsOnTheConnection)
{
    TraceConnection connection = Connect();
    const auto before = std::chrono::system_clock::now();
    ASSERT_EQ(connection.Enable(AppGuid(), kAppTraceFlags, TRACE_LEVEL_VERBOSE), ERROR_SUCCESS);
    // Read straight after the reply, without polling: the slot has to be filled by the time Enable
    // returns.
    const Slots slots = ReadSlots();
    EXPECT_NE(slots.appHandle, 0u);
    EXPECT_EQ(slots.appFlags, kAppTraceFlags);
    EXPECT_EQ(slots.appLevel, TRACE_LEVEL_VERBOSE);
    EXPECT_EQ(slots.deviceUtilsHandle, 0u);

    // An enable is followed by two events in a fixed order: first the one that describes the
    // process and its executable, then the one that repeats the provider, flags and level
    // requested.
    const auto enableTime = Frames(connection, 2);
    // Frames records a wrong count but returns all the same, so this stops the test before it
    // indexes a vector that is too short.
    ASSERT_EQ(enableTime.size(), 2u);
    const auto module = tracetest::DecodeModuleInfo(enableTime[0].event);
    ASSERT_TRUE(module.has_value());
    EXPECT_EQ(module->processId, static_cast<ULONG>(target->Pid()));
    EXPECT_TRUE(module->executablePath.ends_with(u"/remote_trace_target"));
    const auto enable = tracetest::DecodeEnableInfo(enableTime[1].event);
    ASSERT_TRUE(enable.has_value());
    EXPECT_EQ(enable->controlGuid, AppGuid());
    EXPECT_EQ(enable->enableFlags, kAppTraceFlags);
    EXPECT_EQ(enable->enableLevel, static_cast<ULONG>(TRACE_LEVEL_VERBOSE));

    ASSERT_EQ(Command("emit"), "emitted");
    // The target passes three trace points on "emit". The third belongs to the device-utilities
    // provider, which is not enabled here, so two frames arrive.
    const auto events = Frames(connection, 2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_THAT(TracePoint(events[0], Provider::App), AppError(Hr(E_FAIL)));
    EXPECT_THAT(TracePoint(events[1], Provider::App), AppVerbose(Wide(u"player")));
    for (const TraceFrame& frame : events) {
        EXPECT_TRUE(frame.IsEvent());
        EXPECT_EQ(frame.header.controlGuid, AppGuid());
        EXPECT_EQ(frame.header.processId, static_cast<std::uint32_t>(target->Pid()));
        EXPECT_EQ(frame.header.eventsLost, 0u);
        // The header carries nanoseconds since the epoch of the system clock, converted here to
        // that clock's own unit. The second of slack on either side absorbs small differences
        // between clock readings.
        const auto sent = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::nanoseconds(frame.header.timeNs)));
        EXPECT_GE(sent, before - 1s);
        EXPECT_LE(sent, std::chrono::system_clock::now() + 1s);
    }
}

TEST_F(RemoteTraceTest, TheRequestsLevelAndFlagsChooseTheEventsOfEachProvider)
{
    TraceConnection connection = Connect();
    ASSERT_EQ(connection.Enable(AppGuid(), kAppTraceFlags, TRACE_LEVEL_ERROR), ERROR_SUCCESS);
    ASSERT_EQ(connection.Enable(DeviceUtilsGuid(), kDeviceUtilsTraceFlags, TRACE_LEVEL_ERROR), ERROR_SUCCESS);
    // Two for each enable. They have to be read off here, or they would be counted among the
    // events of "emit".
    Frames(connection, 4); // the enable-time events of both
    ASSERT_EQ(Command("emit"), "emitted");
    // At error level the application's verbose point drops out, which leaves one error from each
    // provider, in the order the target emits them.
    const auto events = Frames(connection, 2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].header.controlGuid, AppGuid());
    EXPECT_THAT(TracePoint(events[0], Provider::App), AppError(Hr(E_FAIL)));
    EXPECT_EQ(events[1].header.controlGuid, DeviceUtilsGuid());
    EXPECT_THAT(TracePoint(events[1], Provider::DeviceUtils), DeviceUtilsError(Hr(E_POINTER)));

    // Flags that none of the provider's trace points use: only the enable-time events.
    ASSERT_EQ(connection.Enable(DeviceUtilsGuid(), kAppTraceFlags, TRACE_LEVEL_VERBOSE), ERROR_SUCCESS);
    // The second enable replaces the provider's earlier flags rather than adding to them. Its
    // error therefore stays away on the next "emit", and the application's error is the one frame
    // left.
    Frames(connection, 2);
    ASSERT_EQ(Command("emit"), "emitted");
    const auto after = Frames(connection, 1);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].header.controlGuid, AppGuid());
}

TEST_F(RemoteTraceTest, ADisableEmptiesTheSlotAndTheConnectionFallsSilent)
{
    TraceConnection connection = Connect();
    ASSERT_EQ(connection.Enable(AppGuid(), kAppTraceFlags, TRACE_LEVEL_VERBOSE), ERROR_SUCCESS);
    Frames(connection, 2);
    ASSERT_EQ(connection.Disable(AppGuid()), ERROR_SUCCESS);
    // A disable is answered, so the slot must already be empty here and no polling is needed.
    EXPECT_EQ(ReadSlots().appHandle, 0u);
    ASSERT_EQ(Command("emit"), "emitted");
    Frames(connection, 0);
    // Disabling what is not enabled is no error.
    EXPECT_EQ(connection.Disable(DeviceUtilsGuid()), ERROR_SUCCESS);
}

TEST_F(RemoteTraceTest, AControllerThatGoesAwayDisablesItsSession)
{
    {
        // The connection lives only in this block; leaving it closes the controller's end without
        // a disable having been sent.
        TraceConnection connection = Connect();
        ASSERT_EQ(connection.Enable(AppGuid(), kAppTraceFlags, TRACE_LEVEL_VERBOSE), ERROR_SUCCESS);
        ASSERT_NE(ReadSlots().appHandle, 0u);
    }
    // No reply tells when the target has noticed the closed connection, so the slot is polled. The
    // "emit" that follows must still be answered with nobody listening.
    EXPECT_TRUE(AppSlotEmptied());
    ASSERT_EQ(Command("emit"), "emitted");
    // A new controller is served as the first was.
    TraceConnection again = Connect();
    ASSERT_EQ(again.Enable(AppGuid(), kAppTraceFlags, TRACE_LEVEL_ERROR), ERROR_SUCCESS);
    Frames(again, 2);
}

// Builds a request as raw bytes so that a test can put a wrong value in one field, which the
// client's own Enable gives no way to do. Everything not set stays zero.
std::vector<BYTE> RequestBytes(std::uint32_t magic, std::uint16_t version, std::uint16_t code, BYTE reserved,
                               const GUID& guid)
{
    remote::Request request{};
    request.magic = magic;
    request.version = version;
    request.code = code;
    request.controlGuid = guid;
    request.enableFlags = kAppTraceFlags;
    request.enableLevel = TRACE_LEVEL_VERBOSE;
    // Sets the second reserved byte rather than the first, so a check that looked at the first
    // alone would miss it.
    request.reserved[1] = reserved;
    std::vector<BYTE> bytes(sizeof request);
    std::memcpy(bytes.data(), &request, sizeof request);
    return bytes;
}

TEST_F(RemoteTraceTest, MalformedRequestsAreRefusedAndChangeNothing)
{
    constexpr GUID kUnknown{0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};
    const auto good = RequestBytes(remote::kRequestMagic, remote::kVersion, WMI_ENABLE_EVENTS, 0, AppGuid());
    // A sequenced-packet socket keeps message boundaries, so one byte too many or too few reaches
    // the target as a packet of exactly that length.
    auto longer = good;
    longer.push_back(0);
    struct Case
    {
        const char* name;
        std::vector<BYTE> bytes;
        ULONG status;
    };
    // The expected status shows the order of the checks: a wrong length is ERROR_BAD_LENGTH
    // whatever the bytes say, a wrong field is ERROR_INVALID_PARAMETER, and a well-formed request
    // for an unregistered provider is ERROR_WMI_GUID_NOT_FOUND.
    const std::vector<Case> cases = {
        {"one byte", {0x56}, ERROR_BAD_LENGTH},
        {"a request cut short", std::vector<BYTE>(good.begin(), good.end() - 1), ERROR_BAD_LENGTH},
        {"a request with a byte more", longer, ERROR_BAD_LENGTH},
        {"60000 bytes", std::vector<BYTE>(60000, 0xAB), ERROR_BAD_LENGTH},
        {"another magic", RequestBytes(0x12345678, remote::kVersion, WMI_ENABLE_EVENTS, 0, AppGuid()),
         ERROR_INVALID_PARAMETER},
        {"another version", RequestBytes(remote::kRequestMagic, 2, WMI_ENABLE_EVENTS, 0, AppGuid()),
         ERROR_INVALID_PARAMETER},
        {"an unknown code", RequestBytes(remote::kRequestMagic, remote::kVersion, 7, 0, AppGuid()),
         ERROR_INVALID_PARAMETER},
        {"reserved bytes set",
         RequestBytes(remote::kRequestMagic, remote::kVersion, WMI_ENABLE_EVENTS, 1, AppGuid()),
         ERROR_INVALID_PARAMETER},
        {"a provider not registered",
         RequestBytes(remote::kRequestMagic, remote::kVersion, WMI_ENABLE_EVENTS, 0, kUnknown),
         ERROR_WMI_GUID_NOT_FOUND},
    };
    // One connection serves all rows, which also shows that a refused request does not close it.
    TraceConnection connection = Connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(connection.SendRaw(c.bytes.data(), c.bytes.size()));
        const auto reply = connection.Receive(5s);
        ASSERT_TRUE(reply.has_value());
        EXPECT_FALSE(reply->IsEvent());
        EXPECT_EQ(reply->header.status, c.status);
        EXPECT_TRUE(reply->event.empty());
        // Several rows name the application provider and ask for an enable, so one accepted by
        // mistake would show up here as a handle.
        EXPECT_EQ(ReadSlots().appHandle, 0u);
    }
    // The same connection is still served.
    ASSERT_EQ(connection.Enable(AppGuid(), kAppTraceFlags, TRACE_LEVEL_VERBOSE), ERROR_SUCCESS);
    Frames(connection, 2);
    ASSERT_EQ(Command("emit"), "emitted");
    Frames(connection, 2);

    // An empty packet reads as the end of a connection: that controller is dropped, no one else.
    TraceConnection other = Connect();
    ASSERT_TRUE(other.SendRaw("", 0));
    // Receive also returns nothing on a timeout; Connected is what shows that the other end was
    // closed.
    EXPECT_FALSE(other.Receive(5s).has_value());
    EXPECT_FALSE(other.Connected());
    ASSERT_EQ(Command("emit"), "emitted");
    Frames(connection, 2);
    EXPECT_TRUE(target->Running());
}

TEST_F(RemoteTraceTest, APeerOfAnotherUidIsRefusedUnheard)
{
    // Expecting a uid that is not the test's own makes the test itself the stranger, so no second
    // user or root rights are needed.
    ASSERT_EQ(Command("expect-uid " + std::to_string(geteuid() + 1)), "ok");
    // Connecting succeeds even for a refused peer, because the uid is checked after the connection
    // is made. The refusal first shows in the answer to Enable.
    TraceConnection refused = Connect();
    EXPECT_NE(refused.Enable(AppGuid(), kAppTraceFlags, TRACE_LEVEL_VERBOSE), ERROR_SUCCESS);
    // The refusal may be read before the run time has closed its end: nothing else follows it.
    EXPECT_FALSE(refused.Receive(5s).has_value());
    EXPECT_FALSE(refused.Connected());
    EXPECT_EQ(ReadSlots().appHandle, 0u);

    ASSERT_EQ(Command("expect-uid " + std::to_string(geteuid())), "ok");
    TraceConnection accepted = Connect();
    EXPECT_EQ(accepted.Enable(AppGuid(), kAppTraceFlags, TRACE_LEVEL_VERBOSE), ERROR_SUCCESS);
}

// In a child of another uid: 0 when it could not reach the socket (errno EACCES) or, with
// reachable set, when the process closed the connection without answering an enable.
int ConnectAsAnotherUser(const std::string& path, bool reachable)
{
    // The child reports through its exit code: 10 when it could not change user, 11 when the
    // socket was not closed to it as expected, 12 when it could not connect, 13 when it got an
    // answer. The parent returns 100 if the child did not exit normally.
    const pid_t child = fork();
    if (child == 0) {
        // The group has to be changed first: once the user id is no longer root's, the process may
        // not change its group.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(10);
        const int s = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The extra byte copies the terminator. The path must fit into sun_path together with it.
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int connected = connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        if (!reachable)
            _exit(connected != 0 && errno == EACCES ? 0 : 11);
        if (connected != 0)
            _exit(12);
        remote::Request request{};
        request.magic = remote::kRequestMagic;
        request.version = remote::kVersion;
        request.code = WMI_ENABLE_EVENTS;
        request.controlGuid = kAppTraceGuid;
        request.enableFlags = 1;
        request.enableLevel = 5;
        // The target may have closed the connection already. MSG_NOSIGNAL keeps that from ending
        // the child by SIGPIPE, and the result is not needed because recv below shows the outcome.
        send(s, &request, sizeof request, MSG_NOSIGNAL);
        char reply[128];
        const ssize_t got = recv(s, reply, sizeof reply, 0);
        // Both an orderly end (0) and an error such as a reset (-1) count as refused; a single
        // byte of answer does not.
        _exit(got <= 0 ? 0 : 13);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST_F(RemoteTraceTest, AnotherRealUserIsRefused)
{
    // Only root can switch to another user id, so for other users the test is skipped rather than
    // failed.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    const std::string socket = remote::SocketPath(directory, target->Pid());
    // The private directory keeps it out first.
    EXPECT_EQ(ConnectAsAnotherUser(socket, false), 0);
    // Opened up, the peer check still refuses it.
    ASSERT_EQ(chmod(runtimeDirectory.Path().c_str(), 0711), 0);
    // Execute permission alone lets other users pass through both directories without listing
    // them. The socket also needs write permission before another user can connect, which the next
    // line grants.
    ASSERT_EQ(chmod(directory.c_str(), 0711), 0);
    ASSERT_EQ(chmod(socket.c_str(), 0777), 0);
    EXPECT_EQ(ConnectAsAnotherUser(socket, true), 0);
    EXPECT_EQ(ReadSlots().appHandle, 0u);
}

TEST_F(RemoteTraceTest, AProcessCanWaitUntilEveryProviderIsEnabled)
{
    // No controller is connected yet, so the wait has to run out.
    EXPECT_EQ(Command("wait 50"), "timeout");
    // Sent without reading the answer, because the target is blocked until both enables below have
    // arrived. No other command may be sent in between.
    target->Send("wait 10000");
    TraceConnection connection = Connect();
    ASSERT_EQ(connection.Enable(AppGuid(), kAppTraceFlags, TRACE_LEVEL_VERBOSE), ERROR_SUCCESS);
    ASSERT_EQ(connection.Enable(DeviceUtilsGuid(), kDeviceUtilsTraceFlags, TRACE_LEVEL_VERBOSE),
              ERROR_SUCCESS);
    // Collects the answer to the pending "wait". It reads "enabled" only if both providers were
    // enabled within the 10 seconds.
    EXPECT_EQ(target->ReadLine(), "enabled");
}

} // namespace
