# Shared helpers of the end-to-end tests. Each test script sources this file, runs the
# binaries inside a fresh temporary folder and checks files, messages and exit codes.
set -u
: "${MORVANE:?MORVANE must name the morvane binary}"
E2E_DIR=$(mktemp -d "${TMPDIR:-/tmp}/morvane-e2e.XXXXXX")
trap 'rm -rf "$E2E_DIR"' EXIT
cd "$E2E_DIR" || exit 1
E2E_FAILURES=0

fail() { echo "FAIL: $*" >&2; E2E_FAILURES=$((E2E_FAILURES + 1)); }

# run CMD...: runs a command, keeping its stdout, stderr and exit code in OUT, ERR and RC.
run() {
  "$@" >"$E2E_DIR/.out" 2>"$E2E_DIR/.err"
  RC=$?
  OUT=$(cat "$E2E_DIR/.out")
  ERR=$(cat "$E2E_DIR/.err")
}

# threads_at_most N: N, or the processors present when there are fewer, since the program
# refuses more threads than processors and the tests must pass on a machine of any size.
threads_at_most() {
  local present
  present=$(nproc)
  if [ "$1" -lt "$present" ]; then echo "$1"; else echo "$present"; fi
}

expect_rc() { [ "$RC" -eq "$1" ] || fail "${2:-command}: exit code $RC, expected $1 (stderr: ${ERR:0:400})"; }
expect_out() { grep -qF -- "$1" <<<"$OUT" || fail "stdout lacks '$1'; it ends: $(tail -c 400 <<<"$OUT")"; }
expect_err() { grep -qF -- "$1" <<<"$ERR" || fail "stderr lacks '$1'; it ends: $(tail -c 400 <<<"$ERR")"; }
expect_file() { [ -f "$1" ] || fail "file $1 missing"; }
expect_in_file() { grep -qF -- "$2" "$1" 2>/dev/null || fail "file $1 lacks '$2'"; }
expect_no_file() { [ ! -e "$1" ] || fail "file $1 should not exist"; }

# expect_pomo_simulation_refused NAME OPTIONS...: a --kelvar run NAME that would simulate allele
# counts (PoMo data or a +P model) ends with the simulator's refusal before any input is read,
# and writes no alignment.
expect_pomo_simulation_refused() {
  local name=$1
  shift
  run "$MORVANE" --kelvar "$name" "$@" -nt 1 -seed 3
  expect_rc 2 "$name"
  grep -qxF "ERROR: Sorry! SEQ_POMO is currently not supported" <<<"$ERR" || fail "$name: ${ERR:0:300}"
  expect_err "ERROR: --kelvar simulates states, not the allele counts of PoMo data or of a +P model"
  grep -qE "Reading|Loading" <<<"$OUT" && fail "$name: the input was read first: ${OUT:0:300}"
  expect_no_file "$name.phy"
}

# kill_after_rows FILE ROWS CMD...: runs CMD in the background with its output in FILE and
# kills it once FILE holds ROWS rows of a model-testing table (or leaves it when it ends first).
kill_after_rows() {
  local file=$1 rows=$2 pid
  shift 2
  "$@" >"$file" 2>&1 &
  pid=$!
  for _ in $(seq 1 3000); do
    [ "$(sed -n '/^ No\. Model/,$p' "$file" 2>/dev/null | grep -cE '^ *[0-9]+  ')" -ge "$rows" ] && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.01
  done
  kill -9 $pid 2>/dev/null
  wait $pid 2>/dev/null
}

# clades_below_root TREEFILE: the number of subtrees hanging from the root of the tree (2 for
# a rooted tree).
clades_below_root() {
  python3 -c "
import re, sys; t = re.sub(r'\[[^]]*\]', '', open(sys.argv[1]).read().strip())
d = 0; n = 0
for ch in t:
    d += ch == '('; d -= ch == ')'; n += ch == ',' and d == 1
print(n + 1)" "$1"
}

# mask_stamps FILE...: the text with the build date, run times and finishing times masked.
mask_stamps() {
  sed -E \
    -e 's/^(Morvane .* built ).*/\1DATE/' \
    -e 's/^(Time used: ).*/\1TIME/' \
    -e 's/^(Finished time: ).*/\1DATE/' \
    "$@"
}

# expect_golden GOLDEN FILE: FILE equals the golden file GOLDEN (a path under the test data);
# with MORVANE_UPDATE_GOLDEN=1 the golden file is rewritten instead. Mask what varies between
# runs before calling.
expect_golden() {
  if [ "${MORVANE_UPDATE_GOLDEN:-0}" = 1 ]; then
    mkdir -p "$(dirname "$1")" && cp "$2" "$1"
    return
  fi
  diff -u "$1" "$2" >"$2.diff" || fail "$2 differs from its golden file: $(head -20 "$2.diff")"
}

# side_file_fixtures DIR: the alignment, trees and presence matrix that the runs of the side-file
# readers share, written into the new folder DIR.
side_file_fixtures() {
  mkdir "$1"
  cp "$MORVANE_TEST_DATA/mb_primates.phy" "$1/aln.phy"
  cp "$MORVANE_TEST_DATA/primates.tre" "$1/primates.tre"
  cp "$MORVANE_TEST_DATA/tavrin/species.nwk" "$1/species.nwk"
  cp "$MORVANE_TEST_DATA/tavrin/loci.txt" "$1/matrix.txt"
  echo "((a:1,b:2):3,(c:4,d:1.5):1,(e:2,f:5):2);" >"$1/un.tree"
  echo "((a:1,b:2):3,((c:4,d:1.5):1,(e:2,f:5):2):1);" >"$1/rooted.tree"
  printf '((A:0.3,B:0.2)X:0.1,C:0.4,D:0.2);\n' >"$1/named.nwk"
}

# Writes two.phy and two.nex: four partitions of 500 sites over eight taxa, p1 and p2 simulated
# under JC on a short tree, p3 and p4 under HKY with Gamma on a long one (fixed seeds).
two_process_partitions() {
  echo "((a:0.05,b:0.05):0.02,(c:0.05,d:0.05):0.02,((e:0.05,f:0.05):0.02,(g:0.05,h:0.05):0.02):0.02);" > t1.nwk
  echo "((a:0.3,b:0.3):0.12,(c:0.3,d:0.3):0.12,((e:0.3,f:0.3):0.12,(g:0.3,h:0.3):0.12):0.12);" > t2.nwk
  "$MORVANE" --kelvar s1 -t t1.nwk -m JC --length 1000 -seed 5 >/dev/null 2>&1
  "$MORVANE" --kelvar s2 -t t2.nwk -m "GTR{1,6,1,1,6}+F{0.4,0.1,0.1,0.4}+G4{0.4}" --length 1000 -seed 6 >/dev/null 2>&1
  paste -d' ' <(tail -n +2 s1.phy) <(tail -n +2 s2.phy | awk '{ print $2 }') |
    awk 'BEGIN { print "8 2000" } { print $1, $2 $3 }' > two.phy
  printf '#nexus\nbegin sets;\n  charset p1 = 1-500;\n  charset p2 = 501-1000;\n  charset p3 = 1001-1500;\n  charset p4 = 1501-2000;\nend;\n' > two.nex
}

# Writes prim.phy, gap.phy (Lemur_catta only in the first 400 sites), two.nex (sites 1-400 and
# 401-898) and rooted.nwk: the primates tree rooted between the lemur pair and the rest.
rooted_primate_partitions() {
  cp "$MORVANE_TEST_DATA/mb_primates.phy" prim.phy
  printf '#nexus\nbegin sets;\n  charset first = 1-400;\n  charset second = 401-898;\nend;\n' > two.nex
  echo "((Lemur_catta:0.331,Tarsius_syrichta:0.483):0.1,(Saimiri_sciureus:0.438,((M_sylvanus:0.071,(M_fascicularis:0.055,(M_mulatta:0.022,Macaca_fuscata:0.016):0.034):0.043):0.238,(Hylobates:0.166,(Pongo:0.134,(Gorilla:0.059,(Pan:0.059,Homo_sapiens:0.049):0.024):0.075):0.045):0.110):0.105):0.153);" > rooted.nwk
  awk 'NR == 1 { print; next }
       $1 == "Lemur_catta" { g = ""; for (i = 0; i < 498; i++) g = g "-"; print $1, substr($2, 1, 400) g; next }
       { print }' prim.phy > gap.phy
}

# Writes close.fa: a random reference of 200 sites and twelve samples one to four differences
# from it (fixed seed).
close_samples() {
  awk 'BEGIN { srand(7); L = 200; b = "ACGT"; ref = "";
    for (i = 0; i < L; i++) ref = ref substr(b, int(rand() * 4) + 1, 1);
    print ">REF"; print ref;
    for (s = 1; s <= 12; s++) { seq = ref;
      for (k = 0; k <= s % 4; k++) { p = int(rand() * L) + 1; c = substr(seq, p, 1);
        seq = substr(seq, 1, p - 1) (c == "A" ? "C" : "A") substr(seq, p + 1) }
      print ">s" s; print seq } }' >close.fa
}

# run_ranks SECONDS NP MPIEXEC-OPTION... PROGRAM ARG...: runs the program under NP MPI
# processes, stopped after SECONDS, as run does, with OUT the processes' own outputs one after the other, rank 0 first. The
# launcher's merged stream forwards what each process writes in pieces as they come, so
# under load a line of one process can be cut by a piece of another's; counted lines are read
# from the processes' own files instead.
run_ranks() {
  local limit=$1 np=$2 ranks="$E2E_DIR/.ranks"
  shift 2
  rm -rf "$ranks"
  run timeout "$limit" "$MPIEXEC" -np "$np" --output-filename "$ranks" "$@"
  OUT=$(cat "$ranks"/*/rank.*/stdout 2>/dev/null)
}

# run_mpi_refusal MESSAGE ARGS...: runs ARGS (an mpiexec command in which every process stops
# with MESSAGE) up to three times, until MESSAGE is on stderr. The launcher ends the job at the
# first exit and now and then drops what the processes wrote last.
run_mpi_refusal() {
  local message=$1 attempt
  shift
  for attempt in 1 2 3; do
    run "$@"
    grep -qF -- "$message" <<<"$ERR" && return
  done
}

# Ends the script as passed (nothing to check) when the program was built without MPI.
needs_mpi() {
  if [ -z "${MORVANE_MPI:-}" ] || [ -z "${MPIEXEC:-}" ]; then
    echo "no MPI build"
    finish
  fi
}

# Ends the script: exit 0 only when every check passed.
finish() {
  if [ "$E2E_FAILURES" -ne 0 ]; then
    echo "$E2E_FAILURES check(s) failed" >&2
    exit 1
  fi
  exit 0
}
