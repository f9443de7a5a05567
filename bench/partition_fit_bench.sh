#!/usr/bin/env bash
# Fitting a simulated 100-taxon, 100-partition data set on its true tree with separate lengths
# and GTR+F+G4 per partition (-Q), against the bound of fitting each partition alone on the
# same tree: the partitioned fit should reach the summed log-likelihood of the separate fits
# (within 0.1) in at most their summed time at the same tolerance. Usage: bash bench/partition_fit_bench.sh [build]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
morvane=${1:-$here/build}/morvane
work=$(mktemp -d "${TMPDIR:-/tmp}/partition-fit.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
"$morvane" -r 100 true.tre -seed 1 >/dev/null
"$morvane" --kelvar part -t true.tre -m "GTR{1,2,1,1,2,1}+F{0.3,0.2,0.2,0.3}+G4{0.7}" --length 200 \
  --num-alignments 100 -seed 7 >/dev/null
# the 100 loci side by side, one partition each
python3 "$here/bench/concat_partitions.py" all.phy parts.txt $(for i in $(seq 1 100); do echo "p$i=part_$i.phy"; done)
seconds() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N); echo "$t1 - $t0" | bc; }
logl() { sed -n 's/^Log-likelihood of the tree: \([-0-9.]*\).*/\1/p' "$1"; }
# the analysis up to the report (start, fit, final tree), as the run's log gives it
analysis() { sed -n 's/^Total wall-clock time used: \([0-9.e+-]*\) sec.*/\1/p' "$1"; }
together=$(seconds "$morvane" -s all.phy -Q parts.txt -te true.tre -m GTR+F+G4 -nt 1 -pre together)
alone=0
alone_analysis=0
sum=0
for i in $(seq 1 100); do
  t=$(seconds "$morvane" -s part_$i.phy -te true.tre -m GTR+F+G4 -nt 1 -pre alone$i)
  alone=$(echo "$alone + $t" | bc)
  alone_analysis=$(echo "$alone_analysis + $(analysis alone$i.log)" | bc -l)
  sum=$(echo "$sum + $(logl alone$i.morvane)" | bc)
done
# The partitioned fit runs each partition at the whole tree's tolerance over the partition
# count; fitted alone at that tolerance the partitions give the bound at equal precision.
fine=0
fine_analysis=0
fine_sum=0
for i in $(seq 1 100); do
  t=$(seconds "$morvane" -s part_$i.phy -te true.tre -m GTR+F+G4 -nt 1 -me 0.0001 -pre fine$i)
  fine=$(echo "$fine + $t" | bc)
  fine_analysis=$(echo "$fine_analysis + $(analysis fine$i.log)" | bc -l)
  fine_sum=$(echo "$fine_sum + $(logl fine$i.morvane)" | bc)
done
echo "partitioned run: $together s, log-likelihood $(logl together.morvane)"
echo "partitions alone: $alone s, summed log-likelihood $sum"
echo "time ratio: $(echo "scale=3; $together / $alone" | bc) (the separate fits at their default tolerance)"
echo "log-likelihood difference: $(echo "$(logl together.morvane) - $sum" | bc) (aim: at least -0.1)"
# The partitioned fit tightens each partition's tolerance by the partition count, and its
# report adds the mixture reading of the partition model (every partition's sites under every
# partition's tree and model): the two shares apart.
echo "analysis before the report: partitioned $(analysis together.log) s, alone $alone_analysis s, ratio" \
  "$(echo "scale=3; $(analysis together.log) / $alone_analysis" | bc -l)"
echo "report of the partitioned run (with its mixture-based log-likelihood):" \
  "$(echo "$together - $(analysis together.log)" | bc -l) s"
echo "partitions alone at the partitioned tolerance (-me 0.0001): $fine s, summed log-likelihood $fine_sum"
echo "analysis before the report against them: $(echo "scale=3; $(analysis together.log) / $fine_analysis" | bc -l)" \
  "(aim: at most 1)"
