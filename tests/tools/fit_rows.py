#!/usr/bin/env python3
"""Checks a selection table against its models fitted by themselves, and its rows against the
rows they contain.

Usage: fit_rows.py TABLE ALONE [TOLERANCE]

TABLE holds the table's rows (index, model, -LnL, ...); ALONE lines "MODEL LOGL" of each row's
model fitted by itself on the tree the selection started from. Every row must give that fit
(within TOLERANCE, default 0.0015: the table prints three decimals) and be at least as good,
within the same tolerance, as every row it contains: the same matrix with a rate part that is a
special case of its own (+I+R3 holds +R3, +I+R2, +I+G3, +I and the rest below them), or for DNA
a nested matrix with the same rate part (JC in K2P in TNe in TIMe in SYM, F81 in HKY in TN in
TIM in GTR, with +F). Exits 1 after printing every disagreement.

A second form, fit_rows.py --names NEWICK ALIGNMENT, prints NEWICK with its taxon numbers
(the model checkpoint's form) replaced by the names of the alignment's sequences, in order
(PHYLIP, or the populations of a counts file).
"""
import re
import sys

NESTED_MATRICES = [("JC", "K2P"), ("K2P", "TNe"), ("TNe", "TIMe"), ("TIMe", "SYM"),
                   ("F81+F", "HKY+F"), ("HKY+F", "TN+F"), ("TN+F", "TIM+F"), ("TIM+F", "GTR+F")]


def split_name(model):
    match = re.search(r"(\+I)?(\+[GR]\d+)?$", model)
    return model[:match.start()], model[match.start():]


def contained_rates(rate):
    """The rate parts one step below rate (as the program's fits start from them)."""
    match = re.fullmatch(r"(\+I)?(?:\+([GR])(\d+))?", rate)
    if not match or not rate:
        return []
    invar, kind, count = match.group(1) or "", match.group(2), match.group(3)
    if not kind:
        return [""]
    k = int(count)
    out = [f"+{kind}{k}"] if invar else []
    if kind == "G":
        out.append(invar)
    else:
        if k > 2:
            out.append(f"{invar}+R{k - 1}")
        out.append(f"{invar}+G{k}")
    return out


def below(model, rows):
    """Every row name contained in model (through any chain of steps)."""
    seen, todo = set(), [model]
    while todo:
        subst, rate = split_name(todo.pop())
        steps = [subst + r for r in contained_rates(rate)]
        steps += [a + rate for a, b in NESTED_MATRICES if b == subst]
        for step in steps:
            if step not in seen:
                seen.add(step)
                todo.append(step)
    return [name for name in seen if name in rows]


def names_form(newick, alignment):
    with open(alignment) as handle:
        lines = [line.split() for line in handle if line.strip()]
    if lines[0][0] == "COUNTSFILE":
        names = lines[1][2:]
    else:
        count = int(lines[0][0])
        names = [line[0] for line in lines[1:count + 1]]
    return re.sub(r"(?<=[(,])(\d+)(?=:)", lambda m: names[int(m.group(1))], newick)


def main():
    if sys.argv[1] == "--names":
        print(names_form(sys.argv[2], sys.argv[3]))
        return 0
    tolerance = float(sys.argv[3]) if len(sys.argv) > 3 else 0.0015
    rows = {}
    with open(sys.argv[1]) as handle:
        for line in handle:
            fields = line.split()
            rows[fields[1]] = -float(fields[2])
    alone = {}
    with open(sys.argv[2]) as handle:
        for line in handle:
            model, logl = line.split()[:2]
            alone[model] = float(logl)
    problems = []
    for model, logl in rows.items():
        if model not in alone:
            problems.append(f"{model}: no fit by itself")
        elif abs(alone[model] - logl) > tolerance:
            problems.append(f"{model}: row {logl:.4f}, fitted by itself {alone[model]:.4f}")
        for nested in below(model, rows):
            if logl < rows[nested] - tolerance:
                problems.append(f"{model} {logl:.4f} below {nested} {rows[nested]:.4f}, which it contains")
    if problems:
        print("\n".join(problems))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
