#!/bin/bash
# Before a run writes, renames or removes anything it knows every file it will read: the files
# that a partition file's charsets name (in every form the partition reader takes), a folder
# named in a charset, the files of model parameters that model strings name, and inputs that are missing or named like the run's own log. Names that
# outputs are named after are no streams.
source "$MORVANE_E2E_LIB"
DATA="$MORVANE_TEST_DATA"

cp "$DATA/mb_primates.phy" aln.phy
cp aln.phy rep2.phy

# an alignment that a charset names as "TYPE, FILE" (no colon) under each name the analysis
# writes, as the program lists them, plain and as the file that name links to, with and
# without -redo: refused, the alignment kept; the start-up tidy of a killed run's temporaries
# keeps it too
mapfile -t OUTPUTS < <("$MORVANE" -p parts.nex -m JC -nt 1 -pre zz --print-run-files |
  awk -F'\t' '$1 == "output" { print $2 }' | grep -vE '\.[0-9]+\.tmp$' | sort -u)
[ "${#OUTPUTS[@]}" -ge 5 ] || fail "no outputs listed: ${OUTPUTS[*]}"
OUTPUTS+=(zz.treefile.999999999.tmp)
for output in "${OUTPUTS[@]}"; do
  for spelling in plain link; do
    for redo in "" -redo; do
      rm -f zz.* gene.phy
      if [ $spelling = plain ]; then
        cp aln.phy "$output"
        printf '#nexus\nbegin sets;\n  charset g1 = DNA, %s;\n  charset g2 = DNA, rep2.phy;\nend;\n' "$output" >parts.nex
        kept=$output
      else
        cp aln.phy gene.phy
        ln -s gene.phy "$output"
        printf '#nexus\nbegin sets;\n  charset g1 = DNA, gene.phy;\n  charset g2 = DNA, rep2.phy;\nend;\n' >parts.nex
        kept=gene.phy
      fi
      # shellcheck disable=SC2086
      run "$MORVANE" -p parts.nex -m JC -nt 1 -pre zz $redo
      cmp -s "$kept" aln.phy || fail "the charset's alignment under $output ($spelling${redo:+, -redo}) was lost: ${ERR:0:300}"
      case $output in
      *.999999999.tmp) expect_rc 0 "the alignment under the temporary $output" ;;
      *) expect_rc 2 "the alignment under $output ($spelling${redo:+, -redo})" ;;
      esac
    done
  done
done

# a charset that names a folder read whole, with the prefix inside it: the refusal of -s
mkdir af2
cp aln.phy af2/x1.phy
cp aln.phy af2/x2.phy
run "$MORVANE" -s af2 -m JC -nt 1 -pre af2/q
expect_rc 2 "-s of the prefix's folder"
refusal=$(grep -m1 '^ERROR' <<<"$ERR")
printf '#nexus\nbegin sets;\n  charset g1 = af2: *;\n  charset g2 = aln.phy: *;\nend;\n' >pf.nex
run "$MORVANE" -p pf.nex -m JC -nt 1 -pre af2/q
expect_rc 2 "a charset of the prefix's folder"
[ -n "$refusal" ] && expect_err "$refusal"
[ "$(ls af2)" = "$(printf 'x1.phy\nx2.phy')" ] || fail "files written into af2: $(ls af2)"

# a missing input stops the run before the -redo tidy removes the earlier results
run "$MORVANE" -s aln.phy -m JC -nt 1 -pre p
expect_rc 0 "the first run on p"
before=$(ls p.* | sort)
for option in -te -z -g -p -mdef; do
  run "$MORVANE" -s aln.phy -m JC -nt 1 -pre p -redo $option nosuch.file
  expect_rc 2 "$option of a missing file"
  expect_err "nosuch.file"
  [ "$(ls p.* | sort)" = "$before" ] || fail "$option of a missing file: the earlier results changed"
done
# named like the run's log, which the run begins before it reads its inputs
for option in -te -s -q; do
  rm -f q2.*
  if [ "$option" = -s ]; then
    run "$MORVANE" -s q2.log -m JC -nt 1 -pre q2
  else
    run "$MORVANE" -s aln.phy $option q2.log -m JC -nt 1 -pre q2
  fi
  expect_rc 2 "$option of the missing log's name"
  expect_err "File not found"
  expect_err "q2.log"
  expect_no_file q2.log
done

# a file of model parameters named in each form a model string takes, under an output name of
# the analysis, plain and as the file that name links to, with and without -redo: refused
# before anything is written, the file kept. FILE stands for the file's name; each form reads
# it (the run under its own name says so), and a missing one that a model the run builds names
# stops the run with the model factory's refusal, before the -redo tidy removes anything
printf '1 2 1 1 2 1\n0.1 0.2 0.3 0.4\n' >model.keep
run "$MORVANE" -s aln.phy -m JC -fast -nt 1 -seed 1 -pre start
expect_rc 0 "the start tree"
FORMS=(
  "built|-m FILE+G4"
  "built|-m MIX{HKY,FILE:1:0.5}+I"
  "candidate|-m TESTONLY -mset HKY,FILE -mrate E"
  "candidate|-m TESTONLY -mset HKY -madd MIX{HKY,FILE} -mrate E"
  "built|-p raxml.txt"
  "built|-p charpartition.nex"
  "built|-p raxml.txt --model-joint MIX{K80,FILE}"
  "built|-mdef definitions.nex -m MYMIX"
)
layout_models() {
  printf '%s, p1 = 1-449\nDNA, p2 = 450-898\n' "$1" >raxml.txt
  printf '#nexus\nbegin sets;\n  charset g1 = 1-449;\n  charset g2 = 450-898;\n  charpartition x = %s+I: g1, HKY: g2;\nend;\n' \
    "$1" >charpartition.nex
  printf '#nexus\nbegin models;\n  model MYMIX = MIX{HKY,%s};\nend;\n' "$1" >definitions.nex
}
# upper-case names, as the selection takes the names of -mset in upper case
for entry in "${FORMS[@]}"; do
  need=${entry%%|*}
  form=${entry#*|}
  rm -f m.* mm.*
  cp model.keep M.DAT
  layout_models M.DAT
  # shellcheck disable=SC2086
  run "$MORVANE" -s aln.phy ${form//FILE/M.DAT} -te start.treefile -nt 1 -seed 1 -pre m
  expect_rc 0 "the form $form under its own name"
  expect_out "Reading model parameters from file M.DAT"
  for output in mm.mldist mm.treefile; do
    for spelling in plain link; do
      # an output's own name has no upper-case spelling
      [ $spelling = plain ] && [[ $form == *-mset* ]] && continue
      for redo in "" -redo; do
        rm -f mm.* INPUT.DAT
        if [ $spelling = plain ]; then
          cp model.keep "$output"
          name=$output
        else
          cp model.keep INPUT.DAT
          ln -s INPUT.DAT "$output"
          name=INPUT.DAT
        fi
        layout_models "$name"
        # shellcheck disable=SC2086
        run "$MORVANE" -s aln.phy ${form//FILE/$name} -te start.treefile -nt 1 -seed 1 -pre mm $redo
        expect_rc 2 "the model file of $form under $output ($spelling${redo:+, -redo})"
        cmp -s "$name" model.keep || fail "the model file of $form under $output ($spelling${redo:+, -redo}) was lost"
        expect_no_file mm.log
      done
    done
  done
  [ "$need" = built ] || continue
  before=$(ls m.* | sort)
  layout_models nosuch.dat
  # shellcheck disable=SC2086
  run "$MORVANE" -s aln.phy ${form//FILE/nosuch.dat} -te start.treefile -nt 1 -seed 1 -pre m -redo
  expect_rc 2 "the missing model file of $form"
  expect_err "ERROR: nosuch.dat is neither a known model nor a model file"
  [ "$(ls m.* | sort)" = "$before" ] || fail "the missing model file of $form: the earlier results changed"
  cmp -s M.DAT model.keep || fail "the model file of $form changed"
done

# names that outputs are named after, which are streams (a FIFO here): refused before anything
# is simulated or written
printf '((a:0.1,b:0.2):0.1,c:0.3,(d:0.1,e:0.2):0.1);\n' >t5.nwk
mkfifo sink
run "$MORVANE" --kelvar sink -t t5.nwk -m JC --length 10 -nt 1
expect_rc 2 "--kelvar of a FIFO"
expect_err "ERROR: Output name sink of --kelvar is a stream, not a file in a folder"
run "$MORVANE" -r 10 sink -rzero 2 -pre rt -redo
expect_rc 2 "-r with -rzero into a FIFO"
expect_err "ERROR: Output name sink of the command line is a stream, not a file in a folder"
ls sink.* >/dev/null 2>&1 && fail "files written beside the FIFO: $(ls sink.*)"
finish
