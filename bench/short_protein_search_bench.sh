#!/usr/bin/env bash
# Searches on short, gappy protein alignments with many taxa: a set simulated under LG+G4 on a
# random 100-taxon tree (COLUMNS columns, Gamma shape SHAPE, ragged ends and a few gap runs
# per row, about 30 % gaps, names of the form Q1_DROME_123-950), searched at several seeds.
# Per seed: the final log-likelihood, its distance to the best seed, the iteration count and
# the wall time; then the spread over the seeds and the simulating tree fitted with -te.
# Usage: bash bench/short_protein_search_bench.sh [build folder] [seeds] [columns] [shape] [threads]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
morvane=$(cd "${1:-$here/build}" && pwd)/morvane
seeds=${2:-5}
columns=${3:-110}
shape=${4:-0.4}
threads=${5:-1}
work=$(mktemp -d "${TMPDIR:-/tmp}/short-protein-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
source "$here/bench/lib.sh"

# a random 100-taxon tree, exponential lengths of mean 0.25
awk 'BEGIN {
  srand(21); n = 100
  for (i = 1; i <= n; i++) node[i] = sprintf("Q%d_DROME_%d-%d", i, 100 + int(rand() * 800), 900 + int(rand() * 99))
  while (n > 3) {
    a = int(rand() * n) + 1; x = node[a]; node[a] = node[n]; n--
    b = int(rand() * n) + 1; y = node[b]; node[b] = node[n]; n--
    n++; node[n] = sprintf("(%s:%.4f,%s:%.4f)", x, -0.25 * log(1 - rand()), y, -0.25 * log(1 - rand()))
  }
  printf "(%s:0.2,%s:0.2,%s:0.2);\n", node[1], node[2], node[3]
}' >tree.nwk
"$morvane" --kelvar sim -t tree.nwk -m "LG+G4{$shape}" --length "$columns" -seed 4 >sim.log 2>&1
add_gaps sim.phy >gappy.phy

logl() { sed -n 's/^Log-likelihood of the tree: \([-0-9.]*\) .*/\1/p' "$1.morvane"; }

declare -a scores
printf '%-5s %12s %10s %6s %8s\n' seed logL "to best" iter seconds
for seed in $(seq 1 "$seeds"); do
  t0=$(date +%s.%N)
  "$morvane" -s gappy.phy -m LG+G4 -nt "$threads" -seed "$seed" -pre "s$seed" >"s$seed.out" 2>&1
  t1=$(date +%s.%N)
  scores[$seed]="$(logl "s$seed") $(sed -n 's/^TREE SEARCH COMPLETED AFTER \([0-9]*\) .*/\1/p' "s$seed.out") $(echo "$t1 - $t0" | bc)"
done
best=$(for seed in $(seq 1 "$seeds"); do echo "${scores[$seed]}" | cut -d' ' -f1; done | sort -g | tail -1)
worst=$(for seed in $(seq 1 "$seeds"); do echo "${scores[$seed]}" | cut -d' ' -f1; done | sort -g | head -1)
for seed in $(seq 1 "$seeds"); do
  read -r l iterations seconds <<<"${scores[$seed]}"
  printf '%-5s %12s %10s %6s %8.1f\n' "$seed" "$l" "$(echo "$l - ($best)" | bc)" "$iterations" "$seconds"
done
"$morvane" -s gappy.phy -m LG+G4 -te tree.nwk -nt "$threads" -pre truth >truth.out 2>&1
echo "spread over the seeds: $(echo "$best - ($worst)" | bc)"
echo "simulating tree fitted: $(logl truth) (best seed $(echo "$best - ($(logl truth))" | bc) above it)"
grep -h "NOTE: Sequence names" s1.out || true
