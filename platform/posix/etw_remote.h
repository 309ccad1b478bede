// Control of the ETW run time from another process of the same user. Each process that has
// registered a provider listens on a unix socket, $XDG_RUNTIME_DIR/veltrane-trace/<pid>.sock (the
// directory mode 0700 and ours, the peer's uid checked), removed at exit. A controller connects,
// sends Requests, and receives Frames: a Reply to each request and, for each provider it enabled,
// the session's events, byte for byte as TraceEvent received them. A connection that closes
// disables its sessions. Without XDG_RUNTIME_DIR the process does not listen.
#pragma once

#include "platform/posix/etw_runtime.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace posix::etw_remote {

inline constexpr std::uint32_t kRequestMagic = 0x43525456; // "VTRC"
inline constexpr std::uint32_t kFrameMagic = 0x45525456;   // "VTRE"
inline constexpr std::uint16_t kVersion = 1;

// One request is one packet of exactly this size; the codes are WMI_ENABLE_EVENTS and
// WMI_DISABLE_EVENTS. Anything else is answered with ERROR_BAD_LENGTH or ERROR_INVALID_PARAMETER.
struct Request
{
    std::uint32_t magic;
    std::uint16_t version;
    std::uint16_t code;
    GUID controlGuid;
    std::uint32_t enableFlags;
    std::uint8_t enableLevel;
    std::uint8_t reserved[3]; // zero
};
static_assert(sizeof(Request) == 32);

enum class FrameType : std::uint16_t
{
    Reply = 1, // status: the run time's answer to the request for controlGuid
    Event = 2, // the event's bytes follow the header
};

// One frame is one packet: this header, then for an event its Size bytes.
struct FrameHeader
{
    std::uint32_t magic;
    std::uint16_t version;
    std::uint16_t type;
    GUID controlGuid;         // the provider of the request or of the event's session
    std::uint64_t timeNs;     // when TraceEvent received the event (or the reply was made), UTC
    std::uint32_t processId;  // the traced process
    std::uint32_t threadId;   // the thread that called TraceEvent
    std::uint32_t status;     // a reply's result; 0 for an event
    std::uint32_t eventsLost; // events of this connection dropped so far (its queue was full)
};
static_assert(sizeof(FrameHeader) == 48);

inline constexpr std::size_t kMaxEventSize = 0xFFFF;
inline constexpr std::size_t kMaxFrameSize = sizeof(FrameHeader) + kMaxEventSize;

// The directory of the sockets ("" without an absolute XDG_RUNTIME_DIR) and one process's socket.
std::string SocketDirectory();
std::string SocketPath(const std::string& directory, pid_t processId);

// Starts listening if this process does not yet; called by RegisterTraceGuidsW. Any failure
// leaves the process without remote control and changes nothing else.
void StartListening() noexcept;
// The socket this process listens on, "" when it does not.
std::string ListeningPath();

// Blocks until controllers have enabled every registered provider, or the time is up; true when
// they have. Lets a process that is started for tracing wait for its controller.
bool WaitForControllers(std::chrono::milliseconds timeout);
// WaitForControllers for the seconds (1 to 60) in VELTRANE_TRACE_WAIT, when it is set.
void WaitForControllersIfAsked();

// Test seam: accept peers of this uid instead of our own effective uid.
void ExpectPeerUid(uid_t uid);

// What a request packet asks for. length is the packet's whole length, as the socket reports it; the
// first min(length, sizeof(Request)) of its bytes are at packet. request gets those bytes (zeros after
// them). ERROR_SUCCESS for an enable or disable request; ERROR_BAD_LENGTH or ERROR_INVALID_PARAMETER.
ULONG ParseRequest(const void* packet, std::size_t length, Request& request) noexcept;

// A session of the run time that a controller's request started.
struct RemoteSession
{
    GUID controlGuid;
    TRACEHANDLE handle;

    bool operator==(const RemoteSession&) const = default;
};

// The sessions that one controller's connection holds and what its requests do to them, without the
// socket. Driven by one thread; EndAll (as when the connection closes) must run before it goes.
class ControllerSessions
{
public:
    // sinkFor gives the sink of a new session for a provider; it may throw std::bad_alloc.
    using SinkFactory = std::function<std::shared_ptr<etw_runtime::EventSink>(const GUID& controlGuid)>;
    explicit ControllerSessions(SinkFactory sinkFor);

    struct Reply
    {
        ULONG status;
        GUID controlGuid; // the request's, or zero for a packet of the wrong length
    };
    // Answers one packet, as ParseRequest takes it. A refused one changes nothing.
    Reply Answer(const void* packet, std::size_t length);
    // Disables and forgets every session.
    void EndAll();
    const std::vector<RemoteSession>& Sessions() const noexcept { return sessions; }

private:
    ULONG Enable(const Request& request);
    ULONG Disable(const GUID& controlGuid);

    SinkFactory sinkFor;
    std::vector<RemoteSession> sessions;
};

} // namespace posix::etw_remote
