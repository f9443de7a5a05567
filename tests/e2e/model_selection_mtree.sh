# Model selection with a full tree search per candidate (-mtree): every candidate gets a tree
# of its own, kept in the model checkpoint, and its fit agrees with a separate search under
# that model; -mretree searches the same way; --thread-model cannot be combined with either.
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/mb_primates.phy" primates.phy
SET=(-mset JC,HKY -mfreq F -mrate E,G -seed 1 -nt 1)
CHECK="$(dirname "$MORVANE_E2E_LIB")/../tools/tree_check.py"

# named: the checkpoint's trees (leaves are alignment rows from 0) with the taxon names.
named() {
  python3 -c '
import re, sys
names = [line.split()[0] for line in open("primates.phy").read().splitlines()[1:] if line.strip()]
print(re.sub(r"([(,])(\d+)(?=[:,)])", lambda m: m.group(1) + names[int(m.group(2))], sys.stdin.read().strip()))'
}

run "$MORVANE" -s primates.phy -m TESTONLY -mtree "${SET[@]}" -pre mt
expect_rc 0 "-mtree"
printf '%s\n' "$OUT" >mt.console
tested=$(grep -c '^===> Testing model ' mt.console)
[ "$tested" -eq 4 ] || fail "-mtree searched $tested candidates, expected 4"
grep -q '^ No\. Model' mt.console && fail "-mtree printed the table header"
# the rows: index, model, -LnL, df, AIC, AICc, BIC
grep -E '^ *[0-9]+  [A-Z]' mt.console | awk 'NF == 7' >mt.rows
[ "$(wc -l <mt.rows)" -eq 4 ] || fail "-mtree printed $(wc -l <mt.rows) rows: $(cat mt.rows)"

# Each candidate's entry holds LogL, df, tree length and its own searched tree.
zcat mt.model.gz >mt.entries
while read -r _ model lnl _; do
  entry=$(grep -F "$model: " mt.entries | grep -v '^best_' | head -1)
  [ -n "$entry" ] || { fail "no model checkpoint entry for $model"; continue; }
  fields=$(awk '{ print NF }' <<<"${entry#*: }")
  [ "$fields" -eq 4 ] || fail "$model: entry has $fields fields, expected LogL df length tree: $entry"
  awk '{ print $NF }' <<<"${entry#*: }" | named >"tree_$model.nwk"
  python3 "$CHECK" trees "tree_$model.nwk" 12 >/dev/null || fail "$model: stored tree does not parse"

  # A separate search under the candidate's model finds the same log-likelihood and topology.
  run "$MORVANE" -s primates.phy -m "$model" -seed 1 -nt 1 -pre "sep_$model"
  expect_rc 0 "separate $model"
  separate=$(sed -n 's/^BEST SCORE FOUND : //p' <<<"$OUT")
  python3 -c "import sys; sys.exit(abs(-$lnl - ($separate)) > 0.05)" ||
    fail "$model: LogL -$lnl with -mtree, $separate in a separate search"
  [ "$(python3 "$CHECK" topologies "tree_$model.nwk")" = "$(python3 "$CHECK" topologies "sep_$model.treefile")" ] ||
    fail "$model: -mtree found another topology than a separate search"
done <mt.rows

# The chosen model's tree is the one the run goes on with.
chosen=$(sed -n 's/^Best-fit model: \(.*\) chosen according to BIC$/\1/p' mt.console)
[ -n "$chosen" ] || fail "-mtree chose no model"
zcat mt.model.gz | sed -n 's/^best_tree_BIC: //p' | named >best.nwk
[ "$(python3 "$CHECK" topologies best.nwk)" = "$(python3 "$CHECK" topologies "tree_$chosen.nwk")" ] ||
  fail "best_tree_BIC is not the tree of $chosen"

run "$MORVANE" -s primates.phy -m TESTONLY -mretree -mset JC -mrate E -seed 1 -nt 1 -pre mrt
expect_rc 0 "-mretree"
expect_out "===> Testing model JC"

for option in -mtree -mretree; do
  run "$MORVANE" -s primates.phy -m TESTONLY $option --thread-model -nt "$(threads_at_most 2)" -pre "thr$option"
  expect_rc 2 "$option with --thread-model"
  expect_err "--thread-model cannot be combined with $option"
  expect_no_file "thr$option.model.gz"
done
finish
