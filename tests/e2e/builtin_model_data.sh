# The committed built-in model texts are what the generator makes of the model data.
source "$MORVANE_E2E_LIB"
repo="$MORVANE_TEST_DATA/../.."
data="$repo/../shared/data/models"
if [ -d "$data" ]; then
  run python3 "$repo/scripts/generate_model_data.py" --data "$data" --check
  expect_rc 0 "generate_model_data.py --check"
elif [ "${CI:-}" = "true" ]; then
  # in continuous integration the data are part of the set-up: missing is a failure
  fail "model data folder $data not found"
fi
finish
