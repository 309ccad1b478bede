#include "ctl/restore_command.h"

#include "ctl/audio_sessions.h"
#include "ctl/exit_codes.h"
#include "ctl/hresult_text.h"
#include "ctl/list_command.h"
#include "ctl/text.h"
#include "sessions/session_errors.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <ostream>
#include <thread>

namespace ctl {

namespace {

struct Restored
{
    bool tried = false;
    HRESULT result = E_FAIL;
    // After a failed set: the platform's own answer for the session (SetBoth's codes are its own).
    HRESULT recheck = S_OK;
    // After a successful set: the levels read back, and the read's result.
    HRESULT readBack = E_FAIL;
    std::vector<float> levels;
};

// Each set waits for the audio server's answer; sessions are independent, so a few threads keep several
// sets in flight at once instead of paying one round trip after another. Once the server is lost no
// session more is tried: every call would fail at once.
std::vector<Restored> RestoreAll(const std::vector<const SessionEntry*>& chosen, bool& lost)
{
    constexpr std::size_t kMaxThreads = 8;
    std::vector<Restored> restored(chosen.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> serverLost{false};
    auto work = [&] {
        for (std::size_t i; !serverLost && (i = next++) < chosen.size();) {
            Restored& done = restored[i];
            IAudioSessionControl* control = chosen[i]->control.get();
            done.tried = true;
            done.result = chosen[i]->session->SetBoth();
            if (done.result == session_errors::kNotStereo)
                continue;
            if (FAILED(done.result))
                done.recheck = Recheck(control);
            else
                done.readBack = ReadLevels(control, done.levels);
            if (IsServerLost(done.recheck) || IsServerLost(done.readBack))
                serverLost = true;
        }
    };
    std::vector<std::thread> helpers;
    const std::size_t count = std::min(kMaxThreads, chosen.size());
    for (std::size_t t = 1; t < count; ++t)
        helpers.emplace_back([&] {
            const HRESULT entered = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            work();
            if (SUCCEEDED(entered))
                CoUninitialize();
        });
    work();
    for (std::thread& helper : helpers)
        helper.join();
    lost = serverLost;
    return restored;
}

} // namespace

int RunRestore(const RestoreOptions& options, std::ostream& out, std::ostream& err)
{
    std::vector<SessionEntry> entries;
    Shortfall shortfall;
    const HRESULT hr = CollectSessions(entries, shortfall);
    if (FAILED(hr)) {
        err << "veltranectl: no audio system reachable: " << DescribeResult(hr) << '\n';
        return kExitNoAudioSystem;
    }
    // Sessions whose levels could not be read are tried all the same: their restore says how it went.
    int result = TellShortfall(shortfall, err, "nothing was restored");
    if (shortfall.Lost())
        return result;
    SortForDisplay(entries);
    if (!options.all) {
        for (const WString& name : options.names) {
            const bool found = std::any_of(entries.begin(), entries.end(), [&](const SessionEntry& entry) {
                return !entry.process.isSystemSounds && entry.process.processName == name;
            });
            if (!found) {
                err << "veltranectl: no session of " << Escaped(name) << '\n';
                result = kExitFailed;
            }
        }
    }
    std::vector<const SessionEntry*> chosen;
    for (const SessionEntry& entry : entries) {
        if (entry.process.isSystemSounds)
            continue;
        if (!options.all && std::find(options.names.begin(), options.names.end(),
                                      entry.process.processName) == options.names.end())
            continue;
        // Known not to be stereo: the dialog's rule leaves it as it is. Unknown levels are tried.
        if (entry.levels && (entry.levels->size() != 2 || IsRestored(*entry.levels)))
            continue;
        chosen.push_back(&entry);
    }
    if (options.dryRun) {
        for (const SessionEntry* entry : chosen)
            out << DescribeSession(*entry) << ": " << LevelsText(entry->levels) << " -> 100% 100%\n";
        return result;
    }
    bool lost = false;
    const std::vector<Restored> restored = RestoreAll(chosen, lost);
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const SessionEntry& entry = *chosen[i];
        const Restored& done = restored[i];
        if (!done.tried || done.result == session_errors::kNotStereo)
            continue;
        if (FAILED(done.result)) {
            // A failure the lost server caused is said once, below.
            if (IsServerLost(done.recheck))
                continue;
            err << "veltranectl: restore of " << DescribeSession(entry)
                << " failed: " << DescribeResult(done.result) << '\n';
            result = kExitFailed;
            continue;
        }
        if (SUCCEEDED(done.readBack) && !IsRestored(done.levels)) {
            // Another client set it again between the set and the read: not restored, whatever was asked.
            err << "veltranectl: the restore of " << DescribeSession(entry) << " did not hold: it is at "
                << LevelsText(done.levels) << " now\n";
            result = kExitFailed;
            continue;
        }
        const std::optional<std::vector<float>> after =
            SUCCEEDED(done.readBack) ? std::optional(done.levels) : std::nullopt;
        out << DescribeSession(entry) << ": " << LevelsText(entry.levels) << " -> " << LevelsText(after)
            << '\n';
        if (FAILED(done.readBack) && !IsServerLost(done.readBack)) {
            err << "veltranectl: " << LevelsNotRead(entry)
                << " after its restore: " << DescribeResult(done.readBack) << '\n';
            result = kExitFailed;
        }
    }
    if (lost) {
        Shortfall loss;
        loss.Add({}, AUDCLNT_E_SERVICE_NOT_RUNNING);
        return TellShortfall(loss, err, "only the sessions reported as restored were restored");
    }
    return result;
}

} // namespace ctl
