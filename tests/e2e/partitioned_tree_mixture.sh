# A mixture of trees on partitioned data ("+T" with separate branch lengths): every partition
# fits its own mixture and HMM, writes its own ".hmm" and ".mprob" files, and the console sums
# the sites of each tree over the partitions; linked branch lengths and separate topologies
# are refused.
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/mb_primates.phy" P.phy
TREE=$(cat "$MORVANE_TEST_DATA/primates.tre")
SWAPPED=$(sed 's/Gorilla/TMPX/; s/Hylobates/Gorilla/; s/TMPX/Hylobates/' <<<"$TREE")
printf '%s\n%s\n' "$TREE" "$SWAPPED" >two.tre
printf 'DNA, p1 = 1-450\nDNA, p2 = 451-898\n' >two.part

run "$MORVANE" -s P.phy -Q two.part -te two.tre -m "HKY+T" -pre pmix -nt 1 -seed 1 -hmmster -wmp
expect_rc 0 "partitioned +T"
for name in p1 p2; do
  expect_in_file "pmix.$name.hmm" "Estimated HMM transition matrix :"
  expect_in_file "pmix.$name.mprob" "# Marginal probabilities"
done
expect_no_file pmix.hmm
grep -qE '^  HMM result file\(s\): +pmix\.\*\.hmm$' <<<"$OUT" || fail "the HMM result files are not listed as pmix.*.hmm"
grep -qE '^  Marginal probability: +pmix\.\*\.mprob$' <<<"$OUT" || fail "the marginal probabilities are not listed as pmix.*.mprob"
# the overall shares are the partitions' counts added up
counts=$(sed -n 's/^Number of sites for each category: //p' pmix.p1.hmm pmix.p2.hmm |
  awk '{a += $1; b += $2} END {printf "%.6f %.6f", a / (a + b), b / (a + b)}')
shares=$(sed -n 's/^Overall percentage of sites over the trees: //p' <<<"$OUT" | awk '{printf "%.6f %.6f", $1, $2}')
[ -n "$shares" ] && [ "$counts" = "$shares" ] || fail "overall shares '$shares', counted '$counts'"
[ "$(grep -c ';' pmix.treefile)" -eq 4 ] || fail "pmix.treefile does not hold two trees per partition"
expect_in_file pmix.morvane "Partition p2:"

for option in "-p two.part" "-q two.part" "-S two.part"; do
  rm -f bad.*
  run "$MORVANE" -s P.phy $option -te two.tre -m "HKY+T" -pre bad -nt 1
  expect_rc 2 "+T with $option"
  grep -qF "is not supported for multitree mixture model" <<<"$OUT$ERR" || fail "+T with $option: no refusal"
  expect_no_file bad.treefile
done
finish
