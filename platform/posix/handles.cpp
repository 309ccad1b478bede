#include "platform/posix/handles.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace {

struct HandleTable
{
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<posix::HandleObject>> objects;
    // Multiples of 4, as Windows hands them out; 64 bits do not run out, so no value comes back.
    std::uintptr_t next = 4;
};

// Never destroyed, so a handle closed by another static object's destructor still finds it.
HandleTable& Table()
{
    static auto* const table = new HandleTable;
    return *table;
}

std::uintptr_t KeyOf(HANDLE handle)
{
    return reinterpret_cast<std::uintptr_t>(handle);
}

} // namespace

namespace posix {

HANDLE InsertHandle(std::shared_ptr<HandleObject> object)
{
    HandleTable& table = Table();
    const std::lock_guard lock(table.mutex);
    const std::uintptr_t key = table.next;
    table.next += 4;
    table.objects.emplace(key, std::move(object));
    return reinterpret_cast<HANDLE>(key);
}

std::shared_ptr<HandleObject> LookupHandle(HANDLE handle)
{
    HandleTable& table = Table();
    const std::lock_guard lock(table.mutex);
    const auto found = table.objects.find(KeyOf(handle));
    return found == table.objects.end() ? nullptr : found->second;
}

std::size_t OpenHandleCount()
{
    HandleTable& table = Table();
    const std::lock_guard lock(table.mutex);
    return table.objects.size();
}

} // namespace posix

extern "C" BOOL CloseHandle(HANDLE handle)
{
    std::shared_ptr<posix::HandleObject> closed;
    {
        HandleTable& table = Table();
        const std::lock_guard lock(table.mutex);
        const auto found = table.objects.find(KeyOf(handle));
        if (found == table.objects.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        closed = std::move(found->second);
        table.objects.erase(found);
    }
    // The object (and the descriptor it owns) goes here, outside the lock.
    return TRUE;
}
