#!/usr/bin/env bash
# Whole-run speed-up over threads: a tree search of a simulated 60-taxon DNA set of 5000 sites
# (GTR+G4, about 5000 patterns) and of a simulated 38-taxon protein set of 500 sites (LG+G4,
# about 400 patterns) at 1 and 8 threads, and an ultrafast bootstrap (-B 1000) of a simulated
# 54-taxon set of 886 sites at 1 and 4 threads. Per run: wall seconds, CPU seconds, peak
# resident memory and the final log-likelihood (which must not depend on the thread count).
# Aims: 8 threads at least 6x one thread on the DNA set and 4x on the protein set, at most
# twice its memory; -B 1000 on 4 threads at least 2.5x.
# Beside them, the bound the machine sets on short team loops: the cross-core round trip of a
# cache line over the cores this script may use (bench/core_latency_bench, when built). The
# branch sweeps of a -B run are loops of a few microseconds each, so where that trip is itself
# a microsecond or more they cannot gain from the team and the -B speed-up stays near 2.
# Usage: bash bench/thread_speedup_bench.sh [build folder] [many threads] [bootstrap threads]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
morvane=$build/morvane
many=${2:-8}
boot=${3:-4}
work=$(mktemp -d "${TMPDIR:-/tmp}/thread-speedup-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
export OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-passive}

# shellcheck source=bench/lib.sh
source "$here/bench/lib.sh"
simulate() {
  random_tree "$2" "$3" >"$1.nwk"
  "$morvane" --kelvar "$1" -t "$1.nwk" -m "GTR{1.5,3,0.8,1.2,4}+F{0.3,0.2,0.25,0.25}+G4{0.6}" \
    --length "$4" -seed 5 >"$1.sim.log" 2>&1
}
simulate search 60 7 5000
simulate boot 54 11 886
random_tree 38 13 >protein.nwk
"$morvane" --kelvar protein -t protein.nwk -m "LG+G4{0.6}" --length 500 -seed 5 >protein.sim.log 2>&1

# run PREFIX THREADS ARGS...: prints "wall cpu peak-MB logL"
run() {
  local prefix=$1 nt=$2
  shift 2
  /usr/bin/time -f "%e %U %S %M" -o "$prefix.time" "$morvane" "$@" -nt "$nt" -seed 1 -pre "$prefix" \
    -redo >"$prefix.out" 2>&1
  read -r wall user sys kb <"$prefix.time"
  echo "$wall $(echo "$user + $sys" | bc) $(echo "scale=1; $kb / 1024" | bc)" \
    "$(sed -n 's/^BEST SCORE FOUND : //p' "$prefix.log")"
}

printf '%-28s %8s %8s %9s %14s %8s\n' run wall cpu "peak MB" logL speed-up
row() {
  local label=$1 base=$2
  shift 2
  read -r wall cpu mb logl <<<"$(run "$@")"
  [ -z "$base" ] && base=$wall
  printf '%-28s %8s %8s %9s %14s %8s\n' "$label" "$wall" "$cpu" "$mb" "$logl" \
    "$(echo "scale=2; $base / $wall" | bc)"
  last=$wall
}
row "search 60x5000, 1 thread" "" s1 1 -s search.phy -m GTR+G4
one=$last
row "search 60x5000, $many threads" "$one" s$many "$many" -s search.phy -m GTR+G4
row "protein 38x500, 1 thread" "" p1 1 -s protein.phy -m LG+G4
one=$last
row "protein 38x500, $many threads" "$one" p$many "$many" -s protein.phy -m LG+G4
row "-B 1000 54x886, 1 thread" "" b1 1 -s boot.phy -m GTR+G4 -B 1000
one=$last
row "-B 1000 54x886, $boot threads" "$one" b$boot "$boot" -s boot.phy -m GTR+G4 -B 1000

latency=$build/bench/core_latency_bench
if [ -x "$latency" ]; then
  echo
  echo "bound: cache-line round trip between the cores of this run"
  "$latency" 20000 | tail -1
fi
