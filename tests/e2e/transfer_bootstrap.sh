#!/bin/bash
# The transfer bootstrap after a standard bootstrap (-b --tbe-raw): its three files, every
# transfer support at least the branch's bootstrap proportion, and the supports agreeing with
# the raw mean distances.
source "$(dirname "$0")/lib.sh"
DATA="$(dirname "$0")/../data"
cp "$DATA/mb_primates.phy" aln.phy

run "$MORVANE" -s aln.phy -m JC -nt 1 -seed 3 -b 3 --tbe-raw -pre t
expect_rc 0 "-b 3 --tbe-raw"
expect_out "Performing transfer bootstrap expectation..."
expect_out "TBE tree written to t.tbe.tree"
expect_out "TBE raw tree written to t.tbe.rawtree"
expect_out "TBE statistic written to t.tbe.stat"
for suffix in .tbe.tree .tbe.rawtree .tbe.stat; do expect_file "t$suffix"; done
expect_in_file t.tbe.stat "EdgeId	Depth	MeanMinDist"
expect_in_file t.tbe.stat "Taxon	tIndex"
python3 - t <<'PY' || fail "transfer supports disagree with the bootstrap tree or the raw distances"
import re, sys
p = sys.argv[1]
def labels(text):
    return re.findall(r"\)([^:,();]*)", text)
bp = [float(x) / 100 for x in labels(open(p + ".treefile").read()) if x]
tbe = [float(x) for x in labels(open(p + ".tbe.tree").read()) if x]
raw = [x for x in labels(open(p + ".tbe.rawtree").read()) if x]
assert len(bp) == len(tbe) == len(raw) == 9, (bp, tbe, raw)
for b, t, r in zip(bp, tbe, raw):
    assert t >= b - 1e-6, (b, t)
    _, mean, depth = r.split("|")
    assert abs(t - (1 - float(mean) / (int(depth) - 1))) < 2e-6, (t, r)
PY
finish
