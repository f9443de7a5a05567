# Model selection across codon, protein and DNA models (--modelomatic) of a codon alignment,
# one candidate per thread (--thread-model) and one after the other: the adapter of the protein
# candidates recomputed here from the codon counts, every row's criteria on the codon count,
# the same table at any thread count and after a resumed kill, the same candidates and choice
# as the sequential loop, and the report of a run whose chosen model is not a codon model.
# The parallel loop's pruning (the score filter at its gate, the runs of category counts) is
# checked on DNA data, where fits are quick.
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/paml_lysin8.phy" lysin.phy
cp "$MORVANE_TEST_DATA/mb_primates.phy" primates.phy
SET=(-st CODON --modelomatic -mset modelomatic -mrate E,G -m TESTONLY --no-ml-tree -seed 1)
CODONS=40

table() { sed -n '/^ No\. Model/,/^Akaike Information Criterion:/p' "$1.console" | grep -E '^ *[0-9]+  '; }
choices() { grep -E '^(Akaike|Corrected Akaike|Bayesian) Information Criterion: |^Best-fit model: ' "$1.console"; }
entries() { zcat "$1.model.gz" | grep -E '^[A-Za-z0-9.+]+: -?[0-9.]+ [0-9]+ [0-9.e-]+$' | sort; }

# console NAME DATA ARGS...: one run whose console is kept as NAME.console
console() {
  local name=$1 data=$2
  shift 2
  run "$MORVANE" -s "$data" "$@" -pre "$name"
  expect_rc 0 "$name"
  printf '%s\n' "$OUT" >"$name.console"
  grep -qF "not available in this build" <<<"$OUT$ERR" && fail "$name: $(grep -F 'not available' <<<"$OUT$ERR")"
}

console sequential lysin.phy "${SET[@]}" -nt 1
console by_model_1 lysin.phy "${SET[@]}" --thread-model -nt 1
console by_model_2 lysin.phy "${SET[@]}" --thread-model -nt "$(threads_at_most 2)"
expect_in_file sequential.console "Ostrel will test up to 78 codon/AA/DNA models (sample size: $CODONS epsilon: 0.100) ..."
expect_in_file by_model_1.console "Ostrel will test 78 codon/AA/DNA models (sample size: $CODONS) ..."
for name in sequential by_model_1 by_model_2; do table $name >$name.table; done

# The adapter: log-likelihood of the codons given their amino acids under the codon
# frequencies of the alignment, and one parameter per observed codon beyond one per amino acid.
python3 - lysin.phy >adapter.expected <<'PY'
import math, sys
from collections import Counter
bases = "TCAG"
code = "FFLLSSSSYY**CC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"
amino = {a + b + c: code[16 * i + 4 * j + k] for i, a in enumerate(bases) for j, b in enumerate(bases)
         for k, c in enumerate(bases)}
rows = [line.split() for line in open(sys.argv[1]).read().splitlines()[1:] if line.strip()]
counts = Counter(seq[i:i + 3] for _, seq in rows for i in range(0, len(seq), 3))
per_amino = Counter()
for codon, count in counts.items():
    per_amino[amino[codon]] += count
logl = sum(count * math.log(count / per_amino[amino[codon]]) for codon, count in counts.items())
print("%.6f %d" % (logl, len(counts) - len(per_amino)))
PY
read -r adapter_logl adapter_df <adapter.expected
printed=$(sed -n 's/^Adjusted LnL: \([-0-9.]*\)  df: \([0-9]*\)$/\1 \2/p' sequential.console)
python3 -c "
import sys
logl, df = map(float, '$printed'.split())
sys.exit(abs(logl - $adapter_logl) > 5e-4 or df != $adapter_df)" ||
  fail "adapter printed '$printed', expected $adapter_logl $adapter_df"
for name in by_model_1 by_model_2; do
  [ "$(grep '^Adjusted LnL: ' $name.console)" = "$(grep '^Adjusted LnL: ' sequential.console)" ] ||
    fail "$name printed another adapter line"
done

# Every row: df = 2n - 3 branch lengths (n = 8) plus the model's free parameters (plus the
# adapter's for protein models), and AIC, AICc and BIC on the codon count, DNA rows included.
for name in sequential by_model_1; do
  kinds=$(python3 "$(dirname "$MORVANE_E2E_LIB")/../tools/selection_rows.py" $name.table $CODONS 8 "$adapter_df") ||
    fail "$name: table rows disagree with their LogL and df: $kinds"
  [ "$kinds" = "DNA codon protein" ] || fail "$name: data types in the table: $kinds"
done

# One candidate per thread: the same table, choice and stored fits at any thread count.
diff by_model_1.table by_model_2.table >/dev/null || fail "two threads: another table: $(diff by_model_1.table by_model_2.table | head -4)"
[ "$(choices by_model_2)" = "$(choices by_model_1)" ] || fail "two threads chose otherwise: $(choices by_model_2)"
[ "$(entries by_model_2)" = "$(entries by_model_1)" ] || fail "two threads stored other fits"
[ -n "$(entries by_model_1)" ] || fail "no fits found in the model checkpoint"

# Against the sequential loop: the same candidates in the same rows with the same parameter
# counts, the same choice under every criterion, and each log-likelihood within the selection's
# tolerance (each fit starts elsewhere: from the fit before it, or from the fast tree).
[ "$(awk '{ print $1, $2, $4 }' sequential.table)" = "$(awk '{ print $1, $2, $4 }' by_model_1.table)" ] ||
  fail "other rows than the sequential loop: $(diff <(awk '{ print $1, $2 }' sequential.table) <(awk '{ print $1, $2 }' by_model_1.table) | head -4)"
paste sequential.table by_model_1.table | awk '{ d = $3 - $10; if (d < 0) d = -d; if (d > 0.1) { print $2, $3, $10; bad = 1 } }
  END { exit bad }' >far.rows || fail "log-likelihoods far from the sequential loop's: $(head -3 far.rows)"
[ "$(choices by_model_1)" = "$(choices sequential)" ] ||
  fail "--thread-model chose otherwise than the sequential loop: $(choices by_model_1) / $(choices sequential)"

# Killed after the 20th row (every row dumped with -cptime 0; one thread, so that the rows come
# one by one), the run resumes on two threads to the same table.
kill_after_rows killed.first 20 "$MORVANE" -s lysin.phy "${SET[@]}" --thread-model -nt 1 -cptime 0 -pre killed
grep -q "^Akaike Information Criterion:" killed.first && fail "the run to be killed finished first"
stored=$(entries killed | grep -c .)
[ "$stored" -ge 1 ] && [ "$stored" -lt 78 ] || fail "the killed run left $stored fits, not some of 78"
console killed lysin.phy "${SET[@]}" --thread-model -nt "$(threads_at_most 2)" -cptime 0
expect_in_file killed.console "NOTE: Restoring information from model checkpoint file killed.model.gz"
table killed >killed.table
diff by_model_1.table killed.table >/dev/null || fail "the resumed table differs: $(diff by_model_1.table killed.table | head -4)"
[ "$(choices killed)" = "$(choices by_model_1)" ] || fail "the resumed run chose otherwise: $(choices killed)"
[ "$(entries killed)" = "$(entries by_model_1)" ] || fail "the resumed run stored other fits"

# Chosen by AICc, a DNA model wins: the search runs on the codon positions, and the report
# ranks the candidates by the scores of the selection (on the codon count).
console dna_wins lysin.phy "${SET[@]/TESTONLY/TEST}" -merit AICc --thread-model -nt "$(threads_at_most 2)" -n 2
chosen=$(sed -n 's/^Best-fit model: \(.*\) chosen according to AICc$/\1/p' dna_wins.console)
case "$chosen" in
  JC* | F81* | K2P* | HKY* | GTR*) ;;
  *) fail "AICc chose '$chosen', not a DNA model" ;;
esac
expect_in_file dna_wins.morvane "Input data: 8 sequences with 120 nucleotide sites"
expect_in_file dna_wins.morvane "Best-fit model according to AICc: $chosen"
expect_file dna_wins.treefile
selected=$(table dna_wins | awk -v m="$chosen" '$2 == m { print $6 }')
reported=$(awk -v m="$chosen" '$1 == m && NF >= 8 { print $6; exit }' dna_wins.morvane)
[ -n "$selected" ] && [ "$selected" = "$reported" ] || fail "AICc of $chosen: $selected in the selection, $reported in the report"

# DNA data: the score filter at its gate and the runs of category counts prune the same
# candidates one per thread as one after the other, and the table is the same at any count.
for case_ in "gate|-mset JC,K80,HKY,GTR --score-diff 3" "counts|-mset JC,HKY -mrate R,I+R -cmax 6 --ox-epsilon 0.01"; do
  label=${case_%%|*}
  read -r -a options <<<"${case_#*|}"
  console "${label}_sequential" primates.phy -m TESTONLY --no-ml-tree -seed 1 "${options[@]}" -nt 1
  for threads in 1 2 3; do
    console "${label}_$threads" primates.phy -m TESTONLY --no-ml-tree -seed 1 "${options[@]}" --thread-model \
      -nt "$(threads_at_most $threads)"
    table "${label}_$threads" >"${label}_$threads.table"
  done
  table "${label}_sequential" | awk '{ print $1, $2 }' >"$label.rows"
  [ "$(grep -c . "$label.rows")" -lt "$(sed -n 's/^Ostrel will test up to \([0-9]*\) .*/\1/p' "${label}_sequential.console")" ] ||
    fail "$label: nothing was pruned, the case does not exercise the rule"
  [ "$(awk '{ print $1, $2 }' "${label}_1.table")" = "$(cat "$label.rows")" ] ||
    fail "$label: other candidates than the sequential loop: $(diff "$label.rows" <(awk '{ print $1, $2 }' "${label}_1.table") | head -4)"
  for threads in 2 3; do
    diff "${label}_1.table" "${label}_$threads.table" >/dev/null || fail "$label: $threads threads gave another table"
  done
  [ "$(choices "${label}_1")" = "$(choices "${label}_sequential")" ] || fail "$label: another choice"
done

# A sample size given with -ms scores the candidates one per thread as one after the other:
# every row's AIC, AICc and BIC recomputed on it, the header naming it, the same choice.
for loop in sequential by_model; do
  extra=()
  [ $loop = by_model ] && extra=(--thread-model)
  console "ms_$loop" primates.phy -m TESTONLY --no-ml-tree -seed 1 -mset JC,HKY -ms 300 "${extra[@]}" \
    -nt "$(threads_at_most 2)"
  expect_in_file "ms_$loop.console" "(sample size: 300"
  table "ms_$loop" >"ms_$loop.table"
  kinds=$(python3 "$(dirname "$MORVANE_E2E_LIB")/../tools/selection_rows.py" "ms_$loop.table" 300 12) ||
    fail "-ms 300, $loop: rows not scored on 300 sites: $kinds"
done
[ "$(choices ms_by_model)" = "$(choices ms_sequential)" ] || fail "-ms 300: another choice with --thread-model"

# What stays refused.
run "$MORVANE" -s lysin.phy "${SET[@]}" --thread-model -mtree -nt 1 -pre refused_mtree
expect_rc 2 "--thread-model with -mtree"
expect_err "--thread-model cannot be combined with -mtree"
run "$MORVANE" -s lysin.phy "${SET[@]}" --use-nn-model -nt 1 -pre refused_nn
expect_rc 2 "--modelomatic with --use-nn-model"
expect_err "--modelomatic option does not work with --use-nn-model."
finish
