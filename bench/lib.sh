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
