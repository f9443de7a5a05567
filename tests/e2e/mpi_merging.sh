# Partition merging spread over MPI processes: 2 and 3 processes, one or two threads each,
# threads over sites and slots filled thread by thread, greedy and fast relaxed merging, end
# within a time limit with the one-process selection: the same rows (as a set), merges,
# history, final score and best-scheme files; only the master writes; every row names the
# thread slot that evaluated it and every pass ends with its timing tables. A run killed
# during merging resumes to the same scheme without fitting a merge twice.
source "$MORVANE_E2E_LIB"
needs_mpi
# four partitions from two processes: JC on a short tree, HKY with Gamma on a long one
two_process_partitions
[ -s two.phy ] || fail "no simulated partitions"

# the evaluated rows without their numbers, scores and times, sorted (not the merges found
# stored, which a run spread over threads or processes lists again; over MPI a merge's score
# comes with the pass's outcome, and the scores are checked in the decisions): model, tree
# length and name; the merge decisions in order
rows() { grep -E '^ +[0-9]+ [A-Za-z0-9+]+ ' <<<"$1" | cut -f1 | awk 'NF == 5 { print $2, $4, $5 }' | sort; }
# over MPI a row carries the slot's tag after its number, and a merge row has no score
mpi_rows() {
  grep -E '^ +[0-9]+ [0-9]+ [A-Za-z0-9+]+ ' <<<"$1" | cut -f1 | awk 'NF >= 5 { print $3, $(NF-1), $NF }' | sort
}
tags() { grep -E '^ +[0-9]+ [0-9]+ [A-Za-z0-9+]+ ' <<<"$1" | awk '{ print $2 }' | sort -un; }
decisions() { grep -E '^(Merging |Agglomerative model selection: |Full partition model |Best partition model )' <<<"$1"; }

for algorithm in greedy rclusterf; do
  mkdir one_$algorithm
  run "$MORVANE" -s two.phy -Q two.nex --merge $algorithm -seed 1 -nt 1 -pre one_$algorithm/run
  expect_rc 0 "one process, $algorithm"
  declare "ROWS_$algorithm=$(rows "$OUT")"
  declare "DECISIONS_$algorithm=$(decisions "$OUT")"
done
grep -q "^Merging p1+p2 with " <<<"$DECISIONS_greedy" || fail "the one-process run did not merge p1 and p2"

for setting in "2 greedy -nt 1" "3 greedy -nt 1" "2 rclusterf -nt $(threads_at_most 2)" \
  "2 greedy -nt $(threads_at_most 2) --parallel-over-sites" \
  "3 rclusterf -nt $(threads_at_most 2) -parallel-order-thread"; do
  read -r np algorithm threads <<<"$setting"
  nt=$(awk '{ for (i = 1; i < NF; i++) if ($i == "-nt") print $(i + 1) }' <<<"$threads")
  dir=np${np}_${algorithm}_${setting##* }
  mkdir "$dir"
  run timeout 240 "$MPIEXEC" -np "$np" --bind-to none "$MORVANE_MPI" -s two.phy -Q two.nex --merge $algorithm -seed 1 $threads -pre "$dir/run"
  expect_rc 0 "$setting"
  rows_name=ROWS_$algorithm decisions_name=DECISIONS_$algorithm
  [ "$(mpi_rows "$OUT")" = "${!rows_name}" ] ||
    fail "$setting: rows differ: $(diff <(mpi_rows "$OUT") <(echo "${!rows_name}") | head -6)"
  # the slots' tags: below processes x threads; with threads over sites only each process's
  # first slot works
  for tag in $(tags "$OUT"); do
    [ "$tag" -lt $((np * nt)) ] || fail "$setting: row of slot $tag"
    [[ $threads != *over-sites* ]] || [ $((tag % nt)) -eq 0 ] || fail "$setting: slot $tag worked over sites"
  done
  [ "$(grep -c $'^\tproc\tthres\trun time\twait time\tfinal-step time\tnumber-parts$' <<<"$OUT")" -ge 2 ] ||
    fail "$setting: no timing table per pass"
  # the process table lists every process after each pass
  [ "$(grep -A"$np" -F $'\tproc\tcpu_time\twall_time' <<<"$OUT" | grep -cE $'^\t[0-9]+\t[0-9.]+\t[0-9.]+$')" -eq \
    $((np * $(grep -cF $'\tproc\tcpu_time\twall_time' <<<"$OUT"))) ] || fail "$setting: process table incomplete"
  [ "$(decisions "$OUT")" = "${!decisions_name}" ] ||
    fail "$setting: decisions differ: $(diff <(decisions "$OUT") <(echo "${!decisions_name}") | head -6)"
  for suffix in best_scheme.nex best_scheme; do
    cmp -s "one_$algorithm/run.$suffix" "$dir/run.$suffix" || fail "$setting: $suffix differs from one process"
  done
  # only the master writes: the files of one process, each once
  [ "$(cd "$dir" && ls | sort)" = "$(cd one_$algorithm && ls | sort)" ] ||
    fail "$setting: files $(cd "$dir" && ls | tr '\n' ' ')"
  [ "$(grep -c "^Agglomerative model selection: " <<<"$OUT")" -eq 1 ] || fail "$setting: more than one process printed the merging"
done

# killed (SIGKILL to every process) once the model checkpoint holds a merged subset, then
# resumed with the same command
stored_merges() { zcat "$1" 2>/dev/null | grep -E '^[^ ]+[+][^ ]+:$' | sed 's/:$//' | sort -u; }
mkdir killed
cmd=("$MPIEXEC" -np 2 --bind-to none "$MORVANE_MPI" -s two.phy -Q two.nex --merge greedy -seed 1 -nt 1 -cptime 0
  -pre killed/run)
"${cmd[@]}" >killed.first 2>&1 &
launcher=$!
for _ in $(seq 1 2400); do
  [ -n "$(stored_merges killed/run.model.gz)" ] && break
  sleep 0.05
done
kill -9 $(pgrep -P "$launcher") 2>/dev/null
wait "$launcher" 2>/dev/null
stored=$(stored_merges killed/run.model.gz)
[ -n "$stored" ] || fail "the killed run stored no merge"
if grep -q "^Best partition model " killed.first; then
  echo "note: the run ended before it was killed"
fi
run timeout 240 "${cmd[@]}"
expect_rc 0 "resumed after SIGKILL"
expect_out "NOTE: Restoring information from model checkpoint file "
[ "$(decisions "$OUT")" = "$DECISIONS_greedy" ] ||
  fail "resumed: decisions differ: $(diff <(decisions "$OUT") <(echo "$DECISIONS_greedy") | head -6)"
for suffix in best_scheme.nex best_scheme; do
  cmp -s "one_greedy/run.$suffix" "killed/run.$suffix" || fail "resumed: $suffix differs from one process"
done
# a merge stored before the kill is read back, not fitted again (a fitted row carries its
# slot's tag)
merge_pass_rows() {
  sed -n '/^Merging models to increase model fit/,/^Agglomerative model selection/p' <<<"$1" |
    grep -E '^ +[0-9]+ [0-9]+ [A-Za-z0-9+]+ ' | cut -f1 | awk '{ print $NF }' | sort -u
}
again=$(comm -12 <(echo "$stored") <(merge_pass_rows "$OUT"))
[ -z "$again" ] || fail "resumed: fitted again: $again"
finish
