#!/usr/bin/env python3
"""Checks the rows of a model-selection table against their own -LnL and df.

Usage: selection_rows.py TABLE SITES TAXA [ADAPTER_DF] [--alone FILE]

Each row (index, model, -LnL, df, AIC, AICc, BIC) must have df = 2 TAXA - 3 branch lengths
plus the free parameters of the model's parts, counted here from the name, and AIC, AICc and
BIC recomputed from -LnL and df on SITES. Names may be DNA models, codon models (the MG and
GY families, the empirical ones and their joins, with F3X4, F1X4, F or their own
frequencies; DNA and codon models with given values in braces, which are fixed), protein models (any of them with given rate values, +I{p}, +G4{a},
+R2{...}, which are fixed) and, when ADAPTER_DF is given, protein models of translated
codons, whose df includes the adapter's. With --alone, FILE holds lines "MODEL LOGL DF" of
each row's model fitted by itself on the same tree (its log-likelihood and free parameters):
the row must give that fit, within ALONE_TOLERANCE. A row must also be at least as good, within
NESTED_TOLERANCE, as every row of the same substitution model whose rate part is a special case
of its own (+I+R3 holds +R3, +I+R2, +I and the rest below them). Prints the data types met (DNA, codon,
protein) on success; exits 1 after printing every disagreement.
"""
import math
import sys

DNA = {"JC": 0, "F81": 0, "K2P": 1, "K80": 1, "HKY": 1, "SYM": 5, "GTR": 5}
# Protein models with fixed exchangeabilities, met on protein data (no adapter).
PROTEIN = {"LG", "WAG", "JTT", "VT", "Dayhoff", "Blosum62"}
CODON_FREQ = {"F3X4": 9, "F1X4": 3, "F": 60, "FU": 0}
# Free ratios (omega, kappa, kappa2) of the codon models; an empirical model fixes all three.
CODON = {"MG": 1, "MGK": 2, "MG1KTS": 2, "MG1KTV": 2, "MG2K": 3,
         "GY": 2, "GY0K": 1, "GY1KTS": 2, "GY1KTV": 2, "GY2K": 3,
         "KOSI07": 0, "ECMREST": 0, "SCHN05": 0}
# The selection's fits stop within its epsilon of a maximum, the fit by itself more closely.
ALONE_TOLERANCE = 0.05
# A model with a nested one to start from may stop within the selection's epsilon below it.
NESTED_TOLERANCE = 0.1


def codon_ratios(model):
    # A join (KOSI07_GY) takes the ratios of its mechanistic part.
    return CODON.get(model.split("_")[-1]) if "_" in model else CODON.get(model)


def free_parameters(name, adapter):
    parts = name.split("+")
    # values given to the substitution part (HKY{2.5}, GY{2.0,0.5}) are fixed, but for the
    # free marks "?" and the bounds of omega ("<0.8")
    parts[0], _, values = parts[0].partition("{")
    given = [v for v in values.rstrip("}").split(",") if v and v != "?" and v[0] not in "<>"]
    if codon_ratios(parts[0]) is not None:
        freq = parts[1] if len(parts) > 1 and parts[1] in CODON_FREQ else "FU"
        rest = parts[2:] if len(parts) > 1 and parts[1] in CODON_FREQ else parts[1:]
        ratios = max(codon_ratios(parts[0]) - len(given), 0)
        kind, free, freq = "codon", ratios + CODON_FREQ[freq], 0
    elif parts[0] in DNA:
        kind, free, rest, freq = "DNA", max(DNA[parts[0]] - len(given), 0), parts[1:], 3
    elif adapter is not None or parts[0] in PROTEIN:
        kind, free, rest, freq = "protein", adapter or 0, parts[1:], 19
    else:
        raise SystemExit("unknown model " + name)
    for part in rest:
        if "{" in part:
            # given rate values are fixed: none of +I{p} and +G4{a}; of +Rk{...}, the k - 1
            # free rates when only the k proportions are given
            rate, values = part.split("{", 1)
            count = len(values.rstrip("}").split(","))
            if rate.startswith("R") and count == int(rate[1:]):
                free += count - 1
            elif not (rate == "I" or rate.startswith("G") or rate.startswith("R")):
                raise SystemExit("unknown part " + part + " of " + name)
        elif part in ("F", "FO"):
            free += freq
        elif part in ("I",) or part.startswith("G"):
            free += 1
        elif part.startswith("R"):
            free += 2 * int(part[1:]) - 2
        elif part != "FQ":
            raise SystemExit("unknown part " + part + " of " + name)
    return kind, free


def split_rate(name):
    """The model's name before its rate part, and the rate part: (invariable sites, kind, count)
    with kind None, "G" or "R"; None for a rate part with given values or of another form."""
    parts = name.split("+")
    at = len(parts)
    while at > 1 and (parts[at - 1] == "I" or parts[at - 1][:1] in ("G", "R")):
        at -= 1
    rate = parts[at:]
    invar = bool(rate) and rate[0] == "I"
    rest = rate[1:] if invar else rate
    if len(rest) > 1 or any("{" in part for part in rate):
        return None
    kind, count = None, 0
    if rest:
        if not rest[0][1:].isdigit():
            return None
        kind, count = rest[0][0], int(rest[0][1:])
    return "+".join(parts[:at]), (invar, kind, count)


def holds(outer, inner):
    """Whether the rate part `inner` is a special case, or a limit, of `outer`: no invariable
    sites, an infinite Gamma shape, FreeRate categories of equal rates or of Gamma's rates."""
    if inner == outer or (inner[0] and not outer[0]):
        return False
    if inner[1] is None:
        return True
    if outer[1] == "G":
        return inner[1] == "G" and inner[2] == outer[2]
    return outer[1] == "R" and inner[2] <= outer[2]


def below_nested(rows):
    """The rows more than NESTED_TOLERANCE below a row nested in them, as messages."""
    parsed = {}
    for row in rows:
        split = split_rate(row[1])
        if split:
            parsed[row[1]] = (split, -float(row[2]))
    messages = []
    for name, ((base, rate), lnl) in parsed.items():
        for other, ((other_base, other_rate), other_lnl) in parsed.items():
            if other_base == base and holds(rate, other_rate) and lnl + NESTED_TOLERANCE < other_lnl:
                messages.append("%s LogL %s below %s nested in it, LogL %s" % (name, lnl, other, other_lnl))
    return messages


def main():
    args = sys.argv[1:]
    alone = None
    if "--alone" in args:
        at = args.index("--alone")
        alone = {}
        for line in open(args[at + 1]):
            if line.strip():
                model, lnl, df = line.split()
                alone[model] = (float(lnl), int(df))
        del args[at:at + 2]
    path, n, taxa = args[0], int(args[1]), int(args[2])
    adapter = int(args[3]) if len(args) > 3 else None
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
        if alone is not None:
            if name not in alone:
                print(name, "was not fitted by itself")
                bad += 1
            elif abs(lnl - alone[name][0]) > ALONE_TOLERANCE or df != alone[name][1]:
                print(name, "LogL", lnl, "df", df, "fitted by itself", alone[name][0], "df", alone[name][1])
                bad += 1
    for message in below_nested(rows):
        print(message)
        bad += 1
    if bad:
        sys.exit(1)
    print(" ".join(sorted(kinds)))


if __name__ == "__main__":
    main()
