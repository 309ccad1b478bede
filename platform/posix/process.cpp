#include "platform/posix/process.h"
#include "platform/posix/handles.h"
#include "platform/posix/text.h"
#include "platform/posix/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr DWORD kQueryRights = PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION;
constexpr DWORD kGrantableRights = PROCESS_TERMINATE | kQueryRights | SYNCHRONIZE;

using posix::UniqueFd;

struct ProcessObject final : posix::HandleObject
{
    ProcessObject(UniqueFd fd, pid_t id, DWORD rights) : pidfd(std::move(fd)), pid(id), access(rights) {}

    const UniqueFd pidfd;
    const pid_t pid;
    const DWORD access;
};

struct SnapshotEntry
{
    DWORD processId;
    DWORD parentProcessId;
    DWORD threads;
    LONG basePriority;
    WString fileName;
};

struct SnapshotObject final : posix::HandleObject
{
    explicit SnapshotObject(std::vector<SnapshotEntry> list) : entries(std::move(list)) {}

    const std::vector<SnapshotEntry> entries;
    std::mutex mutex;
    std::size_t next = 0; // guarded by mutex
};

int PidfdOpen(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u));
}

// 0 when we may signal the process, else errno: EPERM for a process that is not ours, ESRCH once it is
// gone (reaped; a zombie still counts as there).
int SignalCheck(const UniqueFd& pidfd)
{
    return ::syscall(SYS_pidfd_send_signal, pidfd.get(), 0, nullptr, 0u) == 0 ? 0 : errno;
}

bool StillThere(const UniqueFd& pidfd)
{
    return SignalCheck(pidfd) != ESRCH;
}

std::string ProcPath(pid_t pid, const char* leaf)
{
    return "/proc/" + std::to_string(pid) + "/" + leaf;
}

// The target of a symbolic link (relative to the directory dir, or AT_FDCWD), or nothing with errno set.
std::optional<std::string> ReadLink(const std::string& path, int dir = AT_FDCWD)
{
    std::string target(256, '\0');
    for (;;) {
        const ssize_t length = ::readlinkat(dir, path.c_str(), target.data(), target.size());
        if (length < 0)
            return std::nullopt;
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// The exe link of a process, without the mark the kernel adds once the file was removed or replaced
// (as when a package upgrade ran while the program did): the program is still the one of that path.
std::optional<std::string> ReadExeLink(pid_t pid, int dir = AT_FDCWD)
{
    std::optional<std::string> link = dir == AT_FDCWD ? ReadLink(ProcPath(pid, "exe")) : ReadLink("exe", dir);
    constexpr std::string_view kDeleted = " (deleted)";
    if (link && link->ends_with(kDeleted)) {
        const int readError = errno;
        struct stat status;
        if (::lstat(link->c_str(), &status) != 0)
            link->resize(link->size() - kDeleted.size());
        errno = readError;
    }
    return link;
}

// A whole small file of /proc (relative to the directory dir), or nothing when it cannot be read.
std::optional<std::string> ReadProcFile(const std::string& path, int dir = AT_FDCWD)
{
    const UniqueFd fd(::openat(dir, path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    std::string content;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (got == 0)
            return content;
        content.append(chunk, static_cast<std::size_t>(got));
    }
}

// Windows base priorities of its priority classes: idle 4, below normal 6, normal 8, above normal 10,
// high 13, real time 24; the nice values are split among them.
LONG BasePriority(long nice, long policy)
{
    if (policy == SCHED_FIFO || policy == SCHED_RR)
        return 24;
    if (policy == SCHED_IDLE || nice > 10)
        return 4;
    if (nice > 0)
        return 6;
    if (nice == 0)
        return 8;
    return nice > -11 ? 10 : 13;
}

std::atomic<void (*)(DWORD)> g_entryHook{nullptr};

// One process as /proc/PID shows it now; nothing when it has gone meanwhile. Every file is read through
// one descriptor of the process's directory, which keeps naming that process: once it has ended the
// reads fail, even when its id was given to another process in between.
std::optional<SnapshotEntry> ReadEntry(pid_t pid)
{
    const UniqueFd dir(::open(("/proc/" + std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return std::nullopt;
    const std::optional<std::string> stat = ReadProcFile("stat", dir.get());
    if (!stat)
        return std::nullopt;
    if (const auto hook = g_entryHook.load())
        hook(static_cast<DWORD>(pid));
    const std::optional<posix::ProcStat> fields = posix::ParseProcStat(*stat);
    if (!fields)
        return std::nullopt;

    const std::optional<std::string> exeLink = ReadExeLink(pid, dir.get());
    const std::string cmdline = exeLink ? std::string() : ReadProcFile("cmdline", dir.get()).value_or("");
    // Ended while it was read: what was read may be less than the process had; leave it out.
    struct stat status;
    if (::fstatat(dir.get(), "stat", &status, 0) != 0)
        return std::nullopt;
    return SnapshotEntry{
        .processId = static_cast<DWORD>(pid),
        .parentProcessId = static_cast<DWORD>(fields->parentProcessId),
        .threads = static_cast<DWORD>(fields->threads),
        .basePriority = BasePriority(fields->nice, fields->policy),
        .fileName = posix::Utf8ToUtf16(posix::SnapshotFileName(exeLink, cmdline, fields->comm)),
    };
}

DWORD ErrorOfPidfdOpen(int error)
{
    switch (error) {
    case ESRCH:
    case EINVAL:
    case ENOENT: // a thread that is not the main thread of its process, on recent kernels
        return ERROR_INVALID_PARAMETER;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSYS:
        return ERROR_CALL_NOT_IMPLEMENTED;
    default:
        return ERROR_ACCESS_DENIED;
    }
}

HANDLE Fail(DWORD error)
{
    SetLastError(error);
    return nullptr;
}

BOOL FailBool(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

HANDLE RealOpenProcess(DWORD access, BOOL /*inherit: pidfds are always close-on-exec*/, DWORD processId)
{
    if (processId == 0 || processId > static_cast<DWORD>(INT_MAX))
        return Fail(ERROR_INVALID_PARAMETER);
    const auto pid = static_cast<pid_t>(processId);
    UniqueFd pidfd(PidfdOpen(pid));
    if (!pidfd)
        return Fail(ErrorOfPidfdOpen(errno));
    if ((access & ~kGrantableRights) != 0)
        return Fail(ERROR_ACCESS_DENIED);
    if ((access & PROCESS_TERMINATE) != 0) {
        const int error = SignalCheck(pidfd);
        if (error == ESRCH)
            return Fail(ERROR_INVALID_PARAMETER);
        if (error != 0)
            return Fail(ERROR_ACCESS_DENIED);
    }
    // A process without an exe link (a kernel thread, a zombie) may still be queried: the query fails.
    if ((access & kQueryRights) != 0 && !ReadLink(ProcPath(pid, "exe")) &&
        (errno == EACCES || errno == EPERM))
        return Fail(ERROR_ACCESS_DENIED);
    // The checks read /proc by id; they were about the process of the pidfd only if it is still there.
    if (!StillThere(pidfd))
        return Fail(ERROR_INVALID_PARAMETER);
    return posix::InsertHandle(std::make_shared<ProcessObject>(std::move(pidfd), pid, access));
}

BOOL RealQueryFullProcessImageName(HANDLE process, DWORD flags, LPWSTR exeName, PDWORD size)
{
    if (exeName == nullptr || size == nullptr || (flags & ~DWORD{PROCESS_NAME_NATIVE}) != 0)
        return FailBool(ERROR_INVALID_PARAMETER);
    const std::shared_ptr<ProcessObject> object = posix::LookupHandleAs<ProcessObject>(process);
    if (!object)
        return FailBool(ERROR_INVALID_HANDLE);
    if ((object->access & kQueryRights) == 0)
        return FailBool(ERROR_ACCESS_DENIED);
    const std::optional<std::string> link = ReadExeLink(object->pid);
    const int readError = errno;
    // Checked after the read: once the process is gone its id may name another one.
    if (!StillThere(object->pidfd))
        return FailBool(ERROR_NOT_FOUND);
    if (!link)
        return FailBool(readError == EACCES || readError == EPERM ? ERROR_ACCESS_DENIED : ERROR_NOT_FOUND);
    const WString path = posix::Utf8ToUtf16(*link);
    if (path.size() >= *size)
        return FailBool(ERROR_INSUFFICIENT_BUFFER);
    std::copy(path.begin(), path.end(), exeName);
    exeName[path.size()] = 0;
    *size = static_cast<DWORD>(path.size());
    return TRUE;
}

HANDLE RealCreateToolhelp32Snapshot(DWORD flags, DWORD /*processId: only used for modules and heaps*/)
{
    std::vector<SnapshotEntry> entries;
    if ((flags & TH32CS_SNAPPROCESS) != 0) {
        const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
        if (!proc) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        while (const dirent* item = ::readdir(proc.get())) {
            const std::string_view name = item->d_name;
            if (name.empty() ||
                !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            const long pid = std::strtol(item->d_name, nullptr, 10);
            if (pid <= 0 || pid > INT_MAX)
                continue;
            if (std::optional<SnapshotEntry> entry = ReadEntry(static_cast<pid_t>(pid)))
                entries.push_back(std::move(*entry));
        }
    }
    return posix::InsertHandle(std::make_shared<SnapshotObject>(std::move(entries)));
}

BOOL TakeEntry(HANDLE snapshot, LPPROCESSENTRY32W entry, bool first)
{
    const std::shared_ptr<SnapshotObject> object = posix::LookupHandleAs<SnapshotObject>(snapshot);
    if (!object)
        return FailBool(ERROR_INVALID_HANDLE);
    if (entry == nullptr)
        return FailBool(ERROR_INVALID_PARAMETER);
    if (entry->dwSize < sizeof(PROCESSENTRY32W))
        return FailBool(ERROR_BAD_LENGTH);
    const std::lock_guard lock(object->mutex);
    if (first)
        object->next = 0;
    if (object->next >= object->entries.size())
        return FailBool(ERROR_NO_MORE_FILES);
    const SnapshotEntry& taken = object->entries[object->next++];
    entry->cntUsage = 0;
    entry->th32ProcessID = taken.processId;
    entry->th32DefaultHeapID = 0;
    entry->th32ModuleID = 0;
    entry->cntThreads = taken.threads;
    entry->th32ParentProcessID = taken.parentProcessId;
    entry->pcPriClassBase = taken.basePriority;
    entry->dwFlags = 0;
    std::fill(std::begin(entry->szExeFile), std::end(entry->szExeFile), WCHAR{0});
    posix::CopyCut(taken.fileName, entry->szExeFile, MAX_PATH);
    return TRUE;
}

BOOL RealProcess32First(HANDLE snapshot, LPPROCESSENTRY32W entry)
{
    return TakeEntry(snapshot, entry, true);
}
BOOL RealProcess32Next(HANDLE snapshot, LPPROCESSENTRY32W entry)
{
    return TakeEntry(snapshot, entry, false);
}

std::atomic<posix::ScopedProcessFunctions*> g_installed{nullptr};

enum Call : std::size_t
{
    kOpenProcess,
    kQueryFullProcessImageName,
    kCreateToolhelp32Snapshot,
    kProcess32First,
    kProcess32Next,
};

} // namespace

namespace posix {

std::string SnapshotFileName(const std::optional<std::string>& exeLink, std::string_view cmdline,
                             std::string_view comm)
{
    const auto fileName = [](std::string_view path) {
        const std::size_t slash = path.rfind('/');
        return slash == std::string_view::npos ? path : path.substr(slash + 1);
    };
    if (exeLink) {
        if (const std::string_view name = fileName(*exeLink); !name.empty())
            return std::string(name);
    }
    if (const std::string_view name = fileName(cmdline.substr(0, cmdline.find('\0'))); !name.empty())
        return std::string(name);
    return std::string(comm);
}

std::optional<ProcStat> ParseProcStat(std::string_view stat)
{
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so the fields start after the
    // last ')'.
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    const std::string rest(stat.substr(close + 1)); // zero-terminated, for strtol
    std::vector<long> fields;                       // fields[0] is the 4th field of the line (ppid)
    const char* cursor = rest.c_str();
    while (*cursor == ' ')
        ++cursor;
    while (*cursor != ' ' && *cursor != 0)
        ++cursor; // the state letter
    while (*cursor != 0 && *cursor != '\n') {
        char* end = nullptr;
        const long value = std::strtol(cursor, &end, 10);
        if (end == cursor)
            break;
        fields.push_back(value);
        cursor = end;
    }
    // ppid is field 4, nice 19, num_threads 20, policy 41.
    const auto field = [&fields](std::size_t number) {
        return number - 4 < fields.size() ? fields[number - 4] : 0;
    };
    return ProcStat{.comm = std::string(stat.substr(open + 1, close - open - 1)),
                    .parentProcessId = field(4),
                    .nice = field(19),
                    .threads = field(20),
                    .policy = field(41)};
}

void SetSnapshotEntryHook(void (*hook)(DWORD processId))
{
    g_entryHook.store(hook);
}

ProcessFunctions RealProcessFunctions()
{
    return {
        .openProcess = RealOpenProcess,
        .queryFullProcessImageName = RealQueryFullProcessImageName,
        .createToolhelp32Snapshot = RealCreateToolhelp32Snapshot,
        .process32First = RealProcess32First,
        .process32Next = RealProcess32Next,
    };
}

ScopedProcessFunctions::ScopedProcessFunctions(ProcessFunctions replacement)
    : functions(std::move(replacement)), previous(g_installed.exchange(this))
{}

ScopedProcessFunctions::~ScopedProcessFunctions()
{
    g_installed.store(previous);
}

ProcessFunctionCalls ScopedProcessFunctions::Calls() const
{
    return {
        .openProcess = calls[kOpenProcess].load(),
        .queryFullProcessImageName = calls[kQueryFullProcessImageName].load(),
        .createToolhelp32Snapshot = calls[kCreateToolhelp32Snapshot].load(),
        .process32First = calls[kProcess32First].load(),
        .process32Next = calls[kProcess32Next].load(),
    };
}

struct ProcessFunctionsAccess
{
    // Counts the call and runs the installed replacement, or the real function.
    template <class Hook, class Real, class... Args>
    static auto Dispatch(Call call, Hook ProcessFunctions::*hook, Real real, Args... args)
        -> decltype(real(args...))
    {
        // A C entry point never throws: without memory it fails as Win32 does.
        try {
            if (ScopedProcessFunctions* scope = g_installed.load()) {
                scope->calls[call].fetch_add(1, std::memory_order_relaxed);
                if (const Hook& replacement = scope->functions.*hook)
                    return replacement(args...);
            }
            return real(args...);
        } catch (const std::bad_alloc&) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            if constexpr (std::is_same_v<decltype(real(args...)), HANDLE>)
                return call == kCreateToolhelp32Snapshot ? INVALID_HANDLE_VALUE : nullptr;
            else
                return FALSE;
        }
    }
};

} // namespace posix

using posix::ProcessFunctions;
using posix::ProcessFunctionsAccess;

extern "C" HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId)
{
    return ProcessFunctionsAccess::Dispatch(kOpenProcess, &ProcessFunctions::openProcess, RealOpenProcess,
                                            desiredAccess, inheritHandle, processId);
}

extern "C" BOOL QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR exeName, PDWORD size)
{
    return ProcessFunctionsAccess::Dispatch(kQueryFullProcessImageName,
                                            &ProcessFunctions::queryFullProcessImageName,
                                            RealQueryFullProcessImageName, process, flags, exeName, size);
}

extern "C" HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId)
{
    return ProcessFunctionsAccess::Dispatch(kCreateToolhelp32Snapshot,
                                            &ProcessFunctions::createToolhelp32Snapshot,
                                            RealCreateToolhelp32Snapshot, flags, processId);
}

extern "C" BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry)
{
    return ProcessFunctionsAccess::Dispatch(kProcess32First, &ProcessFunctions::process32First,
                                            RealProcess32First, snapshot, entry);
}

extern "C" BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry)
{
    return ProcessFunctionsAccess::Dispatch(kProcess32Next, &ProcessFunctions::process32Next,
                                            RealProcess32Next, snapshot, entry);
}
