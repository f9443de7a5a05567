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
finish
