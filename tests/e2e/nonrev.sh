# Non-reversible models end to end: an UNREST+G4 search writes a rooted tree and resumes to the
# same tree and score after kills; -asr writes a row per inner node and site; FunDi runs, and
# refuses the safe kernels; the rootstrap of the ultrafast and of the standard bootstrap counts
# the root positions of the bootstrap trees.
source "$MORVANE_E2E_LIB"
awk 'NR == 1 { print "6 400"; next } NR <= 7 { print $1, substr($2, 1, 400) }' "$MORVANE_TEST_DATA/mb_primates.phy" >P.phy
COMMON="-s P.phy -m UNREST+G4 -seed 1 -nt 1"

# root_share ML TREES: the percentage of the rooted trees of TREES (one per line) whose root
# splits the taxa as that of the tree in ML.
root_share() {
  python3 - "$@" <<'PY'
import re, sys
def root_split(text):
    text = re.sub(r'\[[^]]*\]', '', text.strip())
    names = set(re.findall(r'[(,]([A-Za-z_][^:,()]*)', text))
    depth = 0
    for i, ch in enumerate(text):
        depth += ch == '('
        depth -= ch == ')'
        if ch == ',' and depth == 1:
            first = frozenset(re.findall(r'[(,]([A-Za-z_][^:,()]*)', text[:i]))
            return frozenset([first, frozenset(names - first)])
ml = root_split(open(sys.argv[1]).read())
trees = [l for l in open(sys.argv[2]) if l.strip()]
print("%g" % (sum(root_split(t) == ml for t in trees) * 100.0 / len(trees)))
PY
}

# A search: rooted tree (two clades below the root), and a kill and resume give the same.
run "$MORVANE" $COMMON -cptime 0 -pre whole
expect_rc 0 "UNREST+G4 search"
expect_file whole.treefile
clades=$(clades_below_root whole.treefile)
[ "$clades" = 2 ] || fail "whole.treefile is not rooted: $clades clades below its root"
score=$(sed -n 's/^BEST SCORE FOUND : //p' <<<"$OUT")
"$MORVANE" $COMMON -cptime 0 -pre killed >killed.console 2>&1 &
pid=$!
sleep 0.4
kill -KILL "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
run "$MORVANE" $COMMON -cptime 0 -pre killed
if [ "$RC" -eq 2 ] && grep -qF "indicates that a previous run successfully finished" <<<"$ERR"; then RC=0; fi
expect_rc 0 "resumed UNREST+G4 search"
cmp -s killed.treefile whole.treefile || fail "the resumed search ends with another tree"
grep -qF "BEST SCORE FOUND : $score" killed.morvane killed.log 2>/dev/null ||
  grep -qF "$score" killed.morvane || fail "the resumed search ends with another score than $score"

# The search's tree given back: the fit from scratch reaches the search's score (several rates
# end on their lower bound, where the fit once stopped 3 units short). 12.12, the same family
# of matrices parametrised otherwise, on the same tree: a rooted tree, and a fit not above
# UNREST's (its rates cannot fall below a fiftieth of the others).
run "$MORVANE" $COMMON -te whole.treefile -pre fixed_unrest
expect_rc 0 "UNREST+G4 on a given tree"
unrest_score=$(sed -n 's/^BEST SCORE FOUND : //p' <<<"$OUT")
awk -v u="$unrest_score" -v s="$score" 'BEGIN { exit !(u != "" && s != "" && u >= s - 0.01) }' ||
  fail "UNREST+G4 on the search's tree fits to $unrest_score, the search to $score"
run "$MORVANE" -s P.phy -m 12.12+G4 -seed 1 -nt 1 -te whole.treefile -pre fixed_lie
expect_rc 0 "12.12+G4 on a given tree"
lie_score=$(sed -n 's/^BEST SCORE FOUND : //p' <<<"$OUT")
[ "$(clades_below_root fixed_lie.treefile)" = 2 ] || fail "fixed_lie.treefile is not rooted"
awk -v u="$unrest_score" -v l="$lie_score" 'BEGIN { exit !(u != "" && l != "" && l <= u + 0.01) }' ||
  fail "12.12+G4 ($lie_score) fits above UNREST+G4 ($unrest_score) on the same tree"

# Marginal ancestral states: five inner nodes of the rooted tree, 400 sites each.
run "$MORVANE" $COMMON -te whole.treefile -asr -pre asr
expect_rc 0 "-asr under UNREST"
rows=$(grep -c '^Node[0-9]' asr.state)
[ "$rows" = 2000 ] || fail "asr.state has $rows rows, expected 5 x 400"

# FunDi, and its refusal of the safe kernels.
run "$MORVANE" -s P.phy -m GTR+G4 -seed 1 -nt 1 -te whole.treefile --fundi Homo_sapiens,Pan,0.3 -pre fundi
expect_rc 0 "--fundi"
expect_out "FunDi log-likelihood"
run "$MORVANE" -s P.phy -m GTR+G4 -seed 1 -nt 1 -te whole.treefile --fundi Homo_sapiens,Pan,0.3 -safe -pre fundisafe
expect_rc 2 "--fundi -safe"
expect_err "--fundi cannot be used with -safe"

# A site-specific model cannot run on these kernels: refused before anything is written.
cp "$MORVANE_TEST_DATA/puzzle_globin.phy" G.phy
awk 'BEGIN { for (i = 1; i <= 128; i++) { printf "%d", i; for (j = 0; j < 20; j++) printf " 0.05"; print "" } }' >G.sitefreq
run "$MORVANE" -s G.phy -m LG -fs G.sitefreq --kernel-nonrev -nt 1 -pre sitefreq
expect_rc 2 "a site-specific model with --kernel-nonrev"
expect_err "Site-specific model is not yet supported for nonreversible models"
expect_no_file sitefreq.treefile

# Rootstrap: the support of the ML tree's root position is the share of bootstrap trees
# rooted there.
check_rootstrap() {
  expect_file "$1.rootstrap.nex"
  local expected stored
  expected=$(root_share "$1.treefile" "$2")
  stored=$(sed -n 's/.*\[&id="0",rootstrap="\([0-9.]*\)"\].*/\1/p' "$1.rootstrap.nex")
  [ -n "$stored" ] && [ "$stored" = "$expected" ] || fail "$1: root rootstrap '$stored', counted $expected"
}
run "$MORVANE" $COMMON -B 1000 -wbt -pre ufboot
expect_rc 0 "-B 1000 under UNREST"
check_rootstrap ufboot ufboot.coravel
run "$MORVANE" $COMMON -b 20 -fast -pre boot
expect_rc 0 "-b 20 under UNREST"
check_rootstrap boot boot.boottrees

finish
