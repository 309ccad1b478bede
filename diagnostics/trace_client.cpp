/*
 * Finds processes that offer a trace socket, connects to one and exchanges control requests and
 * event frames with it. Replies and events arrive on the same socket, so Request sets aside the
 * events it meets while waiting for its reply, and Receive hands those out before it reads new
 * ones. Connect has to succeed before anything can be sent or read. A malformed frame closes the
 * connection, which callers see as an empty result and a lost descriptor.
 */
#include "diagnostics/trace_client.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace diagnostics {

namespace remote = posix::etw_remote;

namespace {

// lstat does not follow a symbolic link, so a link to a directory fails here. Mode 0700 passes;
// 0750 does not.
bool IsPrivateDirectory(const std::string& path)
{
    struct stat info
    {};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & 077) == 0;
}

// The result can still be empty when there is no default directory, so callers test for that.
std::string DirectoryOr(const std::string& directory)
{
    return directory.empty() ? remote::SocketDirectory() : directory;
}

} // namespace

// Every failure gives an empty list without a reason; Connect is the one that explains.
std::vector<pid_t> FindTracedProcesses(const std::string& directory)
{
    const std::string path = DirectoryOr(directory);
    std::vector<pid_t> found;
    if (path.empty() || !IsPrivateDirectory(path))
        return found;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr)
        return found;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        constexpr std::string_view suffix = ".sock";
        // A name that is only the suffix is skipped, so digits is never empty below.
        if (name.size() <= suffix.size() || !name.ends_with(suffix))
            continue;
        const std::string digits = name.substr(0, name.size() - suffix.size());
        // Nine digits at most, so the largest value, 999999999, fits a 32-bit pid and stol cannot
        // overflow.
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            digits.size() > 9)
            continue;
        // Zero must be excluded before kill, which would take it as the caller's own process
        // group. Signal 0 only probes, and EPERM still proves that the process exists.
        const auto pid = static_cast<pid_t>(std::stol(digits));
        // A socket left by a process that has gone is not a traced process.
        if (pid > 0 && (kill(pid, 0) == 0 || errno == EPERM))
            found.push_back(pid);
    }
    closedir(dir);
    // readdir promises no order.
    std::sort(found.begin(), found.end());
    return found;
}

TraceConnection::~TraceConnection()
{
    Close();
}

// Leaving -1 behind keeps the moved-from object's destructor from closing the descriptor that now
// belongs here.
TraceConnection::TraceConnection(TraceConnection&& other) noexcept
    : fd(std::exchange(other.fd, -1)), processId(other.processId), pending(std::move(other.pending))
{}

TraceConnection& TraceConnection::operator=(TraceConnection&& other) noexcept
{
    // Without this test a self-assignment would close its own connection.
    if (this != &other) {
        Close();
        fd = std::exchange(other.fd, -1);
        processId = other.processId;
        pending = std::move(other.pending);
    }
    return *this;
}

// May be called repeatedly. Events in pending survive it, so Receive can still deliver them
// afterwards.
void TraceConnection::Close() noexcept
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Any earlier connection is dropped first, so after a failure the object is not connected.
bool TraceConnection::Connect(pid_t pid, std::string& error, const std::string& directory)
{
    Close();
    const std::string dir = DirectoryOr(directory);
    if (dir.empty()) {
        error = "XDG_RUNTIME_DIR is not set";
        return false;
    }
    if (!IsPrivateDirectory(dir)) {
        error = dir + " is not a private directory of this user";
        return false;
    }
    const std::string path = remote::SocketPath(dir, pid);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating zero: with the 108 bytes Linux has, 107 characters
    // are the most.
    if (path.size() >= sizeof address.sun_path) {
        error = "socket path too long: " + path;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // A sequenced-packet socket keeps message boundaries, so one recv gives one frame and one send
    // one request.
    const int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (s < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // The message is built before close, which may change errno.
        error = "process " + std::to_string(pid) + " does not accept trace control (" + std::strerror(errno) +
                ")";
        close(s);
        return false;
    }
    // We only talk to a process of our own user.
    ucred peer{};
    socklen_t size = sizeof peer;
    // The peer's pid must match as well, since a socket's file name alone does not prove who
    // serves it.
    if (getsockopt(s, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid() ||
        peer.pid != pid) {
        error =
            "the socket of process " + std::to_string(pid) + " is not served by that process of this user";
        close(s);
        return false;
    }
    // Set only after the peer check, so fd never refers to an unverified peer.
    fd = s;
    processId = pid;
    pending.clear();
    return true;
}

bool TraceConnection::SendRaw(const void* bytes, std::size_t size)
{
    // MSG_NOSIGNAL turns a vanished peer into a failed send instead of a SIGPIPE that would end
    // this process.
    return fd >= 0 && send(fd, bytes, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

ULONG TraceConnection::Enable(const GUID& controlGuid, ULONG flags, UCHAR level,
                              std::chrono::milliseconds timeout)
{
    return Request(WMI_ENABLE_EVENTS, controlGuid, flags, level, timeout);
}

ULONG TraceConnection::Disable(const GUID& controlGuid, std::chrono::milliseconds timeout)
{
    return Request(WMI_DISABLE_EVENTS, controlGuid, 0, 0, timeout);
}

ULONG TraceConnection::Request(std::uint16_t code, const GUID& controlGuid, ULONG flags, UCHAR level,
                               std::chrono::milliseconds timeout)
{
    remote::Request request{};
    request.magic = remote::kRequestMagic;
    request.version = remote::kVersion;
    request.code = code;
    request.controlGuid = controlGuid;
    request.enableFlags = flags;
    request.enableLevel = level;
    if (!SendRaw(&request, sizeof request))
        return ERROR_INVALID_HANDLE;
    // One deadline covers all frames read: with a timeout of 500 ms, an event after 200 ms leaves
    // 300 ms for the reply, so a stream of events cannot prolong the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() < 0)
            return kNoReply;
        std::optional<TraceFrame> frame = ReadFrame(left);
        // ReadFrame returns nothing both on a timeout and on a lost connection; Connected tells
        // them apart.
        if (!frame)
            return Connected() ? kNoReply : ERROR_INVALID_HANDLE;
        if (frame->header.type == static_cast<std::uint16_t>(remote::FrameType::Reply))
            return frame->header.status;
        // An event that came ahead of the reply is kept in arrival order.
        pending.push_back(std::move(*frame));
    }
}

std::optional<TraceFrame> TraceConnection::Receive(std::chrono::milliseconds timeout)
{
    // Delivered without touching the socket, so the timeout plays no part here.
    if (!pending.empty()) {
        TraceFrame frame = std::move(pending.front());
        pending.pop_front();
        return frame;
    }
    return ReadFrame(timeout);
}

std::optional<TraceFrame> TraceConnection::ReadFrame(std::chrono::milliseconds timeout)
{
    if (fd < 0)
        return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int ready = 0;
    do {
        // The cap keeps a long timeout within int.
        ready = poll(&p, 1, static_cast<int>(std::min<long long>(timeout.count(), 1 << 30)));
    } while (ready < 0 && errno == EINTR);
    // A timeout leaves the connection open, unlike the failures below.
    if (ready <= 0)
        return std::nullopt;
    std::vector<BYTE> buffer(remote::kMaxFrameSize);
    // MSG_TRUNC makes recv report the full length of the message, so an oversized frame is
    // detected instead of being silently cut.
    const ssize_t length = recv(fd, buffer.data(), buffer.size(), MSG_TRUNC);
    // A length of 0 means that the peer has closed its end.
    if (length <= 0 || static_cast<std::size_t>(length) < sizeof(remote::FrameHeader) ||
        static_cast<std::size_t>(length) > buffer.size()) {
        Close();
        return std::nullopt;
    }
    TraceFrame frame;
    // Copied out because the byte buffer is not a FrameHeader object.
    std::memcpy(&frame.header, buffer.data(), sizeof frame.header);
    if (frame.header.magic != remote::kFrameMagic || frame.header.version != remote::kVersion) {
        Close();
        return std::nullopt;
    }
    // What follows the header is the event; it is empty when the frame is a header alone.
    frame.event.assign(buffer.begin() + sizeof frame.header, buffer.begin() + length);
    return frame;
}

} // namespace diagnostics
