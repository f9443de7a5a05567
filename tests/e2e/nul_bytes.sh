# A NUL byte in any text input is refused naming its file and line (exit 2): the readers would
# otherwise drop it without a word and read the names, sites or numbers after it shifted, or
# stop at it and lose the rest of the file. One row per reader, the byte put where the reader
# stops reading (the end of a matrix, the tail after the last tree) or in the middle of a field.
source "$MORVANE_E2E_LIB"
: "${VERRIN:?VERRIN must name the verrin binary}"
printf '4 8\na ACGTACGT\nb ACGTACGA\nc ACGTTCGA\nd ACTTTCGA\n' >aln.phy
printf '((a:0.1,b:0.1):0.1,c:0.1,d:0.1);\n' >tree.nwk
for t in a b c d e f g h; do printf '%s ACGTACGTAC\n' "$t"; done | sed '1i 8 10' | sed 's/^h ACGT/h ACTT/; s/^g ACGT/g AGGT/; s/^f ACGTA/f ACGTT/' >aln8.phy
printf '((a:1,b:2):1,(c:1,(d:2,e:1):1):2,(f:1,(g:3,h:1):1):1);\n' >tree8.nwk

# name|damaged text (\0 is the NUL byte, ~ a line of 600 blanks, which puts what follows
# beyond the first block that a reader takes in)|line and column named|command
pad=$(printf '%*s' 600 '')
while IFS='|' read -r name text place cmd; do
  [ -z "$name" ] && continue
  printf "${text//\~/$pad}" >"$name"
  run bash -c "$cmd" cmd
  expect_rc 2 "NUL byte in $name ($cmd)"
  expect_err "ERROR: $name, $place: a NUL byte (character code 0), which no text input holds"
done <<'CASES'
mid.nwk|((a:0.1,b:0.1):0.1,(c\0:0.1,d:0.1):0.1);\n|line 1, column 22|"$MORVANE" -s aln.phy -te mid.nwk -m JC -nt 1 -pre t1
tail.nwk|((a:0.1,b:0.1):0.1,c:0.1,d:0.1);\n~\n\0\n|line 3, column 1|"$MORVANE" -s aln.phy -te tail.nwk -m JC -nt 1 -pre t2
trees.nex|#NEXUS\nbegin trees;\ntree one = ((a,b),c,\0d);\nend;\n|line 3, column 21|"$MORVANE" -s aln.phy -te trees.nex -m JC -nt 1 -pre t3
part.txt|DNA, g1 = 1-3\0000\nDNA, g2 = 31-60\n|line 1, column 14|"$MORVANE" -s aln.phy -q part.txt -m JC -nt 1 -pre t4
part.nex|#nexus\nbegin sets;\ncharset g1 = 1-4;\ncharset g2 = 5-\0008;\nend;\n|line 4, column 16|"$MORVANE" -s aln.phy -q part.nex -m JC -nt 1 -pre t5
set.trees|((a,b),c,d);\n((a,c),b,d);\n~\n\0|line 4, column 1|"$MORVANE" -s aln.phy -z set.trees -te tree.nwk -m JC -nt 1 -pre t6
ends.dist|4\na 0 0.1 0.2 0.3\nb 0.1 0 0.2 0.3\nc 0.2 0.2 0 0.3\nd 0.3 0.3 0.3 0\n~\n\0|line 7, column 1|"$MORVANE" -s aln.phy -dist ends.dist -m JC -nt 1 -pre t7
freqs.sf|1 0.25 0.25 0.25 0.25\n2 0.25 0.25 0.25 0.25\0\n|line 2, column 22|"$MORVANE" -s aln.phy -fs freqs.sf -m JC -te tree.nwk -nt 1 -pre t8
dates.txt|a 2000\nb 20\0001\n|line 2, column 5|"$MORVANE" -s aln.phy -te tree.nwk -m JC --date dates.txt -nt 1 -pre t9
taxa.txt|a\nb\n~\n\0\n|line 4, column 1|"$MORVANE" tree8.nwk -k 3 -if taxa.txt -pre t10
matrix.txt|4 2\na 1 1\nb 1 1\nc 1 1\nd 1 1\n~\n\0|line 7, column 1|"$MORVANE" --tavrin -t tree.nwk -pr_ab_matrix matrix.txt -pre t11
v.phy|4 8\na ACGTACGT\nb ACGT\0ACGA\nc ACGTTCGA\nd ACTTTCGA\n|line 3, column 7|"$VERRIN" -aln v.phy --prefix t12 --overwrite
v.fa|>a\nACGTACGT\n>b\nACGTACGA\n>c\nACGTTCGA\n>d\nACTTTCG\0A\n|line 8, column 8|"$VERRIN" -aln v.fa --prefix t13 --overwrite
v.nwk|((a:0.1,b:0.1):0.1,c:0.1,d:0.1);\n~\n\0\n|line 3, column 1|"$VERRIN" -aln aln.phy -t v.nwk --prefix t14 --overwrite
CASES
finish
