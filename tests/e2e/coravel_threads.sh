#!/bin/bash
# Ultrafast bootstrap on several threads gives the run of one thread: the ML tree, the
# bootstrap trees, the split supports, the consensus and every logged score, byte for byte
# (the NNI rounds are evaluated on worker trees and the start trees climbed side by side, each
# evaluated tree offered to the replicates in the one-thread order), with the same iteration
# count, cut-offs and convergence notes, also with the tolerance, the convergence settings and
# the refinement of the bootstrap trees changed.
source "$(dirname "$0")/lib.sh"
DATA="$(dirname "$0")/../data"
cp "$DATA/mb_primates.phy" aln.phy

# the logged scores without the times
scores() {
  grep -E "^(Iteration|BEST SCORE|Log-likelihood|Total tree length|Optimal log-likelihood|TREE SEARCH COMPLETED|NOTE: Bootstrap correlation)" "$1" |
    sed 's| / Time:.*||'
}
# the invariable sites' share is taken by every tree that computes likelihoods; in the
# memory-saving mode the search tree and its workers hold only a few vectors each
for config in "GTR+G4" "HKY+I+G4" "GTR+G4 -mem 50%" "GTR+G4 -beps 0.3 -bcor 0.95 -nstep 40" "HKY+G4 --bnni"; do
  read -r model options <<<"$config"
  # shellcheck disable=SC2086
  run "$MORVANE" -s aln.phy -m "$model" $options -B 1000 -wbt -seed 7 -nt 1 -pre one -redo
  expect_rc 0 "$config -B 1000 on one thread"
  [ -n "$(scores one.log)" ] || fail "$config: no scores logged"
  grep -q "^TREE SEARCH COMPLETED AFTER" one.log || fail "$config: no iteration count logged"
  for wanted in 2 4; do
    nt=$(threads_at_most "$wanted")
    [ "$nt" -gt 1 ] || continue
    # shellcheck disable=SC2086
    run "$MORVANE" -s aln.phy -m "$model" $options -B 1000 -wbt -seed 7 -nt "$(threads_at_most "$wanted")" -pre "nt$nt" -redo
    expect_rc 0 "$config -B 1000 on $nt threads"
    for suffix in .treefile .coravel .splits.nex .contree; do
      cmp -s "one$suffix" "nt$nt$suffix" || fail "$config: $suffix on $nt threads differs from one thread's"
    done
    [ "$(scores one.log)" = "$(scores "nt$nt.log")" ] || fail "$config: scores logged on $nt threads differ"
  done
done
finish
