#!/usr/bin/env bash
# Fitting a simulated 100-taxon, 100-partition data set on its true tree with separate lengths
# and GTR+F+G4 per partition (-Q), against the bound of fitting each partition alone on the
# same tree: the partitioned fit should reach the summed log-likelihood of the separate fits
# (within 0.1) in at most their summed time. Usage: bash bench/partition_fit_bench.sh [build]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
morvane=${1:-$here/build}/morvane
work=$(mktemp -d "${TMPDIR:-/tmp}/partition-fit.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
"$morvane" -r 100 true.tre -seed 1 >/dev/null
"$morvane" --kelvar part -t true.tre -m "GTR{1,2,1,1,2,1}+F{0.3,0.2,0.2,0.3}+G4{0.7}" --length 200 \
  --num-alignments 100 -seed 7 >/dev/null
python3 - <<'PY'
rows = {}
order = []
with open("parts.txt", "w") as parts:
    start = 1
    for i in range(1, 101):
        with open(f"part_{i}.phy") as f:
            n, length = map(int, f.readline().split())
            for line in f:
                name, seq = line.split()
                if name not in rows:
                    rows[name] = []
                    order.append(name)
                rows[name].append(seq)
        parts.write(f"DNA, p{i} = {start}-{start + length - 1}\n")
        start += length
with open("all.phy", "w") as out:
    out.write(f"{len(order)} {sum(len(s) for s in rows[order[0]])}\n")
    for name in order:
        out.write(f"{name} {''.join(rows[name])}\n")
PY
seconds() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N); echo "$t1 - $t0" | bc; }
logl() { sed -n 's/^Log-likelihood of the tree: \([-0-9.]*\).*/\1/p' "$1"; }
together=$(seconds "$morvane" -s all.phy -Q parts.txt -te true.tre -m GTR+F+G4 -nt 1 -pre together)
alone=0
sum=0
for i in $(seq 1 100); do
  t=$(seconds "$morvane" -s part_$i.phy -te true.tre -m GTR+F+G4 -nt 1 -pre alone$i)
  alone=$(echo "$alone + $t" | bc)
  sum=$(echo "$sum + $(logl alone$i.morvane)" | bc)
done
echo "partitioned fit: $together s, log-likelihood $(logl together.morvane)"
echo "partitions alone: $alone s, summed log-likelihood $sum"
echo "time ratio: $(echo "scale=3; $together / $alone" | bc) (aim: at most 1)"
echo "log-likelihood difference: $(echo "$(logl together.morvane) - $sum" | bc) (aim: at least -0.1)"
