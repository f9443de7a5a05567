# Whole runs killed (SIGKILL) at random moments and started again, several times over, end
# with the files of the run that was never interrupted, byte for byte: a plain search, the
# ultrafast bootstrap at 1, 2 and 3 threads (all three against the one-thread run: its
# supports do not depend on the thread count) and the standard bootstrap at 2 threads. An MPI
# ultrafast bootstrap killed and resumed ends normally with all its files (with several
# processes its results depend on the processes' timing, so no bytes are compared).
source "$MORVANE_E2E_LIB"
source "$(dirname "$MORVANE_E2E_LIB")/pipeline_common.bash"
cp "$MORVANE_TEST_DATA/mb_primates.phy" P.phy
COMMON="-s P.phy -m GTR+G4 -seed 1 -cptime 0"
# the moments of the kills differ from one run of the test to the next; they are printed
# with a failure
KILLS=0

# seconds NAME: wall time of the uninterrupted run NAME, from its report.
wall_seconds() {
  local t
  t=$(sed -n 's/^Total wall-clock time used: \([0-9.]*\) sec.*/\1/p' "$1.morvane")
  echo "${t:-2}"
}

# descendants PID: the ids of every process PID started, and of theirs.
descendants() {
  local child
  for child in $(ps -o pid= --ppid "$1"); do
    echo "$child"
    descendants "$child"
  done
}

# chain NAME WHOLE COUNT SECONDS START...: runs START with -pre NAME and kills it at random
# moments within SECONDS of each start, each start resuming the killed one, until COUNT kills
# have hit a running process; then lets it end and compares its files with those of WHOLE. A
# start that ends before its kill is compared too, and the chain begins again.
chain() {
  local name=$1 whole=$2 count=$3 seconds=$4 delay pid hits=0 attempts=0
  shift 4
  DELAYS=""
  rm -f "$name".*
  while [ $hits -lt "$count" ] && [ $attempts -lt $((3 * count)) ]; do
    attempts=$((attempts + 1))
    delay=$(awk -v r=$RANDOM -v s="$seconds" 'BEGIN { printf "%.2f", 0.05 + 0.7 * s * r / 32768 }')
    DELAYS="$DELAYS $delay"
    "$@" -pre "$name" >>"$name.console" 2>&1 &
    pid=$!
    sleep "$delay"
    # the process and all it started: an MPI launcher's processes go with it
    if kill -KILL $(descendants "$pid") "$pid" 2>/dev/null; then
      hits=$((hits + 1))
      wait "$pid" 2>/dev/null
      continue
    fi
    wait "$pid"
    local rc=$?
    # it ended first (or was refused: the killed start had finished after all)
    grep -qF "indicates that a previous run successfully finished" "$name.console" && rc=0
    [ $rc -eq 0 ] || fail "$name ended with $rc after kills at$DELAYS s"
    same "$name" "$whole"
    rm -f "$name".*
    DELAYS="$DELAYS (ended)"
  done
  KILLS=$((KILLS + hits))
  run "$@" -pre "$name"
  # killed after its finished checkpoint was written: nothing was left to do
  if [ "$RC" -eq 2 ] && grep -qF "indicates that a previous run successfully finished" <<<"$ERR"; then
    RC=0
  fi
  expect_rc 0 "$name, the start after kills at$DELAYS s: ${ERR:0:300}"
  same "$name" "$whole"
}

# same NAME WHOLE: the files of NAME are those of WHOLE (the report up to times and dates).
same() {
  local suffix
  [ -n "$2" ] || return 0
  for suffix in treefile contree splits.nex boottrees mldist bionj; do
    [ -f "$2.$suffix" ] || continue
    cmp -s "$1.$suffix" "$2.$suffix" || fail "$1.$suffix differs from $2.$suffix (kills at$DELAYS s)"
  done
  diff <(mask "$1.morvane" | sed "s/\b$1\./NAME./g") <(mask "$2.morvane" | sed "s/\b$2\./NAME./g") >"$1.diff" ||
    fail "$1.morvane differs from $2.morvane (kills at$DELAYS s): $(head -8 "$1.diff")"
}

# The uninterrupted runs.
while IFS='|' read -r whole options; do
  # shellcheck disable=SC2086
  run "$MORVANE" $COMMON $options -pre "$whole"
  expect_rc 0 "$whole uninterrupted"
done <<RUNS
wplain|-nt 1
wufboot|-B 1000 -nt 1
wboot|-b 3 -nt $(threads_at_most 2)
RUNS

# killed run|its uninterrupted run|kills|options
while IFS='|' read -r name whole kills options; do
  # shellcheck disable=SC2086
  chain "$name" "$whole" "$kills" "$(wall_seconds "$whole")" "$MORVANE" $COMMON $options
done <<CASES
kplain|wplain|4|-nt 1
kufboot|wufboot|4|-B 1000 -nt 1
kufboot2|wufboot|4|-B 1000 -nt $(threads_at_most 2)
kufboot3|wufboot|4|-B 1000 -nt $(threads_at_most 3)
kboot|wboot|4|-b 3 -nt $(threads_at_most 2)
CASES

# MPI: killed twice, then it ends with the files of a finished run.
if [ -n "${MORVANE_MPI:-}" ] && [ -n "${MPIEXEC:-}" ]; then
  # shellcheck disable=SC2086
  chain mpi "" 2 "$(wall_seconds wufboot)" timeout 120 "$MPIEXEC" -np 2 "$MORVANE_MPI" $COMMON -B 1000 -nt 1
  for suffix in treefile contree splits.nex morvane log; do expect_file "mpi.$suffix"; done
  expect_no_file mpi.lock
  expect_in_file mpi.log "Date and Time: "
  [ "$(gzip -dc mpi.ckp.gz | grep -c '^finished: true$')" = 1 ] || fail "the MPI run's checkpoint is not finished"
fi

[ "$KILLS" -ge 20 ] || fail "only $KILLS kills hit a running process"
finish
