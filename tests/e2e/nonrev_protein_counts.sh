# Non-reversible models beyond DNA end to end: a protein search under NONREV (given rates:
# fitting its 379 would take minutes) and an allele-count search under UNREST+P (a population
# of three: 16 states instead of 52) write a rooted tree and report the model.
source "$MORVANE_E2E_LIB"


cp "$MORVANE_TEST_DATA/puzzle_globin.phy" G.phy
rates=$(python3 -c "
import random; random.seed(2); print(','.join('%.3f' % random.uniform(0.2, 3) for _ in range(379)))")
run "$MORVANE" -s G.phy -m "NONREV{$rates}" -seed 1 -nt 1 -pre protein
expect_rc 0 "NONREV search"
expect_out "BEST SCORE FOUND : "
expect_in_file protein.morvane "Model of substitution: NONREV"
[ "$(clades_below_root protein.treefile)" = 2 ] || fail "protein.treefile is not rooted"

# Allele counts of five populations, ten draws per entry, one in five polymorphic.
python3 - <<'PY'
import random
random.seed(3)
npop, sites = 5, 60
with open("C.cf", "w") as f:
    f.write("COUNTSFILE NPOP %d NSITES %d\nCHROM POS %s\n" % (npop, sites, " ".join("pop%d" % i for i in range(npop))))
    for s in range(sites):
        major = random.randrange(4)
        minor = (major + 1 + random.randrange(3)) % 4
        row = []
        for p in range(npop):
            c, k = [0, 0, 0, 0], random.random()
            if k < 0.2:
                a = random.randint(1, 9)
                c[major], c[minor] = a, 10 - a
            elif k < 0.8:
                c[major] = 10
            else:
                c[minor] = 10
            row.append(",".join(map(str, c)))
        f.write("chr %d %s\n" % (s + 1, " ".join(row)))
PY
run "$MORVANE" -s C.cf -m UNREST+P+N3 -seed 1 -nt 1 -pre counts
expect_rc 0 "UNREST+P search"
expect_out "BEST SCORE FOUND : "
expect_in_file counts.morvane "Model of substitution: UNREST+FO+P+N3"
[ "$(clades_below_root counts.treefile)" = 2 ] || fail "counts.treefile is not rooted"

finish
