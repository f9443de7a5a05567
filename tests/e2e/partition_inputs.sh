# Partitioned input through the program: -ao converts a partition definition, a folder given
# to -s is read as one concatenated alignment, and a partition file drives an analysis.
source "$MORVANE_E2E_LIB"

printf '4 12\nt1  ACGTACGTACGT\nt2  ACGTTCGAACGA\nt3  ACCTACGTTCGT\nt4  ----ACGAACGT\n' > aln.phy
printf 'DNA, first = 1-4\nDNA, second = 5-8\nDNA, third = 9-12\n' > parts.txt

run "$MORVANE" -s aln.phy -q parts.txt -ao out.phy -pre conv
expect_rc 0 "-ao with -q"
expect_out "Reading partition model file parts.txt ..."
expect_out "Degree of missing data: 0.0833333"
expect_out "Partition information was printed to out.phy.nex"
[ "$(cat out.phy.partitions 2>/dev/null)" = "$(printf 'DNA, first = 1-4\nDNA, second = 5-8\nDNA, third = 9-12')" ] ||
  fail "out.phy.partitions: $(cat out.phy.partitions 2>/dev/null)"
# t4 is all gaps in the first partition, so it is missing there
[ "$(head -1 out.phy 2>/dev/null)" = "4 12" ] || fail "out.phy: $(head -1 out.phy 2>/dev/null)"
expect_in_file out.phy "t4         ----ACGAACGT"

# read back through the scheme it wrote, as FASTA per partition
run "$MORVANE" -s aln.phy -p out.phy.nex -ao back -af FASTA -wsa -pre back
expect_rc 0 "-ao -wsa"
for name in first second third; do expect_file "back.$name"; done
expect_file back.partitions

# a folder of alignments given to -s is one alignment
mkdir loci
printf '3 4\na  ACGT\nb  ACGA\nc  TCGT\n' > loci/x.phy
printf '3 3\nb  GGA\nc  GGT\nd  GCA\n' > loci/y.phy
run "$MORVANE" -s loci -ao joined.phy -pre joined
expect_rc 0 "-s folder"
expect_out "Reading 2 alignment files in directory loci"
[ "$(head -1 joined.phy 2>/dev/null)" = "4 7" ] || fail "joined.phy: $(head -1 joined.phy 2>/dev/null)"

# a partition file may be gzip-compressed and start with a byte-order mark, as any input
printf '\xef\xbb\xbfDNA, first = 1-4\nDNA, second = 5-12\n' | gzip > marked.txt.gz
run "$MORVANE" -s aln.phy -q marked.txt.gz -ao marked.phy -pre marked
expect_rc 0 "-q compressed file with a byte-order mark"
[ "$(cat marked.phy.partitions 2>/dev/null)" = "$(printf 'DNA, first = 1-4\nDNA, second = 5-12')" ] ||
  fail "marked.phy.partitions: $(cat marked.phy.partitions 2>/dev/null)"

# site numbers and steps past the int range are refused, naming the number, before any output
for spec in "4294967297-4294967300:Site ID 4294967297" "1-10\\4294967297:Step size 4294967297"; do
  printf 'DNA, p = %s\n' "${spec%%:*}" > huge.txt
  run "$MORVANE" -s aln.phy -p huge.txt -m JC -pre huge
  expect_rc 2 "site list ${spec%%:*}"
  expect_err "ERROR: ${spec#*:} is out of range"
  expect_no_file huge.lock
  expect_no_file huge.treefile
done

# the partition file drives an analysis as well
run "$MORVANE" -s aln.phy -q parts.txt -m JC -pre run
expect_rc 0 "partitioned analysis"
expect_file run.treefile

# With -Q each partition has its own branch lengths, yet a start tree is one tree for all of
# them: the run's partition trees given back as -te would silently lose all but the first.
printf '5 12\nt1  ACGTACGTACGT\nt2  ACGTTCGAACGA\nt3  ACCTACGTTCGT\nt4  ACGAACGAACGT\nt5  ACGTACCAACGG\n' > aln5.phy
run "$MORVANE" -s aln5.phy -Q parts.txt -m JC -nt 1 -pre unlinked
expect_rc 0 "-Q run"
run "$MORVANE" -s aln5.phy -Q unlinked.best_model.nex -te unlinked.parttrees -blfix -nt 1 -pre unlinked_again
expect_rc 2 "-Q with a file of partition trees"
expect_err "ERROR: The tree file unlinked.parttrees holds 3 trees, but one tree is read as the start of every partition"
run "$MORVANE" -s aln5.phy -Q unlinked.best_model.nex -te unlinked.treefile -blfix -nt 1 -pre unlinked_one
expect_rc 0 "-Q with the run's tree file"
# a NEXUS file of one tree holds several commands, each ended by a semicolon: one tree
{ printf '#NEXUS\nbegin trees; [one tree]\n  tree best = [&U] '; cat unlinked.treefile; printf 'end;\n'; } > one.nex
run "$MORVANE" -s aln5.phy -Q unlinked.best_model.nex -te one.nex -blfix -nt 1 -pre unlinked_nexus
expect_rc 0 "-Q with a NEXUS file of one tree"
{ printf '#NEXUS\nbegin trees;\n'; for t in 1 2; do printf '  tree t%s = ' $t; cat unlinked.treefile; done; printf 'end;\n'; } > two.nex
run "$MORVANE" -s aln5.phy -Q unlinked.best_model.nex -te two.nex -blfix -nt 1 -pre unlinked_nexus2
expect_rc 2 "-Q with a NEXUS file of two trees"
expect_err "ERROR: The tree file two.nex holds 2 trees, but one tree is read as the start of every partition"

finish
