# A user's distance matrix (-d / -dist): read and checked whatever the start tree, the distance
# start tree built from it, no likelihood distances written or listed, and a malformed matrix
# refused before any model work.
source "$MORVANE_E2E_LIB"
awk 'NR == 1 { print "6 200"; next } NR <= 7 { print $1, substr($2, 1, 200) }' \
  "$MORVANE_TEST_DATA/mb_primates.phy" > six.phy

# The path lengths of an unrooted tree of three cherries, which no distance of the data
# would give: (Tarsius,Pan), (Lemur,Gorilla), (Homo,Pongo). A matrix of path lengths of a tree
# is additive, and the distance tree of an additive matrix is that tree, lengths included.
python3 - > user.dist <<'EOF'
leaf = {"Tarsius_syrichta": (0.10, 0.05, 0), "Pan": (0.20, 0.05, 0), "Lemur_catta": (0.15, 0.07, 1),
        "Gorilla": (0.12, 0.07, 1), "Homo_sapiens": (0.09, 0.03, 2), "Pongo": (0.08, 0.03, 2)}
order = ["Pongo", "Gorilla", "Homo_sapiens", "Tarsius_syrichta", "Lemur_catta", "Pan"]
def d(a, b):
    (x, cx, ka), (y, cy, kb) = leaf[a], leaf[b]
    return 0.0 if a == b else x + y if ka == kb else x + cx + cy + y
print(len(order))
for a in order:
    print(a, " ".join("%.2f" % d(a, b) for b in order))
EOF

# paths_match TREEFILE MATRIX: every leaf-to-leaf path length of the tree equals the matrix
# entry to 1e-6.
paths_match() {
  python3 - "$1" "$2" <<'EOF'
import sys
text, pos, edges = open(sys.argv[1]).read().strip(), 0, {}
def length():
    global pos
    start = pos
    while text[pos] not in ",();":
        pos += 1
    return float(text[start + 1:pos]) if text[start] == ":" else 0.0
def node():
    # a leaf is its name; an inner node the index of its entry in the edge lists
    global pos
    if text[pos] != "(":
        start = pos
        while text[pos] not in ",():;":
            pos += 1
        name = text[start:pos]
        edges.setdefault(name, [])
        return name
    me = len(edges)
    edges[me] = []
    while text[pos] in "(,":
        pos += 1
        child = node()
        d = length()
        edges[me].append((child, d))
        edges[child].append((me, d))
    pos += 1
    return me
node()
rows = [l.split() for l in open(sys.argv[2]).read().splitlines()[1:]]
names = [r[0] for r in rows]
for r in rows:
    found, todo = {r[0]: 0.0}, [r[0]]
    while todo:
        a = todo.pop()
        for b, d in edges[a]:
            if b not in found:
                found[b] = found[a] + d
                todo.append(b)
    for other, value in zip(names, r[1:]):
        if abs(found[other] - float(value)) > 1e-6:
            sys.exit(f"path {r[0]}-{other} is {found[other]}, the matrix says {value}")
EOF
}

# read_once NAME: the run read the user's matrix, and reported it, once
read_once() {
  local reads
  for line in "Reading distance matrix file user.dist ..." "Distance matrix was read from user.dist"; do
    reads=$(grep -cxF "$line" <<<"$OUT")
    [ "$reads" -eq 1 ] || fail "$1: '$line' shown $reads times, expected once"
  done
}

# ---- the distance start tree from the user's matrix
run "$MORVANE" -s six.phy -m JC -t BIONJ -d user.dist -n 0 -nt 1 -seed 1 -pre nj
expect_rc 0 "-t BIONJ -d"
read_once "-t BIONJ -d"
paths_match nj.bionj user.dist || fail "the BIONJ tree is not the tree of the user's matrix"
expect_no_file nj.mldist
expect_out "  BIONJ tree:                    nj.bionj"
grep -qF "Likelihood distances:" <<<"$OUT" && fail "-d: the output list names a likelihood-distance file"
# the same run without the matrix builds its start tree from the data
run "$MORVANE" -s six.phy -m JC -t BIONJ -n 0 -nt 1 -seed 1 -pre data
expect_rc 0 "-t BIONJ"
paths_match data.bionj user.dist 2>/dev/null && fail "the data gave the user's tree: the check shows nothing"
expect_file data.mldist

# ---- the default start tree reads and checks the matrix too; least-squares NNI uses it
run "$MORVANE" -s six.phy -m JC -d user.dist -lsnni -n 1 -nt 1 -seed 1 -pre pars
expect_rc 0 "-d -lsnni"
read_once "-d -lsnni"
expect_no_file pars.mldist

# ---- independent runs read the file once and each starts from its matrix: a run's tree (the
# distance tree, no search) equals that of a single run with the run's seed, which reads the
# file itself; seed of run r is the start seed + 1000 (r - 1)
run "$MORVANE" -s six.phy -m JC -t BIONJ -d user.dist -n 0 --runs 2 -nt 1 -seed 1 -pre runs
expect_rc 0 "-d --runs 2"
read_once "-d --runs 2"
for seed in 1 1001; do
  run "$MORVANE" -s six.phy -m JC -t BIONJ -d user.dist -n 0 -nt 1 -seed $seed -pre "one_$seed"
  expect_rc 0 "-d -seed $seed"
done
[ "$(sed 's/^\[ lh=[^]]* \]//' runs.runtrees 2>/dev/null)" = "$(cat one_1.treefile one_1001.treefile)" ] ||
  fail "the runs' trees differ from the single runs': $(cat runs.runtrees 2>/dev/null)"

# ---- least-squares NNI without a matrix of its own (no -d, no distance start tree) takes the
# likelihood distances under the fitted model instead of failing on a missing matrix
echo "((Pongo,Gorilla),(Homo_sapiens,Pan),(Tarsius_syrichta,Lemur_catta));" > six.tre
while read -r name extra; do
  run "$MORVANE" -s six.phy -m JC -lsnni $extra -n 1 -nt 1 -seed 1 -pre "ls_$name"
  expect_rc 0 "-lsnni $extra"
  expect_file "ls_$name.mldist"
  expect_file "ls_$name.treefile"
done <<'EOF'
djc -djc
usertree -te six.tre
random -t RANDOM
EOF

# ---- malformed matrices end the run with an error before the model is fitted
printf '99999999999\n' > huge.dist
head -4 user.dist > cut.dist
sed -e '2s/0.30/-0.30/' -e '3s/^Gorilla 0.30/Gorilla -0.30/' user.dist > negative.dist
sed -e '4s/ 0.27 / nan /' user.dist > nan.dist
sed -e '5s/^Tarsius_syrichta/Tarsius/' user.dist > name.dist
while read -r file message; do
  run "$MORVANE" -s six.phy -m JC -d "$file" -nt 1 -seed 1 -pre "bad_$file"
  expect_rc 2 "-d $file"
  expect_err "ERROR: $message"
  grep -qF "Estimate model parameters" <<<"$OUT" && fail "-d $file: the model was fitted first"
  expect_no_file "bad_$file.treefile"
done <<'EOF'
huge.dist Distance file has different number of taxa
cut.dist File not found or incorrect input, pls check it again. cut.dist
negative.dist Distance between Gorilla and Pongo is negative
nan.dist File not found or incorrect input, pls check it again. nan.dist
name.dist Could not find taxa name Tarsius_syrichta
EOF

exit "$E2E_FAILURES"
