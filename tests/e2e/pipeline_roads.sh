# The analyses an alignment run takes instead of the reconstruction: the tree labelled with
# the sequence identity of its clades (-wsi) and the alignment conversion (-ao), each with the
# site statistics (-alninfo) and ending with a finished checkpoint and no report.
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/mb_primates.phy" primates.phy
cp "$MORVANE_TEST_DATA/primates.tre" primates.tre

run "$MORVANE" -s primates.phy -wsi -t primates.tre -o Pan -alninfo -nt 1 -pre wsi
expect_rc 0 "-wsi"
expect_out "Alignment sites statistics printed to wsi.alninfo"
expect_out "Tree with sequence identity printed to wsi.seqident_tree"
expect_file wsi.alninfo
# rooted at the outgroup, every inner node labelled with a percentage
grep -qE '^\(Pan:' wsi.seqident_tree || fail "not rooted at Pan: $(cat wsi.seqident_tree)"
[ "$(grep -oE '\)[0-9]+:' wsi.seqident_tree | wc -l)" = 9 ] || fail "inner labels: $(cat wsi.seqident_tree)"
run "$MORVANE" -s primates.phy -wsi -t primates.tre -nt 1 -pre wsi_unrooted
expect_rc 2 "-wsi without -o"
expect_err "ERROR: Tree is unrooted, thus you have to specify a root with -o option"

run "$MORVANE" -s primates.phy -ao converted.fa -af fasta -nt 1 -pre convert
expect_rc 0 "-ao"
[ "$(grep -c '^>' converted.fa)" = 12 ] || fail "converted.fa: $(grep -c '^>' converted.fa) sequences"
# the converted sequences are the input ones
diff <(awk 'NR > 1 { print $1, $2 }' primates.phy) \
  <(awk '/^>/ { if (name) print name, seq; name = substr($0, 2); seq = ""; next } { seq = seq $0 } END { print name, seq }' converted.fa) >/dev/null ||
  fail "converted.fa differs from the input alignment"
for name in wsi convert; do
  expect_no_file $name.morvane
  expect_no_file $name.treefile
  [ "$(gzip -dc $name.ckp.gz | grep -c '^finished: true$')" = 1 ] || fail "$name: checkpoint not finished"
done
finish
