#!/usr/bin/env bash
# Prints the instructions one disabled trace point executes, counted by callgrind (the same count
# on every run), and whether it calls anything. Fails when it costs more than 8 or makes a call.
# Usage: bench/disabled_tracepoint_cost.sh [build directory]   (default: build/default)
set -euo pipefail

build=${1:-build/default}
probe=$build/bench/disabled_tracepoint_probe
[[ -x $probe ]] || { echo "no $probe: build the default preset first" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

calls=1000 # each function runs this often (see disabled_tracepoint_probe.cpp)

# Instructions collected inside the function, its callees included.
collected() {
    valgrind --tool=callgrind --callgrind-out-file="$work/$1.out" --toggle-collect="$1" "$probe" 2>&1 |
        awk '/Collected :/ { print $NF }'
}

# Calls made from inside the function, read from callgrind's own records.
calls_from() {
    awk -v target="$1" '
        # Names are given once, with their id, on whichever fn= or cfn= line comes first.
        /^c?fn=/ {
            id = $1; sub(/^c?fn=/, "", id)
            if (NF > 1) names[id] = $2
        }
        /^fn=/ { current = names[id] }
        /^cfn=/ && current == target { made++ }
        END { print made + 0 }' "$work/$1.out"
}

eight=$(collected EightDisabledTracePoints)
sixteen=$(collected SixteenDisabledTracePoints)
made=$(( $(calls_from EightDisabledTracePoints) + $(calls_from SixteenDisabledTracePoints) ))
per=$(awk -v a="$eight" -v b="$sixteen" -v n="$calls" 'BEGIN { printf "%.2f", (b - a) / (8 * n) }')

echo "8 disabled trace points: $((eight / calls)) instructions a call; 16: $((sixteen / calls))"
echo "instructions per disabled trace point: $per"
echo "calls made from disabled trace points: $made"
awk -v p="$per" -v c="$made" 'BEGIN { exit !(p <= 8 && c == 0) }' || { echo "over the target of 8 instructions and no call" >&2; exit 1; }
