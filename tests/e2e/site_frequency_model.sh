# The site-frequency model from a guide tree: a run with -ft writes ".sitefreq" and analyses
# with it; the same file given back with -fs scores the final tree as the -ft run did; a model
# that is no mixture is refused.
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/puzzle_globin.phy" globin.phy
cp "$MORVANE_TEST_DATA/globin.tre" globin.tre
report_logl() { sed -n 's/^Log-likelihood of the tree: \([-0-9.]*\).*/\1/p' "$1"; }

run "$MORVANE" -s globin.phy -ft globin.tre -te globin.tre -m LG+C10 -nt 1 -seed 1 -pre ft
expect_rc 0 "-ft"
expect_out "===> COMPUTING SITE FREQUENCY MODEL BASED ON TREE FILE globin.tre"
expect_out "===> CONTINUE ANALYSIS USING THE INFERRED SITE FREQUENCY MODEL"
expect_file ft.sitefreq
[ "$(wc -l <ft.sitefreq | tr -d ' ')" -eq 128 ] || fail "ft.sitefreq has not one line per site"

run "$MORVANE" -s globin.phy -fs ft.sitefreq -te ft.treefile -blfix -m LG+C10 -nt 1 -pre fs
expect_rc 0 "-fs of the written file"
awk -v a="$(report_logl ft.morvane)" -v b="$(report_logl fs.morvane)" \
  'BEGIN { d = a - b; if (d < 0) d = -d; exit !(a != "" && d <= 1e-3) }' ||
  fail "-fs scores $(report_logl fs.morvane), the -ft run $(report_logl ft.morvane)"

run "$MORVANE" -s globin.phy -ft globin.tre -m LG -nt 1 -pre plain
expect_rc 2 "-ft with a plain model"
expect_err "No mixture model was specified!"
expect_no_file plain.sitefreq

# DNA rows rounded to four decimals (sums within 1e-4 of 1, kept by the reader as written) give
# the fit of the same rows normalised here to full precision.
cp "$MORVANE_TEST_DATA/mb_primates.phy" prim.phy
cp "$MORVANE_TEST_DATA/primates.tre" prim.tre
awk 'BEGIN { srand(5); for (i = 1; i <= 120; i++) { t = 0
       for (k = 0; k < 4; k++) { v[k] = 0.1 + 0.9 * rand(); t += v[k] }
       r = ""; s = ""; for (k = 0; k < 4; k++) { x[k] = sprintf("%.4f", v[k] / t) + 0; s += x[k] }
       for (k = 0; k < 4; k++) { r = r " " sprintf("%.4f", x[k]); n = n " " sprintf("%.17g", x[k] / s) }
       print i r > "rounded.sf"; print i n > "normalised.sf"; n = "" } }'
for rows in rounded normalised; do
  run "$MORVANE" -s prim.phy -fs $rows.sf -te prim.tre -m HKY -nt 1 -pre $rows
  expect_rc 0 "-fs $rows rows"
done
[ -n "$(report_logl rounded.morvane)" ] && [ "$(report_logl rounded.morvane)" = "$(report_logl normalised.morvane)" ] ||
  fail "-fs rounded rows score $(report_logl rounded.morvane), normalised $(report_logl normalised.morvane)"
finish
