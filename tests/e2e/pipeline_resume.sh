# An analysis killed at each stage and started again with the same options resumes from its
# checkpoint (-cptime 0; slow dumps still space the later ones out, so a kill in the middle of
# the search may find only the start of it stored): the rerun says what it restored and ends
# with the tree, the log-likelihood and the report of the run that was never interrupted.
source "$MORVANE_E2E_LIB"
source "$(dirname "$MORVANE_E2E_LIB")/pipeline_common.bash"
cp "$MORVANE_TEST_DATA/puzzle_globin.phy" globin.phy

# run_killed PREFIX LINE OPTIONS...: starts the analysis and kills it (SIGKILL) as soon as LINE
# appears on its console, read line by line through a pipe so that the kill follows the line at
# once; fails when the run ended before it could be killed.
run_killed() {
  local prefix=$1 line=$2 text
  shift 2
  rm -f "$prefix.pipe"
  mkfifo "$prefix.pipe"
  "$MORVANE" "$@" -pre "$prefix" >"$prefix.pipe" 2>&1 &
  local pid=$!
  while IFS= read -r text; do
    printf '%s\n' "$text" >>"$prefix.first"
    if [[ $text == *"$line"* ]]; then
      kill -KILL $pid 2>/dev/null
      break
    fi
  done <"$prefix.pipe"
  wait $pid
  [ $? -eq 137 ] || fail "$prefix: the run ended before '$line' could stop it"
  rm -f "$prefix.pipe"
}

# name|line that triggers the kill|checkpoint line of the rerun|options
while IFS='|' read -r name line restored options; do
  [ -z "$name" ] && continue
  # shellcheck disable=SC2086
  run "$MORVANE" -s globin.phy $options -pre "$name.whole"
  expect_rc 0 "$name uninterrupted"
  # shellcheck disable=SC2086
  run_killed "$name" "$line" -s globin.phy $options
  expect_file "$name.ckp.gz"
  # shellcheck disable=SC2086
  run "$MORVANE" -s globin.phy $options -pre "$name"
  expect_rc 0 "$name resumed"
  expect_out "CHECKPOINT: Resuming analysis from $name.ckp.gz"
  expect_out "$restored"
  cmp -s "$name.treefile" "$name.whole.treefile" ||
    fail "$name: resumed tree $(cat "$name.treefile") differs from $(cat "$name.whole.treefile")"
  diff <(mask "$name.morvane" | sed "s/$name\\.whole/NAME/g; s/$name/NAME/g") \
    <(mask "$name.whole.morvane" | sed "s/$name\\.whole/NAME/g; s/$name/NAME/g") >"$name.diff" ||
    fail "$name: resumed report differs: $(head -20 "$name.diff")"
done <<'CASES'
candidates|Finish initializing candidate tree set|CHECKPOINT: Initial tree restored|-m LG+G4 -nt 1 -seed 7 -cptime 0 -nstop 30 -ninit 20
iteration|Iteration 20 |CHECKPOINT: Initial tree restored|-m LG+G4 -nt 1 -seed 7 -cptime 0 -nstop 30 -ninit 20
final|Performs final model parameters optimization|CHECKPOINT: Initial tree restored|-m LG+R4 -nt 1 -seed 7 -cptime 0 -nstop 30 -ninit 20
runs|---> START RUN NUMBER 2|CHECKPOINT: 1 independent run(s) restored|-m LG+G4 -nt 1 -seed 7 -cptime 0 -nstop 30 -ninit 20 --runs 3
CASES
finish
