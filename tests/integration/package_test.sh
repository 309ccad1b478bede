#!/usr/bin/env bash
# Makes the Debian package from a finished build with CPack, as the README says, and checks it as Debian
# and a user would: what it holds and where, its dependencies found by dpkg-shlibdeps, lintian with no
# error or warning (what is overridden is explained in cmake/debian/lintian-overrides), apt ready to
# install it here, and its programs run from the unpacked package against a private audio server.
# Usage: package_test.sh BUILD_DIR VERSION
set -uo pipefail
build=$1
version=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
source "$here/pulse_session.sh"
trap 'pulse_stop; rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
step() {
    echo "ok   $*"
}

for tool in cpack dpkg-shlibdeps lintian; do
    command -v "$tool" >/dev/null || fail "$tool is missing (Debian packages cmake, dpkg-dev, lintian)"
done
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
deb=$work/out/veltrane_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb; cpack made: $(ls "$work/out")"
step "cpack made ${deb##*/} ($(du -h "$deb" | cut -f1))"

# What it holds, in Debian's places: the user unit where packages put theirs, not where cmake --install
# puts it for a prefix of the user's; manual pages compressed.
contents=$(dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./||')
expected=(usr/bin/veltrane usr/bin/veltranectl
    usr/share/man/man1/veltrane.1.gz usr/share/man/man1/veltranectl.1.gz
    usr/share/applications/veltrane.desktop usr/share/metainfo/veltrane.metainfo.xml
    usr/share/veltrane/veltrane.tracemsg usr/share/veltrane/veltranectl.tracemsg
    usr/lib/systemd/user/veltrane-guard.service
    usr/share/doc/veltrane/copyright usr/share/doc/veltrane/changelog.gz)
for size in 16 22 24 32 48 64 128 256; do
    expected+=("usr/share/icons/hicolor/${size}x${size}/apps/veltrane.png")
done
for path in "${expected[@]}"; do
    grep -qxF "$path" <<<"$contents" || fail "the package has no $path"
done
! grep -q '^usr/share/systemd' <<<"$contents" || fail "the package keeps usr/share/systemd"
step "it holds the programs, manual pages, desktop entry, icons, metainfo, trace texts and user unit"

depends=$(dpkg-deb --field "$deb" Depends)
for library in libc6 libpulse0 libqt6widgets6 libdw1; do
    grep -qE "(^|, )$library( |,|$)" <<<"$depends" || fail "Depends lacks $library: $depends"
done
step "Depends: $depends"

root=$work/root
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x"
grep -qxF 'ExecStart="/usr/bin/veltranectl" guard' "$root/usr/lib/systemd/user/veltrane-guard.service" ||
    fail "the unit does not start /usr/bin/veltranectl: $(grep ExecStart "$root/usr/lib/systemd/user/veltrane-guard.service")"

# Only what lintian still reports fails; what the package overrides is printed to the log with its reason.
lintian --fail-on error,warning "$deb" >"$work/lintian.txt" 2>&1 || { cat "$work/lintian.txt"; fail "lintian"; }
grep -E '^[EW]: ' "$work/lintian.txt" && fail "lintian reports errors or warnings"
lintian --show-overrides "$deb" 2>/dev/null | sed 's/^/  lintian: /'
step "lintian: no error or warning"

apt-get install --simulate "$deb" >"$work/apt.txt" 2>&1 || { cat "$work/apt.txt"; fail "apt-get install --simulate"; }
grep -q "^Inst veltrane ($version " "$work/apt.txt" || { cat "$work/apt.txt"; fail "apt would not install it"; }
! grep -q '^Remv ' "$work/apt.txt" || { cat "$work/apt.txt"; fail "installing it would remove packages"; }
step "apt-get install --simulate: $(grep -c '^Inst ' "$work/apt.txt") to install, nothing removed"

# The unpacked programs, with none of the build's library paths.
run=(env -u LD_LIBRARY_PATH)
"${run[@]}" "$root/usr/bin/veltranectl" --version >"$work/ctl-version.txt" 2>&1 ||
    fail "veltranectl --version: $(cat "$work/ctl-version.txt")"
grep -qx "veltranectl $version" "$work/ctl-version.txt" || fail "veltranectl --version says $(cat "$work/ctl-version.txt")"
"${run[@]}" "$root/usr/bin/veltrane" --version >"$work/version.txt" 2>&1 ||
    fail "veltrane --version: $(cat "$work/version.txt")"
grep -qx "veltrane $version" "$work/version.txt" || fail "veltrane --version says $(cat "$work/version.txt")"
pulse_start || fail "no audio server"
"${run[@]}" "$root/usr/bin/veltranectl" list >"$work/list.txt" 2>&1 || fail "veltranectl list: $(cat "$work/list.txt")"
grep -qE "^pacat +$player_pid +Speakers +2 +100% 100% +no$" "$work/list.txt" ||
    fail "veltranectl list does not show the player:"$'\n'"$(cat "$work/list.txt")"
sed 's/^/  /' "$work/ctl-version.txt" "$work/version.txt" "$work/list.txt"
step "the unpacked veltranectl and veltrane run"
echo "PASS: ${deb##*/}"
