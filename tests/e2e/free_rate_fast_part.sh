# A FreeRate fit whose better optimum holds a class of a few sites faster than any of the fit
# with one category fewer: HKY+F+R4 on 27 taxa of PhyML's nucleic example ended at -3771.58,
# two of its categories at one rate (the +R3 optimum split in two), below a point with such a
# class. The fit reaches that point alone and as a selection row, and the written values give
# its log-likelihood back on the written tree.
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/phyml_nucleic27.phy" N.phy
TREE="$MORVANE_TEST_DATA/nucleic27.tre"
lnl() { sed -n 's/^Log-likelihood of the tree: \([-0-9.]*\).*/\1/p' "$1.morvane"; }

run "$MORVANE" -s N.phy -te "$TREE" -m HKY+F+R4 -pre alone -nt 1 -seed 1
expect_rc 0 "HKY+F+R4"
awk -v a="$(lnl alone)" 'BEGIN { exit !(a < 0 && a >= -3770.65) }' || fail "HKY+F+R4 ended at $(lnl alone)"

run "$MORVANE" -s N.phy -te "$TREE" -m TESTONLY -mset HKY -mfreq F -mrate E,R4 -pre row -nt 1 -seed 1
expect_rc 0 "HKY+F+R4 as a row"
row=$(grep -a -E '^ *[0-9]+ +HKY\+F\+R4 ' row.log | awk '{print "-" $3}')
awk -v a="$(lnl alone)" -v b="$row" 'BEGIN { d = a - b; exit !(b < 0 && (d < 0 ? -d : d) < 0.002) }' ||
  fail "HKY+F+R4 row $row, alone $(lnl alone)"

# the written point scored again, its values given and the lengths fixed (the report's digits)
pairs=$(grep -a '^Site proportion and rates:' alone.morvane | grep -o '([^)]*)' | tr -d '()' | paste -sd, -)
kappa=$(grep -a '^  A-G: ' alone.morvane | awk '{print $2}')
run "$MORVANE" -s N.phy -te alone.treefile -m "HKY{$kappa}+F+R4{$pairs}" -blfix -pre back -nt 1
expect_rc 0 "HKY{$kappa}+F+R4{$pairs}"
awk -v a="$(lnl alone)" -v b="$(lnl back)" 'BEGIN { d = a - b; exit !(b < 0 && (d < 0 ? -d : d) < 0.02) }' ||
  fail "HKY+F+R4 reported $(lnl alone), its written values give $(lnl back)"
finish
