# The simulator mimicking an input alignment: the ordinary analysis fits the model and the
# tree, the simulated alignment has the input's taxa and length and copies its gaps, and the
# posterior site-rate modes run.
source "$MORVANE_E2E_LIB"

# a gap run in one taxon, to be found again at the same columns of the output
awk 'NR == 1 { print; next } NR == 2 { $2 = substr($2, 1, 9) "-----" substr($2, 15) } { print $1 "  " $2 }' \
  "$MORVANE_TEST_DATA/mb_primates.phy" > aln.phy
taxon=$(awk 'NR == 2 { print $1 }' aln.phy)
# local copies: a simulation writes its log beside its tree, an analysis its files beside its
# alignment
cp "$MORVANE_TEST_DATA/primates.tre" primates.tre
cp "$MORVANE_TEST_DATA/mb_primates.phy" prim.phy

run "$MORVANE" -s aln.phy --kelvar mim -m HKY+G4 -nt 1 -seed 11 -te primates.tre
expect_rc 0 "mimicking an alignment"
expect_out "[Alignment Simulator] Executing"
expect_out " - Length of output sequences: 898"
grep -q '^ - Model: HKY{' <<<"$OUT" || fail "fitted model line: $(grep ' - Model' <<<"$OUT")"
grep -q '^ - Model: HKY{.*+G4{' <<<"$OUT" || fail "the fitted shape is not shown"
expect_out " - Tree filepath: primates.tre"
expect_out "An alignment written to mim.phy"
head -1 mim.phy | grep -qx "12 898" || fail "mimicked header: $(head -1 mim.phy)"
row=$(awk -v t="$taxon" '$1 == t { print $2 }' mim.phy)
[ "${row:9:5}" = "-----" ] || fail "gaps not copied: ${row:0:20}"
# every row has its gaps exactly where the input row has them
gap_mask() { tail -n +2 "$1" | awk '{ m = $2; gsub(/[^-]/, ".", m); print $1, m }' | sort; }
[ "$(gap_mask mim.phy)" = "$(gap_mask aln.phy)" ] || fail "gap columns differ from the input's"

# the same seed mimics the same way; the sampled rates and the model's own rates run too
cp mim.phy first.phy
run "$MORVANE" -s aln.phy --kelvar mim -m HKY+G4 -nt 1 -seed 11 -te primates.tre -redo
expect_rc 0 "repeat"
cmp -s mim.phy first.phy || fail "same seed, different mimicked alignment"
for mode in SAMPLING MODEL; do
  run "$MORVANE" -s aln.phy --kelvar "m_$mode" -m HKY+G4 -nt 1 -seed 12 --site-rate "$mode" --length 300 \
    -te primates.tre -redo
  expect_rc 0 "site rates $mode"
  head -1 "m_$mode.phy" | grep -qx "12 300" || fail "$mode header: $(head -1 "m_$mode.phy")"
done

# a mixture of a pyrimidine-rich and a purine-rich class: every simulated site takes its class
# from the posterior of the input column it copies, so the columns' pyrimidine shares follow
# the input's (correlation about 0.65; about 0 when classes ignore the input, sd 0.035)
pyrimidine_correlation() {
  awk 'NR == FNR { if (FNR > 1) a[++na] = $2; next } FNR > 1 { b[++nb] = $2 }
    END {
      n = length(a[1])
      for (i = 1; i <= n; i++) {
        x = 0; y = 0
        for (r = 1; r <= na; r++) { c = substr(a[r], i, 1); x += (c == "C" || c == "T") }
        for (r = 1; r <= nb; r++) { c = substr(b[r], i, 1); y += (c == "C" || c == "T") }
        sx += x; sy += y; sxx += x * x; syy += y * y; sxy += x * y
      }
      printf "%.3f", (n * sxy - sx * sy) / sqrt((n * sxx - sx * sx) * (n * syy - sy * sy))
    }' "$1" "$2"
}
for mode in MEAN MODEL; do
  run "$MORVANE" -s prim.phy --kelvar "mix_$mode" -m "MIX{F81+FO,F81+FO}" -nt 1 -seed 11 \
    --site-freq "$mode" -te primates.tre -redo
  expect_rc 0 "mixture, frequencies $mode"
  r=$(pyrimidine_correlation prim.phy "mix_$mode.phy")
  awk -v r="$r" 'BEGIN { exit !(r > 0.4) }' || fail "mixture classes ignore the input columns ($mode): correlation $r"
done
expect_out "Computing posterior mean site frequencies...."

# a partitioned alignment (-Q): each partition is simulated with its own fitted model at its
# own columns. The input has about 10% G in both; the HKY+F partition keeps that, the JC one
# drifts to 25%. Shared branch lengths (-q, -p) and codon partitions: kelvar_mimic_partitions.sh.
printf '#nexus\nbegin sets;\n  charset p1 = 1-400;\n  charset p2 = 401-898;\n  charpartition mine = HKY+F:p1, JC+G4:p2;\nend;\n' > two.nex
run "$MORVANE" -s prim.phy -Q two.nex --kelvar parts -te primates.tre -nt 1 -seed 4
expect_rc 0 "mimicking a partitioned alignment"
expect_out "An alignment written to parts.phy"
head -1 parts.phy | grep -qx "12 898" || fail "partitioned mimic header: $(head -1 parts.phy)"
awk 'NR > 1 { for (i = 1; i <= 898; i++) { g = substr($2, i, 1) == "G"; if (i <= 400) { n1++; g1 += g } else { n2++; g2 += g } } }
  END { f1 = g1 / n1; f2 = g2 / n2; if (f1 < 0.07 || f1 > 0.15 || f2 < 0.18 || f2 > 0.32) { print f1, f2; exit 1 } }' parts.phy ||
  fail "partition models not applied at their columns: G shares $(awk 'NR > 1' parts.phy | head -1)"

# --no-copy-gaps: no gaps at all
run "$MORVANE" -s aln.phy --kelvar nogap -m HKY+G4 -nt 1 -seed 11 --no-copy-gaps \
  -te primates.tre -redo
expect_rc 0 "no gap copying"
tail -n +2 nogap.phy | awk '{ print $2 }' | grep -q -- '-' && fail "gaps copied despite --no-copy-gaps"

# round trip: the analysis of an alignment simulated under GTR+G4 on a known tree gives back
# the rates, the shape and the tree length within their sampling error (10,000 sites: a few
# per cent; the bounds are about five standard errors)
run "$MORVANE" --kelvar rt -t primates.tre -m "GTR{1,4,0.5,1.5,6}+F{0.3,0.2,0.2,0.3}+G4{0.5}" \
  --length 10000 -seed 13
expect_rc 0 "round-trip simulation"
truth=$(awk '{ gsub(/[^0-9.:]/, " "); for (i = 1; i <= NF; i++) if ($i ~ /^:/) s += substr($i, 2) } END { print s }' \
  primates.tre)
run "$MORVANE" -s rt.phy -te primates.tre -m GTR+F+G4 -nt 1 -seed 1
expect_rc 0 "round-trip fit"
awk -v truth="$truth" '
  /^  A-G:/ { ag = $2 } /^  C-T:/ { ct = $2 } /^  A-T:/ { at = $2 } /^  C-G:/ { cg = $2 }
  /^Gamma shape alpha:/ { shape = $4 }
  /^Total tree length/ { length_ = $NF }
  END {
    bad = 0
    if (ag < 3.4 || ag > 4.6) { print "A-G " ag; bad = 1 }
    if (ct < 5.1 || ct > 6.9) { print "C-T " ct; bad = 1 }
    if (at < 0.4 || at > 0.6) { print "A-T " at; bad = 1 }
    if (cg < 1.2 || cg > 1.8) { print "C-G " cg; bad = 1 }
    if (shape < 0.44 || shape > 0.56) { print "shape " shape; bad = 1 }
    if (length_ < 0.9 * truth || length_ > 1.1 * truth) { print "tree length " length_ " of " truth; bad = 1 }
    exit bad
  }' rt.phy.morvane || fail "round trip: $(grep -E 'A-G|C-T|A-T|C-G|shape|Total tree' rt.phy.morvane)"

# The simulator draws states, not allele counts: mimicking a counts file (PoMo) or simulating
# under a PoMo model is refused before the input is analysed, instead of writing "POMO" states
# that no reader takes back.
cp "$MORVANE_TEST_DATA/followup/tiny.cf" counts.cf
while IFS='|' read -r name args; do
  [ -z "$name" ] && continue
  # shellcheck disable=SC2086
  expect_pomo_simulation_refused "$name" $args
  expect_no_file counts.cf.treefile
done <<'POMO'
pomo_mimic|-s counts.cf
pomo_mimic_model|-s counts.cf -m HKY+P
pomo_model|-t primates.tre -m HKY+P
pomo_model_rates|-t primates.tre -m GTR+P+G4
POMO
finish
