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

# The files named after the output prefix (the log first of all, opened before the input is
# read), the alignments of the simulator and the verrin tool's outputs, each over an input by
# its own name, through a symbolic link and through a hard link. With -redo too the input is
# not given up. Nothing at all may be written, not even the lock or the checkpoint.
cp "$DATA/primates.tre" tree.nwk
for n in 2 3 8 10; do cp aln.phy in$n.phy; done
cp tree.nwk in11.nwk
cp aln.phy p1.log
ln -s in2.phy p2.log
ln in3.phy p3.log
cp tree.nwk p4.treefile
ln -s tree.nwk p5.treefile
cp tree.nwk p6.trees
ln -s aln.phy sym.phy
ln in8.phy hsim.phy
cp aln.phy f
ln -s in10.phy v.log
ln in11.nwk w.treefile
# label|program|arguments|the refused output|the input it is
PREFIX_CASES=(
  "log|morvane|-s p1.log -m JC -pre p1|p1.log|p1.log"
  "log link|morvane|-s in2.phy -m JC -pre p2|p2.log|in2.phy"
  "log hard link|morvane|-s in3.phy -m JC -pre ./p3|./p3.log|in3.phy"
  "tree file|morvane|-s aln.phy -m JC -te p4.treefile -pre p4 -redo|p4.treefile|p4.treefile"
  "tree file link|morvane|-s aln.phy -m JC -t tree.nwk -pre p5|p5.treefile|tree.nwk"
  "user trees|morvane|-s aln.phy -m JC -te tree.nwk -z p6.trees -pre p6|p6.trees|p6.trees"
  "simulation link|morvane|--kelvar sym -s aln.phy -t tree.nwk -m JC -seed 1|sym.phy|aln.phy"
  "simulation hard link|morvane|--kelvar hsim -s in8.phy -m JC -seed 1 -pre s8|hsim.phy|in8.phy"
  "verrin alignment|verrin|-aln f --out-aln ./f --overwrite|./f|f"
  "verrin log link|verrin|-aln in10.phy -pre v --overwrite|v.log|in10.phy"
  "verrin tree hard link|verrin|-aln aln.phy -t in11.nwk -pre w --overwrite|w.treefile|in11.nwk"
)
inputs=(p1.log in2.phy in3.phy p4.treefile tree.nwk p6.trees aln.phy in8.phy f in10.phy in11.nwk)
sum_before=$(cat "${inputs[@]}" | cksum)
for entry in "${PREFIX_CASES[@]}"; do
  IFS='|' read -r label program arguments output input <<<"$entry"
  files_before=$(ls -A)
  binary=$MORVANE
  [ "$program" = verrin ] && binary=$VERRIN
  # shellcheck disable=SC2086
  run "$binary" $arguments
  expect_rc 2 "$label"
  expect_err "ERROR: The output file $output of "
  expect_err "is the input file $input"
  [ "$(ls -A)" = "$files_before" ] || fail "$label: files were written: $(comm -13 <(echo "$files_before") <(ls -A) | tr '\n' ' ')"
done
[ "$(cat "${inputs[@]}" | cksum)" = "$sum_before" ] || fail "an input file was changed"
for link in p2.log p5.treefile sym.phy v.log; do [ -L "$link" ] || fail "the link $link was replaced"; done

# outputs that are no inputs are written as before
run "$MORVANE" -s aln.phy -m JC -ao conv.fa -af fasta -pre ok1
expect_rc 0 "-ao to a new file"
expect_file conv.fa
run "$MORVANE" --kelvar sim -s aln.phy -m JC -seed 1 -pre ok2
expect_rc 0 "--kelvar to a new name"
expect_file sim.phy
# an earlier run's tree read under another prefix, a re-run with -redo, and a tree command that
# reads the tree file of its own prefix, which it does not write
run "$MORVANE" -s aln.phy -m JC -te ok2.treefile -pre ok3
expect_rc 0 "the tree of another prefix"
cp ok3.treefile ok3.kept
run "$MORVANE" -s aln.phy -m JC -te ok2.treefile -pre ok3 -redo
expect_rc 0 "-redo on the same prefix"
run "$MORVANE" -t ok3.treefile -s aln.phy --scf 20 -seed 1 -pre ok3 -redo
expect_rc 0 "a tree command on the prefix's own tree file"
expect_file ok3.cf.tree
cmp -s ok3.treefile ok3.kept || fail "the tree command changed ok3.treefile"
run "$VERRIN" -aln aln.phy -pre vok
expect_rc 0 "verrin to a new prefix"
expect_file vok.treefile

finish
