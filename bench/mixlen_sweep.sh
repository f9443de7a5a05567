#!/bin/bash
# By hand: a wider sweep of -mixlen K runs than the end-to-end test makes. For every alignment
# (gap-free DNA, sequential PHYLIP), GTR and HKY, K = 2, 3, 4 and each seed: the report's
# log-likelihood beside the one recomputed from the written files (tests/e2e/mixlen_loglik.py),
# the final fit's start and end, and the best score the search announced.
# Usage: MORVANE=path/to/morvane bench/mixlen_sweep.sh [SEEDS] ALIGNMENT...
set -u
: "${MORVANE:?set MORVANE}"
here=$(cd "$(dirname "$0")/.." && pwd)
seeds=${SEEDS:-"1 2 3"}
MORVANE=$(realpath "$MORVANE")
alignments=()
for aln in "$@"; do alignments+=("$(realpath "$aln")"); done
work=$(mktemp -d)
cd "$work" || exit 1
for aln in "${alignments[@]}"; do
  cp "$aln" .
  a=$(basename "$aln")
  for m in GTR HKY; do for k in 2 3 4; do for s in $seeds; do
    p="${a%.*}_${m}_R${k}_s$s"
    "$MORVANE" -s "$a" -m "$m+F+R$k" -mixlen "$k" -nt 1 -seed "$s" -redo -pre "$p" >"$p.console" 2>&1
    reported=$(sed -n 's/^Log-likelihood of the tree: \([-0-9.]*\).*/\1/p' "$p.morvane")
    recomputed=$(python3 "$here/tests/e2e/mixlen_loglik.py" "$a" "$p" 2>&1)
    start=$(awk '/Performs final model/ { on = 1 } on && /Initial log-likelihood/ { print $NF; exit }' "$p.console")
    end=$(awk '/Performs final model/ { on = 1 } on && /Optimal log-likelihood/ { print $NF; exit }' "$p.console")
    best=$(grep -E "BETTER TREE FOUND|UPDATE BEST LOG-LIKELIHOOD|Current best (tree )?score|^Tree [0-9]+ / LogL" \
      "$p.console" | grep -oE -- '-[0-9]+\.[0-9]+' | sort -g | tail -1)
    warnings=$(grep -cE "^WARN:|Check .* failed|gets worse" "$p.console")
    printf '%-36s report %s files %s final %s -> %s best seen %s warnings %s\n' "$p" "$reported" "$recomputed" \
      "$start" "$end" "$best" "$warnings"
  done; done; done
done
echo "runs kept in $work"
