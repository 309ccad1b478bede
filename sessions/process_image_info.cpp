/*
 * Turns a process id into an image path and file name: the constructor asks the process itself, or
 * searches the system's process list when it cannot be opened, and the accessors read the stored
 * result.
 */
#include "sessions/process_image_info.h"

#include "platform/module.h"
#include "platform/process.h"

namespace {

constexpr WCHAR kEmpty[] = {0};

} // namespace

ProcessImageInfo::ProcessImageInfo(DWORD pid) noexcept
{
    // Id 0 leaves every field at its default, so FileName() has no stored pointer and takes its
    // fallback.
    if (pid == 0)
        return;
    processId = pid;
    if (pid == GetCurrentProcessId()) {
        GetModuleFileNameW(nullptr, imagePath, MAX_PATH);
    } else {
        // The retry gives up the terminate right, so the handle kept may allow queries only.
        processHandle.reset(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, FALSE, pid));
        if (!processHandle)
            processHandle.reset(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid));
        if (processHandle) {
            DWORD size = MAX_PATH;
            QueryFullProcessImageNameW(processHandle.get(), 0, imagePath, &size);
        } else {
            FindInSnapshot(pid);
        }
    }
    fileName = PathFindFileNameW(imagePath);
}

void ProcessImageInfo::FindInSnapshot(DWORD pid) noexcept
{
    const platform::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless dwSize is set.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == pid) {
            // szExeFile is a bare name such as App.exe, so ImagePath() then has no directory.
            wcscpy_s(imagePath, MAX_PATH, entry.szExeFile);
            break;
        }
    }
}

const WCHAR* ProcessImageInfo::FileName() const noexcept
{
    if (fileName != nullptr)
        return fileName;
    if (const WCHAR* name = PathFindFileNameW(imagePath); name != nullptr)
        return name;
    return kEmpty;
}
