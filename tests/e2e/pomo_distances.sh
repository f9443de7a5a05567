# The maximum-likelihood distances of the start tree over allele counts: a pair of populations
# that differ at a few sites only, one of them polymorphic for two alleles the other population
# lacks, needs the probability of a change across several drift and mutation steps at a short
# distance. That probability is tiny but positive under every model variant and thread count:
# each search ends with a finite distance matrix and a score.
source "$MORVANE_E2E_LIB"

cat > C.cf <<'CF'
COUNTSFILE NPOP 3 NSITES 24
CHROM POS pop1 pop2 pop3
1 1 0,0,0,2 0,0,0,2 0,0,0,2
1 2 0,2,0,0 0,2,0,0 0,2,0,0
1 3 2,0,0,0 2,0,0,0 2,0,0,0
1 4 2,0,0,0 2,0,0,0 2,0,0,0
1 5 2,0,0,0 2,0,0,0 2,0,0,0
1 6 0,0,0,2 0,0,0,2 0,0,0,2
1 7 0,1,0,1 0,2,0,0 0,2,0,0
1 8 0,1,0,1 0,2,0,0 0,1,0,1
1 9 0,0,0,2 0,0,0,2 0,0,0,2
1 10 1,1,0,0 0,2,0,0 1,0,0,1
1 11 2,0,0,0 2,0,0,0 2,0,0,0
1 12 0,2,0,0 0,2,0,0 0,2,0,0
1 13 1,1,0,0 2,0,0,0 2,0,0,0
1 14 0,0,2,0 0,0,2,0 0,0,2,0
1 15 0,0,2,0 0,0,2,0 0,0,2,0
1 16 1,1,0,0 1,1,0,0 0,2,0,0
1 17 0,1,0,1 0,2,0,0 0,1,0,1
1 18 0,0,0,2 0,0,0,2 0,0,0,2
1 19 2,0,0,0 2,0,0,0 2,0,0,0
1 20 0,0,0,2 0,0,0,2 0,0,0,2
1 21 0,0,0,2 0,0,0,2 0,0,0,2
1 22 0,1,0,1 0,2,0,0 0,1,0,1
1 23 0,2,0,0 0,2,0,0 0,0,0,2
1 24 0,0,0,2 0,0,0,2 0,0,0,2
CF

k=0
for options in "-m JC+P -nt 1" "-m JC+P -nt $(threads_at_most 2)" "-m HKY+P+G4 -nt 1"; do
  k=$((k + 1))
  # shellcheck disable=SC2086
  run "$MORVANE" -s C.cf $options -seed 1 -pre "r$k"
  expect_rc 0 "$options"
  expect_out "BEST SCORE FOUND : "
  expect_file "r$k.mldist"
  # Three rows of three distances, all finite, zero on the diagonal only.
  python3 - "r$k.mldist" <<'PY' || fail "$options: distance matrix r$k.mldist is not sound"
import math, sys
rows = [l.split() for l in open(sys.argv[1]).read().split("\n")[1:] if l.strip()]
assert len(rows) == 3, rows
for i, r in enumerate(rows):
    d = [float(x) for x in r[1:]]
    assert len(d) == 3 and all(math.isfinite(x) for x in d), r
    assert all((x == 0) == (i == j) for j, x in enumerate(d)), r
PY
done
finish
