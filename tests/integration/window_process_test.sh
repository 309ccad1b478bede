#!/usr/bin/env bash
# Starts the built program as a user would, under a private Xvfb with the xcb platform, finds its
# window, closes it with Escape and checks the exit code. Scenario "no-server": no audio server is
# reachable, so the window opens with an empty list and Escape ends the program with 0.
# Usage: window_process_test.sh PROGRAM SCENARIO
set -uo pipefail
program=$1
scenario=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
program_pid=
source "$here/xvfb_session.sh"

cleanup() {
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
    xvfb_stop
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    [ -f "$work/program.log" ] && sed 's/^/  program: /' "$work/program.log" >&2
    exit 1
}

xvfb_start || fail "no X server"
mkdir -p "$work/home"
export HOME=$work/home
unset DBUS_SESSION_BUS_ADDRESS

case $scenario in
no-server)
    # Nothing listens there.
    export PULSE_SERVER=unix:$work/no-server
    ;;
*)
    fail "unknown scenario $scenario"
    ;;
esac

"$program" >"$work/program.log" 2>&1 &
program_pid=$!
window=$(find_window "$program_pid") || fail "no window titled Veltrane appeared"
xdotool windowfocus --sync "$window" || fail "cannot focus the window"
xdotool key Escape
status=0
timeout 10 tail --pid="$program_pid" -f /dev/null || fail "the program did not end after Escape"
wait "$program_pid" || status=$?
program_pid=
[ "$status" -eq 0 ] || fail "exit code $status"
echo "PASS: $scenario"
