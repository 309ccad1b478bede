/*
 * Stores trace frames in a file and loads them back. The recorder writes a magic on opening, then
 * one length-prefixed record a frame, flushing after each, and the reader takes the file in whole,
 * checks the magic and walks from length to length. Write needs an Open that succeeded before it.
 * Only the length has a fixed byte order: the header goes out as it lies in memory, so writer and
 * reader must agree on its layout.
 */
#include "diagnostics/trace_recording.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace diagnostics {

namespace {

constexpr char kMagic[8] = {'V', 'T', 'R', 'A', 'C', 'E', '1', '\n'};

} // namespace

TraceRecorder::~TraceRecorder()
{
    if (file != nullptr)
        std::fclose(file);
}

bool TraceRecorder::Open(const std::string& path, std::string& error)
{
    // "wb" truncates, so an earlier recording at this path is lost.
    file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(kMagic, 1, sizeof kMagic, file) != sizeof kMagic ||
        std::fflush(file) != 0) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

bool TraceRecorder::Write(const TraceFrame& frame)
{
    if (file == nullptr)
        return false;
    // The length counts header and event but not its own four bytes; 300 is stored as 2C 01 00 00.
    const auto length = static_cast<std::uint32_t>(sizeof frame.header + frame.event.size());
    const unsigned char size[4] = {
        static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
        static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24)};
    // The first short write ends the chain and gives false, which can leave part of a frame at the
    // end of the file. An empty event is skipped because its data() may be null.
    return std::fwrite(size, 1, sizeof size, file) == sizeof size &&
           std::fwrite(&frame.header, 1, sizeof frame.header, file) == sizeof frame.header &&
           (frame.event.empty() ||
            std::fwrite(frame.event.data(), 1, frame.event.size(), file) == frame.event.size()) &&
           std::fflush(file) == 0;
}

// Frames are appended to what the caller's vector already holds.
bool ReadRecording(const std::string& path, std::vector<TraceFrame>& frames, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
        error = path + " is not a trace recording";
        return false;
    }
    namespace remote = posix::etw_remote;
    for (std::size_t at = sizeof kMagic; at < bytes.size();) {
        if (bytes.size() - at < 4) {
            error = path + " ends inside a frame";
            return false;
        }
        // The top byte is widened before its shift: as an int, 0x80 << 24 would reach the sign
        // bit.
        const std::size_t length = bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                   static_cast<std::size_t>(bytes[at + 3]) << 24;
        at += 4;
        // The lower bound keeps the header copy inside the frame and the event's range from
        // running backwards; a length equal to the header's size gives an empty event. Comparing
        // with the bytes left avoids a sum that could overflow.
        if (length < sizeof(remote::FrameHeader) || length > remote::kMaxFrameSize ||
            bytes.size() - at < length) {
            error = path + " ends inside a frame or holds one that is not";
            return false;
        }
        TraceFrame frame;
        std::memcpy(&frame.header, bytes.data() + at, sizeof frame.header);
        frame.event.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + sizeof frame.header),
                           bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
        frames.push_back(std::move(frame));
        at += length;
    }
    return true;
}

} // namespace diagnostics
