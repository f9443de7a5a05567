#!/bin/bash
# By hand: do ordinary tree searches report the log-likelihood of what they write? For every
# case (alignment, model or partition file, seed, threads) the search runs, then its .treefile is
# scored again on its own, with its lengths kept (-blfix, -n 0) under the fitted model with every
# parameter fixed at the checkpoint's full precision (bench/fitted_model.py); with -p, where the
# partition rates would be fitted again, each partition is scored on its own tree scaled by its
# rate. Printed per run: the report's "Log-likelihood of the tree", the rescored one, "BEST SCORE
# FOUND" and the last log-likelihood of the final fit; a run is marked DIFF when the rescored
# value is off by more than the report's rounding, or the console's lines by more than theirs.
# Usage: MORVANE=path/to/morvane bench/written_fit_sweep.sh     (SEEDS="1 2 3", THREADS="1 4")
set -u
: "${MORVANE:?set MORVANE}"
here=$(cd "$(dirname "$0")/.." && pwd)
data=$here/tests/data
seeds=${SEEDS:-"1 2 3"}
threads=${THREADS:-"1 4"}
MORVANE=$(realpath "$MORVANE")
work=$(mktemp -d)
cd "$work" || exit 1
cp "$data"/mb_primates.phy "$data"/paml_brown.phy "$data"/paml_lysozymeSmall.phy "$data"/sim_gtr16.phy \
  "$data"/puzzle_globin.phy "$data"/followup/tiny.phy "$data"/followup/tiny.part .
printf 'DNA, first = 1-300\nDNA, second = 301-600\nDNA, third = 601-898\n' >primates3.part

cases=()
for a in mb_primates paml_brown paml_lysozymeSmall sim_gtr16; do
  for m in JC HKY+G4 GTR+I+G4 GTR+R3 TEST; do cases+=("$a.phy|-m $m"); done
done
for m in LG+G4 LG+F+I+G4 WAG+R3 LG+FO+G4 TEST; do cases+=("puzzle_globin.phy|-m $m"); done
for m in "GTR+FO+R4" "GTR+I+R2" "HKY+G4 -bb 1000" "HKY+G4 -alrt 1000 -abayes" "HKY+G4 -fast"; do
  cases+=("mb_primates.phy|-m $m")
done
cases+=("sim_gtr16.phy|-m GTR+G4 -bb 1000" "sim_gtr16.phy|-m GTR+G4 -fast")
for opt in -p -q; do
  cases+=("tiny.phy|$opt tiny.part -m GTR+G4" "mb_primates.phy|$opt primates3.part -m HKY+G4")
done

# rounded to 4 decimals in the report, 3 on the console
off() { awk -v a="$1" -v b="$2" -v tol="$3" 'BEGIN { d = a - b; if (d < 0) d = -d; print (a == "" || b == "" || d > tol) ? 1 : 0 }'; }
lh() { sed -n 's/^Log-likelihood of the tree: \([-0-9.]*\).*/\1/p' "$1.morvane" 2>/dev/null; }
# rescore OUT ALIGNMENT TREE MODEL-OPTIONS...: the tree's score with its lengths and the model fixed
rescore() {
  "$MORVANE" -s "$2" "${@:4}" -te "$3" -blfix -n 0 -nt 1 -redo -pre "$1" >"$1.console" 2>&1
  lh "$1"
}
runs=0
diffs=0
for c in "${cases[@]}"; do
  aln=${c%%|*}
  read -r -a opts <<<"${c#*|}"
  for s in $seeds; do for t in $threads; do
    p=$(echo "${aln%.phy}_${c#*|}_s${s}_t$t" | tr -c 'A-Za-z0-9_+.\n-' '_')
    "$MORVANE" -s "$aln" "${opts[@]}" -nt "$t" -seed "$s" -redo -pre "$p" >"$p.console" 2>&1
    runs=$((runs + 1))
    reported=$(lh "$p")
    tol=1.5e-4
    if [ "${opts[0]}" = -p ]; then
      # the partition rates would be fitted again: each partition is scored on its own, on the
      # tree scaled by its rate, and the scores add up (each rounded to 4 decimals)
      rescored=0
      while read -r i model; do
        part=$(rescore "$p.part_$i.re" "$p.part_$i.phy" "$p.part_$i.tre" -m "$model")
        rescored=$(awk -v a="$rescored" -v b="$part" 'BEGIN { if (a == "" || b == "") print ""; else printf "%.4f", a + b }')
        tol=$(awk -v t="$tol" 'BEGIN { print t + 5e-5 }')
      done < <(python3 "$here/bench/fitted_model.py" "$p" --split "$aln")
    elif [ "${opts[0]}" = -q ]; then
      python3 "$here/bench/fitted_model.py" "$p" "$p.fixed.nex"
      rescored=$(rescore "$p.re" "$aln" "$p.treefile" -q "$p.fixed.nex")
    else
      rescored=$(rescore "$p.re" "$aln" "$p.treefile" -m "$(python3 "$here/bench/fitted_model.py" "$p" 2>&1)")
    fi
    best=$(sed -n 's/^BEST SCORE FOUND : //p' "$p.console")
    final=$(awk '/Performs final model/ { on = 1 } /^BEST SCORE/ { on = 0 } on && /log-likelihood/ { v = $NF }
      END { print v }' "$p.console")
    mark=""
    if [ "$(off "$reported" "$rescored" "$tol")" = 1 ] || [ "$(off "$reported" "$best" 6e-4)" = 1 ] ||
      [ "$(off "$best" "$final" 1.1e-3)" = 1 ]; then
      mark=DIFF
      diffs=$((diffs + 1))
    fi
    printf '%-52s report %-12s rescored %-12s best %-10s final fit %-10s %s\n' "$p" "$reported" "$rescored" \
      "$best" "$final" "$mark"
  done; done
done
echo "$runs runs, $diffs differ; runs kept in $work"
