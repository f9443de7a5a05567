#!/usr/bin/env bash
# Whether the threads of a search give their cores up while another program runs beside it: a
# search of a simulated 60-taxon DNA set of 3000 sites (GTR+G4) on THREADS threads pinned to
# THREADS cores, first alone and then with a busy program on half of those cores (one spinning
# process per loaded core, pinned there). Threads that wait for a descheduled member by
# spinning burn the loaded cores' time slices, so the loaded run's CPU seconds (user + sys)
# grow well past the unloaded run's; threads that yield keep them within some tens of percent
# (the loaded run's wall time grows either way: it has half its cores). The final
# log-likelihood must not depend on the load. Runs REPEATS times alternately, medians shown.
# Usage: bash bench/thread_yield_bench.sh [build folder or binary] [threads] [cores, as 0-7 or 1,3,5,...] [repeats]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# a build folder, or the binary itself
if [ -f "${1:-}" ]; then morvane=$(realpath "$1"); else morvane=$(cd "${1:-$here/build}" && pwd)/morvane; fi
threads=${2:-8}
cores=${3:-0-$((threads - 1))}
repeats=${4:-3}
# the cores one by one
read -r -a core_list <<<"$(echo "$cores" | tr ',' '\n' |
  awk -F- '{ if (NF == 2) for (k = $1; k <= $2; k++) printf "%d ", k; else printf "%d ", $1 }')"
loaded_count=$(((${#core_list[@]} + 1) / 2))
work=$(mktemp -d "${TMPDIR:-/tmp}/thread-yield-bench.XXXXXX")
load_pids=()
stop_load() {
  for pid in "${load_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${load_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  load_pids=()
}
trap 'stop_load; rm -rf "$work"' EXIT
cd "$work"
export OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-passive}

# shellcheck source=bench/lib.sh
source "$here/bench/lib.sh"
random_tree 60 7 >sim.nwk
"$morvane" --kelvar sim -t sim.nwk -m "GTR{1.5,3,0.8,1.2,4}+F{0.3,0.2,0.25,0.25}+G4{0.6}" --length 3000 \
  -seed 5 >sim.log 2>&1

# run PREFIX: prints "wall cpu logL" of one search on the pinned cores
run() {
  /usr/bin/time -f "%e %U %S" -o "$1.time" taskset -c "$cores" "$morvane" -s sim.phy -m GTR+G4 -nt "$threads" \
    -seed 1 -pre "$1" -redo >"$1.out" 2>&1
  read -r wall user sys <"$1.time"
  echo "$wall $(echo "$user + $sys" | bc) $(sed -n 's/^BEST SCORE FOUND : //p' "$1.log")"
}

# the busy program: one spinning process on each of the first half of the run's cores
start_load() {
  local k
  for k in "${core_list[@]:0:$loaded_count}"; do
    taskset -c "$k" sh -c 'while :; do :; done' &
    load_pids+=($!)
  done
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for ((r = 1; r <= repeats; r++)); do
  run alone$r >>alone.rows
  start_load
  run loaded$r >>loaded.rows
  stop_load
done

echo "search 60x3000 GTR+G4, $threads threads on cores $cores; load on ${core_list[*]:0:$loaded_count}; medians of $repeats"
printf '%-8s %8s %8s %14s\n' run wall cpu logL
for kind in alone loaded; do
  printf '%-8s %8s %8s %14s\n' "$kind" "$(cut -d' ' -f1 $kind.rows | median)" "$(cut -d' ' -f2 $kind.rows | median)" \
    "$(cut -d' ' -f3 $kind.rows | sort -u | tr '\n' ' ')"
done
alone_cpu=$(cut -d' ' -f2 alone.rows | median)
loaded_cpu=$(cut -d' ' -f2 loaded.rows | median)
echo "cpu loaded / alone: $(echo "scale=2; $loaded_cpu / $alone_cpu" | bc)"
