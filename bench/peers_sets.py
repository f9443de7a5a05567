#!/usr/bin/env python3
"""Writes the alignments of the peer benchmark as relaxed PHYLIP files that every program reads.

    peers_sets.py OUTDIR [NAME ...]

Sources: the Stockholm alignments of the hmmer documentation, the NEXUS examples of MrBayes and
the PHYLIP examples of PhyML (Debian packages hmmer-doc, mrbayes, phyml), and the project's own
examples. A set whose source is missing is skipped with a line saying so. Names are reduced to
letters, digits, '_', '.' and '-' (what every peer accepts); rows without any state are dropped.
Prints one line per set written: "NAME TYPE FILE".
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

SETS = {
    # name: (data type, reader, source, column range or None)
    "fn3": ("aa", "stockholm", "/usr/share/doc/hmmer/tutorial/fn3.sto", None),
    "Pkinase": ("aa", "stockholm", "/usr/share/doc/hmmer/tutorial/Pkinase.sto", None),
    "MADE1": ("nt", "stockholm", "/usr/share/doc/hmmer/tutorial/MADE1.sto", None),
    "mb_ovomucoids": ("aa", "nexus", "/usr/share/doc/mrbayes/examples/avian_ovomucoids.nex", None),
    "mb_hymfossil_dna": ("nt", "nexus", "/usr/share/doc/mrbayes/examples/hymfossil.nex", (354, 5449)),
    "mb_sceloporus": ("nt", "nexus", "/usr/share/doc/mrbayes/examples/sceloporus.nex", None),
    "phyml_nucleic": ("nt", "phylip", "/usr/share/doc/phyml/examples/nucleic", None),
    "phyml_proteic": ("aa", "phylip", "/usr/share/doc/phyml/examples/proteic", None),
    "primates": ("nt", "phylip", os.path.join(ROOT, "examples", "primates.phy"), None),
}


def clean_name(name, taken):
    base = re.sub(r"[^A-Za-z0-9_.-]", "_", name)[:60] or "taxon"
    name, k = base, 1
    while name in taken:
        k += 1
        name = "%s_%d" % (base, k)
    taken.add(name)
    return name


def read_stockholm(path):
    rows, order = {}, []
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#") or line.startswith("//"):
                continue
            name, seq = line.split(None, 1)
            if name not in rows:
                rows[name] = []
                order.append(name)
            rows[name].append(seq.strip())
    return [(n, "".join(rows[n]).replace(".", "-").upper()) for n in order]


def read_phylip(path):
    with open(path) as f:
        lines = [l.rstrip("\n") for l in f if l.strip()]
    ntax, nchar = map(int, lines[0].split()[:2])
    names, seqs = [], []
    for i, line in enumerate(lines[1:]):
        if i < ntax:
            parts = line.split()
            names.append(parts[0])
            seqs.append("".join(parts[1:]))
        else:
            seqs[i % ntax] += "".join(line.split())
    return [(n, s[:nchar]) for n, s in zip(names, seqs)]


def read_nexus(path):
    text = open(path).read()
    text = re.sub(r"\[[^\]]*\]", "", text)
    m = re.search(r"matchchar\s*=\s*(\S)", text, re.I)
    match = m.group(1) if m else None
    m = re.search(r"\bmatrix\b(.*?);", text, re.I | re.S)
    rows, order = {}, []
    for line in m.group(1).splitlines():
        parts = line.split()
        if not parts:
            continue
        name = parts[0].strip("'")
        if name not in rows:
            rows[name] = []
            order.append(name)
        rows[name].append("".join(parts[1:]))
    # a polymorphic cell ({1,2} or (AG)) is one column: unknown to every program
    out = [(n, re.sub(r"[{(][^})]*[})]", "?", "".join(rows[n])).upper()) for n in order]
    if match:
        first = out[0][1]
        out = [(n, "".join(first[i] if c == match else c for i, c in enumerate(s))) for n, s in out]
    return out


def write_set(name, outdir):
    kind, reader, path, cols = SETS[name]
    if not os.path.exists(path):
        print("skipped %s: %s is missing" % (name, path), file=sys.stderr)
        return
    rows = {"stockholm": read_stockholm, "nexus": read_nexus, "phylip": read_phylip}[reader](path)
    if cols:
        rows = [(n, s[cols[0] - 1:cols[1]]) for n, s in rows]
    states = "ACGTU" if kind == "nt" else "ACDEFGHIKLMNPQRSTVWY"
    rows = [(n, s) for n, s in rows if any(c in states for c in s)]
    taken = set()
    out = os.path.join(outdir, name + ".phy")
    with open(out, "w") as f:
        f.write("%d %d\n" % (len(rows), len(rows[0][1])))
        for n, s in rows:
            f.write("%s %s\n" % (clean_name(n, taken), s))
    print(name, kind, out)


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    for name in sys.argv[2:] or list(SETS):
        if name not in SETS:
            sys.exit("unknown set %s (known: %s)" % (name, " ".join(SETS)))
        write_set(name, outdir)


if __name__ == "__main__":
    main()
