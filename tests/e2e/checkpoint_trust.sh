# A resumed run trusts nothing in its checkpoint: a damaged value, a count its data do not
# back, a tree or split of taxa the alignment does not have, or a checkpoint of another
# analysis (alignment, model, -B, -b) ends the run with an error naming what is wrong and that
# -redo starts afresh, before anything is written; text that is not a checkpoint at all is
# not used and the run starts afresh.
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/mb_primates.phy" P.phy
PLAIN="-m GTR+G4 -seed 1 -nt 1"

# Unfinished copies of the checkpoints of a plain search and of a -B run.
for base in plain boot; do
  options=$PLAIN
  [ $base = boot ] && options="$PLAIN -B 1000"
  # shellcheck disable=SC2086
  run "$MORVANE" -s P.phy $options -pre $base.whole
  expect_rc 0 "$base run"
  zcat $base.whole.ckp.gz | sed 's/^finished: true/finished: false/' >$base.ckp.txt
done

# resume_damaged BASE SED: resumes the BASE run from its checkpoint edited by SED.
resume_damaged() {
  local options=$PLAIN
  [ "$1" = boot ] && options="$PLAIN -B 1000"
  rm -f D.*
  sed "$2" "$1.ckp.txt" | gzip >D.ckp.gz
  cmp -s <(zcat D.ckp.gz) "$1.ckp.txt" && fail "'$2' changed nothing"
  cp D.ckp.gz D.before.gz
  # shellcheck disable=SC2086
  run timeout 60 "$MORVANE" -s P.phy $options -pre D
}

# base@edit of the checkpoint@what the error names
while IFS='@' read -r base edit message; do
  [ -z "$base" ] && continue
  resume_damaged "$base" "$edit"
  expect_rc 2 "$edit"
  expect_err "ERROR: The checkpoint file D.ckp.gz is damaged or was written by another analysis: the value "
  expect_err "$message"
  expect_err "Use \`-redo\` option to start the analysis afresh."
  cmp -s D.ckp.gz D.before.gz || fail "$edit: the refused checkpoint was rewritten"
  expect_no_file D.treefile
done <<'CASES'
plain@s/^ rates: .*/ rates: nan, 1, 1, 1, 1, 1/@the value "nan, 1, 1, 1, 1, 1" of ModelDNA!rates is not 6 numbers
plain@s/^ rates: .*/ rates: 1, 2, 3/@the value "1, 2, 3" of ModelDNA!rates is not 6 numbers
plain@s/^ rates: [^,]*,/ rates: -1,/@of ModelDNA!rates is not 6 numbers joined by ", ", each from 0 to
plain@s/^ gamma_shape: .*/ gamma_shape: nan/@the value "nan" of RateGamma!gamma_shape is not a number from
plain@s/^ gamma_shape: .*/ gamma_shape: 1e30/@the value "1e30" of RateGamma!gamma_shape is not a number from
plain@s/^ newick: (0:/ newick: (99:/@of PhyloTree!newick is not a tree of the alignment's 12 taxa
plain@s/^ newick: (0:/ newick: (1:/@of PhyloTree!newick is not a tree of the alignment's 12 taxa
plain@s/^ initTree: .*/ initTree: (0,1,2);/@the value "(0,1,2);" of PhyloTree!initTree is not a tree of the alignment's 12 taxa
plain@s/^random_stream: .*/random_stream: x y/@the value "x y" of random_stream is not the state of this run's random stream
plain@s/^random_stream: \(.*\) [0-9]*$/random_stream: \1/@of random_stream is not the state of this run's random stream
plain@s/^ curIteration: .*/ curIteration: -5/@the value "-5" of StopRule!curIteration is not an integer from 0
plain@s/^ curIteration: .*/ curIteration: 99999999/@the value "99999999" of StopRule!curIteration is not an integer from 0 to 1001
plain@s/^ time_vec: .*/ time_vec: 1, nan/@the value "1, nan" of StopRule!time_vec is not numbers
plain@s/^ count: .*/ count: -1/@the value "-1" of CandidateSet!count is not an integer from 0
plain@s/^ count: .*/ count: 2000000000/@the value "2000000000" of CandidateSet!count is not the number of stored trees
plain@s/^ 0: -5[0-9.]* (0:/ 0: nan (0:/@of CandidateSet!0 is not a log-likelihood and a tree of the alignment's 12 taxa
plain@s/^ 0: \(-5[0-9.]*\) (0:/ 0: \1 (300:/@of CandidateSet!0 is not a log-likelihood and a tree
boot@/^CoravelSplit0:/,/^[^ ]/s/^ 00: \([0-9]*\) /&300 /@of CoravelSplit0!00 is not a split: its weight and taxon ids from 0 to 11
boot@/^CoravelSplit0:/,/^[^ ]/s/^ 00: \([0-9]*\) /&x /@of CoravelSplit0!00 is not a split
boot@/^CoravelSplit0:/,/^[^ ]/s/^ nsplits: .*/ nsplits: 2000000000/@the value "2000000000" of CoravelSplit0!nsplits is not the number of stored splits
boot@/^CoravelSplit0:/,/^[^ ]/s/^ ntax: .*/ ntax: 99/@the value "99" of CoravelSplit0!ntax is not an integer from 12 to 12
boot@s/^ boot_splits_size: .*/ boot_splits_size: 100000000/@the value "100000000" of Coravel!boot_splits_size is not the number of stored split systems
boot@s/^ logl_cutoff: .*/ logl_cutoff: nan/@the value "nan" of Coravel!logl_cutoff is not a number
CASES

# A Coravel record that does not read is named with its replicate.
resume_damaged boot 's/^ 000: [0-9]* /&(0,1);x /'
expect_rc 2 "damaged Coravel record"
expect_err "ERROR: The checkpoint record of Coravel replicate 0 cannot be read"

# Alignments beside P: four of its taxa; one taxon renamed; one site changed.
{ echo "4 898"; sed -n 2,5p P.phy; } >other_taxa.phy
sed '2s/^Tarsius_syrichta /Tarsius_renamed  /' P.phy >renamed.phy
sed '2s/ AAG/ CAG/' P.phy >other_sites.phy

# A checkpoint of another analysis: options@what the error names. The files of the
# finished run it came from stay as they are.
while IFS='@' read -r options message; do
  [ -z "$options" ] && continue
  rm -f D.*
  gzip <plain.ckp.txt >D.ckp.gz
  cp D.ckp.gz D.before.gz
  # shellcheck disable=SC2086
  run timeout 60 "$MORVANE" $options -pre D
  expect_rc 2 "$options"
  expect_err "ERROR: The checkpoint file D.ckp.gz was written by an analysis with $message; resuming would mix the two analyses"
  expect_err "Use \`-redo\` option to start the analysis afresh and overwrite all output files."
  cmp -s D.ckp.gz D.before.gz || fail "$options: the refused checkpoint was rewritten"
  expect_no_file D.treefile
done <<'CASES'
-s P.phy -m HKY+G4 -seed 1@another model (-m HKY+G4 where the checkpoint has GTR+G4)
-s P.phy -m GTR+G4 -seed 1 -B 1000@another number of ultrafast bootstrap replicates (-B 1000 where the checkpoint has 0)
-s P.phy -m GTR+G4 -seed 1 -b 10@another number of bootstrap replicates (-b 10 where the checkpoint has 0)
-s other_taxa.phy -m GTR+G4 -seed 1@another alignment (number of taxa 4 where the checkpoint has 12)
-s renamed.phy -m GTR+G4 -seed 1@another alignment (taxon names)
-s other_sites.phy -m GTR+G4 -seed 1@another alignment (sequences)
CASES

# A standard bootstrap killed after its first replicate keeps the analysis it is: resumed with
# another model, it is refused too.
rm -f B.*
# shellcheck disable=SC2086
"$MORVANE" -s P.phy $PLAIN -b 3 -pre B >/dev/null 2>&1 &
pid=$!
for _ in $(seq 1 600); do
  gzip -dc B.ckp.gz 2>/dev/null | grep -q '^bootSample: [12]$' && break
  sleep 0.05
done
kill -KILL $pid 2>/dev/null
wait $pid 2>/dev/null
gzip -dc B.ckp.gz | grep -q '^bootSample: [12]$' || fail "the bootstrap run ended before its checkpoint held a replicate"
run "$MORVANE" -s P.phy -m HKY+G4 -seed 1 -nt 1 -b 3 -pre B
expect_rc 2 "-b resumed with another model"
expect_err "was written by an analysis with another model (-m HKY+G4 where the checkpoint has GTR+G4)"

# Text that is not a checkpoint, in a valid gzip file: not used, the run starts afresh.
rm -f D.*
printf 'no checkpoint here\nfinished: false\n' | gzip >D.ckp.gz
# shellcheck disable=SC2086
run "$MORVANE" -s P.phy $PLAIN -pre D
expect_rc 0 "text that is not a checkpoint"
expect_out "WARNING: Invalid checkpoint file D.ckp.gz is not a checkpoint and is not used"
expect_out "WARNING: Ignore invalid checkpoint file D.ckp.gz"
cmp -s D.treefile plain.whole.treefile || fail "the fresh start after text that is not a checkpoint differs"
finish
