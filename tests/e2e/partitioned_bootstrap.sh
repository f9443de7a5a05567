# Supports of partitioned searches: the ultrafast bootstrap (-B) with separate (-Q) and
# shared (-q, -p) lengths, resampling sites, whole partitions (-bsam GENE) or both (GENESITE),
# the branch tests (-alrt, -abayes) and the standard bootstrap (-b).
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/mb_primates.phy" prim.phy
cp "$MORVANE_TEST_DATA/mb_finch.phy" finch.phy
cp "$MORVANE_TEST_DATA/mb_finch.part" finch.part
printf '#nexus\nbegin sets;\n  charset all = 1-898;\nend;\n' > one.nex

# the supports of a tree in newick order
supports() { grep -o ')[0-9][0-9]*:' "$1" | tr -d '):'; }

# one partition holding every site is the unpartitioned analysis: the same tree with the same
# supports, up to the differences of two searches
run "$MORVANE" -s prim.phy -m HKY+G4 -B 1000 -seed 1 -nt 1 -pre plain
expect_rc 0 "unpartitioned -B"
for mode in Q q p; do
  run "$MORVANE" -s prim.phy -$mode one.nex -m HKY+G4 -B 1000 -seed 1 -nt 1 -pre one$mode
  expect_rc 0 "-$mode -B with one partition"
  expect_file one$mode.contree
  expect_file one$mode.splits.nex
  [ "$(supports one$mode.treefile | wc -l)" -eq 9 ] || fail "one$mode.treefile: $(cat one$mode.treefile)"
  paste <(supports plain.treefile) <(supports one$mode.treefile) |
    awk '{ d = $1 - $2; if (d > 3 || d < -3) bad = 1 } END { exit bad }' ||
    fail "-$mode supports $(supports one$mode.treefile | tr '\n' ' ') against $(supports plain.treefile | tr '\n' ' ')"
done

# --bnni refines the Coravel trees of partitioned searches as well, with five-branch NNI where
# lengths are shared; one partition holding every site gives the unpartitioned supports
run "$MORVANE" -s prim.phy -m JC -B 1000 --bnni -seed 1 -nt 1 -pre bnni
expect_rc 0 "unpartitioned --bnni"
for mode in Q p; do
  run "$MORVANE" -s prim.phy -$mode one.nex -m JC -B 1000 --bnni -seed 1 -nt 1 -pre bnni$mode
  expect_rc 0 "-$mode --bnni with one partition"
  [ $mode = Q ] && expect_out "Refining coravel trees with NNI 1 branch..." ||
    expect_out "Refining coravel trees with NNI 5 branches..."
  grep -qE "^Total [1-9][0-9]* coravel trees refined$" <<<"$OUT" || fail "-$mode refined no Coravel tree"
  [ "$(supports bnni$mode.treefile | wc -l)" -eq 9 ] || fail "bnni$mode.treefile: $(cat bnni$mode.treefile)"
  paste <(supports bnni.treefile) <(supports bnni$mode.treefile) |
    awk '{ d = $1 - $2; if (d > 3 || d < -3) bad = 1 } END { exit bad }' ||
    fail "-$mode --bnni supports $(supports bnni$mode.treefile | tr '\n' ' ') against $(supports bnni.treefile | tr '\n' ' ')"
done

# the branch tests of a separate-length search: one partition again gives the unpartitioned
# values; with taxa absent from the partitions the tests run as well
labels() { grep -o ')[0-9.]*/[0-9.]*:' "$1" | tr -d '):' | tr '/' ' '; }
run "$MORVANE" -s prim.phy -m HKY+G4 -alrt 1000 -abayes -seed 1 -nt 1 -pre tests
expect_rc 0 "unpartitioned -alrt -abayes"
run "$MORVANE" -s prim.phy -Q one.nex -m HKY+G4 -alrt 1000 -abayes -seed 1 -nt 1 -pre testsQ
expect_rc 0 "-Q -alrt -abayes"
[ "$(labels testsQ.treefile | wc -l)" -eq 9 ] || fail "testsQ.treefile: $(cat testsQ.treefile)"
paste <(labels tests.treefile) <(labels testsQ.treefile) |
  awk '{ a = $1 - $3; b = $2 - $4; if (a > 1.5 || a < -1.5 || b > 0.01 || b < -0.01) bad = 1 } END { exit bad }' ||
  fail "-Q branch tests $(labels testsQ.treefile | tr '\n' ' ') against $(labels tests.treefile | tr '\n' ' ')"
awk 'function gaps(n,  s) { s = ""; while (n-- > 0) s = s "-"; return s }
     NR == 1 { print; next }
     NR <= 5 { print $1, gaps(400) substr($2, 401); next }
     NR <= 9 { print $1, substr($2, 1, 400) gaps(length($2) - 400); next }
     { print }' prim.phy > holes.phy
printf 'DNA, first = 1-400\nDNA, second = 401-898\n' > two.part
run "$MORVANE" -s holes.phy -Q two.part -m HKY+G4 -alrt 1000 -abayes -seed 1 -nt 1 -pre holes
expect_rc 0 "-Q -alrt -abayes with absent taxa"
[ "$(labels holes.treefile | wc -l)" -eq 9 ] || fail "holes.treefile: $(cat holes.treefile)"

# many partitions, each way of resampling
for args in "-Q finch.part" "-q finch.part" "-p finch.part" "-p finch.part -bsam GENE" "-p finch.part -bsam GENESITE"; do
  run "$MORVANE" -s finch.phy $args -m GTR+F+G4 -B 1000 -seed 1 -nt 1 -pre ufb
  expect_rc 0 "$args -B"
  expect_out "Bootstrap correlation coefficient of split occurrence frequencies"
  [ "$(supports ufb.treefile | wc -l)" -eq 1 ] || fail "$args: $(cat ufb.treefile 2>/dev/null)"
  [ "$args" = "-p finch.part -bsam GENE" ] && cp ufb.treefile gene.treefile
  [ "$args" = "-p finch.part" ] && cp ufb.treefile sites.treefile
  rm -f ufb.*
done
# the pattern counts of -B (no -wba) read any setting beginning with GENE as GENE: the same
# replicates, so the same supports, which resampling sites does not give
cmp -s gene.treefile sites.treefile && fail "-bsam GENE gives the supports of resampled sites"
run "$MORVANE" -s finch.phy -p finch.part -m GTR+F+G4 -B 1000 -bsam GENEX -seed 1 -nt 1 -pre genex
expect_rc 0 "-p -B -bsam GENEX"
cmp -s gene.treefile genex.treefile || fail "-bsam GENEX: $(cat genex.treefile) against GENE's $(cat gene.treefile)"

# separate topologies: every partition's bootstrap trees, with lengths for -wbtl only
for output in wbt wbtl; do
  run "$MORVANE" -s prim.phy -S two.part -m HKY -B 1000 -$output -seed 1 -nt 1 -pre sep$output
  expect_rc 0 "-S -B -$output"
  expect_out "Coravel trees printed to sep$output.coravel"
  [ "$(grep -c ';' sep$output.coravel)" -eq 2000 ] || fail "sep$output.coravel: $(grep -c ';' sep$output.coravel) trees"
  with=$(grep -c ':' sep$output.coravel)
  [ $output = wbtl ] && [ "$with" -ne 2000 ] && fail "-S -wbtl: $with of 2000 trees carry branch lengths"
  [ $output = wbt ] && [ "$with" -ne 0 ] && fail "-S -wbt: $with trees carry branch lengths"
done

# the standard bootstrap: each replicate is a partitioned analysis of the same kind; a -q
# replicate keeps its rates fixed
for mode in Q q p; do
  run "$MORVANE" -s finch.phy -$mode finch.part -m GTR+F+G4 -b 2 -seed 1 -nt 1 -pre b$mode
  expect_rc 0 "-$mode -b 2"
  [ "$(grep -c ';' b$mode.boottrees)" -eq 2 ] || fail "b$mode.boottrees: $(cat b$mode.boottrees 2>/dev/null)"
  expect_file b$mode.contree
done
grep -q "Partition-specific rates" bq.log && fail "a -q replicate estimated partition rates"
grep -q "Partition-specific rates" bp.log || fail "-p replicates report no partition rates"

finish
