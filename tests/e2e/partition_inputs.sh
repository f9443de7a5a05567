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

# A start tree (-t) is a start tree whatever the file holds: of one tree per partition, of two
# topologies, the first starts the search, as a file of that tree alone does
{ cat unlinked.treefile; sed 's/t1:/tx:/; s/t5:/t1:/; s/tx:/t5:/' unlinked.treefile; } > first.tre
sed -n 2p first.tre > second.tre
cat first.tre second.tre > three.tre
head -1 first.tre > first_alone.tre
initial() { grep -a -m1 '^Optimal log-likelihood' <<<"$OUT"; }
for tree in three first_alone second; do
  run "$MORVANE" -s aln5.phy -Q unlinked.best_model.nex -t $tree.tre -seed 3 -nt 1 -pre start_$tree
  expect_rc 0 "-Q -t $tree.tre"
  eval "start_$tree=\"\$(initial)\""
done
[ -n "$start_three" ] && [ "$start_three" = "$start_first_alone" ] ||
  fail "-t of three trees starts at '$start_three', its first tree alone at '$start_first_alone'"
[ "$start_second" != "$start_first_alone" ] || fail "the second tree starts where the first does: no check"
cmp -s start_three.treefile start_first_alone.treefile || fail "-t of three trees ends elsewhere than its first"

# Partitions that lack taxa (all gaps there): no partition tree holds every taxon, and the
# partition trees given back still give the run's score back, each on its own taxa
awk 'NR == 1 { print; next }
     NR <= 4 { gap = sprintf("%296s", ""); gsub(/ /, "-", gap); at = 296 * (NR - 2)
               $2 = substr($2, 1, at) gap substr($2, at + 297) }
     { print }' "$MORVANE_TEST_DATA/paml_mtprim9.phy" > gappy.phy
printf '#nexus\nbegin sets;\n  charset p1 = 1-296;\n  charset p2 = 297-592;\n  charset p3 = 593-888;\n' > gappy.nex
printf '  charpartition mine = HKY: p1, JC: p2, K2P: p3;\nend;\n' >> gappy.nex
run "$MORVANE" -s gappy.phy -Q gappy.nex -nt 1 -seed 1 -pre gappy
expect_rc 0 "-Q over partitions that lack taxa"
[ "$(grep -c ';' gappy.parttrees)" -eq 3 ] && [ "$(grep -c -E '^([^,]*,){7}[^,]*$' gappy.parttrees)" -eq 3 ] ||
  fail "gappy.parttrees: not three trees of eight of the nine taxa: $(cat gappy.parttrees)"
run "$MORVANE" -s gappy.phy -Q gappy.best_model.nex -te gappy.parttrees -blfix -nt 1 -pre gappy_again
expect_rc 0 "-Q with partition trees none of which holds every taxon"
expect_out "one tree per partition"
[ -n "$(lnl gappy)" ] && [ "$(lnl gappy_again)" = "$(lnl gappy)" ] ||
  fail "the partition trees given back score $(lnl gappy_again), the run $(lnl gappy)"
# the same trees, each perhaps written from another node: the same lengths, tree by tree
lengths() { while read -r tree; do grep -o ':[0-9.]*' <<<"$tree" | sort | tr '\n' ' '; echo; done < "$1"; }
[ "$(lengths gappy.parttrees)" = "$(lengths gappy_again.parttrees)" ] ||
  fail "-blfix changed the partition trees: $(cat gappy_again.parttrees)"
# partition trees that no one tree over all taxa holds are refused
sed '3s/gibbon:/gibbonx:/; 3s/s_monkey:/gibbon:/; 3s/gibbonx:/s_monkey:/' gappy.parttrees > clash.tre
cmp -s clash.tre gappy.parttrees && fail "clash.tre: the third tree was not changed"
run "$MORVANE" -s gappy.phy -Q gappy.best_model.nex -te clash.tre -blfix -nt 1 -pre gappy_clash
expect_rc 2 "-Q with partition trees of no one topology"
expect_err "ERROR: The tree file clash.tre holds one tree per partition, but no tree over every taxon has each of them"

finish
