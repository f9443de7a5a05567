# Hostile values in model strings, trees and inputs: each run ends with exit code 2, every line
# on standard error begins with one "ERROR: ", the message names what was wrong, and no tree
# file is left behind.
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/mb_primates.phy" primates.phy
names=$(awk 'NR > 1 { print $1 }' primates.phy | paste -sd, -)

# trees: a start tree, one with a NaN length, one with a bracketed single taxon, a star
printf '((((Homo_sapiens:0.04,Pan:0.05):0.01,Gorilla:0.06):0.02,Pongo:0.1):0.03,Hylobates:0.1,((Macaca_fuscata:0.01,M_mulatta:0.01):0.01,(M_fascicularis:0.02,(M_sylvanus:0.05,(Saimiri_sciureus:0.2,(Lemur_catta:0.2,Tarsius_syrichta:0.3):0.1):0.1):0.03):0.02):0.05);\n' >start.tre
sed 's/Pan:0.05/Pan:nan/' start.tre >nan.tre
sed 's/Pan:0.05/(Pan):0.05/' start.tre >single.tre
echo "($names);" >star.tre
printf '((Pan,Gorilla),Yeti,(Hylobates,Pongo));\n' >yeti.tre
# twelve copies of one sequence
awk 'NR == 1 { print; next } NR == 2 { for (i = 1; i <= 12; i++) print "seq" i, $2 }' primates.phy >identical.phy
gzip -c primates.phy | head -c 600 >cut.phy.gz
# the same taxa as two-state data
awk 'NR > 1 { gsub(/[AG]/, "0", $2); gsub(/[CT]/, "1", $2) } { print }' primates.phy >binary.phy
# and as codons (whole codons only)
awk 'NR == 1 { print $1, 897; next } { print $1, substr($2, 1, 897) }' primates.phy >codon.phy
mixture="MIX{JC$(printf ',JC%.0s' $(seq 100))}"
# model files: nan among the rates or frequencies, words past the model's numbers, a word
# that is no number; under -m, in a mixture, on a partition line and in a charpartition
printf '1\nnan 1\n1 2 1\n0.3 0.2 0.2 0.3\n' >nanrate.txt
printf '1\n2 1\n1 2 1\n-NaN 0.2 0.2 0.3\n' >nanfreq.txt
printf '1\n2 1\n1 2 1\n0.3 0.2 0.2 0.3\n0.1 0.2\n' >longer.txt
printf '0 1 2 1\n1 0 1 2\n2 1 0 1\n1 2 1 0\n0.3 0.2 0.2 0.3\n' >square.txt
printf '1\nx 1\n1 2 1\n0.3 0.2 0.2 0.3\n' >word.txt
printf -- '-3 1 1 1\n1 -2.9 1 1\n1 1 -3 1\n1 1 1 -3\n0.25 0.25 0.25 0.25\n' >row.txt
printf 'nanrate.txt+G4, p1 = 1-400\nHKY, p2 = 401-898\n' >nan.part
printf '#nexus\nbegin models;\nmodel NANGTR = GTR{1,nan,1,1,1,1}+FQ;\nend;\n' >nan_definition.nex
printf '#nexus\nbegin sets;\ncharset g1 = 1-400;\ncharset g2 = 401-898;\ncharpartition c = HKY: g1, nanfreq.txt+I: g2;\nend;\n' >nan.nex

# name|arguments|message
while IFS='|' read -r name arguments message; do
  [ -z "$name" ] && continue
  # shellcheck disable=SC2086
  run "$MORVANE" -pre "$name" -seed 1 $arguments
  expect_rc 2 "$name"
  grep -qF -- "ERROR: $message" <<<"$ERR" || fail "$name: stderr lacks 'ERROR: $message': ${ERR:0:300}"
  grep -qF -- "ERROR: ERROR:" <<<"$ERR" && fail "$name: doubled prefix: ${ERR:0:300}"
  grep -qv '^ERROR: ' <<<"$ERR" && fail "$name: a line without the prefix: ${ERR:0:300}"
  expect_no_file "$name.treefile"
done <<CASES
nt_zero|-s primates.phy -nt 0|At least 1 thread please
few_replicates|-s primates.phy -B 10|#replicates must be >= 1000
seed_text|-s primates.phy -seed abc|Expecting integer, but found "abc" instead
unknown_option|-s primates.phy --no-such-option|Invalid "--no-such-option" option.
fixed_tree_ufboot|-s primates.phy -te start.tre -B 1000|Ultrafast bootstrap does not work with -fast, -te or -n option
missing_folder|-s primates.phy -pre nowhere/run|Output folder nowhere/ does not exist
unclosed_mixture|-s primates.phy -m MIX{HKY,JC|MIX{HKY,JC is not in a correct format
gamma_nan|-s primates.phy -m HKY+G{nan}|Gamma shape nan in +G{nan} must be a number between -100000 and 100000
gamma_huge|-s primates.phy -m HKY+G{1e30}|Gamma shape 1e+30 in +G{1e30} must be
gamma_negative_huge|-s primates.phy -m HKY+G{-1e30}|Gamma shape -1e+30 in +G{-1e30} must be
gamma_largest|-s primates.phy -m HKY+I+G4{1e308}|Gamma shape 1e+308 in +I+G4{1e308} must be
pinvar_nan|-s primates.phy -m HKY+I{nan}|p_invar must be in [0,1)
freerate_negative|-s primates.phy -m HKY+R2{-0.5,1,1.5,1}|FreeRate category proportion -0.5 in +R2{-0.5,1,1.5,1} must be above 0 and at most 1e+06
freerate_nan_rate|-s primates.phy -m HKY+R2{0.5,nan,0.5,1}|FreeRate category rate nan in +R2{0.5,nan,0.5,1} must be above 0
mixture_negative_rate|-s primates.phy -m MIX{HKY:-1:1,JC:1:1}|Mixture component rate -1 in HKY:-1:1 must be above 0 and at most 1e+06
mixture_nan_weight|-s primates.phy -m MIX{HKY:1:nan,JC:1:1}|Mixture component weight nan in HKY:1:nan must be a finite number
rate_huge|-s primates.phy -m GTR{1e308,1,1,1,1,1}|Rate 1e+308 in GTR{1e308,1,1,1,1,1} must be at most 1e+06
unrest_nan|-s primates.phy -m UNREST{nan,1,1,1,1,1,1,1,1,1,1,1}|Rate nan in UNREST{nan,1,1,1,1,1,1,1,1,1,1,1} must be at most 1e+06
unrest_huge|-s primates.phy -m UNREST{1e300,1,1,1,1,1,1,1,1,1,1,1} -te start.tre -blfix|Rate 1e+300 in UNREST{1e300,1,1,1,1,1,1,1,1,1,1,1} must be at most 1e+06
unrest_above|-s primates.phy -m UNREST{2e6,1,1,1,1,1,1,1,1,1,1,1}|Rate 2e+06 in UNREST{2e6,1,1,1,1,1,1,1,1,1,1,1} must be at most 1e+06
frequency_zero|-s primates.phy -m HKY+F{0,0.5,0.5,0}|State frequency 0 of A in +F{0,0.5,0.5,0} must be above 0: the alignment holds that state
frequency_nan|-s primates.phy -m HKY+F{nan,0.5,0.5,0}|Expecting a double or a distribution name, but found nan
protein_on_dna|-s primates.phy -m LG+G|Model LG is a protein model and cannot be used with DNA data
profile_on_dna|-s primates.phy -m C60|Model C60 is a protein model and cannot be used with DNA data
protein_in_mixture|-s primates.phy -m MIX{HKY,WAG}|Model WAG is a protein model and cannot be used with DNA data
codon_on_dna|-s primates.phy -m GY|Model GY is a codon model and cannot be used with DNA data
morphology_on_dna|-s primates.phy -m MK|Model MK is a morphological model and cannot be used with DNA data
binary_on_dna|-s primates.phy -m GTR2|Model GTR2 is a binary model and cannot be used with DNA data
empty_mixture|-s primates.phy -m MIX{}|The mixture model MIX{} has no component
rate_only|-s primates.phy -m +G|No substitution model given in +G
gamma_categories|-s primates.phy -m HKY+G10000|Number of rate categories 10000 in +G10000 exceeds the limit of 64
freerate_categories|-s primates.phy -m HKY+R100|Number of rate categories 100 in +R100 exceeds the limit of 64
fused_categories|-s primates.phy -m HKY*R1000|Number of rate categories 1000 in *R1000 exceeds the limit of 64
mixture_classes|-s primates.phy -m $mixture|The mixture model $mixture has 101 classes, more than the limit of 100
nan_length_fixed|-s primates.phy -te nan.tre|Branch length nan is not a finite number (line 1 column
nan_length_start|-s primates.phy -t nan.tre|Branch length nan is not a finite number (line 1 column
single_taxon|-s primates.phy -te single.tre|Brackets around the single taxon Pan (line 1 column
cut_gzip|-s cut.phy.gz|cut.phy.gz is truncated or damaged
identical_ufboot|-s identical.phy -B 1000|It makes no sense to perform bootstrap with less than 4 sequences. Only 3 sequences are distinct: 9 are identical to another sequence.
multifurcating_start|-s primates.phy -t star.tre|Tree search does not work with initial multifurcating tree
constraint_taxon|-s primates.phy -g yeti.tre|Taxon Yeti in constraint tree does not appear in full tree
fundi_taxon|-s primates.phy -te start.tre --fundi Yeti,0.2|Alignment does not have specified FunDi taxon Yeti
fundi_second_taxon|-s primates.phy -te start.tre --fundi Pan,Yeti,0.2|Alignment does not have specified FunDi taxon Yeti
fundi_simulated|--kelvar sim -t start.tre -m JC --fundi Yeti,0.2|Tree does not have specified FunDi taxon Yeti
fundi_codon|-s codon.phy -st CODON -m GY -te start.tre --fundi Pan,Pongo,0.5|--fundi needs DNA or protein data, it cannot be used with -st CODON
fundi_binary|-s binary.phy -m GTR2 -te start.tre --fundi Pan,Pongo,0.5|--fundi needs DNA or protein data, it cannot be used with the 2-state data of -s
fundi_safe|-s primates.phy -m JC -te start.tre --fundi Pan,Pongo,0.5 -safe|--fundi cannot be used with -safe
model_file_nan_rate|-s primates.phy -m nanrate.txt+G4|Model file nanrate.txt: nan is not a number
model_file_nan_freq|-s primates.phy -m nanfreq.txt|Model file nanfreq.txt: -NaN is not a number
model_file_nan_mixture|-s primates.phy -m MIX{HKY,nanrate.txt}|Model file nanrate.txt: nan is not a number
model_file_nan_partition_line|-s primates.phy -q nan.part|Model file nanrate.txt of partition p1: nan is not a number
model_file_nan_charpartition|-s primates.phy -p nan.nex|Model file nanfreq.txt of partition g2: -NaN is not a number
model_file_longer|-s primates.phy -m longer.txt|Model file longer.txt: The model reads 6 rates and 4 state frequencies, but 0.1 follows them
model_file_square|-s primates.phy -m square.txt|Model file square.txt: The model reads 6 rates and 4 state frequencies, but 0 follows them (a full 4 x 4 matrix
model_file_word|-s primates.phy -m word.txt|Model file word.txt: Expecting a double or a distribution name, but found x
model_file_row|-s primates.phy -m MIX{row.txt,row.txt}|Model file row.txt: Row 1 does not sum to 0
rates_nan|-s primates.phy -m HKY{nan}|Expecting a double or a distribution name, but found nan
gtr_rates_nan|-s primates.phy -m GTR{1,nan,1,1,1,1}|Expecting a double or a distribution name, but found nan
definition_nan|-s primates.phy -mdef nan_definition.nex -m NANGTR|Expecting a double or a distribution name, but found nan
heterotachy_nan|-s primates.phy -m HKY+H2{nan,1}|Heterotachy class proportion nan in +H2{nan,1} must be above 0
name_tail|-s primates.phy -m GTR{1,2,3,4,5}X|Close bracket not found at the end of GTR{1,2,3,4,5}X
name_tail_before_rates|-s primates.phy -m HKY{2.0}junk+G4|Close bracket not found at the end of HKY{2.0}junk
name_tail_mixture|-s primates.phy -m MIX{HKY,JC}{0.5,0.5}|Close bracket not found at the end of MIX{HKY,JC}{0.5,0.5}
name_tail_gamma|-s primates.phy -m HKY+G{0.5}junk|Close bracket not found at the end of +G{0.5}junk
name_tail_freerate|-s primates.phy -m HKY+R2{0.5,0.5,1,2}y+I|Close bracket not found at the end of +R2{0.5,0.5,1,2}y
fundi_many|-s primates.phy -m JC -te start.tre --fundi Pan,Pongo,0.5 -safe-seq 10|--fundi cannot be used on 12 sequences, at least the 10 of -safe-seq
CASES

# Input that can be read only once is refused before it is opened: a pipe, a named FIFO.
run bash -c 'cat primates.phy | "$1" -s /dev/stdin -pre piped' piped "$MORVANE"
expect_rc 2 "alignment from a pipe"
expect_err "is a pipe or a device, which can be read only once; save its data to a regular file first"
# A named pipe among the files of an alignment folder is refused as the same pipe alone is,
# where the folder's listing skipped it without a word.
mkdir -p folder
cp primates.phy folder/a.phy
mkfifo folder/b.phy
run timeout 30 "$MORVANE" -s folder -m JC -pre fifo_folder
expect_rc 2 "named pipe in an alignment folder"
expect_err "ERROR: Input file folder/b.phy is a pipe or a device, which can be read only once"
rm -rf folder
# Every reader of both programs: a named pipe as its file is refused before anything reads it
# (a reader that opened it twice would wait for ever, one that read it twice would see nothing);
# the time limit turns a hang into a failure.
cat start.tre start.tre >two.tre
# label|program|arguments, where FIFO stands for the named pipe
while IFS='|' read -r label program arguments; do
  [ -z "$label" ] && continue
  rm -f pipe.in
  mkfifo pipe.in
  # the writer itself waits in the open: killing it leaves nothing behind that holds the output
  cat primates.phy >pipe.in 2>/dev/null &
  writer=$!
  binary=$MORVANE
  [ "$program" = verrin ] && binary=$VERRIN
  # shellcheck disable=SC2086
  run timeout 30 "$binary" ${arguments//FIFO/pipe.in}
  expect_rc 2 "named pipe as $label"
  expect_err "ERROR: Input file pipe.in is a pipe or a device, which can be read only once"
  kill "$writer" 2>/dev/null
  wait "$writer" 2>/dev/null
done <<'CASES'
alignment|morvane|-s FIFO -pre fifo1
user tree|morvane|-s primates.phy -m JC -te FIFO -pre fifo2
start tree|morvane|-s primates.phy -m JC -t FIFO -pre fifo3
user trees of -z|morvane|-s primates.phy -m JC -z FIFO -pre fifo4
second tree set|morvane|-rf2 FIFO -t two.tre -pre fifo5
tree set of a command|morvane|-con FIFO -pre fifo6
model file|morvane|-s primates.phy -m FIFO -pre fifo7
partition file|morvane|-s primates.phy -p FIFO -m JC -pre fifo8
distances|morvane|-s primates.phy -m JC -dist FIFO -pre fifo9
constraint tree|morvane|-s primates.phy -m JC -g FIFO -pre fifo10
model definitions|morvane|-s primates.phy -mdef FIFO -m JC -pre fifo11
site frequencies|morvane|-s primates.phy -m LG+C10 -fs FIFO -pre fifo12
dates|morvane|-s primates.phy -m JC --date FIFO -pre fifo13
simulation tree|morvane|--kelvar fifo14 -t FIFO -m JC
verrin alignment|verrin|-aln FIFO -pre fifo15
verrin tree|verrin|-aln primates.phy -t FIFO -pre fifo16
CASES
# the same data through standard input from a file are an ordinary file
run "$MORVANE" -s /dev/stdin -pre stdin -m JC -n 0 -nt 1 <primates.phy
expect_rc 0 "alignment on standard input from a file"

# Quoted labels are read as Newick defines them; a repeated outgroup is named once.
sed "s/Homo_sapiens/'Homo sapiens'/; s/M_mulatta/'M_mulatta'/" start.tre >quoted.tre
run "$MORVANE" -s primates.phy -te quoted.tre -m JC -pre quoted -nt 1 -o Pan,Pan,Pan
expect_rc 0 "quoted labels, outgroup given three times"
[ "$(grep -c 'WARNING: Outgroup taxon Pan is given more than once' <<<"$OUT")" -eq 1 ] ||
  fail "the repeated outgroup is not warned about exactly once: $(grep -c Outgroup <<<"$OUT")"
expect_in_file quoted.treefile "Homo_sapiens:"

# A NEXUS tree file gives its first tree, with its TRANSLATE table.
{
  echo "#NEXUS"
  echo "begin trees;"
  echo "  translate 1 Homo_sapiens, 2 Pan;"
  echo "  tree one = [&U] $(sed 's/Homo_sapiens/1/; s/Pan:/2:/' start.tre)"
  echo "end;"
} >start.nex
run "$MORVANE" -s primates.phy -te start.nex -m JC -pre nexus -nt 1
expect_rc 0 "NEXUS tree file for -te"
expect_in_file nexus.treefile "Pan:"

# Under an address-space limit the thread stacks fit into it, or the run says what did not.
run bash -c 'ulimit -v 4000000; exec "$@"' limited "$MORVANE" -s primates.phy -m JC -n 0 -nt "$(threads_at_most 8)" -pre limited8
expect_rc 0 "-nt $(threads_at_most 8) under ulimit -v 4000000"
run bash -c 'ulimit -v 4000000; exec "$@"' limited "$MORVANE" -s primates.phy -m JC -n 0 -nt 200 -pre limited200 # more threads than cores on purpose
expect_rc 2 "-nt 200 under ulimit -v 4000000" # more threads than cores on purpose
expect_err "ERROR: Cannot reserve a stack of 64 MB for each of 200 threads within the address-space limit (ulimit -v)"
finish
