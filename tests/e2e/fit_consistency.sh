# One fit per model, whoever asks for it: every row of a selection table is the model fitted by
# itself on the tree the selection started from (the model checkpoint keeps that tree, with the
# fit's epsilon the same), whatever other models the table holds, and every row is at least as
# good as every row it contains (its rate part with fewer parameters, a nested DNA matrix).
# DNA, protein, binary characters and an allele-counts file (PoMo); one table in both loops.
source "$MORVANE_E2E_LIB"
TOOLS="$(dirname "$MORVANE_E2E_LIB")/../tools"
cp "$MORVANE_TEST_DATA/mb_primates.phy" primates.phy
cp "$MORVANE_TEST_DATA/primates.tre" primates.tre
cp "$MORVANE_TEST_DATA/puzzle_globin.phy" globin.phy
cp "$MORVANE_TEST_DATA/globin.tre" globin.tre
# binary characters: purines and pyrimidines of the primates; counts: four populations of
# three primates each, with the base counts of their sequences at every site
python3 - <<'PY'
rows = [line.split() for line in open("primates.phy") if line.strip()][1:13]
with open("binary.phy", "w") as out:
    out.write(f"12 {len(rows[0][1])}\n")
    for name, seq in rows:
        out.write(name + " " + "".join({"A": "0", "G": "0", "C": "1", "T": "1"}.get(c, "-") for c in seq) + "\n")
pops = [rows[i:i + 3] for i in range(0, 12, 3)]
with open("counts.cf", "w") as out:
    out.write(f"COUNTSFILE NPOP 4 NSITES {len(rows[0][1])}\n")
    out.write("CHROM POS " + " ".join(f"pop{i}" for i in range(4)) + "\n")
    for site in range(len(rows[0][1])):
        cells = []
        for pop in pops:
            bases = [seq[site] for _, seq in pop]
            cells.append(",".join(str(bases.count(b)) for b in "ACGT"))
        out.write(f"1 {site + 1} " + " ".join(cells) + "\n")
PY
echo "((pop0,pop1),(pop2,pop3));" >counts.tre
echo "(Tarsius_syrichta,Lemur_catta,(Homo_sapiens,(Pan,Gorilla)),(Pongo,Hylobates),(Macaca_fuscata,M_mulatta),(M_fascicularis,M_sylvanus),Saimiri_sciureus);" >binary.tre

table() { sed -n '/^ No\. Model/,/^Akaike Information Criterion:/p' "$1.console" | grep -E '^ *[0-9]+  '; }

while IFS='|' read -r name data type tree args; do
  [ -z "$name" ] && continue
  read -r -a options <<<"$args"
  options=("${options[@]/MAX2/$(threads_at_most 2)}")
  # a counts file names its own data type
  typed=(-st "$type")
  [ "$type" = counts ] && typed=()
  run "$MORVANE" -s "$data" "${typed[@]}" -te "$tree" -m TESTONLY "${options[@]}" --ox-epsilon 0.01 -seed 1 -pre "$name"
  expect_rc 0 "$name"
  printf '%s\n' "$OUT" >"$name.console"
  table "$name" >"$name.table"
  [ -s "$name.table" ] || { fail "$name: no table"; continue; }
  start=$(zcat -f "$name.model.gz" | sed -n 's/^fit_start_tree: //p')
  [ -n "$start" ] || { fail "$name: no start tree in the model checkpoint"; continue; }
  python3 "$TOOLS/fit_rows.py" --names "$start" "$data" >"$name.start.tre"
  : >"$name.alone"
  i=0
  while read -r _ model _; do
    i=$((i + 1))
    run "$MORVANE" -s "$data" "${typed[@]}" -te "$name.start.tre" -m "$model" -nt 1 -seed 1 -pre "${name}_$i"
    expect_rc 0 "$name: $model by itself"
    echo "$model $(sed -n 's/^Log-likelihood of the tree: //p' "${name}_$i.morvane" | awk '{ print $1 }')" >>"$name.alone"
  done <"$name.table"
  met=$(python3 "$TOOLS/fit_rows.py" "$name.table" "$name.alone") || fail "$name: $met"
done <<'CASES'
dna|primates.phy|DNA|primates.tre|-mset JC,K2P,HKY,GTR -mfreq FQ,F -mrate E,I,G4,I+G4,R2,R3,I+R2 -nt 1
dna_by_model|primates.phy|DNA|primates.tre|-mset HKY,GTR -mfreq F -mrate E,G4,R2,R3,I+R2 --thread-model -nt MAX2
protein|globin.phy|AA|globin.tre|-mset LG,WAG -mrate E,I,G4,I+G4,R2,R3,I+R2 -nt 1
binary|binary.phy|BIN|binary.tre|-mset JC2,GTR2 -mrate E,I,G4,I+G4,R2,R3 -nt 1
counts|counts.cf|counts|counts.tre|-mset JC,K2P,HKY -mrate E,G4 -nt 1
CASES
finish
