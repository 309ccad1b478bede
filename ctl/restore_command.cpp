/*
 * Sets the chosen application sessions to full volume on both channels and reports each result.
 * RunRestore collects and sorts the sessions, checks that every given name exists, then filters
 * them into a list of pointers. A dry run prints that list and stops; otherwise RestoreAll works
 * through it on several threads and returns results in the same order, so the output stays sorted
 * however the threads finish.
 */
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
    // Starts as a failure, so only a completed SetBoth can mark an entry as restored.
    HRESULT result = E_FAIL;
    // Read back after a successful set; stays empty when the set failed.
    std::optional<std::vector<float>> levels;
};

// Each set waits for the audio server's answer; sessions are independent, so a few threads keep several
// sets in flight at once instead of paying one round trip after another.
std::vector<Restored> RestoreAll(const std::vector<const SessionEntry*>& chosen)
{
    constexpr std::size_t kMaxThreads = 8;
    std::vector<Restored> restored(chosen.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // The atomic increment hands each index to exactly one thread, so the threads write to
        // different elements of a vector that never resizes, and no lock is needed.
        for (std::size_t i; (i = next++) < chosen.size();) {
            restored[i].result = chosen[i]->session->SetBoth();
            if (SUCCEEDED(restored[i].result))
                restored[i].levels = ReadLevels(chosen[i]->control.get());
        }
    };
    std::vector<std::thread> helpers;
    const std::size_t count = std::min(kMaxThreads, chosen.size());
    // Counting starts at 1 because the calling thread works too: three sessions use two helpers,
    // while one or none starts no helper.
    for (std::size_t t = 1; t < count; ++t)
        helpers.emplace_back([&] {
            // COM is initialised per thread, and only a successful call may be balanced by
            // CoUninitialize.
            const HRESULT entered = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            work();
            if (SUCCEEDED(entered))
                CoUninitialize();
        });
    work();
    // The helpers use this function's locals by reference, so they must finish before it returns.
    for (std::thread& helper : helpers)
        helper.join();
    return restored;
}

} // namespace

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
            // Searches all entries, not the filtered ones, so a name whose sessions are already
            // restored is not reported as missing.
            const bool found = std::any_of(entries.begin(), entries.end(), [&](const SessionEntry& entry) {
                return !entry.process.isSystemSounds && entry.process.processName == name;
            });
            if (!found) {
                err << "veltranectl: no session of " << Escaped(name) << '\n';
                result = kExitFailed;
            }
        }
    }
    // These pointers refer into entries, which must not be changed or re-sorted from here on.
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
        // Still a failure code if a name had no session.
        return result;
    }
    const std::vector<Restored> restored = RestoreAll(chosen);
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const SessionEntry& entry = *chosen[i];
        // Reached when the levels were unknown beforehand or the channel count changed since; such
        // a session is skipped silently, not counted as a failure.
        if (restored[i].result == session_errors::kNotStereo)
            continue;
        if (FAILED(restored[i].result)) {
            err << "veltranectl: restore of " << DescribeSession(entry)
                << " failed: " << DescribeResult(restored[i].result) << '\n';
            result = kExitFailed;
            continue;
        }
        // The left side is the level read at collection, the right side the one read after the
        // set.
        out << DescribeSession(entry) << ": " << LevelsText(entry.levels) << " -> "
            << LevelsText(restored[i].levels) << '\n';
    }
    return result;
}

} // namespace ctl
