/*
 * Builds critical sections on recursive pthread mutexes, all set up through one function that can
 * be armed to fail once.
 */
#include "platform/posix/sync.h"

#include <atomic>

namespace {

std::atomic<DWORD> g_failNextInitialization{0};

} // namespace

void posix::FailNextCriticalSectionInitialization(DWORD error)
{
    g_failNextInitialization.store(error);
}

extern "C" BOOL InitializeCriticalSectionEx(LPCRITICAL_SECTION section, DWORD, DWORD)
{
    // Reads and clears the armed error in one atomic step, so it fails a single call even when
    // threads race here; the mutex is then left uninitialised.
    if (const DWORD error = g_failNextInitialization.exchange(0); error != 0) {
        SetLastError(error);
        return FALSE;
    }
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Lets the owning thread enter again, where a normal mutex would deadlock.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    const int result = pthread_mutex_init(&section->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    if (result != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}

extern "C" void InitializeCriticalSection(LPCRITICAL_SECTION section)
{
    InitializeCriticalSectionEx(section, 0, 0);
}
extern "C" void EnterCriticalSection(LPCRITICAL_SECTION section)
{
    pthread_mutex_lock(&section->mutex);
}
extern "C" void LeaveCriticalSection(LPCRITICAL_SECTION section)
{
    // After two nested enters, the first leave still keeps other threads out.
    pthread_mutex_unlock(&section->mutex);
}
extern "C" void DeleteCriticalSection(LPCRITICAL_SECTION section)
{
    pthread_mutex_destroy(&section->mutex);
}
