#!/usr/bin/env bash
# Installs what is missing, then configures and builds Morvane in ./build (Release, all cores).
# Usage: bash scripts/build.sh [extra cmake arguments]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
# The unit tests as one executable per test folder, compiled in batches: about half their
# compile time on a clean build (arguments given here override it).
cmake -S "$root" -B "${MORVANE_BUILD_DIR:-$root/build}" -G Ninja -DMORVANE_UNITY_TESTS=ON "$@"
# The compilers' output is kept beside the build: scripts/test.sh fails on a warning in it
# (a newer compiler's new warning does not stop this build).
cmake --build "${MORVANE_BUILD_DIR:-$root/build}" -j"$(nproc)" 2>&1 | tee "${MORVANE_BUILD_DIR:-$root/build}/build.log"
