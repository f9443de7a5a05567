# The pipeline's Verrin path: --pathogen infers a tree of close samples with the library,
# SPRTA adds the NEXUS text and the table, divergent data go to the ordinary analysis (or to
# the library when forced), and bad input is refused before any tree file is written.
source "$MORVANE_E2E_LIB"
data="$MORVANE_TEST_DATA"

close_samples

run "$MORVANE" --pathogen -s close.fa
expect_rc 0 "--pathogen on close samples"
expect_out "Running Verrin algorithm..."
expect_out "Maximum-likelihood tree:       close.fa.treefile"
expect_out "Screen log file:               close.fa.log"
expect_file close.fa.treefile
expect_file close.fa.log
for name in REF s1 s2 s3 s4 s5 s6 s7 s8 s9 s10 s11 s12; do
    [ "$(grep -o "[(,]$name:" close.fa.treefile | wc -l)" -eq 1 ] || fail "$name is not in close.fa.treefile once"
done
grep -q ';$' close.fa.treefile || fail "close.fa.treefile does not end with ';'"
[ -z "$(find . -name '*.tmp')" ] || fail "a temporary file was left behind"

run "$MORVANE" --pathogen -s close.fa
expect_rc 2 "a second run without -redo"
expect_err "ERROR: File close.fa.treefile already exists. Use \`-redo\` to redo the inference."

run "$MORVANE" --pathogen -s close.fa --sprta --sprta-other-places -pre s -m NOSUCH
expect_rc 0 "--sprta with alternative places"
expect_out "Unknown/Unsupported model 'NOSUCH'. Using the default model instead"
expect_out "Tree in NEXUS format:      s.treefile.nex"
expect_file s.treefile.nex
expect_file s.treefile.tsv
expect_in_file s.treefile.nex "dimensions ntax=13;"
expect_in_file s.treefile.nex "sprta="
expect_in_file s.treefile.tsv "strain	collapsedTo	support	rootSupport	supportGroup	numDescendants	supportTo"
# -redo covers the NEXUS text as well.
rm s.treefile
run "$MORVANE" --pathogen -s close.fa --sprta -pre s
expect_rc 2 "an existing NEXUS file"
expect_err "File s.treefile.nex already exists."

# SH-aLRT supports label the internal nodes, and equal seeds give equal trees.
for pre in alrt1 alrt2; do
    run "$MORVANE" --pathogen -s close.fa -alrt 1000 -seed 5 -pre $pre
    expect_rc 0 "--pathogen -alrt 1000"
    expect_file $pre.treefile
done
grep -Eq '\)[0-9.]+:' alrt1.treefile || fail "alrt1.treefile has no support labels"
cmp -s alrt1.treefile alrt2.treefile || fail "two runs with the same seed gave different trees"

# Compressed alignment and input tree; their expanded copies do not outlive the run.
mkdir -p scratch
gzip -c close.fa >close.fa.gz
gzip -c close.fa.treefile >start.nwk.gz
TMPDIR="$PWD/scratch" run "$MORVANE" --pathogen -s close.fa.gz -t start.nwk.gz -pre gz
expect_rc 0 "gzip-compressed alignment and tree"
expect_file gz.treefile
[ -z "$(ls scratch)" ] || fail "expanded inputs were left behind: $(ls scratch)"

# Divergent data: the ordinary analysis, or the library when forced.
cp "$data/mb_primates.phy" primates.phy
run "$MORVANE" --pathogen -s primates.phy -m JC -pre auto
expect_rc 0 "--pathogen on divergent data"
expect_out "The input alignment is too divergent, which is inappropriate for Verrin algorithm."
expect_out "Running Morvane algorithm..."
run "$MORVANE" --pathogen-force -s primates.phy -pre forced
expect_rc 0 "--pathogen-force on divergent data"
expect_out "We highly recommend to use the Morvane inference algorithm for this analysis. Please stop and re-run WITHOUT \`--pathogen-force\`!"
expect_file forced.treefile

# Bad input: an error, exit 2 and no tree file.
printf '>REF\nACGTACGT\n>a\nACGTACGA\n' >two.fa
printf '>a\nACGTACGT\n>b\nACGTACGA\n>c\nACGTACTT\n' >noref.fa
sed 's/^>s5$/>s2/' close.fa >dup.fa
printf '>n0\nNNNNNNNN\n>n1\nNNNN-NNN\n>n2\nNNNNNNNN\n' >allN.fa
while IFS='|' read -r message args; do
    [ -z "$message" ] && continue
    # shellcheck disable=SC2086
    run "$MORVANE" --pathogen $args -pre bad
    expect_rc 2 "--pathogen $args"
    expect_err "ERROR: $message"
    expect_no_file bad.treefile
done <<'TABLE'
There must be at least 3 sequences|-s two.fa
Unknown/Unsupported SeqType|-s close.fa -st XYZ
FERROW file must start by >REF|-s noref.fa --aln-format FERROW
The sequence name s2 is duplicated|-s dup.fa
Every sequence of the alignment consists of N, gaps and '?' only|-s allN.fa
TABLE

if [ -n "${MORVANE_MPI:-}" ] && [ -n "${MPIEXEC:-}" ]; then
    run "$MPIEXEC" -np 2 "$MORVANE_MPI" --pathogen -s close.fa -pre mpi
    expect_rc 0 "--pathogen under two processes"
    expect_file mpi.treefile
    [ "$(grep -c '^Analysis results written to:' <<<"$OUT")" -eq 1 ] || fail "only the master writes the results"
fi
finish
