/*
 * Gives each asked name a running process whose executable file bears that name, and hands out its
 * id. The constructor asks one object shared by the whole test program, which copies the waiting
 * child under the name, starts the copy and remembers it, so later instances get the same id.
 * Instances own no process: the shared object ends them and deletes the copies at program exit.
 */
#include "tests/support/named_processes.h"

#include "platform/module.h"
#include "platform/owners.h"
#include "platform/process.h"

#include <mutex>
#include <stdexcept>
#include <string>

namespace {

// The waiting program beside the test program; it ends when the process whose id it is given ends.
WString ChildProgram()
{
    WCHAR path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    WString own(path, length);
    // The separator stays: "C:\t\tests.exe" gives "C:\t\" plus the child's name. Without a
    // separator, npos + 1 is 0 and the child's name stands alone.
    return own.substr(0, own.find_last_of(WSTR("\\/")) + 1) + WSTR("veltrane_wine_child.exe");
}

WString Decimal(DWORD value)
{
    WString text;
    for (const char c : std::to_string(value))
        text += static_cast<WCHAR>(c);
    return text;
}

// Started once per name for the whole test program; ended when it exits.
class Started
{
public:
    ~Started()
    {
        // A running executable cannot be deleted, so each process is ended and waited for first,
        // at most 5 seconds. The folder goes last, as only an empty one can be removed.
        for (auto& [name, process] : processes) {
            TerminateProcess(process.handle.get(), 0);
            WaitForSingleObject(process.handle.get(), 5000);
            process.handle.reset();
            DeleteFileW(process.path.c_str());
        }
        if (!folder.empty())
            RemoveDirectoryW(folder.c_str());
    }

    DWORD Pid(const WString& name)
    {
        std::lock_guard lock(mutex);
        if (const auto found = processes.find(name); found != processes.end())
            return found->second.id;
        const WString path = Folder() + WSTR("\\") + name;
        if (!CopyFileW(ChildProgram().c_str(), path.c_str(), FALSE))
            throw std::runtime_error("cannot copy veltrane_wine_child.exe: error " +
                                     std::to_string(GetLastError()));
        // Our id tells the child whose end to wait for; the quotes hold a path with spaces
        // together.
        WString commandLine = WSTR("\"") + path + WSTR("\" ") + Decimal(GetCurrentProcessId());
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION started{};
        // A console program: without this, one started from a GUI program gets a console window.
        if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                            nullptr, nullptr, &startup, &started))
            throw std::runtime_error("cannot start a named process: error " + std::to_string(GetLastError()));
        CloseHandle(started.hThread);
        // Entered only once the process runs, so a throw above leaves no entry and the next call
        // tries again. The open handle keeps the system from reusing the id.
        Process& process = processes[name];
        process.handle.reset(started.hProcess);
        process.id = started.dwProcessId;
        process.path = path;
        return process.id;
    }

private:
    struct Process
    {
        platform::UniqueHandle handle;
        DWORD id = 0;
        WString path;
    };

    WString Folder()
    {
        if (folder.empty()) {
            WCHAR temp[MAX_PATH] = {};
            GetTempPathW(MAX_PATH, temp);
            folder = WString(temp) + WSTR("veltrane-named-") + Decimal(GetCurrentProcessId());
            CreateDirectoryW(folder.c_str(), nullptr);
        }
        return folder;
    }

    std::mutex mutex;
    std::map<WString, Process> processes;
    WString folder;
};

Started& StartedProcesses()
{
    static Started started;
    return started;
}

} // namespace

struct NamedProcesses::Seam
{};

NamedProcesses::NamedProcesses(const std::vector<WString>& names)
{
    for (const WString& name : names)
        pids.emplace(name, StartedProcesses().Pid(name));
}

NamedProcesses::~NamedProcesses() = default;
