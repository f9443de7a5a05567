# The ML distance file of partitioned and PoMo runs. A partitioned pair's distance maximises
# the summed pair log-likelihoods of the partitions (each at the distance times its rate for
# -p); the checker computes it independently under JC, in closed form where every rate is 1,
# by golden-section maximisation otherwise. PoMo distances count each population's allele
# counts as its nearest PoMo state, whichever way the pairs are tabulated.
source "$MORVANE_E2E_LIB"
TOOLS="$(dirname "$MORVANE_E2E_LIB")/../tools"
cp "$MORVANE_TEST_DATA/paml_brown.phy" aln.phy
cp "$MORVANE_TEST_DATA/followup/tiny.cf" tiny.cf
printf '#nexus\nbegin sets;\n  charset first = 1-895\\3;\n  charset rest = 2-895\\3 3-895\\3;\nend;\n' > two.nex
PARTS=(1-895/3 2-895/3,3-895/3)

# mode of the checker per partition option: equal rates for -q (shared lengths) and -Q
# (separate lengths, every partition at the same distance), fitted rates for -p
for case in "q equal" "Q equal" "p rates"; do
  set -- $case
  run "$MORVANE" -s aln.phy "-$1" two.nex -m JC -nt 1 -seed 1 -pre "jc$1"
  expect_rc 0 "-$1 -m JC"
  expect_file "jc$1.mldist"
  rate_args=()
  if [ "$2" = rates ]; then
    rate=$(grep "Partition-specific rates:" "jc$1.log" | head -1 | awk '{print $3}')
    [ -n "$rate" ] || fail "-p: no partition rates in the log"
    rate_args=(--rate "$rate")
  fi
  run python3 "$TOOLS/partition_jc_distances.py" "$2" aln.phy "jc$1.mldist" "${PARTS[@]}" "${rate_args[@]}"
  [ "$RC" -eq 0 ] || fail "-$1: the ML distances differ from the summed partition likelihoods:
$OUT"
done
# the rates of -p matter: its distances are not the pooled ones
run python3 "$TOOLS/partition_jc_distances.py" equal aln.phy jcp.mldist "${PARTS[@]}"
[ "$RC" -ne 0 ] || fail "-p: distances equal to those of rates 1"

# PoMo: the compact rows of the alignment and the site patterns give the same distances, and
# populations with fixed differences are not at the minimum length
for path in experimental no-experimental; do
  run "$MORVANE" -s tiny.cf -m HKY+P -nt 1 -seed 1 "--$path" -pre "pomo-$path"
  expect_rc 0 "PoMo --$path"
  expect_file "pomo-$path.mldist"
done
cmp -s pomo-experimental.mldist pomo-no-experimental.mldist ||
  fail "PoMo distances depend on how the pairs are tabulated:
$(diff pomo-experimental.mldist pomo-no-experimental.mldist)"
run python3 - pomo-experimental.mldist <<'EOF'
import sys
rows = [line.split()[1:] for line in open(sys.argv[1]).read().split("\n")[1:] if line.strip()]
least = min(float(x) for i, row in enumerate(rows) for j, x in enumerate(row) if i != j)
# every pair of the data differs by fixed states at several sites
sys.exit(0 if least > 1.0 else 1)
EOF
[ "$RC" -eq 0 ] || fail "PoMo distances at the minimum: $(cat pomo-experimental.mldist)"
finish
