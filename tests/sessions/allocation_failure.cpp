/*
 * Replaces the global operator new with one that can be told to fail once, at a chosen allocation.
 * Arming sets a shared countdown that each allocation lowers while it is not negative, and a
 * separate flag remembers that the failure was thrown. Both are atomic, since any thread may
 * allocate.
 */
#include "tests/sessions/allocation_failure.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> g_untilFailure{-1};
std::atomic<bool> g_fired{false};

} // namespace

void allocation_failure::FailAfter(long allocations)
{
    g_fired = false;
    g_untilFailure = allocations;
}
void allocation_failure::Off()
{
    g_untilFailure = -1;
}
bool allocation_failure::Fired()
{
    return g_fired;
}

void* operator new(std::size_t size)
{
    // After FailAfter(2), two allocations pass and the third finds 0 and throws. The count is then
    // negative, so later allocations succeed again.
    if (g_untilFailure.load(std::memory_order_relaxed) >= 0 &&
        g_untilFailure.fetch_sub(1, std::memory_order_relaxed) == 0) {
        g_fired = true;
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would look like exhausted memory, so at least one byte is
    // requested.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// Replaced too, since sanitizer run times bring their own that would not fail.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
