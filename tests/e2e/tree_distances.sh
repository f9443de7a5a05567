# Robinson-Foulds distance commands: all pairs, adjacent pairs, two sets, same pairs and
# trees on other taxon sets, in the plain and comma-separated layouts.
source "$MORVANE_E2E_LIB"

# expect_same FILE TEXT: the file holds exactly TEXT.
expect_same() {
  if [ "$(cat "$1" 2>/dev/null)" != "$2" ]; then
    fail "$1 differs: got '$(cat "$1" 2>/dev/null)' expected '$2'"
  fi
}
CSV_HEADER="# Robinson-Foulds distances
# This file can be read in MS Excel or in R with command:
#    dat=read.csv('NAME',comment.char='#')
# Columns are comma-separated with following meanings:
#    ID1:     Tree 1 ID
#    ID2:     Tree 2 ID
#    Dist:    Robinson-Foulds distance
ID1,ID2,Dist"
csv_header() { printf '%s' "${CSV_HEADER/NAME/$1}"; }

# Internal splits: t1 {AB, DE}, t2 {AC, DE}, t3 {AB, CE}; u1 = t1, u2 {AE, CD}.
# RF = splits of one tree missing from the other, both ways.
printf '((A,B),C,(D,E));\n((A,C),B,(D,E));\n((A,B),D,(C,E));\n' > set.tre
printf '((A,B),C,(D,E));\n((A,E),B,(D,C));\n' > two.tre
printf '((A,B),C,(D,E));\n((A,E),B,(D,C));\n((A,C),B,(D,E));\n' > pairs.tre

run "$MORVANE" -t set.tre -rf_all
expect_rc 0 "-rf_all"
expect_out "Robinson-Foulds distances printed to set.tre.rfdist"
expect_same set.tre.rfdist "3 3
Tree0       0 2 2
Tree1       2 0 4
Tree2       2 4 0"

run "$MORVANE" -t set.tre --tree-dist-all --out-tsv -pre tsv
expect_rc 0 "--tree-dist-all --out-tsv"
expect_same tsv.rfdist "$(cat set.tre.rfdist)"

run "$MORVANE" -t set.tre -rf_adj -pre adj
expect_rc 0 "-rf_adj"
expect_same adj.rfdist "XXX        1 2
 2 4"

run "$MORVANE" -t set.tre -rf_adj --out-csv -pre adjcsv
expect_rc 0 "-rf_adj --out-csv"
expect_same adjcsv.rfdist "$(csv_header adjcsv.rfdist)
1,2,2
2,3,4"

run "$MORVANE" -t set.tre -rf two.tre -pre sets
expect_rc 0 "-rf"
expect_out "Computing Robinson-Foulds distances between two sets of trees"
expect_same sets.rfdist "3 2
Tree0       0 4
Tree1       2 4
Tree2       2 4"
expect_no_file sets.rfinfo
expect_no_file sets.incomp

run "$MORVANE" -t set.tre -rf two.tre --out-csv -pre setscsv
expect_same setscsv.rfdist "$(csv_header setscsv.rfdist)
1,1,0
1,2,4
2,1,2
2,2,4
3,1,2
3,2,4"

# detail files: -v writes the split details, -vv also the incompatible-split counts
run "$MORVANE" -t set.tre -rf two.tre -v -pre detail1
expect_rc 0 "-rf -v"
expect_file detail1.rfinfo
expect_file detail1.rftree
expect_no_file detail1.incomp
run "$MORVANE" -t set.tre -rf two.tre -vv -pre detail2
expect_rc 0 "-rf -vv"
expect_file detail2.rfinfo
expect_file detail2.rftree
expect_out "Number of incompatible splits in printed to detail2.incomp"
# every split pair that differs here is also incompatible
expect_same detail2.incomp "$(cat detail2.rfdist)"

run "$MORVANE" -t set.tre -rf1 pairs.tre --out-csv -pre same
expect_rc 0 "-rf1"
expect_same same.rfdist "$(csv_header same.rfdist)
1,1,0
2,2,4
3,3,4"
run "$MORVANE" -t set.tre --tree-dist1 pairs.tre -pre sameplain
expect_same sameplain.rfdist "XXX        1 3
 0 4 4"

run "$MORVANE" -t set.tre -rf2 two.tre -pre ext
expect_rc 0 "-rf2"
expect_out "Reading input trees 1 file set.tre"
expect_same ext.rfdist "3 2
Tree0       0 4
Tree1       2 4
Tree2       2 4"

# second trees with a bifurcating root (rooted copies of two.tre, and a pruned copy without C)
# are compared unrooted: the same distances as the unrooted trees give
printf '(((A,B),C),(D,E));\n((A,E),(B,(D,C)));\n((A,B),(D,E));\n' > two_rooted.tre
run "$MORVANE" -t set.tre -rf2 two_rooted.tre -pre extrooted
expect_rc 0 "-rf2 rooted second trees"
expect_out "NOTE: Rooted and unrooted trees are compared as unrooted trees"
# on A,B,D,E every tree of set.tre shrinks to AB|DE, the pruned copy's one split
expect_same extrooted.rfdist "3 3
Tree0       0 4 0
Tree1       2 4 0
Tree2       2 4 0"

# a first file of white space only holds no tree
printf '  \n\n' > blank.tre
run "$MORVANE" -t blank.tre -rf2 two.tre -pre blank
expect_rc 0 "-rf2 without trees"
expect_same blank.rfdist "0 0"

# normalised by the internal branches of both trees (2 + 2): fractions are kept
run "$MORVANE" -t set.tre -rf2 two.tre --normalize-dist -pre extnorm
expect_rc 0 "-rf2 --normalize-dist"
expect_same extnorm.rfdist "3 2
Tree0       0 1
Tree1       0.5 1
Tree2       0.5 1"

# errors
run "$MORVANE" -t missing.tre -rf_all
expect_rc 2 "missing tree file"
expect_err "ERROR: File not found missing.tre"
run "$MORVANE" -t missing.tre -rf2 two.tre -pre x
expect_rc 2 "-rf2 missing first file"
expect_err "ERROR: File not found missing.tre"
run "$MORVANE" -t set.tre -rf1 missing.tre -pre x
expect_rc 2 "-rf1 missing second file"
expect_err "File not found or incorrect input, pls check it again. missing.tre"
run "$MORVANE" -t set.tre -rf1 two.tre -pre short
expect_rc 2 "-rf1 second file with fewer trees"
expect_err "File not found or incorrect input, pls check it again. two.tre"
mkdir out.rfdist
run "$MORVANE" -t set.tre -rf_all -pre out
expect_rc 2 "unwritable result"
expect_err "Cannot write to file out.rfdist"

finish
