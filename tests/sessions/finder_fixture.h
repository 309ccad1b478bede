// What the finder's tests share: a search of one endpoint and the names of what it found.
#pragma once

#include "platform/wide.h"
#include "sessions/audio_session_finder.h"

#include <utility>
#include <vector>

namespace finder_test {

inline std::vector<WString> Names(const std::vector<AudioSessionPtr>& sessions)
{
    std::vector<WString> names;
    for (const auto& session : sessions)
        names.push_back(session->GetProcessName());
    return names;
}

inline std::vector<AudioSessionPtr> Find(WString id)
{
    AudioSessionFinder finder;
    finder.SetEndpointId(std::move(id));
    return finder.FindSessions();
}

} // namespace finder_test
