# The export for MCMCTree of partitioned analyses on a rooted user tree, one partition lacking
# a taxon next to the root: separate lengths give a block per partition, shared lengths one
# block of the whole tree; control file, dummy alignment and report section as golden files.
source "$MORVANE_E2E_LIB"
golden="$MORVANE_TEST_DATA/golden/mcmctree"
rooted_primate_partitions

# blocks: taxon count, tree, B lengths, B gradient entries, a B x B symmetric Hessian
check_blocks() {
  python3 - "$1" "$2" <<'PY' || fail "$1 layout"
import sys
lines = open(sys.argv[1]).read().split("\n")
expected = [tuple(map(int, b.split(":"))) for b in sys.argv[2].split(",")]
at = 0
for taxa, branches in expected:
    assert lines[at] == "" and lines[at + 1] == str(taxa) and lines[at + 2] == "", lines[at:at + 3]
    assert lines[at + 3].endswith(";") and lines[at + 3].count(":") == branches, lines[at + 3]
    assert len(lines[at + 5].split()) == branches and len(lines[at + 7].split()) == branches
    assert lines[at + 8] == lines[at + 9] == "" and lines[at + 10] == "Hessian "
    rows = [[float(x) for x in l.split()] for l in lines[at + 11:at + 11 + branches]]
    assert all(len(r) == branches for r in rows)
    for j in range(branches):
        assert rows[j][j] < 0
        for k in range(branches):
            assert rows[j][k] == rows[k][j]
    assert lines[at + 11 + branches] == "", lines[at + 11 + branches]
    at += 12 + branches
assert lines[at:] == [""], lines[at:]
PY
}

for mode in Q q p; do
  run "$MORVANE" -s gap.phy -$mode two.nex -m JC -te rooted.nwk --dating mcmctree -nt 1 -pre m$mode
  expect_rc 0 "-$mode export"
  expect_out "--- Completed the gradients and the Hessian generation ---"
  for f in m$mode.rooted.nwk m$mode.mcmctree.hessian m$mode.mcmctree.ctl m$mode.dummy.phy; do expect_file "$f"; done
  sed -n '/^MCMCTREE COMMAND/,/^Command for MCMCTree/p' m$mode.morvane > m$mode.section
done
# the second partition has 11 taxa and 19 branches; the whole tree 12 and 21
check_blocks mQ.mcmctree.hessian 12:21,11:19
check_blocks mq.mcmctree.hessian 12:21
check_blocks mp.mcmctree.hessian 12:21
expect_golden "$golden/separate.ctl" mQ.mcmctree.ctl
expect_golden "$golden/separate.dummy.phy" mQ.dummy.phy
expect_golden "$golden/separate.section" mQ.section
expect_golden "$golden/shared.ctl" mq.mcmctree.ctl
expect_golden "$golden/shared.dummy.phy" mq.dummy.phy
expect_golden "$golden/shared.section" mq.section
# the shared blocks differ only in the weights of the partitions (rates 1 for -q)
cmp -s mq.mcmctree.hessian mp.mcmctree.hessian && fail "-p block equals the -q block"

finish
