#!/usr/bin/env bash
# Installs the build into a temporary prefix and traces the installed veltrane from outside with the
# installed veltranectl, as a user of an install would: every trace point is decoded with its text,
# found where the install put it (PREFIX/share/veltrane), not beside the build's programs. Without
# that file, decoding the recording says where it looked and prints no text.
# Usage: installed_trace_test.sh BUILD_DIR
set -uo pipefail
build=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
program_pid=
controller_pid=
source "$here/xvfb_session.sh"
source "$here/pulse_session.sh"

cleanup() {
    local pid
    for pid in "$program_pid" "$controller_pid"; do
        [ -n "$pid" ] && kill "$pid" 2>/dev/null
    done
    pulse_stop
    xvfb_stop
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    local log
    for log in program.log live.txt notes.txt; do
        [ -f "$work/$log" ] && sed "s/^/  $log: /" "$work/$log" >&2
    done
    exit 1
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install"; }
for name in veltrane veltranectl; do
    [ -s "$prefix/share/veltrane/$name.tracemsg" ] || fail "no share/veltrane/$name.tracemsg"
done
pulse_start || fail "no audio server"
xvfb_start || fail "no X server"

VELTRANE_TRACE_WAIT=20 "$prefix/bin/veltrane" >"$work/program.log" 2>&1 &
program_pid=$!
socket=$XDG_RUNTIME_DIR/veltrane-trace/$program_pid.sock
for _ in $(seq 200); do
    [ -S "$socket" ] && break
    sleep 0.05
done
[ -S "$socket" ] || fail "the installed program does not listen for a trace controller"
"$prefix/bin/veltranectl" trace --pid "$program_pid" --level 5 --output "$work/trace.rec" \
    >"$work/live.txt" 2>"$work/notes.txt" &
controller_pid=$!
# The window has collected the sessions once the finder has said how many it found.
for _ in $(seq 400); do
    grep -q 'application sessions' "$work/live.txt" && break
    sleep 0.05
done
window=$(find_window "$program_pid") || fail "no window titled Veltrane appeared"
xdotool windowfocus --sync "$window" && xdotool key Escape
timeout 10 tail --pid="$program_pid" -f /dev/null || fail "the program did not end after Escape"
wait "$program_pid" || fail "the program ended with status $?"
program_pid=
timeout 10 tail --pid="$controller_pid" -f /dev/null || fail "the controller did not end with its process"
wait "$controller_pid" || fail "the controller ended with status $?"
controller_pid=

[ ! -s "$work/notes.txt" ] || fail "the controller had notes"
# Each trace point is named by its source relative to the project, as its description names it, and
# carries its text; a point without one would show the debug information's absolute path.
points=$(grep -E ' (ERROR|WARNING|VERBOSE) ' "$work/live.txt")
[ -n "$points" ] || fail "no trace point was decoded"
bare=$(grep -vE ' (ERROR|WARNING|VERBOSE) ([a-z_]+/)+[a-z_]+\.cpp:[0-9]+ [a-z]' <<<"$points")
[ -z "$bare" ] || fail "trace points without their text:"$'\n'"$bare"
grep -qE ' App VERBOSE sessions/audio_session_finder\.cpp:[0-9]+ session 0: process '"$player_pid"' "pacat", system sounds false$' \
    <<<"$points" || fail "the player's session is not told"
grep -qE ' App VERBOSE sessions/audio_session_finder\.cpp:[0-9]+ found 1 application sessions$' <<<"$points" ||
    fail "the count of sessions is not told"

"$prefix/bin/veltranectl" trace --decode "$work/trace.rec" >"$work/decoded.txt" 2>&1 || fail "decoding the recording"
cmp -s "$work/live.txt" "$work/decoded.txt" || fail "the recording decodes to other lines than the live run's"

# Without the installed description, decoding says both places it looked and gives no text.
rm "$prefix/share/veltrane/veltrane.tracemsg"
"$prefix/bin/veltranectl" trace --decode "$work/trace.rec" >"$work/bare.txt" 2>"$work/bare-notes.txt" ||
    fail "decoding without the description"
expected="veltranectl trace: no message texts: cannot read $prefix/bin/veltrane.tracemsg; cannot read $prefix/share/veltrane/veltrane.tracemsg"
grep -qxF "$expected" "$work/bare-notes.txt" || fail "the note names where it looked: $(cat "$work/bare-notes.txt")"
! grep -q 'found 1 application sessions' "$work/bare.txt" || fail "a text without its description"
echo "PASS: traced the program installed in $prefix"
