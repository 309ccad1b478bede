// A classic ETW trace provider as trace points see it: two session slots that the control callback
// fills and trace points test without a lock.
#pragma once

#include "platform/etw.h"

#include <atomic>

namespace tracing {

// One enabled trace session; loggerHandle 0 means empty, and an empty slot has flags and level 0.
// Each field is atomic on its own: a racing trace point sees the old or the new value of each.
struct TraceSessionSlot
{
    std::atomic<TRACEHANDLE> loggerHandle{0};
    std::atomic<ULONG> enableFlags{0};
    std::atomic<UCHAR> enableLevel{0};
};

// What a slot held at one moment, for readers outside the trace path.
struct TraceSlotState
{
    TRACEHANDLE loggerHandle;
    ULONG enableFlags;
    UCHAR enableLevel;
};

// Lives from static initialisation to process exit. Slot 0 serves an ordinary session, slot 1 a
// private in-process one; the control callback writes them on a platform thread.
class TraceControl
{
public:
    static constexpr int kSlotCount = 2;
    static constexpr LONG kMaxRegistrations = 3;

    // Registers with ETW (a failure leaves the provider silent) and, when atExit is given, arranges
    // for it to run at process exit; atExit is expected to call Unregister.
    explicit TraceControl(const GUID& controlGuid, void (*atExit)() = nullptr) noexcept;
    ~TraceControl();
    TraceControl(const TraceControl&) = delete;
    TraceControl& operator=(const TraceControl&) = delete;

    // The test of every trace point: no call, no lock, two flag tests and two level comparisons.
    bool IsEnabled(ULONG flagMask, UCHAR level) const noexcept
    {
        constexpr auto relaxed = std::memory_order_relaxed;
        return ((slots[0].enableFlags.load(relaxed) & flagMask) != 0 &&
                slots[0].enableLevel.load(relaxed) >= level) ||
               ((slots[1].enableFlags.load(relaxed) & flagMask) != 0 &&
                slots[1].enableLevel.load(relaxed) >= level);
    }

    void Unregister() noexcept;

    // The body of the control callback: enable and disable requests fill and clear the slots.
    ULONG OnControlRequest(WMIDPREQUESTCODE requestCode, PVOID buffer);

    // Hands the event to TraceEvent once for each slot that wants its flags and level at this moment.
    void Send(EVENT_TRACE_HEADER* event, ULONG flagMask, UCHAR level) const noexcept;
    // Hands the event to the session of slot 0 or 1, whatever its flags and level, if it has one.
    void SendToSlot(int index, EVENT_TRACE_HEADER* event) const noexcept;

    const GUID& ControlGuid() const noexcept { return controlGuid; }
    ULONG64 ModuleBase() const noexcept { return moduleBase; }
    TRACEHANDLE RegistrationHandle() const noexcept { return registrationHandle; }
    LONG RegistrationCount() const noexcept { return registrationCount; }
    const TRACE_GUID_REGISTRATION& Registration(int index) const noexcept { return registrations[index]; }
    TraceSlotState Slot(int index) const noexcept;

private:
    bool AddRegistration(const GUID& traceGuid) noexcept;

    GUID controlGuid;
    TRACE_GUID_REGISTRATION registrations[kMaxRegistrations];
    LONG registrationCount;
    TRACEHANDLE registrationHandle;
    TraceSessionSlot slots[kSlotCount];
    ULONG64 moduleBase;
};

} // namespace tracing
