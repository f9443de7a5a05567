#!/usr/bin/env bash
# Installs what is missing, then configures and builds Morvane in ./build (Release, all cores).
# Usage: bash scripts/build.sh [extra cmake arguments]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "${MORVANE_BUILD_DIR:-$root/build}" -G Ninja "$@"
cmake --build "${MORVANE_BUILD_DIR:-$root/build}" -j"$(nproc)"
