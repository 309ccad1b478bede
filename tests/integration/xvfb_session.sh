# A private X server for one test, sourced by the window tests: xvfb_start starts Xvfb on a display
# it picks itself (-displayfd) and exports DISPLAY; xvfb_stop stops it by its PID. Also gives the
# test a private runtime directory. Needs $work, a fresh directory of the test's own.

xvfb_start() {
    mkdir -p "$work/xdg" && chmod 700 "$work/xdg"
    export XDG_RUNTIME_DIR=$work/xdg
    local fifo=$work/displayfd
    mkfifo "$fifo"
    Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x1024x24 3>"$fifo" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    local number
    if ! read -r -t 10 number <"$fifo" || [ -z "$number" ]; then
        echo "Xvfb did not start:" >&2
        cat "$work/xvfb.log" >&2
        return 1
    fi
    export DISPLAY=:$number
    export QT_QPA_PLATFORM=xcb
}

xvfb_stop() {
    if [ -n "${xvfb_pid:-}" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
        xvfb_pid=
    fi
}

# find_window PID: the id of the visible top-level window titled "Veltrane" of that process, waiting
# up to 10 s for it.
find_window() {
    local pid=$1 window deadline=$((SECONDS + 10))
    while [ $SECONDS -lt $deadline ]; do
        window=$(xdotool search --onlyvisible --pid "$pid" --name '^Veltrane$' 2>/dev/null | head -n 1)
        if [ -n "$window" ]; then
            echo "$window"
            return 0
        fi
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.05
    done
    return 1
}
