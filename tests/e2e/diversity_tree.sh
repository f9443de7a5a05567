# Optimal phylogenetic-diversity sets of k taxa on a rooted tree, by the automatic choice
# (pruning here) and forced greedy, with the ".zur" report; bad input ends with exit 2. The
# leaf-to-leaf distance matrix of a tree (-dist).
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

# ---- -dist: the path lengths between all leaves, by hand on (a:1,b:2,(c:3,d:4):5); the same
# tree with a root on the inner branch (3 + 2) gives the same matrix and no root leaf.
printf '(a:1,b:2,(c:3,d:4):5);\n' > four.tre
printf '((a:1,b:2):3,(c:3,d:4):2);\n' > four_rooted.tre
for tree in four.tre four_rooted.tre; do
  rm -f d.out
  run "$MORVANE" -dist d.out -t $tree -pre dist
  expect_rc 0 "-dist on $tree"
  expect_out "Tree contains 4 taxa."
  expect_out "Calculating distance matrix..."
  expect_out "Distances printed to d.out"
  [ "$(cat d.out 2>/dev/null)" = "$(printf '4\na   0  3  9  10  \nb   3  0  10  11  \nc   9  10  0  7  \nd   10  11  7  0  ')" ] ||
    fail "-dist on $tree wrote: $(cat d.out 2>/dev/null)"
done
# The primate tree against path sums taken in the test (six significant digits written).
cp "$MORVANE_TEST_DATA/primates.tre" .
run "$MORVANE" -dist primates.dist -t primates.tre -pre pdist
expect_rc 0 "-dist on the primates"
python3 "$(dirname "$MORVANE_E2E_LIB")/../tools/tree_check.py" paths primates.tre > primates.paths
python3 - primates.dist primates.paths <<'PY' || fail "-dist on the primates differs from the path sums"
import sys
lines = open(sys.argv[1]).read().split("\n")
n = int(lines[0])
rows = [line.split() for line in lines[1:n + 1]]
names = [row[0] for row in rows]
assert sorted(names) == sorted(set(names)) and len(names) == 12, names
want = {}
for line in open(sys.argv[2]):
    a, b, d = line.split()
    want[a, b] = want[b, a] = float(d)
for i, row in enumerate(rows):
    assert len(row) == n + 1, row
    for j, value in enumerate(row[1:]):
        expected = 0.0 if i == j else want[names[i], names[j]]
        assert abs(float(value) - expected) <= 1e-5 * expected, (names[i], names[j], value, expected)
PY
# A NEXUS copy of the primate tree gives the same matrix: its TREES block alone, and after a
# TAXA block with the taxa numbered through a TRANSLATE table.
python3 - primates.tre <<'PY'
import re, sys
newick = open(sys.argv[1]).read().strip()
names = re.findall(r"[(,]([A-Za-z_]+):", newick)
open("plain.nex", "w").write("#NEXUS\nbegin trees;\n  tree primates = [&U] %s\nend;\n" % newick)
numbered = re.sub(r"([(,])([A-Za-z_]+):", lambda m: "%s%d:" % (m.group(1), names.index(m.group(2)) + 1), newick)
translate = ",\n".join("    %d %s" % (i + 1, name) for i, name in enumerate(names))
open("numbered.nex", "w").write(
    "#NEXUS\nbegin taxa;\n  dimensions ntax=%d;\n  taxlabels %s;\nend;\n" % (len(names), " ".join(names)) +
    "begin trees;\n  translate\n%s;\n  tree primates = %s\nend;\n" % (translate, numbered))
PY
for nexus in plain.nex numbered.nex; do
  rm -f nexus.dist
  run "$MORVANE" -dist nexus.dist -t $nexus -pre "n_$nexus"
  expect_rc 0 "-dist on $nexus"
  expect_out "Tree contains 12 taxa."
  cmp -s nexus.dist primates.dist || fail "-dist on $nexus differs from the Newick file's matrix"
done
# a NEXUS file of splits holds no tree to measure: said, and no matrix written
printf '#NEXUS\nbegin taxa;\n  dimensions ntax=4;\n  taxlabels a b c d;\nend;\nbegin splits;\n  dimensions ntax=4 nsplits=5;\n  format labels=no weights=yes;\n  matrix\n    1 1,\n    2 2,\n    3 3,\n    4 4,\n    5 1 2,\n  ;\nend;\n' > splits.nex
rm -f d.out
run "$MORVANE" -dist d.out -t splits.nex -pre sdist
expect_rc 2 "-dist on a split network"
expect_err "ERROR: No tree found in a TREES block of the NEXUS file splits.nex"
expect_no_file d.out
run "$MORVANE" -dist no_such_dir/d.out -t four.tre -pre nodist
expect_rc 2 "-dist into a missing folder"
expect_err "ERROR: Cannot write to file no_such_dir/d.out"
finish
