// What veltranectl's exit status means: written here once. The help's footer is made from the table, and
// a test holds the man page's EXIT STATUS and the README to it (tests/docs/exit_status_check.cpp).
#pragma once

#include <string_view>

namespace ctl {

constexpr int kExitDone = 0;
// Part of the job was not done: a named application has no session, an endpoint or session could not
// be listed or restored, or standard output could not be written.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// No audio system reachable, or the audio server was lost during the job.
constexpr int kExitNoAudioSystem = 3;

struct ExitStatus
{
    int code;
    std::string_view summary; // what every text that lists the statuses begins the code's entry with
    std::string_view detail;  // what the help adds after it
};

inline constexpr ExitStatus kExitStatuses[] = {
    {kExitDone, "done, all of it", " (or nothing to restore)"},
    {kExitFailed, "part of the job not done",
     " (a named application without a session, an endpoint or session that could not be listed or "
     "restored, output that could not be written)"},
    {kExitUsage, "bad usage", ""},
    {kExitNoAudioSystem, "the audio server could not be reached", ", or was lost during the job"},
};

} // namespace ctl
