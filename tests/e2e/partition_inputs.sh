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

# With -Q each partition has its own branch lengths: the run's partition trees given back
# (one tree per partition) keep them, and -blfix gives the run's score back; one tree gives its
# lengths to every partition, which -blfix says, and of several trees (not one per partition)
# the first is read, as under -p and -q.
lnl() { sed -n 's/^Log-likelihood of the tree: \([-0-9.]*\).*/\1/p' "$1.morvane"; }
printf '5 12\nt1  ACGTACGTACGT\nt2  ACGTTCGAACGA\nt3  ACCTACGTTCGT\nt4  ACGAACGAACGT\nt5  ACGTACCAACGG\n' > aln5.phy
run "$MORVANE" -s aln5.phy -Q parts.txt -m JC -nt 1 -pre unlinked
expect_rc 0 "-Q run"
[ "$(grep -c ';' unlinked.parttrees)" -eq 3 ] || fail "unlinked.parttrees: $(cat unlinked.parttrees)"
run "$MORVANE" -s aln5.phy -Q unlinked.best_model.nex -te unlinked.parttrees -blfix -nt 1 -pre unlinked_again
expect_rc 0 "-Q with its partition trees"
[ -n "$(lnl unlinked)" ] && [ "$(lnl unlinked_again)" = "$(lnl unlinked)" ] ||
  fail "the partition trees given back score $(lnl unlinked_again), the run $(lnl unlinked)"
cmp -s unlinked.parttrees unlinked_again.parttrees || fail "-blfix changed the partition trees"
grep -q "With -Q every partition" <<<"$ERR$OUT" && fail "the partition trees were warned about"
run "$MORVANE" -s aln5.phy -Q unlinked.best_model.nex -te unlinked.treefile -blfix -nt 1 -pre unlinked_one
expect_rc 0 "-Q with the run's tree file"
grep -q "WARNING: With -Q every partition has branch lengths of its own, but all partitions take those of the one tree in unlinked.treefile" <<<"$ERR$OUT" ||
  fail "one tree for every partition under -blfix, without a warning"
[ "$(lnl unlinked_one)" = "$(lnl unlinked)" ] && fail "one tree gave each partition its own lengths"
# two trees for three partitions: the first, as the .treefile alone
{ cat unlinked.treefile; sed 's/t1/tx/; s/t2/t1/; s/tx/t2/' unlinked.treefile; } > two.tre
run "$MORVANE" -s aln5.phy -Q unlinked.best_model.nex -te two.tre -blfix -nt 1 -pre unlinked_two
expect_rc 0 "-Q with a file of two trees"
[ "$(lnl unlinked_two)" = "$(lnl unlinked_one)" ] || fail "two trees: $(lnl unlinked_two), the first alone $(lnl unlinked_one)"
# one tree per partition must be the one topology over each partition's taxa
{ head -2 unlinked.parttrees; tail -1 unlinked.parttrees | sed 's/t1:/tx:/; s/t4:/t1:/; s/tx:/t4:/'; } > mixed.tre
run "$MORVANE" -s aln5.phy -Q unlinked.best_model.nex -te mixed.tre -blfix -nt 1 -pre unlinked_mixed
if cmp -s <(tail -1 mixed.tre) <(tail -1 unlinked.parttrees); then
  fail "mixed.tre: the third tree was not changed: $(tail -1 mixed.tre)"
fi
expect_rc 2 "-Q with partition trees of two topologies"
expect_err "ERROR: Tree 3 of mixed.tre is not the topology of the other trees over the taxa of partition"
# a NEXUS file of one tree holds several commands, each ended by a semicolon: one tree
{ printf '#NEXUS\nbegin trees; [one tree]\n  tree best = [&U] '; cat unlinked.treefile; printf 'end;\n'; } > one.nex
run "$MORVANE" -s aln5.phy -Q unlinked.best_model.nex -te one.nex -blfix -nt 1 -pre unlinked_nexus
expect_rc 0 "-Q with a NEXUS file of one tree"
{ printf '#NEXUS\nbegin trees;\n'; for t in 1 2; do printf '  tree t%s = ' $t; cat unlinked.treefile; done; printf 'end;\n'; } > two.nex
run "$MORVANE" -s aln5.phy -Q unlinked.best_model.nex -te two.nex -blfix -nt 1 -pre unlinked_nexus2
expect_rc 0 "-Q with a NEXUS file of two trees"
[ "$(lnl unlinked_nexus2)" = "$(lnl unlinked_one)" ] || fail "NEXUS of two trees: $(lnl unlinked_nexus2)"

finish
