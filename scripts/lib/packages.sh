# Debian packages of the build and the tests, and one way to install those that are missing.
# Sourced by scripts/build.sh and scripts/test.sh.

# What configuring and building the default preset needs.
VELTRANE_BUILD_PACKAGES=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev)

# What the test command needs on top: the checkers, the Windows cross-compiler, and clang with its
# libFuzzer and sanitizer run times for the fuzz targets.
VELTRANE_TEST_PACKAGES=("${VELTRANE_BUILD_PACKAGES[@]}" valgrind clang-format
    g++-mingw-w64-x86-64-posix mingw-w64-tools clang libclang-rt-14-dev)

# Installs those of the given packages that are not installed, and says nothing when all are.
# Runs apt-get as root, through sudo otherwise.
veltrane_install_missing() {
    local status missing=() package
    status=$(dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null || true)
    for package in "$@"; do
        grep -qxF "$package install ok installed" <<<"$status" || missing+=("$package")
    done
    [ "${#missing[@]}" -eq 0 ] && return 0

    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null 2>&1; then
            echo "missing packages: ${missing[*]}; run as root or install sudo" >&2
            return 1
        fi
        sudo=(sudo)
    fi
    echo "installing ${missing[*]}"
    local log
    log=$(mktemp)
    if ! { "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
        "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
            apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        rm -f "$log"
        return 1
    fi
    rm -f "$log"
}
