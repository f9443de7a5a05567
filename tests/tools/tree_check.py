#!/usr/bin/env python3
"""Independent checks of trees written by the program, for the end-to-end tests.

Usage:
  tree_check.py fitch TYPE ALIGNMENT TREEFILE
      Plain Fitch parsimony count of the tree on a PHYLIP alignment (TYPE dna or protein).
      Every site counts with weight 1; ambiguity codes, gaps and unknown characters are sets
      of states, so a site costs the number of Fitch unions along the tree.
  tree_check.py trees FILE NTAXA
      Parses every line of FILE as a Newick tree with NTAXA distinct leaves; prints the number
      of trees. Exits 1 naming the first line that does not parse.
  tree_check.py topologies FILE
      Prints one canonical unrooted topology (the sorted list of splits) per tree of FILE.
"""
import sys

DNA = {"A": "A", "C": "C", "G": "G", "T": "T", "U": "T",
       "R": "AG", "Y": "CT", "S": "CG", "W": "AT", "K": "GT", "M": "AC",
       "B": "CGT", "D": "AGT", "H": "ACT", "V": "ACG", "N": "ACGT", "X": "ACGT"}
AMINO = "ARNDCQEGHILKMFPSTWYV"
PROTEIN = {a: a for a in AMINO}
PROTEIN.update({"B": "DN", "Z": "EQ", "J": "IL", "X": AMINO, "*": AMINO, "U": AMINO,
                "O": AMINO})
UNKNOWN = "-?.~!"


def state_sets(kind):
    table, alphabet = (DNA, "ACGT") if kind == "dna" else (PROTEIN, AMINO)
    bits = {}
    for letter, states in table.items():
        mask = 0
        for s in states:
            mask |= 1 << alphabet.index(s)
        bits[letter] = mask
    for c in UNKNOWN:
        bits[c] = (1 << len(alphabet)) - 1
    return bits


def read_phylip(path):
    with open(path, "rb") as handle:
        lines = [l.decode("latin-1").rstrip("\r\n") for l in handle]
    lines = [l for l in lines if l.strip()]
    ntax, nchar = (int(x) for x in lines[0].split()[:2])
    names, seqs = [], []
    for line in lines[1:ntax + 1]:
        name, _, rest = line.strip().partition(" ")
        names.append(name)
        seqs.append("".join(rest.split()))
    i = 0
    for line in lines[ntax + 1:]:  # interleaved blocks
        seqs[i % ntax] += "".join(line.split())
        i += 1
    for name, seq in zip(names, seqs):
        if len(seq) != nchar:
            sys.exit(f"sequence {name} has {len(seq)} characters, expected {nchar}")
    return dict(zip(names, (s.upper() for s in seqs)))


def parse_newick(text):
    """Returns a nested list tree: a leaf is its name, an inner node the list of its children."""
    text = text.strip()
    pos = 0

    def name():
        nonlocal pos
        if text[pos] == "'":
            end = text.index("'", pos + 1)
            out = text[pos + 1:end]
            pos = end + 1
        else:
            start = pos
            while text[pos] not in ",():;":
                pos += 1
            out = text[start:pos]
        if text[pos] == ":":  # branch length
            pos += 1
            while text[pos] not in ",();":
                pos += 1
        return out

    def node():
        nonlocal pos
        if text[pos] == "(":
            children = []
            pos += 1
            while True:
                children.append(node())
                if text[pos] == ",":
                    pos += 1
                    continue
                break
            assert text[pos] == ")", f"expected ')' at {pos}"
            pos += 1
            name()  # inner label and length, ignored
            return children
        return name()

    tree = node()
    assert text[pos] == ";", "tree does not end with ';'"
    return tree


def fitch(tree, seqs, bits, site):
    """(state set, cost) of the subtree for one site."""
    if isinstance(tree, str):
        return bits[seqs[tree][site]], 0
    current, cost = None, 0
    for child in tree:
        s, c = fitch(child, seqs, bits, site)
        cost += c
        if current is None:
            current = s
        elif current & s:
            current &= s
        else:
            current |= s
            cost += 1
    return current, cost


def leaves_of(tree):
    if isinstance(tree, str):
        return [tree]
    out = []
    for c in tree:
        out.extend(leaves_of(c))
    return out


def topology(tree):
    """The splits of the unrooted tree, each as the side without the smallest leaf name."""
    taxa = sorted(leaves_of(tree))
    everything = frozenset(taxa)
    splits = set()

    def walk(t):
        if isinstance(t, str):
            return frozenset([t])
        below = frozenset().union(*(walk(c) for c in t))
        side = below if taxa[0] not in below else everything - below
        if 1 < len(side) < len(taxa) - 1:
            splits.add(",".join(sorted(side)))
        return below

    walk(tree)
    return "|".join(sorted(splits))


def check_trees(path, ntaxa):
    count = 0
    with open(path) as handle:
        for number, line in enumerate(handle, 1):
            if not line.strip():
                continue
            try:
                tree = parse_newick(line)
            except (AssertionError, IndexError, ValueError) as error:
                sys.exit(f"{path}:{number}: not a Newick tree ({error})")
            names = leaves_of(tree)
            if len(names) != ntaxa or len(set(names)) != ntaxa:
                sys.exit(f"{path}:{number}: {len(names)} leaves, {len(set(names))} distinct, expected {ntaxa}")
            count += 1
    print(count)


def main():
    command = sys.argv[1]
    if command == "trees":
        check_trees(sys.argv[2], int(sys.argv[3]))
        return
    if command == "topologies":
        with open(sys.argv[2]) as handle:
            for line in handle:
                if line.strip():
                    print(topology(parse_newick(line)))
        return
    kind, aln_path, tree_path = sys.argv[2:5]
    seqs = read_phylip(aln_path)
    with open(tree_path) as handle:
        tree = parse_newick(handle.read())
    leaves = leaves_of(tree)
    if sorted(leaves) != sorted(seqs):
        sys.exit("tree and alignment name different taxa")
    bits = state_sets(kind)
    nchar = len(next(iter(seqs.values())))
    # Identical columns cost the same: count each distinct column once, times its frequency.
    order = sorted(seqs)
    columns = {}
    for site in range(nchar):
        key = tuple(seqs[n][site] for n in order)
        columns.setdefault(key, [site, 0])[1] += 1
    total = sum(fitch(tree, seqs, bits, site)[1] * count for site, count in columns.values())
    print(total)


if __name__ == "__main__":
    main()
