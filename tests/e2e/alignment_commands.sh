# Stand-alone alignment commands: the guided bootstrap (-gbo) and the multinomial probability
# of one alignment under another (-mprob). The numbers are computed by hand:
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

finish
