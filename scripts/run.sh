#!/usr/bin/env bash
# Builds the two programs of the default preset (veltrane and veltranectl, nothing else) and starts
# veltrane for the person who typed it, against their own audio server. Without a desktop session (no
# display that answers: a console, an SSH login without X forwarding, a DISPLAY left over from a session
# that has ended) veltrane says so and exits with 4; this then prints the applications the window would
# list (through veltranectl), exiting with 0 once they are listed; when they cannot be listed either it
# says why and exits with veltranectl's status (3: no audio server reachable). VELTRANE_JOBS sets the
# number of parallel build jobs.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# The build's own output goes to stderr, so that stdout carries only what the tool says.
bash scripts/build.sh veltrane veltranectl >&2

# veltrane's status when it has no desktop session to open the window on.
no_desktop=4
status=0
build/default/app/veltrane || status=$?
[ "$status" -eq "$no_desktop" ] || exit "$status"

ctl=build/default/ctl/veltranectl
# The window's rows: each application once, the system sounds left out, in the window's order
# (UTF-16 code units).
status=0
sessions=$("$ctl" list --json) || status=$?
if [ "$status" -ne 0 ]; then
    echo "veltrane: so nothing can be listed either (see above)." >&2
    exit "$status"
fi
python3 -c '
import json, sys
names = {s["processName"] for s in json.load(sys.stdin) if not s["systemSounds"]}
if not names:
    print("The window would list no application: none has an audio session on an active playback endpoint.")
else:
    print("The window would list these applications:")
    for name in sorted(names, key=lambda n: n.encode("utf-16-be", "surrogatepass")):
        print("  " + (name if name else "(no name)"))
print("veltranectl list shows their left and right levels; veltranectl restore sets them back to full.")
' <<<"$sessions"
