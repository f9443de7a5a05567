#!/bin/bash
# Every command of the dispatch given its input missing or of the wrong kind (no tree, no
# alignment, an alignment where a tree is read, a tree where an alignment is read, an empty
# file, a file that is not there): each ends with exit 2 and an "ERROR: " line, never with a
# signal, a stack trace or a run that hangs.
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/mb_primates.phy" aln.phy
cp "$MORVANE_TEST_DATA/primates.tre" tree.nwk
: >empty.txt

# refused NAME MESSAGE ARGS...: the run ends with exit 2, an "ERROR: " line holding MESSAGE (any
# ERROR line when MESSAGE is "-"), and no crash report. A run that hangs is killed and fails.
refused() {
  local name=$1 message=$2
  shift 2
  run timeout -s KILL 120 "$MORVANE" "$@" -nt 1 -seed 1 -pre "$name"
  expect_rc 2 "$name"
  if [ "$message" = - ]; then
    grep -q '^ERROR: .' <<<"$ERR$OUT" || fail "$name: no ERROR line: ${ERR:0:300}"
  else
    grep -qF -- "ERROR: $message" <<<"$ERR" || fail "$name: stderr lacks 'ERROR: $message': ${ERR:0:300}"
  fi
  grep -qF "CRASHES WITH SIGNAL" <<<"$ERR" && fail "$name: crash report: ${ERR:0:300}"
  grep -qF "STACK TRACE" <<<"$ERR" && fail "$name: stack trace: ${ERR:0:300}"
}

TREE_MISSING="User tree file not provided"
NOT_FOUND="File not found nosuch.nwk"

# The commands that read a tree (or split system) from -t. Columns: the command, its options, the
# message when no tree is given, and whether the command comes before the analysis of an
# alignment (then -s without -t reaches it; otherwise -s runs the analysis).
# An input the dispatch takes for one without a tree or an alignment is -sf (an NGS file that
# no command of this build reads): it reaches every command below without a tree.
while IFS='|' read -r mode options no_tree before_alignment; do
  [ -z "$mode" ] && continue
  # shellcheck disable=SC2086
  refused "${mode}_no_tree" "$no_tree" $options -sf aln.phy
  # shellcheck disable=SC2086
  [ "$before_alignment" = yes ] && refused "${mode}_alignment_only" "$no_tree" $options -s aln.phy
  for kind in alignment_as_tree:aln.phy empty:empty.txt missing:nosuch.nwk; do
    message=-
    [ "${kind%%:*}" = missing ] && message=$NOT_FOUND
    # shellcheck disable=SC2086
    refused "${mode}_${kind%%:*}" "$message" $options -t "${kind#*:}"
  done
done <<'MODES'
rf_distances|-rf_all|User tree file not provided|yes
split_test|-iwc|User tree file not provided|yes
print_taxa|-taxa|User tree file not provided|yes
print_areas|-area|User tree file not provided|yes
scale_branches|-scalebranch 2|User tree file not provided|yes
scale_nodes|-scalenode 2|User tree file not provided|yes
pd_distribution|-dd 1|User tree file not provided|yes
branch_stats|-stats|User tree file not provided|yes
clusters|-cluster tree.nwk|User tree file not provided|yes
ncbi_tree|-dmp 1|User tree file not provided|yes
stands|--tavrin|to start terrace analysis input a tree|yes
consensus_tree|-con|User tree file not provided|no
consensus_network|-net|User tree file not provided|no
support|-sup tree.nwk|User tree file not provided|no
compare|-comp tree.nwk|User tree file not provided|no
rootstrap|--rootstrap tree.nwk|No target tree file provided|no
collapse|-minsupnew 0.5|User tree file not provided|no
diversity|-k 3|User tree file not provided|no
food_web|-eco tree.nwk -k 2|User tree file not provided|no
MODES

# The -sm file is taken as -sf is.
refused mapped_reads_alone "$TREE_MISSING" -sm aln.phy
refused mapped_reads_taxa "$TREE_MISSING" -sm aln.phy -taxa

# The commands that read an alignment, given a tree, an empty file or no file; and the simulator
# without a tree.
while IFS='|' read -r name message args; do
  [ -z "$name" ] && continue
  # shellcheck disable=SC2086
  refused "$name" "$message" $args
done <<'ALIGNMENTS'
analysis_tree_as_alignment|Unknown sequence format|-s tree.nwk
analysis_empty|-|-s empty.txt
analysis_missing|File not found nosuch.nwk|-s nosuch.nwk
guided_bootstrap_missing|-|-s aln.phy -gbo nosuch.nwk
guided_bootstrap_tree|-|-s aln.phy -gbo tree.nwk
multinomial_tree|Unknown sequence format|-s aln.phy -mprob tree.nwk
multinomial_missing|File not found nosuch.nwk|-s aln.phy -mprob nosuch.nwk
simulator_no_tree|A tree filepath is a mandatory input to execute Kelvar|--kelvar sim -sf aln.phy
simulator_alignment_as_tree|-|--kelvar sim -t aln.phy
simulator_empty_tree|-|--kelvar sim -t empty.txt
simulator_missing_tree|-|--kelvar sim -t nosuch.nwk
simulator_tree_as_alignment|Unknown sequence format|--kelvar sim -s tree.nwk
simulator_missing_alignment|File not found nosuch.nwk|--kelvar sim -s nosuch.nwk
concordance_no_target|No target tree file provided|--gcf tree.nwk -s aln.phy
concordance_alignment_as_trees|-|-t tree.nwk --gcf aln.phy
concordance_missing_trees|-|-t tree.nwk --gcf nosuch.nwk
ALIGNMENTS
[ -e nosuch.nwk ] && fail "a run created the missing input nosuch.nwk"

# The file of an option that is not there: the ERROR names it, whichever reader meets it first.
cp "$MORVANE_TEST_DATA/diversity/circular5.nex" net.nex
printf 'BEGIN Sets;\nTAXSET north = a b;\nTAXSET south = c d e;\nEND;\n' | cat net.nex - >areas.nex
while IFS='|' read -r name args; do
  [ -z "$name" ] && continue
  # shellcheck disable=SC2086
  refused "option_$name" "File not found or incorrect input, pls check it again. nosuch.$name" $args
done <<'OPTION_FILES'
if|tree.nwk -k 3 -if nosuch.if
u|net.nex -k 3 -u nosuch.u
e|net.nex -k 3 -e nosuch.e
ia|areas.nex -k 1 -ia nosuch.ia
bound|areas.nex -k 1 -bound nosuch.bound
fs|-s aln.phy -m HKY -fs nosuch.fs
mdef|-s aln.phy -m HKY -mdef nosuch.mdef
OPTION_FILES
finish
