// A recording of trace frames: "VTRACE1\n", then each frame as its 32-bit little-endian length and
// its bytes (header and event), in order of arrival.
#pragma once

#include "diagnostics/trace_client.h"

#include <cstdio>
#include <string>
#include <vector>

namespace diagnostics {

class TraceRecorder
{
public:
    TraceRecorder() = default;
    ~TraceRecorder();
    TraceRecorder(const TraceRecorder&) = delete;
    TraceRecorder& operator=(const TraceRecorder&) = delete;

    bool Open(const std::string& path, std::string& error);
    // Written through at once, so a controller that is killed leaves every frame it received.
    bool Write(const TraceFrame& frame);

private:
    std::FILE* file = nullptr;
};

// Every whole frame of the recording; false with the reason when the file is not a recording or
// ends inside a frame (the frames before it are still returned).
bool ReadRecording(const std::string& path, std::vector<TraceFrame>& frames, std::string& error);

} // namespace diagnostics
