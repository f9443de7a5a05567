#!/bin/bash
# Ultrafast bootstrap (-B) end to end: the refused settings, the supports on the ML tree against
# the split frequencies of the bootstrap trees counted here, the split file, the consensus tree
# against a greedy compatible consensus built here, and a run killed and resumed.
source "$(dirname "$0")/lib.sh"
DATA="$(dirname "$0")/../data"
cp "$DATA/mb_primates.phy" aln.phy

# Refused settings.
run "$MORVANE" -s aln.phy -m HKY -B 999 -pre few
expect_rc 2 "-B 999"
expect_err "#replicates must be >= 1000"
printf '3 8\nA ACGTACGT\nB ACGTACGA\nC ACGTACCA\n' > three.phy
run "$MORVANE" -s three.phy -m JC -B 1000 -pre three
expect_rc 2 "-B with three sequences"
expect_err "It makes no sense to perform bootstrap with less than 4 sequences."

# check_supports PREFIX: the labels of PREFIX.treefile are the rounded split frequencies of
# PREFIX.coravel, PREFIX.splits.nex holds them as percentages, and PREFIX.contree is the greedy
# compatible consensus of the bootstrap trees with those percentages.
check_supports() {
  python3 - "$1" <<'EOF'
import sys
prefix = sys.argv[1]

def read_newick(text):
    """(label, children) nodes; branch lengths dropped."""
    text = text.strip()
    i = 0
    def clade():
        nonlocal i
        kids = []
        if text[i] == '(':
            i += 1
            kids.append(clade())
            while text[i] == ',':
                i += 1
                kids.append(clade())
            i += 1
        start = i
        while text[i] not in ',():;':
            i += 1
        label = text[start:i]
        if text[i] == ':':
            while text[i] not in ',();':
                i += 1
        return (label, kids)
    return clade()

def taxa_of(node):
    if not node[1]:
        return frozenset([node[0]])
    return frozenset().union(*(taxa_of(k) for k in node[1]))

def inner_splits(tree):
    """Non-trivial splits (as the side without the first taxon) with the label of their branch."""
    everything = taxa_of(tree)
    first = min(everything)
    found = {}
    def walk(node):
        for kid in node[1]:
            walk(kid)
            side = taxa_of(kid)
            if 1 < len(side) < len(everything) - 1:
                key = everything - side if first in side else side
                found[key] = kid[0]
    walk(tree)
    return everything, found

def percent(count, total):
    frequency = round(count / total * 1e4) / 1e4
    value = frequency * 100
    return int(value + 0.5)  # to the nearest, halves up (values are positive)

failures = []
trees = [read_newick(line) for line in open(prefix + '.coravel') if line.strip()]
total = len(trees)
if total != 1000:
    failures.append('%d bootstrap trees, expected 1000' % total)
counts = {}
for tree in trees:
    everything, splits = inner_splits(tree)
    for key in splits:
        counts[key] = counts.get(key, 0) + 1

# supports on the ML tree
everything, labels = inner_splits(read_newick(open(prefix + '.treefile').read()))
for key, label in labels.items():
    want = str(percent(counts.get(key, 0), total))
    if label != want:
        failures.append('treefile split %s: label %s, counted %s' % (sorted(key), label, want))

# the NEXUS split file: taxa numbered as in its TAXLABELS, weights in percent
names, matrix = [], {}
section = None
for line in open(prefix + '.splits.nex'):
    line = line.strip()
    if line == 'TAXLABELS':
        section = 'taxa'; continue
    if line == 'MATRIX':
        section = 'matrix'; continue
    if line == ';':
        section = None; continue
    if section == 'taxa':
        names.append(line.split("'")[1])
    elif section == 'matrix':
        fields = line.rstrip(',').split()
        side = frozenset(names[int(t) - 1] for t in fields[1:])
        if 1 < len(side) < len(names) - 1:
            first = min(names)
            key = frozenset(names) - side if first in side else side
            matrix[key] = float(fields[0])
for key, count in counts.items():
    if matrix.get(key) != percent(count, total):
        failures.append('splits.nex split %s: %s, counted %d' % (sorted(key), matrix.get(key), percent(count, total)))

# the consensus: splits by decreasing count, each kept when compatible with those kept before
def compatible(a, b):
    # both sides leave out the first taxon
    return not (a & b) or a <= b or b <= a
kept = []
for key in sorted(counts, key=lambda k: -counts[k]):
    if all(compatible(key, other) for other in kept):
        kept.append(key)
kept_percent = {key: str(percent(counts[key], total)) for key in kept}
# the consensus drops the splits of zero support (extended consensus keeps every compatible one)
everything_c, consensus = inner_splits(read_newick(open(prefix + '.contree').read()))
if set(consensus) != set(kept):
    failures.append('contree splits differ from the greedy consensus: %d vs %d' % (len(consensus), len(kept)))
for key, label in consensus.items():
    if key in kept_percent and label != kept_percent[key]:
        failures.append('contree split %s: label %s, counted %s' % (sorted(key), label, kept_percent[key]))

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
EOF
}

# A Coravel run with the bootstrap trees written.
run "$MORVANE" -s aln.phy -m HKY -B 1000 -wbt -seed 11 -pre full
expect_rc 0 "-B 1000 -wbt"
for suffix in .treefile .contree .splits.nex .coravel; do expect_file "full$suffix"; done
expect_no_file full.splits
expect_no_file full.suptree
expect_out "Coravel trees printed to full.coravel"
expect_out "Split supports printed to NEXUS file full.splits.nex"
if ! check=$(check_supports full); then fail "supports of the full run: $check"; fi

# A longer run (-nstop 300, a checkpoint at every chance) killed once its checkpoint holds search
# iterations with the replicates, then started again: it resumes from there and ends with the
# bootstrap trees, supports and consensus of the uninterrupted run.
long_run() { "$MORVANE" -s aln.phy -m HKY -B 1000 -wbt -seed 11 -nstop 300 -cptime 0 -pre "$1"; }
run long_run whole
expect_rc 0 "uninterrupted long run"
mkdir resumed && cp aln.phy resumed/ && cd resumed || exit 1
long_run full >first.out 2>&1 &
pid=$!
for _ in $(seq 1 1500); do
  if zcat full.ckp.gz 2>/dev/null | grep -q "^ *curIteration: [1-9]" &&
     zcat full.ckp.gz 2>/dev/null | grep -q "^Coravel:"; then
    break
  fi
  sleep 0.02
done
kill -9 "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
[ -f full.contree ] && fail "the run to be killed finished before it was killed"
run long_run full
expect_rc 0 "resumed run"
expect_out "CHECKPOINT: 1000 Coravel trees and "
cd ..
cmp -s whole.coravel resumed/full.coravel || fail "bootstrap trees of the resumed run differ"
# topologies and supports; branch lengths to 6 decimals
lengths() { sed -E 's/:([0-9]+\.[0-9]{6})[0-9]*/:\1/g' "$1"; }
[ "$(lengths whole.treefile)" = "$(lengths resumed/full.treefile)" ] || fail "tree file of the resumed run differs"
[ "$(lengths whole.contree)" = "$(lengths resumed/full.contree)" ] || fail "consensus tree of the resumed run differs"
cmp -s whole.splits.nex resumed/full.splits.nex || fail "split file of the resumed run differs"

# Killed after its search ended: the checkpoint of the last iteration (the final one with its
# finished marks taken back) resumes to the same stop and the same bootstrap trees.
mkdir atend && cp aln.phy atend/ || exit 1
zcat whole.ckp.gz | sed 's/^finished: true/finished: false/; s/^finishedModelFinal: true/finishedModelFinal: false/' |
  grep -Ev '^(contree|boot_consense_logl)' | gzip >atend/whole.ckp.gz
cd atend || exit 1
run long_run whole
expect_rc 0 "run resumed after its search"
expect_out "CHECKPOINT: 1000 Coravel trees and "
cd ..
cmp -s whole.coravel atend/whole.coravel || fail "bootstrap trees of the run resumed after its search differ"

# Branch lengths in the bootstrap trees with -wbtl; the star-dot split file with -wsplits.
run "$MORVANE" -s aln.phy -m HKY -B 1000 -wbtl -wsplits -seed 3 -pre lengths
expect_rc 0 "-wbtl -wsplits"
grep -q ':' lengths.coravel || fail "-wbtl trees carry no branch lengths"
expect_file lengths.splits
expect_out "Split supports printed to star-dot file lengths.splits"

finish
