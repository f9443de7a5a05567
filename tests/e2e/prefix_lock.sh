# Two runs on one output prefix: the first holds PREFIX.lock while it runs and removes it at
# its end; a second run meanwhile stops at once with the first one's process id and leaves
# the first run's files alone. A lock file left by a process that has died is taken over; a
# crashing run removes its own.
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/mb_primates.phy" P.phy
OPTIONS="-s P.phy -m GTR+G4 -seed 1 -nt 1"

# shellcheck disable=SC2086
run "$MORVANE" $OPTIONS -pre W
expect_rc 0 "uninterrupted run"
expect_no_file W.lock
# a run that stops with an error (here: the prefix holds a finished run) removes it as well
# shellcheck disable=SC2086
run "$MORVANE" $OPTIONS -pre W
expect_rc 2 "rerun of a finished run"
expect_err "indicates that a previous run successfully finished"
expect_no_file W.lock

# The first run is held (SIGSTOP) once it holds the lock, so the second one meets it alive.
# shellcheck disable=SC2086
"$MORVANE" $OPTIONS -pre L >first.out 2>&1 &
first=$!
for _ in $(seq 1 3000); do
  grep -qx "$first" L.lock 2>/dev/null && break
  sleep 0.02
done
kill -STOP $first
grep -qx "$first" L.lock || fail "the running process is not named in L.lock"
cp L.log first.log 2>/dev/null
# shellcheck disable=SC2086
run "$MORVANE" $OPTIONS -pre L
expect_rc 2 "second run on a prefix in use"
expect_err "ERROR: Output prefix L is in use by process $first"
[ -z "$OUT" ] || fail "the second run wrote to the console: ${OUT:0:200}"
cmp -s L.log first.log || fail "the second run touched the first run's log"
kill -CONT $first
wait $first
rc=$?
[ $rc -eq 0 ] || fail "the first run ended with $rc: $(tail -5 first.out)"
expect_no_file L.lock
cmp -s L.treefile W.treefile || fail "the first run's tree differs from the uninterrupted run's"
grep -qF "CHECKPOINT" L.log && fail "the first run's log shows a resume"

# A lock file of a process that has ended is not a lock.
sh -c 'exit 0' &
dead=$!
wait $dead
echo $dead >S.lock
# shellcheck disable=SC2086
run "$MORVANE" $OPTIONS -pre S
expect_rc 0 "run over a stale lock file"
expect_no_file S.lock
cmp -s S.treefile W.treefile || fail "the run over a stale lock file differs"

# A prefix without a file name of its own is refused before anything is written; a name at
# PREFIX.lock that is not a lock file keeps the run out and stays as it was.
mkdir out N.lock
mkfifo F.lock
echo "my notes" >notes.txt
ln -s notes.txt Y.lock
echo "a file of mine" >T.lock
for case in "out/|prefix" ".|prefix" "|prefix" "out/..|prefix" "N|lock" "F|lock" "Y|lock" "T|lock"; do
  prefix=${case%|*}
  before=$(ls -a . out | md5sum)
  # shellcheck disable=SC2086
  run "$MORVANE" $OPTIONS -pre "$prefix"
  expect_rc 2 "prefix '$prefix'"
  if [ "${case#*|}" = prefix ]; then
    expect_err "ERROR: Output prefix '$prefix' ends without a file name"
  else
    expect_err "ERROR: Output prefix $prefix cannot be locked: $prefix.lock is not a lock file"
  fi
  [ "$(ls -a . out | md5sum)" = "$before" ] || fail "prefix '$prefix': files were written or removed"
done
cp "$MORVANE_TEST_DATA/primates.tre" primates.tre
for name in out/ . ""; do
  run "$MORVANE" --kelvar "$name" -t primates.tre -m JC --length 10 -seed 1
  expect_rc 2 "simulator output name '$name'"
  expect_err "ERROR: Output name '$name' of --kelvar ends without a file name"
done
[ -z "$(ls -A out)" ] || fail "the simulator wrote into out/: $(ls -A out)"
[ -d N.lock ] && [ -p F.lock ] && [ -L Y.lock ] || fail "a foreign lock name was changed"
[ "$(cat notes.txt)" = "my notes" ] && [ "$(cat T.lock)" = "a file of mine" ] || fail "a foreign file was written"

# A run that crashes (an assertion aborts the process; a fault raises SIGSEGV, SIGFPE, SIGBUS)
# removes its lock file in the crash handler and still dies by the signal.
for sig in ABRT SEGV FPE BUS; do
  # shellcheck disable=SC2086
  "$MORVANE" $OPTIONS -pre C$sig >C$sig.out 2>C$sig.err &
  pid=$!
  for _ in $(seq 1 3000); do
    grep -qx "$pid" C$sig.lock 2>/dev/null && break
    sleep 0.02
  done
  grep -qx "$pid" C$sig.lock || fail "SIG$sig: the running process is not named in C$sig.lock"
  kill -$sig $pid
  wait $pid
  rc=$?
  [ $rc -eq $((128 + $(kill -l $sig))) ] || fail "SIG$sig: exit status $rc, expected death by the signal"
  expect_in_file C$sig.err "*** Morvane CRASHES WITH SIGNAL"
  expect_no_file C$sig.lock
done

# A run stopped from outside (SIGTERM, SIGINT, SIGHUP) removes its lock file, leaves no
# temporary file, writes no crash report and dies by the signal; the prefix is then free for
# the run to be resumed. Job control keeps SIGINT from being ignored in background jobs.
# started PREFIX PID: waits until the process PID holds PREFIX.lock.
started() {
  for _ in $(seq 1 3000); do
    grep -qx "$2" "$1.lock" 2>/dev/null && break
    sleep 0.02
  done
  grep -qx "$2" "$1.lock" || fail "$1: the running process is not named in $1.lock"
}
set -m
for sig in TERM INT HUP; do
  # shellcheck disable=SC2086
  "$MORVANE" $OPTIONS -B 1000 -pre S$sig >S$sig.out 2>S$sig.err &
  pid=$!
  started S$sig $pid
  sleep 0.3
  kill -$sig $pid
  wait $pid
  rc=$?
  [ $rc -eq $((128 + $(kill -l $sig))) ] || fail "SIG$sig: exit status $rc, expected death by the signal"
  expect_no_file S$sig.lock
  ls S$sig.*.tmp >/dev/null 2>&1 && fail "SIG$sig: temporary files left: $(ls S$sig.*.tmp)"
  grep -q "CRASHES" S$sig.err && fail "SIG$sig: a crash report: $(head -c 300 S$sig.err)"
  # shellcheck disable=SC2086
  run "$MORVANE" $OPTIONS -B 1000 -pre S$sig
  expect_rc 0 "run resumed after SIG$sig"
  grep -q "is in use by process" <<<"$ERR" && fail "SIG$sig: the prefix is still taken"
done
# a signal the run was started with ignored (nohup) stays ignored
# shellcheck disable=SC2086
nohup "$MORVANE" $OPTIONS -B 1000 -pre H >H.out 2>&1 &
pid=$!
started H $pid
kill -HUP $pid
sleep 0.3
kill -0 $pid 2>/dev/null || fail "an ignored SIGHUP ended the run"
kill -TERM $pid
wait $pid
[ $? -eq 143 ] || fail "SIGTERM after an ignored SIGHUP: the run did not die by SIGTERM"
expect_no_file H.lock
set +m
finish
