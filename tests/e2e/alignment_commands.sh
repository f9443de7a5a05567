# Stand-alone alignment commands: the multi-state parsimony lengths of a tree (-vesk), the
# guided bootstrap (-gbo) and the multinomial probability of one alignment under another
# (-mprob). The numbers are computed by hand:
#   ln 10! - ln 5! - ln 3! - ln 2! + 5 ln 0.4 + 5 ln 0.3 = -2.769303500...
#   ln 10! - ln 4! - 2 ln 3! + 4 ln 0.5 + 3 ln 0.3 + 3 ln 0.2 = -2.869981068...
source "$MORVANE_E2E_LIB"

# Ten sites in three patterns: AAA (4 sites), CCG (3) and GTT (3).
printf '3 10\ns1  ACAGCGAACG\ns2  ACATCTAACT\ns3  AGATGTAAGT\n' > aln.phy
# ln 0.5 for AAA, ln 0.25 for the others: expected counts 5, 3 and 2.
printf '10 Site_Lh\n-0.6931471805599453 -1.3862943611198906 -0.6931471805599453 -1.3862943611198906\n' > site.lh
printf -- '-1.3862943611198906 -1.3862943611198906 -0.6931471805599453 -0.6931471805599453\n' >> site.lh
printf -- '-1.3862943611198906 -1.3862943611198906\n' >> site.lh

run "$MORVANE" -s aln.phy -gbo site.lh -pre out
expect_rc 0 "-gbo"
expect_out "Information about patterns in the input alignment is printed to: out.patInfo"
expect_out "A 'guided bootstrap' alignment is printed to: out.gbo"
expect_out "Log of the probability of the new alignment is printed to: out.gbo.logP"
[ "$(cat out.patInfo 2>/dev/null)" = "$(printf 'Pattern\tLogLL\tObservedFre\tExpectedFre\nAAA\t-0.693147\t4\t5\nCCG\t-1.38629\t3\t3\nGTT\t-1.38629\t3\t2')" ] ||
  fail "out.patInfo: $(cat out.patInfo 2>/dev/null)"
[ "$(cat out.gbo 2>/dev/null)" = "$(printf '3 10\ns1         AAAAACCCGG\ns2         AAAAACCCTT\ns3         AAAAAGGGTT')" ] ||
  fail "out.gbo: $(cat out.gbo 2>/dev/null)"
[ "$(cat out.gbo.logP 2>/dev/null)" = "-2.7693035" ] || fail "out.gbo.logP: $(cat out.gbo.logP 2>/dev/null)"

# The counts of -s under the pattern frequencies of -mprob (here the expected alignment).
run "$MORVANE" -s aln.phy -mprob out.gbo -pre mp
expect_rc 0 "-mprob"
expect_out "Probability of alignment aln.phy given alignment out.gbo is: "
expect_out "The probability is printed to: mp.mprob"
[ "$(cat mp.mprob 2>/dev/null)" = "-2.869981068" ] || fail "mp.mprob: $(cat mp.mprob 2>/dev/null)"

# A column that the reference lacks, and a bad site log-likelihood file.
printf '3 10\ns1  AAAAACCCGG\ns2  AAAAACCCTT\ns3  AAAAAGGGTA\n' > odd.phy
run "$MORVANE" -s odd.phy -mprob aln.phy -pre odd
expect_rc 2 "-mprob with a missing pattern"
expect_err "Pattern in the current alignment is not found in the reference alignment!"
printf '12 Site_Lh -1 -1 -1\n' > short.lh
run "$MORVANE" -s aln.phy -gbo short.lh -pre short
expect_rc 2 "-gbo with a short file"
expect_err "Actual number of site's likelihoods is not consistent with the announced number in the first line."

# ---- -vesk. By hand on ((a,b),(c,d)) with the columns AATT, ACGT, AAAA and AGAG: unit
# costs 1 + 3 + 0 + 2 = 6 changes; linear costs (A0 C1 G2 T3) 3 + 3 + 0 + 4 = 10, so a
# change costs 10 / 6 = 1.66667 states on average.
CHECK="python3 $(dirname "$MORVANE_E2E_LIB")/../tools/tree_check.py"
printf '4 4\na  AAAA\nb  ACAG\nc  TGAA\nd  TTAG\n' > four.phy
printf '((a,b),(c,d));\n' > four_rooted.tre
printf '(a,b,(c,d));\n' > four.tre
for tree in four.tre four_rooted.tre; do
  run "$MORVANE" -s four.phy -t $tree -vesk -pre vesk
  expect_rc 0 "-vesk on $tree"
  [ "$(grep -A2 '^total length: ' <<<"$OUT")" = "$(printf 'total length: 10\nmean length: 1.66667\nParsimony score is: 6')" ] ||
    fail "-vesk on $tree printed: $(grep -A2 '^total length' <<<"$OUT")"
done
# Neighbouring states only (A and C): every change costs 1 under both matrices.
printf '4 3\na  AAC\nb  CAC\nc  CCA\nd  ACA\n' > near.phy
run "$MORVANE" -s near.phy -t four.tre -vesk -pre near
expect_rc 0 "-vesk with neighbouring states"
[ "$(grep -c '^mean length: 1$' <<<"$OUT")" = 1 ] || fail "-vesk with neighbouring states: $(grep 'mean length' <<<"$OUT")"
# No variable column: no change to average over.
printf '4 2\na  AC\nb  AC\nc  AC\nd  AC\n' > constant.phy
run "$MORVANE" -s constant.phy -t four.tre -vesk -pre constant
expect_rc 0 "-vesk without a variable column"
[ "$(grep -A2 '^total length: ' <<<"$OUT")" = "$(printf 'total length: 0\nmean length: nan\nParsimony score is: 0')" ] ||
  fail "-vesk without a variable column printed: $(grep -A2 '^total length' <<<"$OUT")"
# Real data against an independent Sankoff count: primate DNA on its tree, and morphology of
# eight ordered states (gaps and '?' take any state) on a tree built here.
cp "$MORVANE_TEST_DATA/mb_primates.phy" "$MORVANE_TEST_DATA/primates.tre" "$MORVANE_TEST_DATA/mb_cynmix_morph.phy" .
python3 - > morph.tre <<'PY'
names = [l.split()[0] for l in open("mb_cynmix_morph.phy").read().splitlines()[1:] if l.strip()]
def build(ns):
    return ns[0] if len(ns) == 1 else "(" + build(ns[:len(ns) // 2]) + "," + build(ns[len(ns) // 2:]) + ")"
third = len(names) // 3
print("(" + build(names[:third]) + "," + build(names[third:2 * third]) + "," + build(names[2 * third:]) + ");")
PY
while read -r kind aln tree options; do
  # shellcheck disable=SC2086
  run "$MORVANE" -s $aln -t $tree $options -vesk -pre vesk_$kind
  expect_rc 0 "-vesk on $aln"
  linear=$($CHECK sankoff $kind linear $aln $tree)
  unit=$($CHECK sankoff $kind unit $aln $tree)
  mean=$(python3 -c "print('%g' % ($linear / $unit))")
  [ "$(grep -A2 '^total length: ' <<<"$OUT")" = "$(printf 'total length: %s\nmean length: %s\nParsimony score is: %s' "$linear" "$mean" "$unit")" ] ||
    fail "-vesk on $aln printed '$(grep -A2 '^total length' <<<"$OUT")', expected $linear, $mean, $unit"
done <<'CASES'
dna mb_primates.phy primates.tre
morph mb_cynmix_morph.phy morph.tre -st MORPH
CASES
run "$MORVANE" -s four.phy -vesk -pre notree
expect_rc 2 "-vesk without a tree"
expect_err "ERROR: -vesk needs an alignment (-s) and a tree (-t)"

finish
