// The run time's listener for outside controllers: one thread that accepts connections, answers
// their requests and writes their frames. Trace points only queue their events for it.
#include "platform/posix/etw_remote.h"
#include "platform/posix/etw_runtime.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace posix::etw_remote {

namespace {

constexpr std::size_t kMaxConnections = 8;
constexpr std::size_t kMaxSessionsPerConnection = 4;
// 4194304 bytes, headers included; with 8 connections at most 32 MiB of frames can wait.
constexpr std::size_t kMaxQueuedBytes = 4u << 20; // per connection; beyond it events are lost

std::uint64_t NowNs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// The frames waiting for one connection. Shared by the connection and the sinks of its sessions;
// its lock is taken under the run time's lock, never the other way round.
class Outbox
{
public:
    // The descriptor is borrowed: the listener owns it and closes it, this class only writes to
    // it.
    explicit Outbox(int wake) : wakeFd(wake) {}

    // Called by trace points on their own threads, so it never waits for the socket: it builds the
    // frame, queues it and wakes the listener. False means the frame was dropped and counted.
    bool Push(FrameType type, const GUID& controlGuid, ULONG status, const BYTE* bytes, std::size_t size,
              DWORD threadId) noexcept
    {
        FrameHeader header{};
        header.magic = kFrameMagic;
        header.version = kVersion;
        header.type = static_cast<std::uint16_t>(type);
        header.controlGuid = controlGuid;
        header.timeNs = NowNs();
        header.processId = static_cast<std::uint32_t>(getpid());
        header.threadId = threadId;
        header.status = status;
        {
            std::lock_guard lock(mutex);
            // The losses so far, not counting this frame. The total is never reset: after 3 drops,
            // each later frame says 3 until another is lost.
            header.eventsLost = lost;
            // A frame that reaches the limit exactly still fits; one byte more is lost. After
            // Close every frame counts as lost.
            if (closed || queued + sizeof header + size > kMaxQueuedBytes) {
                ++lost;
                return false;
            }
            // The function is noexcept, so a failed allocation has to end here as one more lost
            // frame instead of ending the process.
            try {
                std::vector<BYTE> frame(sizeof header + size);
                std::memcpy(frame.data(), &header, sizeof header);
                if (size != 0)
                    std::memcpy(frame.data() + sizeof header, bytes, size);
                frames.push_back(std::move(frame));
            } catch (const std::bad_alloc&) {
                ++lost;
                return false;
            }
            queued += sizeof header + size;
        }
        // Written after the frame is queued, so the woken listener finds it. The result can be
        // ignored: a counter too full to add to is readable already and wakes poll just the same.
        const std::uint64_t one = 1;
        static_cast<void>(write(wakeFd, &one, sizeof one));
        return true;
    }

    // Writes what the socket takes now; false when the connection is broken.
    bool Flush(int fd)
    {
        std::lock_guard lock(mutex);
        while (!frames.empty()) {
            const std::vector<BYTE>& frame = frames.front();
            // A SOCK_SEQPACKET socket takes a frame whole or not at all, so no offset into it is
            // kept. MSG_NOSIGNAL turns a vanished peer into an error instead of SIGPIPE.
            const ssize_t sent = send(fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            // A full socket is no failure: the frame stays at the front, and Pending makes poll
            // ask for POLLOUT. Any other error has the connection dropped.
            if (sent < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            queued -= frame.size();
            frames.pop_front();
        }
        return true;
    }

    bool Pending()
    {
        std::lock_guard lock(mutex);
        return !frames.empty();
    }

    // The sinks may hold this object longer than the connection does; from here on their events
    // are refused and take no memory.
    void Close()
    {
        std::lock_guard lock(mutex);
        closed = true;
        frames.clear();
        queued = 0;
    }

private:
    int wakeFd;
    std::mutex mutex;
    std::deque<std::vector<BYTE>> frames;
    std::size_t queued = 0;
    std::uint32_t lost = 0;
    bool closed = false;
};

// Ties a session's events to its connection's queue and stamps them with the control GUID, by
// which the peer can tell its sessions apart.
class SessionSink final : public etw_runtime::EventSink
{
public:
    SessionSink(std::shared_ptr<Outbox> queue, const GUID& guid) : outbox(std::move(queue)), controlGuid(guid)
    {}
    bool Deliver(const BYTE* bytes, std::size_t size, DWORD threadId) noexcept override
    {
        return outbox->Push(FrameType::Event, controlGuid, 0, bytes, size, threadId);
    }

private:
    std::shared_ptr<Outbox> outbox;
    GUID controlGuid;
};

// Has no destructor that closes fd, so entries can move within the vector; Drop has to run before
// one is erased.
struct Connection
{
    int fd = -1;
    std::shared_ptr<Outbox> outbox;
    ControllerSessions sessions;
};

// Stop before forget: the run time needs the session to disable its providers.
void End(const RemoteSession& session)
{
    etw_runtime::StopSession(session.handle);
    etw_runtime::ForgetSession(session.handle);
}

std::atomic<bool> g_peerUidSet{false};
std::atomic<uid_t> g_peerUid{0};

// A directory of ours that no one else can enter; created when missing.
bool PrivateDirectory(const std::string& path)
{
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info
    {};
    // lstat does not follow links, so a symbolic link is refused even when it leads to a directory
    // of ours.
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid())
        return false;
    // A directory that existed with wider rights, say 0755, is narrowed to 0700; if that fails it
    // is not used.
    return (info.st_mode & 0777) == 0700 || chmod(path.c_str(), 0700) == 0;
}

// Owns the socket, the wake descriptor and the one thread that serves them. Connections live on
// that thread's stack, so they need no lock; other threads reach it only through an Outbox, the
// stop flag and the wake descriptor.
class Listener
{
public:
    Listener() = default;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    ~Listener()
    {
        // Start gave up or never ran, and it has closed whatever it opened.
        if (thread == nullptr)
            return;
        // A forked child has the socket's name and the thread's record, but neither is its own.
        if (owner != getpid()) {
            // Leaked on purpose: destroying a joinable std::thread would terminate the child, and
            // unlinking the path would take the parent's socket away.
            static_cast<void>(thread.release());
            return;
        }
        // The flag is set before the wake-up, so the loop sees it when poll returns. The
        // descriptors are closed only after the join, when the thread no longer uses them.
        stopping.store(true);
        const std::uint64_t one = 1;
        static_cast<void>(write(wakeFd, &one, sizeof one));
        thread->join();
        unlink(path.c_str());
        close(listenFd);
        close(wakeFd);
    }

    // On any failure it returns with path empty, which is how Path and WaitForControllers see that
    // nobody listens.
    void Start()
    {
        const std::string directory = SocketDirectory();
        if (directory.empty() || !PrivateDirectory(directory))
            return;
        const std::string socketPath = SocketPath(directory, getpid());
        // Bound and listening under a name of its own first, so the socket appears only once it
        // accepts. Both names carry our pid, so anything already there is left over from a process gone.
        const std::string preparing = directory + "/" + std::to_string(getpid()) + ".new";
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The array must also hold the closing zero: of Linux's 108 bytes, 107 are left for the
        // name.
        if (socketPath.size() >= sizeof address.sun_path || preparing.size() >= sizeof address.sun_path)
            return;
        std::memcpy(address.sun_path, preparing.c_str(), preparing.size() + 1);
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return;
        unlink(preparing.c_str());
        const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // The steps run left to right and stop at the first failure. The rename comes last and is
        // atomic within the directory, so a controller never finds a socket that is not listening
        // yet.
        if (wake < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd, 8) != 0 || rename(preparing.c_str(), socketPath.c_str()) != 0) {
            unlink(preparing.c_str());
            close(fd);
            if (wake >= 0)
                close(wake);
            return;
        }
        listenFd = fd;
        wakeFd = wake;
        path = socketPath;
        owner = getpid();
        // Signals stay with the program's own threads.
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        // A new thread inherits its creator's mask, so everything is blocked just while it is
        // created; the caller's own mask is restored below, also when creation fails.
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        try {
            thread = std::make_unique<std::thread>([this] { Run(); });
        } catch (...) {
            unlink(path.c_str());
            close(listenFd);
            close(wakeFd);
            path.clear();
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }

    std::string Path() const { return path; }

    std::mutex waitMutex;
    std::condition_variable enabled;

private:
    // The thread's loop. fds is rebuilt each round: the listening socket at 0, the wake descriptor
    // at 1, connection i at 2 + i.
    void Run()
    {
        std::vector<Connection> connections;
        std::vector<pollfd> fds;
        while (!stopping.load()) {
            fds.clear();
            fds.push_back({listenFd, POLLIN, 0});
            fds.push_back({wakeFd, POLLIN, 0});
            // POLLOUT is asked for only with frames waiting; an idle socket is nearly always
            // writable and would keep poll from sleeping.
            for (Connection& c : connections)
                fds.push_back({c.fd, static_cast<short>(POLLIN | (c.outbox->Pending() ? POLLOUT : 0)), 0});
            if (poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            // Reading resets the counter, else poll would return at once forever. It happens
            // before the flushes, so a frame queued later signals again and is not missed.
            if ((fds[1].revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                static_cast<void>(read(wakeFd, &count, sizeof count));
            }
            // Walk the connections polled (those accepted below are not in fds yet).
            const std::size_t polled = connections.size();
            // Backwards, so erasing entry i moves only entries already handled and the rest still
            // match their fds.
            for (std::size_t i = polled; i-- > 0;) {
                Connection& c = connections[i];
                const short revents = fds[2 + i].revents;
                bool open = true;
                // Input goes before hang-up, so requests a peer sent just before leaving are still
                // answered; Receive reports the end once they are read.
                if ((revents & POLLIN) != 0)
                    open = Receive(c);
                else if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
                    open = false;
                if (open)
                    open = c.outbox->Flush(c.fd);
                if (!open) {
                    Drop(c);
                    connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
                }
            }
            if ((fds[0].revents & POLLIN) != 0)
                Accept(connections);
        }
        // Also reached when poll fails for good; the sessions must not go on forwarding to a
        // thread that has ended.
        for (Connection& c : connections)
            Drop(c);
    }

    void Accept(std::vector<Connection>& connections)
    {
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        ucred peer{};
        socklen_t size = sizeof peer;
        // ExpectPeerUid can replace the expected user; otherwise it is the one this process runs
        // as.
        const uid_t expected = g_peerUidSet.load() ? g_peerUid.load() : geteuid();
        // Anyone but our own user, and more controllers than we serve, are refused unheard.
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer ||
            peer.uid != expected || connections.size() >= kMaxConnections) {
            close(fd);
            return;
        }
        try {
            // Shared, because the factory and each sink made from it keep the queue alive for
            // themselves.
            auto outbox = std::make_shared<Outbox>(wakeFd);
            ControllerSessions sessions(
                [outbox](const GUID& controlGuid) -> std::shared_ptr<etw_runtime::EventSink> {
                    return std::make_shared<SessionSink>(outbox, controlGuid);
                });
            connections.push_back({fd, std::move(outbox), std::move(sessions)});
        } catch (const std::bad_alloc&) {
            close(fd);
        }
    }

    // Reads one request and queues its reply; false when the peer has gone.
    bool Receive(Connection& c)
    {
        Request request{};
        // MSG_TRUNC answers the packet's real length, so an oversized one is seen and discarded.
        const ssize_t length = recv(c.fd, &request, sizeof request, MSG_TRUNC | MSG_DONTWAIT);
        if (length == 0)
            return false;
        // Nothing to read now is no reason to drop the peer; poll reports it again.
        if (length < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        const ControllerSessions::Reply reply = c.sessions.Answer(&request, static_cast<std::size_t>(length));
        {
            // The empty lock closes a gap: a waiter that has just found its condition false holds
            // this mutex until it sleeps, so the notification cannot fall in between and be lost.
            std::lock_guard lock(waitMutex);
        }
        enabled.notify_all();
        // Queued behind events already waiting, so the peer reads frames in order. The flush after
        // Receive tries to send it in the same round.
        c.outbox->Push(FrameType::Reply, reply.controlGuid, reply.status, nullptr, 0,
                       static_cast<DWORD>(gettid()));
        return true;
    }

    static void Drop(Connection& c)
    {
        // Sessions end first, so providers are disabled before their queue starts refusing events.
        c.sessions.EndAll();
        c.outbox->Close();
        close(c.fd);
    }

    int listenFd = -1;
    int wakeFd = -1;
    pid_t owner = 0;
    std::string path;
    std::atomic<bool> stopping{false};
    std::unique_ptr<std::thread> thread;
};

// Guards g_listener and is held through Start, so whoever sees the pointer also sees a settled
// path.
std::mutex g_startMutex;

// Built on the first registration, after the run time's own state, so it goes before it at exit.
Listener* g_listener = nullptr;

Listener& TheListener()
{
    static Listener listener;
    return listener;
}

} // namespace

std::string SocketDirectory()
{
    // Only an absolute path will do; anything else gives an empty name, and Start then opens no
    // socket.
    const char* runtimeDirectory = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeDirectory == nullptr || runtimeDirectory[0] != '/')
        return {};
    return std::string(runtimeDirectory) + "/veltrane-trace";
}

std::string SocketPath(const std::string& directory, pid_t processId)
{
    // Process 4242 listens on 4242.sock in that directory.
    return directory + "/" + std::to_string(processId) + ".sock";
}

ULONG ParseRequest(const void* packet, std::size_t length, Request& request) noexcept
{
    request = Request{};
    // length may exceed what the buffer holds, as the receiver passes the packet's real length;
    // the smaller of the two keeps the copy in bounds, and a short packet leaves zeros.
    std::memcpy(&request, packet, std::min(length, sizeof request));
    if (length != sizeof request)
        return ERROR_BAD_LENGTH;
    if (request.magic != kRequestMagic || request.version != kVersion || request.reserved[0] != 0 ||
        request.reserved[1] != 0 || request.reserved[2] != 0)
        return ERROR_INVALID_PARAMETER;
    if (request.code != WMI_ENABLE_EVENTS && request.code != WMI_DISABLE_EVENTS)
        return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
}

ControllerSessions::ControllerSessions(SinkFactory factory) : sinkFor(std::move(factory)) {}

ControllerSessions::Reply ControllerSessions::Answer(const void* packet, std::size_t length)
{
    Request request{};
    ULONG status = ParseRequest(packet, length, request);
    if (status == ERROR_SUCCESS)
        status = request.code == WMI_ENABLE_EVENTS ? Enable(request) : Disable(request.controlGuid);
    // A packet of the wrong length may hold only part of a GUID, so none is sent back; other
    // refusals name the one asked for.
    return {status, status == ERROR_BAD_LENGTH ? GUID{} : request.controlGuid};
}

ULONG ControllerSessions::Enable(const Request& request)
{
    auto found = std::find_if(sessions.begin(), sessions.end(),
                              [&](const RemoteSession& s) { return s.controlGuid == request.controlGuid; });
    // One session per GUID: a repeated enable reuses it with the new flags and level and does not
    // count towards the limit of 4.
    if (found == sessions.end()) {
        if (sessions.size() >= kMaxSessionsPerConnection)
            return ERROR_TOO_MANY_OPEN_FILES;
        try {
            // Room first: a session the run time has started must not be lost to a failed push_back.
            sessions.reserve(sessions.size() + 1);
            sessions.push_back(
                {request.controlGuid, etw_runtime::StartForwardingSession(sinkFor(request.controlGuid))});
        } catch (const std::bad_alloc&) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        found = sessions.end() - 1;
    }
    const ULONG status = etw_runtime::EnableProvider(found->handle, request.controlGuid, request.enableFlags,
                                                     request.enableLevel);
    // Without a provider the session serves nothing and would use up one of the places. Other
    // failures keep it, so a later request can use it again.
    if (status == ERROR_WMI_GUID_NOT_FOUND) {
        End(*found);
        sessions.erase(found);
    }
    return status;
}

ULONG ControllerSessions::Disable(const GUID& controlGuid)
{
    const auto found = std::find_if(sessions.begin(), sessions.end(),
                                    [&](const RemoteSession& s) { return s.controlGuid == controlGuid; });
    // Disabling what was never enabled here succeeds, so a controller may repeat the request.
    if (found == sessions.end())
        return ERROR_SUCCESS;
    const ULONG status = etw_runtime::DisableProvider(found->handle, controlGuid);
    End(*found);
    sessions.erase(found);
    return status;
}

void ControllerSessions::EndAll()
{
    for (const RemoteSession& s : sessions)
        End(s);
    sessions.clear();
}

void StartListening() noexcept
try {
    std::lock_guard lock(g_startMutex);
    if (g_listener != nullptr)
        return;
    // Set before Start and kept if that fails, so there is one attempt per process and later
    // registrations return early.
    g_listener = &TheListener();
    g_listener->Start();
} catch (...) {
    // Without remote control the process goes on as before.
}

std::string ListeningPath()
{
    std::lock_guard lock(g_startMutex);
    return g_listener != nullptr ? g_listener->Path() : std::string();
}

// Blocks until every registration is forwarded to a controller, or answers false after the
// timeout; false at once when nobody listens.
bool WaitForControllers(std::chrono::milliseconds timeout)
{
    Listener* listener = nullptr;
    {
        // Held only to read the pointer: keeping it through the wait would block registrations on
        // other threads.
        std::lock_guard lock(g_startMutex);
        listener = g_listener;
    }
    if (listener == nullptr || listener->Path().empty())
        return false;
    std::unique_lock lock(listener->waitMutex);
    return listener->enabled.wait_for(lock, timeout,
                                      [] { return etw_runtime::EveryRegistrationForwarded(); });
}

void WaitForControllersIfAsked()
{
    const char* value = std::getenv("VELTRANE_TRACE_WAIT");
    if (value == nullptr)
        return;
    char* end = nullptr;
    const long seconds = std::strtol(value, &end, 10);
    // Whole seconds from 1 to 60 count: "5" waits up to five seconds, while "5s", "0" and "61" are
    // ignored.
    if (end == value || *end != '\0' || seconds < 1 || seconds > 60)
        return;
    WaitForControllers(std::chrono::seconds(seconds));
}

void ExpectPeerUid(uid_t uid)
{
    // The value goes before the flag, so the listener never sees the flag with an unset user.
    // Connections already accepted are not checked again.
    g_peerUid.store(uid);
    g_peerUidSet.store(true);
}

} // namespace posix::etw_remote
