# Partitioned searches with shared branch lengths (-q: equal, -p: scaled per partition) and with
# a separate topology per partition (-S): scores against plain runs of the same data, the
# report, the fitted partition file read back, the same files at two threads, and runs killed
# (SIGKILL) and resumed that end with the uninterrupted trees.
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/mb_primates.phy" prim.phy
cp "$MORVANE_TEST_DATA/primates.tre" start.tre
cp "$MORVANE_TEST_DATA/mb_finch.phy" finch.phy
cp "$MORVANE_TEST_DATA/mb_finch.part" finch.part
printf '#nexus\nbegin sets;\n  charset first = 1-400;\n  charset second = 401-898;\nend;\n' > two.nex
# each partition as an alignment of its own
awk 'NR == 1 { print $1, 400; next } { print $1, substr($2, 1, 400) }' prim.phy > first.phy
awk 'NR == 1 { print $1, 498; next } { print $1, substr($2, 401) }' prim.phy > second.phy

report_lh() { sed -n 's/^Log-likelihood of the tree: \([-0-9.]*\).*/\1/p' "$1.morvane"; }
best_score() { sed -n 's/^BEST SCORE FOUND : //p' "$1.log"; }
# close A B TOL: |A - B| <= TOL
close() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; exit !(a != "" && b != "" && d <= t && d >= -t) }'; }

# equal shared lengths, every taxon in both partitions, one model without free parameters: the
# score of the unpartitioned alignment on the same tree
run "$MORVANE" -s prim.phy -q two.nex -m JC -te start.tre -blfix -nt 1 -pre qfix
expect_rc 0 "-q on a fixed tree"
run "$MORVANE" -s prim.phy -m JC -te start.tre -blfix -nt 1 -pre plain
expect_rc 0 "unpartitioned on a fixed tree"
[ -n "$(report_lh qfix)" ] && [ "$(report_lh qfix)" = "$(report_lh plain)" ] ||
  fail "-q $(report_lh qfix) against the concatenation $(report_lh plain)"

# searches on the finch loci
for mode in q p; do
  run "$MORVANE" -s finch.phy -$mode finch.part -m GTR+F+G4 -seed 1 -cptime 0 -nt 1 -pre $mode
  expect_rc 0 "-$mode search"
  for suffix in treefile best_model.nex morvane; do expect_file "$mode.$suffix"; done
  expect_no_file "$mode.parttrees"
  [ "$(grep -c ';' $mode.treefile)" -eq 1 ] || fail "$mode.treefile: $(cat $mode.treefile)"
  expect_in_file $mode.best_model.nex "  charset locus097 = DNA, 1-473;"
done
expect_in_file q.morvane "Edge-linked-equal partition model with separate substitution models and separate rates across sites"
expect_in_file p.morvane "Edge-linked-proportional partition model with separate substitution models and separate rates across sites"
expect_out "Partition-specific rates: "
# -q keeps every rate at 1; -p estimates them with a site-weighted mean of 1
speeds() { awk '/^  ID  Model +Speed/ { on = 1; next } on && NF == 0 { exit } on { print $3 }' "$1.morvane"; }
[ "$(speeds q | sort -u)" = "1.0000" ] || fail "-q speeds: $(speeds q | tr '\n' ' ')"
sites=$(awk '/^  ID\tType/ { on = 1; next } on && NF == 0 { exit } on { print $4 }' p.morvane)
mean=$(paste <(echo "$sites") <(speeds p) | awk '{ s += $1 * $2; n += $1 } END { if (n) printf "%.6f", s / n }')
close "$mean" 1 0.001 || fail "-p site-weighted mean speed $mean"
[ "$(speeds p | sort -u | wc -l)" -gt 1 ] || fail "-p speeds all alike: $(speeds p | tr '\n' ' ')"
# the fitted partition file scores the found tree as the search did (its tree lengths give the
# starting rates)
run "$MORVANE" -s finch.phy -p p.best_model.nex -te p.treefile -seed 1 -nt 1 -pre backp
expect_rc 0 "-p with the written partition file"
close "$(best_score p)" "$(best_score backp)" 0.05 ||
  fail "-p search $(best_score p) against its models read back $(best_score backp)"
# read back with -q, the lengths in braces are the fixed partition rates and the models' values
# are fixed: the written tree and file give back the reported fit, to the six digits of the
# values written (the finch loci of three taxa have shorter partition trees than the others)
for mode in q p; do
  run "$MORVANE" -s finch.phy -q $mode.best_model.nex -te $mode.treefile -blfix -nt 1 -pre fixed$mode
  expect_rc 0 "-$mode result rescored"
  close "$(report_lh $mode)" "$(report_lh fixed$mode)" 0.002 ||
    fail "-$mode reported $(report_lh $mode), its written tree and models rescore $(report_lh fixed$mode)"
done

# a topology per partition: one tree per line; the total is the sum of each partition's tree
# scored alone
run "$MORVANE" -s prim.phy -S two.nex -m JC -wpl -seed 1 -nt 1 -pre sep
expect_rc 0 "-S search"
expect_out "SEPARATE TREE SEARCH FOR PARTITIONS"
grep -q "^Partition second / Iterations: [0-9]* / LogL: -[0-9]" sep.log || fail "sep.log lacks the progress of partition second"
expect_file sep.parstree
[ "$(grep -c ';' sep.treefile)" -eq 2 ] || fail "sep.treefile: $(cat sep.treefile)"
[ "$(grep -c ';' sep.parstree)" -eq 2 ] || fail "sep.parstree: $(cat sep.parstree)"
expect_in_file sep.morvane "Topology-unlinked partition model with separate substitution models and separate rates across sites"
expect_in_file sep.morvane "Tree topologies are unlinked across partitions, thus no drawing will be displayed here"
total=0
for i in 1 2; do
  name=$([ $i -eq 1 ] && echo first || echo second)
  sed -n "${i}p" sep.treefile > tree$i.nwk
  run "$MORVANE" -s $name.phy -m JC -te tree$i.nwk -blfix -nt 1 -pre alone$i
  expect_rc 0 "partition $name alone"
  total=$(awk -v a="$total" -v b="$(report_lh alone$i)" 'BEGIN { printf "%.4f", a + b }')
  # the partition log-likelihoods, six significant digits
  close "$(awk -v f=$((i + 1)) 'NR == 2 { print $f }' sep.partlh)" "$(report_lh alone$i)" 0.01 ||
    fail "sep.partlh field $i: $(cat sep.partlh) against $(report_lh alone$i)"
done
[ "$(head -1 sep.partlh)" = "1 2" ] || fail "sep.partlh header: $(head -1 sep.partlh)"
close "$(report_lh sep)" "$total" 0.0002 || fail "-S total $(report_lh sep) against the partitions alone $total"

# a partition without informative sites starts from lengths its search can move
run "$MORVANE" -s finch.phy -S finch.part -m GTR+F+G4 -seed 1 -cptime 0 -nt 1 -pre S
expect_rc 0 "-S on the finch loci"
[ "$(grep -c ';' S.treefile)" -eq 30 ] || fail "S.treefile: $(grep -c ';' S.treefile) trees, expected 30"
grep -q '0\.00[1-9]' <(head -1 S.treefile) || fail "locus097 stuck at minimum lengths: $(head -1 S.treefile)"

# the same trees at two threads, over partitions or over sites
for mode in p S; do
  for how in "" --parallel-over-sites; do
    run "$MORVANE" -s finch.phy -$mode finch.part -m GTR+F+G4 -seed 1 -cptime 0 -nt "$(threads_at_most 2)" $how -pre ${mode}2$how
    expect_rc 0 "-$mode at two threads $how"
    cmp -s $mode.treefile ${mode}2$how.treefile || fail "-$mode treefile differs at two threads $how"
  done
done

# taxa missing from partitions: four primates lack the first, four others the second
awk 'function gaps(n,  s) { s = ""; while (n-- > 0) s = s "-"; return s }
     NR == 1 { print; next }
     NR <= 5 { print $1, gaps(400) substr($2, 401); next }
     NR <= 9 { print $1, substr($2, 1, 400) gaps(length($2) - 400); next }
     { print }' prim.phy > holes.phy
for mode in q p S; do
  run "$MORVANE" -s holes.phy -$mode two.nex -m HKY+G4 -seed 1 -nt 1 -pre holes$mode
  expect_rc 0 "-$mode with absent taxa"
done
for mode in q p; do
  [ "$(grep -o '[A-Za-z][A-Za-z_]*:' holes$mode.treefile | wc -l)" -eq 12 ] || fail "holes$mode.treefile: $(cat holes$mode.treefile)"
done
[ "$(awk -F, '{ print NF }' holesS.treefile | tr '\n' ' ')" = "8 8 " ] || fail "holesS.treefile: $(cat holesS.treefile)"
grep -q Tarsius_syrichta <(head -1 holesS.treefile) && fail "holesS: a taxon absent from the first partition is in its tree"
# start trees of the embedded library on the partitions end to end: the same optimum
run "$MORVANE" -s holes.phy -p two.nex -m HKY+G4 -t RANDOM -seed 1 -nt 1 -pre holesR
expect_rc 0 "-p -t RANDOM with absent taxa"
expect_out "Create initial parsimony tree by embedded likelihood library (ELL)..."
close "$(best_score holesR)" "$(best_score holesp)" 0.5 || fail "-t RANDOM $(best_score holesR) against $(best_score holesp)"

# killed at a few moments and resumed each time: the uninterrupted trees
for mode in p S; do
  rm -f k$mode.*
  for delay in 0.2 0.5 0.8; do
    "$MORVANE" -s finch.phy -$mode finch.part -m GTR+F+G4 -seed 1 -cptime 0 -nt 1 -pre k$mode >>k$mode.console 2>&1 &
    pid=$!
    sleep "$delay"
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  run "$MORVANE" -s finch.phy -$mode finch.part -m GTR+F+G4 -seed 1 -cptime 0 -nt 1 -pre k$mode
  if [ "$RC" -eq 2 ] && grep -qF "indicates that a previous run successfully finished" <<<"$ERR"; then RC=0; fi
  expect_rc 0 "-$mode resumed"
  cmp -s $mode.treefile k$mode.treefile || fail "-$mode resumed treefile differs"
done

# per-site files of a partitioned run: partition and site within it; the site log-likelihoods of
# each partition sum to its partition log-likelihood
run "$MORVANE" -s prim.phy -p two.nex -m HKY+G4 -wsr -wslr -wspr -wpl -seed 1 -nt 1 -pre sites
expect_rc 0 "-p -wsr -wslr -wspr -wpl"
[ "$(head -1 sites.siteprob)" = "Set	Site	p1	p2	p3	p4" ] || fail "sites.siteprob header: $(head -1 sites.siteprob)"
awk 'NR > 1 { n[$1]++; s = 0; for (i = 3; i <= NF; i++) s += $i; if (s < 0.9999 || s > 1.0001) bad = 1 }
     END { exit bad || n[1] != 400 || n[2] != 498 }' sites.siteprob || fail "sites.siteprob rows"
expect_in_file sites.rate "#   Part:   Partition ID (1=first, etc)"
[ "$(awk '$1 == 1 && $2 ~ /^[0-9]+$/' sites.rate | wc -l) $(awk '$1 == 2 && $2 ~ /^[0-9]+$/' sites.rate | wc -l)" = "400 498" ] ||
  fail "sites.rate rows per partition"
expect_in_file sites.sitelh "Part	Site	LnL	LnLW_1	LnLW_2	LnLW_3	LnLW_4"
for i in 1 2; do
  sum=$(awk -v p=$i '$1 == p && $2 ~ /^[0-9]+$/ { s += $3 } END { printf "%.4f", s }' sites.sitelh)
  close "$sum" "$(awk -v f=$((i + 1)) 'NR == 2 { print $f }' sites.partlh)" 0.05 ||
    fail "partition $i: sites sum to $sum, sites.partlh $(cat sites.partlh)"
done

# several independent runs: the report holds the best run's tree
for mode in Q q p; do
  run "$MORVANE" -s prim.phy -$mode two.nex -m HKY+G4 --runs 2 -seed 1 -nt 1 -pre runs$mode
  expect_rc 0 "-$mode --runs 2"
  [ "$(grep -c 'lh=' runs$mode.runtrees)" -eq 2 ] || fail "runs$mode.runtrees: $(cat runs$mode.runtrees)"
  best=$(sed -n 's/^\[ lh=\([-0-9.]*\) \].*/\1/p' runs$mode.runtrees | sort -g | tail -1)
  close "$(report_lh runs$mode)" "$best" 0.0001 || fail "-$mode --runs: report $(report_lh runs$mode), best run $best"
done

# linked exchange rates: one definition per partition, or one alone when the models are linked
run "$MORVANE" -s prim.phy -p two.nex -m GTR+G4 --link-exchange-rates -seed 1 -nt 1 -pre gx
expect_rc 0 "-p --link-exchange-rates"
[ "$(grep '^model ' gx.GTRPMIX.nex | tr '\n' ' ')" = "model GTRPMIX.first = model GTRPMIX.second = " ] ||
  fail "gx.GTRPMIX.nex: $(cat gx.GTRPMIX.nex)"
run "$MORVANE" -s prim.phy -p two.nex -m GTR+G4 --link-exchange-rates --link-model -seed 1 -nt 1 -pre gl
expect_rc 0 "-p --link-exchange-rates --link-model"
[ "$(grep '^model ' gl.GTRPMIX.nex | tr '\n' ' ')" = "model GTRPMIX = " ] || fail "gl.GTRPMIX.nex: $(cat gl.GTRPMIX.nex)"

# separate topologies refuse several independent runs before anything is written
run "$MORVANE" -s prim.phy -S two.nex -m JC --runs 2 -nt 1 -pre runs
expect_rc 2 "-S --runs 2"
expect_err "ERROR: "
expect_no_file runs.treefile
expect_no_file runs.morvane
run "$MORVANE" -s prim.phy -S two.nex -m JC -t RANDOM -nt 1 -pre random
expect_rc 2 "-S -t RANDOM"
expect_err "ERROR: Random start trees (-t RANDOM) do not work with unlinked partition trees (-S)"
expect_no_file random.treefile

# -czb collapses short inner branches of the whole tree and of the partition trees: the written
# trees lose as many inner nodes as the run reports, and the run ends normally
cat start.tre start.tre > both.tre
inner_nodes() { tr -cd '(' < "$1" | wc -c; }
for mode in Q q p S; do
  tree=start.tre
  [ $mode = S ] && tree=both.tre
  run "$MORVANE" -s prim.phy -$mode two.nex -m JC -te $tree -n 0 -czb -blmin 0.01 -seed 1 -nt 1 -pre czb$mode
  expect_rc 0 "-$mode -czb"
  collapsed=$(sed -n 's/^Collapsing near-zero internal branches... \([0-9]*\) collapsed$/\1/p' <<<"$OUT")
  [ -n "$collapsed" ] && [ "$collapsed" -gt 0 ] || fail "-$mode -czb collapsed '${collapsed}'"
  lines=1
  [ $mode = S ] && lines=2
  # a bifurcating unrooted tree of 12 taxa has 10 inner nodes, the outermost included
  [ "$(inner_nodes czb$mode.treefile)" = "$((10 * lines - collapsed))" ] ||
    fail "-$mode: $(inner_nodes czb$mode.treefile) inner nodes after $collapsed collapsed"
  expect_in_file czb$mode.morvane "Log-likelihood of the tree: -"
done

finish
