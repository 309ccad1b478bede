/*
 * Checks the Windows process, snapshot, handle and text functions as they behave on Linux, with
 * real child processes in place of mocks. Child starts a program, OpenProcess gives a handle to
 * it, and QueryPath and the FindIn helpers read back its image path or its snapshot entry. The
 * fixture compares the number of open handles before and after each of its tests, so the handles a
 * test opens have to be closed within its body. Failure checks mostly set the last error to a
 * marker first, so that an old value cannot pass for a new one. Tests that steer the reuse of a
 * process id need root and are skipped without it. The text tests start no process and run over
 * tables or whole ranges of code units.
 */
#include "platform/owners.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wctype.h>

namespace fs = std::filesystem;
using platform::UniqueHandle;

// The layout of 64-bit Windows, field by field.
static_assert(offsetof(PROCESSENTRY32W, dwSize) == 0);
static_assert(offsetof(PROCESSENTRY32W, cntUsage) == 4);
static_assert(offsetof(PROCESSENTRY32W, th32ProcessID) == 8);
// The id before it ends at 12, but an 8-byte member has to start at a multiple of 8, which leaves
// 4 bytes of padding.
static_assert(offsetof(PROCESSENTRY32W, th32DefaultHeapID) == 16);
static_assert(sizeof(PROCESSENTRY32W::th32DefaultHeapID) == 8);
static_assert(offsetof(PROCESSENTRY32W, th32ModuleID) == 24);
static_assert(offsetof(PROCESSENTRY32W, cntThreads) == 28);
static_assert(offsetof(PROCESSENTRY32W, th32ParentProcessID) == 32);
static_assert(offsetof(PROCESSENTRY32W, pcPriClassBase) == 36);
static_assert(offsetof(PROCESSENTRY32W, dwFlags) == 40);
static_assert(offsetof(PROCESSENTRY32W, szExeFile) == 44);
// The name starts at 44 and takes 260 units of 2 bytes, which makes 564. The 8-byte member rounds
// the size up to 568.
static_assert(sizeof(PROCESSENTRY32W) == 568);

namespace {

// Set as the last error before a call. If it is still there afterwards, the call set no error.
constexpr DWORD kNoError = 0xDEADu;
constexpr DWORD kQueryRights = PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION;

WString W(std::string_view utf8)
{
    return posix::Utf8ToUtf16(utf8);
}

// Process ids are signed on Linux and unsigned in the Windows functions.
DWORD Pid(pid_t pid)
{
    return static_cast<DWORD>(pid);
}

// Throws when the link cannot be read, so it is meant for processes that are known to run and may
// be read by this user.
std::string ExeLinkOf(pid_t pid)
{
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe").string();
}

// Includes the descriptor the iterator itself holds. Both sides of a comparison have it, so it
// cancels out.
std::size_t OpenDescriptorCount()
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

// The image path of the process a handle names, or the error of the query.
struct Query
{
    BOOL ok;
    DWORD error;
    WString path;
};

// On success the path is built from the size the function reported, not up to a zero, so a wrong
// size shows as a wrong path. The buffer has one unit more than the function is told, which also
// keeps its pointer valid for a capacity of 0.
Query QueryPath(HANDLE process, DWORD capacity = 4096)
{
    std::vector<WCHAR> buffer(capacity + 1, u'#');
    DWORD size = capacity;
    SetLastError(kNoError);
    const BOOL ok = QueryFullProcessImageNameW(process, 0, buffer.data(), &size);
    // The error is read at once, before another call could replace it.
    if (!ok)
        return {FALSE, GetLastError(), {}};
    return {TRUE, GetLastError(), WString(buffer.data(), size)};
}

// A program started for a test, killed and reaped when the test is done with it. The constructor returns
// once the program runs (its exec succeeded), so its exe link already names it.
class Child
{
public:
    // Reports a failed exec through a close-on-exec pipe. If the exec succeeds, the kernel closes
    // the child's end and the parent reads 0 bytes; if it fails, the child writes errno and the
    // parent reads those bytes. The arguments are taken by value because argv needs writable
    // strings that live until the exec.
    Child(const std::string& path, std::vector<std::string> args, std::optional<int> nice = std::nullopt)
    {
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            throw std::system_error(errno, std::generic_category(), "pipe2");
        processId = ::fork();
        if (processId == 0) {
            // Set between fork and exec, so the program starts with it. A refusal is ignored here,
            // and the caller has to ask which value the child really got.
            if (nice)
                ::setpriority(PRIO_PROCESS, 0, *nice);
            ::execv(path.c_str(), argv.data());
            // Saved first, since the write may change errno. Leaving by _exit then keeps the child
            // from running the parent's exit handlers and from flushing its buffered output a
            // second time.
            const int error = errno;
            [[maybe_unused]] const ssize_t written = ::write(ready[1], &error, sizeof error);
            ::_exit(127);
        }
        ::close(ready[1]);
        int error = 0;
        // Blocks until the exec has succeeded or failed. The parent has closed its own write end
        // before, or the end of the pipe would never be seen.
        const ssize_t got = ::read(ready[0], &error, sizeof error);
        ::close(ready[0]);
        // A read that fails gives -1 and counts as a failed start as well. The destructor does not
        // run when a constructor throws, so the child is reaped here.
        if (processId < 0 || got != 0) {
            Reap();
            throw std::runtime_error("cannot start " + path);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // A child that was already reaped gets no signal, because its id may by then belong to another
    // process.
    ~Child()
    {
        if (!reaped) {
            Kill();
            Reap();
        }
    }

    pid_t pid() const { return processId; }
    // Sends the signal and returns. The child may still be running for a moment, so wait for its
    // end before relying on it.
    void Kill() const { ::kill(processId, SIGKILL); }
    // Waits until it has ended but leaves it a zombie.
    void WaitUntilEnded() const
    {
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(processId), &info, WEXITED | WNOWAIT);
    }
    // Releases the process id for reuse, so Kill must not be called afterwards. After a failed
    // fork the id is -1, which waitpid would take to mean any child, hence the check.
    void Reap()
    {
        if (processId > 0)
            ::waitpid(processId, nullptr, 0);
        reaped = true;
    }

private:
    pid_t processId = -1;
    bool reaped = false;
};

// A directory of its own in the working directory (the build tree, where programs may run, which a
// temporary directory mounted noexec would not allow), removed with all it holds.
class TempDir
{
public:
    TempDir()
    {
        // Not const, since mkdtemp replaces the six X characters in place.
        std::string pattern = (fs::current_path() / "veltrane-process-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        path = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Errors are ignored because an exception leaving a destructor ends the program. A program
    // that is still running does not prevent its file from being removed.
    ~TempDir()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }

    // A copy of /bin/sleep at relative, in directories made for it.
    fs::path CopyOfSleep(const fs::path& relative) const
    {
        const fs::path target = path / relative;
        // Must come before the copy, which does not make directories. The copy throws if the
        // target is already there, so each name can be used once per directory.
        fs::create_directories(target.parent_path());
        fs::copy_file("/bin/sleep", target);
        fs::permissions(target, fs::perms::owner_all);
        return target;
    }

private:
    fs::path path;
};

// What the snapshot says about one process.
std::optional<PROCESSENTRY32W> FindInSnapshot(HANDLE snapshot, DWORD pid)
{
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == pid)
            return entry;
    }
    return std::nullopt;
}

// Closes its snapshot before it returns, so it can be called anywhere without upsetting a handle
// count.
std::optional<PROCESSENTRY32W> FindInNewSnapshot(DWORD pid)
{
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return std::nullopt;
    return FindInSnapshot(snapshot.get(), pid);
}

// Every test leaves as many handles open as it found.
class ProcessTest : public ::testing::Test
{
protected:
    void SetUp() override { handlesBefore = posix::OpenHandleCount(); }
    void TearDown() override
    {
        // Runs after the test body has returned and its UniqueHandle objects have closed their
        // handles.
        EXPECT_EQ(posix::OpenHandleCount(), handlesBefore) << "a handle was left open";
    }

private:
    std::size_t handlesBefore = 0;
};

// OpenProcess and QueryFullProcessImageNameW

TEST_F(ProcessTest, OwnProcessOpensWithEachQueryRightAndNamesItsExecutable)
{
    for (const DWORD access :
         {DWORD{kQueryRights}, DWORD{PROCESS_QUERY_INFORMATION}, DWORD{PROCESS_QUERY_LIMITED_INFORMATION}}) {
        SCOPED_TRACE(access);
        const UniqueHandle process(OpenProcess(access, FALSE, Pid(::getpid())));
        ASSERT_TRUE(process);
        const Query query = QueryPath(process.get());
        EXPECT_TRUE(query.ok) << query.error;
        EXPECT_EQ(query.path, W(ExeLinkOf(::getpid())));
    }
}

// Follows one handle through three states of the child: running, ended but not reaped, and reaped.
// The handle stays open throughout, yet names an image in the first state only.
TEST_F(ProcessTest, HandleNamesItsChildUntilTheChildHasEnded)
{
    Child child("/bin/sleep", {"sleep", "30"});
    const UniqueHandle process(OpenProcess(kQueryRights, FALSE, Pid(child.pid())));
    ASSERT_TRUE(process);
    EXPECT_EQ(QueryPath(process.get()).path, W(fs::canonical("/bin/sleep").string()));

    child.Kill();
    child.WaitUntilEnded();
    // A zombie is still a process that can be opened, but it has no image any more.
    const UniqueHandle zombie(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, Pid(child.pid())));
    EXPECT_TRUE(zombie);
    // Both the handle from before the end and the one opened on the zombie must give the same
    // error.
    for (HANDLE handle : {process.get(), zombie.get()}) {
        const Query query = QueryPath(handle);
        EXPECT_FALSE(query.ok);
        EXPECT_EQ(query.error, DWORD{ERROR_NOT_FOUND});
    }

    // Now the id itself is gone. The old handle still answers that there is no image, whereas
    // opening the id again is an invalid parameter.
    child.Reap();
    const Query query = QueryPath(process.get());
    EXPECT_FALSE(query.ok);
    EXPECT_EQ(query.error, DWORD{ERROR_NOT_FOUND});
    SetLastError(kNoError);
    EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, Pid(child.pid())), nullptr);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
}

// Makes the next process started on the machine take pid, if no other process starts first.
bool OfferNextPid(pid_t pid)
{
    std::FILE* lastPid = std::fopen("/proc/sys/kernel/ns_last_pid", "w");
    if (lastPid == nullptr)
        return false;
    const bool written = std::fprintf(lastPid, "%d", pid - 1) > 0;
    // The text is buffered and reaches the kernel when the file is closed, so it is the result of
    // fclose that tells a refusal. It stands first, so the file is closed even if the print
    // failed.
    return std::fclose(lastPid) == 0 && written;
}

// A handle belongs to the process it was opened on and not to the number. The first child ends, a
// second one with another program takes over its id, and the old handle must not name the second.
TEST_F(ProcessTest, HandleDoesNotNameTheNextProcessWithTheSameId)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to choose the id of the next process";
    // The second program has a path of its own. With the same program twice, a mix-up could not be
    // seen.
    const TempDir dir;
    const fs::path other = dir.CopyOfSleep("other");
    for (int attempt = 0; attempt < 20; ++attempt) {
        UniqueHandle process;
        pid_t pid = 0;
        {
            // At the end of this block the child is killed and reaped, which frees its id, while
            // the handle declared outside stays open.
            const Child first("/bin/sleep", {"sleep", "30"});
            pid = first.pid();
            process.reset(OpenProcess(kQueryRights, FALSE, Pid(pid)));
        }
        ASSERT_TRUE(process);
        if (!OfferNextPid(pid))
            GTEST_SKIP() << "cannot write /proc/sys/kernel/ns_last_pid";
        const Child second(other.string(), {"other", "30"});
        if (second.pid() != pid)
            continue; // another process took the id first
        // Shows first that the id really names the new process now. Without this the check of the
        // old handle would prove little.
        EXPECT_EQ(QueryPath(UniqueHandle(OpenProcess(kQueryRights, FALSE, Pid(pid))).get()).path,
                  W(other.string()));
        const Query query = QueryPath(process.get());
        EXPECT_FALSE(query.ok) << "named the new process: " << posix::Utf16ToUtf8(query.path);
        EXPECT_EQ(query.error, DWORD{ERROR_NOT_FOUND});
        return;
    }
    GTEST_SKIP() << "other processes kept taking the id";
}

// The snapshot reads a process from several /proc files; its id is given to a new process after the
// first one. The entry must not join the two: it is the first process's, or there is none.
struct EntryReuse
{
    pid_t pid = 0;
    // Not owned: it points to a child in the test's loop body, which has to outlive the snapshot.
    Child* first = nullptr;
    std::optional<Child> second;
    fs::path secondProgram;
    bool reused = false;
};
// The hook receives nothing but a process id, so it reaches its state through this pointer. It has
// to be set before the hook is installed.
EntryReuse* g_reuse = nullptr;

// Replaces the process while its entry is being read. It acts on the one id of interest and only
// once, so that a later call for the same id leaves the second child alone.
void ReuseBetweenReads(DWORD processId)
{
    EntryReuse& reuse = *g_reuse;
    if (processId != Pid(reuse.pid) || reuse.second)
        return;
    // Both steps are needed: a killed child keeps its id as a zombie until it is reaped.
    reuse.first->Kill();
    reuse.first->Reap();
    // Leaves second empty, which the test takes as a reason to skip.
    if (!OfferNextPid(reuse.pid))
        return;
    reuse.second.emplace(reuse.secondProgram.string(), std::vector<std::string>{"second", "30"});
    // False if another process on the machine got the id first. The test then tries again.
    reuse.reused = reuse.second->pid() == reuse.pid;
}

// Takes a snapshot during which the hook swaps the process behind one id. An entry that joined the
// two would show the second name for a process that was there under the first.
TEST_F(ProcessTest, SnapshotEntryNeverJoinsTwoProcessesThatHadTheSameId)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to choose the id of the next process";
    const TempDir dir;
    const fs::path firstProgram = dir.CopyOfSleep("first");
    const fs::path secondProgram = dir.CopyOfSleep("second");
    for (int attempt = 0; attempt < 20; ++attempt) {
        EntryReuse reuse;
        reuse.secondProgram = secondProgram;
        Child first(firstProgram.string(), {"first", "30"});
        reuse.pid = first.pid();
        reuse.first = &first;
        g_reuse = &reuse;
        posix::SetSnapshotEntryHook(&ReuseBetweenReads);
        const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        // Removed before anything else takes a snapshot, as the hook reads g_reuse, which is null
        // from the next line on.
        posix::SetSnapshotEntryHook(nullptr);
        g_reuse = nullptr;
        ASSERT_TRUE(snapshot);
        if (!reuse.second)
            GTEST_SKIP() << "cannot write /proc/sys/kernel/ns_last_pid";
        if (!reuse.reused)
            continue; // another process took the id first
        const std::optional<PROCESSENTRY32W> entry = FindInSnapshot(snapshot.get(), Pid(reuse.pid));
        // No entry is a valid outcome as well, since the first process ended while it was being
        // read.
        if (entry) {
            EXPECT_EQ(WString(entry->szExeFile), u"first") << "joined the new process's name";
        }
        // The new process itself, read whole.
        const std::optional<PROCESSENTRY32W> now = FindInNewSnapshot(Pid(reuse.pid));
        ASSERT_TRUE(now);
        EXPECT_EQ(WString(now->szExeFile), u"second");
        return;
    }
    GTEST_SKIP() << "other processes kept taking the id";
}

// Covers the idle id 0, an id that was just released, the largest positive id, and two values that
// turn negative as a signed id. Negative ids have a meaning of their own for calls such as kill,
// so they must not be passed on.
TEST_F(ProcessTest, IdThatNamesNoProcessIsAnInvalidParameter)
{
    pid_t reaped = 0;
    {
        // Leaving the block reaps the child, which is what releases its id.
        Child gone("/bin/true", {"true"});
        reaped = gone.pid();
    }
    for (const DWORD id : {DWORD{0}, Pid(reaped), DWORD{0x7FFFFFFF}, DWORD{0x80000000}, DWORD{0xFFFFFFFF}}) {
        SCOPED_TRACE(id);
        SetLastError(kNoError);
        EXPECT_EQ(OpenProcess(kQueryRights, FALSE, id), nullptr);
        EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
    }
}

// Linux opens /proc under a thread's id too, so the mere existence of the directory does not show
// that the id is a process.
TEST_F(ProcessTest, ThreadOfAProcessIsNotAProcess)
{
    std::atomic<pid_t> threadId{0};
    std::atomic<bool> stop{false};
    std::thread thread([&] {
        threadId = ::gettid();
        while (!stop)
            std::this_thread::yield();
    });
    // Waits until the thread has stored its id. Before that the value is 0, which would fail for
    // another reason.
    while (threadId == 0)
        std::this_thread::yield();
    SetLastError(kNoError);
    const HANDLE process = OpenProcess(kQueryRights, FALSE, Pid(threadId));
    // Kept in a variable, so that stopping and joining the thread cannot disturb the value under
    // test.
    const DWORD error = GetLastError();
    stop = true;
    thread.join();
    EXPECT_EQ(process, nullptr);
    EXPECT_EQ(error, DWORD{ERROR_INVALID_PARAMETER});
}

// The request is granted whole or refused whole: a query right together with the right to write
// memory is refused, although the query right alone would be granted. An empty request is granted.
TEST_F(ProcessTest, GrantsOnlyTheRightsItCanCheck)
{
    struct Case
    {
        DWORD access;
        bool granted;
    };
    const Case cases[] = {
        {0, true},
        {SYNCHRONIZE, true},
        {PROCESS_TERMINATE, true},
        {PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, true},
        {0x0010 /* PROCESS_VM_READ */, false},
        {PROCESS_QUERY_INFORMATION | 0x0020 /* PROCESS_VM_WRITE */, false},
        {0x001FFFFF /* PROCESS_ALL_ACCESS */, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.access);
        SetLastError(kNoError);
        const UniqueHandle process(OpenProcess(c.access, FALSE, Pid(::getpid())));
        EXPECT_EQ(static_cast<bool>(process), c.granted);
        if (!c.granted) {
            EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});
        }
    }
}

// The rights asked for when the handle was opened decide, not what the caller could do: this is
// the test's own process, and the query is still denied.
TEST_F(ProcessTest, QueryWithoutAQueryRightIsDenied)
{
    for (const DWORD access : {DWORD{PROCESS_TERMINATE}, DWORD{SYNCHRONIZE}}) {
        const UniqueHandle process(OpenProcess(access, FALSE, Pid(::getpid())));
        ASSERT_TRUE(process);
        const Query query = QueryPath(process.get());
        EXPECT_FALSE(query.ok);
        EXPECT_EQ(query.error, DWORD{ERROR_ACCESS_DENIED});
    }
}

// The size goes in as the capacity with the zero and comes out as the length without it. A failing
// call must leave both the size and the buffer untouched.
TEST_F(ProcessTest, QueryChecksItsArgumentsAndFailsWithoutWriting)
{
    const UniqueHandle process(OpenProcess(kQueryRights, FALSE, Pid(::getpid())));
    ASSERT_TRUE(process);
    const WString expected = W(ExeLinkOf(::getpid()));
    const auto length = static_cast<DWORD>(expected.size());

    struct Case
    {
        const char* what;
        DWORD flags;
        DWORD size;
        bool nullBuffer;
        bool nullSize;
        DWORD error; // 0: succeeds
    };
    // For a path of n units, n + 1 is just enough and n is one short. The native form is expected
    // to give the same path as the plain one.
    const Case cases[] = {
        {"room for the path and its zero", 0, length + 1, false, false, 0},
        {"native form", PROCESS_NAME_NATIVE, length + 1, false, false, 0},
        {"no room for the zero", 0, length, false, false, ERROR_INSUFFICIENT_BUFFER},
        {"size 0", 0, 0, false, false, ERROR_INSUFFICIENT_BUFFER},
        {"unknown flag", 2, length + 1, false, false, ERROR_INVALID_PARAMETER},
        {"null buffer", 0, length + 1, true, false, ERROR_INVALID_PARAMETER},
        {"null size", 0, length + 1, false, true, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Longer than any size passed in, so that writing past the stated capacity hits a '#' that
        // is checked later.
        std::vector<WCHAR> buffer(length + 8, u'#');
        DWORD size = c.size;
        SetLastError(kNoError);
        const BOOL ok = QueryFullProcessImageNameW(
            process.get(), c.flags, c.nullBuffer ? nullptr : buffer.data(), c.nullSize ? nullptr : &size);
        if (c.error == 0) {
            ASSERT_TRUE(ok);
            EXPECT_EQ(size, length);
            EXPECT_EQ(WString(buffer.data()), expected);
            // The zero stands at index length, so the unit after it is the first that must be
            // untouched.
            EXPECT_EQ(buffer[length + 1], u'#');
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(GetLastError(), c.error);
            EXPECT_EQ(size, c.size);
            EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](WCHAR unit) { return unit == u'#'; }));
        }
    }
}

// A snapshot handle is open but of the wrong kind, the second was valid until it was closed, and
// the rest never were handles. All of them must give the same error.
TEST_F(ProcessTest, QueryOnAnythingButAProcessHandleIsAnInvalidHandle)
{
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    HANDLE closed = OpenProcess(kQueryRights, FALSE, Pid(::getpid()));
    ASSERT_TRUE(CloseHandle(closed));
    int local = 0;
    for (HANDLE handle : {snapshot.get(), closed, HANDLE{nullptr}, INVALID_HANDLE_VALUE, HANDLE{&local}}) {
        const Query query = QueryPath(handle);
        EXPECT_FALSE(query.ok);
        EXPECT_EQ(query.error, DWORD{ERROR_INVALID_HANDLE});
    }
}

// Three directories of 100 characters exceed MAX_PATH, while each name alone stays within what
// file systems commonly allow.
TEST_F(ProcessTest, LongPathFailsWithInsufficientBufferAndFitsALargerOne)
{
    const TempDir dir;
    const std::string component(100, 'd');
    const fs::path program = dir.CopyOfSleep(fs::path(component) / component / component / "sleep");
    ASSERT_GT(program.string().size(), std::size_t{MAX_PATH});
    Child child(program.string(), {"sleep", "30"});
    const UniqueHandle process(OpenProcess(kQueryRights, FALSE, Pid(child.pid())));
    ASSERT_TRUE(process);

    // With too little room the call fails rather than returning the start of the path, which could
    // name another file.
    const Query cut = QueryPath(process.get(), MAX_PATH);
    EXPECT_FALSE(cut.ok);
    EXPECT_EQ(cut.error, DWORD{ERROR_INSUFFICIENT_BUFFER});
    const Query whole = QueryPath(process.get(), 1024);
    EXPECT_TRUE(whole.ok);
    EXPECT_EQ(whole.path, W(program.string()));
}

// The kernel adds " (deleted)" to the exe link once the file is gone. Neither the image path nor
// the snapshot name may show it.
TEST_F(ProcessTest, NonAsciiNameIsUtf16AndARemovedFileKeepsItsName)
{
    const TempDir dir;
    const fs::path program =
        dir.CopyOfSleep("плеер-\xF0\x9F\x8E\xB5"); // a 4-byte character: a surrogate pair
    Child child(program.string(), {"player", "30"});
    const UniqueHandle process(OpenProcess(kQueryRights, FALSE, Pid(child.pid())));
    ASSERT_TRUE(process);
    const WString expectedName = u"плеер-\U0001F3B5";
    // Five letters and a hyphen are one unit each and the last character takes two, which makes 8.
    ASSERT_EQ(expectedName.size(), 8u);

    for (const bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "after the file was removed" : "while the file is there");
        if (removed)
            fs::remove(program);
        const Query query = QueryPath(process.get());
        EXPECT_TRUE(query.ok) << query.error;
        EXPECT_EQ(query.path, W(program.string()));
        const std::optional<PROCESSENTRY32W> entry = FindInNewSnapshot(Pid(child.pid()));
        ASSERT_TRUE(entry);
        EXPECT_EQ(WString(entry->szExeFile), expectedName);
    }
}

// A name is data: a backslash, a colon, a newline or bytes that are not UTF-8 stay in it, both in the
// image path and in the snapshot, and two names that differ only in such bytes stay two names.
TEST_F(ProcessTest, NamesWithBackslashesColonsControlsAndNonUtf8BytesAreKeptWhole)
{
    const TempDir dir;
    const std::string names[] = {"x\\player", "C:player", "line\nbreak", "\xE9t\xE9", "\xE8t\xE8"};
    std::vector<WString> seen;
    for (const std::string& name : names) {
        SCOPED_TRACE(testing::PrintToString(name));
        const fs::path program = dir.CopyOfSleep(name);
        Child child(program.string(), {"sleep", "30"});
        const UniqueHandle process(OpenProcess(kQueryRights, FALSE, Pid(child.pid())));
        ASSERT_TRUE(process);
        const Query query = QueryPath(process.get());
        ASSERT_TRUE(query.ok) << query.error;
        EXPECT_EQ(posix::Utf16ToUtf8(query.path), program.string());
        EXPECT_EQ(WString(PathFindFileNameW(query.path.c_str())), W(name));
        const std::optional<PROCESSENTRY32W> entry = FindInNewSnapshot(Pid(child.pid()));
        ASSERT_TRUE(entry);
        EXPECT_EQ(posix::Utf16ToUtf8(entry->szExeFile), name);
        seen.push_back(entry->szExeFile);
    }
    // Sorting brings equal names together, since unique drops neighbours only. If nothing is
    // dropped, the names are all different, including the two that differ only in bytes that are
    // not UTF-8.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
}

// Runs body in a child process that has given up root for the user nobody, and returns what it reported.
std::string AsNobody(const std::function<std::string()>& body)
{
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return "pipe2 failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        constexpr uid_t kNobody = 65534;
        // The order matters: groups and group id go first, since the right to change them is lost
        // with the user id. If one step fails the body does not run, so it never runs with root's
        // rights.
        const std::string report = ::setgroups(0, nullptr) == 0 &&
                                           ::setresgid(kNobody, kNobody, kNobody) == 0 &&
                                           ::setresuid(kNobody, kNobody, kNobody) == 0
                                       ? body()
                                       : "cannot become nobody";
        // The child then leaves by _exit, so that destructors of the objects copied by the fork do
        // not run in it.
        [[maybe_unused]] const ssize_t written = ::write(channel[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string report;
    char chunk[512];
    // Reads until the child's end of the pipe is closed, so a report longer than one chunk is
    // collected whole. The child is waited for only after that, as it could otherwise block on a
    // full pipe.
    for (ssize_t got; (got = ::read(channel[0], chunk, sizeof chunk)) > 0;)
        report.append(chunk, static_cast<std::size_t>(got));
    ::close(channel[0]);
    ::waitpid(pid, nullptr, 0);
    return report;
}

// Turns the outcome into text, because it has to travel through the pipe. The handle is closed
// when the function returns.
std::string OpenResult(DWORD access, pid_t pid)
{
    SetLastError(kNoError);
    const UniqueHandle process(OpenProcess(access, FALSE, Pid(pid)));
    return process ? "opened" : "error " + std::to_string(GetLastError());
}

// The user nobody cannot read the exe links of root's processes, so their snapshot names must come
// from argv[0] or comm. Each child runs sleep under a different argv[0], which shows which source
// was used.
TEST_F(ProcessTest, UnprivilegedCallerIsRefusedAndFindsNamesInTheSnapshot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to start processes that a user without privileges may not open";
    // Longer than the name field of an entry. The expected name is its first 259 units, which
    // leaves one for the zero.
    const std::string longName(300, 'x');
    Child named("/bin/sleep", {"/opt/tools/player", "30"});
    Child longNamed("/bin/sleep", {"/opt/" + longName, "30"});
    // An empty argv[0] gives no name, so comm is next and the entry says "sleep".
    Child unnamed("/bin/sleep", {"", "30"});

    const std::string report = AsNobody([&] {
        std::string out = "terminate+query " + OpenResult(kQueryRights, named.pid());
        out += ", query " + OpenResult(PROCESS_QUERY_INFORMATION, named.pid());
        out += ", limited " + OpenResult(PROCESS_QUERY_LIMITED_INFORMATION, named.pid());
        out += ", terminate " + OpenResult(PROCESS_TERMINATE, named.pid());
        out += ", synchronize " + OpenResult(SYNCHRONIZE, named.pid());
        // The call to getpid runs in the forked child, so this is its own process, which it may
        // open with full query rights.
        out += ", own " + OpenResult(kQueryRights, ::getpid());
        for (const Child* child : {&named, &longNamed, &unnamed}) {
            const std::optional<PROCESSENTRY32W> entry = FindInNewSnapshot(Pid(child->pid()));
            out += ", name " + (entry ? posix::Utf16ToUtf8(entry->szExeFile) : "missing");
        }
        return out;
    });

    const std::string error = "error " + std::to_string(ERROR_ACCESS_DENIED);
    // One string holds all results in order, so a failure shows the whole picture at once.
    // Synchronize is the one right granted on root's process, and the process's own id opens.
    EXPECT_EQ(report, "terminate+query " + error + ", query " + error + ", limited " + error +
                          ", terminate " + error + ", synchronize opened, own opened, name player, name " +
                          longName.substr(0, MAX_PATH - 1) + ", name sleep");
}

// The snapshot

TEST_F(ProcessTest, SnapshotListsThisProcessAndItsChild)
{
    Child child("/bin/sleep", {"sleep", "30"});
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    ASSERT_TRUE(snapshot);

    const std::optional<PROCESSENTRY32W> self = FindInSnapshot(snapshot.get(), Pid(::getpid()));
    ASSERT_TRUE(self);
    EXPECT_EQ(WString(self->szExeFile), W(fs::path(ExeLinkOf(::getpid())).filename().string()));
    EXPECT_EQ(self->th32ParentProcessID, Pid(::getppid()));
    EXPECT_GE(self->cntThreads, 1u);

    const std::optional<PROCESSENTRY32W> sleeper = FindInSnapshot(snapshot.get(), Pid(child.pid()));
    ASSERT_TRUE(sleeper);
    EXPECT_EQ(WString(sleeper->szExeFile), u"sleep");
    EXPECT_EQ(sleeper->th32ParentProcessID, Pid(::getpid()));
    EXPECT_EQ(sleeper->cntThreads, 1u);
    EXPECT_EQ(sleeper->dwSize, sizeof(PROCESSENTRY32W));
    // These members have no meaning here and must read as 0 instead of holding leftovers.
    EXPECT_EQ(sleeper->cntUsage, 0u);
    EXPECT_EQ(sleeper->th32DefaultHeapID, 0u);
    EXPECT_EQ(sleeper->th32ModuleID, 0u);
    EXPECT_EQ(sleeper->dwFlags, 0u);
}

// A child started afterwards is missing from the old snapshot and present in a new one, so the
// list is collected when the snapshot is created and not while it is walked.
TEST_F(ProcessTest, SnapshotIsTheListAsItWasWhenTaken)
{
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    ASSERT_TRUE(snapshot);
    Child later("/bin/sleep", {"sleep", "30"});
    EXPECT_FALSE(FindInSnapshot(snapshot.get(), Pid(later.pid())));
    EXPECT_TRUE(FindInNewSnapshot(Pid(later.pid())));
}

// The expected values are the bases of the Windows priority classes: nice 0 gives 8 for normal, 5
// gives 6, 15 gives 4 for idle, -5 gives 10 and -15 gives 13 for high.
TEST_F(ProcessTest, SnapshotGivesTheWindowsBasePriorityOfTheNiceValue)
{
    struct Case
    {
        int nice;
        LONG basePriority;
    };
    for (const Case c : {Case{0, 8}, Case{5, 6}, Case{15, 4}, Case{-5, 10}, Case{-15, 13}}) {
        SCOPED_TRACE(c.nice);
        Child child("/bin/sleep", {"sleep", "30"}, c.nice);
        // A result of -1 can be a real nice value, so errno must be cleared first to tell it from
        // an error.
        errno = 0;
        // A user without privileges may not lower the nice value, so the negative rows are checked
        // only where the child really got them.
        if (::getpriority(PRIO_PROCESS, static_cast<id_t>(child.pid())) != c.nice || errno != 0)
            continue; // this user may not set that nice value
        const std::optional<PROCESSENTRY32W> entry = FindInNewSnapshot(Pid(child.pid()));
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->pcPriClassBase, c.basePriority);
    }
}

// Walks to the end, asks once more and then starts over. Asking again after the end must repeat
// the same error and not wrap round to the first entry.
TEST_F(ProcessTest, SnapshotEndsWithNoMoreFilesAndFirstStartsAgain)
{
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    ASSERT_TRUE(snapshot);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    ASSERT_TRUE(Process32FirstW(snapshot.get(), &entry));
    const DWORD first = entry.th32ProcessID;
    int count = 1;
    while (Process32NextW(snapshot.get(), &entry))
        ++count;
    EXPECT_EQ(GetLastError(), DWORD{ERROR_NO_MORE_FILES});
    EXPECT_GE(count, 2);
    SetLastError(kNoError);
    EXPECT_FALSE(Process32NextW(snapshot.get(), &entry));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_NO_MORE_FILES});
    ASSERT_TRUE(Process32FirstW(snapshot.get(), &entry));
    EXPECT_EQ(entry.th32ProcessID, first);
}

// The caller states the size of its structure in dwSize. Anything below 568 is refused by both
// calls, here 0, 4 and 564, and the entry is left as it was.
TEST_F(ProcessTest, EntrySmallerThanTheStructureIsABadLength)
{
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    ASSERT_TRUE(snapshot);
    for (const DWORD size : {DWORD{0}, DWORD{4}, DWORD{sizeof(PROCESSENTRY32W) - 4}}) {
        SCOPED_TRACE(size);
        PROCESSENTRY32W entry{};
        entry.dwSize = size;
        SetLastError(kNoError);
        EXPECT_FALSE(Process32FirstW(snapshot.get(), &entry));
        EXPECT_EQ(GetLastError(), DWORD{ERROR_BAD_LENGTH});
        EXPECT_FALSE(Process32NextW(snapshot.get(), &entry));
        EXPECT_EQ(GetLastError(), DWORD{ERROR_BAD_LENGTH});
        EXPECT_EQ(entry.th32ProcessID, 0u);
    }
}

// A caller may be built with a larger structure. The call accepts that, keeps the caller's dwSize
// of 632 and leaves the 64 bytes behind the known members alone.
TEST_F(ProcessTest, LargerEntryIsFilledWithinTheStructureOnly)
{
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    ASSERT_TRUE(snapshot);
    constexpr std::size_t kExtra = 64;
    // Raw bytes do not have the alignment of the structure by themselves, so it is asked for here.
    alignas(PROCESSENTRY32W) unsigned char bytes[sizeof(PROCESSENTRY32W) + kExtra];
    std::memset(bytes, 0xCD, sizeof bytes);
    auto* entry = reinterpret_cast<PROCESSENTRY32W*>(bytes);
    entry->dwSize = sizeof bytes;
    ASSERT_TRUE(Process32FirstW(snapshot.get(), entry));
    EXPECT_EQ(entry->dwSize, sizeof bytes);
    EXPECT_TRUE(std::all_of(bytes + sizeof(PROCESSENTRY32W), bytes + sizeof bytes,
                            [](unsigned char byte) { return byte == 0xCD; }));
}

// A process handle is open but of the wrong kind, so it is treated like one that was closed. A
// good handle with a null entry gives a different error, which keeps the two mistakes apart.
TEST_F(ProcessTest, EntriesNeedASnapshotHandleAndAnEntry)
{
    const UniqueHandle process(OpenProcess(kQueryRights, FALSE, Pid(::getpid())));
    HANDLE closed = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_TRUE(CloseHandle(closed));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    // The size is set correctly above, so nothing but the handle can be the cause of the failure.
    for (HANDLE handle : {process.get(), closed, HANDLE{nullptr}, INVALID_HANDLE_VALUE}) {
        SetLastError(kNoError);
        EXPECT_FALSE(Process32FirstW(handle, &entry));
        EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});
        EXPECT_FALSE(Process32NextW(handle, &entry));
        EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});
    }
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    EXPECT_FALSE(Process32FirstW(snapshot.get(), nullptr));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
}

// The handle is valid and simply has nothing to list, so the error says that the list has ended
// and not that the handle is bad.
TEST_F(ProcessTest, SnapshotWithoutTheProcessPartHasNoProcesses)
{
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD | TH32CS_SNAPMODULE, 0));
    ASSERT_TRUE(snapshot);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    EXPECT_FALSE(Process32FirstW(snapshot.get(), &entry));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_NO_MORE_FILES});
}

// Tests the choice of a name on plain strings, with no process needed. A missing exe link is
// nullopt, as for a process that may not be read.
TEST(SnapshotFileNameTest, PrefersTheExeLinkThenArgv0ThenComm)
{
    using namespace std::string_literals;
    struct Case
    {
        std::optional<std::string> exeLink;
        std::string cmdline;
        std::string comm;
        std::string expected;
    };
    // Only argv[0] up to the first zero counts, and of that the part after the last slash.
    // "/opt/dir/" leaves nothing there, so comm is used. Comm is taken as it is: "kworker/0:1H"
    // keeps its slash. The s suffix keeps the zero bytes in the literals.
    const Case cases[] = {
        {"/usr/bin/python3.11", "python3\0script.py\0"s, "python3", "python3.11"},
        {std::nullopt, "/usr/lib/firefox/firefox\0-contentproc\0"s, "Web Content", "firefox"},
        {std::nullopt, "player\0"s, "player", "player"},
        {std::nullopt, "sshd: admin [priv]\0"s, "sshd", "sshd: admin [priv]"},
        {std::nullopt, "/opt/dir/\0"s, "worker", "worker"},
        {std::nullopt, "", "kworker/0:1H", "kworker/0:1H"},
        {std::nullopt, "\0--flag\0"s, "sleep", "sleep"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(posix::SnapshotFileName(c.exeLink, c.cmdline, c.comm), c.expected) << c.cmdline;
}

// CloseHandle and the handle table

TEST_F(ProcessTest, ClosingTwiceOrClosingGarbageFailsWithInvalidHandle)
{
    const std::size_t before = posix::OpenHandleCount();
    // Plain handles, as a UniqueHandle would close them once more at the end.
    HANDLE process = OpenProcess(kQueryRights, FALSE, Pid(::getpid()));
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(process, nullptr);
    ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
    EXPECT_EQ(posix::OpenHandleCount(), before + 2);
    for (HANDLE handle : {process, snapshot}) {
        EXPECT_TRUE(CloseHandle(handle));
        SetLastError(kNoError);
        EXPECT_FALSE(CloseHandle(handle));
        EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});
    }
    int local = 0;
    for (HANDLE garbage : {HANDLE{nullptr}, INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(1),
                           reinterpret_cast<HANDLE>(0x10000), HANDLE{&local}}) {
        SetLastError(kNoError);
        EXPECT_FALSE(CloseHandle(garbage));
        EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});
    }
    EXPECT_EQ(posix::OpenHandleCount(), before);
}

// If a value were used again, code that still holds a closed handle would reach the newer object.
// The last two checks show this: closing the old value fails, and the second handle still works.
TEST_F(ProcessTest, ClosedHandleValueIsNotHandedOutAgain)
{
    HANDLE first = OpenProcess(kQueryRights, FALSE, Pid(::getpid()));
    ASSERT_TRUE(CloseHandle(first));
    const UniqueHandle second(OpenProcess(kQueryRights, FALSE, Pid(::getpid())));
    ASSERT_TRUE(second);
    EXPECT_NE(second.get(), first);
    EXPECT_FALSE(CloseHandle(first));
    EXPECT_TRUE(QueryPath(second.get()).ok);
}

// Each open process handle costs exactly one descriptor, so 32 handles raise the count by 32, and
// closing them brings it back.
TEST_F(ProcessTest, ClosingAProcessHandleReleasesItsDescriptor)
{
    const std::size_t before = OpenDescriptorCount();
    {
        std::vector<UniqueHandle> handles;
        for (int i = 0; i < 32; ++i)
            handles.emplace_back(OpenProcess(kQueryRights, FALSE, Pid(::getpid())));
        EXPECT_EQ(OpenDescriptorCount(), before + 32);
    }
    EXPECT_EQ(OpenDescriptorCount(), before);
}

// Eight threads open, query and close handles of their own 50 times each, and then all try to
// close one shared handle. Threads only count failures, and the results are judged after they have
// ended.
TEST_F(ProcessTest, HandlesAreOpenedUsedAndClosedFromManyThreads)
{
    constexpr int kThreads = 8;
    std::atomic<int> failures{0};
    std::atomic<int> closedTwice{0};
    std::vector<std::thread> threads;
    // Must not be a UniqueHandle, since one of the threads closes it.
    HANDLE shared = OpenProcess(kQueryRights, FALSE, Pid(::getpid()));
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                const UniqueHandle process(OpenProcess(kQueryRights, FALSE, Pid(::getpid())));
                if (!process || !QueryPath(process.get()).ok)
                    ++failures;
            }
            // Exactly one of the eight calls may succeed, so finding the handle and removing it
            // has to be a single step in the table.
            if (CloseHandle(shared))
                ++closedTwice;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(closedTwice, 1) << "exactly one thread closes the shared handle";
}

// The seam for tests of code built on these functions

TEST_F(ProcessTest, InstalledFunctionsReplaceTheRealOnesAndCountEveryCall)
{
    Child child("/bin/sleep", {"sleep", "30"});
    {
        posix::ScopedProcessFunctions refuseOpens({
            .openProcess = [](DWORD, BOOL, DWORD) -> HANDLE {
                SetLastError(ERROR_ACCESS_DENIED);
                return nullptr;
            },
        });
        EXPECT_EQ(refuseOpens.Calls().Total(), 0);
        EXPECT_EQ(OpenProcess(kQueryRights, FALSE, Pid(child.pid())), nullptr);
        EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});
        EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, Pid(child.pid())), nullptr);
        // The members left empty keep the real behaviour: the refused process is still in the snapshot.
        const std::optional<PROCESSENTRY32W> entry = FindInNewSnapshot(Pid(child.pid()));
        ASSERT_TRUE(entry);
        EXPECT_EQ(WString(entry->szExeFile), u"sleep");
        // Two opens were refused, and FindInNewSnapshot took one snapshot and made one first call.
        // The number of next calls depends on how many processes the machine runs, so only a
        // minimum is given.
        const posix::ProcessFunctionCalls calls = refuseOpens.Calls();
        EXPECT_EQ(calls.openProcess, 2);
        EXPECT_EQ(calls.queryFullProcessImageName, 0);
        EXPECT_EQ(calls.createToolhelp32Snapshot, 1);
        EXPECT_EQ(calls.process32First, 1);
        EXPECT_GE(calls.process32Next, 1);
    }
    const UniqueHandle process(OpenProcess(kQueryRights, FALSE, Pid(child.pid())));
    EXPECT_TRUE(process) << "the real function is back once the scope has gone";
}

// Two scopes are alive at once and the inner one decides. When it ends, the outer one is in force
// again, not the plain functions.
TEST_F(ProcessTest, InstalledFunctionsCanPassThroughToTheRealOnesAndNest)
{
    // Fetched before any scope is installed. The table holds the real functions, so a replacement
    // can hand a call on to them.
    const posix::ProcessFunctions real = posix::RealProcessFunctions();
    posix::ScopedProcessFunctions outer({.openProcess = real.openProcess});
    {
        posix::ScopedProcessFunctions failQueries({
            .queryFullProcessImageName = [](HANDLE, DWORD, LPWSTR, PDWORD) -> BOOL {
                SetLastError(ERROR_ACCESS_DENIED);
                return FALSE;
            },
        });
        // The inner scope has no openProcess of its own, so this opens a real handle, and the call
        // is counted by the inner scope.
        const UniqueHandle process(OpenProcess(kQueryRights, FALSE, Pid(::getpid())));
        ASSERT_TRUE(process);
        const Query query = QueryPath(process.get());
        EXPECT_FALSE(query.ok);
        EXPECT_EQ(query.error, DWORD{ERROR_ACCESS_DENIED});
        EXPECT_EQ(failQueries.Calls().openProcess, 1);
        EXPECT_EQ(failQueries.Calls().queryFullProcessImageName, 1);
    }
    const UniqueHandle process(OpenProcess(kQueryRights, FALSE, Pid(::getpid())));
    EXPECT_TRUE(QueryPath(process.get()).ok);
    // Of the two opens and two queries in this test, the outer scope counts only those made after
    // the inner one ended, one of each.
    EXPECT_EQ(outer.Calls().openProcess, 1) << "calls under the inner scope are counted there";
    EXPECT_EQ(outer.Calls().queryFullProcessImageName, 1);
}

// Text

TEST(TextTest, Utf8BecomesUtf16WithEachIllFormedByteAsALoneSurrogate)
{
    using namespace std::string_literals;
    struct Case
    {
        const char* what;
        std::string utf8;
        WString utf16;
    };
    // In "\xE2\x82\xC3\xA9" the first byte asks for two more, but 0xC3 does not continue a
    // sequence. So 0xE2 and 0x82 are escaped singly, and decoding starts afresh at 0xC3 and yields
    // U+00E9. Literals are split before "A" because a hexadecimal escape would otherwise take that
    // letter as a digit.
    const Case cases[] = {
        {"empty", "", u""},
        {"ASCII", "/usr/bin/sleep", u"/usr/bin/sleep"},
        {"a zero byte is kept", "a\0b"s, u"a\0b"s},
        {"2 bytes", "caf\xC3\xA9", u"caf\u00E9"},
        {"3 bytes", "\xE2\x82\xAC 5", u"\u20AC 5"},
        {"4 bytes, a surrogate pair", "\xF0\x9F\x8E\xB5", u"\U0001F3B5"},
        {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"stray continuation byte", "a\x80z", u"a\xDC80z"},
        {"bytes that never start a sequence", "\xC0\xC1\xF5\xFF", u"\xDCC0\xDCC1\xDCF5\xDCFF"},
        {"overlong 2 bytes", "\xC0\xAF", u"\xDCC0\xDCAF"},
        {"overlong 3 bytes", "\xE0\x80\xAF", u"\xDCE0\xDC80\xDCAF"},
        {"encoded surrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
        {"2-byte sequence cut at the end", "ok\xC3", u"ok\xDCC3"},
        {"3-byte sequence cut at the end", "\xE2\x82", u"\xDCE2\xDC82"},
        {"4-byte sequence cut before ASCII",
         "\xF0\x9F\x8E"
         "A",
         u"\xDCF0\xDC9F\xDC8E"
         u"A"},
        {"cut sequence before a whole one", "\xE2\x82\xC3\xA9", u"\xDCE2\xDC82\u00E9"},
        {"Latin-1, not UTF-8", "\xE9t\xE9", u"\xDCE9t\xDCE9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(posix::Utf8ToUtf16(c.utf8), c.utf16) << c.what;
}

// Units from 0xDC80 to 0xDCFF turn back into the single byte they stand for. Any other surrogate
// without a partner has no byte to go back to and becomes U+FFFD, which is EF BF BD.
TEST(TextTest, Utf16BecomesUtf8WithEscapedBytesBackAndReplacementsForOtherUnpairedSurrogates)
{
    struct Case
    {
        const char* what;
        WString utf16;
        std::string utf8;
    };
    // With two high surrogates before a low one, the first is replaced and the second still forms
    // its pair. The units 0xDC7F and 0xDD00 mark both edges of the escape range. After a complete
    // pair, 0xDCE9 is an escape again.
    const Case cases[] = {
        {"ASCII and 2, 3, 4 bytes", u"a\u00E9\u20AC\U0001F3B5", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"},
        {"high surrogate alone at the end", WString(u"x") + WCHAR(0xD83C), "x\xEF\xBF\xBD"},
        {"low surrogate alone", WString(1, WCHAR(0xDFB5)) + u"y", "\xEF\xBF\xBDy"},
        {"two high surrogates, then a low one", WString{WCHAR(0xD83C), WCHAR(0xD83C), WCHAR(0xDFB5)},
         "\xEF\xBF\xBD\xF0\x9F\x8E\xB5"},
        {"escaped bytes", WString{WCHAR(0xDC80), u'a', WCHAR(0xDCFF)},
         "\x80"
         "a\xFF"},
        {"just outside the escapes", WString{WCHAR(0xDC7F), WCHAR(0xDD00)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a pair, then an escaped byte", WString{WCHAR(0xD83C), WCHAR(0xDFB5), WCHAR(0xDCE9)},
         "\xF0\x9F\x8E\xB5\xE9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(posix::Utf16ToUtf8(c.utf16), c.utf8) << c.what;
}

// Names are bytes on Linux: two programs whose names differ in bytes that are not UTF-8 must not share
// one name, or restoring one would restore the other.
TEST(TextTest, EveryByteStringSurvivesBothConversions)
{
    // Holds all 65536 strings of two bytes, which covers every lead byte with every follower, and
    // then longer mixed ones.
    std::vector<std::string> inputs;
    for (int first = 0; first < 256; ++first) {
        for (int second = 0; second < 256; ++second)
            inputs.push_back({static_cast<char>(first), static_cast<char>(second)});
    }
    // A fixed start value makes the sequence the same in each run, so a failure can be repeated.
    // The unsigned multiplication wraps round by definition.
    std::uint32_t state = 12345;
    for (int n = 0; n < 20000; ++n) {
        // Lengths run from 1 to 12, enough for several sequences in a row and for one cut off at
        // the end.
        std::string bytes(1 + n % 12, '\0');
        for (char& byte : bytes) {
            state = state * 1664525u + 1013904223u;
            // Mostly bytes that start or continue sequences, so that well-formed and ill-formed mix.
            byte = static_cast<char>((state >> 24) | ((state >> 8) & 1 ? 0x80 : 0));
        }
        inputs.push_back(bytes);
    }
    for (const std::string& bytes : inputs) {
        const WString text = posix::Utf8ToUtf16(bytes);
        ASSERT_EQ(posix::Utf16ToUtf8(text), bytes) << testing::PrintToString(bytes);
        // A U+FFFD would mean that a byte was replaced and could no longer be recovered.
        ASSERT_EQ(text.find(u'\uFFFD'), WString::npos) << testing::PrintToString(bytes);
    }
    EXPECT_NE(posix::Utf8ToUtf16("\xE9t\xE9"), posix::Utf8ToUtf16("\xE8t\xE8"));
}

// Puts all code points from 1 up, apart from the surrogates, into one string and converts it there
// and back.
TEST(TextTest, EveryCodePointSurvivesBothConversions)
{
    WString all;
    for (char32_t code = 1; code <= 0x10FFFF; ++code) {
        if (code >= 0xD800 && code <= 0xDFFF)
            continue;
        if (code < 0x10000) {
            all.push_back(static_cast<WCHAR>(code));
        } else {
            // For U+1F3B5 the rest after subtracting 0x10000 is 0xF3B5. Its upper part 0x3C gives
            // 0xD83C and its lower ten bits 0x3B5 give 0xDFB5.
            all.push_back(static_cast<WCHAR>(0xD800 + ((code - 0x10000) >> 10)));
            all.push_back(static_cast<WCHAR>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        }
    }
    const std::string utf8 = posix::Utf16ToUtf8(all);
    // 0x7F code points take 1 byte as 0 is left out, 0x780 take 2, the rest of the BMP without the
    // 0x800 surrogates takes 3, and the 0x100000 above it take 4.
    EXPECT_EQ(utf8.size(), 0x7Fu + 2 * 0x780u + 3 * (0x10000u - 0x800u - 0x800u) + 4 * 0x100000u);
    // Compared inside EXPECT_TRUE, so that a failure does not print two strings of over two
    // million units.
    EXPECT_TRUE(posix::Utf8ToUtf16(utf8) == all);
}

// The capacity includes the zero, and the result is the number of units copied without it. With
// capacity 0 there is no room even for the zero, so nothing is written.
TEST(TextTest, CopyCutNeverWritesPastTheBufferNorSplitsASurrogatePair)
{
    struct Case
    {
        const char* what;
        WString text;
        std::size_t capacity;
        WString expected; // empty with capacity 0: nothing written
    };
    const WString pair = u"ab\U0001F3B5";
    // For the last row three units would fit before the zero, but the third is the first half of a
    // pair. It is left out, so "ab" and a result of 2 remain.
    const Case cases[] = {
        {"fits", u"sleep", 8, u"sleep"},
        {"fits exactly with its zero", u"sleep", 6, u"sleep"},
        {"cut", u"sleep", 4, u"sle"},
        {"room for the zero only", u"sleep", 1, u""},
        {"no room at all", u"sleep", 0, u""},
        {"pair fits", pair, 5, pair},
        {"pair would be split", pair, 4, u"ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Four units more than the function is told of, to catch writing past the end.
        std::vector<WCHAR> buffer(c.capacity + 4, u'#');
        const std::size_t copied = posix::CopyCut(c.text, buffer.data(), c.capacity);
        EXPECT_EQ(copied, c.expected.size());
        if (c.capacity > 0) {
            EXPECT_EQ(WString(buffer.data()), c.expected);
        }
        // With a capacity there is at least the zero, so one unit more than was copied may have
        // changed. Everything after that must still be '#'.
        const std::size_t used = c.capacity > 0 ? copied + 1 : 0;
        EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(used), buffer.end(),
                                [](WCHAR unit) { return unit == u'#'; }));
    }
}

// The result points into the string passed in and is not a copy, so the table gives offsets and
// pointers are compared.
TEST(TextTest, PathFindFileNameWFindsTheLastComponentAfterASlashOnly)
{
    struct Case
    {
        const char16_t* path;
        std::size_t offset; // where the file name starts
    };
    // In "/usr/bin/" nothing follows the last slash, so the slash before it counts and the result
    // is "bin/" at offset 5. When there are only separators after the start, as in "dir//", the
    // whole string is the name.
    const Case cases[] = {
        {u"/usr/bin/sleep", 9},
        {u"sleep", 0},
        {u"", 0},
        {u"/opt/x\\player", 5},    // a backslash is part of the name
        {u"/opt/C:player", 5},     // and so is a colon
        {u"C:\\dir\\name.exe", 0}, // a Windows path is one name here
        {u"/usr/bin/", 5},         // a trailing separator: the last component with it
        {u"dir//", 0},             // separators only after the name
        {u"a//b", 3},              // repeated separators
        {u"/", 0},                 // only a root: the whole path
        {u"//", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(posix::Utf16ToUtf8(c.path));
        EXPECT_EQ(PathFindFileNameW(c.path), c.path + c.offset);
    }
    // The cast picks the overload for constant strings, as a bare nullptr would fit both.
    EXPECT_EQ(PathFindFileNameW(static_cast<LPCWSTR>(nullptr)), nullptr);
    WCHAR writable[] = u"/tmp/file.txt";
    // The overload for writable strings returns a writable pointer into the same buffer.
    WCHAR* name = PathFindFileNameW(writable);
    EXPECT_EQ(name, writable + 5);
}

// A source that does not fit is not cut: the call fails and leaves an empty string, so half a name
// is never used. Where the destination is null or its size is 0, nothing is written at all.
TEST(TextTest, WcscpySCopiesOrEmptiesTheDestinationAndNeverOverflows)
{
    struct Case
    {
        const char* what;
        const WCHAR* source;
        rsize_t size;
        bool nullDestination;
        errno_t result;
        WString expected; // what dest holds afterwards
        bool written;     // whether dest[0] was written at all
    };
    const Case cases[] = {
        {"fits", u"sleep", 8, false, 0, u"sleep", true},
        {"fits exactly with its zero", u"sleep", 6, false, 0, u"sleep", true},
        {"empty source", u"", 1, false, 0, u"", true},
        {"one unit short", u"sleep", 5, false, ERANGE, u"", true},
        {"null source", nullptr, 8, false, EINVAL, u"", true},
        {"size 0", u"sleep", 0, false, EINVAL, u"", false},
        {"null destination", u"sleep", 8, true, EINVAL, u"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Larger than any size in the table, so the units behind the stated size can be checked as
        // well.
        WCHAR dest[16];
        std::fill(std::begin(dest), std::end(dest), u'#');
        errno = 0;
        EXPECT_EQ(wcscpy_s(c.nullDestination ? nullptr : dest, c.size, c.source), c.result);
        // The code is returned and also stored in errno. On success errno keeps the 0 set before
        // the call.
        EXPECT_EQ(errno, c.result);
        if (c.written) {
            EXPECT_EQ(WString(dest), c.expected);
        } else {
            EXPECT_EQ(dest[0], u'#');
        }
        // A successful copy of "sleep" uses 6 units with its zero. A failed one uses 1 if the
        // destination was emptied, else 0.
        const std::size_t used = c.result == 0 ? c.expected.size() + 1 : (c.written ? 1 : 0);
        EXPECT_TRUE(std::all_of(dest + used, std::end(dest), [](WCHAR unit) { return unit == u'#'; }));
    }
}

// Comparison functions promise only the sign of their result, so the tests compare nothing more.
int Sign(int value)
{
    return (value > 0) - (value < 0);
}

// As the C run time in the "C" locale: only A to Z fold (Wine's and Windows' _wcsicmp answer the same).
TEST(TextTest, WcsicmpComparesLowerCasedUnits)
{
    struct Case
    {
        const char16_t* a;
        const char16_t* b;
        int sign;
    };
    const Case cases[] = {
        {u"Veltrane.EXE", u"veltrane.exe", 0},
        {u"abc", u"ABD", -1},
        {u"abcd", u"ABC", 1},
        {u"", u"", 0},
        {u"", u"a", -1},
        {u"A", u"_", 1}, // by lower case: 'a' (0x61) is after '_' (0x5F), 'A' (0x41) is not
        {u"\u00C9COLE", u"\u00E9cole", -1},               // Latin-1: 0xC9 is before 0xE9
        {u"\u0152UVRE \u0178", u"\u0153uvre \u00FF", -1}, // Latin Extended-A
        {u"\u03A3\u039F\u03A6\u0399\u0391", u"\u03C3\u03BF\u03C6\u03B9\u03B1", -1},             // Greek
        {u"\u041F\u0420\u0418\u0412\u0415\u0422", u"\u043F\u0440\u0438\u0432\u0435\u0442", -1}, // Cyrillic
        {u"\uFF21\uFF22", u"\uFF41\uFF42", -1},                                                 // fullwidth
        {u"\u00DF", u"ss", 1},              // no folding into two letters
        {u"\U00010400", u"\U00010428", -1}, // outside the BMP: left as it is
        {u"1+2", u"1+2", 0},
    };
    // Each pair is also compared the other way round and must give the opposite sign, since
    // sorting relies on that.
    for (const Case& c : cases) {
        SCOPED_TRACE(posix::Utf16ToUtf8(c.a) + " / " + posix::Utf16ToUtf8(c.b));
        EXPECT_EQ(Sign(_wcsicmp(c.a, c.b)), c.sign);
        EXPECT_EQ(Sign(_wcsicmp(c.b, c.a)), -c.sign);
    }
    errno = 0;
    // INT_MAX marks a null argument, but it is positive like an ordinary result, so errno is what
    // tells the two apart.
    EXPECT_EQ(_wcsicmp(nullptr, u"a"), INT_MAX);
    EXPECT_EQ(errno, EINVAL);
}

// LowerCase maps letters of the whole BMP, unlike _wcsicmp above, which folds A to Z alone. The C
// library's table for C.UTF-8 serves as the reference.
TEST(TextTest, LowerCaseAgreesWithTheCLibraryForTheWholeBmp)
{
    // A locale object of its own, passed to each call, so the locale of the test program stays as
    // it is.
    const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (utf8 == locale_t{})
        GTEST_SKIP() << "no C.UTF-8 locale";
    int differences = 0;
    for (char32_t code = 0; code < 0x10000; ++code) {
        // Surrogates are not characters, so the library is not asked about them and they have to
        // come back unchanged.
        const char32_t expected = code >= 0xD800 && code <= 0xDFFF
                                      ? code
                                      : static_cast<char32_t>(::towlower_l(static_cast<wint_t>(code), utf8));
        // Each mismatch raises the count, but only the first ten are printed, so one wrong range
        // does not flood the output.
        if (posix::LowerCase(static_cast<WCHAR>(code)) != expected && ++differences <= 10)
            ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(code) << " gives "
                          << static_cast<unsigned>(posix::LowerCase(static_cast<WCHAR>(code)))
                          << ", C library " << static_cast<unsigned>(expected);
    }
    ::freelocale(utf8);
    EXPECT_EQ(differences, 0);
}

} // namespace
