# Least-squares dating of the final tree end to end: an alignment simulated on a strict-clock
# tree, dates from a file or the taxon names, and bad dating input.
source "$MORVANE_E2E_LIB"

# No tree search (-n 0): on data this clean the start tree serves, and the runs stay short.
# 30 tips sampled 2010-2020 below a root in 2000, rate 0.01 per site and year, and an outgroup
# O beside the root that the dating removes (so the ingroup root is the dated root).
python3 - <<'EOF'
import random
random.seed(11)
rate, names = 0.01, []
def grow(date, n):
    if n == 1:
        name = "T%d" % len(names)
        tip = 2010 + 10 * random.random()
        names.append((name, tip))
        return name, tip
    left = random.randint(1, n - 1)
    parts = []
    for size in (left, n - left):
        sub, when = grow(date + random.uniform(0.5, 2.0), size)
        parts.append("%s:%.8f" % (sub, rate * (when - date)))
    return "(" + ",".join(parts) + ")", date
ingroup, _ = grow(2000.0, 30)
open("clock.nwk", "w").write("(O:0.2,%s:0.0001);\n" % ingroup)
with open("dates.txt", "w") as out:
    out.write("# sampling dates\n")
    for name, tip in names:
        out.write("%s\t%.5f\n" % (name, tip))
EOF
run "$MORVANE" --kelvar sim -t clock.nwk -m JC --length 3000 -seed 5
expect_rc 0 "simulation"

# the estimate: within 10 % of the rate and 5 % of the sampling span (0.5 years) of the root
check_estimate() {
  local line rate root
  line=$(grep -E '^ rate [0-9.e-]+, tMRCA ' <<<"$OUT" | head -1)
  rate=$(sed -E 's/^ rate ([^,]+), tMRCA ([^ ]+) .*/\1/' <<<"$line")
  root=$(sed -E 's/^ rate ([^,]+), tMRCA ([^ ]+) .*/\2/' <<<"$line")
  python3 -c "import sys; r, t = float('$rate'), float('$root'); sys.exit(0 if abs(r - 0.01) <= 0.001 and abs(t - 2000) <= 0.5 else 1)" ||
    fail "$1: rate $rate, root date $root"
}

run "$MORVANE" -s sim.phy -m JC -n 0 -o O --date-no-outgroup --date dates.txt -pre run
expect_rc 0 "dating from a date file"
expect_out "--- Start phylogenetic dating ---"
expect_out "30 dates extracted"
expect_out "lsd -i run.timetree.subst -s 3000 -o run.timetree -g run.timetree.outgroup -G -d run.timetree.date "
expect_out "Dating under temporal constraints mode ..."
expect_out "LSD results written to:"
expect_out "  Time tree in newick format:  run.timetree.nwk"
expect_out "--- End phylogenetic dating ---"
check_estimate "date file"
for suffix in lsd nex nwk; do expect_file "run.timetree.$suffix"; done
expect_in_file run.timetree.lsd "- Dating results:"
expect_in_file run.timetree.nex "Begin trees;"
grep -q "^O" run.timetree.nwk && fail "the removed outgroup is in the dated tree"
# no debug texts without --date-debug
expect_no_file run.timetree.subst
expect_no_file run.timetree.date

# dates in the taxon names, and the debug texts
python3 - <<'EOF'
dates = dict(l.split() for l in open("dates.txt") if not l.startswith("#"))
out = []
for i, line in enumerate(open("sim.phy")):
    if i > 0 and line.startswith("T"):
        name, seq = line.split()
        line = "%s|%s %s\n" % (name, dates[name], seq)
    out.append(line)
open("named.phy", "w").write("".join(out))
EOF
run "$MORVANE" -s named.phy -m JC -n 0 -o O --date-no-outgroup --date TAXNAME --date-debug -pre named
expect_rc 0 "dates in taxon names"
expect_out "Extracting date from node names..."
expect_out "30 dates extracted"
check_estimate "taxon names"
expect_file named.timetree.subst
expect_file named.timetree.date
expect_file named.timetree.outgroup
head -1 named.timetree.date | grep -qx 30 || fail "date text count: $(head -1 named.timetree.date)"

# one tip date and one root date
run "$MORVANE" -s sim.phy -m JC -n 0 -o O --date-no-outgroup --date-tip 2020 --date-root 2000 -pre tiproot
expect_rc 0 "tip and root dates"
expect_out "-a 2000 -z 2020"
expect_file tiproot.timetree.nwk

# the standard bootstrap dates its final tree too
run "$MORVANE" -s sim.phy -m JC -n 0 -b 2 -o O --date-no-outgroup --date dates.txt -pre boot
expect_rc 0 "dating after the bootstrap"
check_estimate "bootstrap"
expect_file boot.timetree.nwk

# a date for a sequence set aside as identical still reaches the dating
python3 - <<'EOF'
lines = open("sim.phy").read().splitlines()
n, m = lines[0].split()
twin = next(l for l in lines[1:] if l.startswith("T0 ")).split()[1]
open("twin.phy", "w").write("%d %s\n" % (int(n) + 1, m) + "\n".join(lines[1:]) + "\nTwin %s\n" % twin)
open("twin_dates.txt", "w").write(open("dates.txt").read() + "Twin 2015\n")
EOF
run "$MORVANE" -s twin.phy -m JC -n 0 -o O --date-no-outgroup --date twin_dates.txt -pre twin
expect_rc 0 "a date for an identical sequence"
expect_out "31 dates extracted"
expect_in_file twin.timetree.nwk "Twin"

# bad input: the message, exit 2, and no dated tree
bad() { # name, date-file text, expected message, extra options...
  local name=$1 text=$2 message=$3
  shift 3
  printf '%b' "$text" > "$name.txt"
  run "$MORVANE" -s sim.phy -m JC -n 0 -o O --date-no-outgroup --date "$name.txt" -pre "$name" "$@"
  expect_rc 2 "$name"
  expect_err "$message"
  expect_no_file "$name.timetree.nwk"
  expect_no_file "$name.timetree.lsd"
}
bad badline 'T1 2011\nT2\n' "Line 2: 'T2' does not contain name and date"
bad unknown 'T1 2011\nNobody 2012\n' "Line 2: 'Nobody' does not appear in tree"
bad range 'T1 2000:2005:2010\n' "Invalid date range 2000:2005:2010"
bad helpword 'T1 2011\n' "--date-options must not hold -h or -V" --date-options "-h"
bad ratefile 'T1 2011\n' "Cannot read rate file missing_rates.txt" --date-options "-w missing_rates.txt"
bad bootfile 'T1 2011\n' "Cannot read bootstrap tree file missing_boot.nwk" --date-options "-f missing_boot.nwk"
# the refused ones stop before the search
grep -q "Start phylogenetic dating" <<<"$OUT" && fail "a refused option ran the analysis"

# intervals from the trees of the standard bootstrap; their outgroup goes as the tree's does
expect_file boot.boottrees
run "$MORVANE" -s sim.phy -m JC -n 0 -o O --date-no-outgroup --date dates.txt -pre bootci --date-options "-f boot.boottrees"
expect_rc 0 "intervals from bootstrap trees"
expect_out "Computing confidence intervals using input bootstrap trees ..."
expect_out "- Results with confidence intervals:"
check_estimate "bootstrap intervals"
expect_file bootci.timetree.nwk

# intervals from branch lengths simulated on the dated tree
run "$MORVANE" -s sim.phy -m JC -n 0 -o O --date-no-outgroup --date dates.txt --date-ci 20 -pre ci
expect_rc 0 "confidence intervals"
expect_out "- Results with confidence intervals:"
expect_in_file ci.timetree.nex "CI_date="

# outlier removal on clean clock data keeps every tip
run "$MORVANE" -s sim.phy -m JC -n 0 -o O --date-no-outgroup --date dates.txt --date-outlier 3 -pre outlier
expect_rc 0 "outlier removal"
expect_out "Calculating the outlier nodes with Zscore threshold 3 (setable via option -e)..."
check_estimate "outlier removal"

# Without an outgroup the root is searched over all branches. The undated O is free on any
# branch, so the dated root is the ingroup's.
run "$MORVANE" -s sim.phy -m JC -n 0 --date dates.txt -pre search
expect_rc 0 "dating with a root search"
expect_out "lsd -i search.timetree.subst -s 3000 -o search.timetree -r a -d search.timetree.date "
expect_out "Estimating the root position on all branches using fast method ..."
check_estimate "root search"
expect_file search.timetree.nwk
# the constrained search over every branch, and the search without constraints
for options in "-r as" "-F"; do
  run "$MORVANE" -s sim.phy -m JC -n 0 --date dates.txt -pre "search_${options//[^a-zA-Z]/}" --date-options "$options"
  expect_rc 0 "root search $options"
  check_estimate "root search $options"
done
# A rate group given to the dating code (-p): the tree's lengths fixed at an exact clock of rate
# 0.01 per year, except below one node of the ingroup, where they are twice as long. The
# least-squares optimum is that clock itself: rate 0.01, the group's rate 0.02, root 2000.
python3 - <<'PY'
import re
text = open("clock.nwk").read().strip().rstrip(";")
def parse(s, i=0):
    # a node is [name, length, children]; returns it and the index after it
    children = []
    if s[i] == "(":
        i += 1
        while True:
            child, i = parse(s, i)
            children.append(child)
            if s[i] == ",":
                i += 1
                continue
            i += 1
            break
    name = re.match(r"[^:,()]*", s[i:]).group(0)
    i += len(name)
    length = None
    if i < len(s) and s[i] == ":":
        number = re.match(r"[-+0-9.eE]+", s[i + 1:]).group(0)
        length = float(number)
        i += 1 + len(number)
    return [name, length, children], i
root, _ = parse(text)
ingroup = [c for c in root[2] if c[0] != "O"][0]
def tips(n): return [n[0]] if not n[2] else sum((tips(c) for c in n[2]), [])
fast = next(c for c in ingroup[2] if c[2])  # an internal child of the ingroup's root
def double(n):
    for c in n[2]:
        c[1] *= 2
        double(c)
double(fast)
def write(n):
    body = "(" + ",".join(write(c) for c in n[2]) + ")" if n[2] else n[0]
    return body + ("" if n[1] is None else ":%.10f" % n[1])
open("fast.nwk", "w").write(write(root) + ";\n")
open("groups.txt", "w").write("fast 1 {mrca(%s,%s)}\n" % (tips(fast[2][0])[0], tips(fast[2][1])[0]))
PY
run "$MORVANE" -s sim.phy -m JC -n 0 -te fast.nwk -blfix -o O --date-no-outgroup --date dates.txt -pre groups --date-options "-p groups.txt"
expect_rc 0 "dating with a rate group"
expect_out "-p groups.txt"
LINE=$(grep -E '^ rate [0-9.e-]+, rate fast +[0-9.e-]+, tMRCA ' <<<"$OUT" | head -1) python3 -c "
import os, re, sys
m = re.match(r' rate ([^,]+), rate fast +([^,]+), tMRCA ([^ ]+) ', os.environ['LINE'])
sys.exit(0 if m and abs(float(m.group(1)) - 0.01) <= 2e-5 and abs(float(m.group(2)) - 0.02) <= 4e-5
         and abs(float(m.group(3)) - 2000) <= 0.05 else 1)" || fail "rate group: $(grep ' rate ' <<<"$OUT" | head -1)"
# the same tree without the group: one rate, and a worse fit
run "$MORVANE" -s sim.phy -m JC -n 0 -te fast.nwk -blfix -o O --date-no-outgroup --date dates.txt -pre nogroups
expect_rc 0 "dating without the rate group"
grep -q "rate fast" <<<"$OUT" && fail "a rate group without -p"

# dating options and dates that cannot work are refused before the search
for options in "-r x" "-Z" "-p missing_groups.txt"; do
  run "$MORVANE" -s sim.phy -m JC -n 0 -o O --date-no-outgroup --date dates.txt -pre "early${options//[^a-zA-Z]/}" --date-options "$options"
  expect_rc 2 "refused dating options $options"
  expect_err "ERROR: "
  grep -q "Start phylogenetic dating" <<<"$OUT" && fail "$options ran the analysis"
done
run "$MORVANE" -s sim.phy -m JC -n 0 -o O --date-no-outgroup --date dates.txt -pre earlyci --date-ci 2000000000
expect_rc 2 "too many interval replicates"
expect_err "ERROR: Confidence intervals from 2000000000 replicates (--date-ci)"

# an outgroup kept in the tree defines the root branch; undated, it cannot place the root
run "$MORVANE" -s sim.phy -m JC -n 0 -o O --date dates.txt -pre kept
expect_rc 2 "undated kept outgroup"
expect_err "ERROR: Either provide dates for your outgroups or remove them with option -G"
expect_no_file kept.timetree.nwk

# dates no tree can satisfy (a parent dated after its children) stop the run before the
# search; so does a date that is not a number
printf 'T0 2011\nT1 2012\nT0,T1 2030\n' > conflict.txt
run "$MORVANE" -s sim.phy -m JC -n 0 -o O --date-no-outgroup --date conflict.txt -pre conflict
expect_rc 2 "conflicting dates"
expect_err "ERROR: Dates in conflict: Line 3: the date 2030 of T0,T1 is later than Line 1: the date 2011 of T0, but belongs to an ancestor"
grep -q "Start phylogenetic dating" <<<"$OUT" && fail "conflicting dates ran the analysis"
expect_no_file conflict.timetree.nwk
expect_no_file conflict.lock
printf '\xEF\xBB\xBFT0 2011\nT1 nan\n' > nan.txt
run "$MORVANE" -s sim.phy -m JC -n 0 -o O --date-no-outgroup --date nan.txt -pre nan
expect_rc 2 "a date written nan"
expect_err 'ERROR: Line 2: the date "nan" of T1 is not a finite number'
expect_no_file nan.lock
expect_no_file conflict.timetree.nwk
# a finite date too large for the dating to solve with would give a rate and dates of nan
printf 'T0 2011\nT1 1e308\n' > huge.txt
run "$MORVANE" -s sim.phy -m JC -n 0 -o O --date-no-outgroup --date huge.txt -pre huge
expect_rc 2 "a date of 1e308"
expect_err 'ERROR: Line 2: the date "1e308" of T1 lies outside the dates accepted, -1e+15 to 1e+15 (date file huge.txt)'
expect_no_file huge.timetree.nwk
run "$MORVANE" -s sim.phy -m JC -n 0 -o O --date-no-outgroup --date dates.txt --date-options "-a -1e300" -pre hugeroot
expect_rc 2 "a root date of -1e300"
expect_err 'ERROR: Error reading input date: the date -1e300 lies outside the dates accepted'
expect_no_file hugeroot.timetree.nwk


# Intervals on branches far too long for their substitution counts to be exact Poisson draws
# (means beyond 2^53, and beyond the range of the integer counts): they end, with intervals.
for scale in 1e20 1e154; do
  python3 -c "
import re, sys
text = open('clock.nwk').read()
sys.stdout.write(re.sub(r':([0-9.eE+-]+)', lambda m: ':%.10g' % (float(m.group(1)) * $scale), text))" >"long$scale.nwk"
  run timeout 60 "$MORVANE" -s sim.phy -m JC -n 0 -te "long$scale.nwk" -blfix -o O --date-no-outgroup --date dates.txt -pre "long$scale" --date-options "-v 0 -f 10"
  expect_rc 0 "intervals on branch lengths scaled by $scale"
  expect_out "- Results with confidence intervals:"
  expect_in_file "long$scale.timetree.nex" "CI_date="
done

# The files the dating reads (rates -w, bootstrap trees -f, rate groups -p) may be gzipped; cut
# off by their gzip trailer or in their middle they are refused before the search.
printf '0.01\n' >rates.txt
for entry in "-w|rates.txt|rate file" "-f|boot.boottrees|bootstrap tree file" "-p|groups.txt|rate group file"; do
  IFS='|' read -r option input what <<<"$entry"
  gzip -c "$input" >whole.gz
  size=$(stat -c %s whole.gz)
  for form in whole trailer half; do
    file="gz_${option#-}_$form.gz"
    case "$form" in
    whole) cp whole.gz "$file" ;;
    trailer) head -c $((size - 4)) whole.gz >"$file" ;;
    half) head -c $((size / 2 + 5)) whole.gz >"$file" ;;
    esac
    run "$MORVANE" -s sim.phy -m JC -n 0 -o O --date-no-outgroup --date dates.txt -pre "${file%.gz}" --date-options "$option $file"
    if [ "$form" = whole ]; then
      expect_rc 0 "$option with its file gzipped"
      expect_file "${file%.gz}.timetree.nwk"
    else
      expect_rc 2 "$option with its gzip file cut off ($form)"
      expect_err "ERROR: Cannot read $what $file"
      grep -q "Start phylogenetic dating" <<<"$OUT" && fail "$option with a cut-off file ran the analysis"
      expect_no_file "${file%.gz}.timetree.nwk"
    fi
  done
done

finish
