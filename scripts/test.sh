#!/usr/bin/env bash
# Runs the whole test suite: unit tests, MPI tests and end-to-end tests of ./build, then the
# simulator's threaded tests and the embedded library's worker-pool tests under
# ThreadSanitizer (scripts/tsan.sh, on ./build's archives), then
# the unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer in ./build-asan.
# Usage: bash scripts/test.sh   (after scripts/build.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MORVANE_BUILD_DIR:-$root/build}
jobs=$(nproc)

# Open MPI refuses to run as root unless told otherwise; keep all traffic on loopback.
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
export OMPI_MCA_btl=self,tcp OMPI_MCA_btl_tcp_if_include=lo OMPI_MCA_oob_tcp_if_include=lo

# Waiting OpenMP workers sleep instead of spinning (many test processes run at once); the
# program keeps the runtime's own choice for real runs.
export OMP_WAIT_POLICY=passive

# Tests work in their own directories: a test that writes beside the bundled data (an analysis
# names its files after its alignment) would change the source tree and race its neighbours.
source_state() { git -C "$root" status --porcelain --untracked-files=all -- tests examples 2>/dev/null || true; }
before=$(source_state)

# Processor time of the finished phases (user and system, of everything waited for so far):
# the figure that carries to another machine, where the wall-clock times do not.
# It is read from the shell's own record of its waited-for children into $cpu, without
# starting a process (a new shell would have a clean record).
ticks=$(getconf CLK_TCK)
cpu() {
  local stat
  read -r -a stat </proc/$BASHPID/stat
  cpu="processor time $((stat[15] / ticks)) s user + $((stat[16] / ticks)) s system"
}

# Every temporary file of the suite (the tests' folders, the scratch files of death-test children
# and fuzz children that a signal ends, the compilers' own) goes under one folder of this run,
# removed at the end however the run ends; an outer TMPDIR is honoured.
suite_tmp=$(mktemp -d "${TMPDIR:-/tmp}/morvane-suite.XXXXXX")
export TMPDIR=$suite_tmp
asan_build=""
finish() {
  [ -z "$asan_build" ] || kill -- -"$asan_build" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$suite_tmp"
}
trap finish EXIT

status=0
sanitizers=1
[ "${MORVANE_SKIP_SANITIZERS:-0}" = "1" ] && sanitizers=0
asan="$root/build-asan"
if [ $sanitizers = 1 ]; then
  # The sanitizer build needs nothing from the passes before it: it runs meanwhile, at the
  # lowest priority, on the processor time the tests leave idle (their single-threaded tail,
  # the ThreadSanitizer pass's one program at a time). It builds only what its pass runs.
  # Its own process group (job control on for the start) lets an early exit stop all of it.
  mkdir -p "$asan"
  set -m
  (
    cmake -S "$root" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMORVANE_SANITIZE=ON \
          -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" \
          -DMORVANE_BUILD_MPI=OFF -DMORVANE_TESTS_BY_FILE=ON >/dev/null &&
      nice -n 19 cmake --build "$asan" -j"$jobs" --target unit_tests &&
      cpu && echo "test.sh: sanitizer build done at ${SECONDS} s, its $cpu"
  ) >"$asan/build.log" 2>&1 &
  asan_build=$!
  set +m
fi

release_failed=""
ctest --test-dir "$build" -j"$jobs" --output-on-failure --timeout 600 || {
  status=1
  # Kept for the end of the log: the failures' output scrolls away under the later passes.
  release_failed=$(mktemp)
  cp "$build/Testing/Temporary/LastTest.log" "$release_failed" 2>/dev/null || true
}
cpu; echo "test.sh: release tests done at ${SECONDS} s, $cpu so far"
after=$(source_state)
if [ "$before" != "$after" ]; then
  echo "ERROR: the tests changed files of the source tree:" >&2
  diff <(echo "$before") <(echo "$after") >&2 || true
  status=1
fi

if [ $sanitizers = 1 ]; then
  MORVANE_BUILD_DIR="$build" MORVANE_JOBS="$jobs" bash "$root/scripts/tsan.sh" || status=1
  cpu; echo "test.sh: ThreadSanitizer pass done at ${SECONDS} s, $cpu so far"
  # Nothing else of this script runs now: the build gets its normal priority back where that
  # is allowed (raising a priority needs root), or it would yield to anything on the machine.
  renice -n 0 -g "$asan_build" >/dev/null 2>&1 || true
  asan_status=0
  wait "$asan_build" || asan_status=$?
  asan_build=""
  if [ $asan_status -ne 0 ]; then
    cat "$asan/build.log" >&2
    echo "ERROR: the sanitizer build failed (exit $asan_status)" >&2
    exit 1
  fi
  tail -n 1 "$asan/build.log"
  # Death tests fork; leak checking of forked children that exit on purpose is noise.
  # Each test folder is one executable here (its files compiled in batches), run as a few
  # processes with a share of its cases each (starting one costs about half a second).
  # Whole searches and model selections run in the release pass above only, and the longest
  # cases as processes of their own (tests/CMakeLists.txt lists both).
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$asan" -j"$jobs" --output-on-failure --timeout 900 -E '^(e2e_|mpi_)' || status=1
  cpu; echo "test.sh: sanitizer tests done at ${SECONDS} s, $cpu so far (with its build)"
fi
# The release failures once more, last, where a reader of the log's tail finds them.
if [ -n "$release_failed" ]; then
  echo "test.sh: the release tests that failed, with the end of their output:"
  awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $3; n = 0; keep = 1; next }
    keep && /^<end of output>$/ { keep = 0; next }
    keep { buf[name, n++] = $0; len[name] = n }
    /^Test (Failed|Timeout)/ { failed[name] = 1 }
    END {
      for (t in failed) {
        print "---- " t
        from = len[t] > 60 ? len[t] - 60 : 0
        for (i = from; i < len[t]; i++) print buf[t, i]
      }
    }' "$release_failed"
  rm -f "$release_failed"
fi
# The builds are silent: a compiler warning in the program or the tests fails the run (after
# the tests). The logs are those of scripts/build.sh's last build and of this run's sanitizer
# builds, so a clean build checks every file.
logs=("$build/build.log")
[ $sanitizers = 0 ] || logs+=("$build/tsan-build.log" "$asan/build.log")
for log in "${logs[@]}"; do
  [ -f "$log" ] || continue
  if grep -q ': warning: ' "$log"; then
    echo "ERROR: the build printed compiler warnings ($(grep -c ': warning: ' "$log"), all in $log):" >&2
    grep ': warning: ' "$log" | sort -u | head -n 40 >&2
    status=1
  fi
done
exit $status
