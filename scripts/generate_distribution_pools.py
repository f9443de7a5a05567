#!/usr/bin/env python3
"""Generates utils/builtindistributions.cpp, the four built-in pools of random numbers.

Each pool holds 10000 values written with up to 6 significant digits, drawn from a
distribution of the family its name gives. The family's shape parameter is fitted (by
bisection over the same uniform deviates) so that the pool has the prescribed smallest and
largest value, mean and first five values; location and scale are fixed by mapping the
sample's extremes onto the prescribed ones. The whole built-in text is brought to its
prescribed size by writing a few values with one digit less (or one more), which moves no
value by more than 5e-6 and leaves the mean unchanged to the digits prescribed.

Deterministic: fixed seeds, and only the standard library. Usage:
    python3 scripts/generate_distribution_pools.py [output file]
"""

import math
import random
import statistics
import sys

POOL_SIZE = 10000
TOTAL_BYTES = 355628
NORMAL = statistics.NormalDist()

# name, smallest, largest, mean (4 decimals), first five values, seed
POOLS = [
    ("Generalized_logistic", "-0.206354", "0.514318", 0.2832,
     ["0.363799", "0.313203", "0.277533", "0.24235", "0.260252"], 1001),
    ("Exponential_normal", "0.074317", "0.662305", 0.2196,
     ["0.200173", "0.21216", "0.240657", "0.224744", "0.232801"], 1002),
    ("Power_log_normal", "0.077481", "0.57343", 0.2361,
     ["0.194061", "0.148582", "0.201813", "0.321874", "0.194547"], 1003),
    ("Exponential_Weibull", "0.033888", "0.478447", 0.2590,
     ["0.230347", "0.308228", "0.204545", "0.331749", "0.228132"], 1004),
]


# Standardised draws of each family from uniform deviates (u, w in (0, 1)); the shape is the
# parameter that is fitted.
def generalized_logistic(u, w, shape):
    # Type I: F(x) = (1 + exp(-x))^(-shape)
    return -math.log(u ** (-1.0 / shape) - 1.0)


def exponential_normal(u, w, shape):
    # Normal plus an independent exponential of mean `shape`
    return NORMAL.inv_cdf(u) - shape * math.log(w)


def power_log_normal(u, w, shape):
    # Power lognormal with power 2: survival Phi(-ln x / shape)^2
    return math.exp(-shape * NORMAL.inv_cdf((1.0 - u) ** 0.5))


def exponential_weibull(u, w, shape):
    # Exponentiated Weibull with exponent 1.5: F(x) = (1 - exp(-x^shape))^1.5
    return (-math.log(1.0 - u ** (1.0 / 1.5))) ** (1.0 / shape)


FAMILIES = {
    "Generalized_logistic": (generalized_logistic, 0.05, 5.0),
    "Exponential_normal": (exponential_normal, 0.05, 10.0),
    "Power_log_normal": (power_log_normal, 0.05, 3.0),
    "Exponential_Weibull": (exponential_weibull, 0.8, 20.0),
}


def fmt(x):
    text = "%.6g" % x
    return "0" if text == "-0" else text


def deviates(seed, count):
    rng = random.Random(seed)
    result = []
    while len(result) < count:
        u, w = rng.random(), rng.random()
        if 0.0 < u < 1.0 and 0.0 < w < 1.0:
            result.append((u, w))
    return result


def pool_values(draw, shape, uniforms, low, high, first):
    raw = [draw(u, w, shape) for u, w in uniforms]
    lo, hi = min(raw), max(raw)
    scale = (high - low) / (hi - lo)
    mapped = [low + (x - lo) * scale for x in raw]
    # The sample's extremes land exactly on the prescribed values.
    mapped[raw.index(lo)] = low
    mapped[raw.index(hi)] = high
    return first + mapped


def fit_pool(name, smallest, largest, mean, first, seed):
    draw, lower, upper = FAMILIES[name]
    low, high = float(smallest), float(largest)
    first_values = [float(v) for v in first]
    uniforms = deviates(seed, POOL_SIZE - len(first))

    def mean_error(shape):
        values = pool_values(draw, shape, uniforms, low, high, first_values)
        return sum(values) / len(values) - mean

    e_lower, e_upper = mean_error(lower), mean_error(upper)
    if e_lower * e_upper > 0:
        raise SystemExit("%s: the mean %.4f is out of the family's reach" % (name, mean))
    for _ in range(200):
        middle = 0.5 * (lower + upper)
        e_middle = mean_error(middle)
        if e_middle * e_lower > 0:
            lower, e_lower = middle, e_middle
        else:
            upper = middle
        if upper - lower < 1e-13:
            break
    values = pool_values(draw, 0.5 * (lower + upper), uniforms, low, high, first_values)
    texts = list(first) + [fmt(v) for v in values[len(first):]]
    return texts


def adjust_length(pools, target):
    """Writes values of the pools with a digit less or more until the text has the target size."""
    def total():
        return sum(len(name) + 1 + len(" ".join(texts)) + 1 for name, texts, _ in pools)

    difference = total() - target
    # Candidates: values after the first five that are not the pool's extremes, taken in a
    # fixed order spread over all pools.
    step = 0
    while difference != 0:
        for name, texts, (smallest, largest) in pools:
            low, high = float(smallest), float(largest)
            index = 5 + (step * 7919) % (POOL_SIZE - 5)
            text = texts[index]
            if "e" in text or not low < float(text) < high:
                continue
            digits = len(text.lstrip("-").replace(".", "").lstrip("0"))
            if difference > 0 and digits >= 2:
                candidate = "%.*g" % (digits - 1, float(text))
            elif difference < 0 and digits < 6 and "." in text:
                candidate = text + "1"
            else:
                continue
            if fmt(float(candidate)) == candidate and low < float(candidate) < high:
                difference += len(candidate) - len(text) if difference < 0 else -(len(text) - len(candidate))
                texts[index] = candidate
            if difference == 0:
                break
        step += 1
        if step > 10 * POOL_SIZE:
            raise SystemExit("cannot reach the target size")
    assert total() == target


def write_source(pools, path):
    lines = [name + " " + " ".join(texts) + "\n" for name, texts, _ in pools]
    text = "".join(lines)
    with open(path, "w") as out:
        out.write("// Generated by scripts/generate_distribution_pools.py; do not edit.\n")
        out.write("// The built-in pools of random numbers, one per line: the name, then the values.\n")
        out.write('#include "utils/distributions.h"\n\n')
        out.write("const char BUILTIN_DISTRIBUTIONS[] =\n")
        chunk = 96
        for line in lines:
            for start in range(0, len(line), chunk):
                piece = line[start:start + chunk].replace("\n", "\\n")
                out.write('    "%s"\n' % piece)
        out.write("    ;\n")
    return text


def check(pools, text):
    assert len(text.encode()) == TOTAL_BYTES, len(text)
    for (name, smallest, largest, mean, first, _), (_, texts, _) in zip(POOLS, pools):
        values = [float(t) for t in texts]
        assert len(values) == POOL_SIZE
        assert texts[:5] == first, name
        assert min(values) == float(smallest) and max(values) == float(largest), name
        assert round(sum(values) / POOL_SIZE, 4) == round(mean, 4), (name, sum(values) / POOL_SIZE)
        print("%-22s min %s max %s mean %.6f" % (name, fmt(min(values)), fmt(max(values)),
                                                 sum(values) / POOL_SIZE))


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "utils/builtindistributions.cpp"
    pools = []
    for name, smallest, largest, mean, first, seed in POOLS:
        pools.append((name, fit_pool(name, smallest, largest, mean, first, seed), (smallest, largest)))
    adjust_length(pools, TOTAL_BYTES)
    text = write_source(pools, path)
    check(pools, text)


if __name__ == "__main__":
    main()
