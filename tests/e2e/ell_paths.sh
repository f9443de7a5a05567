# The library's parsimony start trees through the binary: unusual sequence names end in an
# ordinary run, a name too long for the library falls back to own parsimony with a note and the run
# keeps that name whole in every tree it writes, while user trees keep the reader's limit; protein data
# with J; random start trees on binary and morphological data; the parsimony score printed at
# -v equals a plain Fitch count of the start tree; the start tree is a function of the seed; the
# pool of start trees, built on the run's threads, and the result do not depend on their number.
source "$MORVANE_E2E_LIB"
CHECK="python3 $(dirname "$MORVANE_E2E_LIB")/../tools/tree_check.py"
NOTE="NOTE: A sequence name is longer than the 999 characters of a name in the embedded library's trees, using own parsimony start trees"
cp "$MORVANE_TEST_DATA/mb_primates.phy" primates.phy
cp "$MORVANE_TEST_DATA/puzzle_globin.phy" globin.phy
cp "$MORVANE_TEST_DATA/sim_gtr16.phy" sim.phy
cp "$MORVANE_TEST_DATA/mb_cynmix_morph.phy" morph.phy
# a short search: the start-tree paths are what is checked here
SHORT="-nt 1 -n 2 -ninit 3"

# ---- unusual names. Characters outside letters, digits and "-._|/" are renamed to "_" when the
# alignment is read, so the library gets plain names; a "/" stays and takes the program's own
# parsimony; a name that begins with a digit and holds a "-" (which the library's reader cuts)
# reaches the library as a stand-in; 999 characters are the longest name the library takes.
long999=$(printf 'L%.0s' $(seq 1 999))
i=0
# name|name in the result tree|start-tree line
while IFS='|' read -r name kept start; do
  [ -z "$name" ] && continue
  i=$((i + 1))
  [ "$name" = LONG999 ] && name=$long999 && kept=$long999
  awk -v n="$name" 'NR == 4 { sub(/^[^ ]+/, n) } { print }' primates.phy >names$i.phy
  run "$MORVANE" -s names$i.phy -m JC $SHORT -seed 1 -pre names$i
  expect_rc 0 "name ${name:0:20}"
  grep -qF -- "$NOTE" <<<"$OUT" && fail "name ${name:0:20}: the library refused the name"
  expect_out "$start"
  grep -qF -- "$kept:" names$i.treefile || grep -qF -- "'$kept':" names$i.treefile ||
    fail "name ${name:0:20}: the result tree lacks ${kept:0:20} ($(head -c 200 names$i.treefile))"
  [ "$($CHECK trees names$i.treefile 12)" = 1 ] || fail "name ${name:0:20}: result tree is not one tree of 12 taxa"
done <<CASES
Homo(sapiens|Homo_sapiens|Create initial parsimony tree by embedded likelihood library (ELL)...
Homo+sapiens|Homo_sapiens|Create initial parsimony tree by embedded likelihood library (ELL)...
Homo:sapiens|Homo_sapiens|Create initial parsimony tree by embedded likelihood library (ELL)...
$(printf 'Homo_sapi\xe9ns')|Homo_sapi_ns|Create initial parsimony tree by embedded likelihood library (ELL)...
Homo/sapiens|Homo/sapiens|Creating fast initial parsimony tree by random order stepwise addition...
7Homo_sapiens-12|7Homo_sapiens-12|Create initial parsimony tree by embedded likelihood library (ELL)...
LONG999||Create initial parsimony tree by embedded likelihood library (ELL)...
CASES
expect_in_file names1.log "WARNING: Some sequence names are changed as follows:"
# ---- names longer than the library takes pass the alignment reader: the library's note, the
# program's own parsimony, and every tree the program writes and reads back carries them whole
# (distance and consensus trees, bootstrap trees, a resumed run)
long=$(printf 'L%.0s' $(seq 1 1000))
long5000=$(printf 'M%.0s' $(seq 1 5000))
awk -v n="$long" 'NR == 4 { sub(/^[^ ]+/, n) } { print }' primates.phy >long.phy
awk -v n="$long5000" 'NR == 4 { sub(/^[^ ]+/, n) } { print }' primates.phy >long5000.phy
# the leaf names of one tree per line of FILE, each line's sorted names joined by blanks
leaf_names() { while IFS= read -r line; do grep -oE '[(,][^(),:;]+' <<<"$line" | cut -c2- | sort | tr '\n' ' '; echo; done <"$1"; }
alignment_names() { awk 'NR > 1 && NF { print $1 }' "$1" | sort | tr '\n' ' '; echo; }
# same_names WHAT ALIGNMENT FILE...: every tree of every FILE has exactly the alignment's names
same_names() {
  local what=$1 names file tree
  names=$(alignment_names "$2")
  shift 2
  for file in "$@"; do
    [ -s "$file" ] || { fail "$what: $file missing or empty"; continue; }
    while IFS= read -r tree; do
      [ "$tree" = "$names" ] || { fail "$what: a tree of $file lacks the alignment's names (${tree:0:200})"; break; }
    done < <(leaf_names "$file")
  done
}
# name|alignment|options|start-tree line|trees to check besides the .treefile
while IFS='|' read -r name aln options start files; do
  [ -z "$name" ] && continue
  # shellcheck disable=SC2086
  run "$MORVANE" -s $aln.phy -m JC -nt 1 -seed 1 $options -pre $name
  expect_rc 0 "$name"
  if [ "$start" = parsimony ]; then
    grep -qF -- "$NOTE" <<<"$OUT" || fail "$name: no note for a name too long for the library"
    expect_out "Creating fast initial parsimony tree by random order stepwise addition..."
  else
    expect_out "$start"
  fi
  # shellcheck disable=SC2086
  same_names "$name" $aln.phy $name.treefile ${files//NAME/$name}
done <<'CASES'
default|long|-n 2 -wt|parsimony|NAME.treels
random5000|long5000|-n 2 -t RANDOM|parsimony|
bionj5000|long5000|-n 2 -t BIONJ|Log-likelihood of BIONJ tree: |NAME.bionj
ultrafast|long|-B 1000 -alrt 1000 -wbt|parsimony|NAME.contree NAME.coravel
ultrafast5000|long5000|-B 1000 --runs 2|parsimony|NAME.contree
standard5000|long5000|-b 2 -n 2|parsimony|NAME.contree NAME.boottrees
CASES
# killed in its search and started again, the run ends as the uninterrupted one
RESUME=(-s long.phy -m JC -nt 1 -seed 1 -B 1000 -cptime 0)
run "$MORVANE" "${RESUME[@]}" -pre whole
expect_rc 0 "uninterrupted -B 1000"
rm -f killed.pipe
mkfifo killed.pipe
"$MORVANE" "${RESUME[@]}" -pre killed >killed.pipe 2>&1 &
pid=$!
while IFS= read -r line; do
  [[ $line == *"Iteration 20 "* ]] && { kill -KILL $pid 2>/dev/null; break; }
done <killed.pipe
{ wait $pid; } 2>/dev/null
[ $? -eq 137 ] || fail "the -B 1000 run ended before it could be killed"
run "$MORVANE" "${RESUME[@]}" -pre killed
expect_rc 0 "resumed -B 1000"
expect_out "CHECKPOINT: Initial tree restored"
same_names "resumed" long.phy killed.treefile killed.contree
cmp -s killed.treefile whole.treefile || fail "the resumed tree differs from the uninterrupted one"
# trees the user gives keep the reader's limit, whichever way they come in
while IFS='|' read -r what options; do
  [ -z "$what" ] && continue
  # shellcheck disable=SC2086
  run "$MORVANE" $options -pre "refused_$what"
  expect_rc 2 "user tree with a 1000-character name ($what)"
  expect_err "Too long name ( > 1000)"
done <<'CASES'
te|-s long.phy -m JC -te whole.treefile
t|-s long.phy -m JC -n 0 -t whole.treefile
consensus|-con -t whole.treefile
CASES
# ordinary names give no note
run "$MORVANE" -s primates.phy -m JC $SHORT -seed 1 -pre ordinary
expect_rc 0 "ordinary names"
grep -qF -- "$NOTE" <<<"$OUT" && fail "ordinary names gave the note"
expect_out "Create initial parsimony tree by embedded likelihood library (ELL)... "

# ---- protein data with J (I or L) in several sequences
awk 'NR > 1 && NR <= 4 { $2 = substr($2, 1, 10) "J" substr($2, 12, 20) "J" substr($2, 33) } { print }' \
  globin.phy >globin_j.phy
grep -q J globin_j.phy || fail "no J in the protein fixture"
run "$MORVANE" -s globin_j.phy -m LG -v $SHORT -seed 1 -wit -pre globin_j
expect_rc 0 "protein with J"
expect_out "Parsimony of ELL Parsimony tree was "

# ---- random start trees on binary and on morphological data: no library, an ordinary run
awk 'NR == 1 { print; next } { s = $2; gsub(/[AG]/, "0", s); gsub(/[CT]/, "1", s); gsub(/[^01]/, "-", s); print $1, s }' \
  primates.phy >binary.phy
for set in binary morph; do
  run "$MORVANE" -s $set.phy -t RANDOM $SHORT -seed 1 -pre random_$set
  expect_rc 0 "-t RANDOM on $set data"
  expect_file random_$set.treefile
  grep -qF "embedded likelihood library" <<<"$OUT" && fail "-t RANDOM on $set data started the library"
done

# ---- the parsimony score of the library's start tree, counted again by plain Fitch
# fitch_matches NAME TYPE ALIGNMENT OPTIONS...
fitch_matches() {
  local name=$1 type=$2 aln=$3
  shift 3
  run "$MORVANE" -s "$aln" "$@" -v $SHORT -wit -pre "$name"
  expect_rc 0 "$name"
  local printed
  printed=$(sed -nE 's/^Parsimony of ELL Parsimony tree was ([0-9]+)$/\1/p' <<<"$OUT")
  [ -n "$printed" ] || { fail "$name: no 'Parsimony of ELL Parsimony tree was ' line"; return; }
  local counted
  counted=$($CHECK fitch "$type" "$aln" "$name.init_tree") || { fail "$name: $counted"; return; }
  [ "$printed" = "$counted" ] || fail "$name: parsimony printed $printed, Fitch count $counted"
}
fitch_matches pars_primates dna primates.phy -m JC -seed 1
fitch_matches pars_primates7 dna primates.phy -m JC -seed 7
fitch_matches pars_sim dna sim.phy -m JC -seed 2
fitch_matches pars_globin protein globin.phy -m LG -seed 1
fitch_matches pars_globin_j protein globin_j.phy -m LG -seed 3

# ---- the start tree is a function of the seed
for rep in 1 2; do
  run "$MORVANE" -s sim.phy -m JC $SHORT -seed 4 -wit -pre again$rep
  expect_rc 0 "seed 4, run $rep"
done
cmp -s again1.init_tree again2.init_tree || fail "one seed gave two different start trees"
run "$MORVANE" -s sim.phy -m JC $SHORT -seed 1 -wit -pre other
expect_rc 0 "seed 1"
[ "$($CHECK topologies other.init_tree)" = "$($CHECK topologies pars_sim.init_tree)" ] &&
  fail "seeds 1 and 2 gave the same start tree"
# ---- the library's pool trees are built side by side on the run's threads (one instance each
# from 29 trees of the primates on): the pool and the whole run are those of one thread
for nt in 1 4; do
  run "$MORVANE" -s primates.phy -m JC -nt "$(threads_at_most $nt)" -n 3 -seed 5 -wt -pre threads$nt
  expect_rc 0 "at up to $nt threads"
  expect_out "Generating 99 parsimony trees... "
done
cmp -s threads1.treefile threads4.treefile || fail "more threads gave another result tree than one"
cmp -s threads1.treels threads4.treels || fail "more threads evaluated other trees than one"
for line in "Current best score: " "BEST SCORE FOUND : "; do
  [ "$(grep -F "$line" threads1.log)" = "$(grep -F "$line" threads4.log)" ] ||
    fail "'$line' differs between one thread and more"
done
finish
