# Matched-pair symmetry tests: the table's columns by mode and with permutations, permutation
# p-values of at least 1/N and the permuted rows, the same files at 1 and 8 threads, removal of
# partitions with the kept ones written so that they read back, and the refusals.
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/mb_finch.phy" finch.phy
cp "$MORVANE_TEST_DATA/mb_finch.part" finch.part
cp "$MORVANE_TEST_DATA/mb_primates.phy" primates.phy
header() { grep -v '^#' "$1" | head -1; }
rows() { grep -v '^#' "$1" | tail -n +2; }

run "$MORVANE" -s finch.phy -p finch.part --symtest-only -pre plain -seed 1
expect_rc 0 "--symtest-only"
expect_out "Performing matched-pair tests of symmetry... 100%"
expect_out "SymTest results written to plain.symtest.csv"
[ "$(header plain.symtest.csv)" = "Name,SymSig,SymNon,SymPval,MarSig,MarNon,MarPval,IntSig,IntNon,IntPval" ] ||
  fail "default header: $(header plain.symtest.csv)"
[ "$(rows plain.symtest.csv | cut -d, -f1 | tr '\n' ' ')" = "$(cut -d= -f1 finch.part | sed 's/DNA, //' | tr -d ' ' | tr '\n' ' ' | sed 's/ / /g')" ] ||
  fail "rows are not the partitions in order"
expect_no_file plain.treefile

run "$MORVANE" -s finch.phy -p finch.part --symtest-only --bisymtest -pre bi -seed 1
expect_rc 0 "--bisymtest"
header bi.symtest.csv | grep -q "^Name,SymSig,SymNon,SymBi,MarSig,MarNon,MarBi,IntSig,IntNon,IntBi$" || fail "binomial header"
# a partition without a significant pair has binomial p-value 1
rows bi.symtest.csv | awk -F, '$2 == 0 && $4 != 1 { bad = 1 } END { exit bad }' || fail "binomial p-value not 1"

for threads in 1 8; do
  run "$MORVANE" -s finch.phy -p finch.part --symtest-perm 10 --symstat --symtest-only -nt "$(threads_at_most $threads)" -pre perm$threads -seed 7
  expect_rc 0 "--symtest-perm at $threads threads"
done
expect_out " 10% 20% 30% 40% 50% 60% 70% 80% 90% 100%"
# the third line names the file itself
cmp -s <(sed 3d perm1.symtest.csv) <(sed 3d perm8.symtest.csv) || fail "permutation results depend on the thread count"
cmp -s <(sed 3d perm1.symstat.csv) <(sed 3d perm8.symstat.csv) || fail "pair statistics depend on the thread count"
[ "$(header perm1.symtest.csv)" = "Name,SymSig,SymNon,SymPval,SymMax,SymPerm,MarSig,MarNon,MarPval,MarMax,MarPerm,IntSig,IntNon,IntPval,IntMax,IntPerm" ] ||
  fail "permutation header: $(header perm1.symtest.csv)"
[ "$(rows perm1.symtest.csv | wc -l)" -eq $((30 * 10)) ] || fail "not 30 partition rows and 9 x 30 permuted rows"
rows perm1.symtest.csv | head -30 | awk -F, '{ for (c = 6; c <= 16; c += 5) if ($c < 0.1 || $c > 1) bad = 1 } END { exit bad }' ||
  fail "a permutation p-value is outside [1/10, 1]"
rows perm1.symtest.csv | tail -n +31 | awk -F, '$1 !~ /^[0-9]+$/ || $6 != -1 || $11 != -1 || $16 != -1 { bad = 1 } END { exit bad }' ||
  fail "permuted rows are not numbered with permutation p-value -1"
# each permutation p-value is the share of data sets whose largest statistic reaches the
# input's (a printed tie may lie either side of it in the last bits)
rows perm1.symtest.csv | awk -F, '
  NR <= 30 { for (c = 5; c <= 15; c += 5) { input[NR - 1, c] = $c; perm[NR - 1, c] = $(c + 1) } next }
  { for (c = 5; c <= 15; c += 5) { if ($c > input[$1, c]) above[$1, c]++; else if ($c == input[$1, c]) tied[$1, c]++ } }
  END {
    for (p = 0; p < 30; p++) for (c = 5; c <= 15; c += 5) {
      low = (1 + above[p, c]) / 10; high = (1 + above[p, c] + tied[p, c]) / 10
      if (perm[p, c] < low - 1e-9 || perm[p, c] > high + 1e-9) {
        print "partition " p " column " c ": " perm[p, c] " outside " low ".." high; bad = 1
      }
    }
    exit bad
  }' || fail "permutation p-values do not count the permuted maxima"
grep -q "^ID,Seq1,Seq2,Sym,SymChi,Mar,MarChi,Int,IntChi$" perm1.symstat.csv || fail "statistics header"
run "$MORVANE" -s finch.phy -p finch.part --symstat --symtest-only -pre once -seed 7
[ "$(grep -vc '^[#I]' perm1.symstat.csv)" -eq $((10 * $(grep -vc '^[#I]' once.symstat.csv))) ] ||
  fail "not one statistics row per pair and data set"

# removal: the partitions kept are written and read back as those partitions
run "$MORVANE" -s finch.phy -p finch.part --symtest-remove-bad --symtest-pval 0.3 --symtest-only -pre bad -seed 1
expect_rc 0 "--symtest-remove-bad"
expect_out "Removing "
expect_file bad.good.phy
expect_file bad.good.nex
kept=$(rows bad.symtest.csv | awk -F, '$4 >= 0.3 { print $1 }' | tr '\n' ' ')
run "$MORVANE" -s bad.good.phy -p bad.good.nex --symtest-only -pre again -seed 1
expect_rc 0 "reading the kept partitions"
[ "$(rows again.symtest.csv | cut -d, -f1 | tr '\n' ' ')" = "$kept" ] || fail "kept partitions read back differ"
run "$MORVANE" -s finch.phy -p finch.part --symtest-remove-good --symtest-pval 0.3 --symtest-only -pre good -af nexus -seed 1
expect_rc 0 "--symtest-remove-good to NEXUS"
expect_file good.bad.nex
expect_no_file good.bad.phy

run "$MORVANE" -s finch.phy -p finch.part --symtest-remove-good --symtest-pval 0.000001 --symtest-only -pre all -seed 1
expect_rc 2 "removing every partition"
expect_err "Can't remove all partitions"

# unpartitioned data: the tests run, nothing is removed, the analysis goes on
run "$MORVANE" -s primates.phy --symtest-remove-bad -m JC -te "$MORVANE_TEST_DATA/primates.tre" -pre single -seed 1
expect_rc 0 "--symtest-remove-bad without partitions"
[ "$(rows single.symtest.csv | wc -l)" -eq 1 ] || fail "unpartitioned data give one row"
expect_no_file single.good.phy
expect_no_file single.good.nex
expect_file single.treefile

run "$MORVANE" -s finch.phy --symtest-pval 1.5
expect_rc 2 "--symtest-pval 1.5"
expect_err "--symtest-pval must be between 0 and 1"
finish
