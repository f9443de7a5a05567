#!/bin/bash
# A user-tree evaluation (-z) killed while it evaluates the trees: the next start resumes from
# the checkpointed final tree (no new search, no new final optimisation) and writes the same
# tree, site and report files as a run that was never interrupted.
source "$(dirname "$0")/lib.sh"
DATA="$(dirname "$0")/../data"
cp "$DATA/mb_primates.phy" aln.phy
NEIGHBOUR="(Lemur_catta,Tarsius_syrichta,((M_sylvanus,(M_fascicularis,(M_mulatta,Macaca_fuscata))),(Saimiri_sciureus,(Hylobates,(Pongo,(Gorilla,(Pan,Homo_sapiens)))))));"
for i in $(seq 10); do cat "$DATA/primates.tre"; echo "$NEIGHBOUR"; done > user.trees
COMMON=(-s aln.phy -m JC -nt 1 -seed 5 -z user.trees -zb 10000 -au -wsl -wtl)

run "$MORVANE" "${COMMON[@]}" -pre whole
expect_rc 0 "the uninterrupted run"

# killed as soon as the first user tree is reported
"$MORVANE" "${COMMON[@]}" -pre cut > cut.console 2>&1 &
pid=$!
for _ in $(seq 3000); do
  grep -q "Tree 1 / LogL" cut.console 2>/dev/null && break
  sleep 0.01
done
killed=0
kill -KILL "$pid" 2>/dev/null && killed=1
wait "$pid" 2>/dev/null
run "$MORVANE" "${COMMON[@]}" -pre cut
expect_rc 0 "the start after the kill"
if [ $killed -eq 1 ]; then
  expect_out "CHECKPOINT: Final model parameters restored"
  grep -qF "Performs final model parameters optimization" <<<"$OUT" && fail "the resumed run optimised the final model again"
fi
for suffix in trees treelh sitelh treefile; do
  cmp -s "cut.$suffix" "whole.$suffix" || fail "cut.$suffix differs from whole.$suffix (killed: $killed)"
done
diff <(sed -n '/^USER TREES/,/^deltaL/p' cut.morvane | sed 's/\bcut\./NAME./') \
  <(sed -n '/^USER TREES/,/^deltaL/p' whole.morvane | sed 's/\bwhole\./NAME./') > users.diff ||
  fail "the USER TREES sections differ: $(head -c 400 users.diff)"
ls cut.*.tmp >/dev/null 2>&1 && fail "temporary files of the killed run are left: $(ls cut.*.tmp)"
finish
