#!/bin/bash
# Settings that a run can only fail on are refused before the fit, naming what was asked:
# bootstraps that unlinked partition trees cannot draw, a -m that names no model beside a
# RAxML-style partition file, a proportion of invariable sites outside [0,1) on every path
# that reads one, any other value of the model string that the model factory refuses (before
# the checkpoint, so that the corrected command runs without -redo), and -dist on a tree that
# lacks branch lengths.
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/mb_primates.phy" p.phy
printf '#nexus\nbegin sets;\n  charset first = 1-400;\n  charset second = 401-898;\nend;\n' >two.nex
printf 'DNA, first = 1-400\nDNA, second = 401-898\n' >two.raxml
# the second partition holds three sequences: the others are all gaps there
awk 'NR == 1 { print; next }
     NR > 4 { g = ""; for (i = 0; i < 498; i++) g = g "-"; print $1, substr($2, 1, 400) g; next }
     { print }' p.phy >few.phy

# refused NAME MESSAGE ARGS...: the run stops with exit 2 and exactly "ERROR: MESSAGE" as its
# last line on standard error, before it writes anything but its log: no checkpoint, start
# tree, replicate or tree file.
refused() {
  local name=$1 message=$2 before written
  shift 2
  before=$(ls)
  run "$MORVANE" "$@" -nt 1 -seed 1 -pre "$name"
  expect_rc 2 "$name"
  [ "$(tail -n 1 <<<"$ERR")" = "ERROR: $message" ] || fail "$name: stderr ends '$(tail -n 2 <<<"$ERR")'"
  written=$(comm -13 <(echo "$before") <(ls) | tr '\n' ' ')
  [ "$written" = "$name.log " ] || fail "$name: the refused run wrote $written"
}

# name|arguments|message
while IFS='|' read -r name arguments message; do
  [ -z "$name" ] && continue
  # shellcheck disable=SC2086
  refused "$name" "$message" $arguments
done <<'CASES'
gene_wba|-s p.phy -S two.nex -m HKY -B 1000 -wba -bsam GENE|-bsam GENE does not work with -B on unlinked partition trees (-S): each partition tree resamples the sites of its own partition
genesite|-s p.phy -S two.nex -m HKY -B 1000 -bsam GENESITE|-bsam GENESITE does not work with -B on unlinked partition trees (-S): each partition tree resamples the sites of its own partition
genex_b|-s p.phy -p two.nex -m HKY -b 2 -bsam GENEX|Wrong -bsam, either -bsam GENE or -bsam GENESITE
genex_nb|-s p.phy -q two.nex -m HKY -nb 2 -bsam GENEX|Wrong -bsam, either -bsam GENE or -bsam GENESITE
genex_wba|-s p.phy -p two.nex -m HKY -B 1000 -wba -bsam GENEX|Wrong -bsam, either -bsam GENE or -bsam GENESITE
scale_wba|-s p.phy -S two.nex -m HKY -B 1000 -wba -bsam SCALE=0.5|-bsam SCALE=0.5 does not work with -B -wba on partitioned data (-S): partitions are resampled by site
few_wba|-s few.phy -S two.nex -m HKY -B 1000 -wba|It makes no sense to perform bootstrap with less than 4 sequences. Partition second has 3: -B with unlinked partition trees (-S) bootstraps each partition tree on its own
few|-s few.phy -S two.nex -m HKY -B 1000|It makes no sense to perform bootstrap with less than 4 sequences. Partition second has 3: -B with unlinked partition trees (-S) bootstraps each partition tree on its own
raxml_unknown|-s p.phy -q two.raxml -m NOSUCHMODEL|NOSUCHMODEL is neither a known model nor a model file (-m NOSUCHMODEL; a RAxML-style partition file takes only the rate part of -m, after its model)
raxml_mfp|-s p.phy -q two.raxml -m MFP|MFP is neither a known model nor a model file (-m MFP; a RAxML-style partition file takes only the rate part of -m, after its model)
raxml_unknown_rates|-s p.phy -p two.raxml -m NOSUCH+G4|NOSUCH is neither a known model nor a model file (-m NOSUCH+G4; a RAxML-style partition file takes only the rate part of -m, after its model)
pinvar_one|-s p.phy -m JC+I{1}|p_invar must be in [0,1)
pinvar_negative|-s p.phy -m HKY+I{-0.1}+G4|p_invar must be in [0,1)
pinvar_nan|-s p.phy -m JC+I{nan}|p_invar must be in [0,1)
pinvar_option|-s p.phy -m JC+I -i 1|p_invar must be in [0,1)
pinvar_partition|-s p.phy -q two.raxml -m JC+I{1}|p_invar must be in [0,1)
CASES
# A value of the model string that the model factory refuses (in -m, in a partition file, in a
# -mdef definition) stops the run before the start tree and the first checkpoint: the same
# command with the value corrected then runs without -redo.
cp "$MORVANE_TEST_DATA/paml_lysozymeSmall.phy" codon.phy
printf '#nexus\nbegin sets;\n  charset first = 1-400;\n  charset second = 401-898;\n  charpartition own = HKY+G{nan}:first, JC+R2{0.5,1,0.5}:second;\nend;\n' >bad_models.nex
printf '#nexus\nbegin sets;\n  charset first = 1-400;\n  charset second = 401-898;\n  charpartition own = HKY+G:first, JC+R2:second;\nend;\n' >good_models.nex
printf '#nexus\nbegin models;\n  model MINE = HKY+I{1}+G4;\nend;\n' >bad.mdef
printf '#nexus\nbegin models;\n  model MINE = HKY+I{0.2}+G4;\nend;\n' >good.mdef
# name|refused arguments|corrected arguments|message
while IFS='|' read -r name arguments corrected message; do
  [ -z "$name" ] && continue
  # shellcheck disable=SC2086
  refused "$name" "$message" $arguments
  # the shortest search: no iterations, or few with the ultrafast bootstrap (which needs some)
  case $corrected in *-B*) search="-nstop 10" ;; *) search="-n 0" ;; esac
  # shellcheck disable=SC2086
  run "$MORVANE" $corrected $search -nt 1 -seed 1 -pre "$name"
  expect_rc 0 "$name corrected"
  expect_file "$name.treefile"
done <<'CASES'
value_pinvar|-s p.phy -m JC+I{1}|-s p.phy -m JC+I|p_invar must be in [0,1)
value_pinvar_gamma|-s p.phy -m HKY+I{-0.1}+G4|-s p.phy -m HKY+I+G4|p_invar must be in [0,1)
value_shape|-s p.phy -m JC+G{nan}|-s p.phy -m JC+G{0.5}|Gamma shape nan in +G{nan} must be a number between -100000 and 100000
value_shape_large|-s p.phy -m HKY+I{0.2}+G{200000}|-s p.phy -m HKY+I{0.2}+G{2}|Gamma shape 200000 in +I{0.2}+G{200000} must be a number between -100000 and 100000
value_categories|-s p.phy -m JC+G100|-s p.phy -m JC+G8|Number of rate categories 100 in +G100 exceeds the limit of 64
value_freerate_count|-s p.phy -m HKY+R2{0.5,1,0.5}|-s p.phy -m HKY+R2{0.5,0.5,0.5,1.5}|Number of parameters for FreeRate model must be twice number of categories
value_freerate_weight|-s p.phy -m JC+R2{-1,1,2,1}|-s p.phy -m JC+R2|FreeRate category proportion -1 in +R2{-1,1,2,1} must be above 0 and at most 1e+06
value_freerate_rate|-s p.phy -m JC+I+R2{0.5,nan,0.5,1}|-s p.phy -m JC+I+R2|FreeRate category rate nan in +R2{0.5,nan,0.5,1} must be above 0 and at most 1e+06
value_heterotachy|-s p.phy -m JC+H2{0.5}|-s p.phy -m JC+H2|Number of parameters for rate heterotachy model must equal number of categories
value_dna_rates|-s p.phy -m GTR{1,2,-3,4,5}|-s p.phy -m GTR{1,2,3,4,5}|Negative rates found
value_dna_rate_count|-s p.phy -m GTR{1,2,3,4,5,6,7}|-s p.phy -m GTR|More than 5 rate parameters specified in 1,2,3,4,5,6,7
value_frequencies|-s p.phy -m HKY+F{0.1,0.2,0.3,-0.4}|-s p.phy -m HKY+F{0.1,0.2,0.3,0.4}|State frequency must be in [0,1] in 0.1,0.2,0.3,-0.4
value_frequency_zero|-s p.phy -m HKY+F{0.5,0.5,0,0}|-s p.phy -m HKY+F{0.4,0.3,0.2,0.1}|State frequency 0 of G in +F{0.5,0.5,0,0} must be above 0: the alignment holds that state 1134 times
value_mixture_weight|-s p.phy -m MIX{JC:1:-1,HKY:1:1}|-s p.phy -m MIX{JC:1:1,HKY:1:1}|Mixture component weight is negative!
value_mixture_rate|-s p.phy -m MIX{JC:0,HKY}|-s p.phy -m MIX{JC,HKY}|Mixture component rate 0 in JC:0 must be above 0 and at most 1e+06
value_omega|-s codon.phy -st CODON -m GY{-1}|-s codon.phy -st CODON -m GY{0.5}|Omega cannot be negative!
value_kappa|-s codon.phy -st CODON -m GY{0.5,-2}|-s codon.phy -st CODON -m GY{0.5,2}|Kappa cannot be negative!
value_bootstrap|-s p.phy -m JC+I{1} -b 2|-s p.phy -m JC+I -b 2|p_invar must be in [0,1)
value_ufboot|-s p.phy -m JC+I{1} -B 1000|-s p.phy -m JC+I -B 1000|p_invar must be in [0,1)
value_raxml|-s p.phy -q two.raxml -m JC+I{1}|-s p.phy -q two.raxml -m JC+I|p_invar must be in [0,1)
value_charpartition|-s p.phy -p bad_models.nex|-s p.phy -p good_models.nex|Gamma shape nan in +G{nan} must be a number between -100000 and 100000
value_separate|-s p.phy -S bad_models.nex|-s p.phy -S good_models.nex|Gamma shape nan in +G{nan} must be a number between -100000 and 100000
value_mdef|-s p.phy -m MINE -mdef bad.mdef|-s p.phy -m MINE -mdef good.mdef|p_invar must be in [0,1)
CASES

# the simulator reads the same model strings
cp "$MORVANE_TEST_DATA/primates.tre" primates.tre
run "$MORVANE" --kelvar sim -t primates.tre -m "JC+I{1}" --length 100 -seed 1
expect_rc 2 "simulated +I{1}"
[ "$(tail -n 1 <<<"$ERR")" = "ERROR: p_invar must be in [0,1)" ] || fail "simulated +I{1}: $ERR"

# what these refusals leave alone: a model (or a rate code, or a general model whose name says
# no data type) before the rates of a RAxML-style file, a selection name, a bare rate part,
# and a proportion just below 1
for model in HKY+G4 UNREST 010010+I TEST +G4 "JC+I{0.999}"; do
  run "$MORVANE" -s p.phy -q two.raxml -m "$model" -n 0 -nt 1 -seed 1 -pre "kept$model"
  expect_rc 0 "-q two.raxml -m $model"
done

# -dist sums lengths along paths: a branch without a length is refused, all of them or some,
# on unrooted and rooted trees (checked before the two branches under a root are joined)
while IFS='|' read -r tree missing; do
  echo "$tree" >no_length.tre
  run "$MORVANE" no_length.tre -dist no_length.dist
  expect_rc 2 "-dist on $tree"
  [ "$ERR" = "ERROR: The tree no_length.tre has $missing without a length: -dist needs a length on every branch" ] ||
    fail "-dist on $tree: $ERR"
  expect_no_file no_length.dist
done <<'TREES'
((a,b),(c,d),e);|7 branches
((a:1,b),(c:2,d:1):1,e:0.5);|2 branches
((a:1,b:2),(c:2,d:1):1,e:0.5);|1 branch
((a:1,b:2):0.5,(c:2,d:1));|1 branch
TREES
# a tree with every length gives the path sums, by hand: a-b 1+2, a-c 1+0.5+1+2, ...; the
# lengths of a root are joined (0.5 + 1 between the clades)
echo "((a:1,b:2):0.5,(c:2,d:1):1,e:0.5);" >full.tre
echo "((a:1,b:2):0.5,(c:2,d:1):1);" >rooted.tre
run "$MORVANE" full.tre -dist full.dist
expect_rc 0 "-dist on a tree with lengths"
printf '5\na   0  3  4.5  3.5  2  \nb   3  0  5.5  4.5  3  \nc   4.5  5.5  0  3  3.5  \nd   3.5  4.5  3  0  2.5  \ne   2  3  3.5  2.5  0  \n' >want.dist
diff want.dist full.dist >/dev/null || fail "distances of full.tre: $(cat full.dist)"
run "$MORVANE" rooted.tre -dist rooted.dist
expect_rc 0 "-dist on a rooted tree with lengths"
printf '4\na   0  3  4.5  3.5  \nb   3  0  5.5  4.5  \nc   4.5  5.5  0  3  \nd   3.5  4.5  3  0  \n' >want.dist
diff want.dist rooted.dist >/dev/null || fail "distances of rooted.tre: $(cat rooted.dist)"
finish
