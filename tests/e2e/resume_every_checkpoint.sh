# A run stopped at any moment resumes from the checkpoint it last wrote. --all-checkpoint keeps
# every checkpoint an uninterrupted run writes, so resuming from each of them in turn stands for
# a kill at every moment of the run: each resumed run must end with the uninterrupted run's
# tree, scores and fitted model, to the last printed digit. Unpartitioned, shared lengths with
# fixed (-q) or estimated (-p) partition rates, separate lengths (-Q) and separate topologies
# (-S).
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/mb_primates.phy" prim.phy
printf '#nexus\nbegin sets;\n  charset first = 1-400;\n  charset second = 401-898;\nend;\n' > two.nex

# the lines of a finished run that a resumed run must repeat
outcome() {
  grep -h '^BEST SCORE FOUND' "$1.log"
  grep -h '^Log-likelihood of the tree' "$1.morvane"
  # the fitted model parameters and partition rates
  sed -n '/^SUBSTITUTION PROCESS/,/^MAXIMUM LIKELIHOOD TREE/p' "$1.morvane"
  cat "$1.treefile"
  [ -f "$1.best_model.nex" ] && cat "$1.best_model.nex"
  return 0
}

for mode in "" "-q two.nex" "-p two.nex" "-Q two.nex" "-S two.nex"; do
  name=${mode:1:1}
  name=${name:-plain}
  args="-s prim.phy $mode -m HKY+G4 -ninit 4 -nstop 10 -seed 1 -cptime 0 -nt 1"
  rm -f full.* r.*
  # shellcheck disable=SC2086
  run "$MORVANE" $args --all-checkpoint -pre full
  expect_rc 0 "$name: the uninterrupted run"
  outcome full > full.outcome
  dumps=$(ls full.*.ckp.gz 2>/dev/null | wc -l)
  [ "$dumps" -ge 5 ] || fail "$name: $dumps checkpoints written"
  resumed=0
  for ((i = 1; i <= dumps; i++)); do
    # a checkpoint of the finished run refuses to run again
    zcat "full.$i.ckp.gz" | grep -q '^finished: true' && continue
    rm -f r.*
    cp "full.$i.ckp.gz" r.ckp.gz
    # shellcheck disable=SC2086
    run "$MORVANE" $args -pre r
    expect_rc 0 "$name: resumed from checkpoint $i"
    outcome r > r.outcome
    cmp -s full.outcome r.outcome || fail "$name: resumed from checkpoint $i of $dumps: $(diff full.outcome r.outcome | head -6)"
    resumed=$((resumed + 1))
  done
  [ "$resumed" -eq $((dumps - 1)) ] || fail "$name: $resumed of $dumps checkpoints resumed"
done

finish
