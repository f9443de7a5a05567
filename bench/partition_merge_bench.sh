#!/usr/bin/env bash
# Partition merging: time, evaluations and final score of each algorithm at 1 and 8 threads
# and over 2 MPI processes of 4 threads, on the finch loci and on a simulated 50-taxon,
# 100-partition set (five groups of twenty partitions, one model and tree scale per group).
# Aims: fast relaxed merging at most 0.3x greedy's time with a final score within 1 of
# greedy's; 8 threads at least 5x one.
# The simulated loci have MERGE_BENCH_SITES columns each (default 100: the set must finish on a
# loaded machine); MERGE_BENCH_DATA picks the sets (default "finch sim").
# Usage: bash bench/partition_merge_bench.sh [build] [algorithms...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
shift || true
algorithms=("${@:-greedy rcluster rclusterf kmeans}")
read -r -a algorithms <<<"${algorithms[*]}"
morvane=$build/morvane
morvane_mpi=$build/morvane-mpi
work=$(mktemp -d "${TMPDIR:-/tmp}/partition-merge.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMPI_MCA_btl=self,tcp \
  OMPI_MCA_btl_tcp_if_include=lo OMPI_MCA_oob_tcp_if_include=lo OMPI_MCA_rmaps_base_oversubscribe=1

cp "$here/tests/data/mb_finch.phy" finch.phy
cp "$here/tests/data/mb_finch.part" finch.part

data_sets=${MERGE_BENCH_DATA:-finch sim}
if [[ " $data_sets " == *" sim "* ]]; then
  "$morvane" -r 50 true.tre -seed 1 >/dev/null
  models=("JC" "HKY{3}+F{0.3,0.2,0.2,0.3}+G4{0.5}" "GTR{1,4,1,1,4,1}+F{0.35,0.15,0.15,0.35}+G4{1.2}"
          "K80{6}+G4{0.3}" "TN{2,5}+F{0.2,0.3,0.3,0.2}+I{0.2}+G4{0.8}")
  scales=(0.3 1 2 0.6 1.5)
  for group in 0 1 2 3 4; do
    "$morvane" --kelvar g$group -t true.tre -m "${models[$group]}" --branch-scale "${scales[$group]}" \
      --length "${MERGE_BENCH_SITES:-100}" --num-alignments 20 -seed $((group + 11)) >/dev/null
  done
  # the 100 loci side by side, one partition each
  python3 "$here/bench/concat_partitions.py" sim.phy sim.part \
    $(for group in 0 1 2 3 4; do for i in $(seq 1 20); do echo "g${group}_$i=g${group}_$i.phy"; done; done)
fi

seconds() { local t0 t1; t0=$(date +%s.%N); "$@" >"$out" 2>&1; t1=$(date +%s.%N); echo "$t1 - $t0" | bc; }
# fitted rows: number (no blank before it from 1000 on), model, score, length, name; over MPI
# the slot's tag follows the number and a merge row has no score (a merge found stored has
# neither). Only the rows of model selection count: the tree search that follows prints lines
# of the same shape over MPI ("3 trees broadcasted to workers").
evaluations() {
  cut -f1 "$1" | awk '/^Best partition model / { exit }
    /^ *[0-9]+ [A-Za-z0-9+]+ / && ($2 ~ /^[0-9]+$/ ? NF >= 5 : NF == 5) { n++ } END { print n + 0 }'
}
final_score() { sed -n 's/^Best partition model BIC score: \([^ ]*\) .*/\1/p' "$1"; }

printf '%-6s %-10s %-12s %10s %6s %14s\n' data algorithm run seconds evals "final BIC"
for data in $data_sets; do
  for algorithm in "${algorithms[@]}"; do
    for setting in "1 thread" "8 threads" "mpi 2x4"; do
      out=$data.$algorithm.${setting// /_}.out
      common=(-s $data.phy -Q $data.part -m TESTMERGE --merge "$algorithm" -mset JC,HKY,GTR -seed 1 -pre
              "$data.$algorithm.${setting// /_}")
      case $setting in
      "1 thread") t=$(seconds "$morvane" "${common[@]}" -nt 1) ;;
      "8 threads") t=$(seconds "$morvane" "${common[@]}" -nt 8) ;;
      "mpi 2x4")
        [ -x "$morvane_mpi" ] || continue
        t=$(seconds mpirun -np 2 --bind-to none "$morvane_mpi" "${common[@]}" -nt 4) ;;
      esac
      printf '%-6s %-10s %-12s %10.2f %6s %14s\n' "$data" "$algorithm" "$setting" "$t" \
        "$(evaluations "$out")" "$(final_score "$out")"
    done
  done
done
