#!/usr/bin/env bash
# The window's frame under a real window manager (openbox, on a private Xvfb), as a user would try
# it: the template has a sizing border but no maximise box, so the frame can be resized and the
# controls keep their places, but asking the window manager to maximise the window (or to make it
# full screen) leaves it at its size.
# Usage: window_frame_test.sh PROGRAM
set -uo pipefail
program=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
program_pid=
wm_pid=
source "$here/xvfb_session.sh"

cleanup() {
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
    xvfb_stop
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    [ -f "$work/program.log" ] && sed 's/^/  program: /' "$work/program.log" >&2
    exit 1
}

command -v openbox >/dev/null && command -v wmctrl >/dev/null || fail "openbox and wmctrl are not installed"
xvfb_start || fail "no X server"
mkdir -p "$work/home"
export HOME=$work/home
unset DBUS_SESSION_BUS_ADDRESS
export PULSE_SERVER=unix:$work/no-server

openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
# The window manager is up once it names itself on the root window.
for _ in $(seq 100); do
    wmctrl -m >/dev/null 2>&1 && break
    sleep 0.05
done
wmctrl -m >/dev/null 2>&1 || fail "openbox did not start: $(cat "$work/openbox.log")"

"$program" >"$work/program.log" 2>&1 &
program_pid=$!
window=$(find_window "$program_pid") || fail "no window titled Veltrane appeared"

# size: the window's width x height, as the X server has it.
size() {
    xdotool getwindowgeometry "$window" | sed -n 's/^ *Geometry: //p'
}
# settle: waits until the size has stayed the same for 0.3 s (at most 5 s), and prints it.
settle() {
    local last now stable=0 deadline=$((SECONDS + 5))
    last=$(size)
    while [ $stable -lt 6 ] && [ $SECONDS -lt $deadline ]; do
        sleep 0.05
        now=$(size)
        if [ "$now" = "$last" ]; then stable=$((stable + 1)); else stable=0; fi
        last=$now
    done
    echo "$last"
}
maximised() {
    xprop -id "$window" _NET_WM_STATE | grep -Eq 'MAXIMIZED|FULLSCREEN'
}

initial=$(settle)
[ -n "$initial" ] || fail "no size for the window"
# The template's style says no maximise function to the window manager (Motif hints: functions
# without MWM_FUNC_MAXIMIZE, 0x10).
hints=$(xprop -id "$window" _MOTIF_WM_HINTS | sed -n 's/.*= //p')
functions=$(cut -d, -f2 <<<"$hints" | tr -d ' ')
[ -n "$functions" ] && [ $((functions & 0x10)) -eq 0 ] || fail "the window offers maximising ($hints)"

for state in maximized_vert,maximized_horz fullscreen; do
    wmctrl -i -r "$window" -b "add,$state" || fail "wmctrl cannot ask for $state"
    sleep 0.3
    now=$(settle)
    [ "$now" = "$initial" ] || fail "asked for $state, the window became $now (was $initial)"
    maximised && fail "the window manager still has it $state"
done

# The sizing border: the window manager resizes it, larger and smaller.
for wanted in 900x700 400x300; do
    wmctrl -i -r "$window" -e "0,-1,-1,${wanted%x*},${wanted#*x}" || fail "wmctrl cannot resize"
    sleep 0.2
    now=$(settle)
    [ "$now" = "$wanted" ] || fail "resized to $wanted, the window is $now"
done

xdotool windowactivate --sync "$window" >/dev/null 2>&1 || xdotool windowfocus --sync "$window"
xdotool key Escape
status=0
timeout 10 tail --pid="$program_pid" -f /dev/null || fail "the program did not end after Escape"
wait "$program_pid" || status=$?
program_pid=
[ "$status" -eq 0 ] || fail "exit code $status"
echo "PASS: resizable, not maximised ($initial)"
