// The executable image of a process, found from its id with whatever our rights allow.
// Built in place and kept only briefly: it holds the process handle open until it is destroyed.
// Fixed size, no heap; never copied or moved, since fileName points into imagePath.
#pragma once

#include "platform/com.h"
#include "platform/owners.h"

// Owns the handle: closed when the record goes, never earlier.
struct ProcessImageHandle
{
    DWORD processId = 0;
    platform::UniqueHandle processHandle;
};

class ProcessImageInfo : private ProcessImageHandle
{
public:
    // Does all the work; a process that cannot be identified gives an empty FileName. Throws nothing.
    explicit ProcessImageInfo(DWORD pid) noexcept;
    ProcessImageInfo(const ProcessImageInfo&) = delete;
    ProcessImageInfo& operator=(const ProcessImageInfo&) = delete;
    ProcessImageInfo(ProcessImageInfo&&) = delete;
    ProcessImageInfo& operator=(ProcessImageInfo&&) = delete;
    ~ProcessImageInfo() = default;

    // The file-name part of the image path; empty when nothing was found. Valid while the record lives.
    const WCHAR* FileName() const noexcept;

    DWORD ProcessId() const noexcept { return processId; }
    HANDLE ProcessHandle() const noexcept { return processHandle.get(); }
    const WCHAR* ImagePath() const noexcept { return imagePath; }

private:
    void FindInSnapshot(DWORD pid) noexcept;

    WCHAR imagePath[MAX_PATH] = {};
    const WCHAR* fileName = nullptr;
};
