#!/bin/bash
# Tree files that exist but hold no tree or a cut one, and concordance factors without a target
# tree: each ends with exit 2 and an ERROR line that says what is wrong, on a line of its own
# on the console and in the log (not glued to progress text such as "Tree 1").
source "$(dirname "$0")/lib.sh"
DATA="$(dirname "$0")/../data"
cp "$DATA/mb_primates.phy" aln.phy
cp "$DATA/primates.tre" ref.tre
: > empty.tre
printf ' \n\n' > blank.tre
printf '((Tarsius_syrichta,Lemur_catta),Homo_sapiens\n' > cut.tre
CUT="ERROR: Expecting ')', but end of file instead (line 2 column 1)"

while IFS='|' read -r name args message; do
  [ -z "$name" ] && continue
  # shellcheck disable=SC2086
  "$MORVANE" $args -pre "$name" >"$name.both" 2>&1
  rc=$?
  [ "$rc" -eq 2 ] || fail "$name: exit code $rc, expected 2"
  [ "$message" = CUT ] && message=$CUT
  grep -qxF -- "$message" "$name.both" || fail "$name: no line '$message'; it ends: $(tail -3 "$name.both")"
  grep -n '.ERROR:' "$name.both" && fail "$name: an ERROR continues another line"
  if [ -f "$name.log" ]; then
    grep -n '.ERROR:' "$name.log" && fail "$name: an ERROR continues another line of the log"
  fi
done <<'CASES'
ztrunc|-s aln.phy -m JC -nt 1 -te ref.tre -z cut.tre|CUT
ztrunc_tests|-s aln.phy -m JC -nt 1 -te ref.tre -z cut.tre -zb 1000|CUT
gcf_empty|-t ref.tre --gcf empty.tre|ERROR: Tree file empty.tre is empty
gcf_blank|-t ref.tre --gcf blank.tre|ERROR: Tree file blank.tre is empty
gcf_cut|-t ref.tre --gcf cut.tre|CUT
gcf_empty_target|-t empty.tre --gcf ref.tre|ERROR: Tree file empty.tre is empty
gcf_no_target|--gcf ref.tre|ERROR: No target tree file provided: concordance factors need it with -t
scf_no_target|--scf 100|ERROR: No target tree file provided: concordance factors need it with -t
ft_empty|-s aln.phy -m LG+C10 -nt 1 -ft empty.tre|ERROR: Tree file empty.tre is empty
ft_cut|-s aln.phy -m LG+C10 -nt 1 -ft cut.tre|CUT
CASES
finish
