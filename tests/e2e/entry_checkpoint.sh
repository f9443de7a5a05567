# What a checkpoint file left by an earlier run decides: refuse a finished run, continue it
# with --undo, ignore it with -redo, warn about an invalid one, resume an unfinished one
# (warning about changed or extra arguments).
source "$MORVANE_E2E_LIB"
printf '2 4\nA ACGT\nB ACGA\n' >aln.phy
UNAVAILABLE="There must be at least 3 sequences"

# A checkpoint as an earlier run "-s aln.phy -seed 5" left it; plain text is read as well.
write_checkpoint() { # finished-line
    {
        echo "--- # Morvane Checkpoint ver >= 1.6"
        [ -n "$1" ] && echo "$1"
        echo "morvane:"
        echo " command:  -s aln.phy -seed 5"
        echo " seed: 4242"
    } >aln.phy.ckp.gz
}

# Finished run: refused before the log opens, four lines, the prefix on the first.
write_checkpoint "finished: true"
run "$MORVANE" -s aln.phy -seed 5
expect_rc 2 "finished checkpoint"
EXPECTED="ERROR: Checkpoint (aln.phy.ckp.gz) indicates that a previous run successfully finished
Use \`-redo\` option if you really want to redo the analysis and overwrite all output files.
Use \`--redo-tree\` option if you want to restore Ostrel and only redo tree search.
Use \`--undo\` option if you want to continue previous run when changing/adding options."
[ "$ERR" = "$EXPECTED" ] || fail "refusal message: $ERR"
expect_no_file aln.phy.log

# --undo: continue with the loaded store (its seed); the extra argument is reported.
run "$MORVANE" -s aln.phy -seed 5 --undo
expect_rc 2 "--undo"
expect_out "NOTE: Continue analysis although a previous run already finished"
expect_out "Seed:    4242 "
expect_out "WARNING: Number of command-line arguments differs from checkpoint"
expect_out "WARNING: Command-line differs from checkpoint!"
grep -qF "CHECKPOINT: Resuming" <<<"$OUT" && fail "--undo must not print the resume banner"
expect_err "ERROR: $UNAVAILABLE"

# -redo: the checkpoint is not even read.
run "$MORVANE" -s aln.phy -seed 7 -redo
expect_rc 2 "-redo"
expect_out "Seed:    7 "
grep -qE "NOTE: Continue|WARNING|CHECKPOINT" <<<"$OUT" && fail "-redo looked at the checkpoint"

# A checkpoint without "finished" is ignored with a warning; its seed is dropped too.
write_checkpoint ""
run "$MORVANE" -s aln.phy -seed 7
expect_rc 2 "invalid checkpoint"
expect_out "WARNING: Ignore invalid checkpoint file aln.phy.ckp.gz"
expect_out "Seed:    7 "
grep -qF "differs from checkpoint" <<<"$OUT" && fail "an ignored checkpoint was compared"

# Unfinished run: resumed; the log is appended, the stored seed wins, the changed argument
# is named.
write_checkpoint "finished: false"
echo "TEXT OF THE FIRST RUN" >aln.phy.log
run "$MORVANE" -s aln.phy -seed 6
expect_rc 2 "resume"
expect_out "CHECKPOINT: Resuming analysis from aln.phy.ckp.gz"
expect_out "Seed:    4242 "
expect_out 'WARNING: Command-line argument `6` differs from checkpoint `5`'
expect_out "WARNING: Command-line differs from checkpoint!"
grep -qF "Number of command-line arguments" <<<"$OUT" && fail "same number of arguments reported as different"
[ "$(head -1 aln.phy.log)" = "TEXT OF THE FIRST RUN" ] || fail "resumed log lost the earlier text"
[ "$(sed -n 3p aln.phy.log)" = "******************************************************" ] || fail "resume banner: $(sed -n 2,4p aln.phy.log)"
expect_in_file aln.phy.log "ERROR: $UNAVAILABLE"

# Resuming with one argument fewer gives no warning.
run "$MORVANE" -s aln.phy
expect_rc 2 "resume with fewer arguments"
expect_out "CHECKPOINT: Resuming analysis from aln.phy.ckp.gz"
grep -qF "WARNING" <<<"$OUT" && fail "fewer arguments reported: $(grep WARNING <<<"$OUT")"
finish
