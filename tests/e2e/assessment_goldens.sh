#!/bin/bash
# The tree-assessment files compared whole with golden files: the site files of a three-site
# alignment (site log-likelihoods, category posteriors, site frequencies), the user-tree
# evaluation (".trees", ".sitelh" with its tree names, ".treelh" and the report's table),
# concordance tables (gene factors alone and beside site factors) and the transfer bootstrap
# files. Numbers with more than four decimals are cut to four; MORVANE_UPDATE_GOLDEN=1
# rewrites the golden files.
source "$MORVANE_E2E_LIB"
GOLDEN="$MORVANE_TEST_DATA/golden/assessment"
cp "$MORVANE_TEST_DATA/primates.tre" primates.tre
awk 'NR == 1 { print "12 3"; next } { print $1, substr($2, 40, 3) }' "$MORVANE_TEST_DATA/mb_primates.phy" >three.phy

# cut FILE: the file with every number of more than four decimals cut to four.
cut_numbers() {
  python3 -c '
import re, sys
text = open(sys.argv[1]).read()
sys.stdout.write(re.sub(r"-?\d+\.\d{5,}(e[-+]?\d+)?", lambda m: "%.4f" % float(m.group(0)), text))' "$1"
}

# compare NAME FILE: FILE with its numbers cut equals golden NAME.
compare() {
  cut_numbers "$2" >"$2.cut"
  expect_golden "$GOLDEN/$1" "$2.cut"
}

# Site files of a fixed model and tree.
run "$MORVANE" -s three.phy -m "MIX{F81+F{0.7,0.1,0.1,0.1},F81+F{0.1,0.1,0.1,0.7}}+G4{0.5}" -te primates.tre -blfix \
  -keep-ident -nt 1 -wsl -wspm -wsf -pre site
expect_rc 0 "site files"
compare site.sitelh site.sitelh
compare site.siteprob site.siteprob
compare site.sitesf site.sitesf

# User trees: the file of trees, the site values under the trees' names and the table.
NEIGHBOUR="(Lemur_catta,Tarsius_syrichta,((M_sylvanus,(M_fascicularis,(M_mulatta,Macaca_fuscata))),(Saimiri_sciureus,(Hylobates,(Pongo,(Gorilla,(Pan,Homo_sapiens)))))));"
{ cat primates.tre; echo "$NEIGHBOUR"; cat primates.tre; } >user.trees
run "$MORVANE" -s three.phy -m JC -te primates.tre -blfix -keep-ident -nt 1 -seed 5 -z user.trees -zb 1000 -zw -au -wsl -wtl -pre z
expect_rc 0 "user trees"
compare z.trees z.trees
compare z.sitelh z.sitelh
compare z.treelh z.treelh
sed -n '/^USER TREES$/,/^Plus signs denote the 95% confidence sets\.$/p' z.morvane >z.section
compare z.section z.section

# Gene concordance alone, then beside site concordance.
echo "(a:1,b:1,((c:1,d:1)90:1,(e:1,f:1):1):1);" >ref.tre
printf '%s\n' "(a,b,((c,d),(e,f)));" "(a,c,((b,d),(e,f)));" "(a,b,(c,(d,(e,f))));" "(a,b,(e,f));" >genes.tre
run "$MORVANE" -t ref.tre --gcf genes.tre --cf-verbose -pre gcf
expect_rc 0 "--gcf --cf-verbose"
compare gcf.cf.stat gcf.cf.stat
compare gcf.cf.stat_tree gcf.cf.stat_tree
compare gcf.cf.tree gcf.cf.tree
cp "$MORVANE_TEST_DATA/mb_primates.phy" aln.phy
printf '%s\n' "(Lemur_catta,Tarsius_syrichta,(Saimiri_sciureus,((M_sylvanus,(M_fascicularis,(M_mulatta,Macaca_fuscata))),(Hylobates,(Pongo,(Gorilla,(Pan,Homo_sapiens)))))));" \
  "(Lemur_catta,Saimiri_sciureus,(Tarsius_syrichta,((M_sylvanus,(M_fascicularis,(M_mulatta,Macaca_fuscata))),(Hylobates,(Pongo,(Homo_sapiens,(Pan,Gorilla)))))));" >primate_genes.tre
run "$MORVANE" --gcf primate_genes.tre --scf 50 -s aln.phy -t primates.tre -seed 7 -pre both
expect_rc 0 "--gcf --scf"
compare both.cf.stat both.cf.stat

# The transfer bootstrap of ten standard bootstrap trees on six taxa.
awk 'NR == 1 { print "6 150"; next } NR <= 7 { print $1, substr($2, 1, 150) }' aln.phy >six.phy
run "$MORVANE" -s six.phy -m JC -nt 1 -seed 3 -b 10 --tbe-raw -pre tbe
expect_rc 0 "-b 10 --tbe-raw"
compare tbe.tbe.tree tbe.tbe.tree
compare tbe.tbe.rawtree tbe.tbe.rawtree
compare tbe.tbe.stat tbe.tbe.stat
finish
