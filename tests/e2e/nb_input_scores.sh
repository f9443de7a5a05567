# The search perturbed by bootstrap alignments (-nb) climbs on resampled alignments, yet every
# number it reports is that of the written tree under the written model on the input: BEST
# SCORE equals the report's log-likelihood, and rescoring the written files on the input gives
# it back, unpartitioned and under every partition type.
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/mb_primates.phy" prim.phy
cat >halves.part <<'PART'
DNA, first = 1-450
DNA, second = 451-898
PART

report_logl() { sed -n 's/^Log-likelihood of the tree: \([-0-9.]*\).*/\1/p' "$1.morvane"; }
best_score() { sed -n 's/^BEST SCORE FOUND : //p' <<<"$OUT"; }
# close A B TOLERANCE WHAT: |A - B| <= TOLERANCE
close() {
  if [ -z "$1" ] || [ -z "$2" ]; then
    fail "$4: a value is missing ('$1', '$2')"
  elif ! awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; exit !(d <= t && -d <= t) }'; then
    fail "$4: $1 against $2 (tolerance $3)"
  fi
}
# check_run NAME: BEST SCORE (3 decimals) is the report's log-likelihood (4 decimals)
check_run() {
  expect_rc 0 "$1"
  close "$(best_score)" "$(report_logl "$1")" 6e-4 "$1: BEST SCORE against the report"
}

# unpartitioned: the written tree under the reported kappa (empirical frequencies, as fitted)
# with its lengths fixed, and the same tree with model and lengths fitted again
run "$MORVANE" -s prim.phy -m HKY -nb 3 -nt 1 -seed 1 -pre nb
check_run nb
expect_out "Bootstrap 10 / LogL: "
kappa=$(grep "^Rate parameters:" nb.log | tail -1 | awk '{print $6}')
run "$MORVANE" -s prim.phy -m "HKY{$kappa}" -te nb.treefile -blfix -nt 1 -pre nbfix
expect_rc 0 "nb rescored with lengths fixed"
close "$(report_logl nbfix)" "$(report_logl nb)" 2e-3 "-nb: the written tree and model rescored"
run "$MORVANE" -s prim.phy -m HKY -te nb.treefile -nt 1 -pre nbfit
expect_rc 0 "nb refitted"
close "$(report_logl nbfit)" "$(report_logl nb)" 1e-2 "-nb: the written tree refitted"

# partitioned: the written partition models (.best_model.nex) and tree; the lengths fixed
# where the tree file holds them (shared lengths, separate topologies), else fitted again
for mode in q p Q S; do
  run "$MORVANE" -s prim.phy -$mode halves.part -m HKY -nb 3 -nt 1 -seed 2 -pre nb$mode
  check_run nb$mode
  # separate topologies are searched one partition after another, without progress lines
  [ $mode = S ] || expect_out "Bootstrap 10 / LogL: "
  if [ $mode = Q ]; then
    run "$MORVANE" -s prim.phy -Q nbQ.best_model.nex -te nbQ.treefile -nt 1 -pre nbQre
    tolerance=1e-2
  else
    run "$MORVANE" -s prim.phy -$mode nb$mode.best_model.nex -te nb$mode.treefile -blfix -nt 1 -pre nb${mode}re
    tolerance=2e-3
  fi
  expect_rc 0 "-nb -$mode rescored"
  close "$(report_logl nb${mode}re)" "$(report_logl nb$mode)" $tolerance "-nb -$mode: the written files rescored"
done

finish
