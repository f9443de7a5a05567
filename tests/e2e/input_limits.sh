# Small or damaged inputs that once crashed the program, took gigabytes or passed for shorter
# data: each ends with exit code 2 and a message, or is read correctly.
source "$MORVANE_E2E_LIB"
printf '3 4\na ACGT\nb ACGA\nc ACTT\n' >aln.phy

# ---- declared sizes far beyond the file ---------------------------------------------------
# Run under a memory limit well below what the declared sizes would take.
limited() { run bash -c 'ulimit -v 1500000; exec "$@"' limited "$@"; }

printf '#NEXUS\nbegin data;\ndimensions ntax=3 nchar=400000000;\nformat datatype=dna;\nmatrix\na ACGT\nb ACGT\nc ACGT\n;\nend;\n' >nchar.nex
limited "$MORVANE" -s nchar.nex -mprob aln.phy -pre nchar
expect_rc 2 "NEXUS nchar=400000000"
expect_err "ERROR: Error found at line 6, column 1 (file position 82): NTAX=3 and NCHAR=400000000 declare more matrix cells than the input file holds"

printf '#NEXUS\nbegin data;\ndimensions ntax=2147483647 nchar=4;\nformat datatype=dna;\nmatrix\na ACGT\n;\nend;\n' >ntax.nex
limited "$MORVANE" -s ntax.nex -mprob aln.phy -pre ntax
expect_rc 2 "NEXUS ntax=2147483647"
expect_err "Not enough memory for the DATA block (bad_alloc)"

for nsites in 400000000 2000000000; do
  printf 'COUNTSFILE NPOP 3 NSITES %s\nCHROM POS a b c\n1 1 0,1,0,0 1,0,0,0 0,0,1,0\n' "$nsites" >big.cf
  limited "$MORVANE" -s big.cf -mprob big.cf -pre counts -redo
  expect_rc 2 "counts NSITES $nsites"
  expect_err "ERROR: Number of sites does not match NSITES."
done

# A taxonomy id far beyond the others costs nothing.
printf '1\t|\t1\t|\tno rank\t|\n99999999\t|\t1\t|\tspecies\t|\n' >nodes.dmp
limited "$MORVANE" -t nodes.dmp -dmp 1 ncbi.tree
expect_rc 0 "NCBI dump with id 99999999"
expect_in_file ncbi.tree "99999999"

# ---- inputs that do not match ------------------------------------------------------------
printf '3 5\na ACGTA\nb ACGAA\nc ACTTA\n' >longer.phy
run "$MORVANE" -s aln.phy -mprob longer.phy -pre mprob
expect_rc 2 "-mprob with different site counts"
expect_err "ERROR: The alignment has 4 sites but the reference alignment has 5 sites"

printf '>a\n>b\n>c\n' >empty.fa
run "$MORVANE" -s empty.fa -mprob aln.phy -pre empty
expect_rc 2 "FASTA without residues"
expect_err "ERROR: No alignment columns"

# A NUL byte is no blank: the readers refuse it naming its line, where dropping it shifted the
# sites after it (and in NEXUS the next name's first letter into the row).
printf '3 5\na AC\0GTA\nb ACGAA\nc ACTTA\n' >nul.phy
printf '>a\nACGTA\n>b\nAC\0GAA\n>c\nACTTA\n' >nul.fa
printf '#NEXUS\nbegin data;\ndimensions ntax=3 nchar=4;\nformat datatype=dna;\nmatrix\na ACGT\nb AC\0GA\nc ACTT\n;\nend;\n' >nul.nex
gzip -c nul.nex >nul.nex.gz
while IFS='|' read -r file message; do
  run "$MORVANE" -s "$file" -m JC -pre "nul_$file"
  expect_rc 2 "NUL byte in $file"
  expect_err "ERROR: $message"
  expect_no_file "nul_$file.treefile"
done <<'CASES'
nul.phy|nul.phy, line 2, column 5: a NUL byte (character code 0), which no text input holds
nul.fa|nul.fa, line 4, column 3: a NUL byte (character code 0), which no text input holds
nul.nex|nul.nex, line 7, column 5: a NUL byte (character code 0), which no text input holds
nul.nex.gz|nul.nex.gz, line 7, column 5: a NUL byte (character code 0), which no text input holds
CASES

# A byte-order mark before the data is no character of the alignment.
printf '\xef\xbb\xbf3 4\na ACGT\nb ACGA\nc ACTT\n' >bom.phy
run "$MORVANE" -s bom.phy -mprob aln.phy -pre bom
expect_rc 0 "PHYLIP with a byte-order mark"

# ---- a half checkpoint is never resumed from ----------------------------------------------
{
  echo "--- # Morvane Checkpoint ver >= 1.6"
  echo "finished: false"
  echo "morvane:"
  echo " command:  -s aln.phy -seed 5"
  for i in $(seq 1 2000); do echo " entry$i: $i$i$i"; done
  echo " seed: 4242"
} | gzip -c >whole.gz
head -c $(($(stat -c %s whole.gz) / 2)) whole.gz >aln.phy.ckp.gz
run "$MORVANE" -s aln.phy -seed 7
expect_out "WARNING: Checkpoint file aln.phy.ckp.gz is damaged or incomplete and is not used"
expect_out "Seed:    7 "
grep -qF "CHECKPOINT: Resuming" <<<"$OUT" && fail "resumed from half a checkpoint"

# ---- memory exhausted where nothing expects it -------------------------------------------
limited "$MORVANE" -r 50000000 big.tree -pre random
expect_rc 2 "random tree beyond the memory limit"
expect_err "ERROR: Not enough memory, allocation of "
expect_err " bytes failed (bad_alloc)"

finish
