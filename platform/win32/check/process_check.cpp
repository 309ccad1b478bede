// The process functions as portable code uses them, so the SDK's declarations are checked against ours.
#include "platform/owners.h"
#include "platform/process.h"
#include "platform/wide.h"

// 568 is the 64-bit size, with an 8-byte heap id and padding; a 32-bit build would get 556 and
// stop here.
static_assert(sizeof(PROCESSENTRY32W) == 568);

int CheckProcessFunctions(DWORD processId)
{
    WCHAR path[MAX_PATH] = {};
    platform::UniqueHandle process(
        OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, FALSE, processId));
    if (process) {
        DWORD size = MAX_PATH;
        QueryFullProcessImageNameW(process.get(), 0, path, &size);
    } else if (platform::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)); snapshot) {
        PROCESSENTRY32W entry{};
        // Process32FirstW fails unless dwSize is set beforehand.
        entry.dwSize = sizeof(entry);
        for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
             more = Process32NextW(snapshot.get(), &entry)) {
            if (entry.th32ProcessID == processId) {
                wcscpy_s(path, MAX_PATH, entry.szExeFile);
                break;
            }
        }
    }
    // The path is a full one from the process handle or a bare file name from the snapshot; both
    // yield the file name, and an unknown process leaves it empty.
    const WCHAR* fileName = PathFindFileNameW(path);
    WCHAR* writable = PathFindFileNameW(path);
    return _wcsicmp(fileName, WSTR("VELTRANE.EXE")) + (writable == fileName ? 0 : 1);
}
