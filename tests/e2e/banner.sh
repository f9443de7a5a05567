# The program starts and names itself.
source "$MORVANE_E2E_LIB"
run "$MORVANE"
expect_rc 0 "morvane"
expect_out "Morvane"
finish
