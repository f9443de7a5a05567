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
# the result files of the commands beside the analysis, and the files only some settings write
for n in 1 2 3 4 5; do cat tree.nwk; done >trees.nwk
cp trees.nwk c1.contree
ln -s trees.nwk c2.rfdist
cp trees.nwk in12.nwk
ln in12.nwk c3.cf.tree
cp trees.nwk c4.nwk
cp trees.nwk c5.suptree
cp aln.phy c6.mprob
cp tree.nwk c7.nwk
cp tree.nwk c8.parttrees
printf '#nexus\nbegin sets;\n  charset p1 = 1-400;\n  charset p2 = 401-898;\nend;\n' >c9.best_scheme.nex
cp c9.best_scheme.nex c10.best_model.nex
grep -o '[A-Za-z_]*:' tree.nwk | tr -d ':' >order.txt
cp tree.nwk in15.nwk
ln -s in15.nwk cl.3.clu
cp tree.nwk in16.nwk
ln -s in16.nwk s11.full.treefile
cp aln.phy c12.conaln
# the trees that the start-tree and approximate-length options write beside the prefix; the log
# stays refused under -redo, as it is opened before the tree is read
cp tree.nwk c13.init_tree
cp tree.nwk c14.lstree
cp tree.nwk in22.nwk
ln -s in22.nwk c15.mptree
cp tree.nwk in23.nwk
ln in23.nwk c16.batree
cp tree.nwk c17.log
# a gene alignment that a sets file names (read only once the log is open) is the log
cp aln.phy g1.log
printf '#NEXUS\n[genes]\nBEGIN SETS;\n  CharSet a = g1.log: 1-400;\n  charset b = g1.log: 401-898;\nEND;\n' >g1.nex
cp aln.phy in14.phy
ln in14.phy g2.log
printf '#nexus\nbegin sets;\n  charset a = in14.phy: 1-400;\n  charset b = in14.phy: 401-898;\nend;\n' >g2.nex
# the simulator's sequences without gaps, its unrooted tree and the threads' parts of an
# alignment kept apart; the analysis's HMM results (one file, or one per partition) and rootstrap
# supports, and those of the rootstrap command
cp tree.nwk s13.unaligned.fa
cp tree.nwk in20.nwk
ln in20.nwk in20.unrooted.treefile
# the part of the last thread of the second alignment
u3_part="u3_2_$(($(threads_at_most 2) - 1)).phy.gz"
gzip -c aln.phy >"$u3_part"
cp tree.nwk r1.hmm
cp aln.phy r2.part1.hmm
printf 'DNA, part1 = 1-400\nDNA, part2 = 401-898\n' >r2.part
cp tree.nwk b1.rootstrap.nex
for n in 1 2 3; do cat tree.nwk; done >b2.trees
cp tree.nwk in21.nwk
ln -s in21.nwk in21.nwk.rootstrap.nex
# the names the writers fill before a file takes its own: the linked solver's solution and log
# beside its programme, the simulator's side file of an alignment and the threads' parts that it
# joins and removes, the checkpoint's, and the terrace listing of an analysis
cp tree.nwk q.lp.sol
cp tree.nwk in24.nwk
ln in24.nwk lh.lp.log
cp tree.nwk sw.phy.writing
cp aln.phy in25.phy
ln -s in25.phy ck.ckp.gz.tmp
cp aln.phy em_1.phy
cp tree.nwk tt.terrace
# files of model parameters named inside a model string, a partition line or a charpartition
printf '1 2 1 1 2 1\n0.25 0.25 0.25 0.25\n' >m1.mldist
cp m1.mldist in26.dat
ln -s in26.dat m2.treefile
cp m1.mldist m3.mldist
printf 'm3.mldist, p1 = 1-400\nDNA, p2 = 401-898\n' >m3.part
cp m1.mldist in27.dat
ln in27.dat m4.bionj
printf '#nexus\nbegin sets;\n  charset a = 1-400;\n  charset b = 401-898;\n  charpartition m = m4.bionj+G4: a, JC: b;\nend;\n' >m4.nex
cp m1.mldist m5.mldist
printf '#nexus\nbegin models;\n  model MINE = m5.mldist+G4;\nend;\n' >m5.nex
# under -redo: inputs under the names of the checkpoint stores' side files and numbered copies,
# or reached through links of the prefix's names, are no earlier results of the prefix
for n in 1 2 3 5 6; do cp tree.nwk "rd$n.nwk"; done
mv rd1.nwk rd1.ckp.gz.tmp
mv rd2.nwk rd2.ckp.gz.tmp
mv rd3.nwk rd3.ckp.gz.tmp
cp aln.part rd4.ckp.gz.tmp
mv rd5.nwk rd5.model.gz.tmp
mv rd6.nwk rd6.2.ckp.gz
cp tree.nwk in28.nwk
ln -s in28.nwk rd7.ckp.gz.tmp
cp tree.nwk in29.nwk
ln -s in29.nwk rd8.treefile
# label|program|arguments|the refused output|the input it is
PREFIX_CASES=(
  "linked solver's solution|morvane|q.lp.sol -k 3 -lp -pre q|q.lp.sol|q.lp.sol"
  "linked solver's log hard link|morvane|in24.nwk -k 3 -lp -pre lh|lh.lp.log|in24.nwk"
  "simulator's side file|morvane|--kelvar sw -t sw.phy.writing -m JC -seed 1|sw.phy.writing|sw.phy.writing"
  "checkpoint's side file link|morvane|-s in25.phy -m JC -pre ck|ck.ckp.gz.tmp|in25.phy"
  "thread's part of a joined alignment|morvane|--kelvar em -s em_1.phy -m JC -seed 1 -nt $(threads_at_most 2) --openmp-alg EM|em_1.phy|em_1.phy"
  "terrace listing|morvane|-s aln.phy -p aln.part -m JC -te tt.terrace --terrace_tcount -pre tt|tt.terrace|tt.terrace"
  "log|morvane|-s p1.log -m JC -pre p1|p1.log|p1.log"
  "log link|morvane|-s in2.phy -m JC -pre p2|p2.log|in2.phy"
  "log hard link|morvane|-s in3.phy -m JC -pre ./p3|./p3.log|in3.phy"
  "tree file|morvane|-s aln.phy -m JC -te p4.treefile -pre p4|p4.treefile|p4.treefile"
  "tree file link|morvane|-s aln.phy -m JC -t tree.nwk -pre p5|p5.treefile|tree.nwk"
  "user trees|morvane|-s aln.phy -m JC -te tree.nwk -z p6.trees -pre p6|p6.trees|p6.trees"
  "simulation link|morvane|--kelvar sym -s aln.phy -t tree.nwk -m JC -seed 1|sym.phy|aln.phy"
  "simulation hard link|morvane|--kelvar hsim -s in8.phy -m JC -seed 1 -pre s8|hsim.phy|in8.phy"
  "verrin alignment|verrin|-aln f --out-aln ./f --overwrite|./f|f"
  "verrin log link|verrin|-aln in10.phy -pre v --overwrite|v.log|in10.phy"
  "verrin tree hard link|verrin|-aln aln.phy -t in11.nwk -pre w --overwrite|w.treefile|in11.nwk"
  "consensus tree|morvane|-con -t c1.contree -pre c1|c1.contree|c1.contree"
  "tree distances link|morvane|-rf_all -t c2.rfdist -pre c2|c2.rfdist|c2.rfdist"
  "gene concordance hard link|morvane|-t tree.nwk --gcf in12.nwk -pre c3|c3.cf.tree|in12.nwk"
  "second file of the command line|morvane|-con c4.nwk c4.nwk|c4.nwk|c4.nwk"
  "support tree|morvane|-sup tree.nwk -t c5.suptree -pre c5|c5.suptree|c5.suptree"
  "multinomial probability|morvane|-s c6.mprob -mprob aln.phy -pre c6|c6.mprob|c6.mprob"
  "distances of a tree|morvane|-t c7.nwk -dist c7.nwk|c7.nwk|c7.nwk"
  "partition trees|morvane|-s aln.phy -Q aln.part -m JC -te c8.parttrees -pre c8|c8.parttrees|c8.parttrees"
  "best scheme of a selection|morvane|-s aln.phy -p c9.best_scheme.nex -m MFP -pre c9|c9.best_scheme.nex|c9.best_scheme.nex"
  "partition models|morvane|-s aln.phy -q c10.best_model.nex -m JC -pre c10|c10.best_model.nex|c10.best_model.nex"
  "start tree written again|morvane|-s aln.phy -m JC -t c13.init_tree -wit -pre c13|c13.init_tree|c13.init_tree"
  "least-squares tree|morvane|-s aln.phy -m JC -te c14.lstree -lsbran -pre c14|c14.lstree|c14.lstree"
  "parsimony-length tree link|morvane|-s aln.phy -m JC -te in22.nwk -parsbran -pre c15|c15.mptree|in22.nwk"
  "Bayesian-length tree hard link|morvane|-s aln.phy -m JC -te in23.nwk -bayesbran -pre c16|c16.batree|in23.nwk"
  "the log under -redo|morvane|-s aln.phy -m JC -te c17.log -pre c17 -redo|c17.log|c17.log"
  "simulation's tree of inner nodes link|morvane|--kelvar s11 -t in16.nwk -m JC -seed 1 --write-all|s11.full.treefile|in16.nwk"
  "numbered result file link|morvane|in15.nwk -cluster order.txt -pre cl|cl.3.clu|in15.nwk"
  "gene alignment of a sets file|morvane|-p g1.nex -m JC -pre g1|g1.log|g1.log"
  "gene alignment hard link|morvane|-p g2.nex -m JC -pre g2|g2.log|in14.phy"
  "concatenated alignment|morvane|-s c12.conaln -q aln.part -m JC -wca -pre c12|c12.conaln|c12.conaln"
  "simulation's unaligned sequences|morvane|--kelvar s13 -t s13.unaligned.fa -m JC --indel 0.1,0.1 -seed 1|s13.unaligned.fa|s13.unaligned.fa"
  "simulation's unrooted tree hard link|morvane|--kelvar s14 -t in20.nwk --only-unroot-tree|in20.unrooted.treefile|in20.nwk"
  "simulation's part of a thread|morvane|--kelvar u3 -s $u3_part -m JC -seed 1 -nt $(threads_at_most 2) --openmp-alg EM --no-merge --num-alignments 2 -gz|$u3_part|$u3_part"
  "results of an HMM|morvane|-s aln.phy -m JC+T -te r1.hmm -hmmster -pre r1|r1.hmm|r1.hmm"
  "results of a partition's HMM|morvane|-s r2.part1.hmm -p r2.part -m JC+T -hmmster -pre r2|r2.part1.hmm|r2.part1.hmm"
  "rootstrap supports of a bootstrap|morvane|-s aln.phy -m JC -B 1000 -t b1.rootstrap.nex -pre b1|b1.rootstrap.nex|b1.rootstrap.nex"
  "rootstrap supports link|morvane|--rootstrap b2.trees -t in21.nwk -o Lemur_catta|in21.nwk.rootstrap.nex|in21.nwk"
  "model file of the model string|morvane|-s aln.phy -m m1.mldist+G4 -pre m1|m1.mldist|m1.mldist"
  "model file of a mixture link|morvane|-s aln.phy -m MIX{JC,m2.treefile} -pre m2|m2.treefile|m2.treefile"
  "model file of a partition line|morvane|-s aln.phy -p m3.part -pre m3|m3.mldist|m3.mldist"
  "model file of a charpartition hard link|morvane|-s aln.phy -p m4.nex -pre m4|m4.bionj|m4.bionj"
  "model file of a definition|morvane|-s aln.phy -mdef m5.nex -m MINE -pre m5|m5.mldist|m5.mldist"
  "checkpoint's side file as user tree under -redo|morvane|-s aln.phy -m JC -te rd1.ckp.gz.tmp -pre rd1 -redo|rd1.ckp.gz.tmp|rd1.ckp.gz.tmp"
  "checkpoint's side file as bootstrapped tree under -redo|morvane|-s aln.phy -m JC -t rd2.ckp.gz.tmp -B 1000 -pre rd2 -redo|rd2.ckp.gz.tmp|rd2.ckp.gz.tmp"
  "checkpoint's side file as trees of -z under -redo|morvane|-s aln.phy -m JC -te tree.nwk -z rd3.ckp.gz.tmp -pre rd3 -redo|rd3.ckp.gz.tmp|rd3.ckp.gz.tmp"
  "checkpoint's side file as partition file under -redo|morvane|-s aln.phy -p rd4.ckp.gz.tmp -m JC -pre rd4 -redo|rd4.ckp.gz.tmp|rd4.ckp.gz.tmp"
  "selection's side file under -redo|morvane|-s aln.phy -m TESTONLY -mset JC,K80 -te rd5.model.gz.tmp -pre rd5 -redo|rd5.model.gz.tmp|rd5.model.gz.tmp"
  "numbered checkpoint under -redo|morvane|-s aln.phy -m JC -te rd6.2.ckp.gz --all-checkpoint -pre rd6 -redo|rd6.2.ckp.gz|rd6.2.ckp.gz"
  "checkpoint's side file link under -redo|morvane|-s aln.phy -m JC -te in28.nwk -pre rd7 -redo|rd7.ckp.gz.tmp|in28.nwk"
  "tree file link under -redo|morvane|-s aln.phy -m JC -te in29.nwk -pre rd8 -redo|rd8.treefile|in29.nwk"
)
inputs=(p1.log in2.phy in3.phy p4.treefile tree.nwk p6.trees aln.phy in8.phy f in10.phy in11.nwk trees.nwk c1.contree
        in12.nwk c4.nwk c5.suptree c6.mprob c7.nwk c8.parttrees c9.best_scheme.nex c10.best_model.nex g1.log g1.nex
        in14.phy g2.nex in15.nwk order.txt in16.nwk c12.conaln s13.unaligned.fa in20.nwk "$u3_part" r1.hmm
        r2.part1.hmm r2.part b1.rootstrap.nex b2.trees in21.nwk c13.init_tree c14.lstree in22.nwk in23.nwk c17.log
        q.lp.sol in24.nwk sw.phy.writing in25.phy em_1.phy tt.terrace m1.mldist in26.dat m3.mldist m3.part in27.dat
        m4.nex m5.mldist m5.nex rd1.ckp.gz.tmp rd2.ckp.gz.tmp rd3.ckp.gz.tmp rd4.ckp.gz.tmp rd5.model.gz.tmp rd6.2.ckp.gz in28.nwk in29.nwk)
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
for link in p2.log p5.treefile sym.phy v.log c2.rfdist cl.3.clu s11.full.treefile in21.nwk.rootstrap.nex c15.mptree \
  ck.ckp.gz.tmp m2.treefile rd7.ckp.gz.tmp rd8.treefile; do [ -L "$link" ] || fail "the link $link was replaced"; done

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
# A result named on the command line is written again over the earlier one; files that only
# other settings write may be inputs: the scheme of a selection read by a run without one, the
# partition trees of -Q read by a run of -p, the genes of a sets file under another prefix.
for round in 1 2; do
  run "$MORVANE" -con trees.nwk ok4.tree
  expect_rc 0 "a consensus tree to a named file, round $round"
done
expect_file ok4.tree
cp c9.best_scheme.nex ok5.best_scheme.nex
run "$MORVANE" -s aln.phy -p ok5.best_scheme.nex -m JC -nt 1 -pre ok5 -redo
expect_rc 0 "the best scheme of the prefix without model selection"
cmp -s ok5.best_scheme.nex c9.best_scheme.nex || fail "ok5.best_scheme.nex was changed"
run "$MORVANE" -s aln.phy -Q aln.part -m JC -nt 1 -seed 1 -pre ok6
expect_rc 0 "a run with partition trees"
cp ok6.parttrees ok6.kept
run "$MORVANE" -s aln.phy -p aln.part -m JC -nt 1 -te ok6.parttrees -pre ok6 -redo
expect_rc 0 "the partition trees of the prefix read by a run that writes none"
cmp -s ok6.parttrees ok6.kept || fail "ok6.parttrees was changed"
run "$MORVANE" -p g1.nex -m JC -nt 1 -pre ok7
expect_rc 0 "the genes of a sets file under another prefix"
expect_file ok7.treefile
# the HMM's results read by a run without a mixture of trees, the sequences without gaps read by
# a simulation without insertions or deletions; one with them writes its own
cp tree.nwk ok8.hmm
run "$MORVANE" -s aln.phy -m JC -te ok8.hmm -nt 1 -pre ok8
expect_rc 0 "the HMM's file of the prefix read by a run without an HMM"
cmp -s ok8.hmm tree.nwk || fail "ok8.hmm was changed"
cp tree.nwk ok9.unaligned.fa
run "$MORVANE" --kelvar ok9 -t ok9.unaligned.fa -m JC -seed 1
expect_rc 0 "the unaligned file's name read by a simulation without gaps"
cmp -s ok9.unaligned.fa tree.nwk || fail "ok9.unaligned.fa was changed"
run "$MORVANE" --kelvar ok10 -t tree.nwk -m JC --indel 0.1,0.1 -seed 1
expect_rc 0 "a simulation with insertions and deletions to a new name"
expect_file ok10.unaligned.fa

# Writers that only some data call on: +ASC writes the variable sites of an alignment it refuses
# after the prefix, which may be the alignment read; -am writes the gap counts beside the mask,
# where a link to another alignment is replaced, never written through.
cp aln.phy ok11.varsites.phy
cp aln.phy ok11.kept
run "$MORVANE" -s ok11.varsites.phy -m GTR+ASC -nt 1 -pre ok11
expect_rc 2 "+ASC on the variable-site file of its own prefix"
expect_err "ERROR: Invalid use of +ASC because of"
cmp -s ok11.varsites.phy ok11.kept || fail "ok11.varsites.phy was changed"
cp aln.phy ok12.infsites.phy
run "$MORVANE" -s ok12.infsites.phy -m GTR+ASC_INF -nt 1 -pre ok12
expect_rc 2 "+ASC_INF on the informative-site file of its own prefix"
expect_err "ERROR: Invalid use of +ASC_INF because of"
cmp -s ok12.infsites.phy ok11.kept || fail "ok12.infsites.phy was changed"
cp aln.phy mask.phy
cp aln.phy victim.phy
ln -s victim.phy mask.phy.sitegaps
run "$MORVANE" -s aln.phy -am mask.phy -ao ok13.phy
expect_rc 0 "-am beside a link"
cmp -s victim.phy ok11.kept || fail "the alignment behind mask.phy.sitegaps was written through the link"
[ -L mask.phy.sitegaps ] && fail "mask.phy.sitegaps is still the link"
expect_in_file mask.phy.sitegaps "Site_Gap"

# -redo lets a run replace its own earlier results that it reads whole before it writes: its
# tree file as user tree (with branch tests or likelihood mapping), as the trees of -z, and its
# partition models as the partition file. The trees of -z are the earlier file's, not the new
# tree file's: two trees there give two rows.
run "$MORVANE" -s aln.phy -m JC -nt 1 -seed 1 -pre own
expect_rc 0 "the first run on own"
cp own.treefile own.kept
for options in "-te own.treefile" "-te own.treefile -alrt 1000" "-te own.treefile -lmap 50" "-t own.treefile"; do
  cp own.kept own.treefile
  # shellcheck disable=SC2086
  run "$MORVANE" -s aln.phy -m JC -nt 1 -seed 1 -pre own -redo $options
  expect_rc 0 "-redo with $options"
  expect_file own.treefile
  expect_in_file own.morvane "Log-likelihood of the tree:"
done
cat own.kept tree.nwk >own.treefile
run "$MORVANE" -s aln.phy -m JC -nt 1 -seed 1 -pre own -redo -z own.treefile -n 0
expect_rc 0 "-redo with the trees of -z in the tree file"
expect_out "2 trees detected"
[ "$(grep -c ';' own.treefile)" -eq 1 ] || fail "own.treefile is not the run's one tree"
run "$MORVANE" -s aln.phy -p aln.part -m JC -nt 1 -seed 1 -pre ownp
expect_rc 0 "the first partitioned run on ownp"
run "$MORVANE" -s aln.phy -p ownp.best_model.nex -te ownp.treefile -nt 1 -seed 1 -pre ownp -redo
expect_rc 0 "-redo with the prefix's partition models and tree"
expect_in_file ownp.best_model.nex "charset"

# The start-up tidy takes only its own temporaries: a model file under the name of a tree that an
# ended process left half written is read, not removed.
cp m1.mldist t1.bionj.999999999.tmp
run "$MORVANE" -s aln.phy -m t1.bionj.999999999.tmp+G4 -te tree.nwk -nt 1 -pre t1
expect_rc 0 "a model file named as a temporary of the prefix"
expect_out "Reading model parameters from file t1.bionj.999999999.tmp"
cmp -s t1.bionj.999999999.tmp m1.mldist || fail "the model file t1.bionj.999999999.tmp was removed or changed"

# A stream (a descriptor that a file was redirected to, a device) gives no name to build outputs
# on: the prefix taken from it, and the files named after it, are refused; with a prefix it is
# read as the file it stands for, twice if need be.
touch stream.mark
for entry in "morvane|-s /dev/stdin -m JC" "morvane|-s /proc/self/fd/0 -m JC" "morvane|--kelvar st -t /dev/stdin -m JC" \
  "verrin|-aln /dev/stdin"; do
  IFS='|' read -r program arguments <<<"$entry"
  binary=$MORVANE
  [ "$program" = verrin ] && binary=$VERRIN
  # shellcheck disable=SC2086
  run "$binary" $arguments <aln.phy
  expect_rc 2 "$program $arguments from a redirected file"
  expect_err "is a stream, not a file in a folder, so no output file can be named after it; give an output prefix with -pre"
done
run "$MORVANE" -comp /dev/stdin -t tree.nwk -pre sd1 <in11.nwk
expect_rc 2 "-comp from a redirected file"
expect_err "ERROR: The output file /dev/stdin.draw of -comp would be named after the input /dev/stdin, which is a stream"
# the random tree of a simulation goes beside its alignment: not into /dev
run "$MORVANE" --kelvar st2 -s /dev/stdin -t "RANDOM{yh,12}" -m JC -seed 1 <aln.phy
expect_rc 2 "a random tree beside /dev/stdin"
expect_err "ERROR: The output file /dev/st2.treefile.log of the output prefix /dev/st2.treefile would be written beside the input /dev/stdin"
written=$(find /dev -maxdepth 1 \( -name 'stdin.*' -o -name 'st2.*' \) -newer stream.mark 2>/dev/null)
[ -z "$written" ] || fail "files were written into /dev: $written"
run "$MORVANE" -s /dev/stdin -m JC -te tree.nwk -nt 1 -pre sd2 <aln.phy
expect_rc 0 "-s /dev/stdin with a prefix"
run "$MORVANE" -s aln.phy -m JC -te tree.nwk -nt 1 -pre sd3
expect_rc 0 "-s of the file itself"
[ "$(grep 'Log-likelihood of the tree' sd2.morvane)" = "$(grep 'Log-likelihood of the tree' sd3.morvane)" ] ||
  fail "the alignment read from /dev/stdin scores otherwise than the file"

# A folder of alignments is read whole: no output may be written into it, under any spelling of
# the folder, or the next reading of it (this run's, through its lock file) takes it as data.
mkdir alnd
cp aln.phy alnd/
for arguments in "-s alnd -m JC -pre alnd/q" "-p alnd -m JC -pre ./alnd/q" "-s aln.phy,alnd -m JC -pre alnd/ad3" \
  "-s alnd -m JC -ao alnd/x.phy -pre ad4"; do
  # shellcheck disable=SC2086
  run "$MORVANE" $arguments
  expect_rc 2 "$arguments"
  expect_err "lies in the folder"
  expect_err "whose files are all read as alignments; write the outputs into another folder"
done
[ "$(ls -A alnd)" = "aln.phy" ] || fail "files were written into the folder of alignments: $(ls -A alnd | tr '\n' ' ')"

finish
