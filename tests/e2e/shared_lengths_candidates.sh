# Model selection with branch lengths shared by all partitions (-q): FreeRate (+R) and
# heterotachy (+H) candidates cannot be fitted on lengths held fixed, so every name and option
# that would bring them in is refused before any fitting (naming -q, the option and the kind of
# model), while the names whose candidates -q can fit run as before (the OX forms become their
# TEST forms).
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/followup/tiny.phy" "$MORVANE_TEST_DATA/followup/tiny.part" .

# exit code | options | for 2 the option the refusal names, for 0 a line the run prints
cases=(
  "2|-m TESTNEW|-m TESTNEW"
  "2|-m TESTNEWONLY|-m TESTNEWONLY"
  "2|-m TESTNEWMERGE|-m TESTNEWMERGE"
  "2|-m TESTNEWMERGEONLY|-m TESTNEWMERGEONLY"
  "2|-m TESTNEWMERGEONLY --merge-rate all|-m TESTNEWMERGEONLY"
  "2|-m TESTONLY+R|-m TESTONLY+R"
  "2|-m OX -mrate G,R|-mrate G,R"
  "2|-m TESTONLY -mrate I,*R4|-mrate I,*R4"
  "2|-m TESTMERGEONLY --merge-rate G,R|--merge-rate G,R"
  "2|-m TESTONLY -madd HKY+R2|-madd HKY+R2"
  "2|-m TESTONLY -mrate G,H|-mrate G,H: heterotachy (+H)"
  "2|-m TESTONLY -madd HKY+H2|-madd HKY+H2: heterotachy (+H)"
  "0|-m OX|NOTE: Since -q option does not support +R model, model option is changed from OX to TESTONLY."
  "0|-m OX+MERGE|model option is changed from OX+MERGE to TESTONLY+MERGE."
  "0|-m TESTNEWONLY -mrate G|Full partition model BIC score: "
  "0|-m TESTNEWMERGEONLY --merge-model all|Best partition model BIC score: "
  "0|-m TESTMERGEONLY --merge-rate all|Best partition model BIC score: "
)
n=0
for row in "${cases[@]}"; do
  n=$((n + 1))
  IFS='|' read -r rc options text <<<"$row"
  read -ra opts <<<"$options"
  run "$MORVANE" -s tiny.phy -q tiny.part -mset JC -nt 1 -seed 1 -pre r$n "${opts[@]}"
  expect_rc "$rc" "-q $options"
  if [ "$rc" -eq 2 ]; then
    # the refusal names the kind of model: FreeRate unless the row says otherwise
    case "$text" in
      *:*) expect_err "ERROR: -q cannot be combined with $text models" ;;
      *) expect_err "ERROR: -q cannot be combined with $text: FreeRate (+R) models" ;;
    esac
    grep -q "fast likelihood tree search\|Selecting individual models" <<<"$OUT" &&
      fail "-q $options: fitted before refusing"
    expect_no_file r$n.model.gz
  else
    expect_out "$text"
    grep -q "+R[0-9]" <<<"$OUT" && fail "-q $options: a FreeRate model was fitted"
    expect_file r$n.best_scheme.nex
  fi
done

finish
