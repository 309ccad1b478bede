#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks that veltranectl comes with its man page and a user
# unit that starts the installed program.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "install: $*" >&2; exit 1; }
[ -x "$prefix/bin/veltranectl" ] || fail "bin/veltranectl missing"
"$prefix/bin/veltranectl" --version | grep -q '^veltranectl [0-9]' || fail "installed program does not run"
page=$prefix/share/man/man1/veltranectl.1
[ -s "$page" ] || fail "man page missing"
grep -q '^\.SH EXIT STATUS' "$page" || fail "man page has no exit status section"
grep -q 'veltrane\\-guard' "$page" || fail "man page does not document the user unit"
unit=$prefix/lib/systemd/user/veltrane-guard.service
[ -s "$unit" ] || fail "user unit missing"
grep -qx "ExecStart=$prefix/bin/veltranectl guard" "$unit" || fail "unit does not start the installed program: $(grep ExecStart "$unit")"
grep -qx 'Restart=on-failure' "$unit" || fail "unit is not restarted on failure"
grep -qx 'WantedBy=default.target' "$unit" || fail "unit cannot be enabled for logins"
echo "installed and checked in $prefix"
