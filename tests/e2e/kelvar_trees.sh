# The simulator's auxiliary tree files: the unrooted input tree and the tree with internal
# node names.
source "$MORVANE_E2E_LIB"

# branch lengths summed from a Newick text, to see that unrooting kept the total length
length_sum() { grep -o ':[0-9.e-]*' "$1" | tr -d ':' | awk '{ s += $1 } END { printf "%.6f", s }'; }
# commas outside every bracket but the outermost: 1 for a rooted binary top, 2 for unrooted
top_commas() { awk '{ d = 0; c = 0; for (i = 1; i <= length($0); i++) { ch = substr($0, i, 1);
    if (ch == "(") d++; else if (ch == ")") d--; else if (ch == "," && d == 1) c++ } print c }' "$1"; }

printf '((A:0.1,B:0.2):0.05,(C:0.3,D:0.4):0.15);\n' > tree.nwk
run "$MORVANE" --kelvar sim -t tree.nwk -m JC --length 10 --only-unroot-tree
expect_rc 0 "unrooting a rooted tree"
expect_out "Unrooting the input tree"
expect_out "Outputting the unrooted tree to tree.unrooted.treefile"
grep -qF "[Alignment Simulator] Done" <<<"$OUT" && fail "done line after --only-unroot-tree"
grep -qF " - Length of output sequences" <<<"$OUT" && fail "parameters shown after --only-unroot-tree"
expect_no_file sim.phy
expect_file tree.unrooted.treefile
grep -q "__root__" tree.unrooted.treefile && fail "root leaf written: $(cat tree.unrooted.treefile)"
for taxon in A B C D; do grep -q "[(,]$taxon:" tree.unrooted.treefile || fail "taxon $taxon lost"; done
[ "$(top_commas tree.unrooted.treefile)" -eq 2 ] || fail "not unrooted: $(cat tree.unrooted.treefile)"
# the two root branches become one of length 0.05 + 0.15
[ "$(length_sum tree.unrooted.treefile)" = "1.200000" ] || fail "total length: $(cat tree.unrooted.treefile)"
[ "$(tail -c 1 tree.unrooted.treefile)" = ";" ] || fail "tree file does not end with ';'"

# an unrooted tree is written as it is; without a dot in the file name only the directory
# is kept, and a dot in a directory name never takes part
mkdir -p dir.v1
printf '(A:0.1,B:0.2,(C:0.3,D:0.4):0.5);\n' > dir.v1/plain
run "$MORVANE" --kelvar sim -t dir.v1/plain -m JC --only-unroot-tree
expect_rc 0 "unrooted tree"
expect_out "The input tree is unrooted, thus, not needing to unroot it."
grep -qF "Unrooting the input tree" <<<"$OUT" && fail "an unrooted tree is unrooted again"
expect_file dir.v1/unrooted.treefile
expect_no_file dir.unrooted.treefile
[ "$(top_commas dir.v1/unrooted.treefile)" -eq 2 ] || fail "unrooted tree changed: $(cat dir.v1/unrooted.treefile)"
[ "$(length_sum dir.v1/unrooted.treefile)" = "1.500000" ] || fail "unrooted tree lengths changed"
cp dir.v1/plain plain
run "$MORVANE" --kelvar sim -t plain -m JC --only-unroot-tree
expect_rc 0 "tree file without a dot"
expect_file unrooted.treefile

# with the internal sequences, the tree is written with every internal node named by its id
run "$MORVANE" --kelvar full -t tree.nwk -m JC --length 10 --write-all -seed 2
expect_rc 0 "simulation with internal sequences"
expect_out "A tree (with internal node names) has been outputted to full.full.treefile"
expect_file full.full.treefile
# every closing bracket is followed by a name, and the leaves keep theirs
[ "$(grep -o ')[0-9]' full.full.treefile | wc -l)" -eq "$(grep -o ')' full.full.treefile | wc -l)" ] ||
    fail "unnamed internal node: $(cat full.full.treefile)"
for taxon in A B C D; do grep -q "[(,]$taxon:" full.full.treefile || fail "taxon $taxon lost in full tree"; done
[ "$(length_sum full.full.treefile)" = "1.200000" ] || fail "full tree lengths: $(cat full.full.treefile)"
# the alignment holds every internal node too, under the names of the full tree, in walk
# order (the unit tests check the order); more threads write the same file
names=$(grep -o ')[0-9]*' full.full.treefile | tr -d ')' | sort -n | tr '\n' ' ')
rows=$(tail -n +2 full.phy | awk '$1 ~ /^[0-9]+$/ { print $1 }' | sort -n | tr '\n' ' ')
[ "$names" = "$rows" ] || fail "internal rows '$rows', internal nodes '$names'"
[ "$(head -1 full.phy)" = "$(( 4 + $(wc -w <<<"$names") )) 10" ] || fail "header with internal rows: $(head -1 full.phy)"
tail -n +2 full.phy | awk '{ print $2 }' | grep -Evq '^[ACGT]{10}$' && fail "internal rows: $(cat full.phy)"
cp full.phy full_1.phy
run "$MORVANE" --kelvar full -t tree.nwk -m JC --length 10 --write-all -seed 2 -nt "$(threads_at_most 2)" -redo
expect_rc 0 "internal sequences on two threads"
cmp -s full.phy full_1.phy || fail "internal sequences differ with two threads"
run "$MORVANE" --kelvar nofull -t tree.nwk -m JC --length 10 -seed 2
expect_no_file nofull.full.treefile
[ "$(head -1 nofull.phy)" = "4 10" ] || fail "internal rows without --write-all: $(head -1 nofull.phy)"

# +ASC keeps only the leaves' variable sites: internal rows would not fit, so they are dropped
# with a warning and every row has the header's width
run "$MORVANE" --kelvar ascfull -t tree.nwk -m JC+ASC --length 20 --write-all -seed 2
expect_rc 0 "+ASC with --write-all"
expect_out "Could not write out the internal sequences when using partition, ASC models, or FunDi model with multithreading. Only sequences at tips will be written to the output file."
[ "$(head -1 ascfull.phy)" = "4 20" ] || fail "+ASC --write-all header: $(head -1 ascfull.phy)"
[ "$(tail -n +2 ascfull.phy | awk '{ print length($2) }' | sort -u)" = "20" ] || fail "+ASC rows: $(cat ascfull.phy)"
expect_no_file ascfull.full.treefile

# --delete-output removes every alignment once it is written, side outputs stay
run "$MORVANE" --kelvar gone -t tree.nwk -m JC --length 10 --num-alignments 2 --write-all --delete-output -seed 2
expect_rc 0 "simulation with --delete-output"
expect_out "An alignment written to gone_2.phy"
expect_no_file gone_1.phy
expect_no_file gone_2.phy
expect_file gone.full.treefile

finish
