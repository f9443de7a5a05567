# The alignments that a partitioned analysis writes beside its results: the concatenated
# alignment (-wca) with its partition scheme in both forms (-wpi), the resampled alignments of
# the ultrafast bootstrap (-B -wba), and the search perturbed by bootstrap alignments (-nb).
# The columns written are checked against the input's columns picked by a reading of the
# partition definitions written here.
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/mb_primates.phy" prim.phy
cp "$MORVANE_TEST_DATA/followup/tiny.phy" dna.phy
cp "$MORVANE_TEST_DATA/followup/globin.phy" aa.phy
# interleaved ranges, a partition whose ranges are listed out of site order, and a plain range
cat >inter.nex <<'NEX'
#nexus
begin sets;
  charset one = 1-390\3;
  charset two = 2-390\3 3-390\3;
  charset rest = 391-898;
  charpartition mymodels = HKY: one, JC: two, K80+G4: rest;
end;
NEX
INTER='one=prim.phy:1-390\3 two=prim.phy:2-390\3,3-390\3 rest=prim.phy:391-898'
# DNA, protein, DNA: the concatenated layout keeps the partition order across the data types
cat >mixed.nex <<'NEX'
#nexus
begin sets;
  charset d1 = dna.phy: 1-60;
  charset a = aa.phy: 1-128;
  charset d2 = dna.phy: 61-120;
  charpartition mymodels = JC: d1, LG: a, JC: d2;
end;
NEX
MIXED='d1=dna.phy:1-60 a=aa.phy:1-128 d2=dna.phy:61-120'

# check_columns FILE FORMAT PARTS...: every alignment in FILE (PHYLIP or FASTA; a PHYLIP file
# may hold several, one after the other) has, per taxon, the columns of the partitions given as
# name=source:ranges (ranges separated by ","; a-b or a-b\s), laid end to end in this order, and
# "?" where a partition lacks the taxon. With RESAMPLED=1 each partition's block must instead
# consist of that partition's columns (drawn with replacement); prints the number of
# alignments and of distinct ones.
check_columns() {
  python3 - "$@" <<'PY'
import os, sys

def read_phylip_blocks(text):
    lines = [l for l in text.split("\n") if l.strip()]
    blocks, i = [], 0
    while i < len(lines):
        n, m = map(int, lines[i].split())
        rows = {}
        for line in lines[i + 1:i + 1 + n]:
            name, seq = line.split()
            rows[name] = seq
            assert len(seq) == m, (name, len(seq), m)
        blocks.append(rows)
        i += 1 + n
    return blocks

def read_fasta(text):
    rows, name = {}, None
    for line in text.split("\n"):
        if line.startswith(">"):
            name = line[1:].strip()
            rows[name] = ""
        elif line.strip():
            rows[name] += line.strip()
    return [rows]

def sites(spec):
    out = []
    for rng in spec.split(","):
        step = 1
        if "\\" in rng:
            rng, step = rng.split("\\")
            step = int(step)
        a, b = map(int, rng.split("-"))
        out.extend(range(a, b + 1, step))
    return out

path, form, parts = sys.argv[1], sys.argv[2], sys.argv[3:]
resampled = os.environ.get("RESAMPLED") == "1"
text = open(path).read()
blocks = read_phylip_blocks(text) if form == "phylip" else read_fasta(text)
sources = {}
layout = []  # (name, rows of the partition's columns per taxon present)
for part in parts:
    name, rest = part.split("=")
    source, spec = rest.split(":")
    if source not in sources:
        sources[source] = read_phylip_blocks(open(source).read())[0]
    picked = sites(spec)
    layout.append((name, {t: "".join(s[p - 1] for p in picked) for t, s in sources[source].items()}, len(picked)))
taxa = set()
for _, rows, _ in layout:
    taxa |= set(rows)
for rows in blocks:
    assert set(rows) == taxa, sorted(set(rows) ^ taxa)
    start = 0
    for name, part_rows, width in layout:
        got = {t: seq[start:start + width] for t, seq in rows.items()}
        if not resampled:
            for t in taxa:
                want = part_rows.get(t, "?" * width)
                assert got[t] == want, (name, t, got[t][:40], want[:40])
        else:
            present = sorted(part_rows)
            columns = {tuple(part_rows[t][k] for t in present) for k in range(width)}
            for k in range(width):
                column = tuple(got[t][k] for t in present)
                assert column in columns, (name, k, column)
            for t in taxa - set(present):
                assert got[t] == "?" * width, (name, t)
        start += width
    assert all(len(seq) == start for seq in rows.values()), start
print(len(blocks), len({tuple(sorted(b.items())) for b in blocks}))
PY
}

# -wpi: the concatenated alignment, its NEXUS scheme naming it and its RAxML-style scheme
run "$MORVANE" -s prim.phy -p inter.nex -wpi -nt 1 -seed 1 -pre wpi
expect_rc 0 "-wpi"
expect_out "Alignment was printed to wpi.conaln"
expect_out "Partition information was printed to wpi.partinfo.nex"
expect_out "Partition information in Raxml format was printed to wpi.partitions"
expect_out "  Concatenated alignment:        wpi.conaln"
grep -q "^Estimate model parameters" <<<"${OUT%%Alignment was printed to wpi.conaln*}" ||
  fail "-wpi: the concatenated alignment was written before the fit"
check_columns wpi.conaln phylip $INTER >/dev/null || fail "wpi.conaln: not the input's columns in partition order"
cat >partinfo.expected <<'NEX'
#nexus
[ partition information for alignment written in wpi.conaln file ]
begin sets;
  charset one = 1-130;
  charset two = 131-390;
  charset rest = 391-898;
  charpartition mymodels =
    HKY:one,
    JC:two,
    K80+G4:rest;
end;
NEX
cmp -s partinfo.expected wpi.partinfo.nex || fail "wpi.partinfo.nex: $(diff partinfo.expected wpi.partinfo.nex)"
printf 'DNA, one = 1-130\nDNA, two = 131-390\nDNA, rest = 391-898\n' >partitions.expected
cmp -s partitions.expected wpi.partitions || fail "wpi.partitions: $(diff partitions.expected wpi.partitions)"
# the scheme read back describes the concatenated alignment: the same partitions and sites
run "$MORVANE" -s wpi.conaln -p wpi.partinfo.nex -wca -n 0 -nt 1 -seed 1 -pre back
expect_rc 0 "the written scheme read back"
cmp -s wpi.conaln back.conaln || fail "back.conaln differs from wpi.conaln"

# -wca alone: the alignment in the -af format, no scheme
run "$MORVANE" -s prim.phy -p inter.nex -wca -af fasta -nt 1 -seed 1 -pre fasta
expect_rc 0 "-wca -af fasta"
check_columns fasta.conaln fasta $INTER >/dev/null || fail "fasta.conaln: not the input's columns in partition order"
expect_no_file fasta.partinfo.nex
expect_no_file fasta.partitions

# several data types: PHYLIP holds them, partition after partition; other formats are refused
# before the data are fitted
run "$MORVANE" -p mixed.nex -wpi -nt 1 -seed 1 -pre mixed
expect_rc 0 "-wpi with DNA and protein partitions"
check_columns mixed.conaln phylip $MIXED >/dev/null || fail "mixed.conaln: not the partitions' columns in order"
expect_in_file mixed.partinfo.nex "  charset a = 61-188;"
expect_in_file mixed.partitions "LG,a = 61-188"
for case in "-wca -af fasta|-wca" "-wpi -af nexus|-wpi" "-B 1000 -wba -af fasta|-wba" "-b 2 -wba -af nexus|-wba"; do
  options=${case%|*}
  run "$MORVANE" -p mixed.nex $options -nt 1 -seed 1 -pre refused
  expect_rc 2 "$options with DNA and protein partitions"
  expect_err "ERROR: Partitions of different data types can only be written in PHYLIP format: use -af phy with ${case#*|}"
  grep -q "Estimate model parameters" <<<"$OUT" && fail "$options: refused only after the fit"
done

# -B -wba: the resampled alignments, each drawn partition by partition
run "$MORVANE" -s prim.phy -p inter.nex -B 1000 -wba -nt 1 -seed 1 -pre wba
expect_rc 0 "-B -wba"
expect_out "Bootstrap alignments printed to wba.bootaln"
counts=$(RESAMPLED=1 check_columns wba.bootaln phylip $INTER) || fail "wba.bootaln: a column drawn outside its partition"
[ "${counts% *}" = 1000 ] || fail "wba.bootaln holds ${counts% *} alignments, not 1000"
[ "${counts#* }" -gt 990 ] || fail "wba.bootaln: only ${counts#* } distinct alignments"
# the pattern counts the replicates are scored with are those of the alignments written: here
# every partition has many patterns, so the draws without -wba take the same sites in the same
# order and give the same supports
run "$MORVANE" -s prim.phy -p inter.nex -B 1000 -nt 1 -seed 1 -pre nowba
expect_rc 0 "-B without -wba"
cmp -s wba.treefile nowba.treefile || fail "-B supports differ with -wba: $(cat wba.treefile nowba.treefile)"
# the same resampling with -bsam GENE: whole partitions drawn, the alignments written
run "$MORVANE" -s prim.phy -p inter.nex -B 1000 -wba -bsam GENE -nt 1 -seed 1 -pre gene
expect_rc 0 "-B -wba -bsam GENE"
expect_file gene.bootaln

# -nb: the search perturbed by bootstrap alignments of the partitioned data, shared or
# separate branch lengths
for mode in p Q; do
  run "$MORVANE" -s prim.phy -$mode inter.nex -nb 20 -nt 1 -seed 1 -pre nb$mode
  expect_rc 0 "-nb with -$mode"
  expect_out "Bootstrap 20 / LogL: "
  expect_file nb$mode.treefile
done
run "$MORVANE" -s prim.phy -p inter.nex -nb 20 -bsam GENE -nt 1 -seed 1 -pre nbgene
expect_rc 2 "-nb -bsam GENE"
expect_err "ERROR: The bootstrap-alignment perturbation (-nb) of partitioned data does not work with -bsam GENE"
grep -q "Reading alignment" <<<"$OUT" && fail "-nb -bsam GENE: refused only after reading the data"

# block lists and SCALE= tell sites of one alignment: a resampled partitioned alignment (-b,
# -nb, -B -wba) is refused before the data are read, not when the first replicate is drawn
# after the fit (a value that is no -bsam at all, such as GENEX, is refused as such: see
# late_refusals.sh)
while IFS='|' read -r pre mode args option; do
  [ -z "$pre" ] && continue
  # shellcheck disable=SC2086
  run "$MORVANE" -s prim.phy -$mode inter.nex $args -nt 1 -seed 1 -pre "$pre"
  expect_rc 2 "$pre"
  spec=${args##* }
  grep -qF "ERROR: -bsam $spec does not work with $option on partitioned data (-$mode)" <<<"$ERR" ||
    fail "$pre: ${ERR:0:300}"
  grep -qiE "Reading alignment|log-likelihood" <<<"$OUT" && fail "$pre: refused only after the fit began"
  for suffix in treefile ckp.gz boottrees bootaln morvane mldist; do expect_no_file "$pre.$suffix"; done
  grep -qi "log-likelihood" "$pre.log" && fail "$pre.log holds a fit"
done <<'CASES'
nbblock|p|-nb 2 -bsam 300,300,598,598|-nb
nbscale|Q|-nb 2 -bsam SCALE=0.5|-nb
bblock|q|-b 2 -bsam 300,300|-b
bscale|p|-b 2 -bsam SCALE=0.5|-b
wbablock|q|-B 1000 -wba -bsam 300,300|-B -wba
wbascale|Q|-B 1000 -wba -bsam SCALE=0.5|-B -wba
CASES
# without -wba the ultrafast bootstrap draws pattern counts only, SCALE= within each partition
run "$MORVANE" -s prim.phy -p inter.nex -B 1000 -bsam SCALE=0.5 -nt 1 -seed 1 -pre scaled
expect_rc 0 "-B -bsam SCALE= without -wba"
expect_file scaled.contree

finish
