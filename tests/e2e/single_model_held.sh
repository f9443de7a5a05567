# A mixture of one matrix repeated holds that matrix alone (every class at its values, whatever
# the weights; classes given no frequencies have equal ones, so MIX{GTR,GTR} holds GTR+FQ), and
# heterotachy holds the plain model (every class the same lengths). On the same -te tree each
# ends at least at the single model fitted by itself, alone and as a row of a selection table.
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/mb_primates.phy" primates.phy
cp "$MORVANE_TEST_DATA/primates.tre" primates.tre
cp "$MORVANE_TEST_DATA/paml_mtprim9.phy" mtprim9.phy
cp "$MORVANE_TEST_DATA/mtprim9.tre" mtprim9.tre

# the log-likelihood a run reports for its tree
logl() { sed -n 's/^Log-likelihood of the tree: //p' "$1.morvane" | awk '{ print $1 }'; }
# whether $1 >= $2, up to the report's rounding
at_least() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a != "" && b != "" && a + 0.001 >= b) }'; }

while IFS='|' read -r name data tree held single; do
  [ -z "$name" ] && continue
  for model in "$held" "$single"; do
    run "$MORVANE" -s "$data" -te "$tree" -m "$model" -nt 1 -seed 1 -pre "${name}_${#model}"
    expect_rc 0 "$name: $model"
  done
  held_logl=$(logl "${name}_${#held}")
  single_logl=$(logl "${name}_${#single}")
  at_least "$held_logl" "$single_logl" || fail "$name: $held ends at $held_logl, below $single ($single_logl)"
done <<'CASES'
primates_mix|primates.phy|primates.tre|MIX{GTR,GTR}+G4|GTR+FQ+G4
mtprim9_mix|mtprim9.phy|mtprim9.tre|MIX{GTR,GTR}+G4|GTR+FQ+G4
mtprim9_mix_f|mtprim9.phy|mtprim9.tre|MIX{GTR+F,GTR+F,GTR+F}+I+G4|GTR+F+I+G4
primates_h2|primates.phy|primates.tre|HKY+H2|HKY
mtprim9_h3|mtprim9.phy|mtprim9.tre|HKY+H3|HKY
CASES

# as a row: the mixture row at least the single model alone (on the same tree and epsilon)
run "$MORVANE" -s mtprim9.phy -te mtprim9.tre -m TESTONLY -mset "HKY,MIX{HKY,HKY}" -mfreq FQ -mrate E,G4 \
  --ox-epsilon 0.01 -nt 1 -seed 1 -pre rows
expect_rc 0 "selection with a mixture row"
row=$(sed -n 's/^ *[0-9][0-9]*  MIX{HKY+FQ,HKY+FQ}+G4 *\([0-9.]*\) .*/-\1/p' <<<"$OUT" | head -1)
run "$MORVANE" -s mtprim9.phy -te mtprim9.tre -m HKY+FQ+G4 -me 0.01 -nt 1 -seed 1 -pre alone
expect_rc 0 "HKY+FQ+G4 by itself"
[ -n "$row" ] || fail "no MIX{HKY+FQ,HKY+FQ}+G4 row in: $(tail -c 600 <<<"$OUT")"
at_least "$row" "$(logl alone)" || fail "the mixture row ($row) is below HKY+FQ+G4 alone ($(logl alone))"

# heterotachy as a row: the row is the model alone (the row was once fitted on a tree without
# class lengths, at the plain model's value, 272 below)
run "$MORVANE" -s primates.phy -te primates.tre -m TESTONLY -mset HKY -mrate E,H2 --ox-epsilon 0.01 -nt 1 \
  -seed 1 -pre hrows
expect_rc 0 "selection with a heterotachy row"
hrow=$(sed -n 's/^ *[0-9][0-9]*  HKY+F+H2 *\([0-9.]*\) .*/-\1/p' <<<"$OUT" | head -1)
run "$MORVANE" -s primates.phy -te primates.tre -m HKY+F+H2 -nt 1 -seed 1 -pre halone
expect_rc 0 "HKY+F+H2 by itself"
[ -n "$hrow" ] || fail "no HKY+F+H2 row in: $(tail -c 600 <<<"$OUT")"
awk -v a="$hrow" -v b="$(logl halone)" 'BEGIN { d = a - b; exit !(b != "" && d < 0.01 && d > -0.01) }' ||
  fail "the HKY+F+H2 row ($hrow) is not HKY+F+H2 alone ($(logl halone))"

# Mixtures and heterotachy are fitted from a fixed set of starts, the held models' optima
# among them, whatever the table: a row is the model alone (at the same tolerance) and at
# least every model it holds with fewer classes. The mixture row once started from the best
# row before it (-5798.8 where the model alone ended at GTR+FQ+G4, -5821.9); the +H3 row from
# the +H2 row (0.37 below the model alone); on the finches +I+H2 and +H3 ended below +H2. A
# mixture holds itself with any class taken out, the first as well as the last
# (MIX{K2P,HKY+F}+G4 ended 0.017 below HKY+F+G4).
cp "$MORVANE_TEST_DATA/mb_finch.phy" finch.phy
cp "$MORVANE_TEST_DATA/mb_finch.tre" finch.tre
# the -LnL of a table row, negated
row_of() { awk -v n="$2" '$1 ~ /^[0-9]+$/ && $2 == n { print "-" $3; exit }' <<<"$1"; }
near() { awk -v a="$1" -v b="$2" 'BEGIN { d = a - b; exit !(a != "" && b != "" && d < 0.01 && d > -0.01) }'; }
# (the cases on their own descriptor: a run reading its standard input would take them)
while IFS='|' read -r -u 3 name data tree mset mrate checks; do
  [ -z "$name" ] && continue
  run "$MORVANE" -s "$data" -te "$tree" -m TESTONLY -mset "$mset" -mrate "$mrate" --ox-epsilon 0.01 -nt 1 -seed 1 \
    -pre "$name"
  expect_rc 0 "$name: the table"
  table=$OUT
  for check in $checks; do
    kind=${check%%:*} rest=${check#*:}
    model=${rest%%:*} other=${rest#*:}
    value=$(row_of "$table" "$model")
    [ -n "$value" ] || { fail "$name: no $model row"; continue; }
    if [ "$kind" = alone ]; then
      run "$MORVANE" -s "$data" -te "$tree" -m "$other" -me 0.01 -nt 1 -seed 1 -pre "${name}_alone"
      expect_rc 0 "$name: $other alone"
      near "$value" "$(logl "${name}_alone")" ||
        fail "$name: the $model row ($value) is not $other alone ($(logl "${name}_alone"))"
    else
      held=$(row_of "$table" "$other")
      at_least "$value" "$held" || fail "$name: the $model row ($value) is below the $other row ($held)"
    fi
  done
done 3<<'CASES'
mix_rows|primates.phy|primates.tre|GTR,MIX{GTR,GTR}|G4|alone:MIX{GTR+FQ,GTR+FQ}+G4:MIX{GTR,GTR}+G4 holds:MIX{GTR+FQ,GTR+FQ}+G4:SYM+G4
h_rows|primates.phy|primates.tre|HKY|E,H2,H3|alone:HKY+F+H3:HKY+F+H3 holds:HKY+F+H3:HKY+F+H2
finch_rows|finch.phy|finch.tre|HKY|E,H2,H3,I+H2|holds:HKY+F+H3:HKY+F+H2 holds:HKY+F+I+H2:HKY+F+H2 holds:HKY+F+H2:HKY+F
first_class_out|primates.phy|primates.tre|K2P,HKY,MIX{K2P,HKY}|G4|holds:MIX{K2P,HKY+F}+G4:HKY+F+G4 holds:MIX{K2P,HKY+F}+G4:K2P+G4
CASES
finish
