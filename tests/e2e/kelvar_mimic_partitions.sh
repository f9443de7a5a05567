# Mimicking partitioned alignments whose partitions share branch lengths (-q), scale them by a
# rate per partition (-p) or hold codons: every partition is simulated with its fitted model
# and its fitted lengths at its own columns.
source "$MORVANE_E2E_LIB"

cp "$MORVANE_TEST_DATA/primates.tre" primates.tre
cp "$MORVANE_TEST_DATA/mb_primates.phy" prim.phy

# -q: as with -Q, the HKY+F partition keeps the input's 10% G, the JC one drifts to 25%; the
# rows follow the fitted tree's leaves
printf '#nexus\nbegin sets;\n  charset p1 = 1-400;\n  charset p2 = 401-898;\n  charpartition mine = HKY+F:p1, JC+G4:p2;\nend;\n' > two.nex
run "$MORVANE" -s prim.phy -q two.nex --kelvar shared -te primates.tre -nt 1 -seed 4
expect_rc 0 "mimicking partitions with shared lengths"
expect_out " - Length of output sequences: 898"
expect_out "An alignment written to shared.phy"
head -1 shared.phy | grep -qx "12 898" || fail "shared lengths header: $(head -1 shared.phy)"
awk 'NR > 1 { for (i = 1; i <= 898; i++) { g = substr($2, i, 1) == "G"; if (i <= 400) { n1++; g1 += g } else { n2++; g2 += g } } }
  END { f1 = g1 / n1; f2 = g2 / n2; if (f1 < 0.07 || f1 > 0.15 || f2 < 0.18 || f2 > 0.32) { print f1, f2; exit 1 } }' shared.phy ||
  fail "partition models not applied at their columns (-q)"

# -p: a source of two blocks of 3000 sites, the second on the same tree with every length
# three times as long, is fitted with one rate per partition; the alignment that mimics that
# fit, fitted the same way, gives back the rates' ratio (about 3; 1 if the rates were lost, 9
# if they were applied twice; the estimates' sd is about 3%)
awk '{ line = $0; out = ""; while (match(line, /:[0-9.]+/)) { out = out substr(line, 1, RSTART) (substr(line, RSTART + 1, RLENGTH - 1) * 3); line = substr(line, RSTART + RLENGTH) } print out line }' \
  primates.tre > fast.tre
cat primates.tre fast.tre > lines.tre
printf '#nexus\nbegin sets;\n  charset slow = 1-3000;\n  charset fast = 3001-6000;\n  charpartition mine = JC:slow, JC:fast;\nend;\n' > rates.nex
run "$MORVANE" --kelvar src -t lines.tre -Q rates.nex -seed 8
expect_rc 0 "source with two rates"
rate_ratio() { # the fast partition's rate over the slow one's in a report
  awk '/^  ID  Model +Speed/ { on = 1; next } on && $1 == 1 { a = $3 } on && $1 == 2 { b = $3; on = 0 } END { printf "%.4f", b / a }' "$1"
}
run "$MORVANE" -s src.phy -p rates.nex -te primates.tre -nt 1 -seed 2 -pre fit1
expect_rc 0 "fit of the source"
r1=$(rate_ratio fit1.morvane)
awk -v r="$r1" 'BEGIN { exit !(r > 2.6 && r < 3.4) }' || fail "source rates ratio $r1"
run "$MORVANE" -s src.phy -p rates.nex -te primates.tre -nt 1 -seed 2 -pre mim --kelvar scaled
expect_rc 0 "mimicking partitions with scaled lengths"
head -1 scaled.phy | grep -qx "12 6000" || fail "scaled lengths header: $(head -1 scaled.phy)"
run "$MORVANE" -s scaled.phy -p rates.nex -te primates.tre -nt 1 -seed 2 -pre fit2
expect_rc 0 "fit of the mimicked alignment"
r2=$(rate_ratio fit2.morvane)
awk -v a="$r1" -v b="$r2" 'BEGIN { exit !(b > 0.85 * a && b < 1.15 * a) }' ||
  fail "partition rates not recovered: ratio $r2 of $r1"

# a codon partition beside a DNA one: each group in its own file, the codon columns whole
# codons of the fitted model (no stop codon), the DNA columns the first 300
run "$MORVANE" --kelvar cod -t primates.tre -m GY --length 600 -seed 3
expect_rc 0 "codon source"
printf '#nexus\nbegin sets;\n  charset nt = 1-300;\n  charset cd = 301-600;\n  charpartition mine = HKY:nt, GY:cd;\nend;\n' > codon.nex
run "$MORVANE" -s cod.phy -q codon.nex -te primates.tre -nt 1 -seed 3 -pre cfit --kelvar cmim
expect_rc 0 "mimicking a codon partition"
expect_out " - Length of output sequences: 600"
expect_out "An alignment written to cmim_CODON.phy"
head -1 cmim_CODON.phy | grep -qx "12 600" || fail "codon header: $(head -1 cmim_CODON.phy)"
head -1 cmim_DNA.phy | grep -qx "12 300" || fail "DNA header: $(head -1 cmim_DNA.phy)"
tail -n +2 cmim_CODON.phy | awk '{ print $2 }' | grep -Evq '^-{300}[ACGT]{300}$' && fail "codon columns: $(sed -n 2p cmim_CODON.phy)"
tail -n +2 cmim_CODON.phy | awk '{ s = substr($2, 301); for (i = 1; i <= 298; i += 3) print substr(s, i, 3) }' |
  grep -Eq '^(TAA|TAG|TGA)$' && fail "stop codon simulated"

finish
