# FreeRate fits that must not depend on how the model was written or where it is used: given
# proportions in any order reach one optimum, two categories fitted by themselves the optimum a
# start near it reaches, and in a mixture of trees the rates are fitted,
# kept at mean 1 and give the reported score back when the written model is scored again;
# the mixture's hidden Markov model fits them too.
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/mb_primates.phy" P.phy
cp "$MORVANE_TEST_DATA/paml_brown.phy" B.phy
lnl() { sed -n 's/^Log-likelihood of the tree: \([-0-9.]*\).*/\1/p' "$1.morvane"; }

# the same proportions written in two orders (from equal start rates one order merged two
# categories into one rate, 12 units below the other)
for order in 0.3,0.5,0.2 0.2,0.3,0.5; do
  run "$MORVANE" -s P.phy -te "$MORVANE_TEST_DATA/primates.tre" -m "HKY+F+R3{$order}" -pre "o$order" -nt 1 -seed 1
  expect_rc 0 "+R3{$order}"
done
awk -v a="$(lnl o0.3,0.5,0.2)" -v b="$(lnl o0.2,0.3,0.5)" 'BEGIN { d = a - b; exit !(a < 0 && (d < 0 ? -d : d) < 0.01) }' ||
  fail "+R3 with the proportions in two orders: $(lnl o0.3,0.5,0.2) and $(lnl o0.2,0.3,0.5)"
# three orders on data where the fits from the spread start rates end in several optima (one
# order reached -5050.15, the other two -5049.11): one optimum, the best of them
cp "$MORVANE_TEST_DATA/paml_mtprim9.phy" M.phy
for order in 0.3,0.2,0.5 0.5,0.3,0.2 0.2,0.5,0.3; do
  run "$MORVANE" -s M.phy -te "$MORVANE_TEST_DATA/mtprim9.tre" -m "HKY+F+R3{$order}" -pre "m$order" -nt 1 -seed 1
  expect_rc 0 "mtprim9 +R3{$order}"
done
[ "$(lnl m0.3,0.2,0.5)" = "$(lnl m0.5,0.3,0.2)" ] && [ "$(lnl m0.3,0.2,0.5)" = "$(lnl m0.2,0.5,0.3)" ] &&
  [ -n "$(lnl m0.3,0.2,0.5)" ] ||
  fail "mtprim9 +R3 in three orders: $(lnl m0.3,0.2,0.5), $(lnl m0.5,0.3,0.2), $(lnl m0.2,0.5,0.3)"
awk -v a="$(lnl m0.3,0.2,0.5)" 'BEGIN { exit !(a >= -5049.2) }' || fail "mtprim9 +R3 ended at $(lnl m0.3,0.2,0.5)"

# two categories fitted by themselves: from the usual start FLU+F+R2 on globin stopped with its
# rates close together, 2.7 below the optimum with a small class of fast sites that a start
# given near it reaches
cp "$MORVANE_TEST_DATA/puzzle_globin.phy" G.phy
run "$MORVANE" -s G.phy -te "$MORVANE_TEST_DATA/globin.tre" -m FLU+F+R2 -pre flu -nt 1 -seed 1
expect_rc 0 "FLU+F+R2"
run "$MORVANE" -s G.phy -te "$MORVANE_TEST_DATA/globin.tre" -m "FLU+F+R2{0.9,0.3,0.1,7.3}" -optfromgiven -pre flu_given \
  -nt 1 -seed 1
expect_rc 0 "FLU+F+R2 from given values"
awk -v a="$(lnl flu)" -v b="$(lnl flu_given)" 'BEGIN { exit !(a < 0 && b < 0 && a >= b - 0.01) }' ||
  fail "FLU+F+R2 ended at $(lnl flu), from given values at $(lnl flu_given)"

# a mixture of two trees under FreeRate with and without invariable sites
TREE=$(cat "$MORVANE_TEST_DATA/brown.tre")
SWAPPED=$(sed 's/Gorilla/TMPX/; s/Gibbon/Gorilla/; s/TMPX/Gibbon/' <<<"$TREE")
printf '%s\n%s\n' "$TREE" "$SWAPPED" >two.tre
for rate in R2 R3 I+R2; do
  pre="mix${rate/+/}"
  run "$MORVANE" -s B.phy -te two.tre -m "GTR+$rate+T" -pre "$pre" -nt 1 -seed 1
  expect_rc 0 "GTR+$rate+T"
  [ "$RC" -eq 0 ] || continue
  report="$pre.morvane"
  pairs=$(grep -a '^Site proportion and rates:' "$report" | grep -o '([^)]*)' | tr -d '()' | paste -sd, -)
  pinv=$(sed -n 's/^Proportion of invariable sites: //p' "$report")
  # sum prop * rate = 1 (to the report's four digits)
  awk -v p="$pairs" 'BEGIN { n = split(p, v, ","); for (i = 1; i < n; i += 2) s += v[i] * v[i + 1];
    exit !(s > 0.998 && s < 1.002) }' || fail "GTR+$rate+T: the mean rate of ($pairs) is not 1"
  # the written model and trees scored again with fixed lengths
  gtr=$(grep -a -E '^  [ACGT]-[ACGT]: ' "$report" | head -5 | awk '{print $2}' | paste -sd, -)
  weights=$(sed -n 's/^Tree weights: //p' "$report" | tr -d ' ')
  ncat=$(grep -o ',' <<<"$pairs" | wc -l)
  inv=""
  [ -n "$pinv" ] && inv="+I{$pinv}"
  given="GTR{$gtr}+F$inv+R$(((ncat + 1) / 2)){$pairs}+T{$weights}"
  run "$MORVANE" -s B.phy -te "$pre.treefile" -m "$given" -blfix -pre "$pre.back" -nt 1
  expect_rc 0 "$given"
  awk -v a="$(lnl "$pre")" -v b="$(lnl "$pre.back")" 'BEGIN { d = a - b; exit !(a < 0 && (d < 0 ? -d : d) < 0.02) }' ||
    fail "GTR+$rate+T reported $(lnl "$pre"), its written model gives $(lnl "$pre.back")"
done
# the hidden Markov model over the trees fits the linked rate models on the mixture as well
for rate in R2 I+G4; do
  run "$MORVANE" -s B.phy -te two.tre -m "GTR+$rate+T" -hmmster -pre "hmm${rate/+/}" -nt 1 -seed 1
  expect_rc 0 "GTR+$rate+T -hmmster"
  expect_out "Converted tree mixture likelihood = "
done
finish
