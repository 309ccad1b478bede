#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what software centres read of it: the AppStream
# metainfo in share/metainfo, valid for appstreamcli together with the installed desktop entry it
# launches, its id the entry's name, and the programs it says it provides installed.
# Usage: metainfo_test.sh BUILD_DIR
set -uo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

command -v appstreamcli >/dev/null || fail "appstreamcli is missing (Debian package appstream)"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install"; }
metainfo=$prefix/share/metainfo/veltrane.metainfo.xml
[ -f "$metainfo" ] || fail "no share/metainfo/veltrane.metainfo.xml"

# The id is the desktop entry's name, as the AppStream rules ask of a desktop application. AppStream
# would rather have a reverse domain name for both; the entry is named veltrane, which menus and users'
# own entries refer to, and the project has no domain to name it by, so that one warning is kept as a note.
appstreamcli validate-tree --no-net --override=cid-desktopapp-is-not-rdns=info "$prefix" >"$work/validate.txt" 2>&1 ||
    { cat "$work/validate.txt"; fail "appstreamcli validate-tree"; }
id=$(sed -n 's|^ *<id>\(.*\)</id>$|\1|p' "$metainfo")
[ "$id" = veltrane ] || fail "the id is '$id'"
[ -f "$prefix/share/applications/$id.desktop" ] || fail "no desktop entry named $id.desktop"
grep -qF "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "it does not launch $id.desktop"
binaries=$(sed -n 's|^ *<binary>\(.*\)</binary>$|\1|p' "$metainfo")
[ -n "$binaries" ] || fail "it names no program"
for binary in $binaries; do
    [ -x "$prefix/bin/$binary" ] || fail "it provides $binary, which is not installed"
done
echo "PASS: metainfo of $prefix"
