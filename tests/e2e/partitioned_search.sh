# A search with separate branch lengths per partition (-Q) on the finch loci: the report, the
# partition trees, the fitted partition models (which read back as a partition file and score
# the found tree as the search did), the branch table, the same files at two threads, and a
# run killed (SIGKILL) and resumed that ends with the uninterrupted tree.
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/mb_finch.phy" finch.phy
cp "$MORVANE_TEST_DATA/mb_finch.part" finch.part
COMMON="-s finch.phy -Q finch.part -m GTR+F+G4 -seed 1 -cptime 0"

best_score() { sed -n 's/^BEST SCORE FOUND : //p' "$1.log"; }

run "$MORVANE" $COMMON -nt 1 --write-branches -pre q
expect_rc 0 "-Q search"
for suffix in treefile parttrees best_model.nex branches.csv morvane; do expect_file "q.$suffix"; done
[ "$(grep -c ';' q.parttrees)" -eq 30 ] || fail "q.parttrees: $(grep -c ';' q.parttrees) trees, expected 30"
expect_in_file q.morvane "Input data: 4 taxa with 30 partitions and 16119 total sites"
expect_in_file q.morvane "Edge-unlinked partition model with separate substitution models and separate rates across sites"
expect_in_file q.morvane "Mixture-based log-likelihood of the tree: "
expect_in_file q.best_model.nex "  charset locus097 = DNA, 1-473;"
expect_in_file q.best_model.nex "  charpartition mymodels ="
[ "$(head -1 q.branches.csv | tr ',' '\n' | wc -l)" -eq 33 ] || fail "q.branches.csv header: $(head -1 q.branches.csv)"

# every partition tree has the four taxa and is not stuck at zero lengths: each fit is the
# fit of its partition alone, so the fitted models score the found tree as the search did
run "$MORVANE" -s finch.phy -Q q.best_model.nex -te q.treefile -seed 1 -nt 1 -pre back
expect_rc 0 "-Q with the written partition file"
awk -v a="$(best_score q)" -v b="$(best_score back)" 'BEGIN { d = a - b; exit !(d < 0.05 && d > -0.05) }' ||
  fail "search $(best_score q) against its models read back $(best_score back)"

run "$MORVANE" $COMMON -nt "$(threads_at_most 2)" -pre t2
expect_rc 0 "-Q at two threads"
cmp -s q.treefile t2.treefile || fail "treefile differs at two threads"
cmp -s q.parttrees t2.parttrees || fail "parttrees differ at two threads"

# killed at a few moments and resumed each time: the uninterrupted tree and partition trees
rm -f k.*
for delay in 0.3 0.6; do
  "$MORVANE" $COMMON -nt 1 -pre k >>k.console 2>&1 &
  pid=$!
  sleep "$delay"
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
done
run "$MORVANE" $COMMON -nt 1 -pre k
if [ "$RC" -eq 2 ] && grep -qF "indicates that a previous run successfully finished" <<<"$ERR"; then RC=0; fi
expect_rc 0 "-Q resumed"
cmp -s q.treefile k.treefile || fail "resumed treefile differs"
cmp -s q.parttrees k.parttrees || fail "resumed parttrees differ"

# a sequence identical to another is set aside in every partition and comes back in the tree
# (a first copy is kept, a second one set aside)
{ sed -n '1s/^12 /14 /p' "$MORVANE_TEST_DATA/mb_primates.phy"
  sed -n '2,$p' "$MORVANE_TEST_DATA/mb_primates.phy"
  sed -n '2s/^Tarsius_syrichta /Tarsius_twin     /p' "$MORVANE_TEST_DATA/mb_primates.phy"
  sed -n '2s/^Tarsius_syrichta /Tarsius_twin2    /p' "$MORVANE_TEST_DATA/mb_primates.phy"; } > twin.phy
printf 'DNA, first = 1-400\nDNA, second = 401-898\n' > twin.part
run "$MORVANE" -s twin.phy -Q twin.part -m HKY+G4 -seed 1 -nt 1 -pre twin
expect_rc 0 "-Q with an identical sequence"
expect_out "NOTE: Tarsius_twin2 (identical to Tarsius_syrichta) is ignored but added at the end"
expect_in_file twin.treefile "Tarsius_twin2"
[ "$(grep -c ';' twin.parttrees)" -eq 2 ] || fail "twin.parttrees: $(cat twin.parttrees)"

# the terrace of the final tree: all four finch taxa are in every locus, so no terrace; with
# four primates missing from the first partition and four others from the second, the report gives the terrace's size and
# the listing exists exactly when the size is not 1
run "$MORVANE" $COMMON -nt 1 -te q.treefile --terrace_tcount -pre tq
expect_rc 0 "-Q with --terrace_tcount"
expect_in_file tq.morvane "TERRACE ANALYSIS"
expect_in_file tq.morvane "The tree does not lie on a terrace."
[ ! -e tq.terrace ] || fail "tq.terrace written for a tree on no terrace"
awk 'function gaps(n,  s) { s = ""; while (n-- > 0) s = s "-"; return s }
     NR == 1 { print; next }
     NR <= 5 { print $1, gaps(400) substr($2, 401); next }
     NR <= 9 { print $1, substr($2, 1, 400) gaps(length($2) - 400); next }
     { print }' "$MORVANE_TEST_DATA/mb_primates.phy" > holes.phy
run "$MORVANE" -s holes.phy -Q twin.part -m HKY+G4 -seed 1 -nt 1 --terrace_tcount -pre holes
expect_rc 0 "-Q with --terrace_tcount and absent taxa"
expect_in_file holes.morvane "TERRACE ANALYSIS"
size=$(sed -n 's/^The tree lies on a terrace of size //p' holes.morvane)
[ -n "$size" ] && [ "$size" -gt 1 ] || fail "holes: no terrace size in the report: $(grep -A4 'TERRACE ANALYSIS' holes.morvane)"
expect_file holes.terrace
expect_in_file holes.morvane "Terrace trees written (in compressed Newick format) to holes.terrace"

finish
