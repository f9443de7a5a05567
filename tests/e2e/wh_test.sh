# The WH test of model homogeneity from the command line: its files, the quantile and p-value
# in the report recomputed from the simulated Deltas, the same files again from the same seed,
# and the refusal of protein data.
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/mb_primates.phy" primates.phy
cp "$MORVANE_TEST_DATA/primates.tre" primates.tre
cp "$MORVANE_TEST_DATA/puzzle_globin.phy" globin.phy

for run in a b; do
  run "$MORVANE" -s primates.phy -te primates.tre -m WHTEST -ns 100 -nt 1 -seed 5 -pre wh$run
  expect_rc 0 "-m WHTEST ($run)"
done
for suffix in whtest whsim whdist nj; do expect_file "wha.$suffix"; done
expect_out "Start 100 simulations"
expect_out "  100 done, current p-value: "
cmp -s wha.whsim whb.whsim || fail "the same seed simulated other data sets"
[ "$(head -1 wha.whdist)" = "12" ] || fail ".whdist does not start with the number of sequences"
expect_in_file wha.morvane "TEST OF MODEL HOMOGENEITY"
expect_in_file wha.whtest "Number of simulations performed:     100"

delta=$(sed -n 's/^Delta of data: *//p' wha.whtest)
quantile=$(sed -n 's/^\.95 quantile of Delta distribution: *//p' wha.whtest)
pvalue=$(sed -n 's/^p-value: *//p' wha.whtest)
[ "$(tail -n +2 wha.whsim | wc -l)" -eq 100 ] || fail "not 100 simulations in wha.whsim"
# the quantile is the sorted Delta at index 95, the p-value the share reaching the data's
tail -n +2 wha.whsim | cut -f2 | sort -g | awk -v q="$quantile" 'NR == 96 { d = $1 - q; exit !(d < 1e-6 && d > -1e-6) }' ||
  fail "0.95 quantile $quantile is not the sorted Delta at index 95"
tail -n +2 wha.whsim | awk -F'\t' -v delta="$delta" -v p="$pvalue" '$2 >= delta { n++ }
  END { d = n / 100 - p; exit !(d < 1e-9 && d > -1e-9) }' || fail "p-value $pvalue is not the share of Deltas reaching $delta"
if awk -v p="$pvalue" 'BEGIN { exit !(p < 0.05) }'; then
  expect_in_file wha.morvane "RESULT: Homogeneity assumption is rejected (p-value cutoff 0.05)"
else
  expect_in_file wha.morvane "RESULT: Homogeneity assumption is NOT rejected (p-value cutoff 0.05)"
fi

run "$MORVANE" -s globin.phy -m WHTEST -ns 10 -nt 1 -pre protein
expect_rc 2 "WHTEST on protein data"
expect_err "only works for DNA"
expect_no_file protein.whtest
finish
