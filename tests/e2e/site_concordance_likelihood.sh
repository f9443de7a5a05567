# Likelihood-based site concordance after an analysis: --scfl writes the annotated trees and
# the per-branch table with the seven site columns, the same seed repeats the values, the
# counts of each branch add up to its site count, partitions are computed one by one, and the
# concordance options refuse each other.
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/mb_primates.phy" aln.phy
cp "$MORVANE_TEST_DATA/primates.tre" primates.tre

for pre in one two; do
  run "$MORVANE" -s aln.phy -m HKY+G4 -te primates.tre --scfl 40 -nt 1 -seed 5 -pre $pre
  expect_rc 0 "--scfl"
done
expect_out "Computing site concordance factor using likelihood..."
expect_out "Tree with site concordance factors written to two.cf.tree"
for suffix in cf.tree cf.tree.nex cf.branch cf.stat; do
  expect_file one.$suffix
done
expect_in_file one.cf.stat "$(printf 'ID\tsCF\tsCF_N\tsDF1\tsDF1_N\tsDF2\tsDF2_N\tsN\tLabel\tLength')"
cmp -s <(tail -n +4 one.cf.stat) <(tail -n +4 two.cf.stat) || fail "the same seed gave other concordance factors"
# nine inner branches; factors are shares of the site count, the counts add up to it
awk -F'\t' '!/^#/ && $1 != "ID" {
    rows++
    if ($2 < 0 || $2 > 100 || $2 + $4 + $6 > 100.05) bad = 1
    d = $3 + $5 + $7 - $8; if (d < 0) d = -d; if (d > 0.05) bad = 1
  } END { exit bad || rows != 9 }' one.cf.stat || fail "the concordance table is inconsistent"
grep -q "sCF=" one.cf.tree.nex || grep -q "/" one.cf.tree || fail "the tree carries no concordance labels"

# the gap-aware and the plain subtree modes, and the marginal mode, all run
for option in --scflg --ascf; do
  run "$MORVANE" -s aln.phy -m HKY+G4 -te primates.tre $option 20 -nt 1 -seed 5 -pre mode$option
  expect_rc 0 "$option"
  expect_file mode$option.cf.stat
done

# on four taxa each subtree is one leaf whose tip row holds its observed state: the drawn states
# are the observed ones, so --scfl gives the observed-state factors of --scf
awk 'NR == 1 { print 4, $2; next } NR <= 5' aln.phy >four.phy
echo "(Tarsius_syrichta,Lemur_catta,(Homo_sapiens,Pan));" >four.tre
run "$MORVANE" -s four.phy -m HKY+G4 -te four.tre --scfl 50 -nt 1 -seed 5 -pre fourl
expect_rc 0 "--scfl on four taxa"
run "$MORVANE" -t four.tre -s four.phy --scf 50 -seed 5 -pre fourp
expect_rc 0 "--scf on four taxa"
factors() { awk -F'\t' '!/^#/ && $1 != "ID" { print $2, $3, $4, $5, $6, $7, $8 }' "$1"; }
[ -n "$(factors fourl.cf.stat)" ] && [ "$(factors fourl.cf.stat)" = "$(factors fourp.cf.stat)" ] ||
  fail "four taxa: --scfl $(factors fourl.cf.stat) against --scf $(factors fourp.cf.stat)"

run "$MORVANE" -s aln.phy -m HKY+G4 -te primates.tre --scf 20 --scfl 20 -pre both
expect_rc 2 "--scf with --scfl"
expect_err "Do not specify --scf or --gcf with --scfl"

# Partitioned data: each partition's block of a subtree's state probabilities (listed with -v)
# equals that partition analysed alone, with the same fixed model and lengths.
printf '#nexus\nbegin sets;\n  charset p1 = 1-450;\n  charset p2 = 451-898;\n  charpartition m = JC:p1, HKY{2}+FQ:p2;\nend;\n' >parts.nex
awk 'NR == 1 { print $1, 450; next } { print $1, substr($2, 1, 450) }' aln.phy >p1.phy
run "$MORVANE" -s aln.phy -Q parts.nex -te primates.tre -blfix --scflg 1 -v -nt 1 -seed 5 -pre parts
expect_rc 0 "--scflg on partitions"
printf '%s\n' "$OUT" >parts.console
run "$MORVANE" -s p1.phy -m JC -te primates.tre -blfix --scflg 1 -v -nt 1 -seed 5 -pre alone
expect_rc 0 "--scflg on the first partition alone"
printf '%s\n' "$OUT" >alone.console
# rows: node, (partition,) site, state, probabilities; the node names carry the labels appended
# so far, so only the sites, states and values are compared
grep -P '^[^\t]+\t1\t[0-9]+\t\S+\t[0-9.e-]+\t' parts.console | cut -f3- >parts.rows
grep -P '^[^\t]+\t[0-9]+\t\S+\t[0-9.e-]+\t' alone.console | cut -f2- >alone.rows
[ -s alone.rows ] && cmp -s parts.rows alone.rows || fail "a partition's subtree probabilities differ from the partition alone"
expect_file parts.cf.stat
finish
