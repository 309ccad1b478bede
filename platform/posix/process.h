// Win32 process and tool-help functions for the Linux stand-in, over /proc. Written from the public
// Win32 reference. A process handle holds a pidfd, so it keeps naming the process it was opened on even
// when that process ends and its id is given to another; a snapshot is the process list as it was when
// the snapshot was taken. Close both kinds with CloseHandle (handles.h). All functions are thread-safe.
#pragma once

#include "platform/posix/types.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Access rights of a process handle. These are the ones this stand-in can grant, by Linux's own rules:
// PROCESS_TERMINATE when the caller may signal the process, the two query rights when it may read the
// process's executable link, SYNCHRONIZE always. Asking for any other right is refused.
#define PROCESS_TERMINATE 0x0001
#define PROCESS_QUERY_INFORMATION 0x0400
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
#define SYNCHRONIZE 0x00100000L

// QueryFullProcessImageNameW: the device form of the path; on Linux it is the same absolute path.
#define PROCESS_NAME_NATIVE 0x00000001

// CreateToolhelp32Snapshot: only the process list is taken; the other parts are accepted and empty.
#define TH32CS_SNAPHEAPLIST 0x00000001
#define TH32CS_SNAPPROCESS 0x00000002
#define TH32CS_SNAPTHREAD 0x00000004
#define TH32CS_SNAPMODULE 0x00000008
#define TH32CS_SNAPMODULE32 0x00000010
#define TH32CS_SNAPALL (TH32CS_SNAPHEAPLIST | TH32CS_SNAPPROCESS | TH32CS_SNAPTHREAD | TH32CS_SNAPMODULE)
#define TH32CS_INHERIT 0x80000000

// One process of a snapshot, in the layout of 64-bit Windows.
struct PROCESSENTRY32W
{
    DWORD dwSize; // set by the caller to sizeof(PROCESSENTRY32W) before Process32FirstW
    DWORD cntUsage;
    DWORD th32ProcessID;
    ULONG_PTR th32DefaultHeapID;
    DWORD th32ModuleID;
    DWORD cntThreads;
    DWORD th32ParentProcessID;
    LONG pcPriClassBase; // the Windows base priority matching the process's nice value and policy
    DWORD dwFlags;
    WCHAR szExeFile[MAX_PATH]; // file name only, cut to MAX_PATH - 1 units
};
using PPROCESSENTRY32W = PROCESSENTRY32W*;
using LPPROCESSENTRY32W = PROCESSENTRY32W*;
static_assert(sizeof(PROCESSENTRY32W) == 568);
static_assert(offsetof(PROCESSENTRY32W, th32DefaultHeapID) == 16);
static_assert(offsetof(PROCESSENTRY32W, szExeFile) == 44);

extern "C" {
// A handle on the process with id processId, granting desiredAccess, or null: ERROR_INVALID_PARAMETER
// when no process has that id (0, a thread that is not a process, an id no one has), ERROR_ACCESS_DENIED
// when a right is refused. inheritHandle is ignored: the descriptor is never passed to a child.
HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);

// The absolute path of the executable of the process, as the process's exe link gives it (the
// " (deleted)" mark of a file replaced since is left out). size gives the buffer's units on entry and
// receives the path's length without the terminating zero. FALSE with ERROR_INSUFFICIENT_BUFFER when
// the path does not fit, ERROR_NOT_FOUND once the process has ended (even before it is reaped),
// ERROR_ACCESS_DENIED without a query right, ERROR_INVALID_HANDLE for anything but a process handle,
// ERROR_INVALID_PARAMETER for a null buffer or size or for unknown flags. Fails without writing.
BOOL QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR exeName, PDWORD size);

// Reads the process list now (with TH32CS_SNAPPROCESS) for Process32FirstW and Process32NextW;
// processId is ignored. INVALID_HANDLE_VALUE with ERROR_ACCESS_DENIED when /proc cannot be read.
// Each process is named by the file name of its exe link when the caller may read it, else of its
// argv[0], else by its 15-character kernel name (see posix::SnapshotFileName).
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);

// The first process of the snapshot, and the next one after each call. FALSE with ERROR_NO_MORE_FILES
// after the last, ERROR_BAD_LENGTH when entry->dwSize is less than sizeof(PROCESSENTRY32W),
// ERROR_INVALID_HANDLE for anything but a snapshot handle.
BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry);
BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry);
}

namespace posix {

// The name a snapshot gives a process: the file-name part of exeLink when the link could be read, else
// of argv[0] (the first zero-terminated part of cmdline) when that has one, else comm.
std::string SnapshotFileName(const std::optional<std::string>& exeLink, std::string_view cmdline,
                             std::string_view comm);

// The fields of a /proc/PID/stat text that a snapshot uses; 0 for a field the text does not have.
// Nothing when the text has no "(comm)". Any bytes may be given.
struct ProcStat
{
    std::string comm;
    long parentProcessId;
    long nice;
    long threads;
    long policy;
};
std::optional<ProcStat> ParseProcStat(std::string_view stat);

// A seam for tests of the snapshot: hook, when set, is called while a snapshot reads a process, after
// its first /proc file and before the others, with its id (null: none). Set it while no snapshot is taken.
void SetSnapshotEntryHook(void (*hook)(DWORD processId));

// A seam for tests of code built on the functions above, to reach what a real machine rarely shows:
// each member that is set replaces one function (it may call RealProcessFunctions() to pass through);
// an empty member keeps the real behaviour.
struct ProcessFunctions
{
    std::function<HANDLE(DWORD access, BOOL inherit, DWORD processId)> openProcess{};
    std::function<BOOL(HANDLE process, DWORD flags, LPWSTR exeName, PDWORD size)> queryFullProcessImageName{};
    std::function<HANDLE(DWORD flags, DWORD processId)> createToolhelp32Snapshot{};
    std::function<BOOL(HANDLE snapshot, LPPROCESSENTRY32W entry)> process32First{};
    std::function<BOOL(HANDLE snapshot, LPPROCESSENTRY32W entry)> process32Next{};
};

// The real functions, every member set.
ProcessFunctions RealProcessFunctions();

// How often each function above was called while a ScopedProcessFunctions was installed.
struct ProcessFunctionCalls
{
    int openProcess = 0;
    int queryFullProcessImageName = 0;
    int createToolhelp32Snapshot = 0;
    int process32First = 0;
    int process32Next = 0;

    int Total() const
    {
        return openProcess + queryFullProcessImageName + createToolhelp32Snapshot + process32First +
               process32Next;
    }
};

// Installs replacement for its lifetime and counts the calls made meanwhile; the one installed before
// comes back when it goes. Install and remove it while no other thread calls these functions; calls
// from any thread are counted while it is in place.
class ScopedProcessFunctions
{
public:
    explicit ScopedProcessFunctions(ProcessFunctions replacement = {});
    ~ScopedProcessFunctions();
    ScopedProcessFunctions(const ScopedProcessFunctions&) = delete;
    ScopedProcessFunctions& operator=(const ScopedProcessFunctions&) = delete;

    ProcessFunctionCalls Calls() const;

private:
    friend struct ProcessFunctionsAccess;

    ProcessFunctions functions;
    ScopedProcessFunctions* previous;
    std::array<std::atomic<int>, 5> calls{};
};

} // namespace posix
