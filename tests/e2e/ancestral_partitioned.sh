# Ancestral states of a partitioned analysis: ".state" lists every partition's sites with the
# partition number after the node's name and sites numbered within the partition, and a
# partition's rows equal that partition analysed alone with the same fixed model and lengths.
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/mb_primates.phy" aln.phy
cp "$MORVANE_TEST_DATA/primates.tre" primates.tre
printf '#nexus\nbegin sets;\n  charset p1 = 1-450;\n  charset p2 = 451-898;\n  charpartition m = JC:p1, HKY{2}+FQ:p2;\nend;\n' >parts.nex
awk 'NR == 1 { print $1, 448; next } { print $1, substr($2, 451) }' aln.phy >p2.phy

run "$MORVANE" -s aln.phy -Q parts.nex -te primates.tre -blfix -asr -nt 1 -pre parts
expect_rc 0 "-asr on partitions"
expect_out "Ancestral state probabilities printed to parts.state"
expect_in_file parts.state "#   Part:  Partition ID (1=p1, etc)"
expect_in_file parts.state "$(printf 'Node\tPart\tSite\tState\tp_A\tp_C\tp_G\tp_T')"
run "$MORVANE" -s p2.phy -m "HKY{2}+FQ" -te primates.tre -blfix -asr -nt 1 -pre alone
expect_rc 0 "-asr on the second partition alone"

# ten inner nodes, each with 450 + 448 rows
[ "$(grep -cP '^Node[0-9]+\t[12]\t' parts.state)" -eq $((10 * 898)) ] || fail "not one row per inner node and site"
grep -P '^Node[0-9]+\t2\t' parts.state | cut -f1,3- >parts2.rows
grep -P '^Node[0-9]+\t' alone.state | cut -f1- >alone.rows
[ -s alone.rows ] && cmp -s parts2.rows alone.rows || fail "the second partition's rows differ from the partition alone"
finish
