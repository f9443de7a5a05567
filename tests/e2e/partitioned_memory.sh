# Memory-saving mode (-mem) with partition models: shared lengths (-q, -p) and separate lengths
# (-Q) find the same tree with the same log-likelihood as with every vector held, on the finch
# loci and on the primates split in two partitions, one of which lacks two taxa (its tree is
# then rooted elsewhere than the whole tree), with one-branch and five-branch NNI evaluation.
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/mb_finch.phy" finch.phy
cp "$MORVANE_TEST_DATA/mb_finch.part" finch.part
# Tarsius_syrichta (the first taxon, where trees are rooted) and Lemur_catta are all gaps in the
# second partition
awk 'NR == 1 { print; next }
     NR <= 3 { gaps = sprintf("%498s", ""); gsub(/ /, "-", gaps); print $1, substr($2, 1, 400) gaps; next }
     { print }' "$MORVANE_TEST_DATA/mb_primates.phy" > prim.phy
printf '#nexus\nbegin sets;\n  charset first = 1-400;\n  charset second = 401-898;\nend;\n' > two.nex

best_score() { sed -n 's/^BEST SCORE FOUND : //p' "$1.log"; }
report_lh() { sed -n 's/^Log-likelihood of the tree: \([-0-9.]*\).*/\1/p' "$1.morvane"; }

for data in finch prim; do
  if [ $data = finch ]; then parts=finch.part; else parts=two.nex; fi
  for mode in q p Q; do
    for nni in "" -nni5; do
      name=$data.$mode$nni
      run "$MORVANE" -s $data.phy -$mode $parts -m HKY+G4 $nni -seed 1 -nt 1 -pre $name.all
      expect_rc 0 "$name with every vector"
      # -mem 0: as few vectors as a traversal needs
      run "$MORVANE" -s $data.phy -$mode $parts -m HKY+G4 $nni -mem 0 -seed 1 -nt 1 -pre $name.mem
      expect_rc 0 "$name with -mem"
      cmp -s $name.all.treefile $name.mem.treefile ||
        fail "$name: -mem tree $(cat $name.mem.treefile 2>/dev/null) against $(cat $name.all.treefile 2>/dev/null)"
      [ -n "$(best_score $name.all)" ] && [ "$(best_score $name.mem)" = "$(best_score $name.all)" ] ||
        fail "$name: -mem best score $(best_score $name.mem) against $(best_score $name.all)"
      [ -n "$(report_lh $name.all)" ] && [ "$(report_lh $name.mem)" = "$(report_lh $name.all)" ] ||
        fail "$name: -mem log-likelihood $(report_lh $name.mem) against $(report_lh $name.all)"
    done
  done
done

finish
