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

# data simulated under one model are rarely rejected (the seeds are fixed: with 5% false
# rejections, more than 4 of 20 would happen in 0.3% of seed choices) ...
echo "((A:0.1,B:0.15):0.05,(C:0.12,D:0.08):0.06,((E:0.1,F:0.2):0.04,(G:0.1,(H:0.05,I:0.1):0.03):0.05):0.07);" >null.tre
run "$MORVANE" --kelvar null -t null.tre -m "HKY{3}+F{0.3,0.2,0.2,0.3}+G4{0.8}" --length 400 --num-alignments 20 -seed 11
expect_rc 0 "simulating under one model"
rejected=0
for i in $(seq 1 20); do
  run "$MORVANE" -s null_$i.phy -te null.tre -m WHTEST -ns 100 -nt 1 -seed $i -pre null$i
  expect_rc 0 "WH test of null set $i"
  awk '/^p-value:/ { exit !($2 < 0.05) }' null$i.whtest && rejected=$((rejected + 1))
done
[ "$rejected" -le 4 ] || fail "$rejected of 20 sets simulated under one model were rejected"
# ... while clades of opposite composition are
echo "((A:0.1,B:0.15):0.05,C:0.12,D:0.08);" >at.tre
echo "((E:0.1,F:0.2):0.04,G:0.1,(H:0.05,I:0.1):0.03);" >gc.tre
run "$MORVANE" --kelvar at -t at.tre -m "HKY{3}+F{0.4,0.1,0.1,0.4}" --length 400 -seed 3
run "$MORVANE" --kelvar gc -t gc.tre -m "HKY{3}+F{0.1,0.4,0.4,0.1}" --length 400 -seed 4
{ echo "9 400"; tail -n +2 at.phy; tail -n +2 gc.phy; } >shift.phy
run "$MORVANE" -s shift.phy -m WHTEST -ns 100 -nt 1 -seed 1 -pre shift
expect_rc 0 "WH test of a composition shift"
awk '/^p-value:/ { exit !($2 < 0.05) }' shift.whtest || fail "a composition shift between clades was not rejected"

run "$MORVANE" -s globin.phy -m WHTEST -ns 10 -nt 1 -pre protein
expect_rc 2 "WHTEST on protein data"
expect_err "only works for DNA"
expect_no_file protein.whtest
# With the Gamma shape given the test no longer depends on the model fit: its four files equal
# their golden files (date and run time masked). MORVANE_UPDATE_GOLDEN=1 rewrites them.
run "$MORVANE" -s primates.phy -te primates.tre -m WHTEST -a 0.5 -ns 50 -nt 1 -seed 5 -pre whg
expect_rc 0 "-m WHTEST -a 0.5"
for suffix in whtest whsim whdist nj; do
  sed -E -e 's/^(Date and time: ).*/\1DATE/' -e 's/^(Runtime: ).*/\1TIME/' whg.$suffix >whg.$suffix.masked
  expect_golden "$MORVANE_TEST_DATA/golden/wh/whg.$suffix" whg.$suffix.masked
done
finish
