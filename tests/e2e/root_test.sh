#!/bin/bash
# The root-position test end to end: a rooted tree under a non-reversible model is rooted on
# every branch and each rooting re-fitted; the written trees are one unrooted tree rooted once
# on each of its branches, best first; the table follows them and, with its numbers cut to
# three decimals, equals its golden file.
source "$MORVANE_E2E_LIB"
awk 'NR == 1 { print "6 400"; next } NR <= 7 { print $1, substr($2, 1, 400) }' "$MORVANE_TEST_DATA/mb_primates.phy" >P.phy
echo "((Lemur_catta:0.2,Tarsius_syrichta:0.3):0.05,(Pongo:0.3,(Homo_sapiens:0.05,(Pan:0.04,Gorilla:0.05):0.02):0.2):0.05);" >rooted.nwk

run "$MORVANE" -s P.phy -m UNREST -te rooted.nwk -seed 3 -nt 1 --root-test -zb 1000 -zw -au -pre rt
expect_rc 0 "--root-test on a rooted tree"
expect_out "Testing root positions..."
expect_out "Rooted trees with log-likelihoods printed to rt.roottest.trees"
expect_out "Tree test results printed to rt.roottest.csv"
expect_file rt.roottest.trees
expect_file rt.roottest.csv

python3 - rt <<'EOF' || fail "the root-position table disagrees with its trees"
import re, sys
prefix = sys.argv[1]

def parse(text):
    """The tree as nested lists of leaf names (lengths and comments dropped)."""
    text = re.sub(r"\[[^]]*\]", "", text).strip().rstrip(";")
    text = re.sub(r":[0-9.eE+-]+", "", text)
    stack, current, name = [], [], ""
    for ch in text:
        if ch == "(":
            stack.append(current)
            current = []
        elif ch in ",)":
            if name:
                current.append(name)
                name = ""
            if ch == ")":
                done, current = current, stack.pop()
                current.append(done)
        else:
            name += ch
    return current[0]

def leaves(t):
    return [t] if isinstance(t, str) else [x for c in t for x in leaves(c)]

def side(below, taxa):
    """A branch as the side of it without the first taxon."""
    return below if min(taxa) not in below else frozenset(taxa) - below

def splits(t, taxa):
    """Every branch of the tree seen unrooted."""
    found = set()
    def walk(node):
        s = side(frozenset(leaves(node)), taxa)
        if 0 < len(s) < len(taxa):
            found.add(s)
        if not isinstance(node, str):
            for c in node:
                walk(c)
    for c in t:
        walk(c)
    return found

trees = [l for l in open(prefix + ".roottest.trees") if l.strip()]
heads = [re.match(r"\[ branchID=(\d+) lh=(\S+) \]\(", t) for t in trees]
assert all(heads), trees
ids, lhs = [int(h.group(1)) for h in heads], [float(h.group(2)) for h in heads]
assert lhs == sorted(lhs, reverse=True), lhs
parsed = [parse(t) for t in trees]
taxa = frozenset(leaves(parsed[0]))
assert len(taxa) == 6, taxa
# one unrooted tree, rooted once on each of its nine branches
unrooted = [splits(t, taxa) for t in parsed]
assert all(u == unrooted[0] for u in unrooted), unrooted
assert len(unrooted[0]) == 9, unrooted[0]
roots = []
for t in parsed:
    assert len(t) == 2, t
    roots.append(side(frozenset(leaves(t[0])), taxa))
assert set(roots) == unrooted[0] and len(set(ids)) == 9, (roots, ids)

lines = open(prefix + ".roottest.csv").read().split("\n")
assert lines[-1] == "" and lines[-2] == "", "the table ends with an empty line"
comments = [l for l in lines if l.startswith("#")]
assert comments[0] == "# Test results for rooting positions on every branch", comments[0]
assert "#    dat=read.csv('%s.roottest.csv',comment.char='#')" % prefix in comments
header = [l for l in lines if l.startswith("ID,")]
assert header == ["ID,logL,deltaL,bp-RELL,p-KH,p-SH,p-WKH,p-WSH,c-ELW,p-AU"], header
rows = [[float(x) for x in l.split(",")] for l in lines if l and l[0].isdigit()]
assert [int(r[0]) for r in rows] == ids, (rows, ids)
# the evaluation optimises each written tree's lengths again: at least its score, and close
best = max(r[1] for r in rows)
for r, lh in zip(rows, lhs):
    assert lh - 1e-3 <= r[1] <= lh + 0.05, (r, lh)
    assert abs(r[2] - (best - r[1])) <= 1e-6, r
    assert all(0 <= v <= 1 for v in r[3:]), r
assert abs(sum(r[3] for r in rows) - 1) < 0.01, "RELL proportions do not add up to 1"
assert abs(sum(r[8] for r in rows) - 1) < 0.01, "ELW weights do not add up to 1"
assert [r[5] for r in rows if r[1] == best] == [1.0], "the best rooting's SH p-value is not 1"
EOF

# The table with its numbers cut to three decimals equals its golden file.
python3 - rt.roottest.csv >rt.roottest.csv.cut <<'EOF'
import sys
for line in open(sys.argv[1]).read().split("\n")[:-1]:
    if line and line[0].isdigit():
        cells = line.split(",")
        line = ",".join([cells[0]] + ["%.3f" % float(x) for x in cells[1:]])
    print(line)
EOF
expect_golden "$MORVANE_TEST_DATA/golden/roottest/unrest.roottest.csv" rt.roottest.csv.cut

# Under a reversible model the tree has no root to move (every rooting has the same
# likelihood): the test is given up with a warning as soon as the model is known, before the
# fit, and the run goes on without it (no trees, no table, no report section). Also when the
# model is chosen by model selection and comes out reversible.
for model in JC "TEST -mset JC,HKY"; do
  run "$MORVANE" -s P.phy -m $model -te rooted.nwk -nt 1 --root-test -pre rev
  expect_rc 0 "--root-test under the reversible model $model"
  expect_out "Ignore '--root-test' flag since the tree of the reversible model"
  grep -n "Ignore '--root-test'\|FINALIZING TREE SEARCH\|BEST SCORE FOUND" <<<"$OUT" | head -1 |
    grep -q "Ignore '--root-test'" || fail "$model: the warning comes only after the fit"
  expect_no_file rev.roottest.trees
  expect_no_file rev.roottest.csv
  grep -q "Root testing results" rev.morvane && fail "$model: the report has a root-test section"
  rm -f rev.*
done
finish
