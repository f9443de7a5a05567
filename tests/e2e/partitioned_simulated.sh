# Partitioned analyses of a simulated set of 30 taxa and 5 partitions of 300 sites, each partition
# simulated on the same tree scaled by its own rate (0.5, 1, 1.5, 2, 3), with taxa missing from
# three of them: -p on the true topology recovers the rates; searches with separate lengths
# (-Q), shared lengths (-q, -p) and separate topologies (-S) end with the report, trees over
# each partition's own taxa, partition log-likelihoods that sum to the total, the branch table
# and fitted partition files that score the found tree as the search did; -Q and -p searches
# give the same trees and iteration counts over threads, over partitions or over sites.
source "$MORVANE_E2E_LIB"

# a balanced tree of t1..t30 with lengths between 0.01 and 0.08
awk 'function clade(lo, hi,   mid) {
       if (lo == hi) return "t" lo ":" sprintf("%.3f", 0.02 + 0.01 * (lo % 7))
       mid = int((lo + hi) / 2)
       return "(" clade(lo, mid) "," clade(mid + 1, hi) "):" sprintf("%.3f", 0.01 + 0.005 * ((lo + hi) % 5)) }
     BEGIN { t = clade(1, 30); sub(/:[0-9.]*$/, "", t); print t ";" }' > true.nwk
rates="0.5 1 1.5 2 3"
p=0
for rate in $rates; do
  p=$((p + 1))
  # every length times the partition's rate
  awk -v r="$rate" '{ out = ""
         while (match($0, /:[0-9.]+/)) {
           out = out substr($0, 1, RSTART) sprintf("%.5f", substr($0, RSTART + 1, RLENGTH - 1) * r)
           $0 = substr($0, RSTART + RLENGTH) }
         print out $0 }' true.nwk > t$p.nwk
  "$MORVANE" --kelvar s$p -t t$p.nwk -m "HKY{3}+F{0.3,0.2,0.2,0.3}+G4{0.8}" --length 300 -seed $((10 + p)) >/dev/null 2>&1
  [ -s s$p.phy ] || fail "simulation of partition $p"
done
# t1-t3 lack the second partition, t10-t13 the fourth, t30 the fifth
awk 'function gaps(n,  s) { s = ""; while (n-- > 0) s = s "-"; return s }
     FNR == 1 { f++; next }
     { seq = $2
       if ((f == 2 && $1 ~ /^t[1-3]$/) || (f == 4 && $1 ~ /^t1[0-3]$/) || (f == 5 && $1 == "t30")) seq = gaps(length(seq))
       if (!($1 in all)) order[++n] = $1
       all[$1] = all[$1] seq }
     END { print n, length(all[order[1]]); for (i = 1; i <= n; i++) print order[i], all[order[i]] }' s1.phy s2.phy s3.phy s4.phy s5.phy > sim.phy
printf '#nexus\nbegin sets;\n' > sim.nex
for p in 1 2 3 4 5; do echo "  charset g$p = $((300 * p - 299))-$((300 * p));" >> sim.nex; done
echo "end;" >> sim.nex
taxa_per_partition="30 27 30 26 29"

report_lh() { sed -n 's/^Log-likelihood of the tree: \([-0-9.]*\).*/\1/p' "$1.morvane"; }
best_score() { sed -n 's/^BEST SCORE FOUND : //p' "$1.log"; }
close() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; exit !(a != "" && b != "" && d <= t && d >= -t) }'; }
speeds() { awk '/^  ID  Model +Speed/ { on = 1; next } on && NF == 0 { exit } on { print $3 }' "$1.morvane"; }
# the number of taxa of each tree (one per line) of a file
taxa_counts() { awk -F, '{ print NF }' "$1" | tr '\n' ' ' | sed 's/ $//'; }

# the true topology: the estimated rates are the simulated ones over their site-weighted mean
run "$MORVANE" -s sim.phy -p sim.nex -m HKY+F+G4 -te true.nwk -seed 1 -nt 1 -pre rates
expect_rc 0 "-p on the true topology"
expected=$(awk -v r="$rates" 'BEGIN { n = split(r, a, " "); for (i = 1; i <= n; i++) s += a[i]; for (i = 1; i <= n; i++) print a[i] * n / s }')
paste <(echo "$expected") <(speeds rates) | awk 'NF != 2 || $2 < 0.9 * $1 || $2 > 1.1 * $1 { bad = 1 } END { exit bad || NR != 5 }' ||
  fail "partition rates $(speeds rates | tr '\n' ' ') against the simulated $(echo $expected)"

for mode in Q q p S; do
  branches=--write-branches
  [ $mode = S ] && branches=
  run "$MORVANE" -s sim.phy -$mode sim.nex -m HKY+F+G4 -ninit 2 -nstop 5 -wpl $branches -seed 1 -nt 1 -pre $mode
  expect_rc 0 "-$mode search"
  expect_in_file $mode.morvane "Input data: 30 taxa with 5 partitions and 1500 total sites"
  expect_file $mode.treefile
  # the partition log-likelihoods add up to the tree's
  sum=$(awk 'NR == 2 { for (i = 2; i <= NF; i++) s += $i; printf "%.4f", s }' $mode.partlh)
  close "$sum" "$(report_lh $mode)" 0.01 || fail "-$mode: $mode.partlh sums to $sum, the report gives $(report_lh $mode)"
done
# each partition tree holds exactly the partition's taxa
[ "$(taxa_counts Q.parttrees)" = "$taxa_per_partition" ] || fail "Q.parttrees taxa: $(taxa_counts Q.parttrees)"
[ "$(taxa_counts S.treefile)" = "$taxa_per_partition" ] || fail "S.treefile taxa: $(taxa_counts S.treefile)"
[ "$(grep -c ';' S.parstree)" -eq 5 ] || fail "S.parstree: $(grep -c ';' S.parstree) trees"
grep -q 't2:' <(sed -n 2p S.treefile) && fail "S.treefile: t2 in the tree of the second partition"
for mode in Q q p; do
  [ "$(taxa_counts $mode.treefile)" = 30 ] || fail "$mode.treefile taxa: $(taxa_counts $mode.treefile)"
  # a header and the 57 branches of an unrooted tree of 30 taxa, a column per partition
  [ "$(wc -l < $mode.branches.csv) $(head -1 $mode.branches.csv)" = "58 ID,Taxa,Len,g1,g2,g3,g4,g5" ] ||
    fail "$mode.branches.csv: $(wc -l < $mode.branches.csv) lines, header $(head -1 $mode.branches.csv)"
done
# the fitted partition files score the found trees as the searches did (with -q their tree
# lengths would become fixed rates, another model where taxa are missing)
for mode in Q p; do
  expect_in_file $mode.best_model.nex "  charset g4 = DNA, 901-1200;"
  run "$MORVANE" -s sim.phy -$mode $mode.best_model.nex -te $mode.treefile -seed 1 -nt 1 -pre back$mode
  expect_rc 0 "-$mode with the written partition file"
  close "$(best_score $mode)" "$(best_score back$mode)" 0.05 ||
    fail "-$mode search $(best_score $mode) against its models read back $(best_score back$mode)"
done
# estimated rates fit the rate-scaled data better than rates held at 1
awk -v p="$(best_score p)" -v q="$(best_score q)" 'BEGIN { exit !(p > q + 100) }' ||
  fail "-p $(best_score p) not clearly above -q $(best_score q)"

# the same trees, partition trees and iteration counts over threads: two threads over the
# partitions, and eight over the sites (more threads than partitions)
iterations() { sed -n "s/^Total number of iterations: //p" "$1.log"; }
for mode in Q p; do
  for how in partitions sites; do
    t=$mode$how
    if [ $how = partitions ]; then
      run "$MORVANE" -s sim.phy -$mode sim.nex -m HKY+F+G4 -ninit 2 -nstop 5 -seed 1 -nt "$(threads_at_most 2)" -pre $t
    else
      run "$MORVANE" -s sim.phy -$mode sim.nex -m HKY+F+G4 -ninit 2 -nstop 5 -seed 1 -nt "$(threads_at_most 8)" \
        --parallel-over-sites -pre $t
    fi
    expect_rc 0 "-$mode search over $how"
    cmp -s $mode.treefile $t.treefile || fail "-$mode treefile differs over $how"
    [ $mode = p ] || cmp -s $mode.parttrees $t.parttrees || fail "-$mode parttrees differ over $how"
    [ -n "$(iterations $mode)" ] && [ "$(iterations $mode)" = "$(iterations $t)" ] ||
      fail "-$mode iterations $(iterations $mode) at one thread, $(iterations $t) over $how"
    [ "$(best_score $mode)" = "$(best_score $t)" ] ||
      fail "-$mode best score $(best_score $mode) at one thread, $(best_score $t) over $how"
  done
done

finish
