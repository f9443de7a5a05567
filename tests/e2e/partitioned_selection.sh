# Model selection on every partition type without -m: each partition gets the model with the
# best criterion among its stored fits, and those fits are the partition's own fits alone on the
# same tree, made the way its type fits branch lengths: free (-Q, -S), fixed (-q) or scaled by
# one factor (-p). A scheme that names every model is taken as given; -q drops FreeRate.
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/mb_primates.phy" prim.phy
cp "$MORVANE_TEST_DATA/primates.tre" start.tre
cat start.tre start.tre > both.tre
printf '#nexus\nbegin sets;\n  charset first = 1-400;\n  charset second = 401-898;\nend;\n' > two.nex
printf 'DNA, first = 1-400\nDNA, second = 401-898\n' > two.part
awk 'NR == 1 { print $1, 400; next } { print $1, substr($2, 1, 400) }' prim.phy > first.phy
awk 'NR == 1 { print $1, 498; next } { print $1, substr($2, 401) }' prim.phy > second.phy
SET=(-mset JC,HKY,GTR -mrate E,G --ox-epsilon 0.01 -seed 1 -nt 1)
declare -A SITES=([first]=400 [second]=498)

# stored STRUCT KEY FILE: the value of KEY inside STRUCT of a model checkpoint ("" for the top)
stored() {
  zcat "$3" | awk -v s="$1" -v k="$2" '
    /^[^ ]/ { cur = substr($0, 1, length($0) - 1); if (s == "" && index($0, k ": ") == 1) print substr($0, length(k) + 3); next }
    s != "" && cur == s { line = substr($0, 2); if (index(line, k ": ") == 1) print substr(line, length(k) + 3) }'
}
# best_by_bic STRUCT FILE SITES: the fitted candidate with the smallest BIC, recomputed here
best_by_bic() {
  zcat "$2" | awk -v s="$1" -v n="$3" '
    /^[^ ]/ { cur = substr($0, 1, length($0) - 1); next }
    s == "" || cur != s { next }
    $1 ~ /^(JC|HKY|GTR)[+A-Z0-9]*:$/ && NF == 4 {
      bic = -2 * $2 + $3 * log(n)
      if (best == "" || bic < min) { min = bic; best = substr($1, 1, length($1) - 1) } }
    END { print best }'
}
# part_tree FILE PART: the partition tree of the fast tree, taxon numbers replaced by names
part_tree() {
  stored "$2" "PhyloTree!newick" "$1" | awk -v names="$(awk 'NR > 1 { print $1 }' prim.phy | tr '\n' ' ')" '
    { split(names, a, " "); s = $0; out = ""
      while (match(s, /[(,][0-9]+:/)) { out = out substr(s, 1, RSTART) a[substr(s, RSTART + 1, RLENGTH - 2) + 1] ":"; s = substr(s, RSTART + RLENGTH) }
      print out s }'
}
# close A B TOL: |A - B| <= TOL
close() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; exit !(a != "" && b != "" && d <= t && d >= -t) }'; }
lnl_of() { awk '{ print $1 }' <<<"$1"; }
# searched PREFIX PART: the model the search fitted to PART, without its parameter values
searched() { sed -n "s/^ *\\([^ ]*\\): $2[{,;].*/\\1/p" "$1.best_model.nex" | sed 's/{[^}]*}//g'; }
report_lh() { sed -n 's/^Log-likelihood of the tree: \([-0-9.]*\).*/\1/p' "$1.morvane"; }

for mode in Q S q p; do
  tree=start.tre
  [ $mode = S ] && tree=both.tre
  run "$MORVANE" -s prim.phy -$mode two.nex "${SET[@]}" -te $tree -n 0 -pre $mode
  expect_rc 0 "-$mode without -m"
  expect_out "Selecting individual models for 2 charsets using BIC..."
  selection=$OUT
  for part in first second; do
    chosen=$(stored $part best_model_BIC $mode.model.gz)
    [ -n "$chosen" ] && [ "$chosen" = "$(best_by_bic $part $mode.model.gz ${SITES[$part]})" ] ||
      fail "-$mode $part: chose '$chosen', smallest BIC $(best_by_bic $part $mode.model.gz ${SITES[$part]})"
    grep -qE "^ +[12] ${chosen//+/\\+} +[0-9.]+ +[0-9.]+ +$part$" <<<"$selection" || fail "-$mode: no row '$chosen' for $part"
    [ "$(searched $mode $part)" = "$chosen" ] || [ "$(searched $mode $part)" = "${chosen/+F/+FQ}" ] ||
      fail "-$mode $part: chose $chosen, searched $(searched $mode $part)"
    case $mode in
    Q | S)
      # lengths free: the partition selected alone on the same tree chooses alike
      run "$MORVANE" -s $part.phy -te start.tre -m TESTONLY "${SET[@]}" -pre alone_${mode}_$part
      expect_rc 0 "$part alone"
      alone=$(stored "" best_model_BIC alone_${mode}_$part.model.gz)
      [ "$alone" = "$chosen" ] || fail "-$mode $part: chose $chosen, alone $alone"
      close "$(lnl_of "$(stored $part "$chosen" $mode.model.gz)")" "$(lnl_of "$(stored "" "$chosen" alone_${mode}_$part.model.gz)")" 0.05 ||
        fail "-$mode $part: $chosen fitted $(stored $part "$chosen" $mode.model.gz), alone $(stored "" "$chosen" alone_${mode}_$part.model.gz)"
      ;;
    q | p)
      # shared lengths: each fit keeps (-q) or scales (-p) the partition's lengths of the fast tree
      part_tree $mode.model.gz $part > $mode.$part.nwk
      [ $mode = q ] && keep=-blfix || keep=-blscale
      for model in "$chosen" JC; do
        run "$MORVANE" -s $part.phy -te $mode.$part.nwk $keep -m $model -nt 1 -pre fit_${mode}_$part
        expect_rc 0 "$part alone with $keep -m $model"
        close "$(lnl_of "$(stored $part "$model" $mode.model.gz)")" "$(report_lh fit_${mode}_$part)" 0.05 ||
          fail "-$mode $part: $model fitted $(stored $part "$model" $mode.model.gz), alone $keep $(report_lh fit_${mode}_$part)"
        rm -f fit_${mode}_$part.*
      done
      ;;
    esac
  done
done
# -q and -p count the shared lengths once in the scheme: 21 branches (less one for -p's rates)
# plus each partition's model; -Q and -S count every partition's own branches
scheme_df() { sed -n 's/^Full partition model BIC score: .*df:\([0-9]*\))$/\1/p' "$1.log"; }
for mode in Q S q p; do
  df=0
  for part in first second; do
    df=$((df + $(stored $part "$(stored $part best_model_BIC $mode.model.gz)" $mode.model.gz | awk '{ print $2 }')))
  done
  case $mode in q) df=$((df + 21)) ;; p) df=$((df + 20)) ;; esac
  [ "$(scheme_df $mode)" = "$df" ] || fail "-$mode: scheme df $(scheme_df $mode), partitions and shared lengths $df"
done

# a RAxML-style file names GTR for every partition: no selection without -m, on any type
for mode in Q S q p; do
  tree=start.tre
  [ $mode = S ] && tree=both.tre
  run "$MORVANE" -s prim.phy -$mode two.part -te $tree -n 0 -seed 1 -nt 1 -pre given$mode
  expect_rc 0 "-$mode with every model given"
  grep -q "Selecting individual models" <<<"$OUT" && fail "-$mode selected models for a complete scheme"
  expect_no_file given$mode.model.gz
  [ "$(searched given$mode first)" = GTR+F ] || fail "-$mode: searched $(searched given$mode first)"
done
# ... while TESTONLY selects for it and stops before the search
run "$MORVANE" -s prim.phy -p two.part -m TESTONLY "${SET[@]}" -pre only
expect_rc 0 "-p -m TESTONLY"
expect_out "Selecting individual models for 2 charsets using BIC..."
grep -q "TREE SEARCH COMPLETED" <<<"$OUT" && fail "TESTONLY searched"
# its model checkpoint belongs to -p: a -q run on it stops and leaves the store as it was
rm only.ckp.gz
cp only.model.gz only.model.before
run "$MORVANE" -s prim.phy -q two.part -m TESTONLY "${SET[@]}" -pre only
expect_rc 2 "-q on the model checkpoint of -p"
expect_err "ERROR: Mismatch partition type between checkpoint and partition file command option"
cmp -s only.model.gz only.model.before || fail "the refused run changed the model checkpoint"

# -q fits its candidates on fixed lengths: +I+G candidates keep their category rates at mean 1
run "$MORVANE" -s prim.phy -q two.nex -m TESTONLY -seed 1 -nt 1 -pre qig
expect_rc 0 "-q with the whole candidate set"
for part in first second; do
  zcat qig.model.gz | awk -v s="$part:" '$0 == s { on = 1; next } /^[^ ]/ { on = 0 } on && /^ [A-Z0-9]+[+A-Z0-9]*\+I\+G4: /' |
    grep -q . || fail "-q: no +I+G fit stored for $part"
done

# -q has no FreeRate candidates: OXP becomes TEST
run "$MORVANE" -s prim.phy -q two.nex -m OXP -mset HKY -cmax 3 -te start.tre -n 0 -seed 1 -nt 1 -pre oxp
expect_rc 0 "-q -m OXP"
expect_out "NOTE: Since -q option does not support +R model, model option is changed from OXP to TEST."
zcat oxp.model.gz | grep -q "^ HKY[+A-Z0-9]*+R[0-9]*:" && fail "-q fitted FreeRate candidates"
# ... and so does OX with merging: the merged scheme is tested again on the fixed lengths
run "$MORVANE" -s prim.phy -q two.nex -m OX+MERGE -mset HKY -cmax 3 -te start.tre -seed 1 -nt 1 -pre oxmerge
expect_rc 0 "-q -m OX+MERGE"
expect_out "model option is changed from OX+MERGE to TESTONLY+MERGE."
expect_file oxmerge.best_scheme.nex
zcat oxmerge.model.gz | grep -q "^ HKY[+A-Z0-9]*+R[0-9]*:" && fail "-q merging fitted FreeRate candidates"

# separate topologies never merge
run "$MORVANE" -s prim.phy -S two.nex --merge greedy "${SET[@]}" -te both.tre -n 0 -pre smerge
expect_rc 0 "-S --merge greedy"
grep -q "^Merging " <<<"$OUT" && fail "-S merged partitions"
expect_out "Full partition model BIC score: "
finish
