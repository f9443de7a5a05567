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
# Site concordance beside the gene concordance: both column sets, the quartet table recounted
# from the alignment, and the per-locus table of a partitioned run.
cp "$MORVANE_TEST_DATA/mb_primates.phy" aln.phy
cp "$MORVANE_TEST_DATA/primates.tre" primates.tre
cat > primate_genes.tre <<'T'
(Lemur_catta,Tarsius_syrichta,(Saimiri_sciureus,((M_sylvanus,(M_fascicularis,(M_mulatta,Macaca_fuscata))),(Hylobates,(Pongo,(Gorilla,(Pan,Homo_sapiens)))))));
(Lemur_catta,Saimiri_sciureus,(Tarsius_syrichta,((M_sylvanus,(M_fascicularis,(M_mulatta,Macaca_fuscata))),(Hylobates,(Pongo,(Homo_sapiens,(Pan,Gorilla)))))));
T
run "$MORVANE" --gcf primate_genes.tre --scf 50 -s aln.phy -t primates.tre --cf-quartet --cf-verbose -pre both -seed 7
expect_rc 0 "--gcf --scf --cf-quartet --cf-verbose"
expect_out "Computing site concordance factor..."
expect_out "Site concordance factors for quartets printed to both.cf.quartet"
expect_in_file both.cf.stat "ID	gCF	gCF_N	gDF1	gDF1_N	gDF2	gDF2_N	gDFP	gDFP_N	gN	sCF	sCF_N	sDF1	sDF1_N	sDF2	sDF2_N	sN	Label	Length"
expect_in_file both.cf.quartet "ID	QuartID	Seq1	Seq2	Seq3	Seq4	qCF	qCF_N	qDF1	qDF1_N	qDF2	qDF2_N	qN"
expect_no_file both.cf.stat_loci
python3 - <<'PY' || fail "the site concordance disagrees with a recount of its quartets"
lines = open("aln.phy").read().split("\n")
seqs = [l.split()[1] for l in lines[1:] if l.strip()]
def count(q):
    c = [0, 0, 0]
    for s in range(len(seqs[0])):
        a, b, x, y = (seqs[i][s] for i in q)
        if any(ch not in "ACGT" for ch in (a, b, x, y)):
            continue
        if a == b and x == y and a != x: c[0] += 1
        if a == x and b == y and a != b: c[1] += 1
        if a == y and b == x and a != b: c[2] += 1
    return c
quart = {}
for l in open("both.cf.quartet"):
    if l.startswith("#") or l.startswith("ID"):
        continue
    f = l.split("\t")
    c = count([int(v) - 1 for v in f[2:6]])
    assert [int(f[7]), int(f[9]), int(f[11])] == c, (f, c)
    quart.setdefault(f[0], []).append(c)
rows = [l.rstrip("\n").split("\t") for l in open("both.cf.stat") if not l.startswith("#")]
head = rows[0]
for r in rows[1:]:
    v = dict(zip(head, r))
    qs = quart[v["ID"]]
    assert len(qs) == 50
    scf = sum(c[0] / sum(c) for c in qs if sum(c)) / 50 * 100
    assert abs(float(v["sCF"]) - round(scf, 2)) < 1e-9, (v, scf)
    assert abs(float(v["sN"]) - sum(sum(c) for c in qs) / 50) < 1e-6, v
PY
[ "$(grep -vc '^#' both.cf.stat_tree)" -gt 1 ] || fail "both.cf.stat_tree has no rows"

printf '#nexus\nbegin sets;\n  charset first = 1-450;\n  charset second = 451-898;\nend;\n' > loci.nex
run "$MORVANE" --scf 20 -p loci.nex -s aln.phy -t primates.tre --cf-verbose -pre loci -seed 7
expect_rc 0 "--scf on partitions"
expect_out "Concordance factors per branch and locus printed to loci.cf.stat_loci"
expect_in_file loci.cf.stat_loci "ID	PartID	sC	sD1	sD2"
[ "$(grep -vc '^#' loci.cf.stat_loci)" -eq 19 ] || fail "loci.cf.stat_loci should have two rows per branch"
# without gene trees the per-tree table has its header and no rows
[ "$(grep -v '^#' loci.cf.stat_tree)" = "$(printf 'ID\tTreeID\tgC\tgD1\tgD2')" ] || fail "loci.cf.stat_tree should have no rows"

run "$MORVANE" --scf 10 -t primates.tre -pre noaln
expect_rc 2 "--scf without an alignment"
expect_err "Please provide an alignment (-s) or partition file"
expect_no_file noaln.cf.stat
# a rooted tree: the root leaf is not counted, the two branches at the root get no factors
echo "((Lemur_catta,Tarsius_syrichta),(Saimiri_sciureus,((M_sylvanus,(M_fascicularis,(M_mulatta,Macaca_fuscata))),(Hylobates,(Pongo,(Gorilla,(Pan,Homo_sapiens)))))));" > rooted.tre
run "$MORVANE" --scf 10 -s aln.phy -t rooted.tre -rooted -pre rooted -seed 3
expect_rc 0 "--scf on a rooted tree"
expect_out "rooted tree with 12 taxa and 23 branches"
[ "$(grep -v '^#' rooted.cf.stat | awk -F'\t' 'NR > 1 && $2 == "NA"' | wc -l)" -eq 2 ] ||
  fail "rooted.cf.stat should have NA factors on the two branches at the root"
echo "(Lemur_catta,Tarsius_syrichta,(Saimiri_sciureus,Zz));" > odd.tre
run "$MORVANE" --scf 10 -s aln.phy -t odd.tre -pre odd
expect_rc 2 "--scf on a tree of other taxa"
expect_err "Tree taxa and alignment sequence do not match"
expect_no_file odd.cf.stat
expect_no_file odd.cf.tree
run "$MORVANE" --scf 10 -s aln.phy -t primates.tre -nt AUTO -pre scfauto
expect_rc 2 "--scf with -nt AUTO"
expect_no_file scfauto.cf.stat
finish
