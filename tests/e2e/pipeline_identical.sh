# Taxa set aside and put back: identical sequences before the reconstruction (the alignment of
# unique sequences is written once, the final tree holds every input sequence, each duplicate
# next to its twin; also with several independent runs and their consensus tree), and the taxa
# of stable clades around the search (-aLRT).
source "$MORVANE_E2E_LIB"
# the primate alignment with three copies of Pan and one of Gorilla: a pair of twins stays in
# the analysis, so the second and third copies of Pan are set aside
awk 'NR == 1 { print $1 + 4, $2; next } { print }
     $1 == "Pan" { for (i = 1; i <= 3; i++) print "Pan_copy" i " " $2 }
     $1 == "Gorilla" { print "Gorilla_twin " $2 }' \
  "$MORVANE_TEST_DATA/mb_primates.phy" >dup.phy
names=$(awk 'NR > 1 { print $1 }' dup.phy)

# a run trees file of an earlier analysis is emptied by a run that restores no runs
printf '[ lh=-1 ](a,b,c);\n' >dup2.runtrees
for runs in 1 2; do
  name=dup$runs
  extra=""
  [ $runs = 2 ] && extra="-B 1000"
  # shellcheck disable=SC2086
  run "$MORVANE" -s dup.phy -m HKY -nt 1 -seed 3 --runs $runs $extra -pre $name
  expect_rc 0 "$name"
  expect_out "NOTE: 2 identical sequences (see below) will be ignored for subsequent analysis"
  [ "$(grep -c '^For your convenience alignment with unique sequences printed to ' <<<"$OUT")" = 1 ] ||
    fail "$name: the unique-sequence alignment must be announced once"
  expect_file $name.uniqueseq.phy
  [ "$(head -1 $name.uniqueseq.phy | awk '{ print $1 }')" = 14 ] || fail "$name: $name.uniqueseq.phy should hold 14 sequences"
  grep -qE '^Pan_copy[23] ' $name.uniqueseq.phy && fail "$name: a set-aside copy is in the unique alignment"
  for taxon in $names; do
    grep -qE "[(,]$taxon:" $name.treefile || fail "$name: $taxon missing from $name.treefile"
  done
  # each set-aside copy is put back as the sister of the sequence it duplicates, at length zero
  for copy in Pan_copy2 Pan_copy3; do
    grep -qE "\($copy:0(\.0*)?,[A-Za-z_0-9]+:|,$copy:0(\.0*)?\)" $name.treefile ||
      fail "$name: $copy is not a zero-length sister: $(cat $name.treefile)"
  done
done

# several runs with ultrafast bootstrap: the consensus tree of the best run holds every sequence
for taxon in $names; do
  [ "$(grep -oE "[(,]$taxon:" dup2.contree | wc -l)" = 1 ] || fail "$taxon not once in dup2.contree: $(cat dup2.contree)"
done
expect_out "Consensus tree written to dup2.contree"

# several runs: one line per run in the run trees file, the best one reported
expect_out "---> START RUN NUMBER 1 (seed: 3)"
expect_out "---> START RUN NUMBER 2 (seed: 1003)"
expect_out "---> SUMMARIZE RESULTS FROM 2 RUNS"
[ "$(grep -c '^\[ lh=-[0-9.]* \](' dup2.runtrees)" = 2 ] || fail "dup2.runtrees: $(cat dup2.runtrees)"
lh1=$(sed -n '1s/^\[ lh=\([^ ]*\) \].*/\1/p' dup2.runtrees)
lh2=$(sed -n '2s/^\[ lh=\([^ ]*\) \].*/\1/p' dup2.runtrees)
best=$(awk -v a="$lh1" -v b="$lh2" 'BEGIN { print (b > a) ? 2 : 1 }') # a tie keeps run 1
expect_out "Run $best gave best log-likelihood: "

# the checkpoint keeps both runs' log-likelihoods with all 17 digits, so that a resumed
# analysis compares the values an uninterrupted one compares
gzip -dc dup2.ckp.gz | grep -qE '^runLnL: -[0-9]+\.[0-9]{13}, -[0-9]+\.[0-9]{13}$' ||
  fail "runLnL: $(gzip -dc dup2.ckp.gz | grep runLnL)"

# stable clades pruned for the search and restored after it
run "$MORVANE" -s "$MORVANE_TEST_DATA/mb_primates.phy" -m HKY -nt 1 -seed 1 -aLRT 90 1000 -pre pruned
expect_rc 0 "-aLRT 90 1000"
expect_out "Testing tree branches by SH-like aLRT with 1000 replicates..."
expect_out "Collapsing stable clades..."
grep -qE '^[1-9][0-9]* taxa were pruned from stable clades$' <<<"$OUT" || fail "no taxa pruned"
expect_out "Log-likelihood after optimizing partial tree: "
expect_out "Restoring full tree..."
expect_out "Log-likelihood    after reoptimizing full tree: "
for taxon in $(awk 'NR > 1 { print $1 }' "$MORVANE_TEST_DATA/mb_primates.phy"); do
  grep -qE "[(,]$taxon:" pruned.treefile || fail "$taxon missing from pruned.treefile"
done
finish
