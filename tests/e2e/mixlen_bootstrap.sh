# The standard bootstrap, the jackknife and the refinement of the ultrafast bootstrap trees (-B
# --bnni) on trees with one branch length per class ("+H", -mixlen). Every replicate tree
# carries its class lengths in the form of the tree file's first tree, and its log-likelihood
# recomputed here from that tree and its replicate alignment (a pruning of its own with the
# closed-form JC transition probabilities, the class weights fixed by the model) is the one its
# search reported; the final tree keeps its class lengths under the supports (its recomputed
# log-likelihood is the report's); a run killed between replicates resumes to the trees of the
# uninterrupted one; the refined ultrafast trees score on their own resampled alignment what
# the refinement recorded, and differ from the unrefined ones.
source "$MORVANE_E2E_LIB"
LIB="$(dirname "$MORVANE_E2E_LIB")"
export MIXLEN_LIB="$LIB"  # where check.py finds the shared readers
cp "$MORVANE_TEST_DATA/mb_primates.phy" P.phy
cp "$MORVANE_TEST_DATA/paml_brown.phy" B.phy
lines() { if [ -f "$1" ]; then awk 'NF { n++ } END { print n + 0 }' "$1"; else echo 0; fi; }

cat >check.py <<'PY'
import gzip, math, os, re, sys

sys.path[:0] = [os.environ["MIXLEN_LIB"], os.path.join(os.environ["MIXLEN_LIB"], "..", "tools")]
from mixlen_loglik import count_patterns
from tree_check import parse_labelled as parse  # nodes {kids, label, classes, length}

WEIGHTS = [0.6, 0.4]  # the class weights the runs below fix with JC+H2{0.6,0.4}
IUPAC = {"A": "A", "C": "C", "G": "G", "T": "T", "U": "T", "R": "AG", "Y": "CT", "S": "CG", "W": "AT",
         "K": "GT", "M": "AC", "B": "CGT", "D": "AGT", "H": "ACT", "V": "ACG"}


def branches(tree):
    for kid in tree["kids"]:
        yield kid
        yield from branches(kid)


def leaves(tree):
    return [tree["label"]] if not tree["kids"] else [n for k in tree["kids"] for n in leaves(k)]


def splits(tree):
    """Inner branch -> the side of its split without the first taxon (by name)."""
    taxa = set(leaves(tree))
    first = min(taxa)
    out = {}
    for b in branches(tree):
        if b["kids"]:
            side = frozenset(leaves(b))
            out[id(b)] = (b, frozenset(taxa - side) if first in side else side)
    return out


def check_classes(tree, what, k=2):
    """Every branch with k class lengths and a mean of them as its length."""
    for b in branches(tree):
        if not b["classes"] or len(b["classes"]) != k:
            sys.exit("%s: a branch without %d class lengths" % (what, k))
        if not min(b["classes"]) - 1e-6 <= b["length"] <= max(b["classes"]) + 1e-6:
            sys.exit("%s: the length %r is no mean of %r" % (what, b["length"], b["classes"]))


def read_phylips(path):
    """The alignments of a file of PHYLIP alignments one after another."""
    rows = [l.split() for l in open(path).read().splitlines() if l.strip()]
    out, i = [], 0
    while i < len(rows):
        n = int(rows[i][0])
        out.append({name: seq.upper() for name, seq in rows[i + 1:i + 1 + n]})
        i += n + 1
    return out


def jc(t):
    e = math.exp(-4.0 * t / 3.0)
    return 0.25 + 0.75 * e, 0.25 - 0.25 * e


def loglik(tree, seqs, weights=WEIGHTS):
    names, patterns, columns = count_patterns(seqs)
    at = {n: i for i, n in enumerate(names)}

    def partial(node, c):
        if not node["kids"]:
            i = at[node["label"]]
            return [[1.0 if b in IUPAC.get(col[i], "ACGT") else 0.0 for b in "ACGT"] for col in columns]
        out = [[1.0] * 4 for _ in columns]
        for kid in node["kids"]:
            same, diff = jc(kid["classes"][c])
            below = partial(kid, c)
            for v, lv in zip(out, below):
                total = sum(lv)
                for x in range(4):
                    v[x] *= same * lv[x] + diff * (total - lv[x])
        return out

    site = [0.0] * len(columns)
    for c, w in enumerate(weights):
        for i, v in enumerate(partial(tree, c)):
            site[i] += w * 0.25 * sum(v)
    return sum(patterns[col] * math.log(lh) for col, lh in zip(columns, site))


def close(a, b, tol, what):
    if abs(a - b) > tol:
        sys.exit("%s: recomputed %.6f, the run gives %.6f" % (what, a, b))


mode = sys.argv[1]
if mode == "replicates":  # BOOTTREES BOOTALN CONSOLE: one tree and one search score per alignment
    trees = [parse(l.strip()) for l in open(sys.argv[2]) if l.strip()]
    alns = read_phylips(sys.argv[3])
    scores = [float(x) for x in re.findall(r"^BEST SCORE FOUND : (-[0-9.]+)", open(sys.argv[4]).read(), re.M)]
    if len(trees) != len(alns) or len(scores) < len(trees):
        sys.exit("%d trees, %d alignments, %d scores" % (len(trees), len(alns), len(scores)))
    for i, (tree, aln) in enumerate(zip(trees, alns)):
        check_classes(tree, "replicate %d" % (i + 1))
        # the console prints three decimals
        close(loglik(tree, aln), scores[i], 1.5e-3, "replicate %d" % (i + 1))
elif mode == "final":  # TREEFILE ALIGNMENT REPORT BOOTTREES
    lines = [l.strip() for l in open(sys.argv[2]) if l.strip()]
    if len(lines) != 3:
        sys.exit("the tree file holds %d trees, not the combined one and two class trees" % len(lines))
    tree = parse(lines[0])
    check_classes(tree, "final tree")
    for c in (0, 1):
        for b, cb in zip(branches(tree), branches(parse(lines[c + 1]))):
            if b["label"] != cb["label"] or abs(b["classes"][c] - cb["length"]) > 1e-9:
                sys.exit("class tree %d is not the class %d of the combined tree" % (c + 1, c + 1))
    boot = [splits(parse(l.strip())) for l in open(sys.argv[5]) if l.strip()]
    for b, side in splits(tree).values():
        count = sum(side in {s for _, s in t.values()} for t in boot)
        if b["label"] != str(round(100.0 * count / len(boot))):
            sys.exit("support %s, %d of %d replicate trees hold the split" % (b["label"], count, len(boot)))
    seqs = read_phylips(sys.argv[3])[0]
    reported = float(re.search(r"^Log-likelihood of the tree: (-[0-9.]+)", open(sys.argv[4]).read(), re.M).group(1))
    close(loglik(tree, seqs), reported, 1e-4, "final tree")  # the report prints four decimals
elif mode == "refined":  # CHECKPOINT ALIGNMENT CORAVEL: replicate 1's refined tree, its score, its lengths
    ckp = gzip.open(sys.argv[2], "rt").read()
    records = re.findall(r"^ (\d+): \d+ (\S+) \S+ (\S+)$", ckp.split("\nCoravel:\n", 1)[1].split("\nCoravelSplit", 1)[0], re.M)
    if len(records) != 1000:
        sys.exit("%d Coravel records" % len(records))
    seqs = read_phylips(sys.argv[3])[0]
    names = list(seqs)
    for index, _, text in records:
        check_classes(parse(text), "Coravel tree %d" % (int(index) + 1))
    tree = parse(records[0][2])
    for b in branches(tree):
        if not b["kids"]:
            b["label"] = names[int(b["label"])]
    # the written tree has the weighted means of its class lengths, to the six digits written
    def by_side(t):
        taxa = set(leaves(t))
        first = min(taxa)
        out = {}
        for b in branches(t):
            side = frozenset(leaves(b))
            out[frozenset(taxa - side) if first in side else side] = b
        return out
    written = by_side(parse(open(sys.argv[4]).readline().strip()))
    for side, b in by_side(tree).items():
        mean = sum(w * l for w, l in zip(WEIGHTS, b["classes"]))
        if side not in written or abs(written[side]["length"] - mean) > 2e-6:
            sys.exit("Coravel tree 1 is not written with the weighted means of its class lengths")
    # the kept trees have lengths of six digits
    close(loglik(tree, seqs), float(records[0][1]), 1e-3, "refined Coravel tree 1")
elif mode == "changed":  # CHECKPOINT_BEFORE CHECKPOINT_AFTER FIRST: topologies changed from FIRST on
    def topologies(path):
        ckp = gzip.open(path, "rt").read().split("\nCoravel:\n", 1)[1].split("\nCoravelSplit", 1)[0]
        return {int(i): frozenset(s for _, s in splits(parse(t)).values())
                for i, t in re.findall(r"^ (\d+): \d+ \S+ \S+ (\S+)$", ckp, re.M)}
    before, after = topologies(sys.argv[2]), topologies(sys.argv[3])
    print(sum(before[i] != after[i] for i in before if i >= int(sys.argv[4])))
PY

# ---- -b 2 with the transfer bootstrap: two replicate trees with class lengths, each scored as
# its search said on its replicate alignment; the final tree with its class lengths and supports
run "$MORVANE" -s P.phy -m "JC+H2{0.6,0.4}" -b 2 -wba --tbe -nt 1 -seed 1 -pre het
expect_rc 0 "JC+H2 -b 2"
[ "$(lines het.boottrees)" -eq 2 ] || fail "het.boottrees holds $(lines het.boottrees) trees, not 2"
printf '%s\n' "$OUT" >het.console
python3 check.py replicates het.boottrees het.bootaln het.console || fail "-b 2: the replicate trees"
python3 check.py final het.treefile P.phy het.morvane het.boottrees || fail "-b 2: the final tree"
expect_file het.contree
expect_file het.tbe.tree

# ---- -j 2 with -mixlen and a FreeRate model: the final tree's log-likelihood from the tree file
# and the checkpoint (mixlen_loglik.py) is the report's
run "$MORVANE" -s B.phy -m "GTR+F+R2" -mixlen 2 -j 2 -nt 1 -seed 2 -pre jack
expect_rc 0 "-mixlen 2 -j 2"
expect_out "===> START JACKKNIFE REPLICATE NUMBER 2"
[ "$(lines jack.boottrees)" -eq 2 ] || fail "jack.boottrees holds $(lines jack.boottrees) trees, not 2"
python3 - jack.boottrees <<'PY' || fail "-mixlen -j 2: a replicate tree without two class lengths per branch"
import re, sys
for line in open(sys.argv[1]):
    if line.strip() and len(re.findall(r"\[[0-9.e-]+/[0-9.e-]+\]:", line)) != 7:  # 5 taxa, 7 branches
        sys.exit(1)
PY
reported=$(sed -n 's/^Log-likelihood of the tree: \([-0-9.]*\).*/\1/p' jack.morvane)
recomputed=$(python3 "$LIB/mixlen_loglik.py" B.phy jack) || fail "-mixlen -j 2: $recomputed"
awk -v r="$reported" -v c="$recomputed" 'BEGIN { d = r - c; exit !(r != "" && d < 1e-4 && d > -1e-4) }' ||
  fail "-mixlen -j 2: the report gives $reported, the tree file and the model $recomputed"

# ---- a bootstrap of class lengths killed between its replicates resumes to the trees, the
# supports and the class lengths of the uninterrupted run, on two threads
KILLED=(-s B.phy -m "GTR+H2" -b 6 -nt "$(threads_at_most 2)" -seed 5 -cptime 0)
run "$MORVANE" "${KILLED[@]}" -pre whole
expect_rc 0 "GTR+H2 -b 6"
"$MORVANE" "${KILLED[@]}" -pre part >part.first 2>&1 &
pid=$!
for _ in $(seq 1 1200); do
  [ "$(lines part.boottrees)" -ge 2 ] && break
  sleep 0.05
done
kill -9 "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
[ "$(lines part.boottrees)" -ge 2 ] || fail "the run to be killed wrote $(lines part.boottrees) replicate trees"
[ -f part.contree ] && fail "the run to be killed finished before it was killed"
run "$MORVANE" "${KILLED[@]}" -pre part
expect_rc 0 "resumed GTR+H2 -b 6"
expect_out "bootstrap analyses restored"
cmp -s whole.boottrees part.boottrees || fail "the replicate trees of the resumed run differ"
cmp -s whole.treefile part.treefile || fail "the tree file of the resumed run differs"

# ---- -B 1000 --bnni: the refinement runs on the class-length tree; killed part-way, it resumes
# to the refined trees of the uninterrupted run; replicate 1's refined tree scores on its
# resampled alignment (the one -b draws first with the same seed) the log-likelihood recorded
REFINE=(-s P.phy -m "JC+H2{0.6,0.4}" -B 1000 --bnni -wbt -nt 1 -seed 1 -cptime 0)
run "$MORVANE" "${REFINE[@]}" -pre refined
expect_rc 0 "JC+H2 -B 1000 --bnni"
expect_out "Refining coravel trees with NNI 1 branch..."
expect_out "1000 samples done"
python3 check.py refined refined.ckp.gz het.bootaln refined.coravel || fail "--bnni: the refined trees"
[ "$(lines refined.coravel)" -eq 1000 ] || fail "refined.coravel holds $(lines refined.coravel) trees"
grep -q '\[' refined.coravel && fail "refined.coravel holds class lengths where it has mean lengths"
for attempt in 1 2 3; do
  rm -f part2.*
  "$MORVANE" "${REFINE[@]}" -pre part2 >part2.first 2>&1 &
  pid=$!
  for _ in $(seq 1 2400); do
    zcat part2.ckp.gz 2>/dev/null | grep -q "refined_samples: " && break
    sleep 0.05
  done
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  grep -q "1000 samples done" part2.first || break
done
grep -q "1000 samples done" part2.first && fail "the refinement was not interrupted in $attempt tries"
cp part2.ckp.gz unrefined.ckp.gz
run "$MORVANE" "${REFINE[@]}" -pre part2
expect_rc 0 "resumed --bnni"
restored=$(grep -o "CHECKPOINT: [0-9]* refined samples restored" <<<"$OUT" | grep -o "[0-9]*")
[ -n "$restored" ] || fail "the resumed refinement restored no samples"
cmp -s part2.coravel refined.coravel || fail "the refined trees of the resumed run differ"
# the trees the resumed run refined for the first time: a tree changes its topology only when
# its refinement applied an NNI, and some do
refined_now=$(grep -o "Total [0-9]* coravel trees refined" <<<"$OUT" | grep -o "[0-9]*")
changed=$(python3 check.py changed unrefined.ckp.gz part2.ckp.gz "$restored") || fail "--bnni: $changed"
[ -n "$refined_now" ] && [ "$changed" -gt 0 ] && [ "$changed" -le "$refined_now" ] ||
  fail "--bnni: $changed refined trees changed their topology, $refined_now were refined"

finish
