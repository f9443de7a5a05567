# Trees of 200,000 taxa in the shape of a ladder, 200,000 levels deep: read, written, compared,
# summarised and copied, far beyond what recursion on an ordinary 8 MB stack holds.
source "$MORVANE_E2E_LIB"
N=200000

# (t1:0.1,t2:0.1,(t3:0.1,(t4:0.1,...(t{N-1}:0.1,tN:0.1):0.2...):0.2):0.2); optionally with the
# leaves t1000 and t1001 in each other's place
ladder() {
  awk -v n=$N -v swap="$1" 'BEGIN {
    for (i = 1; i <= n; i++) name[i] = "t" i
    if (swap) { name[1000] = "t1001"; name[1001] = "t1000" }
    printf "(%s:0.1,%s:0.1,", name[1], name[2]
    for (i = 3; i < n; i++) printf "(%s:0.1,", name[i]
    printf "%s:0.1", name[n]
    for (i = 3; i < n; i++) printf "):0.2"
    printf ");\n"
  }'
}
ladder "" > ladder.tre
{ cat ladder.tre; cat ladder.tre; ladder 1; } > ladders.tre

# RF distances: one split of each tree differs after the swap
run "$MORVANE" -t ladders.tre -rf_all
expect_rc 0 "-rf_all on ladders"
expect_out "3 tree(s) loaded (0 rooted and 3 unrooted)"
[ "$(cat ladders.tre.rfdist 2>/dev/null)" = "3 3
Tree0       0 0 2
Tree1       0 0 2
Tree2       2 2 0" ] || fail "-rf_all: $(cat ladders.tre.rfdist 2>/dev/null)"

# branch statistics: N external and N - 3 internal branches
run "$MORVANE" -t ladder.tre -stats -pre st
expect_rc 0 "-stats on a ladder"
expect_out "is too deep to be drawn as text"
[ "$(sed -n 2p st.stats 2>/dev/null)" = "0.2 0.2 0.2 0.1 0.1 0.1 0.1 0.2 59999.4 399997" ] ||
  fail "-stats: $(cat st.stats 2>/dev/null)"
[ "$(wc -w < st.inlen)" -eq $((N - 3)) ] || fail "-stats: internal lengths $(wc -w < st.inlen)"

# a caterpillar of N taxa written, then read back; random lengths on the ladder copied
run "$MORVANE" -rcat $N cat.tre
expect_rc 0 "-rcat"
expect_out "1 tree(s) printed to cat.tre"
run "$MORVANE" -t cat.tre -taxa -pre cat
expect_rc 0 "reading the caterpillar"
[ "$(wc -l < cat.taxa)" -eq $N ] || fail "caterpillar taxa: $(wc -l < cat.taxa)"
run "$MORVANE" -r $N copy.tre ladder.tre
expect_rc 0 "random lengths on the ladder"
[ "$(tr -cd '(' < copy.tre | wc -c)" -eq $((N - 2)) ] || fail "copied ladder: $(head -c 200 copy.tre)"
finish
