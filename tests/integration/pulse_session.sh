# A private PulseAudio server for one test, sourced by the shell tests: pulse_start starts it without
# D-Bus, in $work's own HOME and runtime directory, with one null sink and a player on it, and exports
# what its clients need; pulse_stop stops both by their PIDs. Needs $work, a fresh directory of the
# test's own.

pulse_start() {
    mkdir -p "$work/home" "$work/xdg" && chmod 700 "$work/xdg"
    export HOME=$work/home XDG_RUNTIME_DIR=$work/xdg PULSE_SERVER=unix:$work/native
    unset DBUS_SESSION_BUS_ADDRESS
    # --realtime=no: as root with real-time scheduling the server can be killed by its CPU limit.
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --system=false --use-pid-file=false --realtime=no \
        --log-target=stderr \
        -L "module-native-protocol-unix socket=$work/native auth-anonymous=1" \
        -L "module-null-sink sink_name=speakers sink_properties=device.description=Speakers" \
        >"$work/pulse.log" 2>&1 &
    pulse_pid=$!
    local _
    for _ in $(seq 100); do
        pactl info >/dev/null 2>&1 && break
        sleep 0.1
    done
    if ! pactl info >/dev/null 2>&1; then
        echo "PulseAudio did not start:" >&2
        cat "$work/pulse.log" >&2
        return 1
    fi
    pacat --playback /dev/zero --device=speakers --channels=2 --client-name=player >/dev/null 2>&1 &
    player_pid=$!
    # The player is listed once the server has its stream.
    for _ in $(seq 100); do
        [ -n "$(pactl list short sink-inputs 2>/dev/null)" ] && return 0
        sleep 0.05
    done
    echo "the player's stream did not appear" >&2
    return 1
}

pulse_stop() {
    local pid
    for pid in "${player_pid:-}" "${pulse_pid:-}"; do
        [ -n "$pid" ] || continue
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    player_pid=
    pulse_pid=
}
