// The handle table of the Linux stand-in: every HANDLE it hands out names one object here (a process,
// a snapshot), and CloseHandle takes it out. Handle values are never reused, so a handle closed twice
// or a value that was never a handle is refused with ERROR_INVALID_HANDLE instead of naming something
// else. Thread-safe.
#pragma once

#include "platform/posix/types.h"

#include <cstddef>
#include <memory>

namespace posix {

// What a handle names; it is destroyed when its handle is closed and no call is still using it.
class HandleObject
{
public:
    virtual ~HandleObject() = default;
};

// Enters object into the table and returns its new handle, never null or INVALID_HANDLE_VALUE.
HANDLE InsertHandle(std::shared_ptr<HandleObject> object);

// The object handle names; null for a closed or unknown handle.
std::shared_ptr<HandleObject> LookupHandle(HANDLE handle);

// The object handle names when it is a T; null otherwise.
template <class T> std::shared_ptr<T> LookupHandleAs(HANDLE handle)
{
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

// How many handles are open in this process, for tests that check that every handle was closed.
std::size_t OpenHandleCount();

} // namespace posix
