# The tree-summary commands from the command line: consensus tree and network, supports on a
# target tree and rootstrap, with their output names and refusals.
source "$MORVANE_E2E_LIB"
cat >trees.nwk <<'EOF'
((A,B),(C,D),(E,F));
((A,B),(C,D),(E,F));
((A,B),(C,D),(E,F));
((A,B),(C,F),(D,E));
((A,B),((C,D),F),E);
((A,C),(B,E),(D,F));
EOF

# AB in 5 of 6 trees, CD in 4, EF in 3
run "$MORVANE" -con trees.nwk
expect_rc 0 "-con"
expect_out "Consensus tree written to trees.nwk.contree"
[ "$(cat trees.nwk.contree)" = "(A,B,((C,D)67,(F,E)50)83);" ] || fail "trees.nwk.contree: $(cat trees.nwk.contree)"
run "$MORVANE" -con trees.nwk -minsup 0.5 -scale 1 -prec 2 -pre majority
expect_rc 0 "-con -minsup 0.5"
[ "$(cat majority.contree)" = "(A,B,(F,E,(C,D)0.67)0.83);" ] || fail "majority.contree: $(cat majority.contree)"
run "$MORVANE" -con trees.nwk given.tre -wsplits
expect_rc 0 "-con with an output name"
expect_out "Non-trivial split supports printed to star-dot file given.tre.splits"
expect_in_file given.tre "(A,B,"
expect_in_file given.tre.splits "**..**	67"

run "$MORVANE" -net trees.nwk -pre net
expect_rc 0 "-net"
expect_out "Consensus network printed to net.nex"
expect_in_file net.nex "DIMENSIONS ntax=6 nsplits=15;"

printf '((A:1,B:1):1,(C:1,D:1):1,(E:1,F:1):1);\n' >target.nwk
run "$MORVANE" -sup target.nwk trees.nwk -pre sup
expect_rc 0 "-sup"
expect_out "Creating bootstrap support values..."
expect_in_file sup.suptree "(C:1.0000000000,D:1.0000000000)67:1.0000000000"
printf '((A,B),(C,D),E);\n((A,B),(C,F),E);\n' >mixed.nwk
printf '((A,B),(C,D),E);\n' >small.nwk
run "$MORVANE" -sup small.nwk mixed.nwk -pre mixed
expect_rc 2 "-sup with unequal taxon sets"
expect_err "Unequal taxon sets: no supports assigned"
expect_no_file mixed.suptree

printf '((A:1,B:1):1,(C:1,(D:1,E:1):1):1);\n' >rooted.nwk
printf '((A,B),(C,(D,E)));\n((A,B),(C,(D,E)));\n(A,(B,(C,(D,E))));\n' >rooted_set.nwk
run "$MORVANE" -t rooted.nwk --rootstrap rooted_set.nwk -pre rs
expect_rc 0 "--rootstrap"
expect_out "rooted tree with 5 taxa and 9 branches"
expect_out "Annotated tree (best viewed in FigTree) written to rs.rootstrap.nex"
expect_in_file rs.rootstrap.nex 'A:1.0000000000[&id="2",rootstrap="33.33333333"]'
printf '((A,B),C,(D,(E,F)));\n' >unrooted.nwk
run "$MORVANE" -t unrooted.nwk --rootstrap trees.nwk -pre ur
expect_rc 2 "--rootstrap of an unrooted tree without -o"
expect_err "For unrooted tree please provide an outgroup via -o option"

finish
