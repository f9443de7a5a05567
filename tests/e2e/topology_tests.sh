#!/bin/bash
# User trees end to end (-z): the report table and its files, the SH p-values against a plain
# SH test run here on the written site log-likelihoods, duplicates under -treediff, and the
# refused inputs (nothing written for them).
source "$(dirname "$0")/lib.sh"
DATA="$(dirname "$0")/../data"
cp "$DATA/mb_primates.phy" aln.phy
COMMON=(-s aln.phy -m JC -nt 1 -seed 5)

NEIGHBOUR="(Lemur_catta,Tarsius_syrichta,((M_sylvanus,(M_fascicularis,(M_mulatta,Macaca_fuscata))),(Saimiri_sciureus,(Hylobates,(Pongo,(Gorilla,(Pan,Homo_sapiens)))))));"
{ cat "$DATA/primates.tre"; echo "$NEIGHBOUR"; cat "$DATA/primates.tre"; } > user.trees

run "$MORVANE" "${COMMON[@]}" -z user.trees -zb 10000 -zw -au -wsl -wtl -pre z
expect_rc 0 "-z -zb 10000 -zw -au -wsl -wtl"
for suffix in .trees .treelh .sitelh .morvane; do expect_file "z$suffix"; done
expect_out "3 trees detected"
expect_out "Performing approximately unbiased (AU) test..."
expect_in_file z.morvane "See z.trees for trees with branch lengths."
expect_in_file z.morvane "Tree      logL    deltaL  bp-RELL    p-KH     p-SH    p-WKH    p-WSH       c-ELW       p-AU"
expect_in_file z.morvane "All tests performed 10000 resamplings using the RELL method."
grep -qx -- "$(printf '%.0s-' $(seq 91))" z.morvane || fail "the table rule is not 91 dashes"
python3 - z <<'PY' || fail "the files or the SH test disagree"
import random, sys
prefix = sys.argv[1]
rows = [l.split() for l in open(prefix + ".sitelh")][1:]
names, sites = [r[0] for r in rows], [[float(x) for x in r[1:]] for r in rows]
treelh = [float(l) for l in open(prefix + ".treelh")]
trees = open(prefix + ".trees").read().splitlines()
assert names == ["Tree1", "Tree2", "Tree3"], names
assert len(trees) == 3 and all(t.startswith("[ tree %d lh=" % (i + 1)) for i, t in enumerate(trees))
for s, l in zip(sites, treelh):
    assert abs(sum(s) - l) < 1e-5 * len(s) + 1e-6 * abs(l), (sum(s), l)
# the report's p-SH column
table = open(prefix + ".morvane").read().split("USER TREES")[1].splitlines()
reported = [float(line.split()[5]) for line in table if line[:3].strip() in ("1", "2", "3") and "tree" not in line]
# a plain SH test from the site values
random.seed(1)
n, N, B = len(sites[0]), len(sites), 4000
orig = [sum(s) for s in sites]
reps = [[0.0] * B for _ in range(N)]
for b in range(B):
    idx = [random.randrange(n) for _ in range(n)]
    for t in range(N):
        st = sites[t]
        reps[t][b] = sum(st[i] for i in idx)
means = [sum(r) / B for r in reps]
c = [[x - means[t] for x in reps[t]] for t in range(N)]
order = sorted(range(N), key=lambda t: -orig[t])
for t in range(N):
    o = order[1] if t == order[0] else order[0]
    D = orig[o] - orig[t]
    count = sum(1 for b in range(B) if max(c[j][b] for j in range(N)) - c[t][b] >= D - 1e-9)
    p = count / B
    assert abs(p - reported[t]) < 0.03, (t, p, reported[t])
PY

# Duplicates under -treediff: the second copy is not evaluated again.
run "$MORVANE" "${COMMON[@]}" -z user.trees -treediff -pre d
expect_rc 0 "-z -treediff"
expect_out "WARNING: 3 trees detected but only 2 distinct trees will be evaluated"
expect_out "Tree 3 / identical to tree 1"
expect_in_file d.morvane "  3  = tree 1"
grep -qx -- "$(printf '%.0s-' $(seq 25))" d.morvane || fail "the table without tests is not under 25 dashes"
[ "$(wc -l < d.trees)" -eq 2 ] || fail "d.trees should hold the two distinct trees"

# Partitioned user trees: site values over all sites of both loci, one value per locus.
printf '#nexus\nbegin sets;\n  charset first = 1-450;\n  charset second = 451-898;\nend;\n' > loci.nex
run "$MORVANE" -s aln.phy -Q loci.nex -m JC -nt 1 -seed 5 -z user.trees -wsl -wpl -wtl -pre pz
expect_rc 0 "-Q -z -wsl -wpl"
python3 - pz <<'PY' || fail "the partitioned site or partition values disagree with the tree values"
import sys
prefix = sys.argv[1]
site = [l.split() for l in open(prefix + ".sitelh")]
part = [l.split() for l in open(prefix + ".partlh")]
treelh = [float(l) for l in open(prefix + ".treelh")]
assert site[0] == ["3", "898"], site[0]
assert part[0] == ["3", "2"], part[0]
for s, p, l in zip(site[1:], part[1:], treelh):
    assert len(s) == 899 and len(p) == 3, (len(s), len(p))
    values = [float(x) for x in s[1:]]
    assert abs(sum(values) - l) < 1e-5 * len(values), (sum(values), l)
    # six significant digits: a locus value of some thousands is shown to a tenth
    assert abs(float(p[1]) - sum(values[:450])) < 0.1 and abs(float(p[2]) - sum(values[450:])) < 0.1, (p, l)
    assert abs(float(p[1]) + float(p[2]) - l) < 0.1, (p, l)
PY

# Partitioned tests (-p, -q, -Q): the replicates resample the sites within each locus, and the
# RELL, KH, SH and ELW columns agree with the same tests run here on the written site values,
# resampled locus by locus (Monte Carlo: 10000 replicates there, 2000 here).
printf '#nexus\nbegin sets;\n  charset first = 1-400;\n  charset second = 401-898;\nend;\n' > loci400.nex
for kind in -p -q -Q; do
  run "$MORVANE" -s aln.phy "$kind" loci400.nex -m HKY -nt 1 -seed 5 -z user.trees -zb 10000 -zw -au -wsl -pre "pt$kind"
  expect_rc 0 "$kind -z -zb 10000 -zw -au"
  expect_out "Performing ELW test..."
  python3 - "pt$kind" <<'PY' || fail "$kind: the partitioned tests disagree with a plain recomputation"
import math, random, sys
prefix = sys.argv[1]
sites = [[float(x) for x in l.split()[1:]] for l in list(open(prefix + ".sitelh"))[1:]]
loci = [range(0, 400), range(400, 898)]
assert len(sites) == 3 and all(len(s) == 898 for s in sites)
table = open(prefix + ".morvane").read().split("USER TREES")[1].splitlines()
rows = [line.replace("+", " ").replace(" - ", " ").split() for line in table if line[:3].strip() in ("1", "2", "3")]
reported = {name: [float(r[i]) for r in rows] for name, i in (("rell", 3), ("kh", 4), ("sh", 5), ("elw", 8))}
random.seed(3)
N, B = 3, 2000
orig = [sum(s) for s in sites]
reps = [[0.0] * B for _ in range(N)]
for b in range(B):
    idx = [random.choice(locus) for locus in loci for _ in locus]
    for t in range(N):
        reps[t][b] = sum(sites[t][i] for i in idx)
means = [sum(r) / B for r in reps]
c = [[x - means[t] for x in reps[t]] for t in range(N)]
order = sorted(range(N), key=lambda t: -orig[t])
plain = {"rell": [0.0] * N, "kh": [], "sh": [], "elw": [0.0] * N}
for b in range(B):
    top = max(reps[t][b] for t in range(N))
    tied = [t for t in range(N) if reps[t][b] > top - 0.5]  # trees 1 and 3 are the same tree
    for t in tied:
        plain["rell"][t] += 1 / B / len(tied)
    w = [math.exp(reps[t][b] - top) for t in range(N)]
    for t in range(N):
        plain["elw"][t] += w[t] / sum(w) / B
for t in range(N):
    o = order[1] if t == order[0] else order[0]
    D = orig[o] - orig[t]
    beyond = lambda x: x >= D if D == 0 else x > D  # a tree tied with the best is not excluded
    plain["kh"].append(sum(beyond(c[o][b] - c[t][b]) for b in range(B)) / B)
    plain["sh"].append(sum(beyond(max(c[j][b] for j in range(N)) - c[t][b]) for b in range(B)) / B)
for name in plain:
    for t in range(N):
        assert abs(plain[name][t] - reported[name][t]) < 0.05, (name, t, plain[name], reported[name])
PY
done

# Refused inputs: exit 2 and no tree file.
run "$MORVANE" "${COMMON[@]}" -z absent.trees -pre missing
expect_rc 2 "a missing -z file"
expect_err "File not found absent.trees"
expect_no_file missing.trees
run "$MORVANE" "${COMMON[@]}" -z user.trees -zb 999 -pre few
expect_rc 2 "-zb 999"
expect_err "Please specify at least 1000 replicates"
run "$MORVANE" "${COMMON[@]}" -z user.trees -au -pre au
expect_rc 2 "-au without -zb"
expect_err "For AU test please specify number of bootstrap replicates via -zb option"
echo "(Lemur_catta,(Tarsius_syrichta,Saimiri_sciureus));" > few_taxa.nwk
run "$MORVANE" "${COMMON[@]}" -z few_taxa.nwk -pre short
expect_rc 2 "a tree with too few taxa"
expect_err "Tree does not have same number of taxa as alignment"
expect_no_file short.trees

# A file without trees evaluates none: no PREFIX.trees, and the summary does not list one.
: > empty.nwk
run "$MORVANE" "${COMMON[@]}" -z empty.nwk -pre none
expect_rc 0 "-z with an empty file"
expect_out "0 trees detected"
expect_no_file none.trees
grep -qF "Evaluated user trees:" <<<"$OUT" && fail "the summary lists none.trees, which is not written"
finish
