# A run's written score is the optimum of its own model on its own tree: rescoring the written
# tree on its fixed lengths, with the written model values or with the model fitted again,
# finds nothing above it. And a fit on fixed lengths ends at its optimum, not where one more
# round of its steps gains less than their tolerance.
source "$MORVANE_E2E_LIB"

# score PREFIX: the log-likelihood of the report
score() { sed -n 's/^Log-likelihood of the tree: \([-0-9.]*\) .*/\1/p' "$1.morvane"; }
# at_least A B: A >= B
at_least() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a >= b) }'; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a - b }'; }
# written_model PREFIX: the fitted model with its values, as the report's simulation command
# writes it (six significant digits; the report's own tables round frequencies to four, which
# on empirical frequencies moves the likelihood by a hundredth)
written_model() { sed -n 's/^morvane --kelvar simulated_MSA .* -m "\([^"]*\)".*/\1/p' "$1.morvane"; }

# The default analysis (selection, search, final fit) of the bundled primates.
cp "$MORVANE_TEST_DATA/mb_primates.phy" primates.phy
run "$MORVANE" -s primates.phy -nt 1 -seed 1 -pre run
expect_rc 0 "the default analysis"
best=$(sed -n 's/^Best-fit model according to BIC: //p' run.morvane)
values=$(written_model run)
[ -n "$best" ] && [ -n "$values" ] || fail "no model or model values in the report"
run "$MORVANE" -s primates.phy -te run.treefile -blfix -m "$values" -nt 1 -pre at_values
expect_rc 0 "the written tree at the written values"
run "$MORVANE" -s primates.phy -te run.treefile -blfix -m "$best" -nt 1 -pre refit
expect_rc 0 "the written model fitted again on the written lengths"
for again in at_values refit; do
  at_least "$(score run)" "$(minus "$(score "$again")" 0.001)" ||
    fail "the run wrote $(score run), more than 0.001 below $again's $(score "$again")"
done

# Codons, GY+F1X4+I+G4 on fixed lengths where p_invar trades against the Gamma shape: the
# default fit ends within 0.001 of the fit held to a tight tolerance (it stopped 0.01 short
# at p_invar 0.52 and shape 7.2), and at least at the point it writes.
cp "$MORVANE_TEST_DATA/paml_lysozymeSmall.phy" lysozyme.phy
tree=$MORVANE_TEST_DATA/lysozyme_codon.tre
run "$MORVANE" -s lysozyme.phy -st CODON -te "$tree" -blfix -m GY+F1X4+I+G4 -nt 1 -pre codon
expect_rc 0 "GY+F1X4+I+G4 on fixed lengths"
run "$MORVANE" -s lysozyme.phy -st CODON -te "$tree" -blfix -m GY+F1X4+I+G4 -me 0.0001 -nt 1 -pre codon_tight
expect_rc 0 "GY+F1X4+I+G4 on fixed lengths held to a tight tolerance"
at_least "$(score codon)" "$(minus "$(score codon_tight)" 0.001)" ||
  fail "GY+F1X4+I+G4 on fixed lengths stopped at $(score codon), below $(score codon_tight)"
# the written point: omega, kappa, p_invar and the shape as the report gives them
omega=$(sed -n 's/^Nonsynonymous\/synonymous ratio (omega): //p' codon.morvane)
kappa=$(sed -n 's/^Transition\/transversion ratio (kappa): //p' codon.morvane)
pinv=$(sed -n 's/^Proportion of invariable sites: //p' codon.morvane)
shape=$(sed -n 's/^Gamma shape alpha: //p' codon.morvane)
run "$MORVANE" -s lysozyme.phy -st CODON -te "$tree" -blfix -m "GY{$omega,$kappa}+F1X4+I{$pinv}+G4{$shape}" -nt 1 \
  -pre codon_point
expect_rc 0 "GY+F1X4+I+G4 at its written values"
at_least "$(score codon)" "$(minus "$(score codon_point)" 0.001)" ||
  fail "GY+F1X4+I+G4 on fixed lengths ended at $(score codon), below its written point's $(score codon_point)"
finish
