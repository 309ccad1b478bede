#!/usr/bin/env bash
# Installs the build as the README says, into ~/.local (a temporary HOME whose name holds a space, as some
# do), and into /usr/local (through DESTDIR), and checks that veltranectl comes with its man page and a
# user unit where systemd's user manager looks for one, that starts the installed program and that
# systemd-analyze accepts.
set -euo pipefail
build=$1
fail() {
    echo "install: $*" >&2
    exit 1
}
command -v systemd-analyze >/dev/null || fail "systemd-analyze is missing (Debian package systemd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
home="$work/a home"
mkdir -p "$home" "$work/runtime" "$work/root"
chmod 700 "$work/runtime"
# The user manager's view for that HOME, none of the caller's own XDG folders.
as_user=(env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_DATA_DIRS -u XDG_CONFIG_DIRS
    HOME="$home" XDG_RUNTIME_DIR="$work/runtime")
searched=$("${as_user[@]}" systemd-analyze --user unit-paths) || fail "systemd-analyze --user unit-paths failed"

# Checks an install of PREFIX under ROOT (DESTDIR, or empty); sets unit to the unit's path.
check() {
    local root=$1 prefix=$2
    local program=$root$prefix/bin/veltranectl
    [ -x "$program" ] || fail "$prefix: bin/veltranectl missing"
    "$program" --version | grep -q '^veltranectl [0-9]' || fail "$prefix: installed program does not run"
    local page=$root$prefix/share/man/man1/veltranectl.1
    [ -s "$page" ] || fail "$prefix: man page missing"
    grep -q '^\.SH EXIT STATUS' "$page" || fail "$prefix: man page has no exit status section"
    grep -q 'veltrane\\-guard' "$page" || fail "$prefix: man page does not document the user unit"
    local units
    mapfile -t units < <(find "$root$prefix" -name veltrane-guard.service)
    [ "${#units[@]}" -eq 1 ] || fail "$prefix: ${#units[@]} user units installed: ${units[*]}"
    unit=${units[0]}
    local folder=${unit%/*}
    folder=${folder#"$root"}
    grep -qxF "$folder" <<<"$searched" ||
        fail "$prefix: the unit is in $folder, which systemd's user manager does not search:"$'\n'"$searched"
    grep -qxF "ExecStart=\"$prefix/bin/veltranectl\" guard" "$unit" ||
        fail "$prefix: unit does not start the installed program: $(grep ExecStart "$unit")"
    grep -qx 'Restart=on-failure' "$unit" || fail "$prefix: unit is not restarted on failure"
    grep -qx 'WantedBy=default.target' "$unit" || fail "$prefix: unit cannot be enabled for logins"
}

DESTDIR="$work/root" cmake --install "$build" --prefix /usr/local >/dev/null
check "$work/root" /usr/local

HOME=$home cmake --install "$build" --prefix "$home/.local" >/dev/null
check "" "$home/.local"
# This copy's program is where ExecStart says, and its man page where man finds it.
said=$("${as_user[@]}" MANPATH="$home/.local/share/man" systemd-analyze --user verify "$unit" 2>&1) ||
    fail "systemd-analyze verify refuses the unit: $said"
[ -z "$said" ] || fail "systemd-analyze verify warns: $said"
echo "installed and checked under $work"
