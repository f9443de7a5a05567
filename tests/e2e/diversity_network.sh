# Optimal split-diversity sets on a small circular network: every size, a budget from the
# ZUR block, initial taxa, the exhaustive and greedy searches and the side files. The expected
# scores come from enumerating every subset of the five taxa by hand.
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/diversity/circular5.nex" net.nex

run "$MORVANE" net.nex -k 2:5 -pre range
expect_rc 0 "size range"
expect_out "Dynamic programming on circular split network..."
expect_out "Results are summarized in range.zur"
expect_in_file range.zur "Search algorithm: Detected -> Dynamic Programming"
expect_in_file range.zur "Network size: 5 taxa, 7 splits (of which 5 are trivial splits)"
expect_in_file range.zur "Network type: Circular"
for row in "     2          8    72.7273      1" "     3        9.5    86.3636      1" \
           "     4       10.5    95.4545      1" "     5         11        100      1"; do
  expect_in_file range.zur "$row"
done
expect_in_file range.zur "For k = 3 the optimal PD score is 9.5"

run "$MORVANE" net.nex -k 3 -exhaust -pdgain -nexout -pre exh
expect_rc 0 "exhaustive"
expect_in_file exh.zur "Search algorithm: Exhaustive"
expect_in_file exh.zur "For k = 3 the optimal PD score is 9.5"
expect_in_file exh.pdsets.nex "   TAXSET Opt_3_1 = 'b' 'c' 'd';"
# adding a gains 10.5 - 9.5, adding e gains 10 - 9.5
[ "$(cat exh.pdgain)" = "3  1  0  0  0  0.5" ] || fail "gain matrix: $(cat exh.pdgain)"

# one size only: the report numbers it with the largest k
run "$MORVANE" net.nex -k 2:4 -exhaust -pre exh_range
expect_rc 0 "exhaustive over a range"
expect_in_file exh_range.zur "For k = 4 the optimal PD score is 10.5"
grep -q "For k = 2" exh_range.zur && fail "exh_range.zur numbers its set with the smallest k"

run "$MORVANE" net.nex -k 3 --greedy -pre greedy
expect_rc 0 "greedy"
expect_out "Start greedy search..."
expect_in_file greedy.zur "For k = 3 the optimal PD score is 9.5"

echo a > initial.txt
run "$MORVANE" net.nex -k 3 -if initial.txt -pre init
expect_rc 0 "initial taxa"
expect_out "Consider split network as ROOTED."
expect_in_file init.zur "For k = 3 the optimal PD score is 9"
# %PD-score and the list file's share are over the network's own total, 11: neither the raise
# that keeps the initial taxa in every set, nor the negation of a minimum search, counts in it
expect_in_file init.zur "     3          9    81.8182      1"
run "$MORVANE" net.nex -k 3 -exhaust -min -1out -pre min
expect_rc 0 "minimum diversity"
expect_in_file min.zur "     3          6    54.5455      2"
[ "$(head -1 min.pdtaxa)" = "3  6 0.545455 3 0 1" ] || fail "minimum list file: $(head -1 min.pdtaxa)"
# a rooted tree of length 16 as a network, c and d kept: {c, d, g} keeps 3 + 3 + 4 = 10; the
# root leaf is an initial taxon too
echo "((a:1,b:2):1,(c:1,(d:2,e:1):1):2,(f:1,g:3):1);" > seven.nwk
printf 'c\nd\n' > seven_initial.txt
for extra in "" "-if seven_initial.txt"; do
  run "$MORVANE" seven.nwk -k 3 -lp -root $extra -1out -pre seven
  expect_rc 0 "rooted tree as a network $extra"
  row="     3         12         75      1" share=0.75
  [ -n "$extra" ] && row="     3         10       62.5      1" share=0.625
  expect_in_file seven.zur "$row"
  [ "$(head -1 seven.pdtaxa | cut -d' ' -f4)" = "$share" ] || fail "rooted list file $extra: $(head -1 seven.pdtaxa)"
done

cp net.nex budget.nex
printf 'BEGIN ZUR;\nTAXCOSTS a 1 b 3 c 2 d 4 e 1;\nPARAMETERS BUDGET=20 BUDGET_CONSTRAINED;\nEND;\n' >> budget.nex
run "$MORVANE" budget.nex -mb 2 -all -pre bud
expect_rc 0 "budget"
expect_out "Only maximum budget of 11 required, truncating to that value..."
expect_in_file bud.zur "Type of analysis: Budget constraint on split network"
expect_in_file bud.zur "     3        4.5    40.9091      2"
expect_in_file bud.zur "     9        9.5    86.3636      2"
expect_in_file bud.zur "For budget = 8 the optimal PD score is 9"
expect_in_file bud.zur "Found 2 PD sets with the same optimal score."

run "$MORVANE" budget.nex -mb 2 -bud 3 -pre same
expect_rc 0 "budget without -all"
expect_in_file same.zur "For budget = 3 -> 3 the optimal PD score and PD sets"
expect_in_file same.zur "are identical to the case when budget = 2"

run "$MORVANE" net.nex -k 6 -pre big
expect_rc 2 "k too large"
expect_err "k must be between 2 and 5"
expect_no_file big.zur

echo zz > unknown.txt
run "$MORVANE" net.nex -k 3 -if unknown.txt -pre unknown
expect_rc 2 "unknown initial taxon"
expect_err "Find no taxon with name zz"

run "$MORVANE" net.nex -iwc
expect_rc 0 "compatibility test"
expect_out "The split system is weakly compatible."

# areas: north {a, b} keeps a, b and nothing between them; south {c, d, e} adds {d,e}
printf 'BEGIN Sets;\nTAXSET north = a b;\nTAXSET south = c d e;\nEND;\n' | cat net.nex - > areas.nex
run "$MORVANE" areas.nex -area -pre names
expect_rc 0 "area list"
[ "$(cat names.names)" = "$(printf 'north\nsouth')" ] || fail "area names: $(cat names.names)"
run "$MORVANE" areas.nex -k 0 -pre user
expect_rc 0 "user areas"
expect_in_file user.zur "Type of analysis: PD/SD of user sets"
expect_in_file user.zur "north         3  "
expect_in_file user.zur "south         6  "

printf 'BEGIN ZUR;\nPARAMETERS K=1;\nEND;\n' | cat net.nex - > badk.nex
run "$MORVANE" badk.nex -pre badk
expect_rc 2 "bad ZUR block"
expect_err "K should be greater than 1 (1 was specified)"
# The reports and side files equal their golden files (build date and times masked).
# MORVANE_UPDATE_GOLDEN=1 rewrites them.
for file in range.zur exh.zur exh.pdgain exh.pdsets.nex bud.zur user.zur; do
  mask_stamps "$file" >"$file.masked"
  expect_golden "$MORVANE_TEST_DATA/golden/diversity/$file" "$file.masked"
done
finish
