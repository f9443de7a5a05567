# Fixed-tree fits reach the optimum: on the primates' flat ridge of exchangeabilities against
# the Gamma shape and the tree length, a fit must not stop where one more round gains less
# than its epsilon. The reference optimum (-5719.3565 under GTR+G4 on this tree, to be reached
# within 0.001) is the one an independent program reaches; the likelihood of that point is the
# same here.
source "$MORVANE_E2E_LIB"

cp "$MORVANE_TEST_DATA/mb_primates.phy" primates.phy
cp "$MORVANE_TEST_DATA/primates.tre" primates.tre

# score PREFIX: the fitted tree's log-likelihood from the report
score() { sed -n 's/^Log-likelihood of the tree: \([-0-9.]*\) .*/\1/p' "$1.morvane"; }
# at_least A B: A >= B
at_least() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a >= b) }'; }

run "$MORVANE" -s primates.phy -te primates.tre -m GTR+G4 -nt 1 -pre gtr
expect_rc 0 "GTR+G4 on a fixed tree"
at_least "$(score gtr)" -5719.3575 || fail "GTR+G4 stopped at $(score gtr), more than 0.001 below the optimum -5719.3565"

# A start on the ridge, 1.5 times the exchangeabilities of the optimum: the fit from there
# ends at least as high as the point itself (its branch lengths fitted, its parameters fixed)
# and at the optimum to the fit's epsilon.
RIDGE="GTR{8.6,54.2,5.5,3.0,58.1}+G4{0.43}"
run "$MORVANE" -s primates.phy -te primates.tre -m "$RIDGE" -nt 1 -pre point
expect_rc 0 "the ridge point with its parameters fixed"
run "$MORVANE" -s primates.phy -te primates.tre -m "$RIDGE" -optfromgiven -nt 1 -pre fromridge
expect_rc 0 "a fit from the ridge point"
at_least "$(score fromridge)" "$(score point)" ||
  fail "the fit from the ridge ended at $(score fromridge), below its start $(score point)"
# within the fit's epsilon of 0.01
at_least "$(score fromridge)" -5719.3665 || fail "the fit from the ridge stopped at $(score fromridge)"

# UNREST+G4 on a rooted tree: the Gamma shape trades against the long branches more than the
# short ones, where rounds and the polish each go only a share of the way left. The default fit
# ends within 0.001 of the optimum that plain rounds reach when held to a tight epsilon with
# rounds enough (several hundred). Two rates end at their bounds, which the run warns of.
cp "$MORVANE_TEST_DATA/paml_brown.phy" brown.phy
echo "(((Human:0.05,Chimpanzee:0.06):0.03,Gorilla:0.07):0.05,(Orangutan:0.2,Gibbon:0.3):0.05);" >brown_rooted.tre
run "$MORVANE" -s brown.phy -te brown_rooted.tre -m UNREST+G4 -nt 1 -pre unrest
expect_rc 0 "UNREST+G4 on a fixed rooted tree"
grep -q "Estimated model parameters are at boundary" unrest.log || fail "no warning of the rates at their bounds"
run "$MORVANE" -s brown.phy -te brown_rooted.tre -m UNREST+G4 -nt 1 --epsilon 1e-6 -nparam 2000 -pre unrest_tight
expect_rc 0 "UNREST+G4 held to a tight epsilon"
at_least "$(score unrest)" "$(awk -v s="$(score unrest_tight)" 'BEGIN { printf "%.4f", s - 0.001 }')" ||
  fail "UNREST+G4 stopped at $(score unrest), more than 0.001 below $(score unrest_tight)"
# A model-selection candidate is fitted to a looser epsilon (0.1) than a fit of its own; on the
# ridge of HKY+G4's kappa, Gamma shape and tree length it still ends within 0.001 of the fit
# held to a tight one.
# candidate PREFIX MODEL: the log-likelihood that the selection stored for MODEL
candidate() { gzip -dc "$1.model.gz" | awk -v m="$2:" '$1 == m { print $2 }'; }
run "$MORVANE" -s primates.phy -te primates.tre -m TESTONLY -mset HKY -mfreq FO -mrate G -nt 1 -pre sel
expect_rc 0 "HKY+FO+G4 as a candidate"
run "$MORVANE" -s primates.phy -te primates.tre -m TESTONLY -mset HKY -mfreq FO -mrate G -nt 1 --ox-epsilon 0.0001 -pre sel_tight
expect_rc 0 "HKY+FO+G4 as a candidate held to a tight epsilon"
at_least "$(candidate sel HKY+FO+G4)" "$(awk -v s="$(candidate sel_tight HKY+FO+G4)" 'BEGIN { printf "%.6f", s - 0.001 }')" ||
  fail "the candidate HKY+FO+G4 stopped at $(candidate sel HKY+FO+G4), more than 0.001 below $(candidate sel_tight HKY+FO+G4)"
# Invariable sites with Gamma categories on fixed branch lengths (no thorough +I+G search) end
# at least where the model without invariable sites, nested in them, ends: GTR+F+I+G4 stopped
# 0.4 below GTR+F+G4 on the ridge of p_invar against the shape.
cp "$MORVANE_TEST_DATA/paml_brown.phy" brown.phy
for rate in G4 I+G4; do
  run "$MORVANE" -s brown.phy -te "$MORVANE_TEST_DATA/brown.tre" -m "GTR+F+$rate" -blfix -nt 1 -pre "fixed${rate/+/}"
  expect_rc 0 "GTR+F+$rate on fixed lengths"
done
for pair in IG4:G4; do
  outer=fixed${pair%%:*} inner=fixed${pair##*:}
  at_least "$(score "$outer")" "$(awk -v s="$(score "$inner")" 'BEGIN { printf "%.4f", s - 0.01 }')" ||
    fail "on fixed lengths $outer ended at $(score "$outer"), below $inner's $(score "$inner")"
done
finish
