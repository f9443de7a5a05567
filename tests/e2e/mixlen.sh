# Trees with one branch length per class ("+H", -mixlen) run through the analysis: the tree
# file holds the combined tree and one tree per class, the report shows the class lengths, a
# run killed during the fit ends as the uninterrupted one, and a search runs on a small set.
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/mb_primates.phy" P.phy
cp "$MORVANE_TEST_DATA/primates.tre" P.tre

run "$MORVANE" -s P.phy -te P.tre -m "GTR+H2" -pre het -nt 1 -seed 1
expect_rc 0 "GTR+H2"
expect_out "Heterotachy weights:"
expect_file het.treefile
[ "$(grep -c ';' het.treefile)" -eq 3 ] || fail "het.treefile does not hold three trees"
head -1 het.treefile | grep -q '\[[0-9.]*/[0-9.]*\]:' || fail "the first tree lacks the class lengths"
sed -n 2p het.treefile | grep -q '\[' && fail "a class tree holds bracketed lengths"
expect_in_file het.morvane "NOTE: Branch lengths are weighted average over heterotachy classes"
expect_in_file het.morvane "Heterotachy tree lengths:"
# two classes explain the data at least as well as one
run "$MORVANE" -s P.phy -te P.tre -m "GTR" -pre one -nt 1 -seed 1
expect_rc 0 "GTR"
het=$(sed -n 's/^Log-likelihood of the tree: \([-0-9.]*\).*/\1/p' het.morvane)
one=$(sed -n 's/^Log-likelihood of the tree: \([-0-9.]*\).*/\1/p' one.morvane)
awk -v h="$het" -v o="$one" 'BEGIN { exit !(h > o) }' || fail "GTR+H2 $het not above GTR $one"
# the combined tree reads back as a user tree
run "$MORVANE" -s P.phy -te het.treefile -m "GTR+H2" -pre again -nt 1 -seed 1 -fixbr
expect_rc 0 "class lengths read back"

# the option form with a rate model of as many categories
run "$MORVANE" -s P.phy -te P.tre -m "GTR+R2" -mixlen 2 -optlen BFGS -pre free -nt 1 -seed 1
expect_rc 0 "-mixlen 2"
[ "$(grep -c ';' free.treefile)" -eq 3 ] || fail "free.treefile does not hold three trees"

# -mixlen K with a FreeRate model of K categories (EM, the default): the fit runs to its end
# without a warning and ends at or above the same rate model with one length per branch,
# which it nests (its start: every class with the lengths of that model's fit).
logl_of() { sed -n 's/^Log-likelihood of the tree: \([-0-9.]*\).*/\1/p' "$1"; }
for spec in "HKY+R2 2 r2" "HKY+R3 3 r3" "GTR+R4 4 r4" "HKY+I+R2 2 ir2" "HKY+FQ+R2 2 fq"; do
  set -- $spec
  run "$MORVANE" -s P.phy -te P.tre -m "$1" -pre "nested_$3" -nt 1 -seed 1 -redo
  expect_rc 0 "$1"
  run "$MORVANE" -s P.phy -te P.tre -m "$1" -mixlen "$2" -pre "classes_$3" -nt 1 -seed 1 -redo
  expect_rc 0 "$1 -mixlen $2"
  grep -qE "^WARN:|Numerical check" <<<"$OUT" && fail "$1 -mixlen $2: $(grep -m1 -E "^WARN:|Numerical check" <<<"$OUT")"
  [ "$(grep -c ';' "classes_$3.treefile")" -eq $(($2 + 1)) ] || fail "classes_$3.treefile does not hold $(($2 + 1)) trees"
  mixed=$(logl_of "classes_$3.morvane")
  nested=$(logl_of "nested_$3.morvane")
  awk -v m="$mixed" -v n="$nested" 'BEGIN { exit !(m != "" && m >= n) }' ||
    fail "$1 -mixlen $2 ends at $mixed, below $1 at $nested"
done
# The reported log-likelihood of HKY+FQ+R2 -mixlen 2 at its final parameters (kappa, class
# weights and rates from the checkpoint, the class trees of the tree file), by a pruning
# written here with the closed-form K80 transition probabilities.
python3 - classes_fq P.phy "$(dirname "$MORVANE_E2E_LIB")" <<'PY' || fail "HKY+FQ+R2 -mixlen 2: the reported log-likelihood is not the pruning's"
import gzip, math, re, sys
prefix, aln_file = sys.argv[1], sys.argv[2]
sys.path.insert(0, sys.argv[3])
from mixlen_loglik import parse_newick  # (children, name, length); a leaf has no children
ckp = gzip.open(prefix + ".ckp.gz", "rt").read()
def values(struct, key):
    block = ckp.split("\n" + struct + ":\n", 1)[1]
    return [float(x) for x in re.search(r"^ " + key + r": (.*)$", block, re.M).group(1).split(",")]
kappa = values("ModelDNA", "rates")[1]
prop, rate = values("RateFree2", "prop"), values("RateFree2", "rates")
rows = [l.split() for l in open(aln_file).read().splitlines()[1:] if l.strip()]
seqs = dict(rows)
trees = [parse_newick(l.strip()) for l in open(prefix + ".treefile").read().splitlines()[1:3]]
b = 1.0 / (kappa + 2.0)  # transversion rate to each of two bases; transitions kappa * b
a = kappa * b
BASES, TS = "ACGT", {"AG", "GA", "CT", "TC"}
def pmatrix(t):
    e, f = math.exp(-4 * b * t), math.exp(-2 * (a + b) * t)
    same, ts, tv = 0.25 + 0.25 * e + 0.5 * f, 0.25 + 0.25 * e - 0.5 * f, 0.25 - 0.25 * e
    return [[same if x == y else (ts if x + y in TS else tv) for y in BASES] for x in BASES]
def partial(tree, site, scale):
    kids, name, _ = tree
    if kids is None:
        ch = seqs[name][site]
        return [1.0 if ch not in BASES or ch == x else 0.0 for x in BASES]
    out = [1.0] * 4
    for kid in kids:
        P, below = pmatrix(kid[2] * scale), partial(kid, site, scale)
        for x in range(4):
            out[x] *= sum(P[x][y] * below[y] for y in range(4))
    return out
logl = sum(math.log(sum(prop[c] * 0.25 * sum(partial(trees[c], s, rate[c])) for c in range(2)))
           for s in range(len(rows[0][1])))
reported = float(re.search(r"Log-likelihood of the tree: ([-0-9.]+)", open(prefix + ".morvane").read()).group(1))
assert abs(logl - reported) < 2e-3, (logl, reported)
PY

# killed during the fit and started again: the uninterrupted run's tree file and score (the
# note on memory comes right before the fit, which prints nothing until it ends)
"$MORVANE" -s P.phy -te P.tre -m "GTR+H2" -pre killed -nt 1 -seed 1 -cptime 0 >killed.first 2>&1 &
pid=$!
for _ in $(seq 1 300); do
  grep -q "MB RAM" killed.first 2>/dev/null && break
  sleep 0.02
done
kill -9 "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
run "$MORVANE" -s P.phy -te P.tre -m "GTR+H2" -pre killed -nt 1 -seed 1 -cptime 0
expect_rc 0 "resumed GTR+H2 run"
cmp -s het.treefile killed.treefile || fail "the resumed run's tree file differs"
[ "$(grep '^Log-likelihood of the tree' het.morvane)" = "$(grep '^Log-likelihood of the tree' killed.morvane)" ] ||
  fail "the resumed run's log-likelihood differs"

# a tree search with class lengths on a small set
cp "$MORVANE_TEST_DATA/mix_primates5.phy" F.phy
run "$MORVANE" -s F.phy -m "JC+H2" -pre search -nt 1 -seed 1
expect_rc 0 "search with JC+H2"
expect_out "Optimizing model parameters for top "
[ "$(grep -c ';' search.treefile)" -eq 3 ] || fail "search.treefile does not hold three trees"

# a heterotachy model on a mixture of trees is refused
printf '%s\n%s\n' "$(cat P.tre)" "$(sed 's/Gorilla/TMPX/; s/Hylobates/Gorilla/; s/TMPX/Hylobates/' P.tre)" >two.tre
run "$MORVANE" -s P.phy -te two.tre -m "GTR+H2+T" -pre bad -nt 1
expect_rc 2 "+H with +T"
expect_no_file bad.treefile
finish
