// veltranectl list [--json]: every session of the active render endpoints with its channel levels.
#pragma once

#include "ctl/audio_sessions.h"

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace ctl {

// A level as a whole percentage, for text ("38%").
std::string PercentText(float level);
// The channels of a session for text as a mixer shows them, each level times the session's master
// volume: "30% 80%", or "-" when they could not be read.
std::string LevelsText(const std::optional<std::vector<float>>& levels, float master);
// "30% 80% -> 80% 80%": a session's channels before and after a change that kept its master volume, which
// is read now; "- -> -" when it cannot be.
std::string ShownChange(IAudioSessionControl* control, const std::optional<std::vector<float>>& before,
                        const std::optional<std::vector<float>>& after);
// "player (pid 100) on Speakers", the names escaped (Escaped).
std::string DescribeSession(const SessionEntry& entry);

// A table with a header row; entries as given (sort them first). Names are escaped (Escaped), so each
// entry is one line whatever its names hold.
void WriteListText(const std::vector<SessionEntry>& entries, std::ostream& out);
// An array of objects with the fields processName, processNameEscaped, processId, endpointId,
// endpointName, systemSounds, channels (null when unreadable), levels (each channel's share of the master
// volume, percent to 0.1), oneSided, master (percent to 0.1, null when unreadable) and volumes (each
// channel as a mixer shows it, level times master, percent to 0.1).
void WriteListJson(const std::vector<SessionEntry>& entries, std::ostream& out);

// What stops a job before it starts, for "veltranectl: ...": the platform's words when its audio service
// is not running, else "no audio system reachable: " and the result.
std::string NoAudioSystem(HRESULT hr);
// "the levels of player (pid 100) on Speakers could not be read".
std::string LevelsNotRead(const SessionEntry& entry);
// Says on err what a job could not do: a line per miss, or only the one line of a lost server, which ends
// with afterLoss (what the loss did to the job). Returns the exit code: done when nothing was missed,
// failed, or no audio system for a loss.
int TellShortfall(const Shortfall& shortfall, std::ostream& err, std::string_view afterLoss);

// Prints what was listed, then says what could not be. Exit code: done; failed (some endpoint, session or
// levels could not be read); no audio system (none reachable, or the server was lost while listing).
int RunList(bool json, std::ostream& out, std::ostream& err);

} // namespace ctl
