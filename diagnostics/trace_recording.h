// A recording of trace frames: "VTRACE1\n", then each frame as its 32-bit little-endian length and
// its bytes (header and event), in order of arrival.
#pragma once

#include "diagnostics/trace_client.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace diagnostics {

// The largest recording that is read or written: far above any real one (a frame takes some hundred
// bytes, so this is millions of events), and it keeps a wrong file from being read without end.
inline constexpr std::uint64_t kMaxRecordingMiB = 512;
inline constexpr std::uint64_t kMaxRecordingSize = kMaxRecordingMiB << 20;

class TraceRecorder
{
public:
    explicit TraceRecorder(std::uint64_t most = kMaxRecordingSize) : maxSize(most) {}
    ~TraceRecorder();
    TraceRecorder(const TraceRecorder&) = delete;
    TraceRecorder& operator=(const TraceRecorder&) = delete;

    bool Open(const std::string& path, std::string& error);
    // Written through at once, so a controller that is killed leaves every frame it received. On a
    // failed or short write, or once the next frame would pass the bound, returns false with the
    // reason, cuts the file back to its whole frames and writes nothing more.
    bool Write(const TraceFrame& frame, std::string& error);
    // Closes the file; false with the reason when closing reports a failure the writes did not.
    bool Close(std::string& error);
    std::uint64_t Frames() const noexcept { return frames; }

private:
    bool Fail(const std::string& reason, std::string& error);

    std::uint64_t maxSize;
    int fd = -1;
    std::string path;
    std::uint64_t size = 0; // bytes of whole frames written
    std::uint64_t frames = 0;
};

// Gives each whole frame of the recording to each, in order. False with the reason when the file
// cannot be opened, is not a regular file, is larger than kMaxRecordingSize, is not a recording, or
// ends inside a frame (the frames before that are given all the same). Opening never blocks.
bool ReadRecording(const std::string& path, const std::function<void(TraceFrame&&)>& each,
                   std::string& error);
// The same into a vector.
bool ReadRecording(const std::string& path, std::vector<TraceFrame>& frames, std::string& error);

} // namespace diagnostics
