#include "ctl/restore_command.h"

#include "ctl/audio_sessions.h"
#include "ctl/exit_codes.h"
#include "ctl/hresult_text.h"
#include "ctl/list_command.h"
#include "ctl/text.h"
#include "sessions/session_errors.h"

#include <algorithm>
#include <ostream>

namespace ctl {

int RunRestore(const RestoreOptions& options, std::ostream& out, std::ostream& err)
{
    std::vector<SessionEntry> entries;
    const HRESULT hr = CollectSessions(entries);
    if (FAILED(hr)) {
        err << "veltranectl: no audio system reachable: " << DescribeResult(hr) << '\n';
        return kExitNoAudioSystem;
    }
    SortForDisplay(entries);
    int result = kExitDone;
    if (!options.all) {
        for (const WString& name : options.names) {
            const bool found = std::any_of(entries.begin(), entries.end(), [&](const SessionEntry& entry) {
                return !entry.process.isSystemSounds && entry.process.processName == name;
            });
            if (!found) {
                err << "veltranectl: no session of " << ToUtf8(name) << '\n';
                result = kExitFailed;
            }
        }
    }
    for (const SessionEntry& entry : entries) {
        if (entry.process.isSystemSounds)
            continue;
        if (!options.all && std::find(options.names.begin(), options.names.end(),
                                      entry.process.processName) == options.names.end())
            continue;
        // Known not to be stereo: the dialog's rule leaves it as it is. Unknown levels are tried.
        if (entry.levels && (entry.levels->size() != 2 || IsRestored(*entry.levels)))
            continue;
        if (options.dryRun) {
            out << DescribeSession(entry) << ": " << LevelsText(entry.levels) << " -> 100% 100%\n";
            continue;
        }
        const HRESULT set = entry.session->SetBoth();
        if (set == session_errors::kNotStereo)
            continue;
        if (FAILED(set)) {
            err << "veltranectl: restore of " << DescribeSession(entry) << " failed: " << DescribeResult(set)
                << '\n';
            result = kExitFailed;
            continue;
        }
        out << DescribeSession(entry) << ": " << LevelsText(entry.levels) << " -> "
            << LevelsText(ReadLevels(entry.control.get())) << '\n';
    }
    return result;
}

} // namespace ctl
