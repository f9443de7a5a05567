# Partition merging with a tree search per candidate model (-mtree) over two MPI processes:
# every process runs each search as one process does, so the rows (numbers, scores, tree
# lengths), the merges, the stored fits and the best-scheme files are those of one process.
source "$MORVANE_E2E_LIB"
needs_mpi
two_process_partitions
[ -s two.phy ] || fail "no simulated partitions"

rows() { grep -E '^ +[0-9]+ [A-Za-z0-9+]+ ' <<<"$1" | cut -f1; }
decisions() { grep -E '^(Merging |Agglomerative model selection: |Full partition model |Best partition model )' <<<"$1"; }
# every stored entry but the clock readings
fits() { zcat "$1" | grep -v 'real_time: '; }

options=(-s two.phy -Q two.nex --merge greedy -mtree -mset JC,HKY -mrate E -fast -seed 1 -nt 1)
mkdir one np2
run "$MORVANE" "${options[@]}" -pre one/run
expect_rc 0 "one process"
one_out=$OUT
grep -q "^Merging p3+p4 with " <<<"$one_out" || fail "the one-process run did not merge p3 and p4"
run timeout 120 "$MPIEXEC" -np 2 --bind-to none "$MORVANE_MPI" "${options[@]}" -pre np2/run
expect_rc 0 "two processes"
[ -n "$(rows "$one_out")" ] || fail "no rows"
[ "$(rows "$OUT")" = "$(rows "$one_out")" ] ||
  fail "rows differ: $(diff <(rows "$OUT") <(rows "$one_out") | head -6)"
[ "$(decisions "$OUT")" = "$(decisions "$one_out")" ] ||
  fail "decisions differ: $(diff <(decisions "$OUT") <(decisions "$one_out") | head -6)"
[ "$(fits np2/run.model.gz)" = "$(fits one/run.model.gz)" ] ||
  fail "stored fits differ: $(diff <(fits np2/run.model.gz) <(fits one/run.model.gz) | head -6)"
for suffix in best_scheme.nex best_scheme; do
  cmp -s "one/run.$suffix" "np2/run.$suffix" || fail "$suffix differs from one process"
done
[ "$(cd np2 && ls | sort)" = "$(cd one && ls | sort)" ] || fail "files $(cd np2 && ls | tr '\n' ' ')"
finish
