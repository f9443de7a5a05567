# Diversity settings that make no sense end with one "ERROR:" line and exit 2, leave no lock
# and no report; the sound neighbours of each still run.
source "$MORVANE_E2E_LIB"
echo "(a:1,b:2,((c:4,d:1.5):1,(e:2,f:5):2):1.5);" > un.nwk
echo "((a:1,b:2):3,((c:4,d:1.5):1,(e:2,f:5):2):1);" > rooted.tree
cp "$MORVANE_TEST_DATA/diversity/circular5.nex" net.nex
printf '0.5\na 20\n' > weights.txt
printf -- '-0.5\na 20\n' > negscale.txt
printf '1\na -3\n' > negweight.txt
printf '1\na nan\n' > nanweight.txt
# splits over five taxa after a TAXA block of four, or without one; a budget without any taxon cost
sed -e 's/ntax=5;/ntax=4;/' -e 's/TAXLABELS a b c d e;/TAXLABELS a b c d;/' net.nex > fewnames.nex
{ cat net.nex; printf 'BEGIN ZUR;\nPARAMETERS BUDGET=5 BUDGET_CONSTRAINED;\nEND;\n'; } > nocost.nex
{ sed 's/BEGIN Taxa;/BEGIN Names;/' net.nex; printf 'BEGIN ZUR;\nPARAMETERS BUDGET=5 BUDGET_CONSTRAINED;\nTAXCOSTS ;\nEND;\n'; } > nonames.nex
printf '10\na 1\nb 2\nc 3\nd 1\ne 2\nf 1\n' > costs.txt
printf '3\na 1\nb 2\nc 2\nd 1\ne 3\n' > netcosts.txt
# lengths a diversity cannot sum: negative, or finite but summing beyond a double
echo "(a:-5,b:2,((c:4,d:1.5):1,(e:2,f:5):2):1.5);" > neg.nwk
echo "(a:1e308,b:1e308,((c:4,d:1.5):1,(e:2,f:5):2):1.5);" > huge.nwk
sed 's/^3 4,$/-3 4,/' net.nex > negnet.nex
sed 's/^3 4,$/1e308 4,/; s/^2 1 2,$/1e308 1 2,/' net.nex > hugenet.nex

# input | options | the error line
while IFS='|' read -r input options message; do
  [ -z "$input" ] && continue
  rm -f o.*
  # shellcheck disable=SC2086
  run "$MORVANE" $input $options -pre o
  expect_rc 2 "$input $options"
  grep -qxF -- "ERROR: $message" <<<"$ERR" || fail "$input $options: no line 'ERROR: $message' (stderr: ${ERR:0:300})"
  expect_no_file o.lock
  expect_no_file o.zur
done <<'CASES'
un.nwk|-k 3:2|The minimum set size 3 exceeds the set size 2
rooted.tree|-k 4:2|The minimum set size 4 exceeds the set size 2
un.nwk|-k 3 -mk 5|The minimum set size 5 exceeds the set size 3
un.nwk|-k 3:2 -all -exhaust|The minimum set size 3 exceeds the set size 2
net.nex|-k 4:2|The minimum set size 4 exceeds the set size 2
net.nex|-k 3 -mk 4 -exhaust|The minimum set size 4 exceeds the set size 3
net.nex|-u netcosts.txt --greedy|The greedy search finds sets of k taxa, not sets within a budget: use -exhaust or the integer programme (-lp)
un.nwk|-dd 10 -k 3:2|The minimum set size 3 exceeds the set size 2
un.nwk|-dd -5 -k 3|The sample size of -dd must be at least 1
un.nwk|-k 3 -e weights.txt -scale -0.5|Scaling factor must be between 0 and 1
net.nex|-k 3 -e weights.txt -scale -0.5|Scaling factor must be between 0 and 1
un.nwk|-k 3 -e weights.txt -scale 1.5|Scaling factor must be between 0 and 1
un.nwk|-k 3 -e negscale.txt|The scale factor of the weight file must be a number of 0 or more, not -0.5
net.nex|-k 3 -e negscale.txt|The scale factor of the weight file must be a number of 0 or more, not -0.5
rooted.tree|-k 3 -e negweight.txt|The weight of taxon a must be a number of 0 or more, not -3
un.nwk|-k 3 -e nanweight.txt|The weight of taxon a must be a number of 0 or more, not nan
fewnames.nex|-k 3 --greedy|The splits are over 5 taxa but 4 taxa are named
nonames.nex|-k 3|Error found at line 21, column 10 (file position 242): TAXCOSTS needs every taxon of the splits named in a TAXA block
nocost.nex|-k 3|A budget constraint needs the cost of every taxon: give TAXCOSTS in the ZUR block or a budget file (-u)
neg.nwk|-k 3|Branch lengths of the diversity tree neg.nwk must be finite and 0 or more, not -5
huge.nwk|-k 3|Branch lengths of the diversity tree huge.nwk sum to more than a double holds: the PD scores would not be finite
neg.nwk|-k 3 -min|Split weights of the diversity network neg.nwk must be finite and 0 or more, not -5
huge.nwk|-k 3 -root|Branch lengths of the diversity tree huge.nwk sum to more than a double holds: the PD scores would not be finite
negnet.nex|-k 3|Split weights of the diversity network negnet.nex must be finite and 0 or more, not -3
hugenet.nex|-k 3|Split weights of the diversity network hugenet.nex sum to more than a double holds: the PD scores would not be finite
CASES

# The sound neighbours. Tree lengths by hand: un.nwk is 20 long; with -e weights.txt every
# branch is halved and a gains 20 (30 in all); -scale 0.2 keeps 0.2 of each branch and 0.8 of
# a's weight (4 + 16 = 20). The best 3-sets: {b,c,f} 2+4+5+1+2+1.5 = 15.5; then a, c, f
# (0.5 + 20) + 2 + 2.5 + 0.5 + 1 + 0.75 = 27.25; then (0.2 + 16) + 0.8 + 1 + 0.2 + 0.4 + 0.3 = 18.9.
while IFS='|' read -r options score; do
  [ -z "$options" ] && continue
  rm -f o.*
  # shellcheck disable=SC2086
  run "$MORVANE" un.nwk $options -pre o
  expect_rc 0 "un.nwk $options"
  expect_in_file o.zur "For k = 3 the optimal PD score is $score"
  expect_no_file o.lock
done <<'CASES'
-k 3|15.5
-k 2:3|15.5
-k 3 -e weights.txt|27.25
-k 3 -e weights.txt -scale 0.2|18.9
CASES

# A budget file of a rooted tree (whose root taxon costs nothing): by hand, the best sets of
# cost at most 5 are {a,c,f} (cost 5, PD 1+3+4+1+5+2+1 = 17) and, when f costs nothing,
# {a,c,d,f} (1+3+4+1.5+1+5+2+1 = 18.5).
run "$MORVANE" rooted.tree -bud 5 -u costs.txt -pre rb
expect_rc 0 "a budget file of a rooted tree"
expect_in_file rb.zur "For budget = 5 the optimal PD score is 17"
grep -v '^f ' costs.txt > nofcost.txt
run "$MORVANE" rooted.tree -bud 5 -u nofcost.txt -pre rb0
expect_rc 0 "a budget file of a rooted tree without the cost of f"
expect_out "WARNING: taxon fhas no cost! set to 0."
expect_in_file rb0.zur "For budget = 5 the optimal PD score is 18.5"
finish
