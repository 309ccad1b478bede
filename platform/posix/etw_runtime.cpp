// The in-process ETW run time: registrations, sessions and their events, under one lock. Control
// callbacks run on a thread of the run time without the lock, so they may call back into it.
#include "platform/posix/etw_runtime.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include <unistd.h>

namespace {

// What a session remembers of each provider it turned on. The handle is kept because the disable
// request must carry the same logger id, level and flags that the enable request did.
struct Enablement
{
    GUID controlGuid;
    TRACEHANDLE loggerHandle; // the one the last enable request carried
};

// Locates one event inside Session::bytes by offset rather than by pointer, so it stays valid when
// that vector reallocates.
struct StoredEvent
{
    std::size_t offset;
    std::size_t size;
    // Drawn from one counter for the whole run time, so events stored in different sessions can be
    // put in the order they were recorded.
    std::uint64_t sequence;
    DWORD threadId;
};

// One trace session, live or stopped. A stopped session keeps its events, name and logger id until
// ForgetSession, so its results can still be read.
struct Session
{
    USHORT loggerId = 0;
    ULONG logFileMode = 0;
    std::u16string name;
    bool running = true;
    // Anything but ERROR_SUCCESS makes RecordEvent refuse otherwise valid events with this code
    // and count them as lost.
    ULONG failure = ERROR_SUCCESS;
    ULONG eventsLost = 0;
    std::vector<BYTE> bytes; // every accepted event, back to back
    std::vector<StoredEvent> events;
    std::vector<Enablement> enabled;
    std::shared_ptr<posix::etw_runtime::EventSink> sink; // set: events go there, not into bytes
};

// Held by shared_ptr, since Dispatch works on a snapshot of the list and may still refer to a
// registration that RemoveRegistration has already taken out.
struct Registration
{
    TRACEHANDLE handle = 0;
    GUID controlGuid{};
    WMIDPREQUEST callback = nullptr;
    PVOID context = nullptr;
    // Cleared on removal; a Dispatch that copied the list earlier checks it and skips the
    // callback.
    bool registered = true;
    // Callbacks of this registration now in progress, on whatever threads. RemoveRegistration
    // waits for zero.
    int callbacksRunning = 0;
};

// A request buffer the run time handed to a callback, with its real size.
struct RequestBuffer
{
    const void* address;
    std::size_t size;
};

// All shared state. The mutex guards every field here and the mutable parts of the sessions and
// registrations. It is not recursive, so the member functions expect the caller to hold it and
// never take it themselves.
struct Runtime
{
    std::mutex mutex;
    std::condition_variable callbackDone;
    std::vector<std::unique_ptr<Session>> sessions;
    std::vector<std::shared_ptr<Registration>> registrations;
    std::vector<RequestBuffer> requestBuffers;
    USHORT lastLoggerId = 0;
    TRACEHANDLE lastRegistration = 0;
    ULONG queryFailure = ERROR_SUCCESS;
    ULONG registerFailure = ERROR_SUCCESS;
    void (*unregistered)(const GUID& controlGuid) = nullptr;
    std::uint64_t lastSequence = 0;

    // Finds a session by the low 16 bits alone, so both a bare logger id and a full enable handle
    // with level and flags above it work: 0x0000001000050003 finds session 3. Stopped sessions are
    // found too; id 0 never names one.
    Session* Find(TRACEHANDLE handle)
    {
        const auto loggerId = static_cast<USHORT>(handle & 0xFFFFu);
        if (loggerId == 0)
            return nullptr;
        for (const auto& session : sessions) {
            if (session->loggerId == loggerId)
                return session.get();
        }
        return nullptr;
    }

    Session* FindRunning(TRACEHANDLE handle)
    {
        Session* session = Find(handle);
        return session != nullptr && session->running ? session : nullptr;
    }

    // Ids wrap from 65535 to 0, which is skipped as it means no session. Ids still held by stopped
    // sessions are skipped too, so an old handle can't reach a newer session before ForgetSession.
    USHORT NextLoggerId()
    {
        do {
            ++lastLoggerId;
        } while (lastLoggerId == 0 || Find(lastLoggerId) != nullptr);
        return lastLoggerId;
    }
};

// Built on first use, which is before any provider arranges its exit handler, so it outlives them.
Runtime& State()
{
    static Runtime runtime;
    return runtime;
}

// Packs the context into the 64-bit handle by copying its bytes. On a little-endian machine logger
// 3, level 5, internal flag 0 and flags 0x10 give 0x0000001000050003, leaving the logger id in the
// low 16 bits where Find looks.
TRACEHANDLE HandleOf(const TRACE_ENABLE_CONTEXT& context)
{
    TRACEHANDLE handle = 0;
    std::memcpy(&handle, &context, sizeof handle);
    return handle;
}

// Calls every registration of the GUID, one after the other, on a thread of the run time.
ULONG Dispatch(const GUID& controlGuid, ULONG requestCode, const void* buffer, ULONG size)
{
    Runtime& runtime = State();
    // A snapshot, because the callbacks run without the lock and may add or remove registrations
    // meanwhile.
    std::vector<std::shared_ptr<Registration>> targets;
    {
        std::lock_guard lock(runtime.mutex);
        for (const auto& registration : runtime.registrations) {
            if (registration->controlGuid == controlGuid)
                targets.push_back(registration);
        }
    }
    if (targets.empty())
        return ERROR_WMI_GUID_NOT_FOUND;

    ULONG status = ERROR_SUCCESS;
    // The join makes the call synchronous and keeps the locals captured by reference alive. The
    // caller must not hold the mutex: this thread takes it, and the join would never return.
    std::thread([&] {
        for (const auto& registration : targets) {
            {
                std::lock_guard lock(runtime.mutex);
                // Checked and counted under one lock, so a removal either comes first and the
                // callback is skipped, or sees the count and waits for it.
                if (!registration->registered)
                    continue;
                ++registration->callbacksRunning;
            }
            // Each callback gets its own copy of exactly size bytes, so an overread shows.
            std::unique_ptr<BYTE[]> copy;
            if (buffer != nullptr) {
                copy = std::make_unique<BYTE[]>(size);
                std::memcpy(copy.get(), buffer, size);
                std::lock_guard lock(runtime.mutex);
                // Lets LoggerHandleOf learn the true size of the buffer from its address alone
                // while the callback runs.
                runtime.requestBuffers.push_back({copy.get(), size});
            }
            ULONG bufferSize = size;
            const ULONG result = registration->callback(static_cast<WMIDPREQUESTCODE>(requestCode),
                                                        registration->context, &bufferSize, copy.get());
            // The first failure is kept, and later registrations are still called: results 0, 5,
            // 87 give 5.
            if (status == ERROR_SUCCESS)
                status = result;
            {
                std::lock_guard lock(runtime.mutex);
                // Forgotten before copy is freed; otherwise a later allocation at the same address
                // would be judged by this stale size.
                std::erase_if(runtime.requestBuffers,
                              [&](const RequestBuffer& b) { return b.address == copy.get(); });
                --registration->callbacksRunning;
            }
            runtime.callbackDone.notify_all();
        }
    }).join();
    return status;
}

// A request is a bare header; the handle travels in HistoricalContext, from where LoggerHandleOf
// reads it back.
WNODE_HEADER RequestHeader(const GUID& controlGuid, TRACEHANDLE loggerHandle)
{
    WNODE_HEADER header{};
    header.BufferSize = sizeof(WNODE_HEADER);
    header.HistoricalContext = loggerHandle;
    header.Guid = controlGuid;
    header.Flags = WNODE_FLAG_TRACED_GUID;
    return header;
}

} // namespace

namespace posix::etw_runtime {

// Registers a callback for a control GUID and fills in a handle for each trace GUID. On failure
// neither the run time's list nor the caller's outputs are touched.
ULONG AddRegistration(WMIDPREQUEST callback, PVOID context, const GUID& controlGuid, ULONG guidCount,
                      PTRACE_GUID_REGISTRATION traceGuidReg, TRACEHANDLE& handle)
{
    Runtime& runtime = State();
    std::lock_guard lock(runtime.mutex);
    if (runtime.registerFailure != ERROR_SUCCESS)
        return runtime.registerFailure;
    // Made, and room kept for it, before anything changes: out of memory is a result, never a throw.
    std::shared_ptr<Registration> registration;
    try {
        registration = std::make_shared<Registration>();
        runtime.registrations.reserve(runtime.registrations.size() + 1);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    registration->handle = ++runtime.lastRegistration;
    registration->controlGuid = controlGuid;
    registration->callback = callback;
    registration->context = context;
    // Each registration has a block of 16 values, never zero: registration 2 gives 33, 34 and so
    // on up to 48, and registration 3 starts at 49. They stay distinct while guidCount is at most
    // 16.
    for (ULONG i = 0; i < guidCount; ++i)
        traceGuidReg[i].RegHandle =
            reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(registration->handle * 16 + i + 1));
    runtime.registrations.push_back(registration);
    handle = registration->handle;
    return ERROR_SUCCESS;
}

// Once this returns, the callback is not running and won't be called again, so its context may go.
// Not to be called from the registration's own callback, because the wait includes that one.
ULONG RemoveRegistration(TRACEHANDLE handle)
{
    Runtime& runtime = State();
    std::unique_lock lock(runtime.mutex);
    const auto found = std::find_if(runtime.registrations.begin(), runtime.registrations.end(),
                                    [&](const auto& r) { return r->handle == handle; });
    if (handle == 0 || found == runtime.registrations.end())
        return ERROR_INVALID_PARAMETER;
    const std::shared_ptr<Registration> registration = *found;
    runtime.registrations.erase(found);
    // Set before waiting: the wait releases the lock, and a Dispatch holding an older snapshot
    // must not start a new callback then.
    registration->registered = false;
    runtime.callbackDone.wait(lock, [&] { return registration->callbacksRunning == 0; });
    const auto observer = runtime.unregistered;
    // The observer runs unlocked so that it may call back into the run time.
    lock.unlock();
    if (observer != nullptr)
        observer(registration->controlGuid);
    return ERROR_SUCCESS;
}

// Stores one event or hands it to the session's sink. Bad handles, sizes and flags are the
// caller's errors and are not counted as lost; failures after those checks are.
ULONG RecordEvent(TRACEHANDLE sessionHandle, const EVENT_TRACE_HEADER& event)
{
    Runtime& runtime = State();
    std::lock_guard lock(runtime.mutex);
    Session* session = runtime.FindRunning(sessionHandle);
    if (session == nullptr)
        return ERROR_INVALID_HANDLE;
    if (event.Size < sizeof(EVENT_TRACE_HEADER))
        return ERROR_INVALID_PARAMETER;
    if ((event.Flags & WNODE_FLAG_TRACED_GUID) == 0)
        return ERROR_INVALID_FLAGS;
    if (session->failure != ERROR_SUCCESS) {
        ++session->eventsLost;
        return session->failure;
    }
    const auto* bytes = reinterpret_cast<const BYTE*>(&event);
    if (session->sink != nullptr) {
        // Called with the lock held, so a sink must not call back into the run time, and a slow
        // one holds up every other traced thread. A false result counts as a lost event.
        if (session->sink->Deliver(bytes, event.Size, static_cast<DWORD>(::gettid())))
            return ERROR_SUCCESS;
        ++session->eventsLost;
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    const std::size_t offset = session->bytes.size();
    // TraceEvent never throws: without memory the event is lost, as with full buffers.
    try {
        session->bytes.insert(session->bytes.end(), bytes, bytes + event.Size);
        session->events.push_back(
            {offset, event.Size, ++runtime.lastSequence, static_cast<DWORD>(::gettid())});
    } catch (const std::bad_alloc&) {
        // If the bytes went in but the entry for them did not, they are cut off again, so that
        // bytes holds just what events describes. Shrinking needs no memory.
        session->bytes.resize(offset);
        ++session->eventsLost;
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return ERROR_SUCCESS;
}

// Returns the full handle from a request header, level and flags included, provided its session is
// running. Works during disable requests as well, because StopSession sends them before it marks
// the session stopped.
std::optional<TRACEHANDLE> LoggerHandleOf(const void* buffer)
{
    Runtime& runtime = State();
    std::lock_guard lock(runtime.mutex);
    for (const RequestBuffer& request : runtime.requestBuffers) {
        // A buffer known to be shorter than the header is refused before it is read. For an
        // address not in the list, the caller must vouch for a whole header.
        if (request.address == buffer && request.size < sizeof(WNODE_HEADER))
            return std::nullopt;
    }
    WNODE_HEADER header;
    std::memcpy(&header, buffer, sizeof header);
    if (header.BufferSize < sizeof(WNODE_HEADER) || runtime.FindRunning(header.HistoricalContext) == nullptr)
        return std::nullopt;
    return header.HistoricalContext;
}

bool IsRunning(TRACEHANDLE session)
{
    Runtime& runtime = State();
    std::lock_guard lock(runtime.mutex);
    return runtime.FindRunning(session) != nullptr;
}

// Looks a running session up by handle, or by name when the handle is 0. Buffer figures are fixed
// numbers, while BuffersWritten is the count of stored events and so stays 0 for a forwarding
// session.
ULONG QuerySession(TRACEHANDLE sessionHandle, LPCWSTR name, EVENT_TRACE_PROPERTIES& properties)
{
    Runtime& runtime = State();
    std::lock_guard lock(runtime.mutex);
    if (runtime.queryFailure != ERROR_SUCCESS)
        return runtime.queryFailure;
    Session* session = nullptr;
    if (sessionHandle != 0) {
        session = runtime.FindRunning(sessionHandle);
    } else {
        for (const auto& candidate : runtime.sessions) {
            // The search goes on after a match, so among running sessions of the same name the
            // latest started is taken.
            if (candidate->running && candidate->name == name)
                session = candidate.get();
        }
    }
    if (session == nullptr)
        return ERROR_WMI_INSTANCE_NOT_FOUND;

    properties.Wnode.HistoricalContext = session->loggerId;
    properties.Wnode.Flags |= WNODE_FLAG_TRACED_GUID;
    properties.BufferSize = 64;
    properties.MinimumBuffers = 2;
    properties.MaximumBuffers = 22;
    properties.LogFileMode = session->logFileMode;
    properties.NumberOfBuffers = 2;
    properties.FreeBuffers = 2;
    properties.EventsLost = session->eventsLost;
    properties.BuffersWritten = static_cast<ULONG>(session->events.size());
    if (session->name.empty())
        return ERROR_SUCCESS;
    // The name goes where the caller made room for it; without room the fixed part is all there is.
    const std::size_t nameBytes = (session->name.size() + 1) * sizeof(WCHAR);
    const ULONG offset = properties.LoggerNameOffset;
    // An offset inside the fixed part would overwrite the fields just set. The fixed part is
    // already filled in when ERROR_MORE_DATA is returned.
    if (offset < sizeof(EVENT_TRACE_PROPERTIES) || offset + nameBytes > properties.Wnode.BufferSize)
        return ERROR_MORE_DATA;
    std::memcpy(reinterpret_cast<BYTE*>(&properties) + offset, session->name.c_str(), nameBytes);
    return ERROR_SUCCESS;
}

TRACEHANDLE StartSession(ULONG logFileMode, std::u16string name)
{
    Runtime& runtime = State();
    std::lock_guard lock(runtime.mutex);
    auto session = std::make_unique<Session>();
    session->loggerId = runtime.NextLoggerId();
    session->logFileMode = logFileMode;
    session->name = std::move(name);
    const TRACEHANDLE handle = session->loggerId;
    runtime.sessions.push_back(std::move(session));
    return handle;
}

// StartSession takes the lock itself, so it runs before the lock here. The session is unnamed, and
// no provider knows its handle until EnableProvider, so the sink is in place before the first
// event.
TRACEHANDLE StartForwardingSession(std::shared_ptr<EventSink> sink)
{
    const TRACEHANDLE handle = StartSession(EVENT_TRACE_REAL_TIME_MODE, {});
    Runtime& runtime = State();
    std::lock_guard lock(runtime.mutex);
    runtime.Find(handle)->sink = std::move(sink);
    return handle;
}

// True as well when nothing is registered. A provider counts once a running session with a sink
// has it enabled, even if its callback answered with an error.
bool EveryRegistrationForwarded()
{
    Runtime& runtime = State();
    std::lock_guard lock(runtime.mutex);
    for (const auto& registration : runtime.registrations) {
        const bool forwarded =
            std::any_of(runtime.sessions.begin(), runtime.sessions.end(), [&](const auto& s) {
                return s->running && s->sink != nullptr &&
                       std::any_of(s->enabled.begin(), s->enabled.end(), [&](const Enablement& e) {
                           return e.controlGuid == registration->controlGuid;
                       });
            });
        if (!forwarded)
            return false;
    }
    return true;
}

ULONG SessionLogFileMode(TRACEHANDLE session)
{
    Runtime& runtime = State();
    std::lock_guard lock(runtime.mutex);
    const Session* found = runtime.Find(session);
    return found != nullptr ? found->logFileMode : 0;
}

// Sends the enable request unlocked, then records the provider. A callback's error is returned but
// the provider is recorded all the same, so StopSession will send it a disable; just a GUID
// without registrations leaves no record.
ULONG EnableProvider(TRACEHANDLE sessionHandle, const GUID& controlGuid, ULONG flags, UCHAR level)
{
    Runtime& runtime = State();
    TRACEHANDLE loggerHandle = 0;
    {
        std::lock_guard lock(runtime.mutex);
        const Session* session = runtime.FindRunning(sessionHandle);
        if (session == nullptr)
            return ERROR_INVALID_HANDLE;
        const bool isPrivate = (session->logFileMode & EVENT_TRACE_PRIVATE_LOGGER_MODE) != 0;
        loggerHandle =
            HandleOf({session->loggerId, level,
                      static_cast<UCHAR>(isPrivate ? EVENT_TRACE_INTERNAL_FLAG_PRIVATE : 0), flags});
    }
    const WNODE_HEADER header = RequestHeader(controlGuid, loggerHandle);
    const ULONG status = Dispatch(controlGuid, WMI_ENABLE_EVENTS, &header, sizeof header);
    if (status == ERROR_WMI_GUID_NOT_FOUND)
        return status;
    std::lock_guard lock(runtime.mutex);
    // Looked up again, since the session may have been forgotten while the lock was free.
    if (Session* session = runtime.Find(sessionHandle)) {
        // Replaces an earlier entry, so a GUID appears at most once per session and a repeated
        // enable updates level and flags.
        std::erase_if(session->enabled, [&](const Enablement& e) { return e.controlGuid == controlGuid; });
        session->enabled.push_back({controlGuid, loggerHandle});
    }
    return status;
}

// A provider this session has not enabled gives ERROR_SUCCESS without any callback.
ULONG DisableProvider(TRACEHANDLE sessionHandle, const GUID& controlGuid)
{
    Runtime& runtime = State();
    TRACEHANDLE loggerHandle = 0;
    {
        std::lock_guard lock(runtime.mutex);
        Session* session = runtime.FindRunning(sessionHandle);
        if (session == nullptr)
            return ERROR_INVALID_HANDLE;
        const auto found = std::find_if(session->enabled.begin(), session->enabled.end(),
                                        [&](const Enablement& e) { return e.controlGuid == controlGuid; });
        if (found == session->enabled.end())
            return ERROR_SUCCESS;
        loggerHandle = found->loggerHandle;
        // Removed before the request goes out, so a second disable finds nothing and doesn't call
        // the provider twice.
        session->enabled.erase(found);
    }
    const WNODE_HEADER header = RequestHeader(controlGuid, loggerHandle);
    return Dispatch(controlGuid, WMI_DISABLE_EVENTS, &header, sizeof header);
}

void StopSession(TRACEHANDLE sessionHandle)
{
    Runtime& runtime = State();
    // Copied, because DisableProvider takes the lock itself and erases from the session's own
    // list.
    std::vector<GUID> enabled;
    {
        std::lock_guard lock(runtime.mutex);
        const Session* session = runtime.FindRunning(sessionHandle);
        if (session == nullptr)
            return;
        for (const Enablement& e : session->enabled)
            enabled.push_back(e.controlGuid);
    }
    for (const GUID& controlGuid : enabled)
        DisableProvider(sessionHandle, controlGuid);
    // Marked stopped last: DisableProvider and LoggerHandleOf accept running sessions alone, so
    // the reverse order would send no disable requests.
    std::lock_guard lock(runtime.mutex);
    if (Session* session = runtime.Find(sessionHandle))
        session->running = false;
}

// Drops the session with its events and frees its logger id. It sends no disable requests, so
// StopSession belongs before it. An unknown handle matches nothing.
void ForgetSession(TRACEHANDLE sessionHandle)
{
    Runtime& runtime = State();
    std::lock_guard lock(runtime.mutex);
    const Session* session = runtime.Find(sessionHandle);
    std::erase_if(runtime.sessions, [&](const auto& s) { return s.get() == session; });
}

// Copies the events out, in recording order, so the result survives ClearSessionEvents and
// ForgetSession.
std::vector<CapturedTraceEvent> SessionEvents(TRACEHANDLE sessionHandle)
{
    Runtime& runtime = State();
    std::lock_guard lock(runtime.mutex);
    std::vector<CapturedTraceEvent> events;
    if (const Session* session = runtime.Find(sessionHandle)) {
        events.reserve(session->events.size());
        for (const StoredEvent& stored : session->events) {
            const auto first = session->bytes.begin() + static_cast<std::ptrdiff_t>(stored.offset);
            events.push_back({stored.sequence, stored.threadId,
                              std::vector<BYTE>(first, first + static_cast<std::ptrdiff_t>(stored.size))});
        }
    }
    return events;
}

std::size_t SessionEventCount(TRACEHANDLE sessionHandle)
{
    Runtime& runtime = State();
    std::lock_guard lock(runtime.mutex);
    const Session* session = runtime.Find(sessionHandle);
    return session != nullptr ? session->events.size() : 0;
}

// Both vectors go together, as the offsets refer to bytes. The lost count and the sequence
// numbering carry on.
void ClearSessionEvents(TRACEHANDLE sessionHandle)
{
    Runtime& runtime = State();
    std::lock_guard lock(runtime.mutex);
    if (Session* session = runtime.Find(sessionHandle)) {
        session->bytes.clear();
        session->events.clear();
    }
}

// Room for this much beyond what is already stored; recording within it does not allocate.
void ReserveSessionEvents(TRACEHANDLE sessionHandle, std::size_t bytes, std::size_t events)
{
    Runtime& runtime = State();
    std::lock_guard lock(runtime.mutex);
    if (Session* session = runtime.Find(sessionHandle)) {
        session->bytes.reserve(session->bytes.size() + bytes);
        session->events.reserve(session->events.size() + events);
    }
}

// ERROR_SUCCESS lets events through again. Sessions with a sink are affected too, as the check
// precedes delivery.
void FailSessionEvents(TRACEHANDLE sessionHandle, ULONG error)
{
    Runtime& runtime = State();
    std::lock_guard lock(runtime.mutex);
    if (Session* session = runtime.Find(sessionHandle))
        session->failure = error;
}

ULONG SessionEventsLost(TRACEHANDLE sessionHandle)
{
    Runtime& runtime = State();
    std::lock_guard lock(runtime.mutex);
    const Session* session = runtime.Find(sessionHandle);
    return session != nullptr ? session->eventsLost : 0;
}

// Passes any code and buffer on unchecked, so a provider can be given a short or absent one. A
// null buffer reaches the callback as null, with size still reported.
ULONG SendRequest(const GUID& controlGuid, ULONG requestCode, const void* buffer, ULONG size)
{
    return Dispatch(controlGuid, requestCode, buffer, size);
}

// Overrides every QuerySession, whatever the handle, until it is set back to ERROR_SUCCESS.
void FailQueryTrace(ULONG error)
{
    Runtime& runtime = State();
    std::lock_guard lock(runtime.mutex);
    runtime.queryFailure = error;
}

void FailRegisterTraceGuids(ULONG error)
{
    Runtime& runtime = State();
    std::lock_guard lock(runtime.mutex);
    runtime.registerFailure = error;
}

// One observer at a time; null removes it. It runs on the thread that unregisters, after the last
// callback has ended. A removal that has already read the old pointer may still call it after this
// returns.
void ObserveUnregistration(void (*observer)(const GUID& controlGuid))
{
    Runtime& runtime = State();
    std::lock_guard lock(runtime.mutex);
    runtime.unregistered = observer;
}

} // namespace posix::etw_runtime
