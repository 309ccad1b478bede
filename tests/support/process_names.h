// Process names for tests and benchmarks, without real processes.
#pragma once

#include "platform/module.h"
#include "platform/process.h"
#include "platform/wide.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// Makes process ids name executables through the process snapshot (every open is refused), so tests can
// give sessions any process names they like. Processes given an image may be opened instead, and their
// image name query gives its path; one that refuses PROCESS_TERMINATE is opened by the second attempt.
class ProcessNames
{
public:
    struct Image
    {
        WString path;
        bool mayTerminate = true;
    };

    explicit ProcessNames(std::map<DWORD, WString> names, std::map<DWORD, Image> knownImages = {})
        : entries(names.begin(), names.end()), images(std::move(knownImages)), seam(Functions())
    {
        // Code that is told our own id names us without asking the functions above; when a made-up id
        // is ours, as it can be in a fresh PID namespace, we take an id the table does not have.
        const auto made = [&](DWORD pid) {
            return names.contains(pid) || images.contains(pid);
        };
        if (made(GetCurrentProcessId())) {
            DWORD standIn = 1;
            while (made(standIn))
                ++standIn;
            ownId.emplace(standIn);
        }
    }

private:
    posix::ProcessFunctions Functions()
    {
        posix::ProcessFunctions functions;
        functions.openProcess = [this](DWORD access, BOOL, DWORD pid) -> HANDLE {
            const auto image = images.find(pid);
            if (image == images.end() || ((access & PROCESS_TERMINATE) != 0 && !image->second.mayTerminate)) {
                SetLastError(ERROR_ACCESS_DENIED);
                return nullptr;
            }
            const HANDLE handle = posix::InsertHandle(std::make_shared<posix::HandleObject>());
            const std::lock_guard lock(mutex);
            opened[handle] = pid;
            return handle;
        };
        functions.queryFullProcessImageName = [this](HANDLE process, DWORD, LPWSTR name,
                                                     PDWORD size) -> BOOL {
            const std::lock_guard lock(mutex);
            const auto pid = opened.find(process);
            if (pid == opened.end()) {
                SetLastError(ERROR_INVALID_HANDLE);
                return FALSE;
            }
            const WString& path = images.at(pid->second).path;
            if (path.size() >= *size) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return FALSE;
            }
            std::copy(path.begin(), path.end(), name);
            name[path.size()] = 0;
            *size = static_cast<DWORD>(path.size());
            return TRUE;
        };
        // A handle of its own instead of reading the whole process list.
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
        if (next >= entries.size()) {
            SetLastError(ERROR_NO_MORE_FILES);
            return FALSE;
        }
        const auto& [pid, name] = entries[next++];
        entry->th32ProcessID = pid;
        wcscpy_s(entry->szExeFile, MAX_PATH, name.c_str());
        return TRUE;
    }

    std::vector<std::pair<DWORD, WString>> entries;
    std::map<DWORD, Image> images;
    std::mutex mutex;
    std::map<HANDLE, DWORD> opened; // guarded by mutex
    std::size_t next = 0;
    posix::ScopedProcessFunctions seam;
    std::optional<posix::ScopedCurrentProcessId> ownId;
};
