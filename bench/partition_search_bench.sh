#!/usr/bin/env bash
# Partitioned tree searches against the unpartitioned search of the concatenated alignment, on
# the finch loci and on a simulated 100-taxon set of 20 partitions of 500 sites (GTR+F+G4):
# -p and -Q on one thread (aim: at most 1.5x the concatenation's time), and -Q with threads
# over partitions against threads over sites, for the 20 short partitions and for 4 long ones
# of 2500 sites (aim: 8 threads at least 5x one thread).
# Usage: bash bench/partition_search_bench.sh [build] [threads]
# SEARCH_ARGS (default empty: the default stop rule) is added to every search, for a shorter run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
morvane=$(cd "${1:-$here/build}" && pwd)/morvane
[ -x "$morvane" ] || { echo "no morvane binary at $morvane" >&2; exit 2; }
threads=${2:-8}
search_args=${SEARCH_ARGS:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/partition-search.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

seconds() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N); echo "$t1 - $t0" | bc; }
best() { sed -n 's/^BEST SCORE FOUND : //p' "$1.log"; }
ratio() { echo "scale=3; $1 / $2" | bc; }

# search NAME ARGS...: one search, its time and best score on one line; the time in $last
search() {
  local name=$tag.$1
  shift
  rm -f "$name".*
  # shellcheck disable=SC2086
  last=$(seconds "$morvane" "$@" -seed 1 $search_args -pre "$name")
  [ -f "$name.treefile" ] || { echo "the search $name failed: $*" >&2; exit 1; }
  echo "  $name: $last s, best score $(best "$name")"
}

compare_with_concatenation() {
  local aln=$1 parts=$2
  echo "$aln, one thread:"
  search concat -s "$aln" -m GTR+F+G4 -nt 1
  local concat=$last
  search p -s "$aln" -p "$parts" -m GTR+F+G4 -nt 1
  echo "    -p / concatenation: $(ratio "$last" "$concat") (aim: at most 1.5)"
  search Q -s "$aln" -Q "$parts" -m GTR+F+G4 -nt 1
  echo "    -Q / concatenation: $(ratio "$last" "$concat") (aim: at most 1.5)"
}

compare_threads() {
  local aln=$1 parts=$2 what=$3
  echo "$what, -Q:"
  search t1 -s "$aln" -Q "$parts" -m GTR+F+G4 -nt 1
  local one=$last
  search tparts -s "$aln" -Q "$parts" -m GTR+F+G4 -nt "$threads"
  echo "    $threads threads over partitions: $(ratio "$one" "$last")x one thread (aim: at least 5)"
  search tsites -s "$aln" -Q "$parts" -m GTR+F+G4 -nt "$threads" --parallel-over-sites
  echo "    $threads threads over sites: $(ratio "$one" "$last")x one thread"
  cmp -s $tag.t1.treefile $tag.tparts.treefile || echo "    NOTE: the tree over partitions differs from one thread's"
  cmp -s $tag.t1.treefile $tag.tsites.treefile || echo "    NOTE: the tree over sites differs from one thread's"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
cp "$here/tests/data/mb_finch.phy" "$here/tests/data/mb_finch.part" .
tag=finch
compare_with_concatenation mb_finch.phy mb_finch.part

"$morvane" -r 100 true.tre -seed 1 >/dev/null
"$morvane" --kelvar part -t true.tre -m "GTR{1,2,1,1,2,1}+F{0.3,0.2,0.2,0.3}+G4{0.7}" --length 500 \
  --num-alignments 20 -seed 7 >/dev/null
python3 "$here/bench/concat_partitions.py" sim.phy short.txt $(for i in $(seq 1 20); do echo "p$i=part_$i.phy"; done)
# the same sites as four long partitions of 2500 sites
awk -F'[ =,-]+' 'NF { n++; lo[n] = $3; hi[n] = $4 }
     END { for (k = 0; k < 4; k++) printf "DNA, long%d = %d-%d\n", k + 1, lo[5 * k + 1], hi[5 * k + 5] }' short.txt > long.txt
tag=short
compare_with_concatenation sim.phy short.txt
compare_threads sim.phy short.txt "20 partitions of 500 sites"
tag=long
compare_threads sim.phy long.txt "4 partitions of 2500 sites"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
