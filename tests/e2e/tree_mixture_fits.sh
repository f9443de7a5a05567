# Fits of tree mixtures ("+T") with a rate model: the report's log-likelihood is that of the
# trees and values written (given back with -blfix), a mixture whose rate model contains a
# smaller one ends at least where the smaller one ends, a mixture of three trees ends within
# the default tolerance of the optimum that a finer tolerance reaches, and free tree weights
# end at least where fixed ones do.
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/paml_brown.phy" B.phy
cp "$MORVANE_TEST_DATA/mb_primates.phy" P.phy
cp "$MORVANE_TEST_DATA/paml_mtprim9.phy" M.phy

# trees ALN PRE SEED...: a quick JC tree of the alignment and one random tree per seed, in
# PRE.tre
trees() {
  local aln=$1 pre=$2
  shift 2
  "$MORVANE" -s "$aln" -m JC -fast -seed 1 -nt 1 -pre "$pre.fast" >/dev/null 2>&1
  cp "$pre.fast.treefile" "$pre.tre"
  for seed in "$@"; do
    "$MORVANE" -s "$aln" -m JC -t RANDOM -n 0 -seed "$seed" -nt 1 -pre "$pre.r$seed" >/dev/null 2>&1
    cat "$pre.r$seed.treefile" >>"$pre.tre"
  done
}
lnl() { sed -n 's/^Log-likelihood of the tree: \([-0-9.]*\).*/\1/p' "$1.morvane"; }
# at_least A B SLACK: A >= B - SLACK
at_least() { awk -v a="$1" -v b="$2" -v s="$3" 'BEGIN { exit !(a != "" && b != "" && a >= b - s) }'; }

trees B.phy b 3
for rate in G4 I+G4 R2 I+R2 R3; do
  run "$MORVANE" -s B.phy -m "HKY+$rate+T" -te b.tre -nt 1 -pre "b$rate"
  expect_rc 0 "HKY+$rate+T"
done
# the written values: the report's four decimals of kappa, weights and rates
for rate in G4 I+G4 R2 I+R2; do
  r="b$rate.morvane"
  kappa=$(grep -A2 "A-G:" "$r" | head -1 | awk '{print $2}')
  weights=$(sed -n 's/^Tree weights: //p' "$r" | tr -d ' ')
  pinv=$(sed -n 's/^Proportion of invariable sites: //p' "$r")
  alpha=$(sed -n 's/^Gamma shape alpha: //p' "$r")
  cats=$(sed -n 's/^Site proportion and rates: *//p' "$r" | sed 's/) *(/,/g; s/[()]//g; s/ //g')
  case $rate in
    G4) given="+G4{$alpha}" ;;
    I+G4) given="+I{$pinv}+G4{$alpha}" ;;
    R2) given="+R2{$cats}" ;;
    I+R2) given="+I{$pinv}+R2{$cats}" ;;
  esac
  model="HKY{$kappa}+F$given+T{$weights}"
  run "$MORVANE" -s B.phy -te "b$rate.treefile" -m "$model" -blfix -nt 1 -pre "b${rate}back"
  expect_rc 0 "$model -blfix"
  # values of four significant digits move the likelihood in its last printed digits
  reported=$(lnl "b$rate")
  back=$(lnl "b${rate}back")
  at_least "$back" "$reported" 2e-3 && at_least "$reported" "$back" 2e-3 ||
    fail "HKY+$rate+T reports $reported; its trees under $model give $back"
done
# models that contain another end at least where it ends
at_least "$(lnl bR3)" "$(lnl bR2)" 1e-4 || fail "HKY+R3+T $(lnl bR3) below HKY+R2+T $(lnl bR2)"
at_least "$(lnl bI+G4)" "$(lnl bG4)" 1e-4 || fail "HKY+I+G4+T $(lnl bI+G4) below HKY+G4+T $(lnl bG4)"
at_least "$(lnl bI+R2)" "$(lnl bR2)" 1e-4 || fail "HKY+I+R2+T $(lnl bI+R2) below HKY+R2+T $(lnl bR2)"
# (trees on which the fits without the smaller model's start ended apart)
cp "$MORVANE_TEST_DATA/brown3.tre" b3.tre
for rate in R2 I+R2 R3; do
  run "$MORVANE" -s B.phy -m "HKY+$rate+T" -te b3.tre -nt 1 -pre "b3$rate"
  expect_rc 0 "HKY+$rate+T on b3.tre"
done
at_least "$(lnl b3I+R2)" "$(lnl b3R2)" 1e-4 || fail "HKY+I+R2+T $(lnl b3I+R2) below HKY+R2+T $(lnl b3R2) on b3.tre"
at_least "$(lnl b3R3)" "$(lnl b3R2)" 1e-4 || fail "HKY+R3+T $(lnl b3R3) below HKY+R2+T $(lnl b3R2) on b3.tre"
# (these trees hold several optima: the default tolerance used to end 4.4 below -me 0.0001)
run "$MORVANE" -s B.phy -m HKY+R3+T -te b3.tre -nt 1 -me 0.0001 -pre b3R3fine
expect_rc 0 "HKY+R3+T on b3.tre, -me 0.0001"
b3tolerance=$(sed -n 's/^Estimate model parameters (epsilon = \([0-9.e-]*\)).*/\1/p' b3R3.log | head -1)
[ -n "$b3tolerance" ] || fail "HKY+R3+T on b3.tre: no tolerance in its log"
at_least "$(lnl b3R3)" "$(lnl b3R3fine)" "${b3tolerance:-0}" ||
  fail "HKY+R3+T on b3.tre ends at $(lnl b3R3), -me 0.0001 at $(lnl b3R3fine) (tolerance $b3tolerance)"

# three trees: the fit goes on while its cycles still gain, and a finer tolerance adds little
trees P.phy p 2 3
run "$MORVANE" -s P.phy -m "HKY+G4+T" -te p.tre -nt 1 -pre pG4
expect_rc 0 "HKY+G4+T, three trees"
run "$MORVANE" -s P.phy -m "HKY+G4+T" -te p.tre -nt 1 -me 0.0001 -pre pfine
expect_rc 0 "HKY+G4+T, three trees, -me 0.0001"
# the bound follows the tolerance the default run used (its own console gives it)
tolerance=$(sed -n 's/^Estimate model parameters (epsilon = \([0-9.e-]*\)).*/\1/p' pG4.log | head -1)
bound=$(awk -v e="$tolerance" 'BEGIN { if (e > 0) print 5 * e }')
[ -n "$bound" ] || fail "HKY+G4+T, three trees: no tolerance in its log"
at_least "$(lnl pG4)" "$(lnl pfine)" "${bound:-0}" ||
  fail "HKY+G4+T on three trees ends at $(lnl pG4), -me 0.0001 at $(lnl pfine) (tolerance $tolerance)"
run "$MORVANE" -s P.phy -m "HKY+I+G4+T" -te p.tre -nt 1 -pre pIG4
expect_rc 0 "HKY+I+G4+T, three trees"
at_least "$(lnl pIG4)" "$(lnl pG4)" 1e-4 || fail "HKY+I+G4+T $(lnl pIG4) below HKY+G4+T $(lnl pG4) on three trees"
# free weights contain every fixed one: those of the HMM fit and equal ones
trees M.phy m 2
run "$MORVANE" -s M.phy -m HKY+T -te m.tre -nt 1 -pre mfree
expect_rc 0 "HKY+T, two trees"
run "$MORVANE" -s M.phy -m HKY+T -te m.tre -tmix_opt_method mast2hmm -nt 1 -pre mhmm
expect_rc 0 "HKY+T, two trees, mast2hmm"
hmm_weights=$(sed -n 's/^Tree weights: //p' mhmm.morvane | tr -d ' ')
for w in "$hmm_weights" 0.5,0.5; do
  run "$MORVANE" -s M.phy -m "HKY+T{$w}" -te m.tre -nt 1 -redo -pre mfixed
  expect_rc 0 "HKY+T{$w}, two trees"
  at_least "$(lnl mfree)" "$(lnl mfixed)" 1e-4 || fail "HKY+T on two trees ends at $(lnl mfree), HKY+T{$w} at $(lnl mfixed)"
done
finish
