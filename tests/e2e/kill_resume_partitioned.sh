# Partitioned runs with model selection or partition merging, killed (SIGKILL) at chosen
# moments of the selection, the merging and the search, once or twice, and started again: the
# last start ends with the files of the run that was never interrupted, byte for byte (the
# report up to times and dates). Edge-proportional lengths (-p) above all, whose partition
# rates and partition lengths a resumed run rebuilds from the stored whole tree; shared (-q)
# and separate (-Q) lengths beside them.
source "$MORVANE_E2E_LIB"
source "$(dirname "$MORVANE_E2E_LIB")/pipeline_common.bash"
two_process_partitions
COMMON="-s two.phy -nt 1 -seed 1 -ninit 10 -nstop 10"

# start_and_kill NAME PATTERN OPTIONS...: starts the run NAME (its console appended to
# NAME.console) and kills it as soon as its console shows one more line with PATTERN than
# before the start. Says whether the kill hit a running process.
start_and_kill() {
  local name=$1 pattern=$2 before pid i
  shift 2
  touch "$name.console"
  before=$(grep -c -- "$pattern" "$name.console")
  "$MORVANE" "$@" -pre "$name" >>"$name.console" 2>&1 &
  pid=$!
  for ((i = 0; i < 3000; i++)); do
    [ "$(grep -c -- "$pattern" "$name.console")" -gt "$before" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  if kill -KILL "$pid" 2>/dev/null; then
    wait "$pid" 2>/dev/null
    return 0
  fi
  wait "$pid" 2>/dev/null
  return 1
}

# stored STORE: a finished run's checkpoint without its clock readings and command line. The
# numbers of 17 digits show a resumed run that went on from other numbers even when the
# files it printed agree.
stored() { zcat "$1" | grep -vE '^ *(start_real_time|start_time|time_vec|command):'; }

# same NAME WHOLE WHAT: the files of NAME are those of WHOLE.
same() {
  local suffix
  for suffix in treefile best_model.nex best_scheme.nex best_scheme; do
    [ -f "$2.$suffix" ] || continue
    cmp -s "$1.$suffix" "$2.$suffix" || fail "$3: $1.$suffix differs from $2.$suffix"
  done
  for suffix in ckp.gz model.gz; do
    cmp -s <(stored "$1.$suffix") <(stored "$2.$suffix") ||
      fail "$3: $1.$suffix holds other values than $2.$suffix: $(diff <(stored "$1.$suffix") <(stored "$2.$suffix") | head -4 | cut -c1-160)"
  done
  diff <(mask "$1.morvane" | sed "s/\b$1\./NAME./g") <(mask "$2.morvane" | sed "s/\b$2\./NAME./g") >"$1.diff" ||
    fail "$3: $1.morvane differs from $2.morvane: $(head -8 "$1.diff")"
}

HITS=0
# whole run|its options
while IFS='|' read -r whole options; do
  # shellcheck disable=SC2086
  run "$MORVANE" $COMMON $options -pre "$whole"
  expect_rc 0 "$whole uninterrupted"
done <<RUNS
wsel|-p two.nex -m TEST -mset HKY,GTR
wselig|-p two.nex -m TEST -mset GTR -mrate I+G
wmerge|-p two.nex -m TESTMERGEONLY -mset HKY,GTR
wmergetree|-p two.nex -m TESTMERGE -mset HKY,GTR
wselq|-q two.nex -m TEST -mset GTR -mrate I+G
wmergeQ|-Q two.nex -m TESTMERGEONLY -mset HKY,GTR
RUNS

# uninterrupted run|the console lines of its kills, one kill each|options
# The kills: during the fast tree, the selection of each partition's model, the merging and
# the scheme's own selection; after the selection (before, in and after the fit of the chosen
# model) and in the search. A kill in the fast tree followed by a kill before the first
# partition is done leaves a model checkpoint with the fast tree and no partition result.
n=0
while IFS='|' read -r whole kills options; do
  IFS=';' read -r -a points <<<"$kills"
  n=$((n + 1))
  name=k$n
  rm -f "$name".*
  for point in "${points[@]}"; do
    # shellcheck disable=SC2086
    start_and_kill "$name" "$point" $COMMON $options && HITS=$((HITS + 1))
  done
  # shellcheck disable=SC2086
  run "$MORVANE" $COMMON $options -pre "$name"
  # a kill after the finished checkpoint was written left nothing to do
  if [ "$RC" -eq 2 ] && grep -qF "indicates that a previous run successfully finished" <<<"$ERR"; then
    RC=0
  fi
  expect_rc 0 "$name (kills after: ${kills}): ${ERR:0:300}"
  same "$name" "$whole" "$options, killed after: $kills"
done <<CASES
wsel|Perform nearest neighbor interchange;Selecting individual models|-p two.nex -m TEST -mset HKY,GTR
wsel|Wall-clock time for Ostrel|-p two.nex -m TEST -mset HKY,GTR
wsel|INITIALIZING CANDIDATE TREE SET|-p two.nex -m TEST -mset HKY,GTR
wselig|Do NNI search|-p two.nex -m TEST -mset GTR -mrate I+G
wmerge|Merging models to increase model fit|-p two.nex -m TESTMERGEONLY -mset HKY,GTR
wmerge|Perform nearest neighbor interchange;Merging models to increase model fit|-p two.nex -m TESTMERGEONLY -mset HKY,GTR
wmerge|Merging into 2 partitions|-p two.nex -m TESTMERGEONLY -mset HKY,GTR
wmergetree|Perform nearest neighbor interchange;Merging p3+p4|-p two.nex -m TESTMERGE -mset HKY,GTR
wmergetree|INITIALIZING CANDIDATE TREE SET|-p two.nex -m TESTMERGE -mset HKY,GTR
wselq|Perform nearest neighbor interchange;Selecting individual models|-q two.nex -m TEST -mset GTR -mrate I+G
wselq|Do NNI search|-q two.nex -m TEST -mset GTR -mrate I+G
wmergeQ|Perform nearest neighbor interchange;Merging models to increase model fit|-Q two.nex -m TESTMERGEONLY -mset HKY,GTR
CASES

# most kills must find the run still going, or the cases test nothing
[ "$HITS" -ge 13 ] || fail "only $HITS kills hit a running process"
finish
