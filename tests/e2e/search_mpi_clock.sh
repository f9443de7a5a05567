# Searches under 2 and 3 MPI processes that end by the wall-clock rule. Each process starts
# its own clock, so with limits around the length of the start-tree phase some processes find
# their limit reached before the first iteration while others search on. Every run must end
# within a time limit, each worker told to stop exactly once, the exchange either closed by the
# master's broadcast on every process or ended on every process, and the master's tree written.
source "$MORVANE_E2E_LIB"
needs_mpi
cp "$MORVANE_TEST_DATA/sim_gtr16.phy" aln.phy

for np in 2 3; do
    for minutes in 0.0005 0.002 0.0025 0.003 0.0035 0.004 0.006; do
        name="np${np}_$minutes"
        mkdir "$name"
        run_ranks 60 "$np" "$MORVANE_MPI" -s aln.phy -m HKY -seed 3 -v -maxtime "$minutes" \
            -pre "$name/run"
        expect_rc 0 "$np processes, -maxtime $minutes"
        stops=$(grep -c ' gets STOP message!$' <<<"$OUT")
        [ "$stops" -eq $((np - 1)) ] || fail "$name: $stops stop lines for $((np - 1)) workers"
        sending=$(grep -c '^Sending STOP message to workers$' <<<"$OUT")
        [ "$sending" -eq 0 ] || [ "$sending" -eq "$np" ] || fail "$name: $sending of $np processes ended the exchange"
        [ "$(wc -l <"$name/run.treefile")" -eq 1 ] || fail "$name: no single result tree"
    done
done
finish
