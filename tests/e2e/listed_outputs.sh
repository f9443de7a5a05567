#!/bin/bash
# What a run says at its end: the list of output files names only files that were written,
# the NNI case counts of partitions with linked lengths are printed at -v, and the simulator
# says when it simulates +I without a proportion as none.
source "$MORVANE_E2E_LIB"
rooted_primate_partitions
cp "$MORVANE_TEST_DATA/primates.tre" primates.tre

# listed PREFIX: the files named under "Analysis results written to:" (and the ultrafast
# bootstrap's list) in the run's output, one a line
listed() {
  sed -n '/^Analysis results written to:/,/^$/p;/approximation results written to:/,/^$/p' <<<"$OUT" |
    grep -E '^  .*: ' | awk '{ print $NF }'
}

# name|arguments|files that must be listed|warning
while IFS='|' read -r name arguments wanted warning; do
  [ -z "$name" ] && continue
  # shellcheck disable=SC2086
  run "$MORVANE" -s prim.phy $arguments -nt 1 -seed 1 -pre "$name"
  expect_rc 0 "$name"
  for file in $(listed); do
    compgen -G "$file" >/dev/null || fail "$name: $file is listed but was not written"
  done
  for suffix in $wanted; do
    listed | grep -qxF "$name$suffix" || fail "$name: $name$suffix is not listed: $(listed | tr '\n' ' ')"
  done
  [ -z "$warning" ] || expect_out "WARNING: $warning"
done <<'CASES'
wca|-m HKY -wca||-wca does not work with non-partition model
wpi|-m HKY -wpi||-wpi does not work with non-partition model
wpl|-m HKY -wpl||-wpl does not work with non-partition model
selection_wca|-m TESTONLY -mset HKY,JC -wca||-wca does not work with non-partition model
q_wca|-m HKY -q two.nex -wca -wpl|.conaln .partlh|
s_wca|-m HKY -S two.nex -wca|.conaln|
mlrate|-m HKY+G4 --mlrate|.mlrate|
both_rates|-m HKY+G4 -wsr --mlrate|.rate .mlrate|
site_files|-m HKY+G4 -wsl -wspr -asr -wt -wdt|.sitelh .siteprob .state .treels .ditrees .ditrees_lh|
ufboot|-m HKY -B 1000 -wbt|.splits.nex .contree .coravel|
rooted_ufboot|-m UNREST -B 1000|.rootstrap.nex|
trees|-m HKY -z rooted.nwk -wtl|.trees .treelh|
CASES

# -wca and -wpi together without partitions: a warning for each; -wpi alone names only itself
run "$MORVANE" -s prim.phy -m HKY -wca -wpi -nt 1 -seed 1 -pre wca_wpi
expect_rc 0 "-wca -wpi"
expect_out "WARNING: -wca does not work with non-partition model"
expect_out "WARNING: -wpi does not work with non-partition model"
run "$MORVANE" -s prim.phy -m HKY -wpi -nt 1 -seed 1 -pre wpi_alone
grep -qF -- "-wca does not work" <<<"$OUT$ERR" && fail "-wpi alone warns about -wca"

# NNI case counts. The second partition lacks Lemur_catta, so a move whose five branches
# include that leaf's branch is a ONE_EPS case there; no move misses more than one branch.
# The first partition has every taxon: NO_EPS at each of the evaluations, half of them all.
for type in -q -p; do
  run "$MORVANE" -s gap.phy $type two.nex -m HKY -vv -nt 1 -seed 1 -pre "nni$type"
  expect_rc 0 "nni$type"
  expect_out 'For each "NNI case" on subtree the number of times it appeared during NNI evaluation:'
  count() { sed -n "s/^Case $1: [A-Z_]* *= \([0-9]*\)$/\1/p" <<<"$OUT"; }
  evaluated=$(sed -n 's/^\([0-9]*\) NNIs evaluated from .*/\1/p' <<<"$OUT")
  no=$(count 1) one=$(count 2)
  [ -n "$evaluated" ] && [ -n "$no" ] && [ -n "$one" ] || fail "nni$type: counts missing: ${OUT: -800}"
  [ "$((no + one))" -eq "$evaluated" ] || fail "nni$type: $no + $one cases, $evaluated evaluations"
  [ "$one" -gt 0 ] && [ "$((2 * one))" -le "$evaluated" ] || fail "nni$type: $one ONE_EPS of $evaluated"
  for case in 3 4 5; do
    [ "$(count $case)" = 0 ] || fail "nni$type: case $case counted $(count $case)"
  done
done
# -Q keeps no linked lengths; without -v nothing is counted
for arguments in "-Q two.nex -v" "-q two.nex"; do
  # shellcheck disable=SC2086
  run "$MORVANE" -s gap.phy $arguments -m HKY -nt 1 -seed 1 -pre nni_none
  expect_rc 0 "$arguments"
  grep -q "NNI case" <<<"$OUT" && fail "$arguments: NNI case counts printed"
  rm -f nni_none.*
done

# +I without a proportion simulates none, and says so; a given one (braces or -i) does not,
# nor does a proportion fitted to an alignment
WARNING="WARNING: Invariant rate is now set to Zero since it has not been specified"
while IFS='|' read -r name arguments warns; do
  # shellcheck disable=SC2086
  run "$MORVANE" --kelvar "$name" -t primates.tre $arguments --length 300 -seed 4 -nt 1
  expect_rc 0 "$name"
  if [ "$warns" = yes ]; then
    [ "$(grep -cxF "$WARNING" <<<"$OUT$ERR")" -eq 1 ] || fail "$name: not warned once: ${OUT: -400}"
  else
    grep -qF "$WARNING" <<<"$OUT$ERR" && fail "$name: warned"
  fi
done <<'CASES'
plain|-m JC+I|yes
gamma|-m JC+I+G4|yes
zero|-m JC+I{0}|no
given|-m JC+I{0.2}|no
option|-m JC+I -i 0.3|no
fitted|-s prim.phy -m JC+I|no
CASES
# the proportion set to zero is simulated as zero
cmp -s plain.phy zero.phy || fail "+I without a proportion is not simulated as +I{0}"
finish
