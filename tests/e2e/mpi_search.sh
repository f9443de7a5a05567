# A default search under 2, 3 and 4 MPI processes ends without deadlock within a time limit,
# the master alone writes the files, every process holds the master's pooled trees after
# each broadcast, and the search finds the best tree of the one-process run.
source "$MORVANE_E2E_LIB"
needs_mpi
cp "$MORVANE_TEST_DATA/mb_primates.phy" aln.phy

# The best log-likelihood of a report.
best_logl() { sed -n 's/^Log-likelihood of the tree: \([-0-9.]*\).*/\1/p' "$1" | head -1; }

mkdir one
run "$MORVANE" -s aln.phy -m HKY -seed 7 -pre one/run
expect_rc 0 "one process"
ONE=$(best_logl one/run.morvane)
[ -n "$ONE" ] || fail "the one-process report has no log-likelihood"
ONE_FILES=$(cd one && ls | sort)

for np in 2 3 4; do
    mkdir "np$np"
    run_ranks 240 "$np" "$MORVANE_MPI" -s aln.phy -m HKY -seed 7 -v -pre "np$np/run"
    expect_rc 0 "$np processes"
    # with -v every process prints: each reports the master's pool after both broadcasts
    lines=$(grep -c ' trees broadcasted to workers$' <<<"$OUT")
    [ "$lines" -eq $((2 * np)) ] || fail "$np processes: $lines broadcast lines, expected $((2 * np))"
    # the first broadcast carries the master's best 20 of the pooled start trees
    first=$(grep -m1 ' trees broadcasted to workers$' <<<"$OUT" | cut -d' ' -f1)
    [ "$(grep -c "^$first trees broadcasted to workers$" <<<"$OUT")" -ge "$np" ] ||
        fail "$np processes: not every process reports the broadcast of $first trees"
    gathered=$(sed -n 's/^Master: \([0-9]*\) candidate trees gathered from workers$/\1/p' <<<"$OUT" | head -1)
    [ "$gathered" = $((20 * (np - 1))) ] || fail "$np processes: master gathered '$gathered' start trees"
    [ "$(grep -c '^Sending STOP message to workers$' <<<"$OUT")" -eq "$np" ] ||
        fail "$np processes: not every process ended the exchange"
    [ "$(grep -c ' gets STOP message!$' <<<"$OUT")" -eq $((np - 1)) ] ||
        fail "$np processes: not every worker got the stop"
    # only the master writes: the same files as one process, each written once
    [ "$(cd "np$np" && ls | sort)" = "$ONE_FILES" ] || fail "$np processes: files differ from one process"
    [ "$(wc -l <"np$np/run.treefile")" -eq 1 ] || fail "$np processes: the tree file holds more than one tree"
    [ "$(grep -c '^Host:' "np$np/run.log")" -eq 1 ] || fail "$np processes: the log holds more than one run"
    LOGL=$(best_logl "np$np/run.morvane")
    awk -v a="$LOGL" -v b="$ONE" 'BEGIN { d = a - b; exit !(a != "" && d < 0.01 && d > -0.01) }' ||
        fail "$np processes: log-likelihood '$LOGL', one process $ONE"
done

# Ultrafast bootstrap: the workers' replicates travel with their trees.
run timeout 240 "$MPIEXEC" -np 2 "$MORVANE_MPI" -s aln.phy -m HKY -seed 7 -B 1000 -pre boot
expect_rc 0 "2 processes with -B 1000"
expect_file boot.contree
expect_file boot.splits.nex

# The standard bootstrap: every replicate search exchanges its trees and ends.
cp "$MORVANE_TEST_DATA/paml_lysozymeSmall.phy" small.phy
run timeout 240 "$MPIEXEC" -np 3 "$MORVANE_MPI" -s small.phy -m HKY -seed 7 -b 4 -wba -pre sb
expect_rc 0 "3 processes with -b 4"
[ "$(wc -l <sb.boottrees)" -eq 4 ] || fail "-b 4 under 3 processes: not 4 bootstrap trees"
# The replicate alignments depend on the seed only: one process writes the same ones.
run timeout 240 "$MORVANE" -s small.phy -m HKY -seed 7 -b 4 -wba -pre sb1
expect_rc 0 "one process with -b 4"
cmp -s sb.bootaln sb1.bootaln || fail "-b 4 -wba: the replicate alignments of 3 processes and of one differ"

# The default verbosity runs too, with silent workers.
run_ranks 240 3 "$MORVANE_MPI" -s aln.phy -m HKY -seed 3 -pre quiet
expect_rc 0 "3 quiet processes"
[ "$(grep -c 'gets STOP message' <<<"$OUT")" -eq 0 ] || fail "workers print at the default verbosity"
expect_in_file quiet.treefile ";"
finish
