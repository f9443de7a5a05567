# Set-up shared by the benchmark scripts (sourced).

# random_tree N SEED: a random N-taxon tree (taxa T1..TN) with lengths from 0.01 to 0.15 and
# 0.05 on the three branches at the root, on standard output
random_tree() {
  awk -v n="$1" -v seed="$2" 'BEGIN {
    srand(seed)
    for (i = 1; i <= n; i++) node[i] = "T" i
    while (n > 3) {
      a = int(rand() * n) + 1; x = node[a]; node[a] = node[n]; n--
      b = int(rand() * n) + 1; y = node[b]; node[b] = node[n]; n--
      n++; node[n] = sprintf("(%s:%.4f,%s:%.4f)", x, 0.01 + rand() * 0.14, y, 0.01 + rand() * 0.14)
    }
    printf "(%s:%.4f,%s:%.4f,%s:%.4f);\n", node[1], 0.05, node[2], 0.05, node[3], 0.05
  }'
}

# add_gaps PHYLIP: the alignment with ragged ends (exponential, mean 14 columns each, at most
# a quarter of the row) and up to three gap runs of 1-9 columns per row, as domain alignments
# have them (about 25-30 % gaps), on standard output
add_gaps() {
  awk 'BEGIN { srand(5) }
  NR == 1 { print; next }
  NF == 2 {
    name = $1; seq = $2; len = length(seq)
    a = int(-14 * log(1 - rand())); b = int(-14 * log(1 - rand()))
    if (a > len / 4) a = int(len / 4)
    if (b > len / 4) b = int(len / 4)
    for (i = 1; i <= len; i++) c[i] = substr(seq, i, 1)
    for (i = 1; i <= a && i <= len; i++) c[i] = "-"
    for (i = len - b + 1; i <= len; i++) if (i >= 1) c[i] = "-"
    runs = int(rand() * 4)
    for (k = 0; k < runs; k++) {
      p = int(rand() * len) + 1; w = int(rand() * 9) + 1
      for (i = p; i < p + w && i <= len; i++) c[i] = "-"
    }
    out = ""; for (i = 1; i <= len; i++) out = out c[i]
    print name, out
  }' "$1"
}
