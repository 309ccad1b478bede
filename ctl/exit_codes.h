// What veltranectl's exit status means; the man page lists the same.
#pragma once

namespace ctl {

constexpr int kExitDone = 0;
// Part of the job was not done: a named application has no session, an endpoint or session could not
// be listed or restored, or standard output could not be written.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// No audio system reachable, or the audio server was lost during the job.
constexpr int kExitNoAudioSystem = 3;

} // namespace ctl
