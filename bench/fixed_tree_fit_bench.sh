#!/usr/bin/env bash
# Fixed-tree model fits (branch lengths and model parameters, topology kept) on the primates
# (DNA) and globin (protein) sets: the log-likelihood each fit reaches and its time, and where
# a reference optimum of an independent program is known, the distance to it (aim: at least
# -0.001). A second binary given as OTHER is run on the same fits for a before/after table.
# Usage: bash bench/fixed_tree_fit_bench.sh [build folder] [OTHER morvane binary]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
morvane=$(cd "${1:-$here/build}" && pwd)/morvane
other=${2:-}
data=$here/tests/data
work=$(mktemp -d "${TMPDIR:-/tmp}/fit-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# set|alignment|tree|model|reference optimum (empty: none known)
cases="primates|mb_primates.phy|primates.tre|GTR+G4|-5719.3565
primates|mb_primates.phy|primates.tre|GTR+I+G4|
primates|mb_primates.phy|primates.tre|GTR+R4|
globin|puzzle_globin.phy|globin.tre|LG+G4|
globin|puzzle_globin.phy|globin.tre|LG+I+G4|
globin|puzzle_globin.phy|globin.tre|LG+R4|"

# fit BINARY ALIGNMENT TREE MODEL PREFIX: prints "log-likelihood seconds"
fit() {
  local t0 t1
  t0=$(date +%s.%N)
  "$1" -s "$data/$2" -te "$data/$3" -m "$4" -nt 1 -pre "$5" >"$5.out" 2>&1
  t1=$(date +%s.%N)
  echo "$(sed -n 's/^Log-likelihood of the tree: \([-0-9.]*\) .*/\1/p' "$5.morvane") $(echo "$t1 - $t0" | bc)"
}

printf '%-9s %-9s %12s %8s %10s' set model logL seconds "to ref"
[ -n "$other" ] && printf ' %12s %8s %9s' "other logL" seconds gain
echo
i=0
while IFS='|' read -r set aln tree model reference; do
  i=$((i + 1))
  read -r logl seconds <<<"$(fit "$morvane" "$aln" "$tree" "$model" "fit$i")"
  distance=-
  [ -n "$reference" ] && distance=$(echo "$logl - ($reference)" | bc)
  printf '%-9s %-9s %12s %8.2f %10s' "$set" "$model" "$logl" "$seconds" "$distance"
  if [ -n "$other" ]; then
    read -r other_logl other_seconds <<<"$(fit "$other" "$aln" "$tree" "$model" "other$i")"
    printf ' %12s %8.2f %9s' "$other_logl" "$other_seconds" "$(echo "$logl - ($other_logl)" | bc)"
  fi
  echo
done <<<"$cases"
