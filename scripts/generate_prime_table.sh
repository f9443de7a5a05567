#!/usr/bin/env bash
# Regenerates prng/primelist.cpp (the prime-addend lookup table of the random-number
# generator). Deterministic; takes a few seconds.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -O2 -std=c++17 -o "$work/generate_prime_table" "$here/scripts/generate_prime_table.cpp"
"$work/generate_prime_table" "$here/prng/primelist.cpp"
