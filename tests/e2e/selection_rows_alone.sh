# Each row of a selection table is the fit of its own model: the same model fitted by itself
# on the same tree gives the row's log-likelihood and parameter count. Candidates are fitted one
# after another, each starting from the fits before it, so a value a model fixes (kappa 1 of
# MG and GY0K, the ratios of an empirical codon model, a value given in -mrate such as
# +I{0.2}) must not come from an earlier candidate. Codon models in both loops and under
# --modelomatic, DNA and protein models in one loop each; FreeRate models with and without
# invariable sites, where HKY+F+I+R2 started from F81's fits ended in an optimum 2.3 below its
# own (and below HKY+F+R2, nested in it), and +I+R3 started from +I+R2 ended below +R3; every row
# at least as good as the rows nested in it, also in a sweep of Gamma and FreeRate parts with and
# without invariable sites on a tree where +I+R3 (with and without +F) stopped 1.4 to 2.2 below +R3; candidates that differ only in the values given to
# their substitution part (HKY{2.5} and HKY), each a row of its own; two FreeRate categories, where
# WAG+R2 gains from a start with a small class of fast sites and JTT+R2 after it, started from
# that fit, ended 4.1 below its own; then the report of a chosen
# codon model against that model fitted by itself.
source "$MORVANE_E2E_LIB"
TOOLS="$(dirname "$MORVANE_E2E_LIB")/../tools"
cp "$MORVANE_TEST_DATA/ecp_cut.phy" ecp.phy
cp "$MORVANE_TEST_DATA/mb_primates.phy" primates.phy
cp "$MORVANE_TEST_DATA/primates.tre" primates.tre
cp "$MORVANE_TEST_DATA/puzzle_globin.phy" globin.phy
cp "$MORVANE_TEST_DATA/globin.tre" globin.tre
cp "$MORVANE_TEST_DATA/globin_fast.tre" globin_fast.tre
cp "$MORVANE_TEST_DATA/paml_brown.phy" brown.phy
cp "$MORVANE_TEST_DATA/brown.tre" brown.tre
echo "(Human_ECP,(Goril_ECP,Chimp_ECP),((Orang_ECP,(Orang_EDN,Chimp_EDN)),(Macaq_ECP,Macaq2_ECP)));" >ecp.tre

table() { sed -n '/^ No\. Model/,/^Akaike Information Criterion:/p' "$1.console" | grep -E '^ *[0-9]+  '; }
# report_value PREFIX TEXT: what follows TEXT on its line of PREFIX.morvane
report_value() { sed -n "s|^$2||p" "$1.morvane" | head -1 | awk '{ print $1 }'; }

# alone DATA TYPE TREE MODEL: fits MODEL by itself (once per data set and model) and prints
# "MODEL LOGL DF"; the prefix is kept for the report checks below.
declare -A FITTED=()
FITS=0
alone() {
  local key="$1|$4" prefix
  if [ -z "${FITTED[$key]:-}" ]; then
    FITS=$((FITS + 1))
    prefix="alone_$FITS"
    run "$MORVANE" -s "$1" -st "$2" -te "$3" -m "$4" -nt 1 -seed 1 -pre "$prefix"
    expect_rc 0 "$4 by itself"
    FITTED[$key]=$prefix
  fi
  prefix=${FITTED[$key]}
  echo "$4 $(report_value "$prefix" 'Log-likelihood of the tree: ') $(report_value "$prefix" 'Number of free parameters (#branches + #model parameters): ')"
}

# A case: name, data, data type, tree, sites, taxa, the rows checked ("all", or the models
# whose first part is in a comma list), the data types of those rows, the selection's options.
while IFS='|' read -r name data type tree sites taxa rows kinds args; do
  [ -z "$name" ] && continue
  read -r -a options <<<"$args"
  options=("${options[@]/MAX2/$(threads_at_most 2)}")
  run "$MORVANE" -s "$data" -st "$type" -te "$tree" -m TESTONLY "${options[@]}" -seed 1 -pre "$name"
  expect_rc 0 "$name"
  printf '%s\n' "$OUT" >"$name.console"
  table "$name" | awk -v rows="$rows" 'BEGIN { n = split(rows, list, ","); for (i = 1; i <= n; i++) keep[list[i]] = 1 }
    { split($2, part, "[+_]") } rows == "all" || part[1] in keep' >"$name.table"
  [ -s "$name.table" ] || { fail "$name: no table"; continue; }
  while read -r _ model _; do alone "$data" "$type" "$tree" "$model"; done <"$name.table" >"$name.alone"
  if met=$(python3 "$TOOLS/selection_rows.py" "$name.table" "$sites" "$taxa" --alone "$name.alone"); then
    [ "$met" = "$kinds" ] || fail "$name: data types in the table: $met"
  else
    fail "$name: rows that are not their model's fit: $met"
  fi
done <<'CASES'
codon_sequential|ecp.phy|CODON|ecp.tre|60|8|all|codon|-mset MG,MGK,GY,GY0K,KOSI07,KOSI07_GY -mfreq F1X4 -mrate E,G -nt 1
codon_by_model|ecp.phy|CODON|ecp.tre|60|8|all|codon|-mset MG,MGK,GY,GY0K,KOSI07,KOSI07_GY -mfreq F1X4 -mrate E,G --thread-model -nt MAX2
modelomatic_sequential|ecp.phy|CODON|ecp.tre|60|8|MG,MGK,GY,KOSI07|codon|--modelomatic -mrate E -nt 1
modelomatic_by_model|ecp.phy|CODON|ecp.tre|60|8|MG,MGK,GY,KOSI07|codon|--modelomatic -mrate E --thread-model -nt MAX2
dna|primates.phy|DNA|primates.tre|898|12|all|DNA|-mset JC,K80,HKY,GTR -mfreq F,FO -mrate E,I,G -nt 1
dna_given_rates|primates.phy|DNA|primates.tre|898|12|all|DNA|-mset HKY -mfreq F -mrate E,I,I{0.2},G,G{0.5},I{0.2}+G{0.5},I+G{0.5},R2,R2{0.3,0.5,0.7,1.5},I{0.2}+R2{0.3,0.5,0.7,1.5} -nt 1
protein|globin.phy|AA|globin.tre|128|7|all|protein|-mset LG,WAG,JTT -mfreq FU,F -mrate E,I,G --thread-model -nt MAX2
free_rate|brown.phy|DNA|brown.tre|895|5|all|DNA|-mset F81,HKY -mrate R,I+R -nt 1
dna_given_subst|primates.phy|DNA|primates.tre|898|12|all|DNA|-mset HKY{2.5},HKY,K80{3},K80,GTR{1,3,1,1,3} -mfreq F,FQ -mrate E,G -nt 1
codon_given_ratios|ecp.phy|CODON|ecp.tre|60|8|all|codon|-mset GY{2.0,0.5},GY,MG{0.5} -mfreq F1X4 -mrate E -nt 1
nested_rates|globin.phy|AA|globin.tre|128|7|all|protein|-mset LG,WAG -mfreq FU -mrate E,I,R2,I+R2,R3,I+R3 -nt 1
nested_rates_by_model|globin.phy|AA|globin.tre|128|7|all|protein|-mset LG -mfreq FU -mrate E,I,R2,I+R2,R3,I+R3 --thread-model -nt MAX2
nested_sweep_dna|brown.phy|DNA|brown.tre|895|5|all|DNA|-mset HKY,GTR -mfreq F -mrate E,I,G4,I+G4,R2,R3,I+R2,I+R3 -nt 1
fast_class_then_next|globin.phy|AA|globin.tre|128|7|all|protein|-mset WAG,JTT -mfreq FU -mrate R2 -nt 1
CASES

# The order of the rows alone (each at least every row nested in it) on a tree where the fits by
# themselves stop elsewhere too: +I+R3, with and without +F, ended 1.4 to 2.2 below +R3, in both
# loops (one candidate per thread: whatever thread finishes first).
for loop in sequential by_model; do
  extra=(-nt 1)
  [ $loop = by_model ] && extra=(--thread-model -nt "$(threads_at_most 2)")
  run "$MORVANE" -s globin.phy -st AA -te globin_fast.tre -m TESTONLY -mset LG,WAG -mfreq FU,F \
    -mrate E,I,G4,I+G4,R2,R3,I+R2,I+R3 "${extra[@]}" -seed 1 -pre "sweep_$loop"
  expect_rc 0 "nested sweep, $loop"
  printf '%s\n' "$OUT" >"sweep_$loop.console"
  table "sweep_$loop" >"sweep_$loop.table"
  [ "$(wc -l <"sweep_$loop.table")" -eq 32 ] || fail "nested sweep, $loop: $(wc -l <"sweep_$loop.table") rows, expected 32"
  met=$(python3 "$TOOLS/selection_rows.py" "sweep_$loop.table" 128 7) ||
    fail "nested sweep, $loop: rows below a nested row: $met"
done

# The chosen codon model goes on to the final fit with its own parameters: the report's
# log-likelihood, parameter count and ratios are those of the model fitted by itself.
for loop in sequential by_model; do
  extra=(-nt 1)
  [ $loop = by_model ] && extra=(--thread-model -nt "$(threads_at_most 2)")
  run "$MORVANE" -s ecp.phy -st CODON -te ecp.tre -m TEST -mset MG,GY -mfreq F1X4 -mrate E "${extra[@]}" -seed 1 -pre "chosen_$loop"
  expect_rc 0 "chosen_$loop"
  chosen=$(sed -n 's/^Best-fit model: \(.*\) chosen according to BIC$/\1/p' <<<"$OUT")
  [ -n "$chosen" ] || { fail "chosen_$loop: no best-fit model"; continue; }
  alone ecp.phy CODON ecp.tre "$chosen" >/dev/null
  own=${FITTED[ecp.phy|$chosen]}
  # tolerances: the two fits start from different values and stop within their epsilon
  while IFS='|' read -r line tolerance; do
    reported=$(report_value "chosen_$loop" "$line")
    expected=$(report_value "$own" "$line")
    awk -v a="$reported" -v b="$expected" -v t="$tolerance" \
      'BEGIN { d = a - b; if (d < 0) d = -d; m = b < 0 ? -b : b; exit !(a != "" && d <= t * (m > 1 ? m : 1)) }' ||
      fail "chosen_$loop ($chosen): '$line$reported', fitted by itself '$expected'"
  done <<'LINES'
Log-likelihood of the tree: |0.00002
Number of free parameters (#branches + #model parameters): |0
Nonsynonymous/synonymous ratio (omega): |0.02
Transition/transversion ratio (kappa): |0.02
LINES
done
finish
