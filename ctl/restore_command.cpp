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
#include <string>
#include <thread>
#include <vector>

namespace ctl {

namespace {

struct Restored
{
    bool tried = false;
    HRESULT result = E_FAIL;
    // After a failed set: the platform's own answer for the session (SetBoth's codes are its own).
    HRESULT recheck = S_OK;
    // After a successful set: the levels and master volume read back, and the reads' result.
    HRESULT readBack = E_FAIL;
    std::vector<float> levels;
    float master = 1.0f;
};

// Each set waits for the audio server's answer; sessions are independent, so more threads keep more sets
// in flight instead of paying one round trip after another. pipewire-pulse answers the sets it holds about
// a millisecond apart after a wait of its own of about a millisecond, so two in flight leave it idle a
// third of the time and four keep it busy; eight measured no faster (every answer on the one connection
// wakes every waiting thread). Once the server is lost no session more is tried: every call would fail at
// once.
std::vector<Restored> RestoreAll(const std::vector<const SessionEntry*>& chosen, bool& lost)
{
    constexpr std::size_t kMaxThreads = 4;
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
            else if (SUCCEEDED(done.readBack = ReadLevels(control, done.levels)))
                done.readBack = ReadMasterVolume(control, done.master);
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

// The names a person may have meant by one no session has: the same but for letter case, or for the
// ".exe" Windows adds. Each name once, in the list's order.
std::vector<WString> NearNames(const WString& name, const std::vector<SessionEntry>& entries)
{
    const auto folded = [](WStringView text) {
        WString out(text);
        for (WCHAR& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<WCHAR>(c - 'A' + 'a');
        constexpr WStringView kExe = WSTR(".exe");
        if (out.size() > kExe.size() && WStringView(out).substr(out.size() - kExe.size()) == kExe)
            out.resize(out.size() - kExe.size());
        return out;
    };
    const WString wanted = folded(name);
    std::vector<WString> similar;
    for (const SessionEntry& entry : entries) {
        const WString& candidate = entry.process.processName;
        if (entry.process.isSystemSounds || candidate.empty() || folded(candidate) != wanted)
            continue;
        if (std::find(similar.begin(), similar.end(), candidate) == similar.end())
            similar.push_back(candidate);
    }
    return similar;
}

std::string NoSessionOf(const WString& name, const std::vector<SessionEntry>& entries)
{
    const std::vector<WString> similar = NearNames(name, entries);
    std::string line = "no session of " + Escaped(name);
    if (similar.empty())
        return line + " (names are matched exactly, letter case too; 'veltranectl list' shows them)";
    line += "; did you mean ";
    for (std::size_t i = 0; i < similar.size(); ++i)
        line += (i == 0 ? "" : i + 1 == similar.size() ? " or " : ", ") + Escaped(similar[i]);
    return line + "? (names are matched exactly, letter case too)";
}

// "a", "a and b", "a, b and c".
std::string Listed(const std::vector<std::string>& names)
{
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text;
}

// One line for a restore that found sessions but none to change: balanced stereo ones, and others that
// are not stereo.
std::string NothingToRestore(const RestoreOptions& options, const std::vector<std::string>& found,
                             std::size_t balanced, std::size_t notStereo)
{
    std::string text = "nothing to restore: ";
    if (balanced == 0 && notStereo == 0)
        return text + "no application has an audio session";
    if (balanced == 0)
        text += options.all ? "no application has a stereo session"
                            : Listed(found) + (found.size() == 1 ? " has" : " have") + " no stereo session";
    else
        text += options.all ? "every application's stereo session is balanced"
                            : "every stereo session of " + Listed(found) + " is balanced";
    if (notStereo != 0)
        text += " (only stereo sessions are restored)";
    return text;
}

} // namespace

int RunRestore(const RestoreOptions& options, std::ostream& out, std::ostream& err)
{
    std::vector<SessionEntry> entries;
    Shortfall shortfall;
    const HRESULT hr = CollectSessions(entries, shortfall);
    if (FAILED(hr)) {
        err << "veltranectl: " << NoAudioSystem(hr) << '\n';
        return kExitNoAudioSystem;
    }
    // Sessions whose levels could not be read are tried all the same: their restore says how it went.
    int result = TellShortfall(shortfall, err, "nothing was restored");
    if (shortfall.Lost())
        return result;
    SortForDisplay(entries);
    std::vector<std::string> found;
    if (!options.all) {
        for (auto name = options.names.begin(); name != options.names.end(); ++name) {
            // A name given twice is one name.
            if (std::find(options.names.begin(), name, *name) != name)
                continue;
            const bool any = std::any_of(entries.begin(), entries.end(), [&](const SessionEntry& entry) {
                return !entry.process.isSystemSounds && entry.process.processName == *name;
            });
            if (any) {
                found.push_back(Escaped(*name));
            } else {
                err << "veltranectl: " << NoSessionOf(*name, entries) << '\n';
                result = kExitFailed;
            }
        }
    }
    std::vector<const SessionEntry*> chosen;
    std::size_t balanced = 0;
    std::size_t notStereo = 0;
    for (const SessionEntry& entry : entries) {
        if (entry.process.isSystemSounds)
            continue;
        if (!options.all && std::find(options.names.begin(), options.names.end(),
                                      entry.process.processName) == options.names.end())
            continue;
        // Known not to be stereo: the dialog's rule leaves it as it is. Unknown levels are tried.
        if (entry.levels && entry.levels->size() != 2) {
            ++notStereo;
            continue;
        }
        if (entry.levels && IsRestored(*entry.levels)) {
            ++balanced;
            continue;
        }
        chosen.push_back(&entry);
    }
    // Said apart from the lines of what changed, so a script reading them reads none.
    if (chosen.empty() && (options.all || !found.empty()))
        err << "veltranectl: " << NothingToRestore(options, found, balanced, notStereo) << '\n';
    const std::optional<std::vector<float>> full = std::vector<float>{1.0f, 1.0f};
    if (options.dryRun) {
        for (const SessionEntry* entry : chosen)
            out << "would restore " << DescribeSession(*entry) << ": "
                << LevelsText(entry->levels, entry->master) << " -> "
                << (entry->levels ? LevelsText(full, entry->master) : "-") << '\n';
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
                << LevelsText(done.levels, done.master) << " now\n";
            result = kExitFailed;
            continue;
        }
        const std::optional<std::vector<float>> after =
            SUCCEEDED(done.readBack) ? std::optional(done.levels) : std::nullopt;
        out << DescribeSession(entry) << ": " << LevelsText(entry.levels, entry.master) << " -> "
            << LevelsText(after, done.master) << '\n';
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
