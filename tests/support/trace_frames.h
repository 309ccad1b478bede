// The frames the run time would have sent an outside controller for the events a TraceCapture
// received in-process, in order of arrival, with a fixed time and process id.
#pragma once

#include "diagnostics/trace_client.h"
#include "tests/support/trace_capture.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace tracetest {

inline std::vector<diagnostics::TraceFrame> FramesOf(const TraceCapture& capture, std::uint64_t timeNs,
                                                     std::uint32_t processId)
{
    std::vector<std::pair<std::uint64_t, diagnostics::TraceFrame>> ordered;
    for (const Provider provider : {Provider::DeviceUtils, Provider::App}) {
        for (const auto& raw : capture.RawEvents(provider)) {
            diagnostics::TraceFrame frame;
            frame.header.magic = posix::etw_remote::kFrameMagic;
            frame.header.version = posix::etw_remote::kVersion;
            frame.header.type = static_cast<std::uint16_t>(posix::etw_remote::FrameType::Event);
            frame.header.controlGuid = ControlGuidOf(provider);
            frame.header.timeNs = timeNs;
            frame.header.processId = processId;
            frame.event = raw.bytes;
            ordered.emplace_back(raw.sequence, std::move(frame));
        }
    }
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<diagnostics::TraceFrame> frames;
    for (auto& [sequence, frame] : ordered)
        frames.push_back(std::move(frame));
    return frames;
}

} // namespace tracetest
