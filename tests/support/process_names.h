// Process names for tests and benchmarks, without real processes.
#pragma once

#include "platform/process.h"
#include "platform/wide.h"

#include <map>
#include <memory>
#include <utility>
#include <vector>

// Makes process ids name executables through the process snapshot only (every open is refused),
// so tests can give sessions any process names they like.
class ProcessNames
{
public:
    explicit ProcessNames(std::map<DWORD, WString> names)
        : entries_(names.begin(), names.end()), seam_(Functions())
    {}

private:
    posix::ProcessFunctions Functions()
    {
        posix::ProcessFunctions functions;
        functions.openProcess = [](DWORD, BOOL, DWORD) -> HANDLE {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        };
        // A handle of its own instead of reading the whole process list.
        functions.createToolhelp32Snapshot = [](DWORD, DWORD) {
            return posix::InsertHandle(std::make_shared<posix::HandleObject>());
        };
        functions.process32First = [this](HANDLE, LPPROCESSENTRY32W entry) {
            next_ = 0;
            return Fill(entry);
        };
        functions.process32Next = [this](HANDLE, LPPROCESSENTRY32W entry) {
            return Fill(entry);
        };
        return functions;
    }

    BOOL Fill(LPPROCESSENTRY32W entry)
    {
        if (next_ >= entries_.size()) {
            SetLastError(ERROR_NO_MORE_FILES);
            return FALSE;
        }
        const auto& [pid, name] = entries_[next_++];
        entry->th32ProcessID = pid;
        wcscpy_s(entry->szExeFile, MAX_PATH, name.c_str());
        return TRUE;
    }

    std::vector<std::pair<DWORD, WString>> entries_;
    std::size_t next_ = 0;
    posix::ScopedProcessFunctions seam_;
};
