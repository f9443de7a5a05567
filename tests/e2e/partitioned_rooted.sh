# Rooted user trees in partitioned analyses: the partition models make the partition trees
# unrooted, and the whole tree must follow them. Every mode scores and optimises a rooted tree
# as it does the same tree unrooted, also where a partition lacks a taxon next to the root.
source "$MORVANE_E2E_LIB"
rooted_primate_partitions
cp "$MORVANE_TEST_DATA/primates.tre" unrooted.nwk

report_lh() { sed -n 's/^Log-likelihood of the tree: \([-0-9.]*\).*/\1/p' "$1.morvane"; }
close() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; exit !(a != "" && b != "" && d <= t && d >= -t) }'; }

for data in prim gap; do
  for mode in q p Q; do
    for tree in rooted unrooted; do
      run "$MORVANE" -s $data.phy -$mode two.nex -m JC -te $tree.nwk -blfix -nt 1 -pre fix.$data.$mode.$tree
      expect_rc 0 "-$mode -te $tree.nwk -blfix on $data"
      run "$MORVANE" -s $data.phy -$mode two.nex -m JC -te $tree.nwk -nt 1 -pre opt.$data.$mode.$tree
      expect_rc 0 "-$mode -te $tree.nwk on $data"
    done
    a=$(report_lh fix.$data.$mode.rooted) b=$(report_lh fix.$data.$mode.unrooted)
    [ -n "$a" ] && [ "$a" = "$b" ] || fail "-$mode $data fixed lengths: rooted $a, unrooted $b"
    a=$(report_lh opt.$data.$mode.rooted) b=$(report_lh opt.$data.$mode.unrooted)
    close "$a" "$b" 0.001 || fail "-$mode $data optimised: rooted $a, unrooted $b"
    expect_file opt.$data.$mode.rooted.treefile
  done
done

# a search from a rooted start tree, and separate topologies from two rooted trees
for mode in q p Q; do
  run "$MORVANE" -s gap.phy -$mode two.nex -m JC -t rooted.nwk -seed 1 -nt 1 -pre search.$mode
  expect_rc 0 "-$mode -t rooted.nwk"
  expect_file search.$mode.treefile
done
cat rooted.nwk rooted.nwk > rooted2.nwk
cat unrooted.nwk unrooted.nwk > unrooted2.nwk
for tree in rooted2 unrooted2; do
  run "$MORVANE" -s prim.phy -S two.nex -m JC -te $tree.nwk -seed 1 -nt 1 -pre sep.$tree
  expect_rc 0 "-S -te $tree.nwk"
done
a=$(report_lh sep.rooted2) b=$(report_lh sep.unrooted2)
close "$a" "$b" 0.001 || fail "-S optimised: rooted $a, unrooted $b"

# a resumed run restores the rooted start tree it stored before the model made it unrooted
# (it crashed on the tree's storage): the finished checkpoint marked unfinished resumes as the
# same run from the unrooted tree does, unpartitioned and in every mode
for mode in none q p Q; do
  part=(-$mode two.nex)
  [ $mode = none ] && part=()
  for tree in rooted unrooted; do
    run "$MORVANE" -s gap.phy "${part[@]}" -m HKY+G4 -t $tree.nwk -seed 1 -nt 1 -cptime 0 -pre res.$mode.$tree
    expect_rc 0 "-$mode search from $tree.nwk"
    zcat res.$mode.$tree.ckp.gz | sed 's/^finished: true/finished: false/' | gzip >again.gz
    mv again.gz res.$mode.$tree.ckp.gz
    run "$MORVANE" -s gap.phy "${part[@]}" -m HKY+G4 -t $tree.nwk -seed 1 -nt 1 -cptime 0 -pre res.$mode.$tree
    expect_rc 0 "-$mode resumed from $tree.nwk"
  done
  # separate lengths are optimised in another order from the rooted tree (last digits differ)
  if [ $mode = Q ]; then
    close "$(report_lh res.Q.rooted)" "$(report_lh res.Q.unrooted)" 0.001 ||
      fail "-Q resumed: rooted $(report_lh res.Q.rooted), unrooted $(report_lh res.Q.unrooted)"
  else
    cmp -s res.$mode.rooted.treefile res.$mode.unrooted.treefile ||
      fail "-$mode resumed from the rooted tree to another tree than from the unrooted one"
  fi
done

finish
