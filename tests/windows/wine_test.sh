#!/usr/bin/env bash
# Starts the built Veltrane.exe under Wine on a private X server with a private PulseAudio server, lets
# veltrane_wine_check drive its dialog (inspect; screenshot; Restore All and Escape) and expects the
# program to exit with code 0. Everything lives in a fresh temporary directory: the Wine prefix, the
# audio server's socket and state; the X display is picked by Xvfb. Every process started here is
# stopped by its PID on every exit. The screenshot is kept as $VELTRANE_WINDOWS_BUILD/wine/dialog.png.
#
# VELTRANE_WINDOWS_BUILD: the windows preset's build directory (Veltrane.exe, veltrane_wine_check.exe).
set -euo pipefail

build=${VELTRANE_WINDOWS_BUILD:?set VELTRANE_WINDOWS_BUILD to the windows build directory}
exe=$build/Veltrane.exe
check=$build/veltrane_wine_check.exe
artifacts=$build/wine
for file in "$exe" "$check"; do
    [ -f "$file" ] || { echo "missing $file: build the windows preset first" >&2; exit 1; }
done
mkdir -p "$artifacts"

work=$(mktemp -d)
xvfb_pid=
pulse_pid=
app_pid=

source "$(dirname "${BASH_SOURCE[0]}")/wine_session.sh"
cleanup() { end_session "$app_pid" "$pulse_pid" "$xvfb_pid"; }
trap cleanup EXIT

start_xvfb

# A private audio server with one playback device, so that Wine finds an active render endpoint.
mkdir -m 700 "$work/home" "$work/xdg"
export HOME=$work/home XDG_RUNTIME_DIR=$work/xdg PULSE_SERVER=unix:$work/native
unset DBUS_SESSION_BUS_ADDRESS
pulseaudio -n --daemonize=no --exit-idle-time=-1 --system=false --use-pid-file=false --realtime=no \
    --log-target=stderr \
    -L "module-native-protocol-unix socket=$work/native auth-anonymous=1" \
    -L "module-null-sink sink_name=wine_test sink_properties=device.description=WineTest" \
    >"$work/pulse.log" 2>&1 &
pulse_pid=$!
for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
done
pactl info >/dev/null 2>&1 || { echo "PulseAudio did not start" >&2; cat "$work/pulse.log" >&2; exit 1; }
step "PulseAudio at $PULSE_SERVER"

make_prefix

wine "$exe" >"$work/veltrane.log" 2>&1 &
app_pid=$!
step "Veltrane.exe started"

status=0
wine "$check" inspect | tee "$work/inspect.log" || status=1
step "inspected"

# The screen as the user sees it, before anything is pressed.
xwd -display "$DISPLAY" -root -silent | /usr/bin/convert xwd:- "$artifacts/dialog.png"
step "screenshot: $artifacts/dialog.png"

# The caption shows the program's icon: its yellow level bars, in the top-left corner of the frame.
read -r _ left top _ _ < <(grep '^window ' "$work/inspect.log" || echo "window 0 0 0 0")
yellow=$(/usr/bin/convert "$artifacts/dialog.png" -crop "32x32+$left+$top" +repage -fuzz 12% \
    -fill black +opaque '#f4c542' -fill white -opaque '#f4c542' -format '%[fx:round(mean*w*h)]' info:)
if [ "$yellow" -ge 4 ]; then
    echo "ok   the caption shows the icon ($yellow icon-yellow pixels at $left,$top)"
else
    echo "FAIL the caption shows the icon: $yellow icon-yellow pixels at $left,$top"
    status=1
fi

wine "$check" restore-all || status=1
step "Restore All and Escape"

app_status=timeout
for _ in $(seq 150); do
    if ! kill -0 "$app_pid" 2>/dev/null; then
        app_status=0
        wait "$app_pid" || app_status=$?
        break
    fi
    sleep 0.1
done
app_pid_done=$app_pid
app_pid=
if [ "$app_status" != 0 ]; then
    echo "FAIL Veltrane.exe (pid $app_pid_done) ended with: $app_status" >&2
    cat "$work/veltrane.log" >&2
    [ "$app_status" = timeout ] && app_pid=$app_pid_done
    status=1
else
    echo "ok   Veltrane.exe exited with code 0"
fi
step "done"
exit "$status"
