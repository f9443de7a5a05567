#!/usr/bin/env bash
# Peak memory of a whole search at one and at several threads: a simulated 60 x 3000 DNA set
# under GTR+G4, searched at one seed; per thread count the peak resident memory, the wall
# time, the final log-likelihood and the iteration count (the last two must not depend on the
# thread count). A second binary given as OTHER is run on the same set for a before/after
# table. Usage: bash bench/worker_memory_bench.sh [build folder] [OTHER morvane binary] [threads]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
morvane=$(cd "${1:-$here/build}" && pwd)/morvane
other=${2:-}
threads=${3:-8}
work=$(mktemp -d "${TMPDIR:-/tmp}/worker-memory-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# shellcheck source=bench/lib.sh
source "$here/bench/lib.sh"
random_tree 60 7 >tree.nwk
"$morvane" --kelvar sim -t tree.nwk -m "GTR{1.5,3,0.8,1.2,4}+F{0.3,0.2,0.25,0.25}+G4{0.6}" --length 3000 \
  -seed 5 >sim.log 2>&1

# run BINARY THREADS PREFIX: prints "peak-MB seconds logL iterations"
run() {
  /usr/bin/time -f "%M %e" -o "$3.time" "$1" -s sim.phy -m GTR+G4 -nt "$2" -seed 1 -pre "$3" -redo >"$3.out" 2>&1
  read -r kb seconds <"$3.time"
  echo "$(echo "scale=1; $kb / 1024" | bc) $seconds" \
    "$(sed -n 's/^Log-likelihood of the tree: \([-0-9.]*\) .*/\1/p' "$3.morvane")" \
    "$(sed -n 's/^TREE SEARCH COMPLETED AFTER \([0-9]*\) ITERATIONS.*/\1/p' "$3.out")"
}

printf '%-7s %9s %8s %14s %6s' threads "peak MB" seconds logL iter
[ -n "$other" ] && printf ' %9s %8s %14s %6s' "other MB" seconds logL iter
echo
for nt in 1 "$threads"; do
  read -r mb seconds logl iterations <<<"$(run "$morvane" "$nt" "this$nt")"
  printf '%-7s %9s %8s %14s %6s' "$nt" "$mb" "$seconds" "$logl" "$iterations"
  if [ -n "$other" ]; then
    read -r mb seconds logl iterations <<<"$(run "$other" "$nt" "other$nt")"
    printf ' %9s %8s %14s %6s' "$mb" "$seconds" "$logl" "$iterations"
  fi
  echo
done
