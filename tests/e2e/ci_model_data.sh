# In continuous integration (CI=true) a missing model data folder fails the data check instead
# of skipping it.
source "$MORVANE_E2E_LIB"
mkdir -p checkout/tests/data
check="$(dirname "$MORVANE_E2E_LIB")/builtin_model_data.sh"
MORVANE_TEST_DATA="$PWD/checkout/tests/data" CI=true run bash "$check"
[ "$RC" -ne 0 ] || fail "CI=true: the data check passed without the data"
MORVANE_TEST_DATA="$PWD/checkout/tests/data" CI= run bash "$check"
expect_rc 0 "outside CI the data check is skipped"
finish
