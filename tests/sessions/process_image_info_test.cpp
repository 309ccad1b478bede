/*
 * Checks how a ProcessImageInfo record finds the path and file name of a process, and how long it
 * keeps the process handle open. The tests follow its steps in order: ids answered without a call,
 * a first open, a second open with fewer rights, then a search of the process snapshot.
 * ScopedProcessFunctions counts the calls made while it is in scope and can put lambdas in place
 * of single functions, so a test can force one step to fail. Real child processes serve as
 * subjects.
 */
#include "sessions/process_image_info.h"

#include "platform/module.h"
#include "platform/process.h"
#include "platform/wide.h"
#include "tests/support/process_names.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

WString OwnExecutable()
{
    WCHAR path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

WString FileNamePart(const WString& path)
{
    // Without a slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole string comes
    // back. For "/usr/bin/sleep" the last slash is at 8 and the name starts at 9.
    return path.substr(path.find_last_of(u'/') + 1);
}

// A child that sleeps until the test ends it.
class Child
{
public:
    Child()
    {
        pid = fork();
        if (pid == 0) {
            execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
            // Reached only if execl failed. _exit ends the forked copy at once, so it does not go
            // on running the tests or flush stdio buffers inherited from the parent.
            _exit(127);
        }
        // Wait until it has become the sleep program.
        char link[MAX_PATH] = {};
        const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
        // Between fork and exec the link still names the test program, so a test that looked too
        // early would see the wrong image. The loop gives up after 1000 tries of about a
        // millisecond each.
        for (int i = 0; i < 1000; ++i) {
            const ssize_t n = readlink(exe.c_str(), link, sizeof link - 1);
            // readlink writes no terminating null, so the string is built from the returned
            // length.
            if (n > 0 && std::string(link, static_cast<std::size_t>(n)).ends_with("/sleep"))
                break;
            usleep(1000);
        }
    }
    ~Child() { EndAndReap(); }
    void EndAndReap()
    {
        // Covers a failed fork (-1) as well as a child already reaped (0). Passing -1 on to kill
        // would signal every process this user may signal.
        if (pid <= 0)
            return;
        kill(pid, SIGKILL);
        // A killed child stays in the process table as a zombie until it is waited for; only then
        // does its id name no process.
        waitpid(pid, nullptr, 0);
        // The id is kept for Id(), while pid = 0 turns the destructor's later call into a no-op.
        reaped = pid;
        pid = 0;
    }
    DWORD Id() const { return static_cast<DWORD>(pid > 0 ? pid : reaped); }

private:
    pid_t pid = 0;
    pid_t reaped = 0;
};

TEST(ProcessImageInfo, ProcessIdZeroCallsNothingAndStaysEmpty)
{
    const posix::ScopedProcessFunctions counted;
    const ProcessImageInfo info(0);
    EXPECT_EQ(counted.Calls().Total(), 0);
    EXPECT_EQ(info.ProcessId(), 0u);
    EXPECT_EQ(info.ProcessHandle(), nullptr);
    EXPECT_EQ(WString(info.ImagePath()), u"");
    EXPECT_EQ(WString(info.FileName()), u"");
}

TEST(ProcessImageInfo, OwnProcessIsNamedByItsModuleWithoutAHandle)
{
    const posix::ScopedProcessFunctions counted;
    const ProcessImageInfo info(GetCurrentProcessId());
    EXPECT_EQ(counted.Calls().Total(), 0);
    EXPECT_EQ(info.ProcessHandle(), nullptr);
    EXPECT_EQ(WString(info.ImagePath()), OwnExecutable());
    EXPECT_EQ(WString(info.FileName()), FileNamePart(OwnExecutable()));
}

// Tests make process ids up; in a fresh PID namespace one of them can be ours, and the table must name
// it all the same.
TEST(ProcessImageInfo, AMadeUpProcessTableThatHasOurIdNamesItAndNotUs)
{
    // Taken before the table exists, because inside its scope GetCurrentProcessId gives a
    // different id.
    const DWORD ours = GetCurrentProcessId();
    {
        // The table claims both our real id and 1, so the id reported for ourselves has to move
        // away from both.
        const ProcessNames processes{{{ours, u"made-up.exe"}, {1, u"first.exe"}}};
        EXPECT_NE(GetCurrentProcessId(), ours);
        EXPECT_NE(GetCurrentProcessId(), 1u);
        EXPECT_EQ(WString(ProcessImageInfo(ours).FileName()), u"made-up.exe");
        EXPECT_EQ(WString(ProcessImageInfo(GetCurrentProcessId()).ImagePath()), OwnExecutable());
    }
    EXPECT_EQ(GetCurrentProcessId(), ours);
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
}

TEST(ProcessImageInfo, AChildIsNamedByItsFullPathAndItsHandleLivesAsLongAsTheRecord)
{
    Child child;
    // Counted after the child has started, so the difference below comes from the record alone.
    const std::size_t handlesBefore = posix::OpenHandleCount();
    {
        const ProcessImageInfo info(child.Id());
        EXPECT_NE(info.ProcessHandle(), nullptr);
        EXPECT_EQ(posix::OpenHandleCount(), handlesBefore + 1);
        // The child was started as /bin/sleep; the expected path is the resolved one, so /bin has
        // to lead to /usr/bin here.
        EXPECT_EQ(WString(info.ImagePath()), u"/usr/bin/sleep");
        EXPECT_EQ(WString(info.FileName()), u"sleep");
    }
    EXPECT_EQ(posix::OpenHandleCount(), handlesBefore);
}

TEST(ProcessImageInfo, AProcessThatHasEndedGivesAnEmptyName)
{
    Child child;
    child.EndAndReap();
    const ProcessImageInfo info(child.Id());
    EXPECT_EQ(info.ProcessHandle(), nullptr);
    EXPECT_EQ(WString(info.FileName()), u"");
}

TEST(ProcessImageInfo, TheSecondOpenAsksForTheQueryRightAlone)
{
    Child child;
    posix::ProcessFunctions functions;
    std::vector<DWORD> asked;
    functions.openProcess = [&](DWORD access, BOOL inherit, DWORD pid) -> HANDLE {
        asked.push_back(access);
        EXPECT_FALSE(inherit);
        // Refusing whatever includes the terminate right fails the first open and lets the second
        // through to the real function.
        if (access & PROCESS_TERMINATE) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        return posix::RealProcessFunctions().openProcess(access, inherit, pid);
    };
    const posix::ScopedProcessFunctions seam(functions);
    const ProcessImageInfo info(child.Id());
    EXPECT_EQ(asked,
              (std::vector<DWORD>{PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, PROCESS_QUERY_INFORMATION}));
    EXPECT_EQ(WString(info.ImagePath()), u"/usr/bin/sleep");
    EXPECT_EQ(seam.Calls().createToolhelp32Snapshot, 0);
}

TEST(ProcessImageInfo, AProcessThatRefusesBothOpensIsFoundInTheSnapshotByFileNameOnly)
{
    Child child;
    posix::ProcessFunctions functions;
    functions.openProcess = [](DWORD, BOOL, DWORD) -> HANDLE {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    };
    const std::size_t handlesBefore = posix::OpenHandleCount();
    const posix::ScopedProcessFunctions seam(functions);
    const ProcessImageInfo info(child.Id());
    EXPECT_EQ(seam.Calls().openProcess, 2);
    EXPECT_EQ(seam.Calls().createToolhelp32Snapshot, 1);
    EXPECT_EQ(info.ProcessHandle(), nullptr);
    // A snapshot entry carries a file name without its directory, so path and file name are the
    // same here.
    EXPECT_EQ(WString(info.ImagePath()), u"sleep");
    EXPECT_EQ(info.FileName(), info.ImagePath());
    EXPECT_EQ(posix::OpenHandleCount(), handlesBefore); // the snapshot was closed
}

TEST(ProcessImageInfo, AnOpenedProcessWhoseImageQueryFailsIsNotLookedUpInTheSnapshot)
{
    Child child;
    posix::ProcessFunctions functions;
    functions.queryFullProcessImageName = [](HANDLE, DWORD, LPWSTR, PDWORD) -> BOOL {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    };
    const posix::ScopedProcessFunctions seam(functions);
    const ProcessImageInfo info(child.Id());
    // The open succeeded, so the record keeps its handle although the name stays empty; the
    // snapshot is a fallback for failed opens, not for failed queries.
    EXPECT_NE(info.ProcessHandle(), nullptr);
    EXPECT_EQ(seam.Calls().createToolhelp32Snapshot, 0);
    EXPECT_EQ(WString(info.FileName()), u"");
}

TEST(ProcessImageInfo, AnIdThatNamesNoProcessInTheSnapshotEitherGivesNothing)
{
    posix::ProcessFunctions functions;
    functions.openProcess = [](DWORD, BOOL, DWORD) -> HANDLE {
        return nullptr;
    };
    const posix::ScopedProcessFunctions seam(functions);
    // About 2.1 billion, far above the highest process id Linux hands out, so the real snapshot
    // cannot contain it.
    const ProcessImageInfo info(0x7FFFFFF0u);
    EXPECT_EQ(seam.Calls().createToolhelp32Snapshot, 1);
    // Shows that the snapshot was really searched, not just created.
    EXPECT_GT(seam.Calls().process32First, 0);
    EXPECT_EQ(WString(info.FileName()), u"");
}

} // namespace
