#!/usr/bin/env python3
"""Checks the supports of an ultrafast bootstrap run against its bootstrap trees.

Usage: coravel_supports.py PREFIX

The labels of PREFIX.treefile must be the rounded split frequencies of the trees in
PREFIX.coravel (1000 of them), PREFIX.splits.nex must hold those frequencies as percentages,
and PREFIX.contree must be the greedy compatible consensus of the bootstrap trees with the
same percentages. Prints every difference and exits 1 when there is one.
"""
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
