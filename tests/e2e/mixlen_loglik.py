# The log-likelihood of a "-mixlen K" result under a FreeRate model of K categories, from the
# files the run wrote alone: the K class trees of PREFIX.treefile (lines 2 .. K+1), the
# substitution rates and the category proportions and rates of PREFIX.ckp.gz, and empirical
# frequencies counted from the alignment (a DNA alignment in sequential PHYLIP with no gaps).
# Class c gives each site the likelihood of its tree with every length times rate c; the site's
# likelihood is the proportion-weighted sum over classes. Pruning on each class tree with P(t)
# = exp(Qt) by scaling and squaring of the Taylor series: independent of the program's
# eigen-decomposition and kernels.
# Usage: python3 mixlen_loglik.py ALIGNMENT PREFIX   (prints the log-likelihood)
import gzip
import math
import re
import sys

BASES = "ACGT"


def read_phylip(path):
    rows = [line.split() for line in open(path).read().splitlines()[1:] if line.strip()]
    seqs = {name: seq.upper() for name, seq in rows}
    for name, seq in seqs.items():
        if set(seq) - set(BASES):
            sys.exit("%s: %s holds a character other than A, C, G, T" % (path, name))
    return seqs


def checkpoint_values(text, struct, key):
    block = re.search(r"^" + struct + r"\d*:\n((?: .*\n)+)", text, re.M)
    if not block:
        sys.exit("the checkpoint lacks " + struct)
    line = re.search(r"^ " + key + r": (.*)$", block.group(1), re.M)
    return [float(x) for x in line.group(1).split(",")]


def parse_newick(text):
    """(children, name, length); a leaf has no children."""
    pos = 0

    def node():
        nonlocal pos
        kids, name = None, None
        if text[pos] == "(":
            pos += 1
            kids = [node()]
            while text[pos] == ",":
                pos += 1
                kids.append(node())
            pos += 1
        start = pos
        while text[pos] not in ",);":
            pos += 1
        label = text[start:pos]
        length = 0.0
        if ":" in label:
            label, length = label.split(":")
            length = float(length)
        if kids is None:
            name = label
        return (kids, name, length)

    return node()


def count_patterns(seqs):
    """(the names in sorted order, {column: count}, the distinct columns in order of first site):
    a column is the tuple of the sequences' characters at one site, in the order of the names."""
    names = sorted(seqs)
    nsite = len(seqs[names[0]])
    patterns = {}
    for s in range(nsite):
        column = tuple(seqs[n][s] for n in names)
        patterns[column] = patterns.get(column, 0) + 1
    return names, patterns, list(patterns)


def mat_mul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(4)) for j in range(4)] for i in range(4)]


def expm(q, t):
    m = [[q[i][j] * t for j in range(4)] for i in range(4)]
    norm = max(sum(abs(x) for x in row) for row in m)
    squarings = max(0, int(math.ceil(math.log2(norm / 0.25)))) if norm > 0.25 else 0
    m = [[x / 2.0 ** squarings for x in row] for row in m]
    result = [[float(i == j) for j in range(4)] for i in range(4)]
    term = [row[:] for row in result]
    for n in range(1, 30):
        term = [[x / n for x in row] for row in mat_mul(term, m)]
        result = [[result[i][j] + term[i][j] for j in range(4)] for i in range(4)]
    for _ in range(squarings):
        result = mat_mul(result, result)
    return result


def main():
    aln_file, prefix = sys.argv[1], sys.argv[2]
    seqs = read_phylip(aln_file)
    ckp = gzip.open(prefix + ".ckp.gz", "rt").read()
    exch = checkpoint_values(ckp, "ModelDNA", "rates")  # A-C A-G A-T C-G C-T G-T
    prop = checkpoint_values(ckp, "RateFree", "prop")
    rate = checkpoint_values(ckp, "RateFree", "rates")
    k = len(prop)
    counts = [sum(seq.count(b) for seq in seqs.values()) for b in BASES]
    pi = [c / float(sum(counts)) for c in counts]
    pairs = [(0, 1), (0, 2), (0, 3), (1, 2), (1, 3), (2, 3)]
    q = [[0.0] * 4 for _ in range(4)]
    for (i, j), r in zip(pairs, exch):
        q[i][j], q[j][i] = r * pi[j], r * pi[i]
    for i in range(4):
        q[i][i] = -sum(q[i])
    mean = -sum(pi[i] * q[i][i] for i in range(4))
    q = [[x / mean for x in row] for row in q]

    lines = [l.strip() for l in open(prefix + ".treefile").read().splitlines() if l.strip()]
    if len(lines) != k + 1:
        sys.exit("%s.treefile holds %d trees, not %d" % (prefix, len(lines), k + 1))
    trees = [parse_newick(l) for l in lines[1:]]

    names, patterns, columns = count_patterns(seqs)

    def partials(tree, scale, cache):
        """Per pattern, the partial likelihood vector of the subtree."""
        kids, name, _ = tree
        if kids is None:
            at = names.index(name)
            return [[1.0 if col[at] == b else 0.0 for b in BASES] for col in columns]
        out = [[1.0] * 4 for _ in columns]
        for kid in kids:
            t = kid[2] * scale
            p = cache.setdefault(t, expm(q, t))
            below = partials(kid, scale, cache)
            for v, lv in zip(out, below):
                for x in range(4):
                    v[x] *= sum(p[x][y] * lv[y] for y in range(4))
        return out

    site_lh = [0.0] * len(columns)
    for c in range(k):
        root = partials(trees[c], rate[c], {})
        for i, v in enumerate(root):
            site_lh[i] += prop[c] * sum(pi[x] * v[x] for x in range(4))
    logl = sum(patterns[col] * math.log(lh) for col, lh in zip(columns, site_lh))
    print("%.10f" % logl)


if __name__ == "__main__":
    main()
