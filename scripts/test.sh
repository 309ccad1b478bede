#!/usr/bin/env bash
# The one test command: installs what it needs, then for each of the presets default, asan and tsan
# configures, builds and runs the tests (stopping at the first preset that fails), runs the fuzz targets
# for a while, cross-builds the windows preset and runs its tests (the default preset's programs read
# Veltrane.exe back and start it under Wine), and checks the formatting of our sources. Prints one line
# per stage, the total of tests passed and failed and the CPU time the run took; everything else goes to
# build/logs, and a stage that fails names its log (and its failed tests, its files that need formatting,
# its fuzz targets that crashed). Exits non-zero on any failure. VELTRANE_JOBS sets the number of parallel
# jobs (all cores by default).
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/lib/packages.sh

jobs=${VELTRANE_JOBS:-$(nproc)}
logs=build/logs
mkdir -p "$logs"
summary=()
passed=0
failed=0
result=0

# The CPU time (user and system) of this shell and of every command it has waited for, with theirs
# (compilers under ninja, tests under ctest), in minutes. `times` answers for the shell it runs in, so
# it runs here and not in a command substitution's subshell.
finish() {
    times >"$logs/times"
    echo
    printf '%s\n' "${summary[@]}"
    echo "tests: $passed passed, $failed failed"
    echo "cpu: $(awk '{ for (i = 1; i <= NF; i++) { split($i, t, /[ms]/); sum += t[1] * 60 + t[2] } }
                     END { printf "%.1f", sum / 60 }' "$logs/times") CPU-minutes"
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

# quietly LOG COMMAND...: runs the command with its output in LOG; when it fails, names the log and
# its first error.
quietly() {
    local log=$1 first
    shift
    if ! "$@" >"$log" 2>&1; then
        first=$(grep -m 1 -E 'error|FAILED|Error' "$log" || tail -n 1 "$log")
        echo "  $first"
        echo "  log: $log"
        return 1
    fi
}

# run_tests NAME CTEST_ARGS...: runs ctest with its output in build/logs/NAME-test.log, adds its counts
# to the totals and, when tests failed, names them and the log.
run_tests() {
    local name=$1 log=$logs/$1-test.log status=0 counts bad total
    shift
    ctest "$@" >"$log" 2>&1 || status=$?
    counts=$(grep -Eo '[0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
    if [ -n "$counts" ]; then
        read -r bad _ _ _ _ total <<<"$counts"
        passed=$((passed + total - bad))
        failed=$((failed + bad))
    fi
    if [ "$status" -ne 0 ]; then
        sed -n '/^The following tests FAILED:/,/^[^[:space:]]/ s/^[[:space:]]\+[0-9]\+ - /  failed: /p' "$log"
        echo "  log: $log"
    fi
    return "$status"
}

start=$SECONDS
if ! veltrane_install_missing "${VELTRANE_TEST_PACKAGES[@]}"; then
    record packages FAIL "$start"
    finish
fi
record packages PASS "$start"

start=$SECONDS
mapfile -t sources < <(find . \( -path ./build -o -path ./.git \) -prune -o -type f \
    \( -name '*.h' -o -name '*.cpp' \) -print | sort)
if clang-format --dry-run -Werror "${sources[@]}" >"$logs/format.log" 2>&1; then
    record format PASS "$start"
else
    grep -E '^\./.*(error|warning):' "$logs/format.log" | cut -d: -f1 | sort -u | sed 's/^/  needs clang-format: /'
    echo "  log: $logs/format.log"
    record format FAIL "$start"
fi

for preset in default asan tsan; do
    start=$SECONDS
    if ! quietly "$logs/$preset-configure.log" cmake --preset "$preset" ||
        ! quietly "$logs/$preset-build.log" cmake --build --preset "$preset" -j "$jobs"; then
        record "$preset" FAIL "$start"
        finish
    fi
    if ! run_tests "$preset" --preset "$preset" -j "$jobs"; then
        record "$preset" FAIL "$start"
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
    : >"$logs/fuzz.log"
    for run in "${runs[@]}"; do
        name=${run#*:}
        if wait "${run%%:*}"; then
            echo "$name: $(grep -Eo 'Done [0-9]+ runs in [0-9]+ second' "$logs/fuzz-$name.log" | tail -n 1)" \
                >>"$logs/fuzz.log"
        else
            echo "  fuzz target $name failed; log: $logs/fuzz-$name.log"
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
        sed -n 's/^[[:space:]]*DLL Name: //p' | tr '\n' ' ')" >"$logs/windows-image.log"
    if run_tests windows --preset windows -j "$jobs"; then
        record windows PASS "$start"
    else
        record windows FAIL "$start"
    fi
else
    record windows FAIL "$start"
fi

finish
