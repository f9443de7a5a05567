#!/usr/bin/env bash
# Model selection beside ModelTest-NG, and the default run beside ModelTest-NG + RAxML-NG.
#
# Per set, on the same cores one after the other:
#   - Morvane's selection alone (-m TESTONLY) over the candidates ModelTest-NG can fit too:
#     DNA, the eleven substitution schemes with equal and estimated frequencies, each with no
#     rate variation, +I, +G4 and +I+G4 (88 models); protein, twelve matrices with their own
#     and empirical frequencies in the same four forms (96 models);
#   - ModelTest-NG over the same candidates, on its own parsimony tree (-t mp);
#   - Morvane's default run (its own candidate set, FreeRate included, then the tree search);
#   - RAxML-NG one-start search (--search1) under the model ModelTest-NG chose by BIC.
# Printed per set: Morvane's candidate count, wall seconds, the BIC choice of each program and
# the two ratios the default run is judged by: Morvane's selection against ModelTest-NG's, and Morvane's default run against
# ModelTest-NG's selection plus RAxML-NG's search. A peer that is missing is skipped with a
# line saying so.
#
# Usage: bash bench/selection_peers.sh [build folder] [threads] [set ...]
#   sets: names of bench/peers_sets.py (default: MADE1 phyml_nucleic Pkinase).
# Environment: SEED (1), KEEP=1 keeps the work folder, PEERS_BIN (../shared/peers/bin).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
morvane=$(cd "${1:-$here/build}" && pwd)/morvane
threads=${2:-4}
shift 2 || shift $#
[ $# -eq 0 ] && set -- MADE1 phyml_nucleic Pkinase
seed=${SEED:-1}
peers_bin=${PEERS_BIN:-$here/../shared/peers/bin}
work=$(mktemp -d "${TMPDIR:-/tmp}/selection-peers.XXXXXX")
[ "${KEEP:-0}" = 1 ] && echo "work folder: $work" || trap 'rm -rf "$work"' EXIT
cd "$work"

modeltest=$peers_bin/modeltest-ng
raxml_ng=$peers_bin/raxml-ng
[ -x "$modeltest" ] || { echo "skipped ModelTest-NG: not at $modeltest"; modeltest=""; }
[ -x "$raxml_ng" ] || { echo "skipped RAxML-NG: not at $raxml_ng"; raxml_ng=""; }

dna_schemes=JC,HKY,TN,K81u,TPM2u,TPM3u,TIM,TIM2,TIM3,TVM,GTR
aa_matrices=LG,WAG,JTT,Dayhoff,VT,Blosum62,cpREV,rtREV,mtREV,PMB,HIVb,FLU

# timed NAME CMD...: runs CMD, its output in NAME.out; prints its wall seconds
timed() {
  local name=$1
  shift
  /usr/bin/time -f "%e" -o "$name.time" "$@" >"$name.out" 2>&1 || { echo "failed"; return; }
  cat "$name.time"
}
ratio() { [ -n "$1" ] && [ -n "$2" ] && echo "scale=2; $1 / $2" | bc || echo "-"; }
bic_choice() { sed -n 's/^Best-fit model: \(.*\) chosen according to BIC.*/\1/p' "$1"; }

printf '%-14s %5s %8s %8s %9s %9s %8s %-16s %-16s %9s %9s\n' set cands "mv sel" "mt sel" "mv run" \
  "mt+ng" "sel x" "Morvane BIC" "ModelTest BIC" "run x" "ng s"
while read -r name type path; do
  if [ "$type" = nt ]; then
    mv_cands=(-mset "$dna_schemes" -mfreq FQ,F -mrate E,I,G,I+G)
    mt_cands=(-d nt -s 11 -f ef -h uigf)
  else
    mv_cands=(-mset "$aa_matrices" -mrate E,I,G,I+G)
    mt_cands=(-d aa -m "$(echo "$aa_matrices" | tr '[:lower:]' '[:upper:]')" -f ef -h uigf)
  fi
  mv_sel=$(timed "$name.sel" "$morvane" -s "$path" "${mv_cands[@]}" -m TESTONLY -nt "$threads" -seed "$seed" \
    -pre "$name.sel" -redo)
  count=$(sed -n 's/^Ostrel will test up to \([0-9]*\) .*/\1/p' "$name.sel.log")
  mv_run=$(timed "$name.run" "$morvane" -s "$path" -nt "$threads" -seed "$seed" -pre "$name.run" -redo)
  mt_sel="" ng="" mt_model=""
  if [ -n "$modeltest" ]; then
    mt_sel=$(timed "$name.mt" "$modeltest" -i "$path" "${mt_cands[@]}" -t mp -p "$threads" -r "$seed" \
      -o "$name.mt")
    mt_model=$(awk '/^BIC/{f=1} f && /Model:/{print $2; exit}' "$name.mt.out")
  fi
  if [ -n "$raxml_ng" ] && [ -n "$mt_model" ]; then
    ng=$(timed "$name.ng" "$raxml_ng" --search1 --msa "$path" --model "$mt_model" --threads "$threads" \
      --seed "$seed" --prefix "$name.ng" --force perf_threads --redo)
  fi
  both=""
  [ -n "$mt_sel" ] && [ -n "$ng" ] && both=$(echo "$mt_sel + $ng" | bc)
  printf '%-14s %5s %8s %8s %9s %9s %8s %-16s %-16s %9s %9s\n' "$name" "$count" "$mv_sel" "${mt_sel:--}" \
    "$mv_run" "${both:--}" "$(ratio "$mv_sel" "$mt_sel")" "$(bic_choice "$name.sel.log")" "${mt_model:--}" \
    "$(ratio "$mv_run" "$both")" "${ng:--}"
done < <(python3 "$here/bench/peers_sets.py" "$work" "$@")
