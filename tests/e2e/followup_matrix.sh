# Every follow-up analysis against every model and tree family on tiny data: each cell is done
# (exit 0 with its files), refused before any work (exit 2, an ERROR naming both options) or
# dropped by design with its warning; none ends on a signal or leaves a temporary file, and a
# done cell's tree file rescored under its written model gives back its reported score. The
# two tables and the expected outcomes are in tests/tools/followup_matrix.py.
source "$MORVANE_E2E_LIB"
run env TMPDIR="$E2E_DIR" python3 "$(dirname "$MORVANE_E2E_LIB")/../tools/followup_matrix.py" \
  "$MORVANE" "$MORVANE_TEST_DATA/followup" --jobs "$(threads_at_most 4)"
[ "$RC" -eq 0 ] || fail "follow-up matrix:
$OUT
$ERR"
finish
