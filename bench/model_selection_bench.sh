#!/usr/bin/env bash
# Default model selection on simulated 100-taxon sets (DNA: 2000 sites under GTR+F+I+G4;
# protein: 500 sites under LG+I+G4) at 1 and 8 threads and with one candidate per thread
# (--thread-model -nt 8): wall-clock time of the selection, candidates fitted, time per fit and
# the chosen model. The selection stops before the tree search (TESTONLY), which is the same
# selection as a run without -m. Aim: 8 threads at least 4x one.
# MODEL_BENCH_SETS picks the sets (default "dna protein").
# Usage: bash bench/model_selection_bench.sh [build folder]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
morvane=$(cd "${1:-$here/build}" && pwd)/morvane
work=$(mktemp -d "${TMPDIR:-/tmp}/selection-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

"$morvane" -r 100 true.tre -seed 3 >/dev/null
"$morvane" --kelvar dna -t true.tre -m "GTR{1,3,1,1,3,1}+F{0.3,0.2,0.2,0.3}+I{0.2}+G4{0.8}" --length 2000 \
  -seed 4 >/dev/null
"$morvane" --kelvar protein -t true.tre -m "LG+I{0.1}+G4{0.9}" --length 500 -seed 5 >/dev/null

# the rows of the testing table: number, model, -LnL, df, AIC, AICc, BIC
fits() { awk '/^ No. Model / { table = 1; next } table && NF == 0 { exit } table && $1 ~ /^[0-9]+$/ { n++ } END { print n + 0 }' "$1"; }
wall() { sed -n 's/^Wall-clock time for Ostrel: \([0-9.]*\) seconds.*/\1/p' "$1" | head -1; }
chosen() { sed -n 's/^Best-fit model: \([^ ]*\) chosen according to BIC$/\1/p' "$1"; }

printf '%-8s %-16s %9s %6s %12s %-16s\n' set run seconds fits "s per fit" chosen
for set in ${MODEL_BENCH_SETS:-dna protein}; do
  for setting in "1 thread|-nt 1" "8 threads|-nt 8" "thread-model 8|--thread-model -nt 8"; do
    name=${setting%%|*}
    options=${setting#*|}
    out=$set.${name// /_}.out
    # shellcheck disable=SC2086
    "$morvane" -s $set.phy -m TESTONLY $options -seed 1 -pre "$set.${name// /_}" >"$out" 2>&1
    seconds=$(wall "$out")
    count=$(fits "$out")
    per_fit=$(echo "scale=3; $seconds / $count" | bc)
    printf '%-8s %-16s %9.2f %6s %12s %-16s\n' "$set" "$name" "$seconds" "$count" "$per_fit" "$(chosen "$out")"
  done
done
