# Non-reversible models on given trees: a Lie-Markov fit from the default start reaches the
# optimum that a start near it keeps (several weights end on their bound, where the fit once
# stopped 130 units short), and the topology tests score an unrooted user tree rooted as the
# run roots it, so that the first tree of the set is the run's own score.
source "$MORVANE_E2E_LIB"
COMMON="-s $MORVANE_TEST_DATA/mb_primates.phy -seed 1 -nt 1"

best_score() { sed -n 's/^BEST SCORE FOUND : //p' <<<"$OUT"; }

run "$MORVANE" $COMMON -m GTR+G4 -fast -pre gtr
expect_rc 0 "GTR+G4 search"
expect_file gtr.treefile

run "$MORVANE" $COMMON -m 6.7a+G4 -te gtr.treefile -blfix -pre lie
expect_rc 0 "6.7a+G4 on a given tree"
lie=$(best_score)
run "$MORVANE" $COMMON -m "6.7a{0.9,0,-0.14,0.6,0.25}+G4" -optfromgiven -te gtr.treefile -blfix -pre lie_near
expect_rc 0 "6.7a+G4 from a given start"
near=$(best_score)
awk -v a="$lie" -v b="$near" 'BEGIN { exit !(a != "" && b != "" && a >= b - 0.01) }' ||
  fail "6.7a+G4 from the default start fits to $lie, from a start near the optimum to $near"

# The unrooted GTR tree as the user tree and first of the set, a random tree second: the first
# row of the tests is the report's score.
run "$MORVANE" $COMMON -m GTR -t RANDOM -n 0 -pre random
expect_rc 0 "a random tree"
cat gtr.treefile random.treefile >set.trees
for model in 6.7a+G4; do
  run "$MORVANE" $COMMON -m $model -te gtr.treefile -z set.trees -pre "z_${model%%+*}"
  expect_rc 0 "$model with a tree set"
  report=$(sed -n 's/^Log-likelihood of the tree: \([-0-9.]*\).*/\1/p' "z_${model%%+*}.morvane")
  first=$(awk '/^Tree +logL/ { getline; getline; print $2; exit }' "z_${model%%+*}.morvane")
  awk -v a="$report" -v b="$first" 'BEGIN { exit !(a != "" && b != "" && (a - b < 0.01 && b - a < 0.01)) }' ||
    fail "$model: the report scores the user tree $report, the topology tests $first"
done

finish
