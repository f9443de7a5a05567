#!/usr/bin/env bash
# Fixed-tree model fits (branch lengths and model parameters, topology kept) on the primates
# (DNA) and globin (protein) sets: the log-likelihood each fit reaches and its time, and where
# a reference optimum of an independent program is known, the distance to it (aim: at least
# -0.001). A second binary given as OTHER is run on the same fits for a before/after table.
#
# With FIT_PEER_SETS (names of bench/peers_sets.py, e.g. "Pkinase phyml_nucleic phyml_proteic
# MADE1") the same fits run on those alignments beside PhyML (-o lr on the same tree: DNA GTR
# with empirical frequencies, protein LG with the model's), and the candidates of model
# selection (JC, K80, SYM, F81, HKY, GTR, each also +G4, frequencies estimated by ML where the
# model has them) beside ModelTest-NG (-t user) on the same tree. The fixed tree of a set is
# Morvane's own fast search under GTR+G4 or LG+G4 (seed 1). "to peer" is Morvane minus the
# peer: at least -0.001 is the aim. PhyML's lower bound on branch lengths (1e-8) is below
# Morvane's (-blmin 1e-6), which alone costs Morvane a few hundredths on sets with many zero
# branches; FIT_BLMIN (e.g. 1e-8) runs Morvane with the same bound for a like-for-like row.
# Usage: bash bench/fixed_tree_fit_bench.sh [build folder] [OTHER morvane binary]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
morvane=$(cd "${1:-$here/build}" && pwd)/morvane
other=${2:-}
data=$here/tests/data
work=$(mktemp -d "${TMPDIR:-/tmp}/fit-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

if [ -n "${FIT_PEER_SETS:-}" ]; then
  peers_bin=${PEERS_BIN:-$here/../shared/peers/bin}
  blmin=()
  [ -n "${FIT_BLMIN:-}" ] && blmin=(-blmin "$FIT_BLMIN")
  # logl FILE: the log-likelihood of a Morvane report
  logl() { sed -n 's/^Log-likelihood of the tree: \([-0-9.]*\) .*/\1/p' "$1"; }
  # peer_fit BINARY SET TYPE TREE MODEL PREFIX: "logL seconds" of one Morvane fit
  peer_fit() {
    local t0 t1
    t0=$(date +%s.%N)
    "$1" -s "$2.phy" -te "$4" -m "$5" -nt 1 "${blmin[@]}" -pre "$6" >"$6.out" 2>&1
    t1=$(date +%s.%N)
    echo "$(logl "$6.morvane") $(echo "$t1 - $t0" | bc)"
  }
  # phyml_fit SET TYPE TREE MODEL: "logL seconds" of PhyML -o lr on the tree
  phyml_fit() {
    local d="phyml_$1_${4//+/_}" t0 t1 args
    mkdir -p "$d"
    cp "$1.phy" "$d/a.phy"
    case $4 in
      GTR+G4) args=(-m GTR -c 4 -a e -f e) ;;
      GTR+I+G4) args=(-m GTR -c 4 -a e -v e -f e) ;;
      GTR+R4) args=(-m GTR -c 4 --freerates -f e) ;;
      LG+G4) args=(-m LG -c 4 -a e -f m) ;;
      LG+I+G4) args=(-m LG -c 4 -a e -v e -f m) ;;
      LG+R4) args=(-m LG -c 4 --freerates -f m) ;;
    esac
    t0=$(date +%s.%N)
    (cd "$d" && PHYMLCPUS=1 phyml -i a.phy -d "$2" "${args[@]}" -o lr -u "$3" -b 0 --r_seed 1 >log 2>&1) || true
    t1=$(date +%s.%N)
    echo "$(sed -n 's/^\. Log-likelihood:[[:space:]]*\([-0-9.]*\).*/\1/p' "$d/a.phy_phyml_stats.txt" | head -1) $(echo "$t1 - $t0" | bc)"
  }
  row() { # set model logL seconds peer_logL peer_seconds [other_logL]
    local gap=-
    [ -n "$5" ] && [ -n "$3" ] && gap=$(printf '%.4f' "$(echo "$3 - ($5)" | bc)")
    printf '%-14s %-11s %12s %7.2f %12s %7.2f %9s' "$1" "$2" "$3" "$4" "${5:--}" "${6:-0}" "$gap"
    [ -n "$other" ] && printf ' %12s %9s' "$7" "$(printf '%.4f' "$(echo "$3 - ($7)" | bc)")"
    echo
  }
  declare -A kind
  while read -r name type _; do kind[$name]=$type; done \
    < <(python3 "$here/bench/peers_sets.py" "$work" $FIT_PEER_SETS)
  header() {
    printf '%-14s %-11s %12s %7s %12s %7s %9s' set model logL seconds "$1 logL" seconds "to peer"
    [ -n "$other" ] && printf ' %12s %9s' "other logL" gain
    echo
  }
  echo "Fixed-tree fits beside PhyML -o lr${FIT_BLMIN:+ (Morvane -blmin $FIT_BLMIN)}"
  header PhyML
  for set in $FIT_PEER_SETS; do
    [ -n "${kind[$set]:-}" ] || continue
    if [ "${kind[$set]}" = nt ]; then base=GTR; else base=LG; fi
    "$morvane" -s "$set.phy" -m "$base+G4" -fast -seed 1 -nt 1 -pre "tree_$set" >/dev/null 2>&1
    tree="$work/tree_$set.treefile"
    for model in "$base+G4" "$base+I+G4" "$base+R4"; do
      read -r a sa <<<"$(peer_fit "$morvane" "$set" "${kind[$set]}" "$tree" "$model" "m_${set}_$model")"
      read -r p sp <<<"$(phyml_fit "$set" "${kind[$set]}" "$tree" "$model")"
      o=
      [ -n "$other" ] && read -r o _ <<<"$(peer_fit "$other" "$set" "${kind[$set]}" "$tree" "$model" "o_${set}_$model")"
      row "$set" "$model" "$a" "$sa" "$p" "$sp" "$o"
    done
  done
  modeltest=$peers_bin/modeltest-ng
  [ -x "$modeltest" ] || { echo "skipped model selection: no $modeltest"; exit 0; }
  echo
  echo "Model selection candidates on the same tree beside ModelTest-NG"
  header ModelTest-NG
  # ModelTest-NG's names and Morvane's
  pairs="JC:JC K80:K2P SYM:SYM F81:F81+FO HKY:HKY+FO GTR:GTR+FO"
  for set in $FIT_PEER_SETS; do
    [ "${kind[$set]:-}" = nt ] || continue
    tree="$work/tree_$set.treefile"
    mkdir -p "mt_$set"
    t0=$(date +%s.%N)
    (cd "mt_$set" && "$modeltest" -i "../$set.phy" -d nt -t user -u "$tree" -s 3 -f fe -h ug -p 1 -r 1 \
      --force --disable-checkpoint -o out >log 2>&1) || true
    t1=$(date +%s.%N)
    mt_seconds=$(echo "($t1 - $t0) / 12" | bc -l)
    # selection_fits BINARY PREFIX: the candidates' "name -lnL" lines of a TESTONLY run
    selection_fits() {
      local t0 t1
      t0=$(date +%s.%N)
      "$1" -s "$set.phy" -te "$tree" -m TESTONLY -mset JC,K2P,SYM,F81,HKY,GTR -mfreq FQ,FO -mrate E,G \
        -nt 1 "${blmin[@]}" -pre "$2" >"$2.out" 2>&1
      t1=$(date +%s.%N)
      echo "seconds $(echo "($t1 - $t0) / 18" | bc -l)"
      zcat "$2.model.gz" | sed -n 's/^\([A-Z0-9+]*\): \(-[0-9.]*\) .*/\1 \2/p'
    }
    selection_fits "$morvane" "sel_$set" >"sel_$set.fits"
    [ -n "$other" ] && selection_fits "$other" "osel_$set" >"osel_$set.fits"
    for pair in $pairs; do
      for rate in "" "+G4"; do
        mt=${pair%%:*}$rate
        mv=${pair#*:}$rate
        a=$(awk -v m="$mv" '$1 == m { printf "%.4f", $2 }' "sel_$set.fits")
        p=$(awk -v m="$mt" '$1 ~ /^[0-9]+\/[0-9]+$/ && $2 == m { print $(NF - 2); exit }' "mt_$set/log")
        o=
        [ -n "$other" ] && o=$(awk -v m="$mv" '$1 == m { printf "%.4f", $2 }' "osel_$set.fits")
        row "$set" "$mt" "$a" "$(awk '$1 == "seconds" { print $2 }' "sel_$set.fits")" "$p" "$mt_seconds" "$o"
      done
    done
  done
  exit 0
fi

# set|alignment|tree|model|reference optimum (empty: none known)
cases="primates|mb_primates.phy|primates.tre|GTR+G4|-5719.3565
primates|mb_primates.phy|primates.tre|GTR+I+G4|
primates|mb_primates.phy|primates.tre|GTR+R4|
globin|puzzle_globin.phy|globin.tre|LG+G4|
globin|puzzle_globin.phy|globin.tre|LG+I+G4|
globin|puzzle_globin.phy|globin.tre|LG+R4|"

# fit BINARY ALIGNMENT TREE MODEL PREFIX: prints "log-likelihood seconds"
fit() {
  local t0 t1
  t0=$(date +%s.%N)
  "$1" -s "$data/$2" -te "$data/$3" -m "$4" -nt 1 -pre "$5" >"$5.out" 2>&1
  t1=$(date +%s.%N)
  echo "$(sed -n 's/^Log-likelihood of the tree: \([-0-9.]*\) .*/\1/p' "$5.morvane") $(echo "$t1 - $t0" | bc)"
}

printf '%-9s %-9s %12s %8s %10s' set model logL seconds "to ref"
[ -n "$other" ] && printf ' %12s %8s %9s' "other logL" seconds gain
echo
i=0
while IFS='|' read -r set aln tree model reference; do
  i=$((i + 1))
  read -r logl seconds <<<"$(fit "$morvane" "$aln" "$tree" "$model" "fit$i")"
  distance=-
  [ -n "$reference" ] && distance=$(echo "$logl - ($reference)" | bc)
  printf '%-9s %-9s %12s %8.2f %10s' "$set" "$model" "$logl" "$seconds" "$distance"
  if [ -n "$other" ]; then
    read -r other_logl other_seconds <<<"$(fit "$other" "$aln" "$tree" "$model" "other$i")"
    printf ' %12s %8.2f %9s' "$other_logl" "$other_seconds" "$(echo "$logl - ($other_logl)" | bc)"
  fi
  echo
done <<<"$cases"
