#!/usr/bin/env bash
# Codon model selection on paml_lysozymeSmall (7 taxa, 130 codons) with -m OX: the selection's
# wall-clock time, the candidates fitted, the best -LnL of the table and the chosen model, for
# the empirical set (KOSI07, whose ratios are all fixed) and the MG and GY families. On these
# data the FreeRate candidates end with categories on their lower rate bound (the models hold
# little rate variation beyond +I): the joint BFGS runs that polish each fit then go to their
# iteration limit, and they are most of the time (KOSI07+F3X4+R3: 3 rounds in 0.5 s, 22 s of
# polish). A second binary given as OTHER runs the same selections for a before/after table,
# with "same rows" telling whether the two tables agree to their printed digits.
# CODON_BENCH_SETS picks the sets (default "KOSI07 MG GY"; "ALL" is -m OX without -mset).
# Usage: bash bench/codon_selection_bench.sh [build folder] [OTHER morvane binary]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
morvane=$(cd "${1:-$here/build}" && pwd)/morvane
other=${2:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/codon-selection-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$here/tests/data/paml_lysozymeSmall.phy" lysozyme.phy

# the rows of the testing table: number, model, -LnL, df, AIC, AICc, BIC
rows() { sed -n '/^ No\. Model/,/^Akaike Information Criterion:/p' "$1" | grep -E '^ *[0-9]+  ' | awk '{ print $2, $3, $4 }'; }
wall() { sed -n 's/^Wall-clock time for Ostrel: \([0-9.]*\) seconds.*/\1/p' "$1" | head -1; }
chosen() { sed -n 's/^Best-fit model: \([^ ]*\) chosen according to BIC$/\1/p' "$1"; }
# select BINARY SET OUT: one selection
select_with() {
  local set_options=(-mset "$2")
  [ "$2" = ALL ] && set_options=()
  "$1" -s lysozyme.phy -st CODON -m OX "${set_options[@]}" -nt 1 -seed 1 -redo -pre "$3" >"$3.out" 2>&1
}

if [ -n "$other" ]; then
  printf '%-8s %9s %9s %7s %6s %11s %-9s %-18s\n' set seconds other ratio fits "best -LnL" "same rows" chosen
else
  printf '%-8s %9s %6s %11s %-18s\n' set seconds fits "best -LnL" chosen
fi
for set in ${CODON_BENCH_SETS:-KOSI07 MG GY}; do
  select_with "$morvane" "$set" "a_$set"
  seconds=$(wall "a_$set.out")
  count=$(rows "a_$set.out" | wc -l)
  best=$(rows "a_$set.out" | sort -k2,2g | head -1 | awk '{ print $2 }')
  if [ -n "$other" ]; then
    select_with "$other" "$set" "b_$set"
    other_seconds=$(wall "b_$set.out")
    same=no
    cmp -s <(rows "a_$set.out") <(rows "b_$set.out") && same=yes
    printf '%-8s %9.2f %9.2f %7.2f %6s %11s %-9s %-18s\n' "$set" "$seconds" "$other_seconds" \
      "$(echo "scale=2; $seconds / $other_seconds" | bc)" "$count" "$best" "$same" "$(chosen "a_$set.out")"
  else
    printf '%-8s %9.2f %6s %11s %-18s\n' "$set" "$seconds" "$count" "$best" "$(chosen "a_$set.out")"
  fi
done
