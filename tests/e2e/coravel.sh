#!/bin/bash
# Ultrafast bootstrap (-B) end to end: the refused settings, the supports on the ML tree against
# the split frequencies of the bootstrap trees counted here, the split file, the consensus tree
# against a greedy compatible consensus built here, and a run killed and resumed.
source "$(dirname "$0")/lib.sh"
DATA="$(dirname "$0")/../data"
cp "$DATA/mb_primates.phy" aln.phy

# Refused settings.
run "$MORVANE" -s aln.phy -m HKY -B 999 -pre few
expect_rc 2 "-B 999"
expect_err "#replicates must be >= 1000"
printf '3 8\nA ACGTACGT\nB ACGTACGA\nC ACGTACCA\n' > three.phy
run "$MORVANE" -s three.phy -m JC -B 1000 -pre three
expect_rc 2 "-B with three sequences"
expect_err "It makes no sense to perform bootstrap with less than 4 sequences."

# check_supports PREFIX: the labels of PREFIX.treefile are the rounded split frequencies of
# PREFIX.coravel, PREFIX.splits.nex holds them as percentages, and PREFIX.contree is the greedy
# compatible consensus of the bootstrap trees with those percentages.
check_supports() { python3 "$(dirname "$0")/coravel_supports.py" "$1"; }

# A Coravel run with the bootstrap trees written.
run "$MORVANE" -s aln.phy -m HKY -B 1000 -wbt -seed 11 -pre full
expect_rc 0 "-B 1000 -wbt"
for suffix in .treefile .contree .splits.nex .coravel; do expect_file "full$suffix"; done
expect_no_file full.splits
expect_no_file full.suptree
expect_out "Coravel trees printed to full.coravel"
expect_out "Split supports printed to NEXUS file full.splits.nex"
if ! check=$(check_supports full); then fail "supports of the full run: $check"; fi

# A longer run (-nstop 300, a checkpoint at every chance) killed once its checkpoint holds search
# iterations with the replicates, then started again: it resumes from there and ends with the
# bootstrap trees, supports and consensus of the uninterrupted run.
long_args=(-s aln.phy -m HKY -B 1000 -wbt -seed 11 -nstop 300 -cptime 0)
long_run() { "$MORVANE" "${long_args[@]}" -pre "$1"; }
run long_run whole
expect_rc 0 "uninterrupted long run"
mkdir resumed && cp aln.phy resumed/ && cd resumed || exit 1
# started directly, not through the function: the kill must reach the program itself, not a
# subshell that would leave it writing the checkpoint beside the resumed run
"$MORVANE" "${long_args[@]}" -pre full >first.out 2>&1 &
pid=$!
for _ in $(seq 1 1500); do
  if zcat full.ckp.gz 2>/dev/null | grep -q "^ *curIteration: [1-9]" &&
     zcat full.ckp.gz 2>/dev/null | grep -q "^Coravel:"; then
    break
  fi
  sleep 0.02
done
kill -9 "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
[ -f full.contree ] && fail "the run to be killed finished before it was killed"
run long_run full
expect_rc 0 "resumed run"
expect_out "CHECKPOINT: 1000 Coravel trees and "
cd ..
cmp -s whole.coravel resumed/full.coravel || fail "bootstrap trees of the resumed run differ"
# topologies and supports; branch lengths to 6 decimals
lengths() { sed -E 's/:([0-9]+\.[0-9]{6})[0-9]*/:\1/g' "$1"; }
[ "$(lengths whole.treefile)" = "$(lengths resumed/full.treefile)" ] || fail "tree file of the resumed run differs"
[ "$(lengths whole.contree)" = "$(lengths resumed/full.contree)" ] || fail "consensus tree of the resumed run differs"
cmp -s whole.splits.nex resumed/full.splits.nex || fail "split file of the resumed run differs"

# Killed after its search ended: the checkpoint of the last iteration (the final one with its
# finished marks taken back) resumes to the same stop and the same bootstrap trees.
mkdir atend && cp aln.phy atend/ || exit 1
zcat whole.ckp.gz | sed 's/^finished: true/finished: false/; s/^finishedModelFinal: true/finishedModelFinal: false/' |
  grep -Ev '^(contree|boot_consense_logl)' | gzip >atend/whole.ckp.gz
cd atend || exit 1
run long_run whole
expect_rc 0 "run resumed after its search"
expect_out "CHECKPOINT: 1000 Coravel trees and "
cd ..
cmp -s whole.coravel atend/whole.coravel || fail "bootstrap trees of the run resumed after its search differ"

# Branch lengths in the bootstrap trees with -wbtl; the star-dot split file with -wsplits.
run "$MORVANE" -s aln.phy -m HKY -B 1000 -wbtl -wsplits -seed 3 -pre lengths
expect_rc 0 "-wbtl -wsplits"
grep -q ':' lengths.coravel || fail "-wbtl trees carry no branch lengths"
expect_file lengths.splits
expect_out "Split supports printed to star-dot file lengths.splits"

finish
