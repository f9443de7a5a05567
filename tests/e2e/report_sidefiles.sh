# The side files an analysis writes by option and the list of output files: every listed file
# exists, the site log-likelihoods add up to the tree's log-likelihood in the report, options
# that do not apply warn and write nothing, and a run without output files still lists what
# it wrote.
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/mb_primates.phy" primates.phy
cp "$MORVANE_TEST_DATA/primates.tre" primates.tre

listed_files() { sed -n '/^Analysis results written to: $/,/^$/p' <<<"$OUT" | awk 'NR > 1 && NF { print $NF }'; }

run "$MORVANE" -s primates.phy -te primates.tre -m HKY+G4 -nt 1 -seed 1 -pre side -prec 10 \
  -wsl -wsr --mlrate -wspr -wsptrees -wbl -wpl -wdt
expect_rc 0 "side files"
expect_out "WARNING: -wpl does not work with non-partition model"
expect_no_file side.partlh
grep -qF "Partition log-likelihoods:" <<<"$OUT" && fail "the list names the partition log-likelihoods"
for file in $(listed_files); do
  expect_file "$file"
done
for suffix in sitelh rate mlrate siteprob sitemix sitemixall brlen ditrees ditrees_lh; do
  expect_file "side.$suffix"
done
expect_out "Site log-likelihoods printed to side.sitelh"
expect_out "Site rates printed to side.mlrate"
report_logl=$(sed -n 's/^Log-likelihood of the tree: \([-0-9.]*\).*/\1/p' side.morvane)
[ -n "$report_logl" ] || fail "no log-likelihood in the report"
awk -v expected="$report_logl" 'NR == 2 {
    for (i = 2; i <= NF; i++) sum += $i
    diff = sum - expected; if (diff < 0) diff = -diff
    if (diff > 0.01) { print "site log-likelihoods sum to " sum ", report says " expected; exit 1 }
  }' side.sitelh || fail "site log-likelihoods do not add up to the tree"
[ "$(wc -l <side.rate | tr -d ' ')" -gt 898 ] || fail "side.rate has fewer rows than sites"

# no output files: neither report nor tree file, the Coravel files still listed
run "$MORVANE" -s primates.phy -m HKY+G4 -nt 1 -seed 1 -pre quiet --no-outfiles -B 1000
expect_rc 0 "--no-outfiles"
expect_no_file quiet.morvane
expect_no_file quiet.treefile
grep -qF "quiet.treefile" <<<"$OUT" && fail "the list names a tree file that was not written"
expect_out "Ultrafast bootstrap approximation results written to:"
expect_out "  Consensus tree:                quiet.contree"
finish
