#!/usr/bin/env bash
# Morvane's search beside its peers, on the same cores, one program after the other.
#
# Per set: Morvane, RAxML-NG with one start (--search1), RAxML-NG's default 20-start search
# (where it finishes within NG20_LIMIT seconds), RAxML 8 and PhyML search the same alignment
# under the same model (GTR+G4 for DNA, LG+G4 for protein). Every final tree is re-scored by one
# evaluator (RAxML 8 -f e: model parameters and branch lengths optimised on the fixed tree), so
# that the trees are compared and not the programs' own optimisers. Printed per set and
# program: the re-scored log-likelihood, its distance to the best tree of the set, the wall
# time, the peak memory, and time and memory as ratios to RAxML-NG one-start; then the medians
# of Morvane's ratios and the number of sets where Morvane's tree is within 0.01 of the best.
# A peer that is not on the machine is skipped with a line saying so.
#
# Usage: bash bench/peers.sh [build folder] [threads] [set ...]
#   sets: the names of bench/peers_sets.py (real alignments of the Debian packages hmmer-doc,
#   mrbayes and phyml) and sim_dna_100x300, sim_aa_100x110, sim_dna_100x1000 (simulated here,
#   with gaps); default: all of them.
# Environment: SEED (1), BUDGET (seconds per run, 1800), NG20_LIMIT (60), KEEP=1 keeps the
#   work folder, PEERS_BIN (../shared/peers/bin beside the checkout).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
morvane=$(cd "${1:-$here/build}" && pwd)/morvane
threads=${2:-8}
shift 2 || shift $#
seed=${SEED:-1}
budget=${BUDGET:-1800}
ng20_limit=${NG20_LIMIT:-60}
peers_bin=${PEERS_BIN:-$here/../shared/peers/bin}
work=$(mktemp -d "${TMPDIR:-/tmp}/peers-bench.XXXXXX")
[ "${KEEP:-0}" = 1 ] && echo "work folder: $work" || trap 'rm -rf "$work"' EXIT
source "$here/bench/lib.sh"

find_program() { # NAME CANDIDATE...: the first candidate that runs, or empty
  local name=$1; shift
  for c in "$@"; do
    if [ -x "$c" ] || command -v "$c" >/dev/null 2>&1; then echo "$c"; return; fi
  done
  echo "skipped $name: not on this machine (tried $*)" >&2
}
raxml_ng=$(find_program RAxML-NG "$peers_bin/raxml-ng" raxml-ng)
raxml8=$(find_program "RAxML 8" raxmlHPC-PTHREADS-AVX2 raxmlHPC-PTHREADS-AVX raxmlHPC-PTHREADS)
phyml=$(find_program PhyML phyml)
if [ -z "$raxml8" ]; then
  echo "RAxML 8 is the evaluator of every tree; install the Debian package raxml" >&2
  exit 1
fi

# ------------------------------------------------------------------ the alignments
sets_dir="$work/sets"
mkdir -p "$sets_dir"
declare -A kind file
real=()
simulated=()
for s in "$@"; do case $s in sim_*) simulated+=("$s") ;; *) real+=("$s") ;; esac; done
if [ $# -eq 0 ]; then simulated=(sim_dna_100x300 sim_aa_100x110 sim_dna_100x1000); fi
if [ $# -eq 0 ] || [ ${#real[@]} -gt 0 ]; then
  while read -r name type path; do
    kind[$name]=$type; file[$name]=$path; order+=("$name")
  done < <(python3 "$here/bench/peers_sets.py" "$sets_dir" "${real[@]}")
fi

# simulate NAME TYPE COLUMNS MODEL GAPPY: a 100-taxon set on a random tree, with ragged ends
# and gap runs where GAPPY is 1 (about 25-30 % gaps, as in domain alignments)
simulate() {
  local name=$1 type=$2 columns=$3 model=$4 gappy=$5 d="$work/sim_$1"
  mkdir -p "$d"
  random_tree 100 17 | sed 's/:0\.05/:0.2/g' >"$d/tree.nwk"
  (cd "$d" && "$morvane" --kelvar sim -t tree.nwk -m "$model" --length "$columns" -seed 4 >sim.log 2>&1)
  if [ "$gappy" = 1 ]; then add_gaps "$d/sim.phy"; else cat "$d/sim.phy"; fi >"$sets_dir/$name.phy"
  kind[$name]=$type; file[$name]="$sets_dir/$name.phy"; order+=("$name")
}
for s in "${simulated[@]}"; do
  case $s in
    sim_dna_100x300) simulate "$s" nt 300 "GTR{1.5,4,0.8,1.2,5,1}+F{0.3,0.2,0.2,0.3}+G4{0.5}" 1 ;;
    sim_aa_100x110) simulate "$s" aa 110 "LG+G4{0.4}" 1 ;;
    sim_dna_100x1000) simulate "$s" nt 1000 "GTR{1.5,4,0.8,1.2,5,1}+F{0.3,0.2,0.2,0.3}+G4{0.8}" 0 ;;
    *) echo "unknown set $s" >&2; exit 1 ;;
  esac
done

# ------------------------------------------------------------------ the runs
# timed DIR NAME COMMAND...: runs the command in DIR under the time budget, records
# "seconds peak-kB" in DIR/NAME.time, or nothing when it fails or runs out of time
timed() {
  local dir=$1 name=$2; shift 2
  (cd "$dir" && timeout "$budget" /usr/bin/time -f "%e %M" -o "$name.time" "$@" >"$name.out" 2>&1) ||
    { echo "  $name failed or ran out of time (see $dir/$name.out)" >&2; rm -f "$dir/$name.time"; return 1; }
}

# rescore DIR NAME TREE TYPE ALIGNMENT: the evaluator's log-likelihood of TREE, in DIR/NAME.lnl
rescore() {
  local dir=$1 name=$2 tree=$3 type=$4 aln=$5 model=GTRGAMMA
  [ "$type" = aa ] && model=PROTGAMMALG
  [ -s "$tree" ] || return 1
  (cd "$dir" && rm -f RAxML_*".e_$name" &&
    "$raxml8" -f e -t "$tree" -m "$model" -s "$aln" -n "e_$name" -T "$threads" >/dev/null 2>&1 &&
    sed -n 's/^Final GAMMA  likelihood: \(.*\)/\1/p' "RAxML_info.e_$name" >"$name.lnl")
}

programs=(morvane ng1 ng20 raxml8 phyml)
results="$work/results.txt"
: >"$results"
for s in "${order[@]}"; do
  type=${kind[$s]}; aln=${file[$s]}; d="$work/run_$s"
  mkdir -p "$d"
  read -r ntax ncol <"$aln"
  echo "== $s ($type, $ntax x $ncol)" >&2
  if [ "$type" = nt ]; then mm=GTR+G4; r8=GTRGAMMA; pm=(-d nt -m GTR -f e); else mm=LG+G4; r8=PROTGAMMALG; pm=(-d aa -m LG -f m); fi
  timed "$d" morvane "$morvane" -s "$aln" -m "$mm" -nt "$threads" -seed "$seed" -pre morvane &&
    rescore "$d" morvane "$d/morvane.treefile" "$type" "$aln" || true
  if [ -n "$raxml_ng" ]; then
    timed "$d" ng1 "$raxml_ng" --search1 --msa "$aln" --model "$mm" --threads "$threads" --seed "$seed" \
      --prefix ng1 --force perf_threads --redo &&
      rescore "$d" ng1 "$d/ng1.raxml.bestTree" "$type" "$aln" || true
    # the 20-start default only where it can finish within the limit
    (cd "$d" && timeout "$ng20_limit" /usr/bin/time -f "%e %M" -o ng20.time "$raxml_ng" --search --msa "$aln" \
      --model "$mm" --threads "$threads" --seed "$seed" --prefix ng20 --force perf_threads --redo \
      >ng20.out 2>&1) && rescore "$d" ng20 "$d/ng20.raxml.bestTree" "$type" "$aln" ||
      { rm -f "$d/ng20.time"; echo "  RAxML-NG 20 starts: not within ${ng20_limit} s" >&2; }
  fi
  timed "$d" raxml8 "$raxml8" -s "$aln" -m "$r8" -p "$seed" -n r8 -T "$threads" &&
    rescore "$d" raxml8 "$d/RAxML_bestTree.r8" "$type" "$aln" || true
  if [ -n "$phyml" ]; then
    # PhyML runs on one core (its threads are MPI processes); SPR moves, as its careful search
    cp "$aln" "$d/phyml.phy"
    PHYMLCPUS=1 timed "$d" phyml "$phyml" -i phyml.phy "${pm[@]}" -c 4 -a e -s SPR -b 0 --r_seed "$seed" \
      --no_memory_check &&
      rescore "$d" phyml "$d/phyml.phy_phyml_tree.txt" "$type" "$aln" || true
  fi
  for p in "${programs[@]}"; do
    if [ -s "$d/$p.time" ] && [ -s "$d/$p.lnl" ]; then
      echo "$s $p $(cat "$d/$p.lnl") $(cat "$d/$p.time")" >>"$results"
    fi
  done
done

# ------------------------------------------------------------------ the table
python3 - "$results" "$threads" <<'EOF'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1]) if l.strip()]
by_set = {}
for s, p, lnl, sec, kb in rows:
    by_set.setdefault(s, {})[p] = (float(lnl), float(sec), int(kb) / 1024.0)
print("%d threads; log-likelihoods re-scored by RAxML 8 -f e; ratios to RAxML-NG one start" % int(sys.argv[2]))
print("%-18s %-8s %12s %9s %9s %9s %8s %8s" % ("set", "program", "logL", "to best", "seconds", "MB", "time x", "mem x"))
time_ratio, mem_ratio, within, counted = [], [], 0, 0
for s, progs in by_set.items():
    best = max(v[0] for v in progs.values())
    ng = progs.get("ng1")
    for p, (lnl, sec, mb) in progs.items():
        tr = "%8.2f" % (sec / ng[1]) if ng else "%8s" % "-"
        mr = "%8.2f" % (mb / ng[2]) if ng else "%8s" % "-"
        print("%-18s %-8s %12.3f %9.3f %9.1f %9.0f %s %s" % (s, p, lnl, lnl - best, sec, mb, tr, mr))
    if "morvane" in progs:
        counted += 1
        within += progs["morvane"][0] >= best - 0.01
        if ng:
            time_ratio.append(progs["morvane"][1] / ng[1])
            mem_ratio.append(progs["morvane"][2] / ng[2])
if time_ratio:
    print("Morvane / RAxML-NG one start: median time %.2fx (%.2f-%.2f), median memory %.2fx"
          % (statistics.median(time_ratio), min(time_ratio), max(time_ratio), statistics.median(mem_ratio)))
print("Morvane's tree within 0.01 of the best: %d of %d sets" % (within, counted))
EOF
