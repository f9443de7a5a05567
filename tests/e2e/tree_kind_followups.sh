# Follow-up analyses after a fit without one tree of the whole data: a mixture of trees (+T, its
# trees given with -te or with -t) and partitions with their own topologies (-S). Each follow-up
# either runs to its output or is refused up front naming both options; none may end in a
# signal or leave a temporary file behind.
source "$MORVANE_E2E_LIB"

# six primates, 120 sites; three topologies for the mixture; two partitions
awk 'NR == 1 { print "6 120"; next } NR <= 7 { print $1, substr($2, 1, 120) }' \
  "$MORVANE_TEST_DATA/mb_primates.phy" > tiny.phy
cat > trees.tre <<'EOF'
(Tarsius_syrichta,Lemur_catta,(Homo_sapiens,(Pan,(Gorilla,Pongo))));
(Tarsius_syrichta,Homo_sapiens,(Lemur_catta,(Pan,(Gorilla,Pongo))));
(Tarsius_syrichta,Pan,(Homo_sapiens,(Lemur_catta,(Gorilla,Pongo))));
EOF
printf 'DNA, p1 = 1-60\nDNA, p2 = 61-120\n' > tiny.part

# kind|follow-up|outcome: "refused", or the file the follow-up writes (P is the prefix)
while IFS='|' read -r kind extra outcome; do
  case $kind in
    te) fit=(-m GTR+G4+T -te trees.tre); kind_option="+T" ;;
    t) fit=(-m GTR+G4+T -t trees.tre); kind_option="+T" ;;
    S) fit=(-m JC -S tiny.part); kind_option="-S" ;;
  esac
  label="$kind $extra"
  rm -f P.* ./*.tmp mimic.phy
  # shellcheck disable=SC2086 # the follow-up is a list of words
  run "$MORVANE" -s tiny.phy "${fit[@]}" -seed 1 -nt 1 -pre P $extra
  if [ "$RC" -ge 128 ]; then
    fail "$label: ended by signal $((RC - 128))"
  elif [ "$outcome" = refused ]; then
    expect_rc 2 "$label"
    line=$(printf "%s\n%s\n" "$ERR" "$OUT" | grep -m1 "^ERROR")
    # the option that asks for the follow-up (for the -t mixture: -t) and the tree kind
    option=${extra%% *}
    [ "$kind" = t ] && option=-t
    grep -qF -- "$option" <<<"$line" && grep -qF -- "$kind_option" <<<"$line" ||
      fail "$label: the refusal does not name $option and $kind_option: '$line'"
    expect_no_file P.treefile
  else
    expect_rc 0 "$label"
    expect_file "$outcome"
  fi
  for left in ./*.tmp; do
    [ -e "$left" ] && fail "$label: left $left behind"
  done
done <<'CASES'
te|-alrt 1000|refused
te|-abayes|refused
te|-lbp 1000|refused
te|-asr|refused
te|-wsr|refused
te|--fundi Pan,Pongo,0.5|refused
te|-lsbran|refused
te|-parsbran|refused
te|-bayesbran|refused
te|--scfl 10|refused
te|--kelvar mimic|refused
te|-z trees.tre|refused
te|-b 2|refused
te|-b 2 --tbe|refused
te|-wbl|refused
te|--root-test|refused
te|-wsptrees|refused
te|-wsl|P.sitelh
t||refused
t|-asr|refused
t|-z trees.tre|refused
S|-alrt 1000|P.treefile
S|-abayes|P.treefile
S|-lbp 1000|P.treefile
S|-asr|refused
S|-wsr|P.rate
S|--fundi Pan,Pongo,0.5|refused
S|-lsbran|refused
S|-parsbran|refused
S|-bayesbran|refused
S|--scfl 10|refused
S|--kelvar mimic|mimic.phy
S|-z trees.tre|refused
S|-b 2|refused
S|-b 2 --tbe|refused
S|-wbl|refused
S|--root-test|refused
S|-wsptrees|refused
CASES

# the simulation that mimics separate topologies writes every taxon once, at the fitted length
run "$MORVANE" -s tiny.phy -m JC -S tiny.part -seed 1 -nt 1 -pre P --kelvar mimic
expect_rc 0 "mimicking separate topologies"
head -1 mimic.phy | grep -qx "6 120" || fail "mimicked header: $(head -1 mimic.phy)"
[ "$(tail -n +2 mimic.phy | awk '{ print $1 }' | sort -u | wc -l)" -eq 6 ] || fail "mimicked rows: $(cut -c1-20 mimic.phy)"
finish
