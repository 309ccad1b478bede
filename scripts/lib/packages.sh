# Debian packages of the build and the tests, and one way to install those that are missing.
# Sourced by scripts/build.sh and scripts/test.sh.

# What configuring and building the default preset needs. One line per purpose, so that each area adds
# its own packages without touching the others' lines.
VELTRANE_BUILD_PACKAGES=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev)
# The libpulse backend; JSON for reading pactl's answers back.
VELTRANE_BUILD_PACKAGES+=(libpulse-dev nlohmann-json3-dev)
# The icon: librsvg2-bin renders the artwork's sizes, python3 writes the Windows icon from them.
VELTRANE_BUILD_PACKAGES+=(librsvg2-bin python3)
# The trace decoder reads the program's debug information with elfutils' libdw.
VELTRANE_BUILD_PACKAGES+=(libdw-dev)
# The window: Qt 6 Widgets, and a font for its text.
VELTRANE_BUILD_PACKAGES+=(qt6-base-dev fonts-dejavu-core)
# The command-line companion parses its arguments with CLI11 (its JSON also comes from nlohmann-json).
VELTRANE_BUILD_PACKAGES+=(libcli11-dev)
# The window looks for an X display through libxcb before Qt starts; Qt's Wayland platform opens it
# natively on a Wayland desktop.
VELTRANE_BUILD_PACKAGES+=(libxcb1-dev qt6-wayland)

# What the test command needs on top. The checkers and the Windows cross-compiler:
VELTRANE_TEST_PACKAGES=("${VELTRANE_BUILD_PACKAGES[@]}" valgrind clang-format
    g++-mingw-w64-x86-64-posix mingw-w64-tools)
# clang with its libFuzzer and sanitizer run times, for the fuzz targets:
VELTRANE_TEST_PACKAGES+=(clang libclang-rt-14-dev)
# The private audio servers of the real-server tests (PulseAudio; PipeWire with pipewire-pulse,
# WirePlumber and D-Bus).
VELTRANE_TEST_PACKAGES+=(pulseaudio pulseaudio-utils pipewire pipewire-pulse wireplumber dbus)
# Veltrane.exe under Wine: a private screen (Xvfb, xwd for the screenshot, ImageMagick to save it as
# PNG), Wine's own fonts for its window frames.
VELTRANE_TEST_PACKAGES+=(wine wine64 fonts-wine xvfb xdotool x11-apps imagemagick)
# The window's tests: the private X server above, and the desktop entry's validator.
VELTRANE_TEST_PACKAGES+=(desktop-file-utils)
# The metainfo's validator, which software centres' AppStream data is checked with.
VELTRANE_TEST_PACKAGES+=(appstream)
# The Debian package's test: dpkg-shlibdeps (dpkg-dev) finds its dependencies for CPack, lintian checks it.
VELTRANE_TEST_PACKAGES+=(dpkg-dev lintian)
# The install test asks systemd-analyze where the user manager looks for units and whether it accepts
# guard's, whose manual page it looks up with man.
VELTRANE_TEST_PACKAGES+=(systemd man-db)
# The window read through AT-SPI as a screen reader reads it: the session bus, the AT-SPI bus launcher and
# registry, and pyatspi for the reader.
VELTRANE_TEST_PACKAGES+=(dbus at-spi2-core python3-pyatspi)
# The window under a real window manager (openbox, driven with wmctrl) and on a headless Wayland
# compositor (weston).
VELTRANE_TEST_PACKAGES+=(openbox wmctrl weston)
# The fuzz targets: clang with its libFuzzer and sanitizer run times.
VELTRANE_TEST_PACKAGES+=(clang libclang-rt-14-dev)

# What the window benchmark compares against, on top of the test packages.
VELTRANE_BENCH_PACKAGES=("${VELTRANE_TEST_PACKAGES[@]}" pavucontrol)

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
