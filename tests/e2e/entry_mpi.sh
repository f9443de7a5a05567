# With several MPI processes only the simulator and the phylogenetic analysis run; the master
# alone writes the console at the default verbosity and the log.
source "$MORVANE_E2E_LIB"
needs_mpi
printf '(A,B,(C,D));\n' >tree.nwk
printf '2 4\nA ACGT\nB ACGA\n' >aln.phy

# Every process stops with the message (see run_mpi_refusal).
message="Please use one MPI process! The feature you wanted does not need parallelization."
run_mpi_refusal "$message" "$MPIEXEC" -np 2 "$MORVANE_MPI" -t tree.nwk -taxa
[ "$RC" -ne 0 ] || fail "single-process command under two processes ended with 0"
expect_err "$message"
expect_out "Morvane MPI version 1.0.0"
expect_out "MPI:     2 processes"

run_mpi_refusal "There must be at least 3 sequences" "$MPIEXEC" -np 2 "$MORVANE_MPI" -s aln.phy -redo
expect_err "There must be at least 3 sequences"
[ "$(grep -c '^Host:' <<<"$OUT")" -eq 1 ] || fail "workers must be silent at the default verbosity"
[ "$(grep -c '^Host:' aln.phy.log)" -eq 1 ] || fail "only the master writes the log"

run_ranks 240 2 "$MORVANE_MPI" -s aln.phy -v -pre verbose
[ "$(grep -c '^Host:' <<<"$OUT")" -eq 2 ] || fail "with -v every process prints"
finish
