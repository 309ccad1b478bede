// A process for tests to name: copied under the name a test wants and started with the test program's
// process id, it waits until that process has ended (or it is terminated).
#include "platform/process.h"

#include <cwchar>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2)
        return 2;
    const auto parent = static_cast<DWORD>(std::wcstoul(argv[1], nullptr, 10));
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, parent);
    if (process == nullptr)
        return 1;
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
    return 0;
}
