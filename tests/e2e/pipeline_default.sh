# The whole road of an ordinary analysis on two real alignments, with the model selected by
# default and with a given one: exit 0, every file of the printed list exists, and the report, the
# analysis summary, the final search summary and the file list equal the golden files with
# dates, times, host and build date masked. MORVANE_UPDATE_GOLDEN=1 rewrites the golden files.
source "$MORVANE_E2E_LIB"
source "$(dirname "$MORVANE_E2E_LIB")/pipeline_common.bash"
GOLDEN="$MORVANE_TEST_DATA/golden"
cp "$MORVANE_TEST_DATA/mb_primates.phy" primates.phy
cp "$MORVANE_TEST_DATA/puzzle_globin.phy" globin.phy

# compare NAME KIND TEXT-FILE: the masked text against the golden file pipeline_NAME.KIND
compare() {
  local golden="$GOLDEN/pipeline_$1.$2"
  mask "$3" >"$1.$2.masked"
  if [ "${MORVANE_UPDATE_GOLDEN:-0}" = 1 ]; then
    cp "$1.$2.masked" "$golden"
    return
  fi
  diff -u "$golden" "$1.$2.masked" >"$1.$2.diff" || fail "$1 $2 differs from its golden file: $(head -20 "$1.$2.diff")"
}

# name|alignment|options
while IFS='|' read -r name alignment options; do
  [ -z "$name" ] && continue
  # shellcheck disable=SC2086
  run "$MORVANE" -s "$alignment" $options -nt 1 -seed 1 -pre "$name"
  expect_rc 0 "$name"
  printf '%s\n' "$OUT" >"$name.console"
  listed=$(sed -n '/^Analysis results written to: $/,/^$/p' "$name.console" | awk 'NR > 1 && NF { print $NF }')
  [ -n "$listed" ] || fail "$name: no output-file list"
  for file in $listed; do
    expect_file "$file"
  done
  for file in "$name.morvane" "$name.treefile" "$name.log" "$name.ckp.gz"; do
    expect_file "$file"
  done
  expect_in_file "$name.log" "Date and Time: "
  [ "$(gzip -dc "$name.ckp.gz" | grep -c '^finished: true$')" = 1 ] || fail "$name: checkpoint not marked finished"
  compare "$name" morvane "$name.morvane"
  sed -n '/^BEST SCORE FOUND : /,$p' "$name.console" >"$name.summary.text"
  compare "$name" summary "$name.summary.text"
done <<'CASES'
primates|primates.phy|
primates_hky|primates.phy|-m HKY+G4
globin|globin.phy|
globin_lg|globin.phy|-m LG+G4
CASES

# Without a model the run selects one (the full default candidate set on both data types),
# keeps every fit in the model checkpoint and names the selection in its report.
for name in primates globin; do
  expect_in_file $name.console "Ostrel will test up to "
  expect_in_file $name.console " No. Model         -LnL         df  AIC          AICc         BIC"
  expect_in_file $name.console "Bayesian Information Criterion:         "
  grep -q "^Best-fit model: .* chosen according to BIC$" $name.console || fail "$name: no best-fit line"
  grep -qF "under-fitting" $name.console && fail "$name: the default model's warning appeared"
  grep -qF "Ostrel" $name.morvane || fail "$name: the report does not name model selection"
  expect_file $name.model.gz
  keys=$(gzip -dc $name.model.gz)
  for key in best_model_BIC best_score_AIC best_model_list_BIC best_tree_BIC partition_type finishedFastMLTree; do
    grep -q "^$key: " <<<"$keys" || fail "$name: $key missing in the model checkpoint"
  done
  grep -q "^OptModel" <<<"$keys" && fail "$name: the finished model checkpoint keeps OptModel entries"
done
grep -qF "WARNING" primates_hky.console && fail "a given model warned: $(grep WARNING primates_hky.console)"

# The analysis summary that verbose runs print before the search.
run "$MORVANE" -s primates.phy -m HKY+G4 -nt 1 -seed 1 -pre verbose -v
expect_rc 0 "-v"
sed -n '/^ML-TREE SEARCH START WITH THE FOLLOWING PARAMETERS:$/,/^$/p' <<<"$OUT" >verbose.info.text
compare primates_hky info verbose.info.text
run "$MORVANE" -s globin.phy -m LG+G4 -nt 1 -seed 1 -pre verbose_globin -v
expect_rc 0 "-v on globin"
sed -n '/^ML-TREE SEARCH START WITH THE FOLLOWING PARAMETERS:$/,/^$/p' <<<"$OUT" >verbose_globin.info.text
compare globin_lg info verbose_globin.info.text
finish
