# Stand-alone tree commands: taxon list, scaling, collapsing weak branches, branch
# statistics, comparison with a tree collection, NCBI taxonomy trees, cluster files and the
# NNI neighbours of a tree.
source "$MORVANE_E2E_LIB"

expect_same() {
  if [ "$(cat "$1" 2>/dev/null)" != "$2" ]; then
    fail "$1 differs: got '$(cat "$1" 2>/dev/null)' expected '$2'"
  fi
}
# Tree files written with full precision: whole numbers lose their zero decimals.
expect_same_tree() {
  local got
  got=$(sed 's/\.0000000000//g' "$1" 2>/dev/null)
  [ "$got" = "$2" ] || fail "$1 differs: got '$got' expected '$2'"
}

# ---- -taxa: sorted names; the root leaf of a rooted tree is left out
printf '((C,A),(B,D));\n' > rooted.tre
run "$MORVANE" -t rooted.tre -taxa -pre tx
expect_rc 0 "-taxa"
expect_same tx.taxa "A
B
C
D"
expect_out "All taxa names printed to tx.taxa"

# ---- -scalebranch / -scalenode
printf '((A:1,B:2)80:3,C:4,(D:5,E:6)40:7);\n' > lengths.tre
run "$MORVANE" -t lengths.tre -scalebranch 2
expect_rc 0 "-scalebranch"
expect_out "Scaling branch length with a factor of 2.000 ..."
expect_out "((A:2.0000000000,B:4.0000000000)80:6.0000000000,C:8.0000000000,(D:10.0000000000,E:12.0000000000)40:14.0000000000)"
run "$MORVANE" -t lengths.tre -scalenode 0.5 scaled.tre
expect_rc 0 "-scalenode"
expect_out "Scaling clade support with a factor of 0.500 ..."
expect_in_file scaled.tre "(A:1.0000000000,B:2.0000000000)40:3.0000000000"
expect_in_file scaled.tre "(D:5.0000000000,E:6.0000000000)20:7.0000000000"
# unset lengths stay unset: scaling writes no length where there was none
printf '((A,B:2)80,C:4,(D,E));\n' > somelengths.tre
run "$MORVANE" -t somelengths.tre -scalebranch 2
expect_rc 0 "-scalebranch without lengths"
expect_out "((A,B:4.0000000000)80,C:8.0000000000,(D,E))"
run "$MORVANE" -t lengths.tre -scalebranch 2 -o A
expect_rc 2 "-scalebranch -o"
expect_err "Tree is already rooted, -o <taxon> is not allowed."

# ---- -minsupnew: 70 < 80 and 0.5 < 0.95 collapse; 90/0.99 stays
printf '((C:0.1,A:0.2)90/0.99:0.3,B:0.4,(D:0.5,(E:0.6,F:0.7)70/0.99:0.8)95/0.5:0.9);\n' > support.tre
run "$MORVANE" -t support.tre -minsupnew 80/0.95 -pre elsewhere
expect_rc 0 "-minsupnew"
expect_out "Tree with collapsed branches written to support.tre.collapsed"
expect_same support.tre.collapsed \
  "((C:0.1000000000,A:0.2000000000)90/0.99:0.3000000000,B:0.4000000000,D:0.5000000000,E:0.6000000000,F:0.7000000000);"
expect_no_file elsewhere.collapsed
# supports without lengths: only the weak branch goes; a label of another count is reported
printf '(h,(a,b)95,(c,d)50,((e,f)95/90,g)95);\n' > nolength.tre
run "$MORVANE" -t nolength.tre -minsupnew 90
expect_rc 0 "-minsupnew without lengths"
expect_out "Branch with name 95/90 ignored"
expect_same nolength.tre.collapsed "(h,(a,b)95,c,((e,f)95/90,g)95,d);"
run "$MORVANE" -t nolength.tre -minsupnew abc
expect_rc 2 "-minsupnew abc"
expect_err "wrong -minsupnew argument, please use back-slash separated string"

# ---- -stats: internal 0.3 0.8 0.9, external 0.1 0.2 0.4 0.5 0.6 0.7
run "$MORVANE" -t support.tre -stats -pre st
expect_rc 0 "-stats"
expect_same st.stats "minInter maxInter aveInter minExter maxExter aveExter minBr maxBr treeLen noBr
0.3 0.9 0.666667 0.1 0.7 0.416667 0.1 0.9 4.5 9"
expect_same st.inlen "0.3 0.8 0.9 "
expect_out "Information about branch lengths of the tree is printed to: st.stats"
expect_out "Internal branch lengths printed to: st.inlen"
# lengths that are missing are NA in every figure of their lists, never sums of -1 marks
printf '((A,B),C,(D:0.5,E:0.25):1);\n' > partlengths.tre
run "$MORVANE" -t partlengths.tre -stats -pre stna
expect_rc 0 "-stats without lengths"
expect_same stna.stats "minInter maxInter aveInter minExter maxExter aveExter minBr maxBr treeLen noBr
NA NA NA NA NA NA NA NA NA 7"
expect_same stna.inlen "NA 1 "
expect_out "NOTE: 4 of 7 branches have no length; their statistics are written as NA"
# only C lacks its length: the internal figures stand
printf '((A:1,B:2):0.5,C,(D:1,E:1):1.5);\n' > extlengths.tre
run "$MORVANE" -t extlengths.tre -stats -pre stext
expect_same stext.stats "minInter maxInter aveInter minExter maxExter aveExter minBr maxBr treeLen noBr
0.5 1.5 1 NA NA NA NA NA NA 7"
run "$MORVANE" -t support.tre -stats mystats.txt -pre st2
expect_file mystats.txt
expect_no_file st2.stats

# ---- -comp: leaves A..E are ids 0..4, node 6 keys (A,B), 7 keys (D,E), 5 keys nothing.
# Tree 0 differs only in the (A,B) length (1 vs 3): RF 0, BSD 2^2 = 4. Tree 1 lacks AB and
# has AC: RF 2, BSD (4-2)^2 + (2-4)^2 + 3^2 + (7-2)^2 + 1^2 = 43.
printf '((A:1,B:2):3,C:4,(D:5,E:6):7);\n' > ref.tre
printf '((A:1,B:2):1,C:4,(D:5,E:6):7);\n((A:1,C:2):1,B:4,(D:5,E:6):2);\n' > coll.tre
run "$MORVANE" -t coll.tre -comp ref.tre -pre cmp
expect_rc 0 "-comp"
expect_same cmp.compare "tree  br_0  br_1  br_2  br_3  br_4  br_6  br_7  RF  BSD
0  1  2  4  5  6  1  7  0  4
1  1  4  2  5  6  -1  2  2  43"
expect_file ref.tre.draw
expect_out "Tree with branchID (nodeID) was printed to: ref.tre.draw"
expect_out "Comparison with the given set of trees is printed to: cmp.compare"

# ---- -cluster: around (A,B) the sides are A, B | C, (D,E); around (D,E): D, E | (A,B), C
run "$MORVANE" -t ref.tre -cluster order.txt -pre clu
expect_rc 0 "-cluster"
expect_same_tree clu.clu-id "((A:1,B:2)1:3,C:4,(D:5,E:6)2:7);"
expect_same clu.1.clu "$(printf 'w\nc\n4\nb\ng\n4\na\nb\nc\nd\nd\ny')"
expect_same clu.1.name-clu "$(printf 'A  a\nB  b\nC  c\nD  d\nE  d')"
expect_same clu.2.name-clu "$(printf 'A  c\nB  c\nC  d\nD  a\nE  b')"
expect_no_file clu.3.clu
expect_out "Cluster 2 printed to clu.2.clu and clu.2.name-clu"
# rooted: three subtrees per branch (C, A | the rest), the root leaf not listed
run "$MORVANE" -t rooted.tre -cluster order.txt -pre rclu
expect_rc 0 "-cluster rooted"
expect_same rclu.1.clu "$(printf 'w\nc\n4\nb\ng\n3\nb\nc\na\nc\ny')"
expect_same rclu.2.name-clu "$(printf 'A  c\nB  a\nC  c\nD  b')"
expect_no_file rclu.3.clu

# ---- -dmp: 1 top; 2 below it; 10 genus (11 species with strains 13, 14; 12 species);
# 20 species below 2; 30 genus below 1
line() { printf '%s\t|\t%s\t|\t%s\t|\tXX\t|\t0\t|\n' "$1" "$2" "$3"; }
{ line 1 1 "no rank"; line 2 1 superkingdom; line 10 2 genus; line 11 10 species; line 12 10 species
  line 13 11 strain; line 14 11 strain; line 20 2 species; line 30 1 genus; } > nodes.dmp
printf '10\t|\tHomo sapiens (human)\t|\t\t|\tscientific name\t|\n' > names.dmp
printf '2\t|\tBacteria\t|\tBacteria <bacteria>\t|\tscientific name\t|\n' >> names.dmp
printf '12\t|\tfoo\t|\t\t|\tsynonym\t|\n' >> names.dmp

run "$MORVANE" -t nodes.dmp -dmp 2
expect_rc 0 "-dmp"
expect_out "9 NCBI nodes, 7 tree nodes, 4 leaves, 6 branches"
expect_out "Dad ID: 1 Root ID: 2"
expect_out "NCBI tree printed to nodes.dmp.tree"
expect_same_tree nodes.dmp.tree "((12:1,(13:1,14:1)11:1)10:1,20:1)2:1;"

run "$MORVANE" -t nodes.dmp -dmp 2 -dmprank species -dmpname names.dmp pruned.tree
expect_rc 0 "-dmp -dmprank -dmpname"
expect_out "2 nodes below species are pruned"
expect_out "Dad ID: 1 Root ID: Bacteria__bacteria_"
expect_same_tree pruned.tree "((11:1,12:1)Homo_sapiens__human_:1,20:1)Bacteria__bacteria_:1;"

run "$MORVANE" -t nodes.dmp -dmp 1 -dmpignore species top.tree
expect_rc 0 "-dmp 1 -dmpignore"
expect_out "Ignore 1 | 1"
expect_out "3 branches are set to zero because of species"
expect_out "Dad ID: 1 Root ID: 1"
expect_same_tree top.tree "(((12:0,(13:1,14:1)11:0)10:1,20:0)2:1,30:1)1;"

# lines that end after the rank; a topmost taxon with a single child keeps its subtree
printf '1\t|\t1\t|\tno rank\n2\t|\t1\t|\tgenus\n3\t|\t2\t|\tspecies\n' > chain.dmp
run "$MORVANE" -t chain.dmp -dmp 1
expect_rc 0 "-dmp on a chain"
expect_out "3 NCBI nodes, 3 tree nodes, 2 leaves, 2 branches"
expect_same_tree chain.dmp.tree "((3:1)2:1)1;"

run "$MORVANE" -t nodes.dmp -dmp 5
expect_rc 2 "-dmp of an unknown taxon"
expect_err "Root node not available"
{ line 1 1 "no rank"; line 2 7 genus; } > orphan.dmp
run "$MORVANE" -t orphan.dmp -dmp 1
expect_rc 2 "orphan node"
expect_err "Parent ID not found"
run "$MORVANE" -t missing.dmp -dmp 1
expect_rc 2 "missing dump"
expect_err "ERROR: File not found missing.dmp"

# ---- unwritable outputs
mkdir blocked.taxa
run "$MORVANE" -t rooted.tre -taxa -pre blocked
expect_rc 2 "unwritable .taxa"
expect_err "Cannot write to file blocked.taxa"

# ---- -gen_all_nni: every tree one NNI away, one Newick line each on standard output.
# By hand, ab|cd has the two neighbours ac|bd and ad|bc (each split named by its side
# without a).
CHECK="python3 $(dirname "$MORVANE_E2E_LIB")/../tools/tree_check.py"
printf '(a:1,b:2,(c:3,d:4):5);\n' > quartet.tre
run "$MORVANE" -t quartet.tre -gen_all_nni -pre nni4
expect_rc 0 "-gen_all_nni on four taxa"
expect_out "Gonna get you all NNI trees!:)"
grep '^(' <<<"$OUT" > quartet.nni
[ "$($CHECK topologies quartet.nni | sort | tr '\n' ' ')" = "b,c b,d " ] ||
  fail "-gen_all_nni on four taxa: $(cat quartet.nni)"
# Twelve primates, with the alignment and model of an analysis beside the tree (the tree is
# all the command reads): 2 (12 - 3) trees, distinct, each one split away from the input.
cp "$MORVANE_TEST_DATA/primates.tre" "$MORVANE_TEST_DATA/mb_primates.phy" .
run "$MORVANE" -s mb_primates.phy -m JC -t primates.tre -gen_all_nni -nt 1 -pre nni12
expect_rc 0 "-gen_all_nni on the primates"
grep '^(' <<<"$OUT" > primates.nni
count=$($CHECK nni primates.tre primates.nni) || fail "-gen_all_nni on the primates: $count"
[ "$count" = 18 ] || fail "-gen_all_nni on the primates: $count trees"
expect_no_file nni12.treefile
run "$MORVANE" -s mb_primates.phy -gen_all_nni -pre nonni
expect_rc 2 "-gen_all_nni without a tree"
expect_err "ERROR: -gen_all_nni needs a tree (-t)"

finish
