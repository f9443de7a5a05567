# The simulator on several threads from the command line: both strategies write the alignment
# the settings promise, files of the threads are joined or left apart as asked, and a run
# killed while it writes never leaves a partial alignment under the final name.
source "$MORVANE_E2E_LIB"

printf '((A:0.1,B:0.2):0.05,(C:0.3,(D:0.1,LongTaxonName12:0.2):0.1):0.1,E:0.4);\n' > tree.nwk
# four threads where the machine has them (the program refuses more threads than processors)
threads=$(threads_at_most 4)

# rows_ok FILE ROWS COLUMNS: a PHYLIP file of that geometry with only bases in the rows
rows_ok() {
  head -1 "$1" | grep -qx "$2 $3" || { fail "$1 header: $(head -1 "$1")"; return; }
  awk -v rows="$2" -v cols="$3" 'NR > 1 { n++; if (NF != 2 || length($2) != cols || $2 ~ /[^ACGT]/) bad++ }
    END { exit !(n == rows && !bad) }' "$1" || fail "$1 rows"
}

for alg in IM EM; do
  run "$MORVANE" --kelvar "par_$alg" -t tree.nwk -m JC --length 1001 -seed 7 -nt "$(threads_at_most 4)" --openmp-alg "$alg" \
    --mem-limit 0.5 --keep-seq-order
  expect_rc 0 "$alg on $threads threads"
  expect_out " - Number of threads: $threads"
  rows_ok "par_$alg.phy" 6 1001
  for t in $(seq 1 "$threads"); do expect_no_file "par_${alg}_$t.phy"; done
  expect_no_file "par_$alg.phy.writing"
done

if [ "$threads" -gt 1 ]; then
  run "$MORVANE" --kelvar apart -t tree.nwk -m JC --length 1001 -seed 7 -nt "$(threads_at_most 4)" --openmp-alg EM --no-merge
  expect_rc 0 "EM without merging"
  expect_no_file apart.phy
  expect_out "An alignment has been written to files: apart_1.phy - apart_$threads.phy"
  grep -qF "An alignment written to apart.phy" <<<"$OUT" && fail "a file kept apart is announced as joined"
  # every thread's segment, the last one with the remainder
  segment=$((1001 / threads))
  for t in $(seq 1 $((threads - 1))); do rows_ok "apart_$t.phy" 6 "$segment"; done
  rows_ok "apart_$threads.phy" 6 $((1001 - (threads - 1) * segment))
  # --delete-output removes the files kept apart, since no joined file exists
  run "$MORVANE" --kelvar gone -t tree.nwk -m JC --length 1001 -seed 7 -nt "$(threads_at_most 4)" --openmp-alg EM --no-merge \
    --delete-output
  expect_rc 0 "EM without merging, output deleted"
  for t in $(seq 1 "$threads"); do expect_no_file "gone_$t.phy"; done
fi

# killed at once and after a while: whatever carries the final name is a whole alignment
for alg in IM EM; do
  for delay in 0.05 0.3; do
    rm -f kill.phy kill*.writing kill_*.phy
    "$MORVANE" --kelvar kill -t tree.nwk -m JC --length 3000000 -seed 7 -nt "$(threads_at_most 4)" --openmp-alg "$alg" \
      >kill.console 2>&1 &
    pid=$!
    sleep "$delay"
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    [ -e kill.phy ] && rows_ok kill.phy 6 3000000
  done
done

finish
