#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop needs of it: the program and its
# man page, a valid desktop entry that names the program and the icon, and the icon in every hicolor
# size as a PNG of that size.
# Usage: install_test.sh BUILD_DIR
set -uo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cmake --install "$build" --prefix "$prefix" >"$prefix/install.log" 2>&1 || { cat "$prefix/install.log"; fail "cmake --install"; }

[ -x "$prefix/bin/veltrane" ] || fail "no bin/veltrane"
page=$prefix/share/man/man1/veltrane.1
[ -s "$page" ] || fail "no veltrane(1) man page"
man -l "$page" 2>/dev/null | grep -q 'EXIT STATUS' || fail "the man page does not render with its exit status"
entry=$prefix/share/applications/veltrane.desktop
[ -f "$entry" ] || fail "no desktop entry"
desktop-file-validate "$entry" || fail "desktop-file-validate"
grep -qx 'Exec=veltrane' "$entry" || fail "the entry does not start veltrane"
grep -qx 'Icon=veltrane' "$entry" || fail "the entry does not name the icon"
grep -qx 'Categories=AudioVideo;Audio;Mixer;' "$entry" || fail "categories"
grep -q '^Name=' "$entry" && grep -q '^Comment=' "$entry" || fail "name or comment"

for size in 16 22 24 32 48 64 128 256; do
    png=$prefix/share/icons/hicolor/${size}x${size}/apps/veltrane.png
    [ -f "$png" ] || fail "no ${size}x${size} icon"
    # A PNG's signature, then the IHDR chunk with the width and height as 32-bit big-endian numbers.
    header=$(od -An -tx1 -N24 "$png" | tr -d ' \n')
    [ "${header:0:16}" = 89504e470d0a1a0a ] || fail "${size}x${size} is not a PNG"
    width=$((16#${header:32:8}))
    height=$((16#${header:40:8}))
    [ "$width" -eq "$size" ] && [ "$height" -eq "$size" ] || fail "${size}x${size} icon is ${width}x${height}"
done
echo "PASS: installed into $prefix"
