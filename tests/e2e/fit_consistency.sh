# One fit per model, whoever asks for it: every row of a selection table is the model fitted by
# itself with the same -te tree (with the fit's epsilon the same), whatever other models the
# table holds, and every row is at least as good as every row it contains (its rate part with
# fewer parameters, a nested DNA matrix). DNA, protein, binary characters and an allele-counts
# file (PoMo); one table in both loops; a rate set naming Gamma with two categories (+R2 holds
# +G2 there, alone with the same set and epsilon); and the partitions of a -q run, each row against the
# partition's sites fitted alone on the partition's tree with its lengths held, as -q holds them.
source "$MORVANE_E2E_LIB"
TOOLS="$(dirname "$MORVANE_E2E_LIB")/../tools"
cp "$MORVANE_TEST_DATA/mb_primates.phy" primates.phy
cp "$MORVANE_TEST_DATA/primates.tre" primates.tre
cp "$MORVANE_TEST_DATA/puzzle_globin.phy" globin.phy
cp "$MORVANE_TEST_DATA/globin.tre" globin.tre
cp "$MORVANE_TEST_DATA/puzzle_marswolf.phy" marswolf.phy
cp "$MORVANE_TEST_DATA/marswolf.tre" marswolf.tre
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

# (the rows only: a fit may print a rate table between them)
table() { sed -n '/^ No\. Model/,/^Akaike Information Criterion:/p' "$1.console" | grep -E '^ *[0-9]+  [A-Z]'; }

while IFS='|' read -r name data type tree args alone_args; do
  [ -z "$name" ] && continue
  read -r -a options <<<"$args"
  read -r -a alone_options <<<"$alone_args"
  options=("${options[@]/MAX2/$(threads_at_most 2)}")
  # a counts file names its own data type
  typed=(-st "$type")
  [ "$type" = counts ] && typed=()
  run "$MORVANE" -s "$data" "${typed[@]}" -te "$tree" -m TESTONLY --ox-epsilon 0.01 "${options[@]}" -seed 1 -pre "$name"
  expect_rc 0 "$name"
  printf '%s\n' "$OUT" >"$name.console"
  table "$name" >"$name.table"
  [ -s "$name.table" ] || { fail "$name: no table"; continue; }
  : >"$name.alone"
  i=0
  while read -r _ model _; do
    i=$((i + 1))
    run "$MORVANE" -s "$data" "${typed[@]}" -te "$tree" -m "$model" "${alone_options[@]}" -nt 1 -seed 1 -pre "${name}_$i"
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
gamma2|marswolf.phy|DNA|marswolf.tre|-mset JC,HKY,GTR -mrate E,G2,R2,I+G2,I+R2 --ox-epsilon 0.1 -nt 1|-mrate E,G2,R2,I+G2,I+R2 -me 0.1
CASES

# Partitions of a -q run: the rows of each partition (in the model checkpoint, under the
# partition's name) against its sites fitted alone on its tree there, lengths held.
python3 - <<'PY'
rows = [line.split() for line in open("primates.phy") if line.strip()]
count = int(rows[0][0])
for name, (first, last) in {"p1": (0, 450), "p2": (450, 898)}.items():
    with open(name + ".phy", "w") as out:
        out.write(f"{count} {last - first}\n")
        for taxon, seq in rows[1:count + 1]:
            out.write(f"{taxon} {seq[first:last]}\n")
PY
printf 'DNA, p1 = 1-450\nDNA, p2 = 451-898\n' >parts.txt
run "$MORVANE" -s primates.phy -q parts.txt -te primates.tre -m TESTONLY -mset JC,HKY,GTR -mrate E,I,G4,I+G4 \
  --ox-epsilon 0.01 -nt 1 -seed 1 -pre parted
expect_rc 0 "partitioned"
for part in p1 p2; do
  # "MODEL: logl df length" lines and the tree of the partition's struct
  zcat -f parted.model.gz | awk -v part="$part:" '$0 == part { inside = 1; next } /^[^ ]/ { inside = 0 }
    inside && $1 ~ /^[^!]+:$/ && $1 != "fit_start_tree:" && $2 ~ /^-/ { sub(/:$/, "", $1); print ++n, $1, substr($2, 2) }' \
    >"$part.table"
  [ -s "$part.table" ] || { fail "$part: no rows in the model checkpoint"; continue; }
  start=$(zcat -f parted.model.gz | awk -v part="$part:" '$0 == part { inside = 1; next } /^[^ ]/ { inside = 0 }
    inside && $1 == "fit_start_tree:" { print $2 }')
  [ -n "$start" ] || { fail "$part: no start tree in the model checkpoint"; continue; }
  python3 "$TOOLS/fit_rows.py" --names "$start" primates.phy >"$part.tre"
  : >"$part.alone"
  while read -r i model _; do
    run "$MORVANE" -s "$part.phy" -te "$part.tre" -blfix -m "$model" -nt 1 -seed 1 -pre "${part}_$i"
    expect_rc 0 "$part: $model by itself"
    echo "$model $(sed -n 's/^Log-likelihood of the tree: //p' "${part}_$i.morvane" | awk '{ print $1 }')" >>"$part.alone"
  done <"$part.table"
  met=$(python3 "$TOOLS/fit_rows.py" "$part.table" "$part.alone") || fail "$part: $met"
done
finish
