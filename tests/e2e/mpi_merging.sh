# Partition merging spread over MPI processes: 2 and 3 processes, one or two threads each and
# threads over sites, greedy and fast relaxed merging, end within a time limit with the
# one-process selection: the same rows (as a set), merges, history, final score and best-scheme
# files, and only the master writes.
source "$MORVANE_E2E_LIB"
if [ -z "${MORVANE_MPI:-}" ] || [ -z "${MPIEXEC:-}" ]; then
  echo "no MPI build"
  finish
fi
# four partitions from two processes: JC on a short tree, HKY with Gamma on a long one
two_process_partitions
[ -s two.phy ] || fail "no simulated partitions"

# the evaluated rows without their numbers and times, sorted (not the merges found stored,
# which a run spread over threads or processes lists again); the merge decisions in order
rows() { grep -E '^ +[0-9]+ [A-Za-z0-9+]+ ' <<<"$1" | cut -f1 | awk 'NF == 5 { $1 = ""; print }' | sort; }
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
  "2 greedy -nt $(threads_at_most 2) --parallel-over-sites"; do
  read -r np algorithm threads <<<"$setting"
  dir=np${np}_${algorithm}_${setting##* }
  mkdir "$dir"
  run timeout 240 "$MPIEXEC" -np "$np" --bind-to none "$MORVANE_MPI" -s two.phy -Q two.nex --merge $algorithm -seed 1 $threads -pre "$dir/run"
  expect_rc 0 "$setting"
  rows_name=ROWS_$algorithm decisions_name=DECISIONS_$algorithm
  [ "$(rows "$OUT")" = "${!rows_name}" ] ||
    fail "$setting: rows differ: $(diff <(rows "$OUT") <(echo "${!rows_name}") | head -6)"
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
finish
