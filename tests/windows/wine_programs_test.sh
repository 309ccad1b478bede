#!/usr/bin/env bash
# Runs the Windows build's programs over the fake audio system under Wine, all in one fresh prefix (its
# start-up is most of the cost): every GoogleTest program in $VELTRANE_WINDOWS_BUILD/wine_tests, then the
# test build of Veltrane.exe (VeltraneFake.exe, the fake with a small fixture) driven from beside it by
# veltrane_wine_check, with the fake's volumes and references checked by the program as it exits. The X
# server is a private Xvfb (picked with -displayfd); Wine shows windows on a virtual desktop. Everything is
# in a fresh temporary directory, and every process started here is stopped by its PID on every exit. The
# screenshot of the filled list is kept as $VELTRANE_WINDOWS_BUILD/wine/fake_dialog.png.
#
# VELTRANE_WINDOWS_BUILD: the windows preset's build directory.
set -euo pipefail

build=${VELTRANE_WINDOWS_BUILD:?set VELTRANE_WINDOWS_BUILD to the windows build directory}
programs=$build/wine_tests
artifacts=$build/wine
shopt -s nullglob
tests=("$programs"/*_test.exe "$programs"/*_win32.exe)
[ ${#tests[@]} -gt 0 ] || { echo "no test programs in $programs: build the windows preset first" >&2; exit 1; }
mkdir -p "$artifacts"

work=$(mktemp -d)
xvfb_pid=
app_pid=

source "$(dirname "${BASH_SOURCE[0]}")/wine_session.sh"
cleanup() { end_session "$app_pid" "$xvfb_pid"; }
trap cleanup EXIT

start_xvfb

# No audio server: the fake answers for the audio system. No Mono or Gecko either.
mkdir -m 700 "$work/home"
export HOME=$work/home
unset DBUS_SESSION_BUS_ADDRESS
make_prefix

status=0
for program in "${tests[@]}"; do
    name=$(basename "$program" .exe)
    if timeout 120 wine "$program" --gtest_brief=1 >"$work/$name.log" 2>&1; then
        echo "ok   $name: $(grep -Eo '[0-9]+ tests? from [0-9]+ test suites? ran' "$work/$name.log" | tail -n 1)"
    else
        echo "FAIL $name"
        cat "$work/$name.log"
        status=1
    fi
done
step "GoogleTest programs done"

# The test build of Veltrane.exe over the fake, acted on from beside it: the rows as the list view gives
# them, the screen with the filled list, Restore of one row, then Restore All and Escape. It checks the
# fake's volumes and references as it exits and writes what it found to its report.
fake=$programs/VeltraneFake.exe
check=$build/veltrane_wine_check.exe
for file in "$fake" "$check"; do
    [ -f "$file" ] || { echo "missing $file: build the windows preset first" >&2; exit 1; }
done
report_dos='C:\veltrane_fake_report.txt'
report=$WINEPREFIX/drive_c/veltrane_fake_report.txt
wine "$fake" "$report_dos" >"$work/fake.log" 2>&1 &
app_pid=$!
step "VeltraneFake.exe started"
wine "$check" rows browser.exe game.exe mono.exe player.exe || status=1
# Let the list paint before the screen is taken.
sleep 0.5
xwd -display "$DISPLAY" -root -silent | /usr/bin/convert xwd:- "$artifacts/fake_dialog.png"
step "screenshot: $artifacts/fake_dialog.png"
wine "$check" restore player.exe || status=1
wine "$check" rows browser.exe game.exe mono.exe || status=1
wine "$check" restore-all || status=1
app_status=timeout
for _ in $(seq 150); do
    if ! kill -0 "$app_pid" 2>/dev/null; then
        app_status=0
        wait "$app_pid" || app_status=$?
        break
    fi
    sleep 0.1
done
[ "$app_status" = timeout ] || app_pid=
if [ -f "$report" ]; then
    sed 's/^/     report: /' "$report"
    grep -q '^FAIL' "$report" && status=1
else
    echo "FAIL VeltraneFake.exe wrote no report"
    status=1
fi
if [ "$app_status" = 0 ]; then
    echo "ok   VeltraneFake.exe exited with code 0"
else
    echo "FAIL VeltraneFake.exe ended with: $app_status"
    cat "$work/fake.log"
    status=1
fi
step "done"
exit "$status"
