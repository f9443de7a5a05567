#!/usr/bin/env python3
"""Joins PHYLIP alignments of the same sequences side by side into one alignment and writes the
RAxML-style partition file that names each piece.

Usage: concat_partitions.py OUT_ALIGNMENT OUT_PARTITIONS NAME=FILE...
"""
import sys


def main(argv):
    if len(argv) < 4:
        sys.exit(__doc__)
    out_aln, out_parts, pieces = argv[1], argv[2], argv[3:]
    rows, order, start = {}, [], 1
    with open(out_parts, "w") as parts:
        for piece in pieces:
            name, path = piece.split("=", 1)
            with open(path) as f:
                length = int(f.readline().split()[1])
                for line in f:
                    seq_name, seq = line.split()
                    if seq_name not in rows:
                        rows[seq_name] = []
                        order.append(seq_name)
                    rows[seq_name].append(seq)
            parts.write(f"DNA, {name} = {start}-{start + length - 1}\n")
            start += length
    with open(out_aln, "w") as out:
        out.write(f"{len(order)} {sum(len(s) for s in rows[order[0]])}\n")
        for seq_name in order:
            out.write(f"{seq_name} {''.join(rows[seq_name])}\n")


if __name__ == "__main__":
    main(sys.argv)
