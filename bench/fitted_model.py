#!/usr/bin/env python3
"""Writes the fitted model of a finished run with every parameter fixed at full precision.

The parameters come from the run's checkpoint (PREFIX.ckp.gz), the model names from its report,
so that the written tree can be scored again under exactly the model that was fitted:
    fitted_model.py PREFIX            prints a model string for -m
    fitted_model.py PREFIX OUT.nex    writes a partition file for -q from PREFIX.best_model.nex
    fitted_model.py PREFIX --split ALN.phy
                                      for -p, where the partition rates would be fitted again: writes
                                      PREFIX.part_N.phy (the partition's columns) and PREFIX.part_N.tre
                                      (the tree file scaled by the partition's rate) and prints
                                      "N model" for each partition
Frequencies that the run counted from the alignment stay "+F" (counted again the same way);
estimated ones (+FO) are given as user frequencies.
"""
import gzip
import re
import sys

DNA_MODELS = {"JC", "JC69", "F81", "K80", "K2P", "HKY", "HKY85", "TN", "TN93", "TNe", "TNEF", "K81", "K3P",
              "K81u", "K3Pu", "TPM2", "TPM2u", "TPM3", "TPM3u", "TIM", "TIMe", "TIM2", "TIM2e", "TIM3", "TIM3e",
              "TVM", "TVMe", "SYM", "GTR"}


def read_checkpoint(prefix):
    values = {}
    section = ""
    with gzip.open(prefix + ".ckp.gz", "rt") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("---"):
                continue
            if not line.startswith(" "):
                key, _, value = line.partition(":")
                section = key
                if value.strip():
                    values[key] = value.strip()
                continue
            key, _, value = line.strip().partition(": ")
            values[section + "/" + key] = value
    return values


def numbers(text):
    return [x.strip() for x in text.split(",")]


def fitted(name, ck, scope):
    """The model string of `name` with the parameters stored under `scope` (a section or
    "section/part!") in the checkpoint."""
    tokens = name.split("+")
    base, rest = tokens[0], tokens[1:]
    out = []
    if base in DNA_MODELS:
        rates = ck.get(scope + "ModelDNA!rates") if "!" in scope else ck.get("ModelDNA/rates")
        rates = numbers(rates) if rates else ["1"] * 6
        out.append("GTR{" + ",".join(rates[:5]) + "}")
        if not any(p.startswith("F") for p in rest):
            out.append("FQ")
    else:
        out.append(base)

    def get(section, key):
        full = (scope + section + "!" + key) if "!" in scope else (section + "/" + key)
        if full not in ck:
            sys.exit("fitted_model.py: no %s in the checkpoint for %s" % (full, name))
        return ck[full]

    def state_freq():
        sep = "!" if "!" in scope else "/"
        head = scope if "!" in scope else ""
        found = [v for k, v in ck.items() if k.startswith(head + "Model") and k.endswith(sep + "state_freq")]
        if len(found) != 1:
            sys.exit("fitted_model.py: no single state_freq in the checkpoint for %s" % name)
        return found[0]

    invar = any(p == "I" for p in rest)
    for p in rest:
        if p == "F":
            out.append("F")
        elif p == "FO":
            out.append("F{" + ",".join(numbers(state_freq())) + "}")
        elif p.startswith("F"):
            sys.exit("fitted_model.py: frequencies +%s are not handled" % p)
        elif p == "I":
            gamma = any(q.startswith("G") for q in rest)
            free = [q for q in rest if q.startswith("R")]
            section = "RateGammaInvar" if gamma else ("RateFreeInvar" + free[0][1:] if free else "RateInvar")
            out.append("I{" + get(section, "p_invar") + "}")
        elif re.fullmatch(r"G\d*", p):
            section = "RateGammaInvar" if invar else "RateGamma"
            out.append(p + "{" + get(section, "gamma_shape") + "}")
        elif re.fullmatch(r"R\d+", p):
            section = ("RateFreeInvar" if invar else "RateFree") + p[1:]
            props, rates = numbers(get(section, "prop")), numbers(get(section, "rates"))
            out.append(p + "{" + ",".join(x for pair in zip(props, rates) for x in pair) + "}")
        else:
            sys.exit("fitted_model.py: model part +%s is not handled" % p)
    return "+".join(out)


def report_model(prefix):
    with open(prefix + ".morvane") as f:
        for line in f:
            if line.startswith("Model of substitution: "):
                return line.split(": ", 1)[1].strip()
    sys.exit("fitted_model.py: no model line in %s.morvane" % prefix)


def partition_scope(ck):
    scope = next((k for k in ck if k.startswith("PartitionModel")), None)
    if not scope:
        sys.exit("fitted_model.py: no partition model in the checkpoint")
    scope = scope.split("/")[0]
    return scope, numbers(ck[scope + "/part_rates"]) if scope + "/part_rates" in ck else None


def columns(ranges):
    """0-based columns of a charset text such as "DNA, 1-60 70 81-99\\3"."""
    cols = []
    for span in ranges.split(",")[-1].split():
        m = re.fullmatch(r"(\d+)(?:-(\d+))?(?:\\(\d+))?", span)
        if not m:
            sys.exit("fitted_model.py: charset range %s is not handled" % span)
        first, last, step = int(m.group(1)), int(m.group(2) or m.group(1)), int(m.group(3) or 1)
        cols.extend(range(first - 1, last, step))
    return cols


def split_partitions(prefix, alignment):
    ck = read_checkpoint(prefix)
    scope, rates = partition_scope(ck)
    with open(prefix + ".best_model.nex") as f:
        text = f.read()
    charsets = dict(re.findall(r"charset (\w+) = ([^;]*);", text))
    entries = re.findall(r"^\s+(\S+): (\w+)(?:\{[^}]*\})?[,;]$", text, flags=re.M)
    with open(alignment) as f:
        rows = [line.split() for line in f.read().splitlines()[1:] if line.strip()]
    with open(prefix + ".treefile") as f:
        tree = f.read().strip()
    for i, (model, part) in enumerate(entries):
        cols = columns(charsets[part])
        with open("%s.part_%d.phy" % (prefix, i + 1), "w") as f:
            f.write("%d %d\n" % (len(rows), len(cols)))
            for name, seq in rows:
                f.write(name + " " + "".join(seq[c] for c in cols) + "\n")
        rate = float(rates[i]) if rates else 1.0
        scaled = re.sub(r":([0-9.eE+-]+)", lambda m: ":%.17g" % (float(m.group(1)) * rate), tree)
        with open("%s.part_%d.tre" % (prefix, i + 1), "w") as f:
            f.write(scaled + "\n")
        print(i + 1, fitted(re.sub(r"\{[^}]*\}", "", model), ck, scope + "/" + part + "!"))


def partition_file(prefix, target):
    ck = read_checkpoint(prefix)
    scope, rates = partition_scope(ck)
    with open(prefix + ".best_model.nex") as f:
        text = f.read()
    index = [0]

    def entry(m):
        model, part = re.sub(r"\{[^}]*\}", "", m.group(1)), m.group(2)
        i = index[0]
        index[0] += 1
        rate = "{" + rates[i] + "}" if rates else ""
        return "    " + fitted(model, ck, scope + "/" + part + "!") + ": " + part + rate + m.group(4)

    text = re.sub(r"^\s+(\S+): (\w+)(\{[^}]*\})?([,;])$", entry, text, flags=re.M)
    with open(target, "w") as f:
        f.write(text)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[2] == "--split":
        split_partitions(sys.argv[1], sys.argv[3])
    elif len(sys.argv) == 3:
        partition_file(sys.argv[1], sys.argv[2])
    else:
        print(fitted(report_model(sys.argv[1]), read_checkpoint(sys.argv[1]), ""))
