#!/usr/bin/env bash
# The one test command: installs what it needs, then for each of the presets default, asan and tsan
# configures, builds and runs the tests (stopping at the first preset that fails), runs the fuzz targets
# for a while, cross-builds the windows preset and runs its tests (the default preset's programs read
# Veltrane.exe back and start it under Wine), and checks the formatting of our sources. Prints one line
# per stage and exits non-zero on any failure. VELTRANE_JOBS sets the number of parallel jobs (all cores
# by default).
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/lib/packages.sh

jobs=${VELTRANE_JOBS:-$(nproc)}
logs=build/logs
summary=()
passed=0
failed=0
result=0

finish() {
    echo
    printf '%s\n' "${summary[@]}"
    echo "tests: $passed passed, $failed failed"
    exit "$result"
}

# record NAME STATUS START: one summary line for the stage, printed now and again at the end.
record() {
    local line
    line=$(printf '%-4s %-9s %4ds' "$2" "$1" $((SECONDS - $3)))
    summary+=("$line")
    echo "$line"
    [ "$2" = PASS ] || result=1
}

# quietly LOG COMMAND...: runs the command with its output in LOG, shown only when it fails.
quietly() {
    local log=$1
    shift
    if ! "$@" >"$log" 2>&1; then
        tail -n 80 "$log"
        echo "(whole output in $log)"
        return 1
    fi
}

start=$SECONDS
if ! veltrane_install_missing "${VELTRANE_TEST_PACKAGES[@]}"; then
    record packages FAIL "$start"
    finish
fi
record packages PASS "$start"
mkdir -p "$logs"

start=$SECONDS
mapfile -t sources < <(find . \( -path ./build -o -path ./.git \) -prune -o -type f \
    \( -name '*.h' -o -name '*.cpp' \) -print | sort)
if clang-format --dry-run -Werror "${sources[@]}" >"$logs/format.log" 2>&1; then
    record format PASS "$start"
else
    grep -E '^\./.*(error|warning):' "$logs/format.log" | cut -d: -f1 | sort -u | sed 's/^/needs clang-format: /'
    record format FAIL "$start"
fi

for preset in default asan tsan; do
    start=$SECONDS
    if ! quietly "$logs/$preset-configure.log" cmake --preset "$preset" ||
        ! quietly "$logs/$preset-build.log" cmake --build --preset "$preset" -j "$jobs"; then
        record "$preset" FAIL "$start"
        echo "preset $preset failed to build"
        finish
    fi
    ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$logs/$preset-test.log"
    status=${PIPESTATUS[0]}
    counts=$(grep -Eo '[0-9]+ tests failed out of [0-9]+' "$logs/$preset-test.log" | tail -n 1)
    if [ -n "$counts" ]; then
        read -r bad _ _ _ _ total <<<"$counts"
        passed=$((passed + total - bad))
        failed=$((failed + bad))
    fi
    if [ "$status" -ne 0 ]; then
        record "$preset" FAIL "$start"
        echo "preset $preset failed its tests"
        finish
    fi
    record "$preset" PASS "$start"
done

# The fuzz targets (fuzz/), all at once, each for VELTRANE_FUZZ_SECONDS (20 by default) from its seeds
# and regression inputs, with new inputs kept under build/fuzz/work. A crash fails the stage and leaves its
# input in build/logs/fuzz-NAME-crash-*, to be added to fuzz/regressions/NAME.
start=$SECONDS
if quietly "$logs/fuzz-configure.log" cmake --preset fuzz &&
    quietly "$logs/fuzz-build.log" cmake --build --preset fuzz -j "$jobs"; then
    runs=()
    for corpus in fuzz/corpus/*/; do
        name=$(basename "$corpus")
        mkdir -p "build/fuzz/work/$name"
        inputs=("build/fuzz/work/$name" "fuzz/corpus/$name")
        [ -d "fuzz/regressions/$name" ] && inputs+=("fuzz/regressions/$name")
        "build/fuzz/fuzz/${name}_fuzzer" -max_total_time="${VELTRANE_FUZZ_SECONDS:-20}" -timeout=10 \
            -rss_limit_mb=2048 -artifact_prefix="$logs/fuzz-$name-" "${inputs[@]}" >"$logs/fuzz-$name.log" 2>&1 &
        runs+=("$!:$name")
    done
    fuzz_status=PASS
    for run in "${runs[@]}"; do
        name=${run#*:}
        if wait "${run%%:*}"; then
            echo "fuzz $name: $(grep -Eo 'Done [0-9]+ runs in [0-9]+ second' "$logs/fuzz-$name.log" | tail -n 1)"
        else
            tail -n 40 "$logs/fuzz-$name.log"
            echo "fuzz $name failed (whole output in $logs/fuzz-$name.log)"
            fuzz_status=FAIL
        fi
    done
    record fuzz "$fuzz_status" "$start"
else
    record fuzz FAIL "$start"
fi

# The Windows program: cross-built, then read back and started under Wine by the default preset's
# programs (the windows test preset).
start=$SECONDS
if quietly "$logs/windows-configure.log" cmake --preset windows &&
    quietly "$logs/windows-build.log" cmake --build --preset windows -j "$jobs"; then
    exe=build/windows/Veltrane.exe
    echo "$exe: $(stat -c %s "$exe") bytes; imports: $(x86_64-w64-mingw32-objdump -p "$exe" |
        sed -n 's/^[[:space:]]*DLL Name: //p' | tr '\n' ' ')"
    ctest --preset windows -j "$jobs" 2>&1 | tee "$logs/windows-test.log"
    status=${PIPESTATUS[0]}
    counts=$(grep -Eo '[0-9]+ tests failed out of [0-9]+' "$logs/windows-test.log" | tail -n 1)
    if [ -n "$counts" ]; then
        read -r bad _ _ _ _ total <<<"$counts"
        passed=$((passed + total - bad))
        failed=$((failed + bad))
    fi
    if [ "$status" -eq 0 ]; then
        record windows PASS "$start"
    else
        record windows FAIL "$start"
    fi
else
    record windows FAIL "$start"
fi

finish
