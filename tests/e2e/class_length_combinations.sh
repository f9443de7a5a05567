# Trees with one branch length per class (+H, -mixlen) and partitions, and the combinations of
# options around them: what has no meaning is refused before any fitting, naming both options;
# (heterotachy candidates of a model selection under any partition model included); the
# least-squares dating of a class-length fit dates the tree of the mean class lengths.
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/followup/tiny.phy" "$MORVANE_TEST_DATA/followup/tiny.part" \
  "$MORVANE_TEST_DATA/followup/tiny.tre" "$MORVANE_TEST_DATA/followup/two.tre" \
  "$MORVANE_TEST_DATA/followup/hetero.part" "$MORVANE_TEST_DATA/followup/tiny.dates" .

# options|words of the ERROR line (comma-separated; each must be there)
n=0
while IFS='|' read -r options words; do
  n=$((n + 1))
  # shellcheck disable=SC2086 # the options are a list of words
  run "$MORVANE" -s tiny.phy $options -nt 1 -seed 1 -pre r$n
  expect_rc 2 "$options"
  line=$(printf "%s\n%s\n" "$ERR" "$OUT" | grep -m1 "^ERROR")
  IFS=, read -ra wanted <<<"$words"
  for w in "${wanted[@]}"; do
    grep -qF -- "$w" <<<"$line" || fail "$options: the refusal lacks '$w': '$line'"
  done
  grep -q "Log-likelihood\|Optimal log-likelihood" <<<"$OUT" && fail "$options: fitted before refusing"
  expect_no_file r$n.treefile
done <<'CASES'
-m GTR+H2 -p tiny.part|+H,-p,such as GTR+H2
-m GTR+H2 -q tiny.part|+H,-q
-m GTR+H2 -Q tiny.part|+H,-Q
-m GTR+H2 -S tiny.part|+H,-S
-m GTR+R2 -mixlen 2 -p tiny.part|-mixlen,-p
-p hetero.part|+H,partition p1,such as GTR+H2
-p tiny.part -m TESTONLY -mset JC -mrate H2|-p cannot be combined with -mrate H2,heterotachy (+H)
-Q tiny.part -m TESTONLY -mset JC -madd HKY+H2|-Q cannot be combined with -madd HKY+H2,heterotachy (+H)
-m GTR+H2 -te tiny.tre -lsbran|-lsbran,+H or -mixlen
-m GTR+R2 -mixlen 2 -te tiny.tre -parsbran|-parsbran,-mixlen
-m GTR+H2 -te tiny.tre -bayesbran|-bayesbran,+H
-m GTR --write-branches|--write-branches,without partitions
-m GTR -p tiny.part --root-test|--root-test,-p
-m JC -S tiny.part -j 2|-j jackknife,-S
-m JC -S tiny.part -te tiny.tre|holds 1 tree,one tree per partition (2 partitions)
-m JC --runs 2 -t tiny.tre --gcf two.tre|--runs and --gcf
CASES

# --write-branches with partitions still writes its table
run "$MORVANE" -s tiny.phy -m GTR -p tiny.part -te tiny.tre --write-branches -nt 1 -pre wb
expect_rc 0 "--write-branches with -p"
expect_file wb.branches.csv

# LSD reads one length per branch: a heterotachy fit is dated on the proportion-weighted mean
# of each branch's class lengths (the class lengths from the tree file, the proportions from
# the checkpoint), and the dated tree is written.
run "$MORVANE" -s tiny.phy -m GTR+H2 -te tiny.tre --dating LSD --date tiny.dates --date-debug -nt 1 -pre h
expect_rc 0 "+H with --dating LSD"
expect_file h.timetree.nwk
expect_file h.timetree.subst
python3 - h <<'EOF' || fail "the dated tree is not the tree of the mean class lengths"
import gzip, re, sys
prefix = sys.argv[1]
props = None
lines = gzip.open(prefix + ".ckp.gz", "rt").read().splitlines()
for i, line in enumerate(lines):
    if line.startswith("RateHeterotachy2:"):
        props = [float(x) for x in lines[i + 1].split(":", 1)[1].split(",")]
assert props and abs(sum(props) - 1) < 1e-12, props

def branches(text):
    """Leaf-set of each branch -> its length text, for a Newick tree with names."""
    found, stack, names = {}, [], []
    i = 0
    while i < len(text):
        ch = text[i]
        if ch == "(":
            stack.append(len(names))
            i += 1
        elif ch in ",;":
            i += 1
        else:
            if ch == ")":
                below = frozenset(names[stack.pop():])
                i += 1
            else:
                m = re.match(r"[A-Za-z_]+", text[i:])
                names.append(m.group(0))
                below = frozenset([m.group(0)])
                i += len(m.group(0))
            m = re.match(r"(\[[^]]*\])?:([0-9.eE+-]+)", text[i:])
            if m:
                found[below] = (m.group(1), float(m.group(2)))
                i += len(m.group(0))
    return found

combined = branches(open(prefix + ".treefile").readline().strip())
subst = branches(open(prefix + ".timetree.subst").read().strip())
taxa = frozenset().union(*combined)
def side(s):
    return s if "Tarsius_syrichta" not in s else taxa - s
mean = {side(s): sum(p * float(x) for p, x in zip(props, c[1:-1].split("/"))) for s, (c, _) in combined.items()}
seen = {}
for s, (comment, length) in subst.items():
    assert comment is None, "class lengths given to the dating"
    seen.setdefault(side(s), 0.0)
    seen[side(s)] += length  # the two root branches of the dating tree make one branch
assert set(seen) == set(mean), (seen, mean)
for s in mean:
    assert abs(seen[s] - mean[s]) <= 1e-9 + 1e-8 * mean[s], (sorted(s), seen[s], mean[s])
EOF
finish
