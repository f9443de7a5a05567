# The partition table shows every partition's data type, also where neither the partition
# definition nor a model table names it (UNREST, a Lie-Markov code) and where the RAxML-style
# reader calls a model word a protein model on DNA data.
source "$MORVANE_E2E_LIB"
D="$MORVANE_TEST_DATA/followup"
cat >dna.nex <<'NEX'
#nexus
begin sets;
  charset nr = 1-40;
  charset lm = 41-80;
  charset rev = DNA, 81-120;
  charpartition mymodels = UNREST: nr, 12.12: lm, GTR: rev;
end;
NEX
cat >prot.nex <<'NEX'
#nexus
begin sets;
  charset a = 1-64;
  charset b = 65-128;
  charpartition mymodels = LG: a, WAG: b;
end;
NEX

# type_rows OUT: "name=type" for every row of the partition table in OUT.
type_rows() {
  awk -F'\t' '/^Subset\tType\t/ { on = 1; next } on && NF < 8 { on = 0 } on { printf "%s=%s ", $8, $2 }' <<<"$1"
}

while IFS='|' read -r label options expected; do
  run "$MORVANE" $options -n 0 -nt 1 -seed 1 -pre "$label"
  expect_rc 0 "$label"
  rows=$(type_rows "$OUT")
  [ "$rows" = "$expected" ] || fail "$label: partition types '$rows', expected '$expected'"
done <<EOF_CASES
raxml|-s $D/tiny.phy -p $D/unrest.part -te $D/tiny.tre|p1=DNA p2=DNA 
nexus|-s $D/tiny.phy -p dna.nex -te $D/tiny.tre|nr=DNA lm=DNA rev=DNA 
mixed|-s $D/tiny.phy -q $D/mixed.part -te $D/tiny.tre|p1=DNA p2=DNA 
protein|-s $D/globin.phy -p prot.nex -te $D/globin.tre|a=AA b=AA 
EOF_CASES
finish
