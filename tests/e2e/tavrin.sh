#!/bin/bash
# Tavrin end to end: stand generation (from a matrix, locus trees or a partitioned alignment),
# matrix-only mode, the trivial terrace, the stopping rules, the query check and bad input,
# each compared with its golden console text and files.
source "$MORVANE_E2E_LIB"
DATA="$MORVANE_TEST_DATA/tavrin"
GOLDEN="$DATA/golden"

# The console from the Tavrin banner on, with times and dates masked.
console() {
  awk '/^Begin analysis with Tavrin/ { start = NR - 2 } { line[NR] = $0 } END { for (i = start; i <= NR; i++) if (i > 0) print line[i] }' "$E2E_DIR/.out" |
    sed -E 's/^(Total (wall-clock|CPU) time used: ).*/\1<time>/; s/^Date and Time: .*/Date and Time: <date>/'
}

# same NAME FILE: FILE equals the golden file NAME.
same() {
  if ! diff -u "$GOLDEN/$1" "$2" >"$E2E_DIR/.diff" 2>&1; then
    fail "$2 differs from golden $1: $(head -c 600 "$E2E_DIR/.diff")"
  fi
}

same_console() { console >"$E2E_DIR/.console"; same "$1" "$E2E_DIR/.console"; }

# A whole generation with every side file.
run "$MORVANE" --tavrin -t "$DATA/species.nwk" -pr_ab_matrix "$DATA/loci.txt" -tv_print -tv_print_induced \
  -tv_print_m -tv_non_stop -pre gen
expect_rc 0 "generation"
same_console generation.console
same generation.stand_trees gen.stand_trees
same generation.stand_info gen.stand_info
same generation.pr_ab_matrix gen.pr_ab_matrix

# The same stand from its locus trees alone.
run "$MORVANE" --tavrin -t "$DATA/loci_trees.nwk" -tv_print -pre set
expect_rc 0 "locus trees"
same_console locus_trees.console
same locus_trees.stand_trees set.stand_trees

# At most two stand trees written; all five counted.
run "$MORVANE" --tavrin -t "$DATA/species.nwk" -pr_ab_matrix "$DATA/loci.txt" -tv_print -tv_print_lim 2 -pre lim
expect_rc 0 "stand-tree limit"
[ "$(wc -l <lim.stand_trees)" -eq 2 ] || fail "stand-tree limit: lim.stand_trees should hold 2 trees"
expect_out "Number of trees on stand: 5"

# Backward approach around the species tree; it needs one.
run "$MORVANE" --tavrin -t "$DATA/species.nwk" -pr_ab_matrix "$DATA/loci.txt" -tv_print -tv_rm_leaves 2 -pre back
expect_rc 0 "backward approach"
expect_out "using BACKWARD approach (exploratory only! does not guarantee generating all trees)"
expect_out "In current setting 2 were removed from the input tree and used to generate trees from the stand. "
run "$MORVANE" --tavrin -t "$DATA/loci_trees.nwk" -tv_rm_leaves 2 -pre back_set
expect_rc 2 "backward approach without a species tree"
expect_err "The backward approach (-tv_rm_leaves) needs a species tree"

# Locus trees that no species tree displays.
printf '((a,b),(c,d),e);\n((a,c),(b,d),f);\n' >incompatible.nwk
run "$MORVANE" --tavrin -t incompatible.nwk -tv_print -pre incompatible
expect_rc 2 "incompatible locus trees"
expect_err "ERROR: the input trees are incompatible. Exiting..."
expect_err "the subtree 1 is incompatible with the initial tree"

# Matrix only.
run "$MORVANE" --tavrin -m_only -t "$DATA/species.nwk" -pr_ab_matrix "$DATA/loci.txt" -tv_print_m_o -pre mo
expect_rc 0 "matrix only"
same_console matrix_only.console
same matrix_only.pr_ab_matrix mo.pr_ab_matrix
same matrix_only.part_overlap mo.part_overlap
expect_no_file mo.stand_trees

# A partitioned alignment with the presence pattern of loci.txt (a taxon absent from a locus
# has only gaps there) gives the matrix route's matrix and stand.
python3 - "$DATA/loci.txt" <<'PY'
import random, sys
rows = [line.split() for line in open(sys.argv[1]).read().splitlines()[1:] if line.strip()]
random.seed(5)
width = 12
with open("loci.phy", "w") as out:
    out.write("%d %d\n" % (len(rows), width * (len(rows[0]) - 1)))
    for row in rows:
        seq = "".join("".join(random.choice("ACGT") for _ in range(width)) if flag == "1" else "-" * width
                      for flag in row[1:])
        out.write("%s %s\n" % (row[0], seq))
with open("loci.nex", "w") as out:
    out.write("#nexus\nbegin sets;\n")
    for k in range(len(rows[0]) - 1):
        out.write("  charset locus%d = %d-%d;\n" % (k + 1, k * width + 1, (k + 1) * width))
    out.write("end;\n")
PY
run "$MORVANE" --tavrin -s loci.phy -p loci.nex -t "$DATA/species.nwk" -tv_print -tv_non_stop -pre aln
expect_rc 0 "alignment route"
expect_out "Number of trees on stand: 5"
same generation.stand_trees aln.stand_trees
# the partitioned alignment orders its taxa by first appearance over the partitions
same_rows() { diff <(sort "$GOLDEN/$1") <(sort "$2") >/dev/null || fail "$2 has other rows than golden $1"; }
same_rows generation.pr_ab_matrix aln.pr_ab_matrix
# a rooted species tree is made unrooted; the partitions win over a matrix file (not read)
printf '[&R] ((a,b),((c,d),((e,f),(g,h))));\n' >rooted.nwk
run "$MORVANE" --tavrin -s loci.phy -p loci.nex -t rooted.nwk -pr_ab_matrix missing.txt -tv_print -tv_non_stop \
  -pre aln_rooted
expect_rc 0 "alignment route, rooted tree"
expect_out "WARNING: Tavrin is only used with unrooted trees!"
expect_out "Converting rooted tree to unrooted..."
same generation.stand_trees aln_rooted.stand_trees
run "$MORVANE" --tavrin -m_only -s loci.phy -p loci.nex -t "$DATA/species.nwk" -pre aln_mo
expect_rc 0 "matrix only from an alignment"
same_rows matrix_only.pr_ab_matrix aln_mo.pr_ab_matrix
run "$MORVANE" --tavrin -s loci.phy -p loci.nex -t "$DATA/multifurcating.nwk" -tv_print -pre aln_multi
expect_rc 2 "alignment route, multifurcating tree"
expect_err "ERROR: The tree has multifurcations! Only bifurcating trees are allowed. Exiting..."
expect_no_file aln_multi.stand_trees

# One locus holds every taxon: the terrace is trivial.
run "$MORVANE" --tavrin -t "$DATA/species4.nwk" -pr_ab_matrix "$DATA/trivial.txt" -tv_print -pre trivial
expect_rc 0 "trivial terrace"
same_console trivial.console
expect_no_file trivial.stand_trees

# Stopping rules: stand size and intermediate trees; the trees written so far stay.
run "$MORVANE" --tavrin -t "$DATA/species.nwk" -pr_ab_matrix "$DATA/loci.txt" -tv_print -tv_stop_t 2 -pre stop_t
expect_rc 0 "stand size rule"
same_console stop_stand.console
[ "$(wc -l <stop_t.stand_trees)" -eq 2 ] || fail "stand size rule: stop_t.stand_trees should hold 2 trees"
run "$MORVANE" --tavrin -t "$DATA/species.nwk" -pr_ab_matrix "$DATA/loci.txt" -tv_stop_i 2 -pre stop_i
expect_rc 0 "intermediate rule"
same_console stop_intermediate.console
expect_no_file stop_i.stand_trees

# Query check: the first and third trees are on the stand (the third is not the species tree),
# the second is not.
run "$MORVANE" --tavrin -t "$DATA/species.nwk" -pr_ab_matrix "$DATA/loci.txt" -tv_query "$DATA/queries.nwk" -pre query
expect_rc 0 "query check"
same_console query.console
same query.on_stand query.on_stand
same query.off_stand query.off_stand

# All queries on the stand: no file; none on it: all in .off_stand; an empty query file is an
# error of the tree reader.
head -1 "$DATA/queries.nwk" >on.nwk
tail -1 "$DATA/queries.nwk" >>on.nwk
run "$MORVANE" --tavrin -t "$DATA/species.nwk" -pr_ab_matrix "$DATA/loci.txt" -tv_query on.nwk -pre all_on
expect_rc 0 "all queries on the stand"
expect_out "- all trees belong to the same stand"
expect_no_file all_on.on_stand
expect_no_file all_on.off_stand
sed -n 2p "$DATA/queries.nwk" >off.nwk
sed -n 2p "$DATA/queries.nwk" >>off.nwk
run "$MORVANE" --tavrin -t "$DATA/species.nwk" -pr_ab_matrix "$DATA/loci.txt" -tv_query off.nwk -pre none_on
expect_rc 0 "no query on the stand"
expect_out "- none of the trees belongs to considered stand"
expect_no_file none_on.on_stand
[ "$(wc -l <none_on.off_stand)" -eq 2 ] || fail "no query on the stand: none_on.off_stand should hold 2 trees"
: >empty.nwk
run "$MORVANE" --tavrin -t "$DATA/species.nwk" -pr_ab_matrix "$DATA/loci.txt" -tv_query empty.nwk -pre empty
expect_rc 2 "empty query file"
expect_no_file empty.on_stand
expect_no_file empty.off_stand
# a query file or a tree set that is not there is named at once (its reader once spun forever)
run timeout 60 "$MORVANE" --tavrin -t "$DATA/species.nwk" -pr_ab_matrix "$DATA/loci.txt" -tv_query nosuch.nwk -pre nosuch
expect_rc 2 "missing query file"
expect_err "ERROR: File not found or incorrect input, pls check it again. nosuch.nwk"
run timeout 60 "$MORVANE" --tavrin -t nosuch_set.nwk -pre nosuch_set
expect_rc 2 "missing tree set"
expect_err "nosuch_set.nwk"

# One taxon to insert whose only locus holds one other taxon yet: every one of the five
# branches, and no intermediate tree left counted.
printf '(a,b,(c,(d,x)));\n' >five.nwk
printf '5 3\na 1 1 0\nb 1 0 1\nc 1 0 1\nd 1 0 0\nx 0 1 0\n' >five.txt
run "$MORVANE" --tavrin -t five.nwk -pr_ab_matrix five.txt -tv_print -pre five
expect_rc 0 "five branches"
expect_out "Number of trees on stand: 5"
expect_out "Number of intermediated trees visited: 0"
[ "$(sort -u five.stand_trees | wc -l)" -eq 5 ] || fail "five branches: five.stand_trees should hold 5 distinct trees"

# Bad input: the message, exit status 2 and no stand file.
run "$MORVANE" --tavrin -t "$DATA/multifurcating.nwk" -pr_ab_matrix "$DATA/loci.txt" -tv_print -pre multi
expect_rc 2 "multifurcating tree"
expect_err "ERROR: The tree has multifurcations! Only bifurcating trees are allowed. Exiting..."
expect_no_file multi.stand_trees
run "$MORVANE" --tavrin -t "$DATA/species.nwk" -pr_ab_matrix "$DATA/uncovered.txt" -tv_print -pre uncovered
expect_rc 2 "uncovered taxon"
expect_err "ERROR: taxon 7 (h) is not covered by any partition (row sum = 0). Remove it from the dataset."
expect_no_file uncovered.stand_trees
head -1 "$DATA/loci_trees.nwk" >one_tree.nwk
run "$MORVANE" --tavrin -t one_tree.nwk -pre one
expect_rc 2 "single locus tree"
expect_err "the input set of subtrees must be larger than 1 to be considered for the analysis."
printf '2 1\na 1\nb 2\n' >bad_entry.txt
run "$MORVANE" --tavrin -t "$DATA/species.nwk" -pr_ab_matrix bad_entry.txt -pre bad
expect_rc 2 "bad matrix entry"
expect_err "Error: The entry is greater than 1! Presence-absence matrix should only contain 0, 1!"
# A matrix alone is input enough for the matrix-only mode, which writes it back next to it; and
# without -m_only it reaches the stand analysis's own "no tree" error, not the quick start.
cp "$DATA/loci.txt" alone.txt
run "$MORVANE" --tavrin -m_only -pr_ab_matrix alone.txt
expect_rc 0 "a matrix alone, matrix only"
expect_out "Presence-absence matrix was written into alone.txt.pr_ab_matrix"
same matrix_only.pr_ab_matrix alone.txt.pr_ab_matrix
expect_no_file alone.txt.lock
run "$MORVANE" --tavrin -pr_ab_matrix alone.txt -pre alone_notree
expect_rc 2 "a matrix without a tree"
expect_err "ERROR: to start terrace analysis input a tree and either a presence-absence matrix or alignment with partition info or a set of overlapping unrooted trees!"
# a locus that no taxon covers changes nothing
awk 'NR == 1 { print $1, $2 + 1; next } { print $0, 0 }' "$DATA/loci.txt" >empty_locus.txt
run "$MORVANE" --tavrin -t "$DATA/species.nwk" -pr_ab_matrix empty_locus.txt -tv_print -tv_non_stop -pre empty_locus
expect_rc 0 "an all-zero locus"
[ "$(sort empty_locus.stand_trees | md5sum)" = "$(sort gen.stand_trees | md5sum)" ] ||
  fail "the all-zero locus changed the stand"
expect_no_file empty_locus.lock
mkdir blocked.stand_trees
run "$MORVANE" --tavrin -t "$DATA/species.nwk" -pr_ab_matrix "$DATA/loci.txt" -tv_print -pre blocked
expect_rc 2 "unwritable stand file"
expect_err "Cannot write to file blocked.stand_trees"

finish
