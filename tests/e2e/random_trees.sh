# Random trees of every shape, repeated and with zero-length branches, trees named after an
# alignment, random circular split networks and random taxon-set pairs.
source "$MORVANE_E2E_LIB"

# taxa FILE LINE: the sorted leaf names of one tree line
taxa() { sed -n "${2}p" "$1" | grep -o 'T[0-9]*' | sort -V | tr '\n' ' '; }
expected_taxa() { seq -f 'T%g' 1 "$1" | tr '\n' ' '; }
# internal FILE LINE: the number of internal nodes written (one closing bracket each)
internal() { sed -n "${2}p" "$1" | tr -cd ')' | wc -c; }

for shape in -r -ru -rcat -rbal -rstar; do
  run "$MORVANE" $shape 9 "tree$shape.tre" -seed 5
  expect_rc 0 "$shape"
  expect_out "1 tree(s) printed to tree$shape.tre"
  [ "$(wc -l < "tree$shape.tre")" -eq 1 ] || fail "$shape: one line expected"
  [ "$(taxa "tree$shape.tre" 1)" = "$(expected_taxa 9)" ] || fail "$shape: taxa $(taxa "tree$shape.tre" 1)"
  # unrooted bifurcating: 7 internal nodes
  [ "$(internal "tree$shape.tre" 1)" -eq 7 ] || fail "$shape: $(internal "tree$shape.tre" 1) internal nodes"
done
expect_in_file tree-rstar.tre "T"
# the star tree: every length after a closing bracket is zero
if grep -o ')[^,);]*' tree-rstar.tre | grep -qv '^)\(:0\(\.0*\)\?\)\?$'; then
  fail "star tree has a non-zero internal branch"
fi
for pair in "-r:Yule-Harding tree" "-ru:uniform tree" "-rcat:caterpillar tree" "-rbal:balanced tree"; do
  run "$MORVANE" "${pair%%:*}" 5 "msg${pair%%:*}.tre"
  expect_out "Generating random ${pair#*:}..."
done

run "$MORVANE" -rbd '{0.6,0.4}' 12 bd.tre -rep 4
expect_rc 0 "-rbd"
expect_out "Generating random Birth-death tree..."
expect_out "4 tree(s) printed to bd.tre"
[ "$(wc -l < bd.tre)" -eq 4 ] || fail "-rep 4: four lines expected"
for i in 1 2 3 4; do
  [ "$(taxa bd.tre $i)" = "$(expected_taxa 12)" ] || fail "-rbd tree $i: taxa $(taxa bd.tre $i)"
done

# the same seed gives the same trees
run "$MORVANE" -ru 15 seed1.tre -seed 77 -rep 2
run "$MORVANE" -ru 15 seed2.tre -seed 77 -rep 2
cmp -s seed1.tre seed2.tre || fail "-seed 77 twice gave different trees"

# zero-length internal branches: each collapsed copy loses two internal nodes
run "$MORVANE" -r 8 -rzero 2 -rep 3 zero.tre
expect_rc 0 "-rzero"
expect_out "Setting 2 internal branches to zero length..."
expect_out "3 collapsed tree(s) printed to zero.tre.collapsed"
for i in 1 2 3; do
  [ "$(internal zero.tre $i)" -eq 6 ] || fail "-rzero tree $i not bifurcating"
  [ "$(internal zero.tre.collapsed $i)" -eq 4 ] || fail "-rzero collapsed tree $i: $(internal zero.tre.collapsed $i)"
  [ "$(taxa zero.tre.collapsed $i)" = "$(expected_taxa 8)" ] || fail "-rzero collapsed tree $i taxa"
done
run "$MORVANE" -r 5 -rzero 3 toomany.tre
expect_rc 2 "-rzero too many"
expect_err "The specified number of zero branches is too much"

# an existing output is refused unless -redo
run "$MORVANE" -r 6 zero.tre
expect_rc 2 "existing tree file"
expect_err "zero.tre exists. Use \`-redo\` option if you want to overwrite it."
run "$MORVANE" -r 6 zero.tre -redo
expect_rc 0 "-redo"
[ "$(taxa zero.tre 1)" = "$(expected_taxa 6)" ] || fail "-redo did not overwrite"

run "$MORVANE" -r 2 small.tre
expect_rc 2 "two taxa"
expect_err "Number of taxa must be greater than 2."

# taxa of an alignment
printf '4 6\nalpha ACGTAC\nbeta  ACGTTC\ngamma ACGAAC\ndelta TCGTAC\n' > aln.phy
run "$MORVANE" -rs aln.phy aln.tre
expect_rc 0 "-rs"
[ "$(grep -o '[a-z]\+:' aln.tre | sort | tr -d ':\n')" = "alphabetadeltagamma" ] || fail "-rs taxa: $(cat aln.tre)"

# circular network of 6 taxa: 18 splits asked, every interval accepted (p > 1), 6 trivial
# and 8 interval splits
run "$MORVANE" -rcsg 6 net.nex
expect_rc 0 "-rcsg"
expect_out "Generating random circular split network..."
expect_in_file net.nex "DIMENSIONS ntax=6 nsplits=14;"
expect_in_file net.nex "CYCLE 1 2 3 4 5 6;"
got=$(grep -P '^\t' net.nex | cut -f3 | tr '\n' '|')
[ "$got" = " 1,| 2,| 3,| 4,| 5,| 6,| 1 2,| 1 2 3,| 2 3,| 2 3 4,| 3 4,| 3 4 5,| 4 5,| 4 5 6,|" ] || fail "-rcsg splits: $got"
run "$MORVANE" -rcsg 6 -rpam 5 net2.nex
expect_rc 2 "-rpam below the taxon count"
expect_err "Number of splits must be at least equal to the number of taxa"

# taxon-set pairs of size 3 sharing one taxon
printf '#NEXUS\nbegin taxa;\ndimensions ntax=6;\ntaxlabels A B C D E F;\nend;\n' > taxa.nex
run "$MORVANE" taxa.nex -rset 1 sets.txt -k 3 -rep 2
expect_rc 0 "-rset"
expect_out "Generating random taxa set of size 3 overlap 1 with 2 times..."
awk 'BEGIN { RS = ""; FS = "\n" } {
       if ($1 != 3 || NF != 4) bad = 1
       for (i = 2; i <= 4; i++) set[NR, $i] = 1
       names[NR] = $2 " " $3 " " $4
     }
     END {
       if (NR != 4 || bad) exit 1
       for (p = 1; p <= 3; p += 2) {
         shared = 0; split(names[p + 1], m, " ")
         for (i = 1; i <= 3; i++) shared += set[p, m[i]]
         if (shared != 1) exit 1
       }
     }' sets.txt || fail "-rset pairs: $(cat sets.txt)"

finish
