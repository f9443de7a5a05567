#!/bin/bash
# An output file that the user names must never be one of the run's input files: writing it
# would destroy the input. Each case below names an input as an output in another spelling
# and must be refused before anything is written, the input left as it was.
source "$MORVANE_E2E_LIB"
DATA="$MORVANE_TEST_DATA"

cp "$DATA/mb_primates.phy" aln.phy
printf 'DNA, p1 = 1-400\nDNA, p2 = 401-898\n' >aln.part
mkdir loci
printf '#nexus\nbegin sets;\n  charset a = gene.phy: *;\nend;\n' >sets.nex
cp aln.phy gene.phy
cp aln.phy copy.phy
cp aln.part aln.partitions

# label|arguments (the refused output, then the input it is)
CASES=(
  "same name|-s aln.phy -m JC -ao aln.phy -af fasta -pre o1|aln.phy|aln.phy"
  "other spelling|-s aln.phy -m JC -ao ./loci/../aln.phy -pre o2|./loci/../aln.phy|aln.phy"
  "absolute path|-s aln.phy -m JC -ao $E2E_DIR/aln.phy -pre o3|$E2E_DIR/aln.phy|aln.phy"
  "link|-s link.phy -m JC -ao aln.phy -pre o4|aln.phy|link.phy"
  "partition file|-s aln.phy -p aln.part -m JC -ao aln.part -pre o5|aln.part|aln.part"
  "scheme beside|-s aln.phy -q aln.partitions -m JC -ao aln -pre o6|aln.partitions|aln.partitions"
  "comma list|-s aln.phy,copy.phy -m JC -ao copy.phy -pre o7|copy.phy|copy.phy"
  "file of a set|-s aln.phy -p sets.nex -m JC -ao gene.phy -pre o8|gene.phy|gene.phy"
  "simulation|--kelvar aln -s aln.phy -m JC -seed 1 -pre o9|aln.phy|aln.phy"
  "simulation set|--kelvar sim -s sim_2.phy -m JC -seed 1 --num-alignments 2 -pre o10|sim_2.phy|sim_2.phy"
)
ln -s aln.phy link.phy
cp aln.phy sim_2.phy
sum_before=$(cat aln.phy aln.part copy.phy gene.phy sim_2.phy aln.partitions | cksum)
for entry in "${CASES[@]}"; do
  IFS='|' read -r label arguments output input <<<"$entry"
  # shellcheck disable=SC2086
  run "$MORVANE" $arguments
  expect_rc 2 "$label"
  expect_err "ERROR: The output"
  expect_err "$output"
  expect_err "is the input file $input"
done
[ "$(cat aln.phy aln.part copy.phy gene.phy sim_2.phy aln.partitions | cksum)" = "$sum_before" ] || fail "an input file was changed"

# outputs that are no inputs are written as before
run "$MORVANE" -s aln.phy -m JC -ao conv.fa -af fasta -pre ok1
expect_rc 0 "-ao to a new file"
expect_file conv.fa
run "$MORVANE" --kelvar sim -s aln.phy -m JC -seed 1 -pre ok2
expect_rc 0 "--kelvar to a new name"
expect_file sim.phy

finish
