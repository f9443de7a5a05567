# The simulator end to end: PHYLIP and FASTA layouts, several alignments, and bad input.
source "$MORVANE_E2E_LIB"

printf '(A:0.1,(B:0.2,LongTaxonName12:0.3):0.05,C:0.4);\n' > tree.nwk

run "$MORVANE" --kelvar sim -t tree.nwk -m JC --length 12 -seed 3
expect_rc 0 "JC simulation"
expect_out "[Alignment Simulator] Executing"
expect_out " - Tree filepath: tree.nwk"
expect_out " - Length of output sequences: 12"
expect_out " - Model: JC"
expect_out " - Number of output datasets: 1"
expect_out "An alignment written to sim.phy"
expect_out "[Alignment Simulator] Done"
expect_out "Simulation wall-clock time: "
expect_file sim.phy
# header, then one line per leaf: the name padded to the longest name + 1, then the states
head -1 sim.phy | grep -qx "4 12" || fail "PHYLIP header: $(head -1 sim.phy)"
[ "$(wc -l < sim.phy)" -eq 5 ] || fail "PHYLIP line count"
grep -Eq '^A {15}[ACGT]{12}$' sim.phy || fail "PHYLIP row of A: $(grep '^A' sim.phy)"
grep -Eq '^LongTaxonName12 [ACGT]{12}$' sim.phy || fail "PHYLIP row of the long name"
grep -q "__root__" sim.phy && fail "the added root leaf is written"
expect_no_file sim.phy.writing

# an output name in a folder that is not there is refused before the simulation starts, as
# an analysis prefix is
run "$MORVANE" --kelvar nowhere/sim -t tree.nwk -m JC --length 12 -seed 3
expect_rc 2 "simulation into a missing folder"
expect_err "ERROR: Output folder nowhere/ does not exist (output name of --kelvar nowhere/sim)"
grep -qF "[Alignment Simulator] Executing" <<<"$OUT" && fail "the simulation ran before the folder was checked"

# the same seed gives the same alignment
cp sim.phy first.phy
run "$MORVANE" --kelvar sim -t tree.nwk -m JC --length 12 -seed 3 -redo
cmp -s sim.phy first.phy || fail "same seed, different alignment"

run "$MORVANE" --kelvar multi -t tree.nwk -m "GTR+G4" --length 30 --num-alignments 2 -af fasta -seed 4
expect_rc 0 "two FASTA alignments"
expect_out "An alignment written to multi_1.fa"
expect_out "An alignment written to multi_2.fa"
[ "$(grep -c '^>' multi_2.fa)" -eq 4 ] || fail "FASTA record count"
grep -A1 '^>B ' multi_1.fa | tail -1 | grep -Eqx '[ACGT]{30}' || fail "FASTA record of B"

# FERROW: the alignment is written as a reference and each row's differences from it, and
# the PHYLIP file it came from is not left behind
run "$MORVANE" --kelvar fer -t tree.nwk -m JC --length 12 -af FERROW -seed 3
expect_rc 0 "FERROW output"
expect_out "An alignment written to fer.ferrow"
expect_no_file fer.phy
expect_no_file fer.ferrow.writing
head -1 fer.ferrow | grep -qx ">REF" || fail "FERROW reference line: $(head -1 fer.ferrow)"
sed -n 2p fer.ferrow | grep -Eqx '[ACGT]{12}' || fail "FERROW reference: $(sed -n 2p fer.ferrow)"
[ "$(grep -c '^>' fer.ferrow)" -eq 5 ] || fail "FERROW record count"
# every difference line is a state and a 1-based site within the alignment
grep -v '^>' fer.ferrow | tail -n +2 | grep -Evq $'^[ACGT]\t([1-9]|1[0-2])$' && fail "FERROW difference lines"
# rebuilding the rows from the reference gives the PHYLIP alignment of the same seed
run "$MORVANE" --kelvar same -t tree.nwk -m JC --length 12 -seed 3
awk 'NR <= 2 { ref = $0; next } /^>/ { if (name != "") print name, row; name = substr($1, 2); row = ref; next }
     NR > 2 { row = substr(row, 1, $2 - 1) $1 substr(row, $2 + 1) } END { print name, row }' fer.ferrow | sort > fer.rows
tail -n +2 same.phy | awk '{ print $1, $2 }' | sort > same.rows
cmp -s fer.rows same.rows || fail "FERROW rows differ from the PHYLIP rows: $(cat fer.rows)"

# a random tree is written beside the output and simulated on
run "$MORVANE" --kelvar rnd -t "RANDOM{yh,10}" -m JC --length 8 -seed 5
expect_rc 0 "random tree"
expect_out "Generating random Yule-Harding tree..."
expect_out " - Tree filepath: rnd.treefile"
[ "$(grep -o 'T[0-9]*:' rnd.treefile | sort -u | wc -l)" -eq 10 ] || fail "random tree taxa: $(cat rnd.treefile)"
head -1 rnd.phy | grep -qx "10 8" || fail "random-tree alignment header"
run "$MORVANE" --kelvar rnd -t "RANDOM{yh,10}" -m JC --length 8 -seed 5
expect_rc 2 "existing random tree"
expect_err "rnd.treefile exists. Use \`-redo\` option if you want to overwrite it."
run "$MORVANE" --kelvar choice -t "RANDOM{yh,{5,7}}" -m JC --length 8 -seed 6
expect_rc 0 "random tree from a list of sizes"
head -1 choice.phy | grep -Eqx "(5|7) 8" || fail "taxon count from the list: $(head -1 choice.phy)"

# a root sequence sets the length; on zero-length branches every leaf keeps it
printf '(A:0,B:0,C:0);\n' > zero.nwk
printf '3 10\nanc       ACGTNACGT-\nother     AAAAAAAAAA\nthird     CCCCCCCCCC\n' > root.phy
run "$MORVANE" --kelvar rooted -t zero.nwk -m JC --length 50 --root-seq root.phy,anc -seed 8
expect_rc 0 "root sequence"
expect_out "WARNING: Sequence length is now set equally to the length of ancestral sequence."
head -1 rooted.phy | grep -qx "3 10" || fail "root-sequence length: $(head -1 rooted.phy)"
[ "$(cut -c11- rooted.phy | tail -n +2 | sort -u | wc -l)" -eq 1 ] || fail "zero-length branches changed states"
grep -Eq '^A {9}ACGT[ACGT]ACGT[ACGT]$' rooted.phy || fail "root states kept: $(grep '^A' rooted.phy)"
run "$MORVANE" --kelvar bad -t zero.nwk -m JC --root-seq root.phy,an
expect_rc 2 "root sequence name that is only a prefix"
expect_err "Sequence name could not be found in the input alignment file."
printf '3 4\nprot      MKLW\nsecond    MKLW\nthird     MKLW\n' > protein.phy
run "$MORVANE" --kelvar bad -t zero.nwk -m JC --root-seq protein.phy,prot
expect_rc 2 "protein root sequence for DNA"
expect_err "ERROR: "
expect_err "of the ancestral sequence prot"
expect_no_file bad.phy

# codons: the default length becomes 999, an explicit length must count whole codons
run "$MORVANE" --kelvar codon -t tree.nwk -m "GY{2,0.5}" -seed 9
expect_rc 0 "codon simulation"
head -1 codon.phy | grep -qx "4 999" || fail "codon header: $(head -1 codon.phy)"
run "$MORVANE" --kelvar bad -t tree.nwk -m "GY{2,0.5}" --length 1000
expect_rc 2 "codon length not divisible by 3"
expect_err "Sequence length of Codon must be divisible by 3. Please check & try again!"
expect_no_file bad.phy

printf '(A,B:0.1,C:0.2);\n' > nolength.nwk
run "$MORVANE" --kelvar bad -t nolength.nwk -m JC
expect_rc 2 "branch without length"
expect_err " has no length or a negative one: simulation needs a length on every branch"
expect_err "A"
expect_no_file bad.phy

run "$MORVANE" --kelvar bad -t tree.nwk -m NOSUCHMODEL
expect_rc 2 "unknown model"
expect_err "ERROR: "
expect_no_file bad.phy

run "$MORVANE" --kelvar bad -t tree.nwk -m JC --length 0
expect_rc 2 "length 0"
expect_no_file bad.phy

# only variable sites under +ASC; too small a --length-ratio is refused with its value
run "$MORVANE" --kelvar asc -t tree.nwk -m "JC+ASC" --length 40 -seed 12
expect_rc 0 "ascertainment-corrected simulation"
expect_out " - Time spent on copying only variant sites: "
head -1 asc.phy | grep -qx "4 40" || fail "+ASC header: $(head -1 asc.phy)"
run "$MORVANE" --kelvar bad -t tree.nwk -m "JC+ASC" --length 40 --length-ratio 1.01 -seed 12
expect_rc 2 "too few variable sites"
expect_err "The current <LENGTH_RATIO> is 1.01"
expect_no_file bad.phy
run "$MORVANE" --kelvar bad -t zero.nwk -m "JC+ASC" --length 40
expect_rc 2 "every site constant"
expect_err "ERROR: Every site is constant under the model"
expect_no_file bad.phy

# invariable sites alone
run "$MORVANE" --kelvar inv -t tree.nwk -m "JC+I{0.4}" --length 30 -seed 13
expect_rc 0 "+I simulation"
head -1 inv.phy | grep -qx "4 30" || fail "+I header: $(head -1 inv.phy)"

# insertions and deletions: aligned rows of one length, and the unaligned records beside
run "$MORVANE" --kelvar ind -t tree.nwk -m "HKY{2}+F{0.3,0.2,0.2,0.3}" --length 60 --indel 0.2,0.2 -af fasta -seed 14
expect_rc 0 "indel simulation"
expect_out "An alignment written to ind.fa"
expect_out "Unaligned sequences written to ind.unaligned.fa"
[ "$(grep -v '^>' ind.fa | awk '{print length($0)}' | sort -u | wc -l)" -eq 1 ] || fail "aligned rows of unequal length"
[ "$(grep -c '^>' ind.unaligned.fa)" -eq 4 ] || fail "unaligned record count"
grep -v '^>' ind.fa | tr -d '-' > stripped.txt
grep -v '^>' ind.unaligned.fa > records.txt
cmp -s stripped.txt records.txt || fail "unaligned records are not the rows without gaps"
expect_no_file ind.fa.writing
run "$MORVANE" --kelvar noun -t tree.nwk -m JC --length 30 --indel 0.1,0.1 --no-unaligned -seed 15
expect_rc 0 "indels without unaligned output"
expect_no_file noun.unaligned.fa
expect_file noun.phy
# a hyphen in a name is not a gap: the unaligned record keeps the whole name
printf '(Ab-1:0.1,B:0.2,C:0.3);\n' > hyphen.nwk
run "$MORVANE" --kelvar hyph -t hyphen.nwk -m JC --length 30 --indel 0.1,0.1 -seed 16
expect_rc 0 "indels with a hyphenated name"
expect_in_file hyph.unaligned.fa ">Ab-1"

# predefined mutations: the listed state is at its node and below it; bad entries stop the run
printf '((A:0.3,B:0.2)X:0.1,C:0.4,D:0.2);\n' > named.nwk
printf 'x G5T,C2A\r\nc A0C\n' > mutations.txt
for model in JC 'MIX{JC,HKY}'; do
  run "$MORVANE" --kelvar mut -t named.nwk -m "$model" --length 10 --mutation mutations.txt -seed 16
  expect_rc 0 "predefined mutations under $model"
  expect_out "Predefined mutations detected"
  for leaf in A B; do
    row=$(grep "^$leaf " mut.phy | awk '{print $2}')
    [ "${row:5:1}" = T ] && [ "${row:2:1}" = A ] || fail "$model: mutations of X missing at $leaf: $row"
  done
  row=$(grep "^C " mut.phy | awk '{print $2}')
  [ "${row:0:1}" = C ] || fail "$model: mutation of C missing: $row"
done
printf 'nosuch A1C\n' > unknown.txt
run "$MORVANE" --kelvar bad -t named.nwk -m JC --length 10 --mutation unknown.txt
expect_rc 2 "mutation on an unknown node"
expect_err "ERROR: Parsing predefined mutations. Node NOSUCH is not found in the tree."
printf 'A A10C\n' > beyond.txt
run "$MORVANE" --kelvar bad -t named.nwk -m JC --length 10 --mutation beyond.txt
expect_rc 2 "mutation beyond the sequence"
expect_err "Position exceeds the sequence length 10"
printf 'A M1K\n' > protein_mut.txt
run "$MORVANE" --kelvar bad -t named.nwk -m JC --length 10 --mutation protein_mut.txt
expect_rc 2 "mutation with a state of another data type"
expect_err "The old state is invalid."
expect_no_file bad.phy

# partitions: each partition on its own tree line (-Q) with its own model, written at its
# site positions; one file per sequence type, named by the type when there are several
printf '(A:0.3,B:0.4,(C:0.5,D:0.6):0.2);\n(A:0,B:0,(C:0,D:0):0);\n(A:0.3,B:0.4,(C:0.5,D:0.6):0.2);\n' > parts.nwk
printf '#nexus\nbegin sets;\n  charset p1 = 1-20;\n  charset p2 = 21-40;\n  charset p3 = 41-50;\n  charpartition mine = JC:p1, HKY{2}+F{0.3,0.2,0.2,0.3}:p2, LG:p3;\nend;\n' > parts.nex
run "$MORVANE" --kelvar pt -t parts.nwk -Q parts.nex -seed 17
expect_rc 0 "partitioned simulation"
expect_out "WARNING: The sequence_length is now set equally to the total length of all partitions"
expect_out " - Model: Partition model"
expect_out "An alignment written to pt_DNA.phy"
expect_out "An alignment written to pt_AA.phy"
head -1 pt_DNA.phy | grep -qx "4 40" || fail "DNA partitions header: $(head -1 pt_DNA.phy)"
# the second partition's tree has no length: its columns agree in every taxon, the first's do not
[ "$(tail -n +2 pt_DNA.phy | awk '{ print substr($2, 21, 20) }' | sort -u | wc -l)" -eq 1 ] || fail "zero-length partition varies"
[ "$(tail -n +2 pt_DNA.phy | awk '{ print substr($2, 1, 20) }' | sort -u | wc -l)" -gt 1 ] || fail "first partition does not vary"
head -1 pt_AA.phy | grep -qx "4 50" || fail "protein partition header: $(head -1 pt_AA.phy)"
tail -n +2 pt_AA.phy | awk '{ print $2 }' | grep -Evq '^-{40}[A-Z]{10}$' && fail "protein partition columns: $(cat pt_AA.phy)"
expect_no_file pt_DNA.phy.writing
# one type: one file under the plain name, every partition on the first tree line (-q)
printf '#nexus\nbegin sets;\n  charset p1 = 1-20;\n  charset p2 = 21-30;\n  charpartition mine = JC:p1, K80{3}:p2;\nend;\n' > dna.nex
run "$MORVANE" --kelvar one -t parts.nwk -q dna.nex --length 30 -seed 18
expect_rc 0 "one partition group"
expect_out "An alignment written to one.phy"
head -1 one.phy | grep -qx "4 30" || fail "one-group header: $(head -1 one.phy)"
run "$MORVANE" --kelvar bad -t parts.nwk -p dna.nex --length 30
expect_rc 2 "scaled partitions without tree lengths"
expect_err "Please specify tree length for each partition in the input NEXUS file."
expect_no_file bad.phy

# MPI: the alignments are shared out by rank, on the random tree the master alone writes;
# more processes than alignments stop the run
if [ -n "${MORVANE_MPI:-}" ] && [ -n "${MPIEXEC:-}" ]; then
  run "$MPIEXEC" -np 2 "$MORVANE_MPI" --kelvar mp -t "RANDOM{yh,8}" -m JC --length 20 --num-alignments 3 -seed 21
  expect_rc 0 "two processes"
  for k in 1 2 3; do
    head -1 "mp_$k.phy" | grep -qx "8 20" || fail "MPI alignment $k: $(head -1 "mp_$k.phy" 2>&1)"
  done
  expect_no_file mp_4.phy
  [ "$(grep -o 'T[0-9]*:' mp.treefile | sort -u | wc -l)" -eq 8 ] || fail "MPI random tree: $(cat mp.treefile)"
  run "$MPIEXEC" -np 4 "$MORVANE_MPI" --kelvar few -t tree.nwk -m JC --length 20 --num-alignments 3
  [ "$RC" -ne 0 ] || fail "four processes for three alignments ended with 0"
  # Every rank stops with the message, and mpiexec ends the job at the first exit: it may do
  # so before it has forwarded any rank's last lines, so the log written beside the tree is
  # where the message is sure to be.
  message="You are employing more MPI processes (4) than the number of alignments (3)."
  grep -qF -- "$message" <<<"$ERR" || expect_in_file tree.nwk.log "$message"
  expect_no_file few_1.phy
fi

finish
