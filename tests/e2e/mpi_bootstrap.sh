# The ultrafast and the standard bootstrap under one to four MPI processes: every run ends
# within a time limit; only the master writes files (the files of one process, none of them
# with lines of other processes mixed in); the replicates depend on the seed only (the same
# replicate alignments under 1 to 4 processes and at 1 and 8 threads, others for another seed);
# the replicates of every worker's range reach the master; the master alone refines them with
# --bnni; and the supports are the split frequencies of the bootstrap trees the master writes.
source "$MORVANE_E2E_LIB"
needs_mpi
SUPPORTS="$(dirname "$MORVANE_E2E_LIB")/coravel_supports.py"
cp "$MORVANE_TEST_DATA/mb_primates.phy" aln.phy
cp "$MORVANE_TEST_DATA/paml_lysozymeSmall.phy" small.phy
SITES=898

lines() { awk 'NF { n++ } END { print n + 0 }' "$1" 2>/dev/null || echo 0; }
files_of() { (cd "$1" && ls | sort); }

# check_logs PREFIX: each line of the search logs is whole: one tree per ".treels" line, a
# log-likelihood and a probability per ".treelh" line, one value per site on each ".sitelh" line,
# and as many lines in each.
check_logs() {
    local n
    n=$(lines "$1.treels")
    [ "$n" -gt 0 ] || fail "$1.treels is empty"
    [ "$(grep -cv '^(.*);$' "$1.treels")" -eq 0 ] || fail "$1.treels holds lines that are not trees"
    [ "$(lines "$1.treelh")" -eq "$n" ] || fail "$1.treelh: $(lines "$1.treelh") lines, $1.treels $n"
    [ "$(lines "$1.sitelh")" -eq "$n" ] || fail "$1.sitelh: $(lines "$1.sitelh") lines, $1.treels $n"
    awk 'NF != 2 || $1 !~ /^-[0-9.]+$/ { bad++ } END { exit bad > 0 }' "$1.treelh" ||
        fail "$1.treelh holds broken lines"
    awk -v want=$((SITES + 1)) 'NF != want || $1 != "Site_Lh" { bad++ } END { exit bad > 0 }' "$1.sitelh" ||
        fail "$1.sitelh holds broken lines"
}

# ---- ultrafast bootstrap
ULTRAFAST=(-s aln.phy -m HKY -B 1000 -wbt -wba -wt -wtl -nt 1 -seed 7)
mkdir one
run "$MORVANE" "${ULTRAFAST[@]}" -pre one/run
expect_rc 0 "-B 1000, one process"
ONE_FILES=$(files_of one)
[ "$(grep -c '^12 898$' one/run.bootaln)" -eq 1000 ] || fail "one process: not 1000 replicate alignments"
for np in 1 2 3 4; do
    mkdir "np$np"
    run timeout 240 "$MPIEXEC" -np "$np" "$MORVANE_MPI" "${ULTRAFAST[@]}" -pre "np$np/run"
    expect_rc 0 "-B 1000, $np processes"
    [ "$(files_of "np$np")" = "$ONE_FILES" ] || fail "-B under $np processes: files differ from one process"
    cmp -s "np$np/run.bootaln" one/run.bootaln ||
        fail "-B under $np processes: the replicate alignments differ from one process"
    # one tree per replicate: the replicates of the workers' ranges reached the master
    [ "$(lines "np$np/run.coravel")" -eq 1000 ] || fail "-B under $np processes: $(lines "np$np/run.coravel") bootstrap trees"
    check_logs "np$np/run"
    if ! check=$(python3 "$SUPPORTS" "np$np/run"); then fail "-B under $np processes: $check"; fi
done

# The replicates at 8 threads in one process, at 4 in each of two (a process may not take
# more threads than the cores it is bound to, so the processes are left unbound), and for
# another seed.
run "$MORVANE" -s aln.phy -m HKY -B 1000 -wba -nt "$(threads_at_most 8)" -seed 7 -pre threads8
expect_rc 0 "-B 1000 at $(threads_at_most 8) threads"
cmp -s threads8.bootaln one/run.bootaln || fail "the replicate alignments at 8 threads differ from 1 thread"
run timeout 240 "$MPIEXEC" -np 2 --bind-to none "$MORVANE_MPI" -s aln.phy -m HKY -B 1000 -wba -nt "$(threads_at_most 4)" -seed 7 \
    -pre threads4np2
expect_rc 0 "-B 1000 at 4 threads, 2 processes"
cmp -s threads4np2.bootaln one/run.bootaln ||
    fail "the replicate alignments at 4 threads under 2 processes differ from one process"
run "$MORVANE" -s aln.phy -m HKY -B 1000 -wba -nt 1 -seed 8 -pre seed8
expect_rc 0 "-B 1000, seed 8"
cmp -s seed8.bootaln one/run.bootaln && fail "seeds 7 and 8 give the same replicate alignments"

# ---- refinement of the ultrafast bootstrap trees: the master alone refines them, once the
# workers' last replicates have reached it, and every process ends
run_ranks 240 2 "$MORVANE_MPI" -s aln.phy -m JC -B 1000 --bnni -nt 1 -seed 3 -v -pre refined
expect_rc 0 "-B 1000 --bnni, 2 processes"
[ "$(grep -c '^Refining coravel trees with NNI 1 branch...$' <<<"$OUT")" -eq 1 ] ||
    fail "--bnni under 2 processes: not the master alone refined"
expect_out "1000 samples done"
[ "$(lines refined.coravel)" -eq 1000 ] || fail "--bnni under 2 processes: $(lines refined.coravel) bootstrap trees"
if ! check=$(python3 "$SUPPORTS" refined); then fail "--bnni under 2 processes: $check"; fi

# ---- several runs: the best run's bootstrap files are the master's alone; the other processes
# skip them (they hold no replicate trees of the best run) and the job ends as finished
printf '#nexus\nbegin sets;\n  charset first = 1-400;\n  charset second = 401-898;\nend;\n' >two.nex
for parts in "" "-p two.nex"; do
    name=runs${parts:+_p}
    mkdir "$name"
    # shellcheck disable=SC2086
    run timeout 240 "$MPIEXEC" -np 2 --bind-to none "$MORVANE_MPI" -s aln.phy $parts -m HKY -B 1000 --runs 2 -nt 1 \
        -seed 7 -pre "$name/run"
    expect_rc 0 "-B 1000 --runs 2 $parts, 2 processes"
    for suffix in .splits.nex .contree .treefile .runtrees; do
        expect_file "$name/run$suffix"
    done
    [ "$(lines "$name/run.runtrees")" -eq 2 ] || fail "--runs 2 $parts: $(lines "$name/run.runtrees") run trees"
done

# ---- standard bootstrap
STANDARD=(-s small.phy -m HKY -b 10 -wba -nt 1 -seed 7)
mkdir sone
run "$MORVANE" "${STANDARD[@]}" -pre sone/run
expect_rc 0 "-b 10, one process"
SONE_FILES=$(files_of sone)
for np in 2 3 4; do
    mkdir "snp$np"
    run timeout 240 "$MPIEXEC" -np "$np" "$MORVANE_MPI" "${STANDARD[@]}" -pre "snp$np/run"
    expect_rc 0 "-b 10, $np processes"
    [ "$(files_of "snp$np")" = "$SONE_FILES" ] || fail "-b under $np processes: files differ from one process"
    [ "$(lines "snp$np/run.boottrees")" -eq 10 ] || fail "-b 10 under $np processes: not 10 bootstrap trees"
    cmp -s "snp$np/run.bootaln" sone/run.bootaln ||
        fail "-b 10 under $np processes: the replicate alignments differ from one process"
done

finish
