#!/usr/bin/env bash
# Instructions the main dialog executes for each measured operation at 1 000 and 10 000 sessions, counted
# by callgrind (repeatable, unlike times), and their ratio. Usage: bench/main_dialog_instructions.sh [build dir]
set -euo pipefail
build=${1:-build/default}
bench=$build/bench/main_dialog_bench
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

count() { # count FUNCTION FILTER
    valgrind --tool=callgrind --callgrind-out-file="$out/cg" --toggle-collect="$1" \
        "$bench" --benchmark_filter="$2" --benchmark_min_time=0 >/dev/null 2>&1
    callgrind_annotate "$out/cg" | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }'
}

for row in "CollectAndFill CVeltraneDlg::OnInitDialog()" \
           "RestoreHalf CVeltraneDlg::OnBnClickedRestore()" \
           "RestoreAll CVeltraneDlg::OnBnClickedRestoreAll()"; do
    read -r name function <<<"$row"
    small=$(count "$function" "$name/1000/")
    large=$(count "$function" "$name/10000/")
    awk -v n="$name" -v s="$small" -v l="$large" \
        'BEGIN { printf "%-15s %12d %13d instructions  ratio %.1f\n", n, s / 5, l / 5, l / s }'
done
