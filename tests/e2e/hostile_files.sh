# Output files under hostile conditions: a full disk leaves every file whole or absent and no
# temporary file; a later start removes the temporaries of a killed run; -redo removes the
# earlier run's files that the new run does not write again.
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/mb_primates.phy" primates.phy
cp "$MORVANE_TEST_DATA/primates.tre" primates.tre

# ---- a full disk at several fill levels ----------------------------------------------------
# A file-size limit makes every write beyond it fail as a full disk does (the signal it would
# send is ignored). The log is the only file that is written as the run goes.
for blocks in 1 2 4 8; do
  limit=$((blocks * 1024))
  run bash -c 'trap "" XFSZ; ulimit -f "$1"; shift; exec "$@"' full "$blocks" \
    "$MORVANE" -s primates.phy -m JC -B 1000 -nt 1 -seed 1 -pre "full$blocks"
  expect_rc 2 "file size limit $limit"
  expect_err "ERROR: Cannot write to file full$blocks."
  for file in full"$blocks".*; do
    case "$file" in
    *.log | *.ckp.gz) continue ;;
    *.tmp) fail "temporary file $file left at limit $limit" ;;
    esac
    [ "$(stat -c %s "$file")" -ne "$limit" ] || fail "$file was cut at the limit of $limit bytes"
  done
done

# Without the signal ignored by the caller the run (and the simulator) still reports the
# failed write: never killed by the limit, never exit 0 with a cut file, no lock or temporary
# left. The small limits cut the log, the larger ones the later files.
for blocks in 1 2 4 8 16; do
  limit=$((blocks * 1024))
  run bash -c 'ulimit -f "$1"; shift; exec "$@"' limited "$blocks" \
    "$MORVANE" -s primates.phy -m JC -n 0 -nt 1 -seed 1 -wsl -asr -pre "limit$blocks"
  expect_rc 2 "analysis under a file size limit of $limit"
  expect_err "ERROR: Cannot write to file limit$blocks."
  run bash -c 'ulimit -f "$1"; shift; exec "$@"' limited "$blocks" \
    "$MORVANE" --kelvar "sim$blocks" -t primates.tre -m JC --length 3000 -seed 1
  expect_rc 2 "simulation under a file size limit of $limit"
  expect_err "ERROR: Cannot write to file sim$blocks"
  for file in limit"$blocks".* sim"$blocks".*; do
    case "$file" in
    *.tmp | *.lock) fail "$file left at limit $limit" ;;
    esac
  done
done
expect_in_file limit1.log "Morvane" # the log holds what it could take
# the diversity report, filled as the analysis goes, is whole or absent
run bash -c 'ulimit -f 1; exec "$@"' limited "$MORVANE" primates.tre -k 2:11 -pre cut
expect_rc 2 "diversity report under a file size limit of 1024"
expect_err "ERROR: Cannot write to file cut.zur"
expect_no_file cut.zur
for file in cut.*; do
  case "$file" in *.tmp) fail "$file left by the diversity report" ;; esac
done

# The verrin tool writes its tree files whole or not at all, as the program does; long names make
# the tree file larger than the limits.
awk 'NR == 1 { print; next } { name = $1; while (length(name) < 250) name = name "_x"; print name, $2 }' primates.phy >long_names.phy
for blocks in 1 2; do
  run bash -c 'ulimit -f "$1"; shift; exec "$@"' limited "$blocks" "$VERRIN" -aln long_names.phy --prefix "verrin$blocks"
  expect_rc 2 "verrin under a file size limit of $((blocks * 1024))"
  expect_err "ERROR: Cannot write to file verrin$blocks."
  expect_no_file "verrin$blocks.treefile"
  for file in verrin"$blocks".*; do
    case "$file" in *.tmp) fail "$file left by verrin" ;; esac
  done
done

# ---- temporaries of a killed run -------------------------------------------------------------
# No process has an id beyond the largest the system hands out.
gone=$(($(cat /proc/sys/kernel/pid_max) + 1))
touch "stale.treefile.$gone.tmp" "stale.mldist.$gone.tmp" "stale.treefile.$$.tmp"
run "$MORVANE" -s primates.phy -m JC -n 0 -nt 1 -pre stale
expect_rc 0 "start beside a killed run's temporaries"
expect_out "NOTE: Removed 2 temporary file(s) left by an earlier run on stale"
expect_no_file "stale.treefile.$gone.tmp"
expect_no_file "stale.mldist.$gone.tmp"
# the temporary of a process that still runs stays
expect_file "stale.treefile.$$.tmp"
# only what the program writes on the prefix is taken for its own, and never an input of the run
touch "stale.phy.$gone.tmp"
cp primates.phy "own.treefile.$gone.tmp"
run "$MORVANE" -s primates.phy -m JC -n 0 -nt 1 -pre stale -redo
expect_rc 0 "start beside a file of another kind"
expect_file "stale.phy.$gone.tmp"
run "$MORVANE" -s "own.treefile.$gone.tmp" -m JC -n 0 -nt 1 -pre own
expect_rc 0 "an alignment named as a temporary of the prefix"
grep -qF "temporary file(s)" <<<"$OUT" && fail "the tidy took the alignment for a temporary"
cmp -s "own.treefile.$gone.tmp" primates.phy || fail "the alignment named as a temporary was changed or removed"

# A run stopped from outside while the simulator writes leaves no side file of its alignment,
# whichever signal that ends a process stops it (QUIT and XCPU dump a core: none is wanted),
# and still ends by that signal.
for signal in TERM HUP QUIT PIPE USR1 XCPU; do
  (ulimit -c 0; exec "$MORVANE" --kelvar "stop$signal" -t primates.tre -m JC -seed 7 --length 3000000) >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 1 3000); do [ -e "stop$signal.phy.writing" ] && break; sleep 0.01; done
  [ -e "stop$signal.phy.writing" ] || fail "the simulation wrote no side file to stop in"
  kill "-$signal" "$pid"
  wait "$pid" 2>/dev/null
  status=$?
  [ "$status" -eq $((128 + $(kill -l "$signal"))) ] || fail "SIG$signal: the run ended with $status"
  expect_no_file "stop$signal.phy.writing"
  expect_no_file "stop$signal.phy"
done

# ---- -redo ------------------------------------------------------------------------------------
run "$MORVANE" -s primates.phy -m JC -B 1000 -nt 1 -seed 1 -pre redo
expect_rc 0 "-B run"
expect_file redo.contree
expect_file redo.splits.nex
expect_file redo.bionj
# an earlier tree is this run's start tree: an input is never removed; the earlier ML tree as
# start tree is read before this run's replaces it
cp redo.treefile redo.start
run "$MORVANE" -s primates.phy -m JC -nt 1 -seed 1 -pre redo -t redo.treefile -redo
expect_rc 0 "the earlier ML tree as start tree of the same prefix"
expect_out "output file(s) of the earlier run on redo"
run "$MORVANE" -s primates.phy -m JC -B 1000 -nt 1 -seed 1 -pre redo -redo
expect_rc 0 "-B run again"
run "$MORVANE" -s primates.phy -m JC -nt 1 -seed 1 -pre redo -t redo.bionj -redo
expect_rc 0 "the same prefix redone without -B, from the earlier tree"
expect_no_file redo.contree
expect_no_file redo.splits.nex
expect_file redo.treefile
expect_file redo.bionj
expect_out "output file(s) of the earlier run on redo"
finish
