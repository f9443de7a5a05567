# Partitioned simulations: separate topologies (-S), codon partitions beside DNA ones, and a
# taxon that only one partition tree has.
source "$MORVANE_E2E_LIB"

# -S: each partition evolves on its own tree line. Two topologies with long inner and short
# outer branches: the sisters of a partition's tree agree at about 98% of its sites, the
# others at about 27% (3000 sites each, sd below 1%).
printf '((A:0.01,B:0.01):1.5,(C:0.01,D:0.01):1.5);\n((A:0.01,C:0.01):1.5,(B:0.01,D:0.01):1.5);\n' > two.nwk
printf '#nexus\nbegin sets;\n  charset p1 = 1-3000;\n  charset p2 = 3001-6000;\n  charpartition mine = JC:p1, JC:p2;\nend;\n' > two.nex
run "$MORVANE" --kelvar topo -t two.nwk -S two.nex -seed 3
expect_rc 0 "separate topologies"
expect_out " Loading partition trees one by one. Each tree should be specified in a single line in the input tree file."
head -1 topo.phy | grep -qx "4 6000" || fail "separate topologies header: $(head -1 topo.phy)"
identity() { # file, first column (1-based), taxon, taxon
  awk -v from="$2" -v x="$3" -v y="$4" 'NR > 1 { r[$1] = $2 }
    END { same = 0; for (i = from; i < from + 3000; i++) same += substr(r[x], i, 1) == substr(r[y], i, 1); print same / 3000 }' "$1"
}
for check in "1 A B high" "1 A C low" "3001 A C high" "3001 A B low"; do
  set -- $check
  v=$(identity topo.phy "$1" "$2" "$3")
  if [ "$4" = high ]; then awk -v v="$v" 'BEGIN { exit !(v > 0.95) }' || fail "sites from $1: $2 and $3 agree at $v only"
  else awk -v v="$v" 'BEGIN { exit !(v < 0.4) }' || fail "sites from $1: $2 and $3 agree at $v"; fi
done

# a codon partition beside a DNA one: its 30 columns hold 10 codons, none a stop codon, in
# their own file; the DNA file holds the first 30 columns
printf '#nexus\nbegin sets;\n  charset p1 = 1-30;\n  charset p2 = 31-60;\n  charpartition mine = JC:p1, GY:p2;\nend;\n' > codon.nex
run "$MORVANE" --kelvar cod -t two.nwk -Q codon.nex -seed 5
expect_rc 0 "codon partition"
expect_out "An alignment written to cod_CODON.phy"
head -1 cod_CODON.phy | grep -qx "4 60" || fail "codon header: $(head -1 cod_CODON.phy)"
head -1 cod_DNA.phy | grep -qx "4 30" || fail "DNA header: $(head -1 cod_DNA.phy)"
tail -n +2 cod_CODON.phy | awk '{ print $2 }' | grep -Evq '^-{30}[ACGT]{30}$' && fail "codon columns: $(cat cod_CODON.phy)"
tail -n +2 cod_CODON.phy | awk '{ s = substr($2, 31); for (i = 1; i <= 28; i += 3) print substr(s, i, 3) }' |
  grep -Eq '^(TAA|TAG|TGA)$' && fail "stop codon simulated: $(cat cod_CODON.phy)"
printf '#nexus\nbegin sets;\n  charset p1 = 1-30;\n  charset p2 = 31-59;\n  charpartition mine = JC:p1, GY:p2;\nend;\n' > odd.nex
run "$MORVANE" --kelvar odd -t two.nwk -Q odd.nex -seed 5
expect_rc 2 "codon partition of 29 columns"
expect_err "Sequence length of Codon must be divisible by 3. Please check & try again!"

# -Q with a taxon only in the second tree: it joins the output with unknown states at the
# first partition's columns, and the taxon missing there gets them at the second's
printf '((A:0.1,B:0.1):0.5,(C:0.1,D:0.1):0.5);\n((A:0.1,C:0.1):0.5,(B:0.1,E:0.1):0.5);\n' > miss.nwk
printf '#nexus\nbegin sets;\n  charset p1 = 1-10;\n  charset p2 = 11-20;\n  charpartition mine = JC:p1, JC:p2;\nend;\n' > miss.nex
run "$MORVANE" --kelvar miss -t miss.nwk -Q miss.nex -seed 3
expect_rc 0 "taxon in one partition tree"
head -1 miss.phy | grep -qx "5 20" || fail "taxa header: $(head -1 miss.phy)"
awk '$1 == "D" { print $2 }' miss.phy | grep -Eqx '[ACGT]{10}-{10}' || fail "D: $(cat miss.phy)"
awk '$1 == "E" { print $2 }' miss.phy | grep -Eqx -- '-{10}[ACGT]{10}' || fail "E: $(cat miss.phy)"
# the rows follow the first tree, E grafted beside its second taxon B
[ "$(tail -n +2 miss.phy | awk '{ printf "%s ", $1 }')" = "A B E C D " ] || fail "row order: $(cat miss.phy)"

# one partition is the unpartitioned simulation: the same seed draws the same sequences
printf '#nexus\nbegin sets;\n  charset all = 1-300;\n  charpartition mine = HKY{2}+F{0.1,0.2,0.3,0.4}+G4{0.5}:all;\nend;\n' > single.nex
run "$MORVANE" --kelvar single -t two.nwk -q single.nex -seed 9
expect_rc 0 "one partition"
run "$MORVANE" --kelvar plain -t two.nwk -m "HKY{2}+F{0.1,0.2,0.3,0.4}+G4{0.5}" --length 300 -seed 9
expect_rc 0 "the same without partitions"
[ "$(tail -n +2 single.phy | sort)" = "$(tail -n +2 plain.phy | sort)" ] || fail "one partition differs from no partition"

# a root sequence over all partitions: on a tree without length every row is the root, each
# partition reading it at its own (here interleaved) columns
printf '((A:0,B:0):0,(C:0,D:0):0);
' > zero.nwk
printf '>r
ACGTACGTAACCGGTTAAACCCGGGTTTTT
>other
AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA
' > root.fa
printf '#nexus
begin sets;
  charset p1 = 1-10 21-30;
  charset p2 = 11-20;
  charpartition mine = JC:p1, K80{3}:p2;
end;
' > rootp.nex
run "$MORVANE" --kelvar rooted -t zero.nwk -q rootp.nex --root-seq root.fa,r -seed 3
expect_rc 0 "root sequence with partitions"
[ "$(tail -n +2 rooted.phy | awk '{ print $2 }' | sort -u)" = "ACGTACGTAACCGGTTAAACCCGGGTTTTT" ] ||
  fail "rows are not the root sequence: $(cat rooted.phy)"
printf '#nexus
begin sets;
  charset p1 = 1-20;
  charset p2 = 21-30;
  charpartition mine = JC:p1, LG:p2;
end;
' > mixed.nex
printf '#nexus
begin sets;
  charset p1 = 1-10;
  charset p2 = 11-20;
  charpartition mine = JC:p1, JC:p2;
end;
' > short.nex
for check in "mixed.nex|To load ancestral sequence from a file, all partitions must use the same sequence_type." \
             "short.nex|The length of the ancestral sequence must be equal to the total length of all partitions"; do
  run "$MORVANE" --kelvar badroot -t zero.nwk -q "${check%%|*}" --root-seq root.fa,r -seed 3
  expect_rc 2 "root sequence with ${check%%|*}"
  expect_err "${check#*|}"
  expect_no_file badroot.phy
done

# FunDi in partitions: F and N hang from one node on branches of length 0, so only the
# permutation of F's sites tells them apart, and it keeps within each partition's columns
printf '((F:0,N:0):0.3,(X:0.2,Y:0.1):0.2);
' > fundi.nwk
printf '#nexus
begin sets;
  charset p1 = 1-200;
  charset p2 = 201-400;
  charpartition mine = JC:p1, JC:p2;
end;
' > fundi.nex
run "$MORVANE" --kelvar fd -t fundi.nwk -q fundi.nex --fundi F,0.5 -seed 3
expect_rc 0 "FunDi with partitions"
awk 'NR > 1 { r[$1] = $2 }
  function sorted(s,   n, i, c, out) { out = ""; for (c = 1; c <= 4; c++) { n = 0; for (i = 1; i <= length(s); i++) n += substr(s, i, 1) == substr("ACGT", c, 1); out = out n " " } return out }
  END {
    for (b = 0; b < 2; b++) {
      f = substr(r["F"], 1 + 200 * b, 200); n = substr(r["N"], 1 + 200 * b, 200)
      if (f == n || sorted(f) != sorted(n)) { print "block " b + 1; exit 1 }
    }
  }' fd.phy || fail "FunDi not a permutation within each partition: $(cat fd.phy)"

# internal sequences cannot be written beside partitions: the leaves only, no full tree
run "$MORVANE" --kelvar wa -t two.nwk -q fundi.nex --write-all -seed 3
expect_rc 0 "partitions with --write-all"
expect_out "Could not write out the internal sequences when using partition, ASC models, or FunDi model with multithreading. Only sequences at tips will be written to the output file."
head -1 wa.phy | grep -qx "4 400" || fail "--write-all partitions header: $(head -1 wa.phy)"
expect_no_file wa.full.treefile

# indels in partitions: each partition reports its length after insertions, the joined
# alignment holds them end to end (the first partition's extra columns before the second's)
printf '#nexus\nbegin sets;\n  charset p1 = 1-20;\n  charset p2 = 21-40;\n  charpartition mine = JC:p1, JC:p2;\nend;\n' > ind.nex
run "$MORVANE" --kelvar ind -t two.nwk -Q ind.nex -seed 3 --indel 0.3,0.1
expect_rc 0 "partitions with indels"
expect_out "Actual sequence length of partitions (due to Indels):"
l1=$(sed -n 's/^p1: //p' <<<"$OUT"); l2=$(sed -n 's/^p2: //p' <<<"$OUT")
[ -n "$l1" ] && [ -n "$l2" ] && [ "$l1" -gt 20 ] || fail "partition lengths: $l1 $l2"
head -1 ind.phy | grep -qx "4 $((l1 + l2))" || fail "indel header $(head -1 ind.phy), partitions $l1 + $l2"
[ "$(tail -n +2 ind.phy | awk '{ print length($2) }' | sort -u)" = "$((l1 + l2))" ] || fail "rows of unequal length"
# a taxon keeps at least one letter of each partition's own block (no row is all gaps there)
tail -n +2 ind.phy | awk -v l1="$l1" '{ if (substr($2, 1, l1) !~ /[ACGT]/ || substr($2, l1 + 1) !~ /[ACGT]/) bad = 1 }
  END { exit bad }' || fail "a partition block of a row holds no letter: $(cat ind.phy)"
# the rows are joined on several threads: the same file
cp ind.phy ind_1.phy
run "$MORVANE" --kelvar ind -t two.nwk -Q ind.nex -seed 3 --indel 0.3,0.1 -nt "$(threads_at_most 3)" -redo
expect_rc 0 "partitions with indels on three threads"
cmp -s ind.phy ind_1.phy || fail "joined rows differ on three threads"

# a heterotachous partition reads its tree line with one length per class: A and C agree
# with probability 1/2 (j(0.031) + j(3.03)) for JC identity j(t) = 1/4 + 3/4 exp(-4t/3) (0.616;
# 0.44 if the inner branch's single length were used); bound 4.5 sd of 4000 sites
printf '((A:0.01[0.01/0.01],B:0.01[0.01/0.01]):1.0[0.001/3.0],(C:0.01[0.01/0.01],D:0.01[0.01/0.01]):0.01[0.01/0.01]);\n((A:0.1,B:0.1):0.5,(C:0.1,D:0.1):0.5);\n' > het.nwk
printf '#nexus\nbegin sets;\n  charset p1 = 1-4000;\n  charset p2 = 4001-4100;\n  charpartition mine = JC+H2{0.5/0.5}:p1, JC:p2;\nend;\n' > het.nex
run "$MORVANE" --kelvar het -t het.nwk -Q het.nex -seed 3
expect_rc 0 "heterotachous partition"
awk 'NR > 1 { r[$1] = $2 }
  END {
    for (i = 1; i <= 4000; i++) same += substr(r["A"], i, 1) == substr(r["C"], i, 1)
    p = 0.5 * (0.25 + 0.75 * exp(-4 * 0.031 / 3)) + 0.5 * (0.25 + 0.75 * exp(-4 * 3.03 / 3))
    z = (same - 4000 * p) / sqrt(4000 * p * (1 - p))
    if (z > 4.5 || z < -4.5) { print same / 4000, p; exit 1 }
  }' het.phy || fail "heterotachous partition: A and C agree at $(awk 'NR > 1 { r[$1] = $2 } END { print substr(r["A"], 1, 20), substr(r["C"], 1, 20) }' het.phy)"

# the simulator draws states, not allele counts: a partition naming a +P model or a counts
# file is refused as -m and -s are, before any partition is read or any data analysed
cp "$MORVANE_TEST_DATA/followup/tiny.cf" counts.cf
cp "$MORVANE_TEST_DATA/followup/tiny.phy" tiny.phy
cp "$MORVANE_TEST_DATA/followup/tiny.tre" tiny.tre
printf '#nexus\nbegin sets;\n  charset p1 = 1-50;\n  charset p2 = 51-100;\n  charpartition mine = JC:p1, HKY+P:p2;\nend;\n' > pomo_model.nex
printf 'JC, p1 = 1-50\nGTR+P+G4, p2 = 51-100\n' > pomo_model.raxml
printf '#nexus\nbegin sets;\n  charset p1 = tiny.phy: 1-50;\n  charset p2 = counts.cf: *;\n  charpartition mine = JC:p1, HKY:p2;\nend;\n' > pomo_file.nex
mkdir -p pomo_dir && cp tiny.phy counts.cf pomo_dir/
while IFS='|' read -r name args; do
  [ -z "$name" ] && continue
  # shellcheck disable=SC2086
  expect_pomo_simulation_refused "$name" $args
  grep -qi "log-likelihood" <<<"$OUT" && fail "$name: the input was analysed first"
  for out in "$name"_DNA.phy "$name.treefile" tiny.phy.treefile tiny.phy.morvane; do expect_no_file "$out"; done
done <<'POMO'
pomo_q|-t tiny.tre -q pomo_model.nex
pomo_p|-t tiny.tre -p pomo_model.nex
pomo_raxml|-t tiny.tre -Q pomo_model.raxml
pomo_mimic_model|-s tiny.phy -p pomo_model.nex
pomo_file|-t tiny.tre -q pomo_file.nex
pomo_mimic_file|-s tiny.phy -p pomo_file.nex
pomo_dir|-t tiny.tre -Q pomo_dir
pomo_list|-s tiny.phy -p tiny.phy,counts.cf
POMO

finish
