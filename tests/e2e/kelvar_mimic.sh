# The simulator mimicking an input alignment: the ordinary analysis fits the model and the
# tree, the simulated alignment has the input's taxa and length and copies its gaps, and the
# posterior site-rate modes run.
source "$MORVANE_E2E_LIB"

# a gap run in one taxon, to be found again at the same columns of the output
awk 'NR == 1 { print; next } NR == 2 { $2 = substr($2, 1, 9) "-----" substr($2, 15) } { print $1 "  " $2 }' \
  "$MORVANE_TEST_DATA/mb_primates.phy" > aln.phy
taxon=$(awk 'NR == 2 { print $1 }' aln.phy)

run "$MORVANE" -s aln.phy --kelvar mim -m HKY+G4 -nt 1 -seed 11 -te "$MORVANE_TEST_DATA/primates.tre"
expect_rc 0 "mimicking an alignment"
expect_out "[Alignment Simulator] Executing"
expect_out " - Length of output sequences: 898"
grep -q '^ - Model: HKY{' <<<"$OUT" || fail "fitted model line: $(grep ' - Model' <<<"$OUT")"
grep -q '^ - Model: HKY{.*+G4{' <<<"$OUT" || fail "the fitted shape is not shown"
expect_out " - Tree filepath: $MORVANE_TEST_DATA/primates.tre"
expect_out "An alignment written to mim.phy"
head -1 mim.phy | grep -qx "12 898" || fail "mimicked header: $(head -1 mim.phy)"
row=$(awk -v t="$taxon" '$1 == t { print $2 }' mim.phy)
[ "${row:9:5}" = "-----" ] || fail "gaps not copied: ${row:0:20}"
# every row has its gaps exactly where the input row has them
gap_mask() { tail -n +2 "$1" | awk '{ m = $2; gsub(/[^-]/, ".", m); print $1, m }' | sort; }
[ "$(gap_mask mim.phy)" = "$(gap_mask aln.phy)" ] || fail "gap columns differ from the input's"

# the same seed mimics the same way; the sampled rates and the model's own rates run too
cp mim.phy first.phy
run "$MORVANE" -s aln.phy --kelvar mim -m HKY+G4 -nt 1 -seed 11 -te "$MORVANE_TEST_DATA/primates.tre" -redo
expect_rc 0 "repeat"
cmp -s mim.phy first.phy || fail "same seed, different mimicked alignment"
for mode in SAMPLING MODEL; do
  run "$MORVANE" -s aln.phy --kelvar "m_$mode" -m HKY+G4 -nt 1 -seed 12 --site-rate "$mode" --length 300 \
    -te "$MORVANE_TEST_DATA/primates.tre" -redo
  expect_rc 0 "site rates $mode"
  head -1 "m_$mode.phy" | grep -qx "12 300" || fail "$mode header: $(head -1 "m_$mode.phy")"
done

# --no-copy-gaps: no gaps at all
run "$MORVANE" -s aln.phy --kelvar nogap -m HKY+G4 -nt 1 -seed 11 --no-copy-gaps \
  -te "$MORVANE_TEST_DATA/primates.tre" -redo
expect_rc 0 "no gap copying"
tail -n +2 nogap.phy | awk '{ print $2 }' | grep -q -- '-' && fail "gaps copied despite --no-copy-gaps"

finish
