# Integer programmes of the diversity analysis, solved by the test stand-in of the external
# solver; without a solver on the PATH the run stops with a clear message.
source "$MORVANE_E2E_LIB"
STAND_IN="$(cd "$(dirname "$MORVANE_E2E_LIB")/../tools" && pwd)"
cat > net.nex <<'NEX'
#NEXUS
BEGIN Taxa;
DIMENSIONS ntax=5;
TAXLABELS a b c d e;
END;
BEGIN Splits;
DIMENSIONS ntax=5 nsplits=7;
MATRIX
1 1,
2 2,
1.5 3,
3 4,
0.5 5,
2 1 2,
1 4 5,
;
END;
NEX

# no CYCLE: the automatic choice is the integer programme (best sets enumerated by hand)
PATH="$STAND_IN:$PATH" run "$MORVANE" net.nex -k 2:4 -pre lp
expect_rc 0 "linear programme"
expect_out "Linear programming on general split network..."
expect_in_file lp.zur "Search algorithm: Detected -> Integer Linear Programming"
expect_in_file lp.zur "For k = 2 the optimal PD score is 8"
expect_in_file lp.zur "For k = 3 the optimal PD score is 9.5"
expect_in_file lp.zur "For k = 4 the optimal PD score is 10.5"
expect_file lp.lp

# a prefix with a blank and a ';' reaches the solver as one word
PATH="$STAND_IN:$PATH" run "$MORVANE" net.nex -k 3 -lpbin -pre "odd name;x"
expect_rc 0 "prefix with shell characters"
expect_in_file "odd name;x.zur" "For k = 3 the optimal PD score is 9.5"
expect_in_file "odd name;x.lp" "Binary"

run env PATH= "$MORVANE" net.nex -k 3 -lp -pre none
expect_rc 2 "no solver"
expect_out "gurobi_cl could not be executed. Make sure it was installed with proper license."
expect_err "Something went wrong with LP solver!"
expect_no_file none.zur
finish
