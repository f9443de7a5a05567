# Partitioned analyses with non-reversible models, which need a rooted tree: the partition
# models root their partition trees, and the whole tree must be rooted with them (a search used
# to abort on a link into a branch the rooting had split). Every mode runs its search, alone
# and beside a reversible partition; with fixed lengths per partition, each partition scores
# what the partition alone scores on the same rooted tree.
source "$MORVANE_E2E_LIB"
d="$MORVANE_TEST_DATA/followup"
cp "$d/tiny.phy" "$d/rooted.tre" .
charpartition() {
  printf '#nexus\nbegin sets;\n  charset p1 = 1-60;\n  charset p2 = 61-120;\n  charpartition mine = %s:p1, %s:p2;\nend;\n' "$1" "$2" >"$3"
}
charpartition UNREST 12.12 nonrev.nex
charpartition GTR UNREST mixed.nex
printf 'UNREST, p1 = 1-60\n12.12, p2 = 61-120\n' >nonrev.part
awk 'NR == 1 { print $1, 60; next } NF { print $1, substr($2, 1, 60) }' tiny.phy >p1.phy
awk 'NR == 1 { print $1, 60; next } NF { print $1, substr($2, 61, 60) }' tiny.phy >p2.phy

lh() { sed -n 's/^Log-likelihood of the tree: \([-0-9.]*\).*/\1/p' "$1.morvane"; }
close() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; exit !(a != "" && b != "" && d <= t && d >= -t) }'; }
# the top of a rooted Newick tree has two children: one comma outside the inner brackets
top_commas() { awk '{ depth = 0; n = 0; for (i = 1; i <= length($0); i++) { c = substr($0, i, 1);
  if (c == "(") depth++; else if (c == ")") depth--; else if (c == "," && depth == 1) n++ } print n; exit }' "$1"; }

for mode in p q Q S; do
  for part in nonrev.nex mixed.nex; do
    run "$MORVANE" -s tiny.phy -$mode $part -seed 1 -nt 1 -pre $mode.$part
    expect_rc 0 "-$mode $part"
    expect_file $mode.$part.treefile
  done
  # every partition tree shares the whole tree's root (with -S each its own)
  [ "$(top_commas $mode.nonrev.nex.treefile)" = 1 ] || fail "-$mode: tree not rooted: $(cat $mode.nonrev.nex.treefile)"
done
printf '#nexus\nbegin sets;\n  charset p1 = 1-60;\n  charset p2 = 61-120;\nend;\n' >plain.nex
run "$MORVANE" -s tiny.phy -p nonrev.part -seed 1 -nt 1 -pre part
expect_rc 0 "-p nonrev.part"
run "$MORVANE" -s tiny.phy -m UNREST -q plain.nex -seed 1 -nt 1 -pre all
expect_rc 0 "-m UNREST -q"

# separate lengths on a fixed rooted tree: each partition as when analysed alone
run "$MORVANE" -s tiny.phy -Q mixed.nex -te rooted.tre -n 0 -seed 1 -nt 1 -pre fixed
expect_rc 0 "-Q mixed.nex -te rooted.tre"
run "$MORVANE" -s p1.phy -m GTR -te rooted.tre -n 0 -seed 1 -nt 1 -pre alone1
run "$MORVANE" -s p2.phy -m UNREST -te rooted.tre -n 0 -seed 1 -nt 1 -pre alone2
sum=$(awk -v a="$(lh alone1)" -v b="$(lh alone2)" 'BEGIN { printf "%.4f", a + b }')
close "$(lh fixed)" "$sum" 0.01 || fail "-Q on a rooted tree: $(lh fixed), the partitions alone $sum"

# partition merging after a non-reversible fast tree, which leaves the whole tree rooted: the
# merged partitions are rebuilt from it, and its root leaf is no taxon of the merged alignment.
# The merged partition scores as the whole alignment under its model on the same tree: the
# model as the run wrote it, with its fitted values (on an alignment this small a fit from the
# default start may stop at another optimum of the same model).
for mode in p q Q; do
  run "$MORVANE" -s tiny.phy -$mode plain.nex -m TESTMERGE --nonrev-model -mset UNREST -seed 1 -nt 1 -pre merge.$mode
  expect_rc 0 "-$mode -m TESTMERGE --nonrev-model"
  model=$(sed -n 's/^ *\(UNREST[^:]*\): p1_p2;$/\1/p' merge.$mode.best_scheme.nex)
  [ -n "$model" ] || fail "-$mode: not one merged non-reversible partition: $(cat merge.$mode.best_scheme.nex)"
  [ "$(top_commas merge.$mode.treefile)" = 1 ] || fail "-$mode merged: tree not rooted: $(cat merge.$mode.treefile)"
  fitted=$(sed -n 's/^ *\(UNREST[^:]*\): p1_p2[{;].*$/\1/p' merge.$mode.best_model.nex)
  [ -n "$fitted" ] || fail "-$mode: no fitted merged model in $(cat merge.$mode.best_model.nex)"
  run "$MORVANE" -s tiny.phy -m "$fitted" -te merge.$mode.treefile -n 0 -seed 1 -nt 1 -pre merged.$mode
  close "$(lh merge.$mode)" "$(lh merged.$mode)" 0.01 ||
    fail "-$mode merged into $model: $(lh merge.$mode), the alignment alone $(lh merged.$mode)"
done
# a reversible model chosen for the merged partition unroots the tree again
run "$MORVANE" -s tiny.phy -q plain.nex -m TESTMERGE --nonrev-model -mset GTR -seed 1 -nt 1 -pre merge.rev
expect_rc 0 "-q -m TESTMERGE --nonrev-model -mset GTR"
[ "$(top_commas merge.rev.treefile)" = 2 ] || fail "-q merged into GTR: tree rooted: $(cat merge.rev.treefile)"

# model selection with separate topologies fits a reversible fast tree first; a partition tree
# rooted for a non-reversible model restores that unrooted tree rooted again
run "$MORVANE" -s tiny.phy -S plain.nex -m TEST --nonrev-model -seed 1 -nt 1 -pre select
expect_rc 0 "-S -m TEST --nonrev-model"
expect_file select.treefile
finish
