# What the Wine test scripts share, sourced by them once `work` names their fresh temporary directory:
# stopping a process by its PID, a private Xvfb, a fresh Wine prefix with an 800x600 virtual desktop, and
# the clean-up of all of it.

# Stops the process PID (none for an empty one): TERM, then KILL after 5 s.
stop() {
    local pid=$1
    [ -n "$pid" ] || return 0
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
}

# end_session PID...: ends the prefix's Wine processes, stops each PID in the order given, then removes
# $work.
end_session() {
    # Wine's own processes (wineserver, explorer, ...) belong to this prefix alone.
    if [ -d "$work/prefix" ]; then
        WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true
    fi
    local pid
    for pid in "$@"; do
        stop "$pid"
    done
    rm -rf "$work"
}

step() { printf '[%3ds] %s\n' "$SECONDS" "$*"; }

# A private X server on a display of its own choosing: sets xvfb_pid and exports DISPLAY.
start_xvfb() {
    exec {display_fd}>"$work/display"
    Xvfb -displayfd "$display_fd" -screen 0 800x600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    exec {display_fd}>&-
    for _ in $(seq 100); do
        [ -s "$work/display" ] && break
        sleep 0.1
    done
    [ -s "$work/display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
    export DISPLAY=:$(head -n 1 "$work/display")
    step "Xvfb on $DISPLAY"
}

# A fresh Wine prefix in $work/prefix, exported as WINEPREFIX. No Mono or Gecko: nothing here needs them,
# and their installers would wait for a user. A virtual desktop gives a dialog a title bar without a
# window manager; without one, Wine also waits 2 s for each hidden window to be withdrawn.
make_prefix() {
    export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    wine wineboot --init >"$work/wineboot.log" 2>&1
    wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 800x600 /f >/dev/null 2>&1
    wineserver -w
    step "Wine prefix ready"
}
