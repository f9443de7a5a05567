#!/usr/bin/env bash
# The diversity programmes that GLPK solves without gurobi_cl or cbc, against glpsol (GLPK's
# own command, glpk-utils) on the programme the run wrote: the whole run (reading the network,
# the cover of every taxon where areas are given, the programme of k areas or of taxa under a
# budget) must stay within 3x of glpsol's solve of its last programme. Each case is a split
# network of three random trees' splits; areas of 10 random taxa (a taxon no area drew joins
# a random one), or integer taxon costs under a budget. Timed by /usr/bin/time, the run and
# glpsol in turn: the median user seconds of each and the median ratio of the pairs.
# Usage: bash bench/diversity_glpsol_bench.sh [build] [runs]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
morvane=$(cd "${1:-$here/build}" && pwd)/morvane
runs=${2:-3}
command -v glpsol >/dev/null || { echo "glpsol is not installed (glpk-utils)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/diversity-glpsol.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
# network N M SEED OUT [COSTS LOW HIGH BUDGET]: N taxa, M areas of 10 (none for M = 0, then
# the taxon costs LOW to HIGH under BUDGET in COSTS)
network() {
  python3 - "$@" <<'PY'
import random, sys
n, m, seed, out = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
random.seed(seed)
names = ["t%d" % i for i in range(n)]
def tree_splits():
    nodes = [(frozenset([i]), round(random.uniform(0.05, 2.0), 3)) for i in range(n)]
    found = list(nodes)
    while len(nodes) > 3:
        i, j = random.sample(range(len(nodes)), 2)
        a, b = nodes[i], nodes[j]
        for k in sorted([i, j], reverse=True):
            nodes.pop(k)
        c = (a[0] | b[0], round(random.uniform(0.05, 2.0), 3))
        nodes.append(c)
        found.append(c)
    return found
splits = {}
for _ in range(3):
    for s, w in tree_splits():
        ids = frozenset(x + 1 for x in s)
        if 1 not in ids:
            ids = frozenset(range(1, n + 1)) - ids
        if 0 < len(ids) < n:
            splits[ids] = splits.get(ids, 0) + w
lines = ["#NEXUS", "BEGIN Taxa;", "DIMENSIONS ntax=%d;" % n, "TAXLABELS " + " ".join(names) + ";", "END;",
         "BEGIN Splits;", "DIMENSIONS ntax=%d nsplits=%d;" % (n, len(splits)), "MATRIX"]
lines += ["%.4g %s," % (w, " ".join(map(str, sorted(s)))) for s, w in splits.items()] + [";", "END;"]
if m > 0:
    sets = [random.sample(names, 10) for _ in range(m)]
    covered = set(x for s in sets for x in s)
    for x in names:
        if x not in covered:
            sets[random.randrange(m)].append(x)
    lines += ["BEGIN Sets;"] + ["TAXSET A%d = %s;" % (i, " ".join(s)) for i, s in enumerate(sets)] + ["END;"]
else:
    low, high, budget = int(sys.argv[6]), int(sys.argv[7]), int(sys.argv[8])
    with open(sys.argv[5], "w") as costs:
        costs.write("%d\n" % budget)
        for x in names:
            costs.write("%s %d\n" % (x, random.randint(low, high)))
open(out, "w").write("\n".join(lines) + "\n")
PY
}
# user seconds of a command
user_seconds() { /usr/bin/time -f %U -o time.out "$@" >/dev/null 2>&1 || true; cat time.out; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
# bench NAME ARGS...: the whole run, then glpsol on the programme it wrote, in turn
bench() {
  local name=$1 i a b; shift
  env PATH= "$morvane" "$@" -pre "$name" >/dev/null 2>&1
  cp "$name.lp" "$name.written.lp"
  : > runs.txt
  for i in $(seq "$runs"); do
    a=$(user_seconds env PATH= "$morvane" "$@" -pre "$name" -redo)
    # glpsol removes its output file before writing it: never hand it /dev/null
    b=$(user_seconds glpsol --lp "$name.written.lp" -o "$name.glpsol.out")
    echo "$a $b" >> runs.txt
  done
  printf '%-8s morvane %-26s %8.2f s   glpsol %8.2f s   ratio %5.2f\n' "$name" "$*" \
    "$(cut -d' ' -f1 runs.txt | median)" "$(cut -d' ' -f2 runs.txt | median)" \
    "$(awk '{ print ($2 > 0 ? $1 / $2 : 0) }' runs.txt | median)"
}
for seed in 1 2 3; do
  network 100 100 "$seed" "a$seed.nex"
  bench "areas$seed" "a$seed.nex" -k 10 -lpbin
done
for c in "1 10 100 1" "1 10 300 2" "1 100 2000 3"; do
  set -- $c
  network 250 0 "$4" "t$4.nex" "c$4.txt" "$1" "$2" "$3"
  bench "costs$4" "t$4.nex" -u "c$4.txt" -lpbin
done
