#!/usr/bin/env python3
"""Checks the ML distance file of a partitioned Jukes-Cantor run against an independent
computation of the pair distances.

Under JC the log-likelihood of a pair at distance t in partition p is
    s_p ln(1/4 + 3/4 e^(-4 t r_p / 3)) + u_p ln(1/4 - 1/4 e^(-4 t r_p / 3)),
s_p and u_p the partition's columns where both sequences hold one of A, C, G, T with the same
and with different bases. The distance of the pair maximises the sum over the partitions.

  equal   every partition rate is 1: the maximum is the closed form of the pooled counts,
          -3/4 ln(1 - 4/3 p), p = sum u / sum (s + u).
  rates   partition rates r_p with sum r_p n_p = sum n_p (n_p the partition's columns) and two
          partitions: r_1 is the only free value. It is found from the first pair's written
          distance, then every other pair's distance is the golden-section maximum of the sum.
          The fitted r_1 must agree with the rate printed to the log (--rate).

usage: partition_jc_distances.py MODE ALIGNMENT.phy MLDIST PARTITION_COLUMNS... [--rate R]
PARTITION_COLUMNS: one comma-separated list of 1-based columns per partition, as "start-end/step".
"""
import math
import sys

TOLERANCE = 1.5e-7  # one and a half units of the last written digit


def read_phylip(path):
    lines = [line for line in open(path).read().split("\n") if line.strip()]
    count = int(lines[0].split()[0])
    names, sequences = [], []
    for line in lines[1:1 + count]:
        fields = line.split()
        names.append(fields[0])
        sequences.append("".join(fields[1:]).upper())
    return names, sequences


def read_mldist(path):
    lines = [line for line in open(path).read().split("\n") if line.strip()]
    count = int(lines[0])
    names, rows = [], []
    for line in lines[1:1 + count]:
        fields = line.split()
        names.append(fields[0])
        rows.append([float(x) for x in fields[1:]])
    return names, rows


def columns(spec):
    result = []
    for piece in spec.split(","):
        span, _, step = piece.partition("/")
        start, _, end = span.partition("-")
        result += list(range(int(start) - 1, int(end or start), int(step or 1)))
    return result


def pair_counts(a, b, cols):
    same = differ = 0
    for c in cols:
        x, y = a[c], b[c]
        if x in "ACGT" and y in "ACGT":
            if x == y:
                same += 1
            else:
                differ += 1
    return same, differ


def log_likelihood(t, counts, rates):
    total = 0.0
    for (same, differ), r in zip(counts, rates):
        e = math.exp(-4.0 * t * r / 3.0)
        total += same * math.log(0.25 + 0.75 * e)
        if differ:
            total += differ * math.log(0.25 - 0.25 * e)
    return total


def golden_maximum(f, low, high):
    ratio = (math.sqrt(5.0) - 1.0) / 2.0
    a, b = low, high
    c, d = b - ratio * (b - a), a + ratio * (b - a)
    fc, fd = f(c), f(d)
    while b - a > 1e-12:
        if fc > fd:
            b, d, fd = d, c, fc
            c = b - ratio * (b - a)
            fc = f(c)
        else:
            a, c, fc = c, d, fd
            d = a + ratio * (b - a)
            fd = f(d)
    return (a + b) / 2.0


def slope(t, counts, rates, h=1e-7):
    return (log_likelihood(t + h, counts, rates) - log_likelihood(t - h, counts, rates)) / (2 * h)


def main():
    args = sys.argv[1:]
    printed_rate = None
    if "--rate" in args:
        k = args.index("--rate")
        printed_rate = float(args[k + 1])
        del args[k:k + 2]
    mode, alignment, mldist = args[:3]
    parts = [columns(spec) for spec in args[3:]]
    names, sequences = read_phylip(alignment)
    written_names, written = read_mldist(mldist)
    problems = []
    if written_names != names:
        problems.append("names %s, expected %s" % (written_names, names))
    n = len(names)
    pairs = [(i, j) for i in range(n) for j in range(i + 1, n)]
    counts = {(i, j): [pair_counts(sequences[i], sequences[j], cols) for cols in parts] for i, j in pairs}
    if mode == "equal":
        expected = {}
        for pair in pairs:
            same = sum(c[0] for c in counts[pair])
            differ = sum(c[1] for c in counts[pair])
            p = differ / (same + differ)
            expected[pair] = -0.75 * math.log(1.0 - 4.0 / 3.0 * p)
    else:
        sizes = [len(cols) for cols in parts]
        total = float(sum(sizes))

        def rates_of(r1):
            return [r1, (total - r1 * sizes[0]) / sizes[1]]

        first = pairs[0]
        target = written[first[0]][first[1]]
        # bisection on the sign of the slope at the written distance, r_1 around the printed
        # rate (or over its whole range)
        if printed_rate is not None:
            low, high = printed_rate - 0.01, printed_rate + 0.01
        else:
            low, high = 1e-6, total / sizes[0] - 1e-6
        low_sign = slope(target, counts[first], rates_of(low)) > 0
        if low_sign == (slope(target, counts[first], rates_of(high)) > 0):
            print("no rate of the first partition gives the written distance %.7f" % target)
            sys.exit(1)
        for _ in range(100):
            mid = (low + high) / 2.0
            if (slope(target, counts[first], rates_of(mid)) > 0) == low_sign:
                low = mid
            else:
                high = mid
        r1 = (low + high) / 2.0
        if printed_rate is not None and abs(r1 - printed_rate) > 5e-4:
            problems.append("fitted rate %.6f, the log prints %.3f" % (r1, printed_rate))
        rates = rates_of(r1)
        expected = {pair: golden_maximum(lambda t, c=counts[pair]: log_likelihood(t, c, rates), 1e-6, 9.0)
                    for pair in pairs[1:]}
    for (i, j), value in sorted(expected.items()):
        for got in (written[i][j], written[j][i]):
            if abs(got - value) > TOLERANCE:
                problems.append("%s-%s: written %.7f, expected %.9f" % (names[i], names[j], got, value))
    for line in problems:
        print(line)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
