#!/usr/bin/env bash
# Builds the default preset and starts veltrane for the person who typed it, against their own audio
# server. On a machine without a desktop session (neither DISPLAY nor WAYLAND_DISPLAY set) the window
# cannot open: it says so and prints the applications the window would list (through veltranectl),
# exiting with 0 once they are listed; when they cannot be listed either it says why and exits with
# veltranectl's status (3: no audio server reachable). VELTRANE_JOBS sets the number of parallel build
# jobs.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# The build's own output goes to stderr, so that stdout carries only what the tool says.
bash scripts/build.sh >&2

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec build/default/app/veltrane
fi

echo "veltrane: the window needs a desktop session, and neither DISPLAY nor WAYLAND_DISPLAY is set." >&2
ctl=build/default/ctl/veltranectl
if [ ! -x "$ctl" ]; then
    exit 1
fi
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
