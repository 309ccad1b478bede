// Registering a provider when memory runs out: a result, never a throw through the C entry point. Its own
// program, since it replaces operator new.
#include "platform/etw.h"
#include "platform/posix/etw_controller.h"
#include "tests/sessions/allocation_failure.h"

#include <gtest/gtest.h>

namespace {

constexpr GUID kProviderGuid{0x3C0D5C57, 0x1B7E, 0x4B57, {0x8D, 0x21, 0x60, 0x41, 0x57, 0x3A, 0x11, 0x03}};
constexpr GUID kEventGuid{0x3C0D5C57, 0x1B7E, 0x4B57, {0x8D, 0x21, 0x60, 0x41, 0x57, 0x3A, 0x11, 0x04}};

ULONG WINAPI Callback(WMIDPREQUESTCODE, PVOID, ULONG*, PVOID)
{
    return ERROR_SUCCESS;
}

TEST(EtwAllocation, RegisteringFailsWithNotEnoughMemoryAndAddsNothing)
{
    // Fail each allocation in turn until registering gets through without reaching the failing one.
    for (long failAt = 0;; ++failAt) {
        SCOPED_TRACE(failAt);
        TRACE_GUID_REGISTRATION registration{&kEventGuid, nullptr};
        TRACEHANDLE handle = 0;
        allocation_failure::FailAfter(failAt);
        const ULONG status = RegisterTraceGuidsW(&Callback, nullptr, &kProviderGuid, 1, &registration,
                                                 nullptr, nullptr, &handle);
        const bool fired = allocation_failure::Fired();
        allocation_failure::Off();
        if (status == ERROR_SUCCESS) {
            EXPECT_NE(handle, 0u);
            EXPECT_EQ(UnregisterTraceGuids(handle), ERROR_SUCCESS);
            if (!fired)
                break;
            continue; // what failed was not the registration's own (the remote listener's, say)
        }
        ASSERT_TRUE(fired);
        EXPECT_EQ(status, ERROR_NOT_ENOUGH_MEMORY);
        EXPECT_EQ(handle, 0u);
        EXPECT_EQ(registration.RegHandle, nullptr);
        posix::TraceSession session;
        EXPECT_EQ(session.Enable(kProviderGuid, 1, TRACE_LEVEL_ERROR), ERROR_WMI_GUID_NOT_FOUND);
    }
}

} // namespace
