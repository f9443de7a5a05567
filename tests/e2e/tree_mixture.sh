# A mixture of two given trees ("+T") runs through the analysis: weights fitted and reported,
# one line per tree in the tree file, the report's model and tree sections; bad tree files,
# counts and weights end with a fatal error and write no tree file.
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/mb_primates.phy" P.phy
TREE=$(cat "$MORVANE_TEST_DATA/primates.tre")
# the second tree swaps two taxa of the first
SWAPPED=$(sed 's/Gorilla/TMPX/; s/Hylobates/Gorilla/; s/TMPX/Hylobates/' <<<"$TREE")
printf '%s\n%s\n' "$TREE" "$SWAPPED" >two.tre

run "$MORVANE" -s P.phy -te two.tre -m "HKY+G4+T" -pre mix -nt 1 -seed 1
expect_rc 0 "HKY+G4+T"
expect_out "Number of input trees: 2"
expect_out "Final estimation on weights:"
expect_file mix.treefile
[ "$(grep -c ';' mix.treefile)" -eq 2 ] || fail "mix.treefile does not hold two trees"
expect_in_file mix.morvane "Linked Model of substitution: HKY"
expect_in_file mix.morvane "Tree weights: "
expect_in_file mix.morvane "Total tree lengths (sum of branch lengths):"
# the mixture explains the data better than its first tree alone
run "$MORVANE" -s P.phy -te "$MORVANE_TEST_DATA/primates.tre" -m "HKY+G4" -pre one -nt 1 -seed 1 -n 0
expect_rc 0 "single tree"
mixed=$(sed -n 's/^Log-likelihood of the tree: \([-0-9.]*\).*/\1/p' mix.morvane)
single=$(sed -n 's/^Log-likelihood of the tree: \([-0-9.]*\).*/\1/p' one.morvane)
awk -v m="$mixed" -v s="$single" 'BEGIN { exit !(m > s) }' || fail "mixture $mixed not above the single tree $single"

# killed during the optimisation and started again: the uninterrupted run's tree and score
"$MORVANE" -s P.phy -te two.tre -m "HKY+G4+T" -pre killed -nt 1 -seed 1 -cptime 0 >killed.first 2>&1 &
pid=$!
for _ in $(seq 1 200); do
  grep -q "Current log-likelihood" killed.first 2>/dev/null && break
  sleep 0.02
done
kill -9 "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
run "$MORVANE" -s P.phy -te two.tre -m "HKY+G4+T" -pre killed -nt 1 -seed 1 -cptime 0
expect_rc 0 "resumed +T run"
cmp -s mix.treefile killed.treefile || fail "the resumed run's tree file differs"
[ "$(grep '^Log-likelihood of the tree' mix.morvane)" = "$(grep '^Log-likelihood of the tree' killed.morvane)" ] ||
  fail "the resumed run's log-likelihood differs"

# the hidden Markov model over the trees writes its path and marginal probabilities
run "$MORVANE" -s P.phy -te two.tre -m "HKY+G4+T" -pre hmm -nt 1 -seed 1 -hmmster -wmp
expect_rc 0 "-hmmster"
expect_out "Converted tree mixture likelihood = "
expect_in_file hmm.hmm "Estimated HMM transition matrix :"
expect_in_file hmm.hmm "The path with maximum log likelihood: "
expect_in_file hmm.mprob "# Marginal probabilities"
[ "$(grep -c '^[0-9]' hmm.mprob)" -eq "$(head -1 P.phy | awk '{print $2}')" ] || fail "hmm.mprob lacks a line per site"
expect_no_file mix.hmm
# the files listed are the files written
grep -qE '^  HMM result file\(s\): +hmm\.hmm$' <<<"$OUT" || fail "the HMM result file is not listed as hmm.hmm"
grep -qE '^  Marginal probability: +hmm\.mprob$' <<<"$OUT" || fail "the marginal probabilities are not listed as hmm.mprob"

# fixed weights are kept
run "$MORVANE" -s P.phy -te two.tre -m "HKY+T{3,1}" -pre fixed -nt 1 -seed 1
expect_rc 0 "fixed weights"
expect_in_file fixed.morvane "Tree weights: 0.75, 0.25"

printf '%s\n' "$TREE" >one.tre
printf '%s\n%s\n' "$TREE" "((A,B),(C,D));" >other.tre
while IFS='|' read -r trees model message; do
  rm -f bad.*
  run "$MORVANE" -s P.phy -te "$trees" -m "$model" -pre bad -nt 1
  expect_rc 2 "$model on $trees"
  grep -qF -- "$message" <<<"$OUT$ERR" || fail "$model on $trees: no '$message'"
  expect_no_file bad.treefile
done <<'CASES'
one.tre|HKY+T|Tree mixture model only supports at least 2 trees inside the tree file
two.tre|HKY+T3|is less than 3
two.tre|HKY+T{0.5,0.3,0.2}|The number of specified tree weights does not match with the number of trees
two.tre|HKY+T{1,0}|must all be positive
other.tre|HKY+T|do not match
CASES
# options that do not work with a mixture of trees
for extra in "-g one.tre" "-wsi" "-ao out.phy"; do
  rm -f bad.*
  run "$MORVANE" -s P.phy -te two.tre -m "HKY+T" -pre bad -nt 1 $extra
  expect_rc 2 "+T with $extra"
  grep -qF -- "does not work with tree-mixture model" <<<"$OUT$ERR" || fail "+T with $extra: no refusal"
done

# The mixture adds up the trees' plain site likelihoods: corrections for unobservable patterns
# and robust site statistics are refused before any fit, on a mixture, its HMM and per partition
run "$MORVANE" -s P.phy -te "$MORVANE_TEST_DATA/primates.tre" -m "HKY+ASC" -pre var -nt 1
expect_file var.varsites.phy
printf 'DNA, p1 = 1-20\nDNA, p2 = 21-%s\n' "$(head -1 var.varsites.phy | awk '{print $2}')" >var.part
while IFS='|' read -r model extra message; do
  rm -f refused.*
  run "$MORVANE" -s var.varsites.phy -te two.tre -m "$model" -pre refused -nt 1 $extra
  expect_rc 2 "$model $extra"
  grep -qF -- "$message" <<<"$ERR" || fail "$model $extra: no '$message'"
  grep -qF -- "Initial log-likelihood" <<<"$OUT" && fail "$model $extra: fitted before the refusal"
  expect_no_file refused.treefile
done <<'CASES'
HKY+ASC+T||Ascertainment bias correction (+ASC) is not supported with tree mixture models (+T): HKY+ASC+T
HKY+ASC+G4+T|-wslr|Ascertainment bias correction (+ASC) is not supported with tree mixture models (+T)
HKY+ASC_MIS+T||Ascertainment bias correction (+ASC_MIS) is not supported with tree mixture models (+T)
TMIX{HKY,GTR+ASC}+T||Ascertainment bias correction (+ASC) is not supported
HKY+ASC+T|-hmmster|Ascertainment bias correction (+ASC) is not supported
HKY+ASC+T|-hmmster -tmix_opt_method hmast|Ascertainment bias correction (+ASC) is not supported
HKY+ASC+T|-Q var.part -hmmster|Ascertainment bias correction (+ASC) is not supported
HKY+T|--robust-phy 0.9|--robust-phy is not supported with tree mixture models (+T)
HKY+T|--robust-median|--robust-median is not supported with tree mixture models (+T)
CASES
finish
