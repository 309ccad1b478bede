// What veltranectl's exit status means; the man page lists the same.
#pragma once

namespace ctl {

constexpr int kExitDone = 0;
// A named application has no session, or a restore failed.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoAudioSystem = 3;

} // namespace ctl
