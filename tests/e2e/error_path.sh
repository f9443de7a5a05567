#!/bin/bash
# The one error path: each way a run stops (bad input found deep in an analysis, a log that
# cannot be opened, a stand-alone mode that has finished) ends at the program's entry, which
# writes the error as one "ERROR: " line of its own on standard error, exits with the error's
# status and leaves no PREFIX.lock behind.
source "$MORVANE_E2E_LIB"
TAVRIN="$MORVANE_TEST_DATA/tavrin"

printf '((a,b),(c,d),e);\n((a,c),(b,d),f);\n' >incompatible.nwk
printf '(grass:1,rabbit:2,fox:3);\n' >web.tree
printf '2\ngrass 0 1\nrabbit 1 0\n' >cycle.txt
printf '3\ngrass 1 1 0\nrabbit 1 0 1\nfox 0 1 0\n' >cannibal_cycle.txt
cp "$MORVANE_TEST_DATA/mb_primates.phy" primates.phy
mkdir blocked.log

# stops PREFIX STATUS MESSAGE COMMAND...: the run on PREFIX ends with exit status STATUS, the
# last line of standard error is exactly "ERROR: MESSAGE", no ERROR line reaches standard
# output, and the prefix is not left locked.
stops() {
  local prefix=$1 status=$2 message=$3
  shift 3
  run "$@" -pre "$prefix"
  expect_rc "$status" "$prefix"
  [ "$(tail -n 1 <<<"$ERR")" = "ERROR: $message" ] || fail "$prefix: stderr ends '$(tail -n 2 <<<"$ERR")'"
  grep -q '^ERROR: ' <<<"$OUT" && fail "$prefix: an ERROR line on standard output: $(grep '^ERROR: ' <<<"$OUT")"
  expect_no_file "$prefix.lock"
}

stops incompatible 2 "the subtree 1 is incompatible with the initial tree" \
  "$MORVANE" --tavrin -t incompatible.nwk -tv_print
grep -qxF "ERROR: the input trees are incompatible. Exiting..." <<<"$ERR" || fail "incompatible: first line"
stops multifurcating 2 "The tree has multifurcations! Only bifurcating trees are allowed. Exiting..." \
  "$MORVANE" --tavrin -t "$TAVRIN/multifurcating.nwk" -pr_ab_matrix "$TAVRIN/loci.txt" -tv_print
stops uncovered 2 "taxon 7 (h) is not covered by any partition (row sum = 0). Remove it from the dataset." \
  "$MORVANE" --tavrin -t "$TAVRIN/species.nwk" -pr_ab_matrix "$TAVRIN/uncovered.txt" -tv_print
stops cycle 2 "Cyclic food webs are not supported. Delete the links which cause cycles and run again." \
  "$MORVANE" web.tree -eco cycle.txt -k 2
expect_out "SOLUTION:"
stops cannibal 2 "Cyclic food webs are not supported. Delete the links which cause cycles and run again." \
  "$MORVANE" web.tree -eco cannibal_cycle.txt -k 2
grep -qxF "ERROR: Even after deleting cannibalistic links, there are still some cycles present." <<<"$ERR" ||
  fail "cannibal: first line"
stops blocked 2 "Could not open blocked.log for logging" "$MORVANE" -s primates.phy
stops option 2 'Invalid "-no-such-option" option.' "$MORVANE" -s primates.phy -no-such-option

# finished PREFIX LAST COMMAND...: a stand-alone mode ends with status 0 after its last line
# LAST, unlocked, with nothing on standard error.
finished() {
  local prefix=$1 last=$2
  shift 2
  run "$@" -pre "$prefix"
  expect_rc 0 "$prefix"
  expect_out "$last"
  [ -z "$ERR" ] || fail "$prefix: stderr '$ERR'"
  expect_no_file "$prefix.lock"
}
finished trivial "There are only trivial terraces (contain just 1 tree) for this dataset. Great!" \
  "$MORVANE" --tavrin -t "$TAVRIN/species4.nwk" -pr_ab_matrix "$TAVRIN/trivial.txt" -tv_print
finished matrix_only "Presence-absence matrix was written into matrix_only.pr_ab_matrix" \
  "$MORVANE" --tavrin -m_only -t "$TAVRIN/species.nwk" -pr_ab_matrix "$TAVRIN/loci.txt"
finished stand "Number of trees on stand:" \
  "$MORVANE" --tavrin -t "$TAVRIN/species.nwk" -pr_ab_matrix "$TAVRIN/loci.txt"
finished memcheck "is required!" "$MORVANE" -s primates.phy -m JC -memcheck
finished help "  -h, --help" "$MORVANE" -h
finished version "Morvane version" "$MORVANE" -V
finished guide "To show all available options: run 'morvane3 -h'" "$MORVANE"
finished verrin_help "ASSESSING SPRTA BRANCH SUPPORTS:" "$VERRIN" -h

finish
