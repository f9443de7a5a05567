#!/usr/bin/env bash
# The simulator's two thread strategies on 100 taxa x 1,000,000 sites without indels: IM (one
# writer thread, sequences handed over in memory) and EM (one temporary file per thread, joined
# at the end), at 1, 2, 4 and 8 threads; per run the wall time, the speed-up over one thread of
# the same strategy and the peak resident memory. The written alignment is part of the timing,
# as it is of a user's run. Usage: bash bench/kelvar_threads_bench.sh [build folder] [sites]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
morvane=$(cd "${1:-$here/build}" && pwd)/morvane
sites=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvar-threads-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# a random 100-taxon tree with lengths from 0.01 to 0.1
awk 'BEGIN {
  srand(3); n = 100
  for (i = 1; i <= n; i++) node[i] = "T" i
  while (n > 2) {
    a = int(rand() * n) + 1; x = node[a]; node[a] = node[n]; n--
    b = int(rand() * n) + 1; y = node[b]; node[b] = node[n]; n--
    n++; node[n] = sprintf("(%s:%.4f,%s:%.4f)", x, 0.01 + rand() * 0.09, y, 0.01 + rand() * 0.09)
  }
  printf "(%s:%.4f,%s:%.4f);\n", node[1], 0.05, node[2], 0.05
}' >tree.nwk

printf '%-9s %7s %9s %8s %9s\n' strategy threads seconds speed-up "peak MB"
for alg in IM EM; do
  base=
  for threads in 1 2 4 8; do
    /usr/bin/time -f "%M %e" -o run.time "$morvane" --kelvar "sim_${alg}_$threads" -t tree.nwk -m JC \
      --length "$sites" -nt "$threads" --openmp-alg "$alg" -seed 1 >run.out 2>&1 ||
      { echo "simulation failed ($alg, $threads threads):"; tail -5 run.out; exit 1; }
    read -r kb seconds <run.time
    [ -z "$base" ] && base=$seconds
    printf '%-9s %7d %9.2f %8.2f %9.1f\n' "$alg" "$threads" "$seconds" \
      "$(echo "scale=4; $base / $seconds" | bc)" "$(echo "scale=1; $kb / 1024" | bc)"
    rm -f sim_"${alg}"_*.phy
  done
done
