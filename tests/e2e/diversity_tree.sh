# Optimal phylogenetic-diversity sets of k taxa on a rooted tree, by the automatic choice
# (pruning here) and forced greedy, with the ".zur" report; bad input ends with exit 2.
source "$MORVANE_E2E_LIB"
# Total length 22.5; the best 5 of the 6 taxa leave out a, the only pendant of length 1
# whose loss costs nothing more: PD 21.5.
echo "((a:1,b:2):3,((c:4,d:1.5):1,(e:2,f:5):2):1);" > rooted.tree

check_report() {  # $1 report, $2 algorithm
  expect_file "$1"
  expect_in_file "$1" "Type of measure: Rooted phylogenetic diversity (PD)"
  expect_in_file "$1" "Search algorithm: $2"
  expect_in_file "$1" "Tree size: 6 taxa, 10 branches"
  expect_in_file "$1" "For k = 5 the optimal PD score is 21.5"
  expect_in_file "$1" "The optimal PD set has 5 taxa:"
  grep -q "__root__" "$1" && fail "$1 names the root leaf"
  names=$(sed -n '/The optimal PD set has/,/^$/p' "$1" | sed 1d | sed '/^$/d' | sort | tr '\n' ' ')
  [ "$names" = "b c d e f " ] || fail "$1 lists '$names'"
}

run "$MORVANE" rooted.tree -k 5
expect_rc 0 "auto"
expect_out "Running PD algorithm on ROOTED tree..."
expect_out "Pruning Algorithm..."
expect_out "Results are summarized in rooted.tree.zur"
check_report rooted.tree.zur "Detected -> Pruning"

run "$MORVANE" rooted.tree -k 5 --greedy -pre greedy
expect_rc 0 "greedy"
expect_out "Greedy Algorithm..."
check_report greedy.zur "Greedy"
expect_in_file greedy.zur "Corresponding sub-tree: "

run "$MORVANE" rooted.tree -k 7 -pre big
expect_rc 2 "k too large"
expect_err "Subset size k = 7 is greater than the number of taxa = 6"
expect_no_file big.zur

mkdir blocked.zur
run "$MORVANE" rooted.tree -k 5 -pre blocked
expect_rc 2 "unwritable report"
expect_err "Cannot write to file blocked.zur"
expect_out_lacks() { grep -qF -- "$1" <<<"$OUT" && fail "stdout has '$1'"; }
expect_out_lacks "Results are summarized in"
# The reports and side files equal their golden files (build date and times masked).
# MORVANE_UPDATE_GOLDEN=1 rewrites them.
for file in rooted.tree.zur greedy.zur; do
  mask_stamps "$file" >"$file.masked"
  expect_golden "$MORVANE_TEST_DATA/golden/diversity/$file" "$file.masked"
done
finish
