# Approximate branch lengths of the final tree and the +I+G diagnostics: each approximate tree
# scores, when evaluated again with fixed lengths, what its run printed; the ML tree and report
# stay as without the options; the pair and grid modes write one line per pair and end the run.
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/paml_brown.phy" brown.phy

report_logl() { sed -n 's/^Log-likelihood of the tree: \([-0-9.]*\).*/\1/p' "$1"; }
close_to() { awk -v a="$1" -v b="$2" -v tol="$3" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d <= tol) }'; }

run "$MORVANE" -s brown.phy -m JC -nt 1 -seed 1 -pre plain
expect_rc 0 "plain run"
run "$MORVANE" -s brown.phy -m JC -nt 1 -seed 1 -pre approx -lsbran -parsbran -bayesbran -wbl
expect_rc 0 "approximate lengths"
cmp -s plain.treefile approx.treefile || fail "the ML tree file changed with the approximations"
[ "$(report_logl plain.morvane)" = "$(report_logl approx.morvane)" ] || fail "the report's score changed"
approx_out=$OUT
for method in "ls LS" "mp MP" "ba Bayesian"; do
  set -- $method
  expect_file "approx.${1}tree"
  [ "$(wc -l <"approx.${1}brlen" | tr -d ' ')" -eq 7 ] || fail "approx.${1}brlen has not one line per branch"
  printed=$(sed -n "s/^Logl of tree with $2 branch lengths: \([-0-9.]*\)$/\1/p" <<<"$approx_out")
  [ -n "$printed" ] || { fail "no score printed for $2"; continue; }
  run "$MORVANE" -s brown.phy -m JC -nt 1 -te "approx.${1}tree" -blfix -pre "again_$1"
  expect_rc 0 "evaluating approx.${1}tree"
  close_to "$printed" "$(report_logl "again_$1.morvane")" 0.0015 ||
    fail "$2 tree scores $(report_logl "again_$1.morvane"), its run printed $printed"
done
grep -q -- ":-" approx.lstree && fail "the least-squares tree has a negative branch length"

# fixed lengths switch least squares off, not the other methods
run "$MORVANE" -s brown.phy -m JC -nt 1 -te plain.treefile -blfix -pre fixed -lsbran -parsbran
expect_rc 0 "-lsbran -blfix"
expect_no_file fixed.lstree
expect_file fixed.mptree

# least squares needs nodes of degree 3: a multifurcating tree (a user's, or one that -czb
# collapsed) gets a warning and no least-squares tree, the other methods still run
echo "(Human,Chimpanzee,Gorilla,Orangutan,Gibbon);" > star.tre
run "$MORVANE" -s brown.phy -m JC -te star.tre -nt 1 -pre star -lsbran -parsbran
expect_rc 0 "-lsbran on a multifurcating tree"
expect_out "WARNING: Tree is multifurcating: least-squares branch lengths (-lsbran) are not computed"
expect_no_file star.lstree
expect_file star.mptree

# Bayesian lengths of a partitioned tree: with the same model in every partition and the
# lengths held fixed, the partitions' site-weighted lengths are those of the whole alignment,
# whose changed patterns they share out; edge-equal and edge-unlinked partitions alike
awk 'NR == 1 { print 5, 120; next } { print $1, substr($2, 1, 120) }' brown.phy > short.phy
printf '#nexus\nbegin sets;\n  charset p1 = 1-50;\n  charset p2 = 51-120;\n  charpartition jc = JC:p1, JC:p2;\nend;\n' > jc.nex
run "$MORVANE" -s short.phy -m JC -nt 1 -pre short
expect_rc 0 "the tree of the first 120 sites"
run "$MORVANE" -s short.phy -m JC -te short.treefile -blfix -nt 1 -pre whole -bayesbran
expect_rc 0 "Bayesian lengths of the whole alignment"
for partitions in -q -Q; do
  run "$MORVANE" -s short.phy "$partitions" jc.nex -te short.treefile -blfix -nt 1 -pre "parts$partitions" -bayesbran
  expect_rc 0 "Bayesian lengths with $partitions"
  cmp -s whole.batree "parts$partitions.batree" ||
    fail "$partitions: Bayesian lengths $(cat "parts$partitions.batree"), whole alignment $(cat whole.batree)"
done

# Least-squares lengths of a partitioned tree come from each partition's own distances: with
# one partition holding every site they are those of the whole alignment, and so is their score
printf '#nexus\nbegin sets;\n  charset all = 1-120;\n  charpartition jc = JC:all;\nend;\n' > one.nex
run "$MORVANE" -s short.phy -m JC -te short.treefile -nt 1 -pre lswhole -lsbran
expect_rc 0 "least-squares lengths of the whole alignment"
whole_ls=$(sed -n 's/^Logl of tree with LS branch lengths: \([-0-9.]*\)$/\1/p' <<<"$OUT")
for partitions in -q -p -Q; do
  run "$MORVANE" -s short.phy -m JC "$partitions" one.nex -te short.treefile -nt 1 -pre "ls$partitions" -lsbran
  expect_rc 0 "least-squares lengths with $partitions"
  printed=$(sed -n 's/^Logl of tree with LS branch lengths: \([-0-9.]*\)$/\1/p' <<<"$OUT")
  [ "$printed" = "$whole_ls" ] || fail "$partitions: LS lengths score $printed, the whole alignment's $whole_ls"
  cmp -s lswhole.lstree "ls$partitions.lstree" ||
    fail "$partitions: LS lengths $(cat "ls$partitions.lstree"), whole alignment $(cat lswhole.lstree)"
done

# under a non-reversible model the tree is rooted at a leaf that stands for no sequence: its
# branch keeps its length 0, every other one is a count of changed sites over the 120 sites
run "$MORVANE" -s short.phy -m UNREST -te short.treefile -nt 1 -pre nonrev -bayesbran
expect_rc 0 "Bayesian lengths under UNREST"
python3 - nonrev.batree <<'PY' || fail "UNREST Bayesian lengths: $(cat nonrev.batree)"
import re, sys
text = open(sys.argv[1]).read().strip()
assert text.endswith("):0.0000000000;"), text
lengths = [float(x) for x in re.findall(r":([0-9.]+)", text)[:-1]]
assert len(lengths) == 8 and any(l > 0.01 for l in lengths), lengths
assert all(abs(l * 120 - round(l * 120)) < 1e-7 or l < 1e-5 for l in lengths), lengths
PY

cat >five.phy <<'ALN'
5 30
A  ACGTACGTTAGCAAAACCGTTGACGTAGGA
B  ACGTACGATAGCAAAACCGTTGACGTTGGA
C  ACCTACGATAGCAAAACGGTAGACCTAGGA
D  ACGTTCGATCGCAAAACGGTAGTCGTAGCA
E  ACGTTCGATCGCAAAACGGTAGTCGAAGCA
ALN
echo "((A:0.1,B:0.2):0.05,C:0.3,(D:0.15,E:0.25):0.12);" >five.tre

run "$MORVANE" -s five.phy -te five.tre -blfix -m JC+I+G4 -eai -nt 1 -pre grid
expect_rc 0 "-eai"
expect_out "EVALUATING 99000 COMBINATIONS OF "
[ "$(wc -l <grid.ai_results | tr -d ' ')" -eq 99001 ] || fail "grid.ai_results has not 99000 pairs"
[ "$(head -1 grid.ai_results)" = "alpha p_invar logl tree_len" ] || fail "grid header"
[ "$(sed -n 2p grid.ai_results | cut -d' ' -f1,2)" = "0.0100 0.0100" ] || fail "grid starts elsewhere"
[ "$(tail -1 grid.ai_results | cut -d' ' -f1,2)" = "10.0000 0.9900" ] || fail "grid ends elsewhere"
expect_no_file grid.treefile
expect_no_file grid.morvane

run "$MORVANE" -s five.phy -te five.tre -blfix -m JC+I+G4 -fixai no_such_pairs -nt 1 -pre missing
expect_rc 2 "-fixai with a missing file"
expect_err "Could not find file: no_such_pairs"

# pairs out of range and a file without a pair: refused before anything is evaluated
printf '0.5 0.2\n0.5 1.5\n' > p_over.txt
printf '0.5 0.2\n-1 0.2\n' > p_alpha.txt
printf 'alpha p_invar\n' > p_none.txt
for spec in "p_over.txt|p_invar must be in [0,1): 1.5 in pair 2 of p_over.txt" \
            "p_alpha.txt|Gamma shape (alpha) -1 in pair 2 of p_alpha.txt is not positive" \
            "p_none.txt|p_none.txt holds no pair of Gamma shape (alpha) and proportion of invariable sites"; do
  file=${spec%%|*}
  run "$MORVANE" -s five.phy -te five.tre -blfix -m JC+I+G4 -fixai "$file" -nt 1 -pre "bad_$file"
  expect_rc 2 "-fixai $file"
  grep -qxF "ERROR: ${spec#*|}" <<<"$ERR" || fail "-fixai $file: stderr lacks the line 'ERROR: ${spec#*|}': $ERR"
  expect_no_file "bad_${file}_$file.results"
done

# a model without +I+G ignores the diagnostics and runs the ordinary reconstruction
run "$MORVANE" -s five.phy -te five.tre -m JC+G4 -eai -nt 1 -pre ordinary
expect_rc 0 "-eai without +I+G"
expect_file ordinary.treefile
expect_no_file ordinary.ai_results
finish
