# A model per partition and partition merging on the -Q road: the selection table and the
# scheme scores recomputed from the stored fits in .model.gz, a rerun that fits nothing, the
# groups of partitions simulated from two different processes found by greedy and by fast
# relaxed merging, the best-scheme files read back as partition files, and two threads.
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/mb_finch.phy" finch.phy

# stored STRUCT KEY FILE: the value of KEY inside the struct STRUCT of a model checkpoint
stored() {
  zcat "$3" | awk -v s="$1" -v k="$2" '
    /^[^ ]/ { cur = substr($0, 1, length($0) - 1); next }
    cur == s { line = substr($0, 2); if (index(line, k ": ") == 1) print substr(line, length(k) + 3) }'
}
# scheme_bic CHECKPOINT SITES SUBSET...: BIC of the subsets' stored best fits
scheme_bic() {
  local file=$1 sites=$2 lnl=0 df=0 model entry
  shift 2
  for subset in "$@"; do
    model=$(stored "$subset" best_model_BIC "$file")
    entry=$(stored "$subset" "$model" "$file")
    [ -n "$entry" ] || { fail "no stored fit of $subset ($model)"; return; }
    lnl=$(awk -v a="$lnl" -v b="${entry%% *}" 'BEGIN { printf "%.10f", a + b }')
    df=$((df + $(awk '{ print $2 }' <<<"$entry")))
  done
  awk -v l="$lnl" -v d="$df" -v n="$sites" 'BEGIN { printf "%.6f", -2 * l + d * log(n) }'
}
# close A B: A and B agree to 1e-5 relative (the console prints six significant digits)
close() { awk -v a="$1" -v b="$2" 'BEGIN { d = (a - b) / b; exit !(d < 1e-5 && d > -1e-5) }'; }
# the final subsets named in the report's best-fit line
final_subsets() { sed -n 's/^Best-fit model according to BIC: //p' "$1.morvane" | tr ',' '\n' | sed 's/^[^:]*://'; }

# six finch loci without models: each partition gets its own
{ echo "#nexus"; echo "begin sets;"
  awk -F'[ ,=]+' 'NR <= 6 { print "  charset " $2 " = " $3 ";" }' "$MORVANE_TEST_DATA/mb_finch.part"
  echo "end;"; } > six.nex
run "$MORVANE" -s finch.phy -Q six.nex -seed 1 -nt 1 -pre sel
expect_rc 0 "selection per partition"
expect_out "Selecting individual models for 6 charsets using BIC..."
[ "$(grep -cE '^ +[1-6] [A-Za-z0-9+]+ +[0-9.]+ +[0-9.]+ +locus' <<<"$OUT")" -eq 6 ] || fail "not six partition rows"
for suffix in best_scheme.nex best_scheme best_model.nex model.gz; do expect_file "sel.$suffix"; done
expect_in_file sel.morvane "List of best-fit models per partition:"
full=$(sed -n 's/^Full partition model BIC score: \([^ ]*\) .*/\1/p' <<<"$OUT")
mapfile -t subsets < <(final_subsets sel)
[ "${#subsets[@]}" -eq 6 ] || fail "report names ${#subsets[@]} partitions"
close "$full" "$(scheme_bic sel.model.gz 3122 "${subsets[@]}")" ||
  fail "full partition score $full against $(scheme_bic sel.model.gz 3122 "${subsets[@]}") recomputed"
# every chosen model is the one the search fitted afterwards (no frequencies lost on the way)
for subset in "${subsets[@]}"; do
  model=$(stored "$subset" best_model_BIC sel.model.gz)
  df=$(stored "$subset" "$model" sel.model.gz | awk '{ print $2 }')
  grep -qE "^Partition $subset / Model: .* / df: $df / " sel.log ||
    fail "$subset: chosen $model with $df parameters, searched $(grep "^Partition $subset / " sel.log | tail -1)"
done

# the same locus alone: the search keeps the equal frequencies the chosen model was fitted with
awk 'NR == 1 { print $1, 618; next } { print $1, substr($2, 2505, 618) }' finch.phy > locus122.phy
run "$MORVANE" -s locus122.phy -seed 1 -nt 1 -pre alone
expect_rc 0 "one locus without -m"
chosen=$(sed -n 's/^Best-fit model: \(.*\) chosen according to BIC$/\1/p' <<<"$OUT")
chosen_df=$(zcat alone.model.gz | awk -v m="$chosen" '$1 == m ":" { print $3 }')
expect_in_file alone.morvane "Number of free parameters (#branches + #model parameters): $chosen_df"

# a rerun restores every fit and the same choice
rm sel.ckp.gz
cp sel.best_model.nex first.best_model.nex
run "$MORVANE" -s finch.phy -Q six.nex -seed 1 -nt 1 -pre sel -v
expect_rc 0 "resumed selection"
expect_out "NOTE: Restoring information from model checkpoint file sel.model.gz"
grep -q "Optimizing model" <<<"$OUT" && fail "the rerun fitted models again"
cmp -s first.best_model.nex sel.best_model.nex || fail "the rerun chose other models"

# two processes, two pairs of partitions: JC on a short tree, HKY with Gamma on a long one
two_process_partitions
[ -s two.phy ] || fail "no simulated partitions"
for algorithm in greedy rclusterf; do
  run "$MORVANE" -s two.phy -Q two.nex --merge $algorithm -seed 1 -nt 1 -pre $algorithm
  expect_rc 0 "--merge $algorithm"
  mapfile -t subsets < <(final_subsets $algorithm)
  [ "$(printf '%s\n' "${subsets[@]}" | sort | tr '\n' ' ')" = "p1+p2 p3+p4 " ] ||
    fail "$algorithm ends in ${subsets[*]}"
  best=$(sed -n 's/^Best partition model BIC score: \([^ ]*\) .*/\1/p' <<<"$OUT")
  close "$best" "$(scheme_bic $algorithm.model.gz 2000 "${subsets[@]}")" ||
    fail "$algorithm: best score $best against $(scheme_bic $algorithm.model.gz 2000 "${subsets[@]}") recomputed"
  # the last merge's score is the scheme of the stored merged fits with the unmerged rest
  expect_out "Agglomerative model selection: ((p1,p2)"
done
# k-means clusters by tree length; without a second selection (--merge-model all) the final
# score is that of the clusters' own fits
for merge_model in 1 all; do
  run "$MORVANE" -s two.phy -Q two.nex --merge kmeans --merge-model $merge_model -seed 1 -nt 1 -pre km$merge_model
  expect_rc 0 "--merge kmeans --merge-model $merge_model"
  mapfile -t subsets < <(final_subsets km$merge_model)
  [ "$(printf '%s\n' "${subsets[@]}" | sort | tr '\n' ' ')" = "p1+p2 p3+p4 " ] ||
    fail "k-means ($merge_model) ends in ${subsets[*]}"
  best=$(sed -n 's/^Best partition model BIC score: \([^ ]*\) .*/\1/p' <<<"$OUT")
  close "$best" "$(scheme_bic km$merge_model.model.gz 2000 "${subsets[@]}")" ||
    fail "k-means ($merge_model): best score $best, recomputed $(scheme_bic km$merge_model.model.gz 2000 "${subsets[@]}")"
done
expect_in_file greedy.best_scheme.nex "  charset p1_p2 = 1-500  501-1000;"
expect_in_file greedy.best_scheme "p3_p4 = 1001-1500, 1501-2000"

# both scheme files read back give the merged partitions; with the chosen models the fits of
# the final tree are those of the merging run (to 1e-3, plus the rounding of two printed
# three-decimal values)
lnl_of() { grep -F "Partition $2 / " "$1.log" | tail -1 | sed 's/.*LogL: //'; }
run "$MORVANE" -s two.phy -Q greedy.best_scheme.nex -te greedy.treefile -seed 1 -nt 1 -pre back
expect_rc 0 "-Q with the best scheme"
for name in p1_p2 p3_p4; do
  awk -v a="$(lnl_of greedy "${name/_/+}")" -v b="$(lnl_of back $name)" 'BEGIN { d = a - b; exit !(d < 2e-3 && d > -2e-3) }' ||
    fail "$name: $(lnl_of greedy "${name/_/+}") in the merging run, $(lnl_of back $name) read back"
done
run "$MORVANE" -s two.phy -Q greedy.best_scheme -m HKY+F -te greedy.treefile -seed 1 -nt 1 -pre raxml
expect_rc 0 "-Q with the RAxML-style best scheme"
expect_in_file raxml.morvane "Input data: 8 taxa with 2 partitions and 2000 total sites"
grep -qE "p1_p2$" raxml.morvane && grep -qE "p3_p4$" raxml.morvane || fail "RAxML-style scheme lost its names"

# partitions from their own files, merged across files: the NEXUS scheme names each file's set
# and groups them, reads back as the merged partitions with the same fits, and no RAxML form
mkdir dir
for i in 1 2 3 4; do
  awk -v s=$(( (i - 1) * 500 + 1 )) 'NR == 1 { print 8, 500; next } { print $1, substr($2, s, 500) }' two.phy > dir/g$i.phy
done
run "$MORVANE" -Q dir --merge greedy -seed 1 -nt 1 -pre files
expect_rc 0 "--merge greedy over files"
expect_out "NOTE: Partitions come from their own files, so only files.best_scheme.nex was written"
expect_no_file files.best_scheme
expect_in_file files.best_scheme.nex "  charset g1.phy = dir/g1.phy: ;"
expect_in_file files.best_scheme.nex ": g1.phy g2.phy,"
for scheme in best_scheme.nex best_model.nex; do
  run "$MORVANE" -Q files.$scheme -te files.treefile -seed 1 -nt 1 -pre back_$scheme
  expect_rc 0 "-Q with files.$scheme"
  for name in g1.phy+g2.phy g3.phy+g4.phy; do
    awk -v a="$(lnl_of files $name)" -v b="$(lnl_of back_$scheme $name)" 'BEGIN { d = a - b; exit !(d < 2e-3 && d > -2e-3) }' ||
      fail "$name: $(lnl_of files $name) merged, $(lnl_of back_$scheme $name) read back from $scheme"
  done
done

# two threads: the same scheme
run "$MORVANE" -s two.phy -Q two.nex --merge greedy -seed 1 -nt "$(threads_at_most 2)" -pre t2
expect_rc 0 "--merge greedy at two threads"
cmp -s greedy.best_scheme.nex t2.best_scheme.nex || fail "two threads chose another scheme"

# the standard bootstrap after merging: every replicate analyses the merged scheme
run "$MORVANE" -s two.phy -Q two.nex --merge greedy -b 2 -seed 1 -nt 1 -pre boot
expect_rc 0 "--merge greedy -b 2"
[ "$(grep -c ';' boot.boottrees 2>/dev/null)" = 2 ] || fail "boot.boottrees: $(cat boot.boottrees 2>/dev/null)"
expect_file boot.contree
cmp -s greedy.best_scheme.nex boot.best_scheme.nex || fail "-b merged into another scheme"
replicates=$(sed -n '/^===> START BOOTSTRAP REPLICATE NUMBER 1$/,/^===> START ANALYSIS ON THE ORIGINAL ALIGNMENT$/p' <<<"$OUT")
[ "$(grep -c '^Partition p1+p2 / ' <<<"$replicates")" -ge 2 ] || fail "the replicates did not fit the merged p1+p2"
grep -q '^Partition p1 / ' <<<"$replicates" && fail "a replicate fitted the unmerged p1"

# one partition never merges
printf '#nexus\nbegin sets;\n  charset only = 1-2000;\nend;\n' > one.nex
run "$MORVANE" -s two.phy -Q one.nex --merge greedy -seed 1 -nt 1 -pre one
expect_rc 0 "one partition"
grep -q "^Merging " <<<"$OUT" && fail "a single partition was merged"
expect_file one.best_scheme.nex

for bad in "--merge nothing" "-rcluster 101" "-rcluster-max 0"; do
  run "$MORVANE" -s two.phy -Q two.nex $bad -seed 1 -nt 1 -pre bad
  expect_rc 2 "$bad"
  expect_err "ERROR: "
  expect_no_file bad.model.gz
done
finish
