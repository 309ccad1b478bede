/*
 * Writes trace frames to a file and reads them back. A recording is the magic bytes followed by
 * frames, each a four-byte little-endian length, the frame header and the event; the length does
 * not count its own four bytes. The recorder tracks the size of the whole frames written, so that
 * after a failure it can cut off a torn one and close. The reader accepts only regular files
 * within a size bound, checks each length before using it and hands frames on one by one.
 */
#include "diagnostics/trace_recording.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace diagnostics {

namespace {

constexpr char kMagic[8] = {'V', 'T', 'R', 'A', 'C', 'E', '1', '\n'};

std::string SystemText(int code)
{
    return std::system_category().message(code);
}

// Only exact multiples of 1 MiB are shortened: 67108864 gives "64 MiB", 1000 gives "1000 bytes".
std::string SizeText(std::uint64_t size)
{
    return size % (1 << 20) == 0 ? std::to_string(size >> 20) + " MiB" : std::to_string(size) + " bytes";
}

const char* KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    return "of another kind";
}

// Opened without blocking (a FIFO without a writer, or without a reader when writing, would wait for
// one), then blocking again, so that reads and writes are whole.
int OpenWithoutWaiting(const std::string& path, int flags)
{
    // O_NOCTTY keeps a terminal named as the path from becoming the controlling one, and O_CLOEXEC
    // keeps the descriptor out of programs started later. The mode matters only when the file is
    // created.
    const int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) {
        const int status = fcntl(fd, F_GETFL);
        if (status != -1)
            fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    }
    return fd;
}

// Owns the descriptor, so that every return of ReadRecording closes it. Copying is forbidden
// because two owners would close the same number twice. A negative value from a failed open is
// allowed.
class Descriptor
{
public:
    explicit Descriptor(int opened) : fd(opened) {}
    ~Descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const noexcept { return fd; }

private:
    int fd;
};

// Reads the file in blocks and counts what it has read, so that a file that grows while it is read
// still stops at the bound.
class BlockReader
{
public:
    explicit BlockReader(int file) : fd(file) {}

    // Copies up to size bytes; fewer only at the end of the file or on an error (then failure is set).
    std::size_t Read(unsigned char* to, std::size_t size)
    {
        std::size_t copied = 0;
        while (copied < size) {
            if (at == filled && !Fill())
                break;
            const std::size_t n = std::min(size - copied, filled - at);
            std::memcpy(to + copied, buffer + at, n);
            at += n;
            copied += n;
        }
        return copied;
    }
    // Counts bytes fetched from the file, not bytes handed out, so it can be up to one 64 KiB
    // block ahead of the caller.
    std::uint64_t Total() const noexcept { return total; }
    int Failure() const noexcept { return failure; }

private:
    // Called only when the buffer is used up, since it overwrites it. False means the end of the
    // file, or an error if failure is set; an interrupted read is simply repeated.
    bool Fill()
    {
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                failure = errno;
            if (n <= 0)
                return false;
            at = 0;
            filled = static_cast<std::size_t>(n);
            total += filled;
            return true;
        }
    }

    int fd;
    unsigned char buffer[1 << 16];
    std::size_t at = 0;
    std::size_t filled = 0;
    std::uint64_t total = 0;
    int failure = 0;
};

// Writes all of it, through interruptions and partial writes; false with errno set otherwise.
bool WriteAll(int fd, const unsigned char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns 0 does not set errno, so a value is given here; otherwise the
            // caller would report a stale error.
            if (n == 0)
                errno = EIO;
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

// Closes without reporting anything; a caller that wants to know whether the end was written calls
// Close first.
TraceRecorder::~TraceRecorder()
{
    if (fd >= 0)
        close(fd);
}

bool TraceRecorder::Open(const std::string& name, std::string& error)
{
    path = name;
    fd = OpenWithoutWaiting(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) {
        error = "cannot write " + path + ": " + SystemText(errno);
        return false;
    }
    if (!WriteAll(fd, reinterpret_cast<const unsigned char*>(kMagic), sizeof kMagic)) {
        // The message is made before close, which may change errno.
        error = "cannot write " + path + ": " + SystemText(errno);
        close(fd);
        fd = -1;
        return false;
    }
    size = sizeof kMagic;
    return true;
}

bool TraceRecorder::Write(const TraceFrame& frame, std::string& error)
{
    if (fd < 0) {
        error = "the recording " + path + " is not open";
        return false;
    }
    const std::size_t length = sizeof frame.header + frame.event.size();
    // Checked before writing, so the limit never leaves a partial frame. A frame whose header and
    // event make 100 bytes adds 104.
    if (size + 4 + length > maxSize)
        return Fail("the next event would take it past " + SizeText(maxSize) + ", the most that is decoded",
                    error);
    // One write for the whole frame, so that a full disk most often leaves no part of it.
    std::vector<unsigned char> bytes(4 + length);
    // Lowest byte first, whatever the machine's order: a length of 300 is stored as 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(length >> (8 * i));
    std::memcpy(bytes.data() + 4, &frame.header, sizeof frame.header);
    if (!frame.event.empty())
        std::memcpy(bytes.data() + 4 + sizeof frame.header, frame.event.data(), frame.event.size());
    if (!WriteAll(fd, bytes.data(), bytes.size()))
        return Fail(SystemText(errno), error);
    // Moves only after a complete write, because Fail cuts the file back to this size.
    size += bytes.size();
    ++frames;
    return true;
}

bool TraceRecorder::Close(std::string& error)
{
    // Also the case after Fail, which has already closed the file and reported the reason.
    if (fd < 0)
        return true;
    // fd is cleared before the result is looked at, since the number must not be closed again even
    // if close reports an error. Errors of delayed writes may appear only here.
    const int result = close(fd);
    fd = -1;
    if (result != 0 && errno != EINTR) {
        error = "writing " + path + " failed: " + SystemText(errno);
        return false;
    }
    return true;
}

bool TraceRecorder::Fail(const std::string& reason, std::string& error)
{
    // Back to the last whole frame, so that the recording decodes without a torn one at its end; a pipe
    // or a device cannot be cut, and then the decoder says where it ends.
    [[maybe_unused]] const int cut = ftruncate(fd, static_cast<off_t>(size));
    // With fd at -1 a later Write is refused, and Close and the destructor have nothing left to
    // do.
    close(fd);
    fd = -1;
    error = "writing " + path + " failed: " + reason + "; the recording keeps its first " +
            std::to_string(frames) + " events";
    return false;
}

// Frames reach each as they are read, before the rest is checked, so when this returns false the
// caller may already hold the frames before the fault.
bool ReadRecording(const std::string& path, const std::function<void(TraceFrame&&)>& each, std::string& error)
{
    const Descriptor file(OpenWithoutWaiting(path, O_RDONLY));
    if (file.Get() < 0) {
        error = "cannot open " + path + ": " + SystemText(errno);
        return false;
    }
    struct stat info
    {};
    // Asks about the opened descriptor and not the path, so the file checked is the one that is
    // read.
    if (fstat(file.Get(), &info) != 0) {
        error = "cannot read " + path + ": " + SystemText(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = path + " is not a regular file but " + KindOf(info.st_mode);
        return false;
    }
    const std::string tooLarge = path + " is larger than " + SizeText(kMaxRecordingSize);
    if (static_cast<std::uint64_t>(info.st_size) > kMaxRecordingSize) {
        error = tooLarge;
        return false;
    }
    BlockReader in(file.Get());
    // A read error or an exceeded bound also looks like a short file, so these two causes are
    // named before the given reason.
    const auto failed = [&](const std::string& reason) {
        if (in.Failure() != 0)
            error = "cannot read " + path + ": " + SystemText(in.Failure());
        else if (in.Total() > kMaxRecordingSize)
            error = tooLarge;
        else
            error = path + reason;
        return false;
    };
    unsigned char magic[sizeof kMagic];
    if (in.Read(magic, sizeof magic) != sizeof magic || std::memcmp(magic, kMagic, sizeof kMagic) != 0)
        return failed(" is not a trace recording");
    namespace remote = posix::etw_remote;
    std::vector<unsigned char> bytes;
    for (;;) {
        // Catches a file that has grown since fstat. The reason can be empty because the exceeded
        // bound, or a read error, supplies the message.
        if (in.Total() > kMaxRecordingSize)
            return failed("");
        unsigned char size[4];
        const std::size_t got = in.Read(size, sizeof size);
        // The file may end only between two frames; one to three bytes of a length mean that it
        // was cut.
        if (got == 0 && in.Failure() == 0)
            return true;
        if (got < sizeof size)
            return failed(" ends inside a frame");
        const std::size_t length =
            size[0] | size[1] << 8 | size[2] << 16 | static_cast<std::size_t>(size[3]) << 24;
        // Must come before resize and the header copy: it bounds the memory asked for and makes
        // sure that a whole header is there. A length equal to the header's size is valid and
        // gives an empty event.
        if (length < sizeof(remote::FrameHeader) || length > remote::kMaxFrameSize)
            return failed(" holds a frame that is not one");
        bytes.resize(length);
        if (in.Read(bytes.data(), length) < length)
            return failed(" ends inside a frame");
        TraceFrame frame;
        std::memcpy(&frame.header, bytes.data(), sizeof frame.header);
        frame.event.assign(bytes.begin() + sizeof frame.header, bytes.end());
        each(std::move(frame));
    }
}

// Appends to frames without clearing it, and leaves the frames read before a failure in it.
bool ReadRecording(const std::string& path, std::vector<TraceFrame>& frames, std::string& error)
{
    return ReadRecording(
        path, [&frames](TraceFrame&& frame) { frames.push_back(std::move(frame)); }, error);
}

} // namespace diagnostics
