// Windows critical sections and interlocked counts for the Linux stand-in.
#pragma once

#include "platform/posix/types.h"

#include <pthread.h>

// Recursive, as on Windows.
struct CRITICAL_SECTION
{
    pthread_mutex_t mutex;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

extern "C" {
// FALSE with the last error set when the lock cannot be made.
BOOL InitializeCriticalSectionEx(LPCRITICAL_SECTION section, DWORD spinCount, DWORD flags);
void InitializeCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
}

inline LONG InterlockedIncrement(LONG volatile* value)
{
    return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile* value)
{
    return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}

namespace posix {

// Test seam: the next InitializeCriticalSectionEx fails with this error (0 turns it off).
void FailNextCriticalSectionInitialization(DWORD error);

} // namespace posix
