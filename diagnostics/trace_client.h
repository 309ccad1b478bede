// The controller side of remote tracing: finds the processes of this user that listen for trace
// control, connects to one, enables and disables providers and receives the frames it sends.
#pragma once

#include "platform/posix/etw_remote.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace diagnostics {

// One frame as it travelled: its header and, for an event, the event's bytes.
struct TraceFrame
{
    posix::etw_remote::FrameHeader header{};
    std::vector<BYTE> event;

    bool IsEvent() const noexcept
    {
        return header.type == static_cast<std::uint16_t>(posix::etw_remote::FrameType::Event);
    }
};

// Processes with a live socket in the directory, by pid; "" finds the default directory. Only a
// directory of ours that no one else may enter is read.
std::vector<pid_t> FindTracedProcesses(const std::string& directory = {});

// One connection to one traced process. Used from one thread.
class TraceConnection
{
public:
    TraceConnection() = default;
    ~TraceConnection();
    TraceConnection(TraceConnection&& other) noexcept;
    TraceConnection& operator=(TraceConnection&& other) noexcept;

    // Connects to the process's socket, refusing a directory or a peer that is not this user's.
    // On failure returns false and says why in error.
    bool Connect(pid_t processId, std::string& error, const std::string& directory = {});
    bool Connected() const noexcept { return fd >= 0; }
    pid_t ProcessId() const noexcept { return processId; }
    int Fd() const noexcept { return fd; }

    // Sends the request and waits (up to timeout) for its reply; the status of the reply, or
    // ERROR_TIMEOUT-like failure when none came. Events that arrive meanwhile are kept for Receive.
    ULONG Enable(const GUID& controlGuid, ULONG flags, UCHAR level,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5));
    ULONG Disable(const GUID& controlGuid, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Sends raw bytes as one packet, for tests of what the run time does with bad requests.
    bool SendRaw(const void* bytes, std::size_t size);

    // The next frame, waiting up to timeout; nullopt on time-out or when the process has gone
    // (then Connected() turns false).
    std::optional<TraceFrame> Receive(std::chrono::milliseconds timeout);

    void Close() noexcept;

private:
    ULONG Request(std::uint16_t code, const GUID& controlGuid, ULONG flags, UCHAR level,
                  std::chrono::milliseconds timeout);
    std::optional<TraceFrame> ReadFrame(std::chrono::milliseconds timeout);

    int fd = -1;
    pid_t processId = 0;
    std::deque<TraceFrame> pending;
};

// A reply that never came.
inline constexpr ULONG kNoReply = 1460; // ERROR_TIMEOUT

} // namespace diagnostics
