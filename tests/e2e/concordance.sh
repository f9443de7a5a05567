#!/bin/bash
# Gene concordance factors end to end (--gcf): the four files, the table's columns and counts
# against the label on the tree, the per-tree table, and the refused inputs.
source "$(dirname "$0")/lib.sh"
echo "(a:1,b:1,((c:1,d:1)90:1,(e:1,f:1):1):1);" > ref.tre
cat > genes.tre <<'T'
(a,b,((c,d),(e,f)));
(a,c,((b,d),(e,f)));
(a,b,(c,(d,(e,f))));
(a,b,(e,f));
T
run "$MORVANE" -t ref.tre --gcf genes.tre --cf-verbose -pre cf
expect_rc 0 "--gcf --cf-verbose"
for suffix in .cf.tree .cf.tree.nex .cf.branch .cf.stat .cf.stat_tree; do expect_file "cf$suffix"; done
expect_out "Tree with concordance factors written to cf.cf.tree"
expect_out "Concordance factors per branch printed to cf.cf.stat"
expect_in_file cf.cf.stat "ID	gCF	gCF_N	gDF1	gDF1_N	gDF2	gDF2_N	gDFP	gDFP_N	gN	Label	Length"
expect_in_file cf.cf.stat "# *NOTE*: (gCF+gDF1+gDF2+gDFP) = 100% and (gCF_N+gDF1_N+gDF2_N+gDFP_N) = gN"
expect_in_file cf.cf.tree.nex "This file is best viewed in FigTree."
python3 - <<'PY' || fail "the statistics table disagrees with itself or the tree"
rows = [l.rstrip("\n").split("\t") for l in open("cf.cf.stat") if not l.startswith("#")]
head, rows = rows[0], rows[1:]
assert len(rows) == 3, rows
for r in rows:
    v = dict(zip(head, r))
    if v["gN"] == "NA":
        continue
    n = [int(v[k]) for k in ("gCF_N", "gDF1_N", "gDF2_N", "gDFP_N")]
    assert sum(n) == int(v["gN"]), v
labels = [r[head.index("Label")] for r in rows]
assert "90" in labels, labels
tree = open("cf.cf.tree").read()
assert "90/" in tree, tree
PY
[ "$(grep -vc '^#' cf.cf.stat_tree)" -gt 1 ] || fail "cf.cf.stat_tree has no rows"

printf '4 4\na ACGT\nb ACGA\nc ACCA\nd TCCA\n' > small.phy
run "$MORVANE" -s small.phy --gcf genes.tre -pre none
expect_rc 2 "--gcf without -t"
expect_err "No target tree file provided"
run "$MORVANE" -t ref.tre --gcf genes.tre -nt AUTO -pre auto
expect_rc 2 "-nt AUTO"
expect_err "-nt AUTO is not supported for concordance factor analysis, please specify no. cores"
echo "(a,b,(c,zz));" > stranger.tre
run "$MORVANE" -t ref.tre --gcf stranger.tre -pre stranger
expect_rc 2 "a gene tree with a foreign taxon"
expect_err "Taxon not found in full tree: zz"
expect_no_file stranger.cf.stat
expect_no_file stranger.cf.tree
finish
