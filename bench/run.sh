#!/usr/bin/env bash
# Builds the benchmarks and prints their figures. Usage: bash bench/run.sh [build folder]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
cmake -S "$here" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target benchmarks -j"$(nproc)"
shopt -s nullglob
ran=0
for exe in "$build"/bench/*_bench; do
  echo "== $(basename "$exe")"
  "$exe"
  ran=1
done
[ "$ran" -eq 1 ] || echo "no benchmarks yet"
