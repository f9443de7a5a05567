# Likelihood mapping of partitioned data: each quartet is fitted on the partitions holding at
# least three of its sequences, under each partition's own model, so its log-likelihoods are
# the sums of the partitions mapped alone; a partition holding only two of them is left out.
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/mb_primates.phy" full.phy
cp "$MORVANE_TEST_DATA/primates.tre" primates.tre
# fixed models: the partitions alone and together share every model parameter
cat >parts.nex <<'NEX'
#nexus
begin sets;
  charset p1 = 1-450;
  charset p2 = 451-898;
  charpartition mine = JC:p1, HKY{2}+FQ:p2;
end;
NEX
awk 'NR == 1 { print $1, 450; next } { print $1, substr($2, 1, 450) }' full.phy >p1.phy
awk 'NR == 1 { print $1, 448; next } { print $1, substr($2, 451) }' full.phy >p2.phy
# Pan and Gorilla (sequences 4 and 5) without data in the second partition
awk 'NR == 1 { print; next } { s = $2; if ($1 == "Pan" || $1 == "Gorilla") { g = substr(s, 451); gsub(/./, "-", g); s = substr(s, 1, 450) g } print $1, s }' \
  full.phy >gapped.phy
LMAP="-te primates.tre -lmap 80 -wql -seed 5 -nt 1"

run "$MORVANE" -s full.phy -Q parts.nex $LMAP -pre whole
expect_rc 0 "-lmap on partitioned data"
expect_in_file whole.morvane "LIKELIHOOD MAPPING ANALYSIS"
run "$MORVANE" -s gapped.phy -Q parts.nex $LMAP -pre gapped
expect_rc 0 "-lmap on partitioned data with missing sequences"
run "$MORVANE" -s p1.phy -m JC $LMAP -pre alone1
expect_rc 0 "-lmap on the first partition alone"
run "$MORVANE" -s p2.phy -m "HKY{2}+FQ" $LMAP -pre alone2
expect_rc 0 "-lmap on the second partition alone"

for f in whole gapped alone1 alone2; do
  [ "$(tail -n +2 $f.lmap.quartetlh | wc -l)" -eq 80 ] || fail "$f: not 80 quartets"
done
# the same quartets in the same order everywhere; values are printed to six digits and the
# branch fits stop at a tolerance of 0.1 per pass
paste whole.lmap.quartetlh alone1.lmap.quartetlh alone2.lmap.quartetlh | tail -n +2 | awk -F'\t' '
  $1 != $10 || $1 != $19 { bad = 1 }
  { for (k = 2; k <= 4; k++) { d = $k - $(k + 9) - $(k + 18); if (d < 0) d = -d; if (d > 0.05) bad = 1 } }
  END { exit bad }' || fail "a quartet of two partitions is not the sum of the partitions alone"
paste gapped.lmap.quartetlh whole.lmap.quartetlh alone1.lmap.quartetlh | tail -n +2 | awk -F'\t' '
  { split(substr($1, 2, length($1) - 2), id, ","); pan = gor = 0
    for (i = 1; i <= 4; i++) { if (id[i] == 4) pan = 1; if (id[i] == 5) gor = 1 } }
  function off(a, b) { return a - b > 0.05 || b - a > 0.05 }
  pan && gor { both++; for (k = 2; k <= 4; k++) if (off($k, $(k + 18))) bad = 1 }
  !pan && !gor { none++; for (k = 2; k <= 4; k++) if (off($k, $(k + 9))) bad = 1 }
  END { exit bad || both == 0 || none == 0 }' ||
  fail "a partition with two of the four sequences is not left out, or one with all four changed"
finish
