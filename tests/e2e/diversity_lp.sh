# Integer programmes of the diversity analysis: solved by the linked solver, or by gurobi_cl
# (its test stand-in) when one is on the PATH; a failing gurobi_cl stops the run with a clear
# message naming the programme.
source "$MORVANE_E2E_LIB"
STAND_IN="$(cd "$(dirname "$MORVANE_E2E_LIB")/../tools" && pwd)"
grep -v CYCLE "$MORVANE_TEST_DATA/diversity/circular5.nex" > net.nex

# no CYCLE: the automatic choice is the integer programme (best sets enumerated by hand)
PATH="$STAND_IN:$PATH" run "$MORVANE" net.nex -k 2:4 -pre lp
expect_rc 0 "linear programme"
expect_out "Using GUROBI"
expect_out "Linear programming on general split network..."
expect_in_file lp.zur "Integer programme solver: GUROBI"
expect_in_file lp.zur "Search algorithm: Detected -> Integer Linear Programming"
expect_in_file lp.zur "For k = 2 the optimal PD score is 8"
expect_in_file lp.zur "For k = 3 the optimal PD score is 9.5"
expect_in_file lp.zur "For k = 4 the optimal PD score is 10.5"
expect_file lp.lp
# without gurobi_cl on the PATH the linked solver gives the same sets, and says so
run env PATH= "$MORVANE" net.nex -k 2:4 -pre own
expect_rc 0 "linear programme with the linked solver"
expect_out "Using GLPK"
grep -q GUROBI <<<"$OUT" && fail "GUROBI named without gurobi_cl"
expect_in_file own.zur "Integer programme solver: GLPK"
expect_in_file own.lp.log "Solved by GLPK"
cmp -s <(grep "optimal PD score" lp.zur) <(grep "optimal PD score" own.zur) || fail "the linked solver found other optima"

# areas {a,b}, {c}, {d,e}: one area keeps at most d + e = 3.5; {a,b} with {d,e} keeps every
# split but the trivial one of c, 9.5; k = 1 needs the 0/1 pass (the relaxation splits areas)
printf 'BEGIN Sets;\nTAXSET north = a b;\nTAXSET mid = c;\nTAXSET south = d e;\nEND;\n' | cat net.nex - > areas.nex
run env PATH= "$MORVANE" areas.nex -k 1:2 -pre areas
expect_rc 0 "areas with the linked solver"
expect_out "We found a number of 3 areas are enough to cover all feasible taxa"
expect_out "running k =  1 1(bin) 2"
expect_in_file areas.zur "For k = 1 the optimal PD score is 3.5"
expect_in_file areas.zur "For k = 2 the optimal PD score is 9.5"
# 60 areas, each of the ten pairs of taxa six times: CBC, in a build that links it, else GLPK
# solves the cover and the programme of k areas; two pairs keep four taxa, at best 10.5 as the
# taxon programme above found
large="${MORVANE_LARGE_LP_SOLVER:-GLPK }"
{ echo "BEGIN Sets;"
  i=0
  for rep in 1 2 3 4 5 6; do
    for pair in "a b" "a c" "a d" "a e" "b c" "b d" "b e" "c d" "c e" "d e"; do
      echo "TAXSET A$i = $pair;"; i=$((i + 1))
    done
  done
  echo "END;"; } | cat net.nex - > many.nex
run env PATH= "$MORVANE" many.nex -k 2 -lpbin -pre many
expect_rc 0 "60 areas with the linked solvers"
expect_out "Using $large"
expect_out "We found a number of 3 areas are enough to cover all feasible taxa"
expect_in_file many.zur "For k = 2 the optimal PD score is 10.5"
expect_in_file many.zur "Integer programme solver: $large"
expect_in_file many.lp.log "Solved by $large"
# a food web of 300 species with diet shares, which the cbc command solves first where it is
# installed: a star tree, every tenth species eaten by the next; the 20 longest branches, 1.6
# each, keep 32
awk 'BEGIN { printf "("; for (i = 0; i < 300; i++) printf "%ss%d:%.1f", (i ? "," : ""), i, 1 + (i % 7) / 10; print ");" }' > web300.tree
awk 'BEGIN { print 300; for (i = 0; i < 300; i++) { printf "s%d", i
             for (j = 0; j < 300; j++) printf " %d", (i % 10 == 0 && j == i + 1); print "" } }' > web300.txt
web300=(web300.tree -eco web300.txt -k 20 -diet 50)
# the cbc command, where it is installed and CBC is not linked: GLPK first on the programmes of
# many areas (these it proves within its budget), cbc on the food web; named as such, and none
# of its files left behind
cbc_path="$(command -v cbc || true)"
if [ -n "$cbc_path" ] && [ "$large" = "GLPK " ]; then
  mkdir -p withcbc && ln -sf "$cbc_path" withcbc/cbc
  run env PATH="$PWD/withcbc" "$MORVANE" many.nex -k 2 -lpbin -pre cmd
  expect_rc 0 "60 areas with the cbc command"
  expect_out "Using GLPK"
  expect_out ", then CBC 2."
  expect_in_file cmd.zur "For k = 2 the optimal PD score is 10.5"
  grep -q "^Integer programme solver: GLPK [0-9.]*$" cmd.zur || fail "the report names a solver that solved nothing"
  for suffix in mps sol log; do expect_no_file "cmd.lp.cbc.$suffix"; done
  run env PATH="$PWD/withcbc" "$MORVANE" "${web300[@]}" -pre cweb
  expect_rc 0 "a food web with diet shares with the cbc command"
  expect_out "Using CBC 2."
  expect_in_file cweb.zur "PD of the optimal subset: 32 "
  grep -q "^Integer programme solver: CBC 2\.[0-9.]* (cbc command)$" cweb.zur || fail "the report does not name cbc"
  grep -q "^Integer programme solver: CBC 2\.[0-9.]* (cbc command)$" <<<"$OUT" || fail "the screen does not name cbc"
  expect_in_file cweb.lp.log "Solved by CBC 2."
  for suffix in mps sol log; do expect_no_file "cweb.lp.cbc.$suffix"; done
  # an input under the name of its solution: refused before anything is written
  cp many.nex q.lp.cbc.sol
  run env PATH="$PWD/withcbc" "$MORVANE" q.lp.cbc.sol -k 2 -lpbin -pre q
  expect_rc 2 "the input under the cbc solution's name"
  expect_err "q.lp.cbc.sol"
  cmp -s many.nex q.lp.cbc.sol || fail "the input under the cbc solution's name was changed"
  expect_no_file q.lp
  expect_no_file q.zur
fi
# a run stopped while cbc works stops it too, and none of its files stays; killed outright
# (no handler runs), the run takes cbc along all the same: it writes no solution later. Each
# call of the stand-in notes its process; once none of them runs, nothing can write any more.
mkdir -p slowcbc
printf '#!/bin/sh\nfor a in "$@"; do [ "$prev" = -solution ] && sol=$a; prev=$a; done\necho $$ >> cbc.pids\n[ -n "$sol" ] || exit 0\nsleep 2\necho late > "$sol"\n' > slowcbc/cbc
chmod +x slowcbc/cbc
# a process that still runs (a killed one may wait as a zombie for its reaper)
# (the state read once: a zombie reaped between two reads is no process that runs)
running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) && [ -n "$stat" ] || return 1
  case "${stat##*) }" in Z*) return 1 ;; esac
}
any_running() { local p; while read -r p; do running "$p" && return 0; done < "$1"; return 1; }
# start_solving READY PREFIX ARGS...: starts the run ARGS -pre PREFIX in the background (its
# pid in $pid, its output in PREFIX.out) and waits until the command READY holds, or the run
# has ended. On a machine loaded so much that the stand-in's answer to the version query comes
# after the program's limit, the run solves with GLPK instead and ends: then it is started
# again from nothing (three tries), so that how long the machine takes does not decide the
# check. False when READY never held.
start_solving() {
  local ready=$1 prefix=$2 try; shift 2
  for try in 1 2 3; do
    rm -f cbc.pids solver.started "$prefix".*
    "$@" -pre "$prefix" >"$prefix.out" 2>&1 &
    pid=$!
    while ! eval "$ready" && kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
    eval "$ready" && return 0
    wait "$pid" 2>/dev/null
    grep -q "did not tell its version" "$prefix.out" || return 1
  done
  return 1
}
for signal in TERM KILL; do
  rm -f cbc.pids
  # the version query, then the solve
  start_solving '[ "$(wc -l < cbc.pids 2>/dev/null)" = 2 ]' "stop$signal" \
    env PATH="$PWD/slowcbc:/usr/bin:/bin" "$MORVANE" "${web300[@]}" ||
    fail "the stand-in of cbc was not run before SIG$signal"
  kill -"$signal" "$pid"
  wait "$pid" 2>/dev/null
  for _ in $(seq 300); do any_running cbc.pids || break; sleep 0.1; done
  any_running cbc.pids && fail "cbc outlived the run ended by SIG$signal"
  expect_no_file "stop$signal.lp.cbc.sol"
  if [ "$signal" = TERM ]; then
    for suffix in mps log; do expect_no_file "stop$signal.lp.cbc.$suffix"; done
  fi
done

# a cbc that is a wrapper keeping the solver as its child, plainly or under timeout (which
# puts the solver in a process group of its own): a run ended by SIGKILL or SIGTERM takes the
# solver along too. The solver is found by its name in its argument vector, unique to this folder.
mkdir -p wrapcbc
printf '#!/bin/sh\n[ "$1" = -quit ] && { echo "Version: 2.10.8"; exit 0; }\necho $$ > solver.started\nwhile :; do sleep 1; done\n' > wrapcbc/solver
chmod +x wrapcbc/solver
# the processes whose argument vector names the solver (a zombie's is empty), or fails; the
# name is read from a file, so that the search itself does not carry it
printf '%s\n' "$PWD/wrapcbc/solver" > solver.name
solver_pids() {
  grep -lsFf solver.name /proc/[0-9]*/cmdline | sed 's|^/proc/\([0-9]*\)/cmdline$|\1|' | grep .
}
for wrapper in plain timeout; do
  for signal in KILL TERM; do
    [ "$wrapper" = plain ] && lead="" || lead="timeout 600 "
    printf '#!/bin/sh\n%s"%s/wrapcbc/solver" "$@"\n' "$lead" "$PWD" > wrapcbc/cbc
    chmod +x wrapcbc/cbc
    rm -f solver.started
    start_solving '[ -s solver.started ]' wrapped \
      env PATH="$PWD/wrapcbc:/usr/bin:/bin" "$MORVANE" "${web300[@]}" ||
      fail "the $wrapper wrapper's solver was not started"
    kill -"$signal" "$pid"
    wait "$pid" 2>/dev/null
    for _ in $(seq 200); do solver_pids >/dev/null || break; sleep 0.1; done
    if left="$(solver_pids)"; then
      fail "the solver of a $wrapper wrapper outlived the run ended by SIG$signal"
      kill -KILL $left 2>/dev/null
    fi
  done
done

# a cbc that tells its version and ends, leaving a child that holds its output: the version is
# read, and nothing it left outlives the query or the solve
mkdir -p leavecbc
printf '#!/bin/sh\necho "Version: 2.10.8"\nsleep 30 &\necho $! >> left.pids\n' > leavecbc/cbc
chmod +x leavecbc/cbc
rm -f left.pids
run env PATH="$PWD/leavecbc:/usr/bin:/bin" "$MORVANE" "${web300[@]}" -pre leave
expect_rc 0 "a cbc that leaves a child holding its output"
expect_out "Using CBC 2.10.8 (cbc command)"
grep -q "did not tell its version" <<<"$OUT" && fail "the version of a cbc that left a child was not read"
expect_out "The cbc command wrote no solution"
expect_in_file leave.zur "PD of the optimal subset: 32 "
[ "$(wc -l < left.pids)" -ge 2 ] || fail "the cbc that leaves a child was not run for the query and the solve"
while read -r left; do running "$left" && fail "the child a cbc left ($left) outlived its call"; done < left.pids

# a cbc that never tells its version: stopped after a limit, with what it started, and GLPK
# solves, saying so on one line; a run stopped during the query stops it too
mkdir -p mutecbc
printf '#!/bin/sh\necho $$ > mute.pid\nsleep 30 &\necho $! > mute.child\nwait\n' > mutecbc/cbc
chmod +x mutecbc/cbc
run env PATH="$PWD/mutecbc:/usr/bin:/bin" "$MORVANE" many.nex -k 2 -lpbin -pre mute
expect_rc 0 "a cbc that never tells its version"
[ "$(grep -c "did not tell its version" <<<"$OUT")" = 1 ] || fail "the unanswered version query is not told once"
expect_out "The cbc command $PWD/mutecbc/cbc did not tell its version within 5 seconds: GLPK"
expect_out "Using GLPK"
expect_in_file mute.zur "For k = 2 the optimal PD score is 10.5"
expect_in_file mute.zur "Integer programme solver: GLPK"
for f in mute.pid mute.child; do running "$(cat $f)" && fail "the version query left $f running"; done
rm -f mute.pid mute.child
env PATH="$PWD/mutecbc:/usr/bin:/bin" "$MORVANE" many.nex -k 2 -lpbin -pre mute2 >mute2.out 2>&1 &
pid=$!
for _ in $(seq 300); do [ -s mute.child ] && break; sleep 0.1; done
kill -TERM "$pid"
wait "$pid"
[ -s mute.child ] || fail "the version query was not started before the stop"
for f in mute.pid mute.child; do running "$(cat $f)" && fail "a stopped run left $f running"; done

# the processor time of the cbc command counts in the run's time: a cbc that spends half a
# second of user time of its own in plain arithmetic (its clock read once in 100,000 steps),
# writes what the system counted of it, then fails, so that GLPK solves; the run's time must
# hold that (the run alone takes a small part of it). Its version query ends at once: a query
# that spins too would be stopped after its 5 s on a loaded machine, and cbc left unused.
mkdir -p busycbc
cat > busycbc/cbc <<'CBC'
#!/bin/sh
[ "$1" = "-quit" ] && exit 0
exec python3 -c "import os
n = 0
while os.times()[0] < 0.5:
    for i in range(100000):
        n += i
open('busy.user', 'w').write('%.3f' % os.times()[0])
raise SystemExit(3)"
CBC
chmod +x busycbc/cbc
run env PATH="$PWD/busycbc:/usr/bin:/bin" "$MORVANE" "${web300[@]}" -pre busy
expect_rc 0 "a cbc that fails after half a second"
expect_in_file busy.zur "PD of the optimal subset: 32 "
expect_out "The cbc command failed"
used="$(sed -n 's/^Time used: \([0-9.]*\) seconds\./\1/p' busy.zur)"
spent="$(cat busy.user)"
# the system counts processor time in steps of 10 ms at most
awk -v t="$used" -v c="$spent" 'BEGIN { exit !(c >= 0.5 && t >= c - 0.02) }' ||
  fail "the run's time ($used s) leaves out cbc's user time ($spent s)"

# every area costs 2: no set costs 3 exactly, the best costing at most 3 is one area
printf '3\nnorth 2\nmid 2\nsouth 2\n' > cost.txt
run env PATH= "$MORVANE" areas.nex -u cost.txt -pre bud
expect_rc 0 "a budget that no sum of area costs reaches"
expect_in_file bud.zur "For budget = 3 the optimal PD score is 3.5"
expect_in_file bud.zur "The optimal PD set has 1 areas and requires 2 budget"
# shares of the whole 11: 3.3 takes south (3.5), 6.6 north and south (9.5; no other pair
# reaches it), 9.9 all three; each result is told by its share, its size and its cost
run env PATH= "$MORVANE" areas.nex -u cost.txt -pp 0.3:0.9:0.3 -pre share
expect_rc 0 "areas reaching shares of the diversity"
for line in "Share    PD-score   %PD-score   #PD-sets" "   0.3        3.5    31.8182      1" \
            "   0.6        9.5    86.3636      1" "   0.9         11        100      1" "with share = 0.3 to 0.9" \
            "For share = 0.3 the optimal PD score is 3.5" "The optimal PD set has 1 areas and requires 2 budget" \
            "For share = 0.6 the optimal PD score is 9.5" "The optimal PD set has 2 areas and requires 4 budget" \
            "For share = 0.9 the optimal PD score is 11" "The optimal PD set has 3 areas and requires 6 budget"; do
  expect_in_file share.zur "$line"
done
grep -qE "For budget|^Budget" share.zur && fail "shares told as budgets: $(grep -E 'For budget|^Budget' share.zur)"
# a rooted tree: the root leaf joins every area and is no area of its own; one area on the
# path to the root keeps at most a + b + 1 + 1 = 5 (north)
echo "(((a:1,b:2):1,c:1.5):1,(d:3,e:0.5):1);" > rooted.nwk
printf '#NEXUS\nBEGIN Sets;\nTAXSET north = a b;\nTAXSET mid = c;\nTAXSET south = d e;\nEND;\n' > sets.nex
run env PATH= "$MORVANE" rooted.nwk -ts sets.nex -k 1 -pre rk1
expect_rc 0 "areas on a rooted tree"
grep -q "running k =  1$" <<<"$OUT" || fail "k = 1 alone is not what is solved: $(grep running <<<"$OUT")"
expect_in_file rk1.zur "For k = 1 the optimal PD score is 5"
expect_in_file rk1.zur "The optimal PD set has 1 areas"
grep -q "For k = 0" rk1.zur && fail "a k of 0 is reported"
[ "$(sed -n '/^For k = 1/,/^which contains/p' rk1.zur | grep -c -x -e north -e mid -e south)" = 1 ] ||
  fail "the set of one area lists another count of areas"

# a prefix with a blank and a ';' reaches the solver as one word
PATH="$STAND_IN:$PATH" run "$MORVANE" net.nex -k 3 -lpbin -pre "odd name;x"
expect_rc 0 "prefix with shell characters"
expect_in_file "odd name;x.zur" "For k = 3 the optimal PD score is 9.5"
expect_in_file "odd name;x.lp" "Binary"

# food webs: the fox needs the rabbit, which needs grass
echo "(grass:1,rabbit:2,fox:3);" > web.tree
printf '3\ngrass 0 1 0\nrabbit 0 0 1\nfox 0 0 0\n' > web.txt
PATH="$STAND_IN:$PATH" run "$MORVANE" web.tree -eco web.txt -k 2 -pre fw
expect_rc 0 "food web on a tree"
expect_out "Using GUROBI"
expect_out "Results of the analysis are printed to fw.zur"
expect_in_file fw.zur "PD of the optimal subset: 3 (constitutes 50% of the total PD)"
expect_in_file fw.zur "Constraint| naive viability"
[ "$(cat fw.subFoodWeb)" = "$(printf '2\ngrass 0 1 \nrabbit 0 0 ')" ] || fail "sub food web: $(cat fw.subFoodWeb)"
grep -q "^Synchronization:" <<<"$OUT" && fail "the food web's working tables are listed without -vv"
PATH="$STAND_IN:$PATH" run "$MORVANE" web.tree -eco web.txt -k 2 -vv -pre fwv
expect_rc 0 "food web on a tree at -vv"
expect_out "Food web is defined by the following matrix"
expect_out "Synchronization:"
expect_out "TaxaNUM = 3"
# grass has no food, rabbit eats grass, fox eats rabbit
for chain in "grass	| 0" "rabbit	| 1" "fox	| 2"; do
  expect_out "$chain"
done
expect_out "score = 3"

printf '#NEXUS\nBEGIN Taxa;\nDIMENSIONS ntax=3;\nTAXLABELS grass rabbit fox;\nEND;\nBEGIN Splits;\nDIMENSIONS ntax=3 nsplits=3;\nMATRIX\n1 1,\n2 2,\n3 3,\n;\nEND;\n' > web.nex
printf '3\ngrass 0 0.5 0\nrabbit 0 0 1\nfox 0 0 0\n' > diet.txt
PATH="$STAND_IN:$PATH" run "$MORVANE" web.nex -eco diet.txt -diet 50 -k 2 -pre fwn
expect_rc 0 "food web on a network with diet shares"
expect_out "Rescaled diet composition of 1 species."
expect_in_file fwn.zur "SD of the optimal subset: 3 (constitutes 50% of the total SD)"
expect_in_file fwn.zur "Constraint| 50%-viability"

PATH="$STAND_IN:$PATH" run "$MORVANE" web.tree -eco web.txt -k 1 -pre fwk
expect_rc 2 "k of 1"
expect_err "Wrong value of parameter k. The subset size must be larger than 1."
printf '2\ngrass 0 1\nrabbit 1 0\n' > cycle.txt
PATH="$STAND_IN:$PATH" run "$MORVANE" web.tree -eco cycle.txt -k 2 -pre fwc
expect_rc 2 "cyclic food web"
expect_err "ERROR: Cyclic food webs are not supported. Delete the links which cause cycles and run again."

# the food web with the linked solver: the same subset
run env PATH= "$MORVANE" web.tree -eco web.txt -k 2 -pre fwl
expect_rc 0 "food web with the linked solver"
expect_out "Using GLPK"
expect_in_file fwl.zur "PD of the optimal subset: 3 (constitutes 50% of the total PD)"
cmp -s fw.subFoodWeb fwl.subFoodWeb || fail "the linked solver kept another sub food web"

# an installed gurobi_cl that fails stops the run; the programme is not handed on
mkdir -p broken && printf '#!/bin/sh\nexit 1\n' > broken/gurobi_cl && chmod +x broken/gurobi_cl
run env PATH="$PWD/broken" "$MORVANE" net.nex -k 3 -lp -pre none
expect_rc 2 "failing gurobi_cl"
expect_out "gurobi_cl could not be executed. Make sure it was installed with proper license."
expect_err "Something went wrong with LP solver! The programme is in none.lp: gurobi_cl could not be executed."
expect_no_file none.zur
# The reports and side files equal their golden files (build date and times masked).
# MORVANE_UPDATE_GOLDEN=1 rewrites them.
for file in lp.zur lp.lp fw.zur fw.lp fw.subFoodWeb fwn.zur fwn.lp; do
  mask_stamps "$file" >"$file.masked"
  expect_golden "$MORVANE_TEST_DATA/golden/diversity/$file" "$file.masked"
done
finish
