# Bad input to an ordinary analysis ends with one "ERROR: " line and exit code 2, before any
# report or tree file exists.
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/mb_primates.phy" primates.phy
cp "$MORVANE_TEST_DATA/puzzle_globin.phy" globin.phy
printf '4 10\nA ACGTACGTAC\nB ACGTACG\nC ACGTACGTAC\n' > malformed.phy
printf "((Pan,Gorilla),Pongo,(Hylobates,Lemur_catta));\n" > constraint.tre

# name|arguments|message
while IFS='|' read -r name arguments message; do
  [ -z "$name" ] && continue
  # shellcheck disable=SC2086
  run "$MORVANE" $arguments -pre "$name" -nt 1 -seed 1
  expect_rc 2 "$name"
  grep -qF -- "ERROR: $message" <<<"$ERR" || fail "$name: stderr lacks 'ERROR: $message': ${ERR:0:300}"
  grep -qx -- "ERROR: *" <<<"$ERR" && fail "$name: stderr has an ERROR line without a message: ${ERR:0:300}"
  expect_no_file "$name.morvane"
  expect_no_file "$name.treefile"
  expect_no_file "$name.model.gz"
done <<'CASES'
missing|-s no-such-file.phy|File not found no-such-file.phy
malformed|-s malformed.phy|Line 3: Sequence B has wrong sequence length 7
unknown_model|-s primates.phy -m NOSUCHMODEL|NOSUCHMODEL is neither a known model nor a model file
unknown_model_rates|-s primates.phy -m FOO+G4|FOO is neither a known model nor a model file
unknown_outgroup|-s primates.phy -o Yeti|Alignment does not have specified outgroup taxon Yeti
second_outgroup|-s primates.phy -o Pan,Yeti|Alignment does not have specified outgroup taxon Yeti
constraint_bionj|-s primates.phy -g constraint.tre -t BIONJ|Constraint tree does not work with -t BIONJ
runs_no_treefile|-s primates.phy --runs 2 --no-treefile|Suppress .treefile not allowed with -runs option
msub|-s globin.phy -m TEST -msub xyz|Wrong -msub option
nonrev|-s primates.phy -mset GTR,12.12|Add an option '--nonrev-model' when using non-reversible models in Ostrel.
mixing|-s primates.phy -mset GTR,12.12 --nonrev-model|The input models cannot contain reversible and non-reversible models
pomo_on_dna|-s primates.phy -m HKY+P|Polymorphism-aware model HKY+P needs an alignment of allele counts (a counts file)
CASES

# Bad model-selection options stop while the command line is read, before the log exists; the
# message still carries the "ERROR: " prefix, and nothing is written.
while IFS='|' read -r name arguments message; do
  [ -z "$name" ] && continue
  # shellcheck disable=SC2086
  run "$MORVANE" -s primates.phy $arguments -pre "$name" -nt 1 -seed 1
  expect_rc 2 "$name"
  grep -qxF -- "ERROR: $message" <<<"$ERR" || fail "$name: stderr lacks the line 'ERROR: $message': ${ERR:0:300}"
  for suffix in morvane treefile model.gz; do
    expect_no_file "$name.$suffix"
  done
done <<'CASES'
merit|-merit XIC|Use -merit AIC|AICC|BIC
score_diff|--score-diff abc|Expecting floating-point number, but found "abc" instead
cmin|-cmin 1|Wrong number of rate categories for -cmin
qmax|-qmax 1|Wrong number of classes in mixture for -qmax. Must be at least 2
lrt|-lrt 2|Wrong p-value threshold for -opt_qmix_pthres. Must be between 0.0 and 1.0
CASES
finish
