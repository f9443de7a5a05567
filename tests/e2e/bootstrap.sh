# The standard bootstrap and jackknife of a whole analysis: a run killed during its replicates
# resumes with exactly one tree per replicate and supports equal to the split counts of the
# replicate trees (counted here); -j, -bo, -bc and a single replicate take their own roads; a
# refinement of the ultrafast bootstrap trees killed part-way resumes to the same result.
source "$MORVANE_E2E_LIB"
lines() { if [ -f "$1" ]; then awk 'NF { n++ } END { print n + 0 }' "$1"; else echo 0; fi; }
cp "$MORVANE_TEST_DATA/mb_primates.phy" aln.phy
COMMON=(-s aln.phy -m JC -nt 1 -seed 3)

# supports_match TREEFILE BOOTTREES: every internal label of the tree is the share (in whole
# percent) of the replicate trees holding its split.
supports_match() {
  python3 - "$1" "$2" "$(dirname "$MORVANE_E2E_LIB")/../tools" <<'EOF'
import sys

sys.path.insert(0, sys.argv[3])
from tree_check import parse_labelled as parse  # nodes {kids, label, classes, length}

def leaves(n):
    return {n["label"]} if not n["kids"] else set().union(*(leaves(c) for c in n["kids"]))

def clades(n, out):
    for c in n["kids"]:
        out.append((c, frozenset(leaves(c))))
        clades(c, out)
    return out

def key(side, taxa):
    first = min(taxa)
    return frozenset(taxa - side) if first in side else frozenset(side)

trees = [parse(line.strip()) for line in open(sys.argv[2]) if line.strip()]
counts = {}
for t in trees:
    taxa = leaves(t)
    for c, side in clades(t, []):
        if c["kids"] and 1 < len(side) < len(taxa) - 1:
            k = key(side, taxa)
            counts[k] = counts.get(k, 0) + 1
target = parse(open(sys.argv[1]).read().strip())
taxa = leaves(target)
bad = 0
for c, side in clades(target, []):
    if not c["kids"]:
        continue
    expected = round(100.0 * counts.get(key(side, taxa), 0) / len(trees))
    if c["label"] != str(expected):
        print("split", sorted(side), "label", c["label"], "expected", expected)
        bad += 1
sys.exit(1 if bad else 0)
EOF
}

# ---- -b 20 killed during the replicates, then resumed
"$MORVANE" "${COMMON[@]}" -b 20 -wba -wtl -pre killed >killed.first 2>&1 &
pid=$!
for _ in $(seq 1 600); do
  [ "$(lines killed.boottrees)" -ge 4 ] && break
  sleep 0.1
done
kill -9 "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
finished=$(lines killed.boottrees)
[ "$finished" -ge 4 ] || fail "the first run wrote only $finished replicate trees"
# a replicate whose tree reached the file but not the checkpoint
echo "(Pan,Homo_sapiens,(Gorilla,Pongo));" >>killed.boottrees
echo "12 898" >>killed.bootaln
cp killed.bootlh killed.bootlh.first
printf '0\t-1\n' >>killed.bootlh
run "$MORVANE" "${COMMON[@]}" -b 20 -wba -wtl -pre killed
expect_rc 0 "resumed -b 20"
expect_out "bootstrap analyses restored"
restored=$(grep -o "CHECKPOINT: [0-9]* bootstrap analyses restored" <<<"$OUT" | grep -o "[0-9]*")
[ -n "$restored" ] && [ "$restored" -ge 3 ] && [ "$restored" -le 20 ] || fail "restored count '$restored'"
[ "$(lines killed.boottrees)" -eq 20 ] || fail "killed.boottrees holds $(lines killed.boottrees) trees"
grep -qF "(Pan,Homo_sapiens,(Gorilla,Pongo));" killed.boottrees && fail "the unrecorded replicate line stayed"
[ "$(grep -c '^12 898$' killed.bootaln)" -eq 20 ] || fail "killed.bootaln holds $(grep -c '^12 898$' killed.bootaln) alignments"
# the probabilities of the restored replicates stay, one line follows per remaining replicate
[ "$(grep -cP '^0\t-[0-9]' killed.bootlh)" -eq 20 ] || fail "killed.bootlh: $(lines killed.bootlh) lines, not 20 probabilities"
[ "$(head -n "$restored" killed.bootlh)" = "$(head -n "$restored" killed.bootlh.first)" ] ||
  fail "the probabilities of the restored replicates changed"
expect_out "===> START BOOTSTRAP REPLICATE NUMBER 20"
expect_out "===> COMPUTE CONSENSUS TREE FROM 20 BOOTSTRAP TREES"
expect_out "===> ASSIGN BOOTSTRAP SUPPORTS TO THE TREE FROM ORIGINAL ALIGNMENT"
expect_out "  Bootstrap trees:          killed.boottrees"
expect_out "  Consensus tree:           killed.contree"
supports_match killed.treefile killed.boottrees || fail "supports on killed.treefile differ from the split counts"
expect_file killed.contree

# ---- a run whose checkpoint holds every replicate goes straight to the consensus and the
# analysis of the input alignment
mkdir all && cp aln.phy killed.boottrees killed.bootaln killed.bootlh all/ || exit 1
(cd all &&
  { zcat ../killed.ckp.gz | awk 'NR == 1 { print; next } /^morvane:/ { keep = 1; print; next }
                                 keep && /^ / { print; next } { keep = 0 }'
    echo "bootSample: 20"; echo "finished: false"; } | gzip >killed.ckp.gz) || exit 1
cd all || exit 1
run "$MORVANE" "${COMMON[@]}" -b 20 -wba -wtl -pre killed
cd ..
expect_rc 0 "resumed with every replicate done"
expect_out "CHECKPOINT: 20 bootstrap analyses restored"
grep -qF "===> START BOOTSTRAP REPLICATE NUMBER" <<<"$OUT" && fail "a finished replicate ran again"
expect_out "===> COMPUTE CONSENSUS TREE FROM 20 BOOTSTRAP TREES"
expect_out "===> START ANALYSIS ON THE ORIGINAL ALIGNMENT"
for suffix in .boottrees .bootaln .bootlh; do
  cmp -s "all/killed$suffix" "killed$suffix" || fail "killed$suffix changed when no replicate was left"
done
supports_match all/killed.treefile all/killed.boottrees || fail "supports after the replicates restored whole"

# ---- --jack-prop without -j: labelled and resampled as a jackknife; the proportion is the
# share of sites each replicate leaves out (a quarter of 898: 673 kept), as the help says
run "$MORVANE" "${COMMON[@]}" -b 2 --jack-prop 0.25 -wba -pre halfjack
expect_rc 0 "-b 2 --jack-prop 0.25"
expect_out "===> START JACKKNIFE REPLICATE NUMBER 2"
expect_out "===> ASSIGN JACKKNIFE SUPPORTS TO THE TREE FROM ORIGINAL ALIGNMENT"
[ "$(grep -c '^12 673$' halfjack.bootaln)" -eq 2 ] || fail "--jack-prop 0.25: the replicates do not leave out a quarter of the sites"
run "$MORVANE" --help
[ "$(grep -c -- '--jack-prop NUM *Proportion of sites removed by jackknife' <<<"$OUT")" -eq 2 ] ||
  fail "the help's --jack-prop: $(grep -- '--jack-prop' <<<"$OUT")"

# ---- -j: the jackknife, labelled as such; with its replicate alignments and their probabilities
run "$MORVANE" "${COMMON[@]}" -j 3 -wba -wtl -pre jack
expect_rc 0 "-j 3"
expect_out "===> START JACKKNIFE REPLICATE NUMBER 3"
expect_out "Creating jackknife alignment (seed: 5)..."
expect_out "===> ASSIGN JACKKNIFE SUPPORTS TO THE TREE FROM ORIGINAL ALIGNMENT"
expect_out "Non-parametric jackknife results written to:"
expect_out "  Jackknife trees:          jack.boottrees"
[ "$(lines jack.boottrees)" -eq 3 ] || fail "jack.boottrees should hold 3 trees"
supports_match jack.treefile jack.boottrees || fail "jackknife supports differ from the split counts"
expect_out "Jackknife alignments:     jack.bootaln"
[ "$(grep -c '^12 ' jack.bootaln)" -eq 3 ] || fail "jack.bootaln should hold 3 PHYLIP alignments"
# a jackknife replicate has no multinomial probability under the full alignment
expect_out "WARNING: Jackknife replicates have no multinomial probability: jack.bootlh is not written"
expect_no_file jack.bootlh

# ---- -bo: replicates only
run "$MORVANE" "${COMMON[@]}" -bo 3 -wtl -pre only
expect_rc 0 "-bo 3"
[ "$(grep -cP '^0\t-[0-9]' only.bootlh)" -eq 3 ] || fail "only.bootlh should hold 3 lines: $(cat only.bootlh)"
[ "$(lines only.boottrees)" -eq 3 ] || fail "only.boottrees should hold 3 trees"
expect_no_file only.contree
grep -qF "===> ASSIGN" <<<"$OUT" && fail "-bo assigns no supports"
grep -qF "===> START ANALYSIS ON THE ORIGINAL ALIGNMENT" <<<"$OUT" && fail "-bo analyses no input alignment"

# ---- -bc: replicates and their consensus, fitted on the input alignment
run "$MORVANE" "${COMMON[@]}" -bc 3 -pre con
expect_rc 0 "-bc 3"
expect_out "===> COMPUTE CONSENSUS TREE FROM 3 BOOTSTRAP TREES"
expect_file con.contree
expect_file con.morvane
grep -qF "===> ASSIGN" <<<"$OUT" && fail "-bc assigns no supports"

# ---- a single replicate: its own report, nothing else
run "$MORVANE" "${COMMON[@]}" -b 1 -pre single
expect_rc 0 "-b 1"
expect_out "===> START BOOTSTRAP REPLICATE NUMBER 1"
[ "$(lines single.boottrees)" -eq 1 ] || fail "single.boottrees should hold 1 tree"
expect_file single.morvane
expect_no_file single.contree
grep -qF "===> COMPUTE CONSENSUS" <<<"$OUT" && fail "one replicate has no consensus"
grep -qF "===> START ANALYSIS ON THE ORIGINAL ALIGNMENT" <<<"$OUT" && fail "one replicate analyses no input"

# ---- --bnni: a refinement killed part-way and resumed ends as the uninterrupted run
REFINE=(-s aln.phy -m JC -nt 1 -seed 3 -B 1000 --bnni -cptime 0)
run "$MORVANE" "${REFINE[@]}" -pre whole
expect_rc 0 "-B 1000 --bnni"
expect_out "Refining coravel trees with NNI 1 branch..."
expect_out "1000 samples done"
# A kill that comes after the last refined samples were written finds the run done: then the
# kill is tried again on a fresh run (the scheduling of a loaded machine decides the race).
for attempt in 1 2 3; do
  rm -f part.*
  "$MORVANE" "${REFINE[@]}" -pre part >part.first 2>&1 &
  pid=$!
  # The kill waits for a checkpoint that holds refined samples: the checkpoint interval grows
  # to twenty times the time a dump takes, so the progress lines run ahead of the file (up to
  # two minutes: on a loaded machine the search before the refinement takes long).
  for _ in $(seq 1 2400); do
    zcat part.ckp.gz 2>/dev/null | grep -q "refined_samples: " && break
    sleep 0.05
  done
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  grep -q "1000 samples done" part.first || break
done
grep -q "1000 samples done" part.first && fail "the refinement was not interrupted in $attempt tries"
run "$MORVANE" "${REFINE[@]}" -pre part
expect_rc 0 "resumed --bnni"
expect_out "refined samples restored"
cmp -s part.treefile whole.treefile || fail "part.treefile differs from the uninterrupted run"
cmp -s part.coravel whole.coravel || fail "part.coravel differs from the uninterrupted run"

# ---- refused
run "$MORVANE" "${COMMON[@]}" -b 3 --no-treefile -pre refused
expect_rc 2 "-b with --no-treefile"
expect_err "Suppress .treefile not allowed for standard bootstrap"

finish
