# -mixlen K with a FreeRate model of K categories through the whole search: the report's
# log-likelihood is the one of the tree and model written (recomputed from the tree file and
# the checkpoint by mixlen_loglik.py, a pruning of its own), the final fit starts from the best
# state the search reached and does not end below it, and no step warns of a loss.
source "$MORVANE_E2E_LIB"
CHECK="$(dirname "$MORVANE_E2E_LIB")/mixlen_loglik.py"
cp "$MORVANE_TEST_DATA/paml_brown.phy" B.phy
cp "$MORVANE_TEST_DATA/paml_lysozymeSmall.phy" L.phy

# the highest of the scores the search announced for the trees it kept
best_seen() {
  grep -E "BETTER TREE FOUND|UPDATE BEST LOG-LIKELIHOOD|Current best (tree )?score|^Tree [0-9]+ / LogL" "$1" |
    grep -oE -- '-[0-9]+\.[0-9]+' | sort -g | tail -1
}
# the final fit's first and last log-likelihood
final_fit() { awk -v what="$2" '/Performs final model/ { on = 1 } on && $0 ~ what { print $NF; exit }' "$1"; }

# alignment, model, classes, seed
for spec in "B GTR 2 2" "B HKY 2 1" "B HKY 3 1" "B GTR 4 1" "L GTR 3 2" "L HKY 4 2" "L GTR 4 1" "L HKY 2 1"; do
  set -- $spec
  p="$1_$2_R$3_s$4"
  what="$1.phy $2+F+R$3 -mixlen $3 -seed $4"
  "$MORVANE" -s "$1.phy" -m "$2+F+R$3" -mixlen "$3" -nt 1 -seed "$4" -pre "$p" >"$p.console" 2>&1
  rc=$?
  [ "$rc" -eq 0 ] || { fail "$what: exit code $rc"; continue; }
  warning=$(grep -m1 -E "^WARN:|Check .* failed|gets worse" "$p.console")
  [ -z "$warning" ] || fail "$what: $warning"
  reported=$(sed -n 's/^Log-likelihood of the tree: \([-0-9.]*\).*/\1/p' "$p.morvane")
  recomputed=$(python3 "$CHECK" "$1.phy" "$p") || { fail "$what: $recomputed"; continue; }
  # the report prints four decimals
  awk -v r="$reported" -v c="$recomputed" 'BEGIN { d = r - c; exit !(r != "" && d < 1e-4 && d > -1e-4) }' ||
    fail "$what: the report gives $reported, the written tree and model $recomputed"
  best=$(best_seen "$p.console")
  start=$(final_fit "$p.console" "Initial log-likelihood")
  end=$(final_fit "$p.console" "Optimal log-likelihood")
  # the console prints three decimals
  awk -v b="$best" -v s="$start" -v e="$end" 'BEGIN { exit !(s != "" && e != "" && s >= b - 1e-3 && e >= s - 1e-3) }' ||
    fail "$what: the final fit goes from $start to $end, the best state seen is $best"
  found=$(sed -n 's/^BEST SCORE FOUND : //p' "$p.console")
  awk -v f="$found" -v e="$end" 'BEGIN { d = f - e; exit !(f != "" && d < 1.5e-3 && d > -1.5e-3) }' ||
    fail "$what: BEST SCORE FOUND $found, the final fit ends at $end"
done
finish
