#!/usr/bin/env bash
# Builds Veltrane with the default preset, installing the Debian packages the build needs first.
# Usage: build.sh [TARGET...]: only those targets (and what they need), else everything (the programs,
# tests, fuzz targets' checks and benchmarks). VELTRANE_JOBS sets the number of parallel build jobs (all
# cores by default).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/lib/packages.sh

veltrane_install_missing "${VELTRANE_BUILD_PACKAGES[@]}"
jobs=${VELTRANE_JOBS:-$(nproc)}
targets=()
for target in "$@"; do
    targets+=(--target "$target")
done
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" "${targets[@]}"
