// The process's id, its modules and their file names, and MultiByteToWideChar, for the Linux
// stand-in; written from the public Win32 reference. Modules are the ELF objects loaded in the
// process; a module handle is the address its ELF header is mapped at.
#pragma once

#include "platform/posix/types.h"

#define CP_ACP 0
#define CP_THREAD_ACP 3
#define CP_UTF8 65001

#define MB_PRECOMPOSED 0x00000001
#define MB_COMPOSITE 0x00000002
#define MB_USEGLYPHCHARS 0x00000004
#define MB_ERR_INVALID_CHARS 0x00000008

#ifndef ERROR_MOD_NOT_FOUND
#define ERROR_MOD_NOT_FOUND 126L
#endif
#ifndef ERROR_INVALID_FLAGS
#define ERROR_INVALID_FLAGS 1004L
#endif
#ifndef ERROR_NO_UNICODE_TRANSLATION
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#endif

extern "C" {
DWORD GetCurrentProcessId();
// Null: the program's own module (the executable). Otherwise a loaded object whose path or file
// name is exactly the given text; null with ERROR_MOD_NOT_FOUND when none is.
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
// The module's path as UTF-16 (null: the executable's, from /proc/self/exe), its bytes that are not
// UTF-8 as posix::Utf8ToUtf16 maps them. Returns the units
// written without the terminator; a short buffer gets the path cut to nSize - 1 units and a
// terminator, the result is nSize and the error ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
// The ANSI code pages (CP_ACP, CP_THREAD_ACP) are UTF-8 here, as is CP_UTF8; a byte sequence that
// is not UTF-8 becomes U+FFFD, or fails with ERROR_NO_UNICODE_TRANSLATION under MB_ERR_INVALID_CHARS.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);
}

namespace posix {

// A seam for tests whose made-up process ids could include ours (in a fresh PID namespace any small id
// can be): GetCurrentProcessId answers id for the seam's lifetime. Install and remove it while no other
// thread calls GetCurrentProcessId.
class ScopedCurrentProcessId
{
public:
    explicit ScopedCurrentProcessId(DWORD id);
    ~ScopedCurrentProcessId();
    ScopedCurrentProcessId(const ScopedCurrentProcessId&) = delete;
    ScopedCurrentProcessId& operator=(const ScopedCurrentProcessId&) = delete;

private:
    DWORD previous;
};

} // namespace posix
