# The stand-alone verrin tool: its screens, its refusals (exit 2) and alignment conversion.
source "$MORVANE_E2E_LIB"
: "${VERRIN:?VERRIN must name the verrin binary}"
data="$MORVANE_TEST_DATA"

run "$VERRIN"
expect_rc 0 "no arguments"
expect_out "Command-line examples (replace 'verrin ...' by the actual path to executable):"
expect_out "     verrin -aln aln.phy --out-aln aln.fa --out-format FASTA"
expect_out "To show all available options: run 'verrin -h'"

for opt in -h --help "-?"; do
    run "$VERRIN" -aln x "$opt"
    expect_rc 0 "$opt"
    diff <(sed 's/ built .*/ built DATE/' <<<"$OUT") "$data/golden/verrin_help.txt" >/dev/null ||
        fail "$opt: help differs from golden/verrin_help.txt"
done

cp "$data/mb_primates.phy" a.phy
# Each row: the expected message, then the arguments.
while IFS='|' read -r message args; do
    [ -z "$message" ] && continue
    # shellcheck disable=SC2086
    run "$VERRIN" $args
    expect_rc 2 "verrin $args"
    expect_err "$message"
done <<'TABLE'
Use -aln <ALN_FILENAME>|-aln
Use -aln <ALN_FILENAME>|-aln -x
Please supply an alignment file via -aln <ALN_FILENAME>|-m JC
Invalid "--bogus" option.|-aln a.phy --bogus
Use -ref <REF_FILENAME>,<REF_SEQNAME>|-aln a.phy -ref ref.fa
<REF_FILENAME> is empty!|-aln a.phy -ref ,seq
<REF_SEQNAME> is empty!|-aln a.phy -ref ref.fa,
Unable to compute SPRTA supports for branches with a length of zero|-aln a.phy --sprta-zero-branch
Unable to output alternative SPRs if SPRTA is not computed.|-aln a.phy --sprta-other-places
At least 1 thread please|-aln a.phy -nt 0
Use --failure-limit <NUMBER>|-aln a.phy --failure-limit
Use --failure-limit-subtree <NUMBER>|-aln a.phy --failure-limit-subtree
<NUMBER> must be positive!|-aln a.phy --mut-update 0
Expecting integer, but found "x" instead|-aln a.phy --mut-update x
<PROB_THRESH> must be positive!|-aln a.phy --thresh-prob 0
<NUMBER> following --min-blength must be at least 1e-12!|-aln a.phy --min-blength 1e-13
--min-blength nan must be a number|-aln a.phy --min-blength nan
--max-subs nan must be a number|-aln a.phy --max-subs nan
-mean-subs nan must be a number|-aln a.phy -mean-subs nan
--epsilon nan must be a number|-aln a.phy --epsilon nan
Use -v QUIET/MIN/MED/MAX/DEBUG|-aln a.phy -v LOUD
Unknown tree search type!|-aln a.phy --search SLOW
Number of threads must be non-negative!|-aln a.phy -nt -2
Unknown SeqType|-aln a.phy -st RNA
Unknown alignment format NEXUS|-aln a.phy --format NEXUS
Unknown Model HKY|-aln a.phy -m HKY
File not found or incorrect input, pls check it again. missing.phy|-aln missing.phy
File not found or incorrect input, pls check it again. missing.tree|-aln a.phy -t missing.tree
Expecting integer, but found "4294967297" instead|-aln a.phy --replicates 4294967297
TABLE
# a thread count past the integer range is refused, not wrapped to a small one
run "$VERRIN" -aln a.phy -nt 4294967297 # more threads than cores on purpose
expect_rc 2 "-nt past the integer range"
expect_err 'Expecting integer, but found "4294967297" instead'
expect_no_file a.phy.treefile

# PHYLIP to FERROW and back; the conversion writes no tree file.
run "$VERRIN" -aln a.phy --out-aln a.fer -v MIN
expect_rc 0 "PHYLIP to FERROW"
expect_out "Write the alignment to a.fer"
expect_file a.fer
expect_no_file a.phy.treefile
head -1 a.fer | grep -qx ">REF" || fail "a.fer does not start with >REF"
run "$VERRIN" -aln a.phy --out-aln a.fer
expect_rc 2 "a second conversion to the same file"
expect_err "File a.fer already exists. Please set overwrite = true to overwrite it."
# Records of a FASTA or FERROW file, one line each, in name order: reading sorts the samples
# again, and samples of equal distance from the reference change places on each read.
records() { awk '/^>/{if (name) print name "\t" seq; name=$0; seq=""; next} {seq = seq $0 "|"} END{print name "\t" seq}' "$1" | sort; }
run "$VERRIN" -aln a.fer --out-aln b.fer --prefix b
expect_rc 0 "FERROW to FERROW"
diff <(records a.fer) <(records b.fer) >/dev/null || fail "FERROW written, read and written again differs"
run "$VERRIN" -aln a.fer --out-aln back.phy --out-format PHYLIP --prefix back
expect_rc 0 "FERROW to PHYLIP"
head -1 back.phy | grep -qx "$(printf '12\t898')" || fail "back.phy header: $(head -1 back.phy)"

# FASTA to FERROW to FASTA gives the sequences back (records in the samples' order).
normalised() { awk '/^>/{if (name) print name "\t" seq; name=$0; seq=""; next} {seq = seq $0} END{print name "\t" seq}' "$1" | sort; }
cp "$data/mb_primates.fasta" in.fa
run "$VERRIN" -aln in.fa --out-aln mid.fer -v QUIET
expect_rc 0 "FASTA to FERROW"
run "$VERRIN" -aln mid.fer --out-aln out.fa --out-format fasta -v QUIET
expect_rc 0 "FERROW to FASTA"
diff <(normalised in.fa) <(normalised out.fa) >/dev/null || fail "FASTA -> FERROW -> FASTA changed the sequences"

# A reference taken by name from another file (names compared without regard to case; its
# gaps become A, as in any reference built from an alignment).
run "$VERRIN" -aln in.fa -ref in.fa,tarsius_SYRICHTA --out-aln ref.fer --prefix r -v QUIET
expect_rc 0 "conversion with a named reference"
[ "$(sed -n 2p ref.fer)" = "$(awk '/^>/{keep = ($0 == ">Tarsius_syrichta"); next} keep' in.fa | tr -d '\n' | tr -- - A)" ] ||
    fail "the FERROW reference is not the named sequence"
run "$VERRIN" -aln in.fa -ref in.fa,nobody --out-aln ref2.fer --prefix r2 -v QUIET
expect_rc 2 "an unknown reference name"
expect_err "No sequence named nobody found in the reference file in.fa"
expect_no_file ref2.fer

# A failed write leaves nothing behind.
run "$VERRIN" -aln in.fa --out-aln no/such/folder/x.fer --prefix c -v QUIET
expect_rc 2 "writing into a missing folder"
expect_err "Cannot write to file no/such/folder/x.fer"
[ -z "$(find . -name '*.tmp*')" ] || fail "a temporary file was left behind"
run "$VERRIN" -aln in.fa --out-aln bad.fer --out-format XML --prefix d -v QUIET
expect_rc 2 "an unknown output format"
expect_err "Unknown alignment format XML"
expect_no_file bad.fer

# Inference: the tree holds every sample once; SPRTA adds the NEXUS text and, with the
# alternative places, the table.
run "$VERRIN" -aln a.phy -v QUIET
expect_rc 0 "inference"
expect_out "Maximum-likelihood tree:       a.phy.treefile"
expect_out "Screen log file:               a.phy.log"
expect_file a.phy.treefile
expect_in_file a.phy.log "Screen log file:               a.phy.log"
for name in $(awk 'NR > 1 {print $1}' a.phy); do
    [ "$(grep -o "[(,]$name:" a.phy.treefile | wc -l)" -eq 1 ] || fail "$name is not in a.phy.treefile once"
done
expect_no_file a.phy.treefile.nex
run "$VERRIN" -aln a.phy --sprta --sprta-other-places --prefix s -v QUIET
expect_rc 0 "inference with SPRTA"
expect_file s.treefile.nex
expect_file s.treefile.tsv
grep -q "sprta=" s.treefile.nex || fail "s.treefile.nex has no SPRTA supports"
head -1 s.treefile.tsv | grep -q "^strain" || fail "s.treefile.tsv has no header"
rm s.treefile
run "$VERRIN" -aln a.phy --sprta --prefix s -v QUIET
expect_rc 2 "existing NEXUS file"
expect_err "File s.treefile.nex already exists."

# SH-aLRT supports go with the SPRTA ones into the NEXUS text.
run "$VERRIN" -aln a.phy --alrt --replicates 100 --sprta --prefix h -v QUIET
expect_rc 0 "inference with SH-aLRT supports"
grep -q "sh_alrt=" h.treefile.nex || fail "h.treefile.nex has no SH-aLRT supports"

# Inputs the ordinary analysis refuses are refused here too: one "ERROR:" line, exit 2 and
# no tree file. (Duplicates of FASTA, PHYLIP and FERROW samples; samples of N only.)
awk 'NR == 2 { $1 = "M_mulatta" } { print }' a.phy >dup.phy
sed 's/^>Pan$/>Gorilla/' "$data/mb_primates.fasta" >dup.fa
printf '>REF\nACGTACGT\n>s1\nT\t2\n>s2\nT\t3\n>s1\nG\t5\n' >dup.ferrow
printf '>n0\nNNNNNNNN\n>n1\nNNNN-NNN\n>n2\nNNNNNNNN\n' >allN.fa
while IFS='|' read -r message file; do
    [ -z "$message" ] && continue
    run "$VERRIN" -aln "$file" --prefix "bad_$file"
    expect_rc 2 "verrin -aln $file"
    grep -qxF -- "ERROR: $message" <<<"$ERR" || fail "$file: no line 'ERROR: $message' (stderr: ${ERR:0:300})"
    expect_no_file "bad_$file.treefile"
done <<'TABLE'
The sequence name M_mulatta is duplicated|dup.phy
The sequence name Gorilla is duplicated|dup.fa
The sequence name s1 is duplicated|dup.ferrow
Every sequence of the alignment consists of N, gaps and '?' only: there is no state to infer a tree from|allN.fa
TABLE

# A run whose tree file exists stops before reading the alignment.
run "$VERRIN" -aln a.phy -m NOSUCH
expect_rc 2 "existing tree file"
expect_err "File a.phy.treefile already exists. Use \`--overwrite\` option if you really want to overwrite it."
# A write that fails (a full disk, here a file-size limit) ends with its ERROR line after what
# the run wrote to standard output before it, whole and on a line of its own, when both
# streams share one pipe.
bash -c 'trap "" XFSZ; ulimit -f 1; exec "$@" 2>&1' limited "$VERRIN" -aln a.phy --out-aln full.fa --prefix full \
  --out-format FASTA | cat >full.both
write_line=$(grep -nxF "Write the alignment to full.fa" full.both | cut -d: -f1)
error_line=$(grep -nxF "ERROR: Cannot write to file full.fa" full.both | cut -d: -f1)
[ -n "$write_line" ] && [ -n "$error_line" ] && [ "$write_line" -lt "$error_line" ] ||
  fail "full disk: the error line is not whole after the output: $(cat full.both)"
[ "$(tail -n 1 full.both)" = "ERROR: Cannot write to file full.fa" ] || fail "full disk: output after the error"
finish
