#!/usr/bin/env bash
# The program's command line as a user meets it: --help and --version answer on standard output with
# status 0, anything else is bad usage (the usage on standard error, status 2), and without a display
# to open the window on (none set, or one nothing answers any more) it says so, names veltranectl and
# ends with status 4 rather than Qt's abort.
# Usage: veltrane_command_line_test.sh PROGRAM VERSION
set -uo pipefail
program=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*" >&2
    sed 's/^/  stdout: /' "$work/out" >&2
    sed 's/^/  stderr: /' "$work/err" >&2
    failures=$((failures + 1))
}

# run NAME EXPECTED_STATUS ENV... -- ARGS...: runs the program with exactly that environment.
run() {
    local name=$1 expected=$2 env=()
    shift 2
    while [ "$1" != -- ]; do
        env+=("$1")
        shift
    done
    shift
    local status=0
    env -i HOME="$work" PATH="$PATH" "${env[@]}" timeout 20 "$program" "$@" >"$work/out" 2>"$work/err" ||
        status=$?
    if [ "$status" -ne "$expected" ]; then
        fail "$name: status $status, not $expected"
        return 1
    fi
}

# expect NAME STREAM PATTERN: the stream (out or err) has a line matching the extended pattern.
expect() {
    grep -Eq -- "$3" "$work/$2" || fail "$1: no line matching '$3' on std$2"
}
expect_empty() {
    [ ! -s "$work/$2" ] || fail "$1: std$2 is not empty"
}

for option in --help -h; do
    if run "$option" 0 -- "$option"; then
        expect "$option" out '^Usage: veltrane \[--help \| --version\]$'
        expect "$option" out '^Exit status: .*4 no desktop session'
        expect_empty "$option" err
    fi
done

if run --version 0 -- --version; then
    grep -qx "veltrane $version" "$work/out" || fail "--version: not 'veltrane $version'"
    expect_empty --version err
fi

for argument in --frob -x extra; do
    if run "$argument" 2 -- "$argument"; then
        expect "$argument" err "^veltrane: (unknown option|unexpected argument): $argument$"
        expect "$argument" err '^Usage: veltrane'
        expect_empty "$argument" out
    fi
done

# No display at all: a console.
if run console 4 -- ; then
    expect console err '^veltrane: the window needs a desktop session \(X11 or Wayland\)'
    expect console err '^  DISPLAY is not set$'
    expect console err '^  WAYLAND_DISPLAY is not set$'
    expect console err "'veltranectl list'"
    expect_empty console out
fi

# A display left over from a session that has ended: an X display and a compositor's socket file
# that nothing answers on.
for number in $(seq 977 1100); do
    [ -e "/tmp/.X11-unix/X$number" ] || break
done
mkdir -m 700 "$work/runtime"
python3 -c 'import socket, sys; s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.close()' \
    "$work/runtime/wayland-9"
if run stale 4 DISPLAY=":$number" WAYLAND_DISPLAY=wayland-9 XDG_RUNTIME_DIR="$work/runtime" -- ; then
    expect stale err "^  the X display :$number \(DISPLAY\) cannot be opened"
    expect stale err "^  the Wayland display wayland-9 \(WAYLAND_DISPLAY\) does not answer at $work/runtime/wayland-9$"
fi
# Qt's own xcb plugin asked for by name does not get to abort either.
run "stale xcb" 4 QT_QPA_PLATFORM=xcb DISPLAY=":$number" -- && expect "stale xcb" err 'cannot be opened'

[ "$failures" -eq 0 ] || exit 1
echo "PASS: the command line and a missing display"
