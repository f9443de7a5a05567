# The log-likelihood --pathogen reports for its tree against the program's exact engine on the
# same tree and model (-te, fixed lengths): the library's first-order transitions may differ
# from the exact ones only by a term of the order of the squared branch lengths, and the gap
# closes as the lengths shrink.
source "$MORVANE_E2E_LIB"

close_samples
sites=200

run "$MORVANE" --pathogen -s close.fa
expect_rc 0 "--pathogen on close samples"
expect_file close.fa.treefile

# model_of TEXT: sets MODEL to the printed model as GTR exchangeabilities relative to G-T with
# the frequencies, and TOP_RATE to the largest exit rate of the matrix scaled to one expected
# change per unit length.
model_of() {
  read -r MODEL TOP_RATE < <(awk '
    /^ROOT FREQUENCIES/ { getline; getline; for (i = 1; i <= 4; i++) pi[i] = $i }
    /^MUTATION MATRIX/ { getline; for (r = 1; r <= 4; r++) { getline; for (c = 1; c <= 4; c++) q[r, c] = $(c + 1) } }
    END { mean = 0; top = 0
      for (i = 1; i <= 4; i++) { mean -= pi[i] * q[i, i]; if (-q[i, i] > top) top = -q[i, i] }
      gt = q[3, 4] / pi[4]
      printf "GTR{%.10g,%.10g,%.10g,%.10g,%.10g,1}+F{%s,%s,%s,%s} %.10g\n", q[1, 2] / pi[2] / gt,
        q[1, 3] / pi[3] / gt, q[1, 4] / pi[4] / gt, q[2, 3] / pi[3] / gt, q[2, 4] / pi[4] / gt,
        pi[1], pi[2], pi[3], pi[4], top / mean }' <<<"$1")
}

# scaled FACTOR: the tree with every length multiplied by FACTOR.
scaled() {
  awk -v f="$1" '{ out = ""
    while (match($0, /:[0-9.eE+-]+/)) {
      out = out substr($0, 1, RSTART) sprintf("%.12g", substr($0, RSTART + 1, RLENGTH - 1) * f)
      $0 = substr($0, RSTART + RLENGTH) }
    print out $0 }' close.fa.treefile
}

# gap FACTOR: sets GAP to |library - exact| and BOUND to 2 L sum (q t)^2 + 1e-6 |logL|.
gap() {
  GAP=1 BOUND=0
  scaled "$1" >"t$1.nwk"
  # The fast search leaves topology and lengths of the input tree as they are.
  run "$MORVANE" --pathogen -s close.fa -t "t$1.nwk" -blfix --tree-search FAST -pre "v$1"
  expect_rc 0 "--pathogen on the tree scaled by $1"
  local library exact
  library=$(sed -n 's/^Tree log likelihood: //p' <<<"$OUT")
  model_of "$OUT"
  [ -n "$MODEL" ] || { fail "no model in the output for the tree scaled by $1"; return; }
  run "$MORVANE" -s close.fa -te "t$1.nwk" -blfix -blmin 1e-12 -m "$MODEL" -pre "d$1"
  expect_rc 0 "the exact engine on the tree scaled by $1"
  exact=$(sed -n 's/^Log-likelihood of the tree: \([-0-9.]*\).*/\1/p' "d$1.morvane")
  [ -n "$library" ] && [ -n "$exact" ] || { fail "no log-likelihood for the tree scaled by $1"; return; }
  read -r GAP BOUND < <(grep -o ':[0-9.eE+-]*' "t$1.nwk" | tr -d : | awk -v a="$library" -v b="$exact" -v q="$TOP_RATE" -v L="$sites" '
    { s += (q * $1) ^ 2 }
    END { d = a - b; if (d < 0) d = -d; m = b < 0 ? -b : b; printf "%.10g %.10g\n", d, 2 * L * s + 1e-6 * m }')
}

gap 1
full_gap=$GAP full_bound=$BOUND
gap 0.25
quarter_gap=$GAP quarter_bound=$BOUND
awk -v d="$full_gap" -v b="$full_bound" 'BEGIN { exit !(d <= b) }' ||
  fail "inferred tree: library and exact log-likelihoods differ by $full_gap, more than $full_bound"
awk -v d="$quarter_gap" -v b="$quarter_bound" 'BEGIN { exit !(d <= b) }' ||
  fail "quartered lengths: library and exact log-likelihoods differ by $quarter_gap, more than $quarter_bound"
# At a site with a change the first-order transition is off by a share of order q t, so the
# gap falls at least in proportion to the lengths there and faster elsewhere.
awk -v a="$full_gap" -v b="$quarter_gap" 'BEGIN { exit !(b <= 0.5 * a) }' ||
  fail "quartering every length took the gap only from $full_gap to $quarter_gap"
finish
