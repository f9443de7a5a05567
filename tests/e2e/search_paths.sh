# Whole searches through the binary on a small simulated set (16 taxa x 500 sites, GTR+G4):
# the distance-tree and random start trees, the distinct and intermediate tree files (-wdt,
# -wt, -wtc, -wt2, -wt3) checked tree by tree, the improvement lines, the stop after the last
# improvement, the layout of the result tree, and five seeds that end at the same optimum (also
# on two real alignments).
source "$MORVANE_E2E_LIB"
CHECK="python3 $(dirname "$MORVANE_E2E_LIB")/../tools/tree_check.py"
cp "$MORVANE_TEST_DATA/sim_gtr16.phy" sim.phy
NTAXA=16
NSITES=500

# number of non-empty lines of a file
lines() { grep -c . "$1" 2>/dev/null || echo 0; }

# ---- the distance tree as the only start tree
run "$MORVANE" -s sim.phy -m HKY+G4 -t BIONJ -wit -nt 1 -seed 3 -pre bionj
expect_rc 0 "-t BIONJ"
# the pool holds the distance tree and the one rebuilt from likelihood distances
expect_out "Log-likelihood of BIONJ tree: "
expect_out "Do NNI search on 2 best initial trees"
grep -qF "INITIALIZING CANDIDATE TREE SET" <<<"$OUT" && fail "-t BIONJ: a candidate set was initialised from one tree"
grep -qF "Generating " <<<"$OUT" && fail "-t BIONJ: further start trees were generated"
[ "$($CHECK trees bionj.init_tree $NTAXA)" = 1 ] || fail "-t BIONJ: .init_tree is not one tree of $NTAXA taxa"

# ---- random start trees: 99 further trees, and the same run from the same seed
for rep in 1 2; do
  run "$MORVANE" -s sim.phy -m HKY+G4 -t RANDOM -wit -nt 1 -seed 11 -pre random$rep
  expect_rc 0 "-t RANDOM"
  expect_out "Generating 99 random trees... "
  expect_out "Do NNI search on 20 best initial trees"
done
cmp -s random1.init_tree random2.init_tree || fail "-t RANDOM: the initial tree differs between runs of one seed"
cmp -s random1.treefile random2.treefile || fail "-t RANDOM: the result differs between runs of one seed"

# ---- a default run: improvement lines, the stop rule and the result tree
run "$MORVANE" -s sim.phy -m HKY+G4 -nt 1 -seed 5 -pre plain
expect_rc 0 "default search"
printf '%s\n' "$OUT" >plain.console
better=$(grep -E '^BETTER TREE FOUND at iteration [0-9]+: -[0-9.]+$' plain.console)
[ -n "$better" ] || fail "no 'BETTER TREE FOUND at iteration ' line"
# iterations and scores both strictly increase
awk -F'[ :]+' '{ it = $6; sc = $7 } NR > 1 && (it <= last_it || sc <= last_sc) { bad = 1 }
  { last_it = it; last_sc = sc } END { exit bad }' <<<"$better" ||
  fail "improvement lines do not increase: $better"
last_it=$(tail -1 <<<"$better" | sed -E 's/^BETTER TREE FOUND at iteration ([0-9]+):.*/\1/')
last_score=$(tail -1 <<<"$better" | sed -E 's/.*: //')
done_it=$(sed -nE 's/^TREE SEARCH COMPLETED AFTER ([0-9]+) ITERATIONS \/ Time: .*/\1/p' plain.console)
[ -n "$done_it" ] || fail "no 'TREE SEARCH COMPLETED AFTER ' line"
# the default rule stops 101 iterations after the last improvement
[ "${done_it:-0}" = "$((last_it + 101))" ] ||
  fail "search stopped after $done_it iterations, last improvement at $last_it"
# the final model fit only climbs from the best tree of the search
best=$(sed -nE 's/^BEST SCORE FOUND : (-[0-9.]+)$/\1/p' plain.console)
awk -v a="$best" -v b="$last_score" 'BEGIN { d = a - b; exit !(d > -0.001 && d < 1) }' ||
  fail "best score $best is not at or just above the last improvement $last_score"

# .treefile: one Newick line, every taxon once, rooted at the first sequence, fixed-point
# lengths with 10 decimals
[ "$(wc -l <plain.treefile)" = 1 ] || fail ".treefile is not one line"
[ "$(tail -c 1 plain.treefile | od -An -c | tr -d ' ')" = '\n' ] || fail ".treefile does not end with a line end"
grep -qE '\);$' plain.treefile || fail ".treefile does not end with ');'"
[ "$($CHECK trees plain.treefile $NTAXA)" = 1 ] || fail ".treefile does not hold one tree of $NTAXA taxa"
grep -qE '^\(T1:' plain.treefile || fail ".treefile is not rooted at T1: $(head -c 80 plain.treefile)"
lengths=$(grep -oE ':[^,()]*' plain.treefile)
[ "$(grep -cE '^:[0-9]+\.[0-9]{10}$' <<<"$lengths")" = "$(grep -c . <<<"$lengths")" ] ||
  fail ".treefile has lengths not written with 10 decimals: $(grep -vE '^:[0-9]+\.[0-9]{10}$' <<<"$lengths" | head -3)"
[ "$(grep -c . <<<"$lengths")" = $((2 * NTAXA - 3)) ] || fail ".treefile has $(grep -c . <<<"$lengths") lengths"

# -wdt: the distinct trees parse, one log-likelihood each, no topology twice; re-scoring them
# leaves the result tree alone
run "$MORVANE" -s sim.phy -m HKY+G4 -wdt -nt 1 -seed 5 -pre plain_wdt
expect_rc 0 "-wdt"
cmp -s plain.treefile plain_wdt.treefile || fail "-wdt changed the result tree: $(head -c 120 plain_wdt.treefile)"
mv plain_wdt.ditrees plain.ditrees
mv plain_wdt.ditrees_lh plain.ditrees_lh
expect_file plain.ditrees
expect_file plain.ditrees_lh
nd=$($CHECK trees plain.ditrees $NTAXA) || fail "plain.ditrees: $nd"
[ "${nd:-0}" -ge 1 ] || fail "plain.ditrees holds no tree"
[ "$(lines plain.ditrees_lh)" = "$nd" ] || fail ".ditrees_lh has $(lines plain.ditrees_lh) lines for $nd trees"
[ "$($CHECK topologies plain.ditrees | sort | uniq -d | wc -l)" = 0 ] || fail ".ditrees repeats a topology"
expect_out "  Distinct intermediate trees:"

# ---- intermediate trees: every tree parses; with likelihoods, one line per tree in .treelh and
# .sitelh, and each tree log-likelihood is the sum of its site log-likelihoods. A short search
# keeps the files small.
SHORT="-ninit 4 -n 4"
run "$MORVANE" -s sim.phy -m HKY+G4 -nt 1 -seed 5 $SHORT -pre short
expect_rc 0 "short search"
run "$MORVANE" -s sim.phy -m HKY+G4 -wt -nt 1 -seed 5 $SHORT -pre wt1
expect_rc 0 "-wt"
nt1=$($CHECK trees wt1.treels $NTAXA) || fail "wt1.treels: $nt1"
[ "${nt1:-0}" -ge 1 ] || fail "-wt wrote no tree"
expect_no_file wt1.treelh
cmp -s wt1.treefile short.treefile || fail "-wt changed the search result"

run "$MORVANE" -s sim.phy -m HKY+G4 -wtc -nt 1 -seed 5 $SHORT -pre wtc
expect_rc 0 "-wtc"
[ "$($CHECK trees wtc.treels $NTAXA)" = "$nt1" ] || fail "-wtc wrote another number of trees than -wt ($nt1)"
[ "$(lines wtc.treelh)" = "$nt1" ] || fail "-wtc: $(lines wtc.treelh) .treelh lines for $nt1 trees"

# site_sums PREFIX: checks .treelh against .sitelh line by line
site_sums() {
  [ "$(lines "$1.treelh")" = "$(lines "$1.sitelh")" ] || fail "$1: .treelh and .sitelh differ in lines"
  awk -v nsites=$NSITES 'NR == FNR { logl[FNR] = $1; next }
    { if ($1 != "Site_Lh" || NF != nsites + 1) { print "line " FNR ": " NF " fields"; bad = 1; exit }
      s = 0; for (i = 2; i <= NF; i++) s += $i
      d = s - logl[FNR]; if (d < 0) d = -d
      if (d > 1e-6 * (-logl[FNR]) + 1e-4) { print "line " FNR ": sum " s " vs " logl[FNR]; bad = 1; exit } }
    END { exit bad }' "$1.treelh" "$1.sitelh" >"$1.sums" || fail "$1: $(cat "$1.sums")"
  # every written tree scores at most the best tree found
  best_here=$(sed -nE 's/^BEST SCORE FOUND : (-[0-9.]+)$/\1/p' <<<"$OUT")
  awk -v best="$best_here" '$1 > best + 0.01 { bad = 1 } END { exit bad }' "$1.treelh" ||
    fail "$1: a written tree scores above the best score $best_here"
}
site_sums wtc

for level in 2 3; do
  run "$MORVANE" -s sim.phy -m HKY+G4 -wt$level -nt 1 -seed 5 $SHORT -pre wt$level
  expect_rc 0 "-wt$level"
  n=$($CHECK trees wt$level.treels $NTAXA) || fail "wt$level.treels: $n"
  [ "${n:-0}" = "$(lines wt$level.treelh)" ] || fail "-wt$level: $n trees, $(lines wt$level.treelh) .treelh lines"
  # the NNI neighbours of the written trees are written beside them
  [ "${n:-0}" -gt "$nt1" ] || fail "-wt$level wrote $n trees, no more than -wt ($nt1)"
  site_sums wt$level
  expect_out "  All intermediate trees:"
done

# ---- five seeds end at the same best log-likelihood, on the simulated set and on two real ones
cp "$MORVANE_TEST_DATA/mb_primates.phy" primates.phy
cp "$MORVANE_TEST_DATA/puzzle_globin.phy" globin.phy
for set in "sim.phy HKY+G4" "primates.phy HKY+G4" "globin.phy LG+G4"; do
  read -r aln model <<<"$set"
  scores=""
  for seed in 1 2 3 4 5; do
    run "$MORVANE" -s "$aln" -m "$model" -nt 1 -seed $seed -pre "seeds_${aln%.phy}_$seed"
    expect_rc 0 "$aln, seed $seed"
    scores="$scores $(sed -nE 's/^BEST SCORE FOUND : (-[0-9.]+)$/\1/p' <<<"$OUT")"
  done
  awk -v s="$scores" 'BEGIN { n = split(s, v, " "); lo = v[1]; hi = v[1]
    for (i = 2; i <= n; i++) { if (v[i] < lo) lo = v[i]; if (v[i] > hi) hi = v[i] }
    exit !(n == 5 && hi - lo <= 0.01) }' || fail "$aln: five seeds end at different optima:$scores"
done
finish
