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
  tree_check.py sankoff TYPE COSTS ALIGNMENT TREEFILE
      Sankoff parsimony length of the tree with COSTS "unit" (1 for any change) or "linear"
      (|i - j| between states in alphabet order: ACGT for dna, 0-9 then A-V for morph). A leaf costs nothing in the
      states of its character and cannot take any other; unknown characters take every state.
  tree_check.py nni TREEFILE FILE
      Checks that FILE holds every NNI neighbour of the bifurcating tree: 2(n - 3) trees,
      pairwise distinct, each sharing all splits but one with it. Prints the number of trees.
  tree_check.py paths TREEFILE
      Prints the leaf-to-leaf path lengths of the tree, one line "a b length" per pair of
      leaf names with a < b.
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


MORPH = "0123456789ABCDEFGHIJKLMNOPQRSTUV"


def alphabet_of(kind):
    return {"dna": "ACGT", "protein": AMINO, "morph": MORPH}[kind]


def state_sets(kind):
    alphabet = alphabet_of(kind)
    table = {"dna": DNA, "protein": PROTEIN, "morph": {c: c for c in MORPH}}[kind]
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


def parse_newick(text, lengths=None):
    """Returns a nested list tree: a leaf is its name, an inner node the list of its children.
    A dict given as lengths receives the length of the branch above every node, keyed by id()
    for an inner node and by name for a leaf (a missing length counts 0)."""
    text = text.strip()
    pos = 0
    above = [0.0]  # length read after the last node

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
        above[0] = 0.0
        if text[pos] == ":":  # branch length
            pos += 1
            start = pos
            while text[pos] not in ",();":
                pos += 1
            above[0] = float(text[start:pos])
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
            name()  # inner label ignored
            if lengths is not None:
                lengths[id(children)] = above[0]
            return children
        leaf = name()
        if lengths is not None:
            lengths[leaf] = above[0]
        return leaf

    tree = node()
    assert text[pos] == ";", "tree does not end with ';'"
    return tree


def parse_labelled(text):
    """Nodes {kids, label, classes, length} with every node's label (an inner node's support);
    "label[l1/l2]:mean" gives the class lengths of a tree with one length per class (classes
    and length are None where the text has none)."""
    pos = 0

    def node():
        nonlocal pos
        kids = []
        if text[pos] == "(":
            while True:
                pos += 1
                kids.append(node())
                if text[pos] != ",":
                    break
            pos += 1
        start = pos
        while text[pos] not in "[:,);":
            pos += 1
        label, classes, length = text[start:pos], None, None
        if text[pos] == "[":
            close = text.index("]", pos)
            classes = [float(x) for x in text[pos + 1:close].split("/")]
            pos = close + 1
        if text[pos] == ":":
            start = pos + 1
            pos = start
            while text[pos] not in ",);":
                pos += 1
            length = float(text[start:pos])
        return {"kids": kids, "label": label, "classes": classes, "length": length}

    return node()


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


def sankoff(tree, seqs, bits, site, cost, nstates):
    """Cost vector of the subtree for one site: entry i when its top takes state i."""
    if isinstance(tree, str):
        mask = bits[seqs[tree][site]]
        return [0 if mask >> i & 1 else float("inf") for i in range(nstates)]
    vector = [0] * nstates
    for child in tree:
        below = sankoff(child, seqs, bits, site, cost, nstates)
        for i in range(nstates):
            vector[i] += min(cost(i, j) + below[j] for j in range(nstates))
    return vector


def check_nni(tree_path, path):
    with open(tree_path) as handle:
        base = set(topology(parse_newick(handle.read())).split("|"))
    ntaxa = len(base) + 3
    seen = set()
    with open(path) as handle:
        for number, line in enumerate(handle, 1):
            if not line.strip():
                continue
            splits = topology(parse_newick(line))
            if splits in seen:
                sys.exit(f"{path}:{number}: the same tree as an earlier line")
            seen.add(splits)
            shared = len(base & set(splits.split("|")))
            if len(splits.split("|")) != ntaxa - 3 or shared != ntaxa - 4:
                sys.exit(f"{path}:{number}: shares {shared} of {ntaxa - 3} splits with the tree, not all but one")
    if len(seen) != 2 * (ntaxa - 3):
        sys.exit(f"{path}: {len(seen)} trees, expected {2 * (ntaxa - 3)}")
    print(len(seen))


def print_paths(tree_path):
    lengths = {}
    with open(tree_path) as handle:
        tree = parse_newick(handle.read(), lengths)
    # distance of every leaf from the top, and the top-most node where two leaves meet
    out = {}

    def walk(t, depth):
        """Leaves below t with their depths; records the pairs that meet at t."""
        if isinstance(t, str):
            return [(t, depth)]
        groups = [walk(c, depth + lengths[c if isinstance(c, str) else id(c)]) for c in t]
        for g in range(len(groups)):
            for h in range(g + 1, len(groups)):
                for a, da in groups[g]:
                    for b, db in groups[h]:
                        out[tuple(sorted((a, b)))] = da + db - 2 * depth
        return [leaf for group in groups for leaf in group]

    walk(tree, 0.0)
    for (a, b), d in sorted(out.items()):
        print(f"{a} {b} {d!r}")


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
    if command == "nni":
        check_nni(sys.argv[2], sys.argv[3])
        return
    if command == "paths":
        print_paths(sys.argv[2])
        return
    costs = None
    if command == "sankoff":
        costs = sys.argv[3]
        del sys.argv[3]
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
    if costs is None:
        total = sum(fitch(tree, seqs, bits, site)[1] * count for site, count in columns.values())
    else:
        nstates = len(alphabet_of(kind))
        if kind == "morph":  # the states up to the highest one seen
            nstates = 1 + max(MORPH.index(c) for seq in seqs.values() for c in seq if c in MORPH)
        cost = (lambda i, j: abs(i - j)) if costs == "linear" else (lambda i, j: int(i != j))
        total = sum(min(sankoff(tree, seqs, bits, site, cost, nstates)) * count
                    for site, count in columns.values())
    print(total)


if __name__ == "__main__":
    main()
