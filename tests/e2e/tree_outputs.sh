# Tree commands leave no empty or half-written output after an error, so that a rerun is not
# refused for an existing file; repeated taxa and one-node trees are input errors.
source "$MORVANE_E2E_LIB"
printf '4 4\nalpha ACGT\nbeta ACGA\ngamma ACTT\ndelta ACTA\n' > aln.phy

# -rs: the alignment is read before the tree file exists
run "$MORVANE" -rs missing.phy out.tre
expect_rc 2 "-rs with a missing alignment"
expect_no_file out.tre
run "$MORVANE" -rs missing.phy out.tre
expect_rc 2 "-rs rerun"
grep -qF "exists. Use" <<<"$ERR" && fail "-rs rerun refused for a file left behind: $ERR"
run "$MORVANE" -rs aln.phy no-such-dir/x.tre
expect_rc 2 "-rs into a missing folder"
expect_err "Cannot write to file no-such-dir/x.tre"
grep -qF "printed to" <<<"$OUT" && fail "-rs reports a file it could not write: $OUT"
run "$MORVANE" -rs aln.phy out.tre
expect_rc 0 "-rs"
expect_out "1 tree(s) printed to out.tre"
ls ./*.tmp >/dev/null 2>&1 && fail "temporary files left: $(ls ./*.tmp)"

# -rset: too few taxa for the sets is found before the file exists
printf '#NEXUS\nbegin taxa;\n dimensions ntax=3;\n taxlabels a b c;\nend;\n' > taxa.nex
run "$MORVANE" taxa.nex -rset 1 sets.txt -k 3 -rep 2
expect_rc 2 "-rset with too few taxa"
expect_no_file sets.txt

# -stats: unreadable trees leave no statistics file; an unwritable one is an error
printf '((a:1,b:1):1,c:1,(d:1,e:1):1' > cut.tre
run "$MORVANE" -t cut.tre -stats -pre cut
expect_rc 2 "-stats on a cut tree"
expect_no_file cut.stats
printf '((a:1,b:1):1,c:1,(d:1,e:1):1);\n' > ok.tre
run "$MORVANE" -t ok.tre -stats no-such-dir/s.txt -pre ok
expect_rc 2 "-stats into a missing folder"
expect_err "Cannot write to file no-such-dir/s.txt"

# repeated taxa and a tree of one node
printf '((a,b),c,(d,a));\n' > repeated.tre
printf '((a,b),c,(d,e));\n' > good.tre
for command in "-rf_all" "-rf good.tre" "-rf2 good.tre"; do
  run "$MORVANE" -t repeated.tre $command -pre rep
  expect_rc 2 "$command with a repeated taxon"
  expect_err "Taxon a appears more than once in the tree"
done
run "$MORVANE" -t good.tre -rf2 repeated.tre -pre rep2
expect_rc 2 "-rf2 against a repeated taxon"
expect_err "Taxon a appears more than once in the tree"
printf '()a;\n' > one.tre
run "$MORVANE" -t one.tre -rf2 good.tre -pre one
expect_rc 2 "-rf2 with a one-node tree"
expect_err "Tree has no taxon inside its brackets"
finish
