# A tree mixture ("+T") holds its model alone on each of its trees (all weight on that tree):
# its fit ends at least where the same model fitted alone on each tree ends, with lengths free
# and fixed, and the single-tree optima it starts from are those of the model alone.
# (Data simulated on the first tree, which the mixture with fixed lengths can hardly improve
# on: the fits without these starts ended up to 0.01 below it.)
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/sim_hky_invar7.phy" S.phy
cp "$MORVANE_TEST_DATA/sim_hky_invar7.tre" S.tre
for i in 1 2 3; do sed -n "${i}p" S.tre >"t$i.nwk"; done
head -2 S.tre >S2.tre

lnl() { sed -n 's/^Log-likelihood of the tree: \([-0-9.]*\).*/\1/p' "$1.morvane"; }
# at_least A B SLACK: A >= B - SLACK
at_least() { awk -v a="$1" -v b="$2" -v s="$3" 'BEGIN { exit !(a != "" && b != "" && a >= b - s) }'; }
close_to() { at_least "$1" "$2" "$3" && at_least "$2" "$1" "$3"; }

# check MODEL TREES NTREES TAG OPTION...: the mixture against the model alone on each tree
check() {
  local model=$1 trees=$2 ntrees=$3 tag=$4
  shift 4
  run "$MORVANE" -s S.phy -m "$model+T" -te "$trees" -nt 1 -pre "$tag" "$@"
  expect_rc 0 "$model+T $*"
  # the last lines name the optima of the run's own model (a nested fit's come before)
  local used
  used=$(sed -n 's/^Tree [0-9]* alone (LogL \([-0-9.]*\)).*/\1/p' "$tag.log" | tail -n "$ntrees")
  [ "$(wc -l <<<"$used")" -eq "$ntrees" ] || fail "$model+T $*: no single-tree optima in its log"
  for i in $(seq 1 "$ntrees"); do
    run "$MORVANE" -s S.phy -m "$model" -te "t$i.nwk" -nt 1 -pre "$tag.t$i" "$@"
    expect_rc 0 "$model $* on tree $i"
    local alone
    alone=$(lnl "$tag.t$i")
    at_least "$(lnl "$tag")" "$alone" 1e-4 || fail "$model+T $* ends at $(lnl "$tag"), $model alone on tree $i at $alone"
    close_to "$(sed -n "${i}p" <<<"$used")" "$alone" 1e-3 ||
      fail "$model+T $* started from $(sed -n "${i}p" <<<"$used") for tree $i; $model alone there ends at $alone"
  done
}

check HKY+G4 S.tre 3 fixG4 -blfix
check HKY+I+G4 S.tre 3 fixIG4 -blfix
check HKY S2.tre 2 free
check HKY+G4 S2.tre 2 freeG4
finish
