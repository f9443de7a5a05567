# A heterotachy model (+Hk) started from a tree written with another number of class lengths:
# a branch keeps the lengths of the classes it was read with, drops those past the model's
# classes, and each missing class starts from one common multiple of the mean of the lengths
# read. -blfix shows the start as it is; without it the fit runs from there.
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/paml_brown.phy" B.phy
printf '(Human[0.01/0.05/0.2]:0.08,Chimpanzee[0.02/0.06/0.15]:0.07,(Gorilla[0.03/0.04/0.16]:0.07,(Orangutan[0.1/0.3/0.6]:0.3,Gibbon[0.2/0.4/0.8]:0.45)[0.05/0.1/0.2]:0.1)[0.01/0.03/0.05]:0.03);\n' >t3.nwk
# the same tree with two class lengths, and with single lengths
sed -E 's|\[([0-9.]+)/([0-9.]+)/[0-9.]+\]|[\1/\2]|g' t3.nwk >t2.nwk
sed -E 's|\[[0-9./]+\]||g' t3.nwk >t1.nwk

# class lengths of every branch of the first tree of a file, one branch a line, in the order
# written (taxa sorted the same way in every file)
class_lengths() { head -1 "$1" | grep -oE '\[[0-9./]+\]' | tr -d '[]'; }

# model, tree file: the tree file holds one tree per class after the combined one, and every
# branch of the combined tree carries one length per class
for spec in "H2 t3" "H3 t2" "H4 t3" "H2 t1" "H3 t3"; do
  set -- $spec
  k=${1#H}
  run "$MORVANE" -s B.phy -m "HKY+$1" -te "$2.nwk" -nt 1 -pre "fit$1$2"
  expect_rc 0 "HKY+$1 from $2.nwk"
  [ "$(grep -c ';' "fit$1$2.treefile")" -eq $((k + 1)) ] || fail "HKY+$1 from $2.nwk: $(grep -c ';' "fit$1$2.treefile") trees written"
  bad=$(class_lengths "fit$1$2.treefile" | awk -F/ -v k="$k" 'NF != k' | head -1)
  [ -z "$bad" ] || fail "HKY+$1 from $2.nwk: a branch with lengths $bad"
  # the fit ends at least at its start
  run "$MORVANE" -s B.phy -m "HKY+$1" -te "$2.nwk" -blfix -nt 1 -pre "fix$1$2"
  expect_rc 0 "HKY+$1 from $2.nwk -blfix"
  fitted=$(sed -n 's/^Log-likelihood of the tree: \([-0-9.]*\).*/\1/p' "fit$1$2.morvane")
  fixed=$(sed -n 's/^Log-likelihood of the tree: \([-0-9.]*\).*/\1/p' "fix$1$2.morvane")
  awk -v a="$fitted" -v b="$fixed" 'BEGIN { exit !(a != "" && b != "" && a >= b - 1e-3) }' ||
    fail "HKY+$1 from $2.nwk: the fit ends at $fitted, below its start $fixed"
done

# the lengths read stay for the classes they cover (the model's first classes)
for spec in "H2 t3" "H3 t2" "H4 t3" "H3 t3"; do
  set -- $spec
  k=${1#H}
  read_k=$(class_lengths "$2.nwk" | head -1 | awk -F/ '{ print NF }')
  keep=$((k < read_k ? k : read_k))
  paste -d' ' <(class_lengths "$2.nwk") <(class_lengths "fix$1$2.treefile") |
    awk -v keep="$keep" '{ n = split($1, r, "/"); split($2, w, "/")
      for (c = 1; c <= keep; c++) if (r[c] - w[c] > 1e-9 || w[c] - r[c] > 1e-9) { print; exit 1 } }' ||
    fail "HKY+$1 from $2.nwk -blfix: the classes read changed"
  [ "$k" -le "$read_k" ] && continue
  # each filled class: one multiple of the branch's mean read length, the same on every branch
  paste -d' ' <(class_lengths "$2.nwk") <(class_lengths "fix$1$2.treefile") |
    awk -v keep="$keep" -v k="$k" '{ n = split($1, r, "/"); split($2, w, "/"); m = 0
      for (c = 1; c <= n; c++) m += r[c] / n
      for (c = keep + 1; c <= k; c++) { q = w[c] / m; if (NR == 1) first[c] = q
        else if (q - first[c] > 1e-6 * first[c] || first[c] - q > 1e-6 * first[c]) { print; exit 1 } } }' ||
    fail "HKY+$1 from $2.nwk -blfix: the filled classes are not one multiple of the mean read"
done
finish
