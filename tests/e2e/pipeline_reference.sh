# A fixed tree with fixed branch lengths and every model parameter given in braces: the report's
# "USER TREE" section holds the published reference log-likelihoods, and the log-likelihood a
# full analysis reports is what its tree file and its reported parameters give again.
source "$MORVANE_E2E_LIB"
for file in mb_primates.phy puzzle_globin.phy paml_brown.phy primates.tre globin.tre brown.tre; do
  cp "$MORVANE_TEST_DATA/$file" .
done

# The number after "Log-likelihood of the tree: " in the section that follows the heading.
tree_logl() { # report heading
  sed -n "/^$2\$/,/^Log-likelihood of the tree: /p" "$1" | sed -n 's/^Log-likelihood of the tree: \([^ ]*\).*/\1/p'
}
near() { # value expected tolerance
  awk -v v="$1" -v e="$2" -v t="$3" 'BEGIN { d = v - e; if (d < 0) d = -d; exit !(v != "" && d <= t) }'
}
# The fitted model of a report's substitution section, every parameter in braces with the
# report's own digits: rates (HKY: A-G, A-C being 1; GTR: the five relative to G-T), frequencies,
# invariable sites, Gamma shape.
fitted_model() { # report
  sed -n '/^SUBSTITUTION PROCESS$/,/^MAXIMUM LIKELIHOOD TREE$/p' "$1" | awk '
    /^Model of substitution: / { split($4, parts, "+"); base = parts[1]; gamma = ($4 ~ /\+G4/) }
    /^  [ACGT]-[ACGT]: / { rate[$1] = $2 }
    /^  pi\(/ { freq = freq (freq == "" ? "" : ",") $3 }
    /^Proportion of invariable sites: / { pinv = $5 }
    /^Gamma shape alpha: / { alpha = $4 }
    END {
      model = base
      if (base == "HKY") model = model "{" rate["A-G:"] "}"
      if (base == "GTR") model = model "{" rate["A-C:"] "," rate["A-G:"] "," rate["A-T:"] "," rate["C-G:"] "," rate["C-T:"] "}"
      if (freq != "") model = model "+F{" freq "}"
      if (pinv != "") model = model "+I{" pinv "}"
      if (gamma) model = model "+G4{" alpha "}"
      print model
    }'
}
decimals() { # number
  local fraction=${1#*.}
  [ "$fraction" = "$1" ] && echo 0 || echo ${#fraction}
}

# name|alignment|tree|model|reference|tolerance
while IFS='|' read -r name alignment tree model reference tolerance; do
  [ -z "$name" ] && continue
  run "$MORVANE" -s "$alignment" -te "$tree" -blfix -m "$model" -prec 10 -nt 1 -seed 1 -pre "$name"
  expect_rc 0 "$name"
  value=$(tree_logl "$name.morvane" "USER TREE")
  near "$value" "$reference" "$tolerance" || fail "$name: log-likelihood '$value', reference $reference"
  [ "$(decimals "$value")" = 10 ] || fail "$name: '$value' should have 10 decimals with -prec 10"
done <<'CASES'
brown_JC|paml_brown.phy|brown.tre|JC|-3051.271128|1e-6
primates_HKYG4|mb_primates.phy|primates.tre|HKY{6}+F{0.3241206030,0.3040201005,0.1055276382,0.2663316583}+G4{0.3}|-5767.163820|1e-6
globin_LGG4|puzzle_globin.phy|globin.tre|LG+G4{1.0}|-1726.45627|1e-4
CASES

# Number formats of the same line: -v leaves 6 decimals, no -prec gives 4.
run "$MORVANE" -s mb_primates.phy -te primates.tre -blfix -m "HKY{6}+F{0.3241206030,0.3040201005,0.1055276382,0.2663316583}+G4{0.3}" -prec 10 -v -nt 1 -pre verbose
expect_rc 0 "-v"
value=$(tree_logl verbose.morvane "USER TREE")
[ "$(decimals "$value")" = 6 ] || fail "-v: '$value' should have 6 decimals"
near "$value" -5767.163820 1e-6 || fail "-v: log-likelihood '$value'"
run "$MORVANE" -s mb_primates.phy -te primates.tre -blfix -m JC -nt 1 -pre plain
expect_rc 0 "no -prec"
value=$(tree_logl plain.morvane "USER TREE")
[ "$(decimals "$value")" = 4 ] || fail "without -prec: '$value' should have 4 decimals"

# A protein model with more than 20 free parameters writes them with 6 digits and leaves 4.
run "$MORVANE" -s puzzle_globin.phy -te globin.tre -blfix -m GTR20 -me 1 -prec 10 -nt 1 -pre gtr20
expect_rc 0 "GTR20"
expect_in_file gtr20.morvane "WARNING: This model has 208 parameters that may be overfitting. Please use with caution!"
value=$(tree_logl gtr20.morvane "USER TREE")
[ "$(decimals "$value")" = 4 ] || fail "GTR20: '$value' should have 4 decimals"

# A full analysis, then its tree and fitted parameters evaluated again without any fitting.
# alignment|model
while IFS='|' read -r alignment model; do
  [ -z "$alignment" ] && continue
  name=fit_${alignment%.phy}_${model//+/_}
  run "$MORVANE" -s "$alignment" -m "$model" -prec 10 -nt 1 -seed 1 -pre "$name"
  expect_rc 0 "$name"
  reported=$(tree_logl "$name.morvane" "MAXIMUM LIKELIHOOD TREE")
  fitted=$(fitted_model "$name.morvane")
  [ -n "$fitted" ] || fail "$name: no fitted model with its parameters in the report"
  run "$MORVANE" -s "$alignment" -te "$name.treefile" -blfix -m "$fitted" -prec 10 -nt 1 -pre "re$name"
  expect_rc 0 "re$name"
  value=$(tree_logl "re$name.morvane" "USER TREE")
  near "$value" "$reported" 1e-4 || fail "$name: tree file and $fitted give '$value', the report said $reported"
done <<'CASES'
mb_primates.phy|HKY+G4
puzzle_globin.phy|LG+G4
mb_primates.phy|GTR+I+G4
CASES
finish
