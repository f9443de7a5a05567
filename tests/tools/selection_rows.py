#!/usr/bin/env python3
"""Checks the rows of a model-selection table against their own -LnL and df.

Usage: selection_rows.py TABLE SITES TAXA [ADAPTER_DF]

Each row (index, model, -LnL, df, AIC, AICc, BIC) must have df = 2 TAXA - 3 branch lengths
plus the free parameters of the model's parts, counted here from the name, and AIC, AICc and
BIC recomputed from -LnL and df on SITES. Names may be DNA models, codon models (GY with
F3X4, F1X4 or F) and, when ADAPTER_DF is given, protein models of translated codons, whose
df includes the adapter's. Prints the data types met (DNA, codon, protein) on success; exits
1 after printing every disagreement.
"""
import math
import sys

DNA = {"JC": 0, "F81": 0, "K2P": 1, "K80": 1, "HKY": 1, "GTR": 5}
CODON_FREQ = {"F3X4": 9, "F1X4": 3, "F": 60}


def free_parameters(name, adapter):
    parts = name.split("+")
    if parts[0] == "GY":
        kind, free, rest, freq = "codon", 2 + CODON_FREQ[parts[1]], parts[2:], 0
    elif parts[0] in DNA:
        kind, free, rest, freq = "DNA", DNA[parts[0]], parts[1:], 3
    elif adapter is not None:
        kind, free, rest, freq = "protein", adapter, parts[1:], 19
    else:
        raise SystemExit("unknown model " + name)
    for part in rest:
        if part == "F":
            free += freq
        elif part in ("I",) or part.startswith("G"):
            free += 1
        elif part.startswith("R"):
            free += 2 * int(part[1:]) - 2
        elif part != "FQ":
            raise SystemExit("unknown part " + part + " of " + name)
    return kind, free


def main():
    path, n, taxa = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    adapter = int(sys.argv[4]) if len(sys.argv) > 4 else None
    rows = [line.split() for line in open(path) if line.strip()]
    if not rows:
        raise SystemExit("no rows in " + path)
    kinds, bad = set(), 0
    for row in rows:
        name, lnl, df = row[1], -float(row[2]), int(row[3])
        aic, aicc, bic = map(float, row[4:7])
        kind, free = free_parameters(name, adapter)
        kinds.add(kind)
        expected = {"df": 2 * taxa - 3 + free, "AIC": -2 * lnl + 2 * df,
                    "AICc": -2 * lnl + 2 * df + 2.0 * df * (df + 1) / max(n - df - 1, 1),
                    "BIC": -2 * lnl + df * math.log(n)}
        if df != expected["df"]:
            print(name, "df", df, "expected", expected["df"])
            bad += 1
        for key, value in (("AIC", aic), ("AICc", aicc), ("BIC", bic)):
            if abs(value - expected[key]) > 0.004:
                print(name, key, value, "expected", expected[key])
                bad += 1
    if bad:
        sys.exit(1)
    print(" ".join(sorted(kinds)))


if __name__ == "__main__":
    main()
