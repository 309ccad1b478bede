// veltranectl restore NAME... | --all [--dry-run]: the dialog's restore from a script.
#pragma once

#include "platform/wide.h"

#include <iosfwd>
#include <vector>

namespace ctl {

struct RestoreOptions
{
    std::vector<WString> names; // exact process names; ignored with all
    bool all = false;           // every application session (the system-sounds session is not one)
    bool dryRun = false;
};

// Sets both channels of every matching stereo application session on every endpoint to 1.0 (each channel
// at the session's own volume) and prints one line per session changed, its channels as a mixer shows
// them: "NAME (pid P) on ENDPOINT: 30% 80% -> 80% 80%". A dry run changes nothing and prints the same lines
// after "would restore ". Sessions found but none to change is one line on err, and done. Exit code: done;
// failed (a name without a session, an endpoint or session that could not be listed, a restore that
// failed or did not hold; each said on err); no audio system (none reachable, or the server was lost
// during the job: said once, whatever it cost).
int RunRestore(const RestoreOptions& options, std::ostream& out, std::ostream& err);

} // namespace ctl
