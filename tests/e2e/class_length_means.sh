# One length per class (+H, -mixlen): wherever a tree is written with one length per branch, or
# with the class lengths and a length after them, that length is the class lengths' mean
# weighted by the class proportions, sum_c p_c l_c. Checked here on every writer of such a
# tree: the tree file, the report's tree and its tree length, the standard bootstrap's replicate
# trees and consensus tree, and the report's consensus tree; the proportions are those of the
# checkpoint (fitted) or of the model string (fixed).
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/followup/tiny.phy" tiny.phy
cp "$MORVANE_TEST_DATA/mb_primates.phy" prim.phy

# check PREFIX [PROPORTIONS]: the checks above; the proportions given (comma-separated) hold
# for every replicate tree too, else they are read from the checkpoint and the replicate trees
# are left out
check() {
  TREE_CHECK_DIR="$(dirname "$MORVANE_E2E_LIB")/../tools" python3 - "$@" <<'EOF'
import gzip, os, re, sys
sys.path.insert(0, os.environ["TREE_CHECK_DIR"])
from tree_check import parse_labelled as parse  # nodes {kids, label, classes, length}
prefix = sys.argv[1]
fixed = [float(x) for x in sys.argv[2].split(",")] if len(sys.argv) > 2 else None
props = fixed
if props is None:
    lines = gzip.open(prefix + ".ckp.gz", "rt").read().splitlines()
    for i, line in enumerate(lines):
        if re.match(r"Rate(Heterotachy|Free|FreeInvar)\d+:$", line):
            props = [float(x) for x in re.sub(r"^ *prop: *", "", next(
                l for l in lines[i + 1:i + 4] if l.strip().startswith("prop:"))).split(",")]
assert props, "no class proportions"

def branches(text):
    """Per branch (the taxa below it): its class lengths (or None) and the length after ':'."""
    found = {}
    def walk(node):
        below = frozenset([node["label"]]) if not node["kids"] else frozenset().union(*map(walk, node["kids"]))
        if node["length"] is not None:
            found[below] = (node["classes"], node["length"])
        return below
    walk(parse(text.strip()))
    return found

def mean(classes):
    assert len(classes) == len(props), (classes, props)
    return sum(p * l for p, l in zip(props, classes))

def close(a, b):
    # ten decimals written for each length
    return abs(a - b) <= 1e-9 + 1e-8 * abs(b)

problems = []
def check_tree(what, text, props_known=True):
    tree = branches(text)
    if not tree:
        problems.append("%s: no branch read" % what)
    for below, (classes, length) in tree.items():
        if classes is None:
            problems.append("%s: a branch without class lengths" % what)
        elif props_known and not close(length, mean(classes)):
            problems.append("%s: %s has %.10f after %s, sum p_c l_c = %.10f"
                            % (what, "+".join(sorted(below))[:40], length, classes, mean(classes)))
    return tree

first = open(prefix + ".treefile").readline().strip()
tree = check_tree(prefix + ".treefile", first)
report = open(prefix + ".morvane").read()
m = re.search(r"^Tree in newick format:.*\n\n(.*)\n", report, re.M)
check_tree("the report's tree", m.group(1))
m = re.search(r"^Total tree length \(sum of branch lengths\): (\S+)", report, re.M)
total = sum(mean(c) for c, _ in tree.values())
if abs(float(m.group(1)) - total) > 6e-5:
    problems.append("the report's tree length %s, sum of the weighted means %.6f" % (m.group(1), total))
if os.path.exists(prefix + ".boottrees") and fixed:
    for k, line in enumerate(open(prefix + ".boottrees").read().split()):
        check_tree("replicate tree %d" % (k + 1), line)
if os.path.exists(prefix + ".contree"):
    contree = check_tree(prefix + ".contree", open(prefix + ".contree").read().strip())
    m = re.search(r"^Consensus tree in newick format: *\n\n(.*)\n", report, re.M)
    written = branches(m.group(1))
    # the report's consensus: one length per branch, the weighted mean of the file's classes
    taxa = frozenset().union(*contree)
    side = lambda s: min(s, taxa - s, key=lambda x: sorted(x))
    means = {side(s): mean(c) for s, (c, _) in contree.items()}
    for s, (classes, length) in written.items():
        if classes is not None or not close(length, means.get(side(s), float("nan"))):
            problems.append("the report's consensus: %s has %s, sum p_c l_c = %s"
                            % ("+".join(sorted(s))[:40], length, means.get(side(s))))
if problems:
    sys.exit("\n".join(problems[:6]))
EOF
}

# fitted heterotachy weights, the standard bootstrap's files, a search
run "$MORVANE" -s tiny.phy -m GTR+H2 -b 2 -nt 1 -seed 1 -pre h
expect_rc 0 "+H2 -b 2"
check h || fail "+H2 -b 2: a length is not the weighted mean of the class lengths"
# fixed weights: each replicate tree has them too
run "$MORVANE" -s tiny.phy -m "JC+H2{0.7,0.3}" -b 2 -nt 1 -seed 2 -pre fixed
expect_rc 0 "JC+H2{0.7,0.3} -b 2"
check fixed 0.7,0.3 || fail "JC+H2{0.7,0.3} -b 2: a length is not the weighted mean of the class lengths"
# three classes of a FreeRate model with invariable sites: the proportions sum to 1 - p_invar
run "$MORVANE" -s prim.phy -m GTR+I+R3 -mixlen 3 -nt 1 -seed 1 -pre free
expect_rc 0 "GTR+I+R3 -mixlen 3"
check free || fail "GTR+I+R3 -mixlen 3: a length is not the weighted mean of the class lengths"
finish
