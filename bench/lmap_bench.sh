#!/usr/bin/env bash
# Likelihood mapping of 10,000 quartets on a simulated 100-taxon DNA alignment (1000 sites,
# HKY+G4 fitted on the true tree), on one thread and on N threads (default 8): the quartets
# are independent, so N threads should come close to N times faster (aim: at least 6x on 8).
# Usage: bash bench/lmap_bench.sh [build folder] [threads]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
morvane=${1:-$here/build}/morvane
threads=${2:-8}
work=$(mktemp -d "${TMPDIR:-/tmp}/lmap-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
"$morvane" -r 100 true.tre -seed 3 >/dev/null
"$morvane" --kelvar sim -t true.tre -m "HKY{3}+F{0.3,0.2,0.2,0.3}+G4{0.6}" --length 1000 -seed 5 >/dev/null

wall() { local t0 t1; t0=$(date +%s.%N); "$@" >"$out" 2>&1; t1=$(date +%s.%N); echo "$t1 - $t0" | bc; }
out=one.log
one=$(wall "$morvane" -s sim.phy -te true.tre -m HKY+G4 -lmap 10000 -nt 1 -seed 1 -pre one)
out=many.log
many=$(wall "$morvane" -s sim.phy -te true.tre -m HKY+G4 -lmap 10000 -nt "$threads" -seed 1 -pre many)
cmp -s <(tail -n +2 one.lmap.svg) <(tail -n +2 many.lmap.svg) || echo "WARNING: the drawings differ"
echo "whole run, 1 thread: $one s; $threads threads: $many s"
echo "speed-up of the whole run: $(echo "scale=2; $one / $many" | bc) (aim: at least 6 on 8 threads)"
