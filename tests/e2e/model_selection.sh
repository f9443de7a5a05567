# Model selection on a restricted candidate set of a real alignment: the table's criteria and
# parameter counts recomputed here, the keywords that stop before or go on to the search, the
# model checkpoint reused by a second run and refitted with -mredo, the same choice at any
# thread count and with one candidate per thread, and the chosen fit against a separate run.
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/mb_primates.phy" primates.phy
SET=(-mset JC,K80,HKY,GTR -mrate E,I,G,R -cmax 3 --ox-epsilon 0.01 -seed 1)

# table NAME: the rows of the testing table of NAME.console
table() { sed -n '/^ No\. Model/,/^Akaike Information Criterion:/p' "$1.console" | grep -E '^ *[0-9]+  '; }
best() { sed -n 's/^Best-fit model: \(.*\) chosen according to BIC$/\1/p' "$1.console"; }
iterations() { sed -n 's/^Total number of iterations: //p' "$1.console"; }

# console NAME ARGS...: one run whose console is kept as NAME.console
console() {
  local name=$1
  shift
  run "$MORVANE" -s primates.phy "$@" -pre "$name"
  expect_rc 0 "$name"
  printf '%s\n' "$OUT" >"$name.console"
}

console only -m TESTONLY "${SET[@]}" -nt 1
[ "$(iterations only)" = 0 ] || fail "TESTONLY searched: $(iterations only) iterations"
expect_in_file only.console "Ostrel will test up to 40 DNA models (sample size: 898 epsilon: 0.010) ..."
expect_file only.model.gz
[ -n "$(best only)" ] || fail "no best-fit model"

# Every row: AIC, AICc and BIC from its -LnL and df, and df = 2n - 3 branch lengths (n = 12)
# plus the free parameters of the model's parts.
table only >only.table
rows=$(python3 "$(dirname "$MORVANE_E2E_LIB")/../tools/selection_rows.py" only.table 898 12) ||
  fail "table rows disagree with their LogL and df: $rows"

# Requests that are one model give one row, one entry in the ranking: a named DNA model is its
# exchangeabilities and frequencies, so JC and K80 with free frequencies are F81+F and HKY+F,
# HKY and GTR with equal ones K2P and SYM.
unique_rows() {
  local dup
  dup=$(table "$1" | awk '{ print $2 }' | sort | uniq -d)
  [ -z "$dup" ] || fail "$1: rows listed twice: $dup"
  dup=$(zcat "$1.model.gz" | sed -n 's/^best_model_list_BIC: //p' | tr ' ' '\n' | sort | uniq -d)
  [ -z "$dup" ] || fail "$1: models ranked twice: $dup"
}
unique_rows only
[ "$(table only | awk '$2 == "JC"' | wc -l)" -eq 1 ] || fail "JC should have exactly one row"
for model in F81+F F81+F+G4 K2P SYM+I; do
  [ "$(table only | awk -v m="$model" '$2 == m' | wc -l)" -eq 1 ] || fail "$model should have exactly one row"
done
fq=$(table only | awk '$2 ~ /\+FQ/ { print $2 }' | tr '\n' ' ')
[ -z "$fq" ] || fail "rows of models with equal frequencies under another name: $fq"

# A run of category counts ends at the first count that scores worse than the one below it
# under BIC: the higher counts of that run are never fitted, whatever name the fitted model
# is printed under (JC+FQ+R3 is printed as JC+R3).
console kcounts -m TESTONLY -mset JC,HKY -mrate R,I+R -cmax 6 --ox-epsilon 0.01 -seed 1 -nt 1
table kcounts | awk '$2 ~ /R[0-9]+$/ { name = $2; count = name; sub(/.*R/, "", count); run = substr(name, 1, length(name) - length(count))
                       print run, count, $7 }' >kcounts.rows
awk '$1 in last && $2 != last[$1] + 1 { print "gap in " $1 ": " last[$1] " then " $2; bad = 1 }
     $1 in ended { print $1 $2 " fitted after " $1 ended[$1] " scored worse than the count below"; bad = 1 }
     $1 in bic && $3 > bic[$1] && !($1 in ended) { ended[$1] = $2; seen_end = 1 }
     { last[$1] = $2; bic[$1] = $3 }
     END { if (!seen_end) print "no count scored worse than the one below: the rule is not exercised"
           exit bad || !seen_end }' kcounts.rows || fail "category counts: $(tr '\n' ';' <kcounts.rows)"

# The chosen model's fit against a separate run of that model on the tree used for selection.
chosen=$(best only)
chosen_logl=$(awk -v m="$chosen" '$2 == m { print -$3 }' only.table)
console separate -m "$chosen" -te only.treefile -n 0 -nt 1 -seed 1
separate_logl=$(sed -n 's/^BEST SCORE FOUND : //p' separate.console)
python3 -c "import sys; sys.exit(abs($chosen_logl - ($separate_logl)) > 0.05)" ||
  fail "chosen $chosen: LogL $chosen_logl in the table, $separate_logl in a separate run"

# A second run reuses every fit; -mredo fits again; both choose the same.
console_as() {
  local name=$1 prefix=$2
  shift 2
  run "$MORVANE" -s primates.phy "$@" -pre "$prefix"
  expect_rc 0 "$name"
  printf '%s\n' "$OUT" >"$name.console"
}
console_as again only -m TESTONLY "${SET[@]}" -nt 1 -v --redo-tree
expect_in_file again.console "NOTE: Restoring information from model checkpoint file only.model.gz"
expect_in_file again.console "CHECKPOINT: Tree restored, LogL: "
grep -q "^Optimizing model " again.console && fail "the resumed run fitted a candidate again"
[ "$(best again)" = "$chosen" ] || fail "the resumed run chose $(best again), not $chosen"
table again >again.table
diff only.table again.table >/dev/null || fail "the resumed table differs: $(diff only.table again.table | head -5)"
console_as redo only -m TESTONLY "${SET[@]}" -nt 1 -v --redo-tree -mredo
grep -q "^Optimizing model " redo.console || fail "-mredo fitted nothing"
grep -qF "Restoring information from model checkpoint" redo.console && fail "-mredo read the model checkpoint"
[ "$(best redo)" = "$chosen" ] || fail "-mredo chose $(best redo), not $chosen"

# Killed after the 20th row (every row dumped with -cptime 0), the run resumes to the table and
# choice of the uninterrupted one.
kill_after_rows killed.first 20 "$MORVANE" -s primates.phy -m TESTONLY "${SET[@]}" -nt 1 -cptime 0 -pre killed
console killed -m TESTONLY "${SET[@]}" -nt 1 -cptime 0
expect_in_file killed.console "NOTE: Restoring information from model checkpoint file killed.model.gz"
table killed >killed.table
diff only.table killed.table >/dev/null || fail "the resumed table differs: $(diff only.table killed.table | head -5)"
[ "$(best killed)" = "$chosen" ] || fail "the resumed run chose $(best killed), not $chosen"

# Threads inside each fit give the same table; one candidate per thread the same choice.
console threads -m TESTONLY "${SET[@]}" -nt "$(threads_at_most 4)"
table threads >threads.table
diff only.table threads.table >/dev/null || fail "more threads printed another table: $(diff only.table threads.table | head -5)"
console per_model -m TESTONLY "${SET[@]}" -nt "$(threads_at_most 4)" --thread-model
unique_rows per_model
[ "$(best per_model)" = "$chosen" ] || fail "--thread-model chose $(best per_model), not $chosen"

# Models added with -madd are fitted under the default score filter, whose rate part (none)
# the first substitution model's fits leave out, one after the other and one per thread.
for way in sequential per_model; do
  mode="-nt 1"
  [ $way = per_model ] && mode="-nt $(threads_at_most 2) --thread-model"
  console added_$way -m TESTONLY -mset JC,HKY -madd HKY+F+R2,GTR+F+R3 -seed 1 $mode
  for model in HKY+F+R2 GTR+F+R3; do
    table added_$way | awk -v m=$model '$2 == m { found = 1 } END { exit !found }' ||
      fail "$way: -madd $model was not fitted"
  done
done

# OX selects only, TEST and OXP go on to the search.
console ox -m OX "${SET[@]}" -nt 1
[ "$(iterations ox)" = 0 ] || fail "OX searched"
for keyword in TEST OXP; do
  console "search_$keyword" -m $keyword "${SET[@]}" -nt 1 -n 2
  [ "$(iterations "search_$keyword")" = 2 ] || fail "$keyword did not search: $(iterations "search_$keyword")"
  expect_in_file "search_$keyword.console" "Best-fit model: "
done

# Q-mixture classes: at most -qmax classes, selection only for MIX+OX, refused on protein data.
console qmix -m MIX+OX -mset HKY,GTR -mrate G -qmax 2 -seed 1 -nt 1
chosen_mix=$(sed -n 's/^  Best-fit Q-Mixture model: //p' qmix.console)
[ -n "$chosen_mix" ] || fail "MIX+OX printed no best-fit Q-mixture model"
commas=$(tr -cd ',' <<<"$chosen_mix" | wc -c)
[ "$commas" -le 1 ] || fail "-qmax 2 gave $chosen_mix"
[ "$(iterations qmix)" = 0 ] || fail "MIX+OX searched"
expect_in_file qmix.console "Keep adding an additional class until there is no better BIC value"
cp "$MORVANE_TEST_DATA/puzzle_globin.phy" globin.phy
run "$MORVANE" -s globin.phy -m MIX+OX -nt 1 -pre qmix_protein
expect_rc 2 "MIX+OX on protein"
expect_err "ERROR: Error! The option -m 'MIX+OX' can only work on DNA data set"
expect_no_file qmix_protein.model.gz
expect_no_file qmix_protein.treefile

# A model given by name is not selected.
console given -m HKY+G4 -nt 1 -n 1 -seed 1
grep -qF "Ostrel" given.console && fail "a given model started selection"
expect_no_file given.model.gz
# A table model whose numbers this build lacks (FLAVI among the viral protein models) is left
# out of the candidates with one note a run, partitions or not; a list the user writes is not
# cut down, and names the model in its error instead.
FLAVI_NOTE="NOTE: The numbers of the built-in protein model FLAVI are not included in this build; it is left out of the candidate models"
printf 'AA, p1 = 1-64\nAA, p2 = 65-128\n' > globin.part
while IFS='|' read -r name notes args; do
  [ -z "$name" ] && continue
  # shellcheck disable=SC2086
  run "$MORVANE" -s globin.phy $args -mrate E -nt 1 -seed 1 -pre "$name"
  expect_rc 0 "$name"
  shown=$(grep -cxF "$FLAVI_NOTE" <<<"$OUT")
  [ "$shown" -eq "$notes" ] || fail "$name: the FLAVI note shown $shown times, expected $notes"
  grep -qiE "Best-fit model: FLAVI" <<<"$OUT" && fail "$name: FLAVI chosen"
done <<'FLAVI'
flavi_viral|1|-m TESTONLY -msub viral
flavi_partitions|1|-p globin.part -m TESTONLY -msub viral
flavi_user_list|0|-m TESTONLY -mset HIVb,FLU
FLAVI
run "$MORVANE" -s globin.phy -m TESTONLY -mset HIVb,FLAVI -nt 1 -pre flavi_named
expect_rc 2 "FLAVI named in -mset"
expect_err "ERROR: The numbers of the built-in protein model FLAVI are not included in this build"

# The codon table drops SCHN05 the same way: the default selection and its keywords run the
# rest of the full table with one note and choose a codon model. A fixed tree keeps the fits
# few. SCHN05 named by the user, alone or in a list, still ends with its error.
cp "$MORVANE_TEST_DATA/paml_lysin8.phy" lysin8.phy
echo "(__1_H._rufescens,(__2_H._sorenseni,(__3_H._walallensis,((__5_H._sieboldii,(__6_H._discus_hannai,__7_H._gigantea)),__8_H._corrugata))),__4_H._kamtschatkana);" > lysin8.tre
SCHN05_NOTE="NOTE: The numbers of the built-in codon model SCHN05 are not included in this build; it is left out of the candidate models"
while IFS='|' read -r name args; do
  [ -z "$name" ] && continue
  # shellcheck disable=SC2086
  run "$MORVANE" -s lysin8.phy -st CODON $args -te lysin8.tre -mrate E -nt 1 -seed 1 -pre "$name"
  expect_rc 0 "$name"
  printf '%s\n' "$OUT" >"$name.console"
  shown=$(grep -cxF "$SCHN05_NOTE" "$name.console")
  [ "$shown" -eq 1 ] || fail "$name: the SCHN05 note shown $shown times, expected 1"
  best "$name" | grep -qxE '(GY|MGK|MG|KOSI07)\+F[A-Z0-9]*' || fail "$name: best-fit model '$(best "$name")' is not a codon model"
  rows=$(table "$name" | awk '{print $2}' | sed 's/+.*//' | sort -u | tr '\n' ' ')
  [ "$rows" = "GY KOSI07 MG MGK " ] || fail "$name: the table tested the models '$rows', expected GY KOSI07 MG MGK"
done <<'CODON'
codon_default|
codon_testonly|-m TESTONLY
codon_ox|-m OX
CODON
while IFS='|' read -r name args; do
  # shellcheck disable=SC2086
  run "$MORVANE" -s lysin8.phy -st CODON $args -mrate E -nt 1 -pre "$name"
  expect_rc 2 "$name"
  expect_err "ERROR: The numbers of the built-in codon model SCHN05 are not included in this build"
done <<'NAMED'
schn05_model|-m SCHN05
schn05_user_list|-m TESTONLY -mset GY,SCHN05
NAMED
finish
