#!/usr/bin/env bash
# Runs the simulator's threaded tests and the embedded library's worker-pool tests under
# ThreadSanitizer. The instrumented test programs are targets of the ordinary build tree
# (default ./build, or MORVANE_BUILD_DIR): only the simulator's and the library's own files are
# compiled again with the sanitizer, everything else is linked from the tree's archives as
# they are.
# GCC's OpenMP runtime is not instrumented, so every parallel region would look racy: the
# tests run on LLVM's runtime instead (Debian's libomp-dev, which also serves the GOMP entry
# points), whose Archer tool tells the sanitizer about OpenMP's barriers and locks. Reports
# from inside the runtime's own lock calls are suppressed; races in our code are not. A
# planted race must be reported, or the pass fails. The test programs are removed afterwards
# unless MORVANE_KEEP_TSAN=1.
# Usage: bash scripts/tsan.sh [TEST_TARGET...]   (targets tsan_*, default all of them)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MORVANE_BUILD_DIR:-$root/build}
llvm_lib=${MORVANE_LLVM_LIB:-/usr/lib/llvm-14/lib}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(tsan_simulator_kelvarulator_parallel tsan_simulator_kelvarulator_branchmodel
                                     tsan_simulator_kelvarulator_posterior tsan_ell_likelihood)
# Of the library's likelihood tests only those that start its worker pool: the rest run on
# one thread and would only make the pass slower.
declare -A filters=(
  [tsan_ell_likelihood]='EllThreads.*:EllPerPartitionBranches.*:EllAncestral.StateProbabilities*:EllRecomputation.KeepingAFraction*:EllMemorySaving.*:EllRateCategories.SiteRates*'
)
for f in "$llvm_lib/libomp.so.5" "$llvm_lib/libarcher.so"; do
  [ -f "$f" ] || { echo "missing $f (apt-get install libomp-dev)" >&2; exit 2; }
done
[ -f "$build/build.ninja" ] || { echo "no build tree in $build (run scripts/build.sh first)" >&2; exit 2; }

# The compilers' output is kept for scripts/test.sh, which fails on a warning in it.
cmake --build "$build" -j"${MORVANE_JOBS:-$(nproc)}" --target "${targets[@]}" tsan_planted_race 2>&1 |
  tee "$build/tsan-build.log"

runtime=$(mktemp -d)
# The statically linked test programs are large; they are linked again in seconds.
cleanup() {
  rm -rf "$runtime"
  [ "${MORVANE_KEEP_TSAN:-0}" = 1 ] || for t in "${targets[@]}" tsan_planted_race; do rm -f "$build/tests/$t"; done
}
trap cleanup EXIT
ln -s "$llvm_lib/libomp.so.5" "$runtime/libgomp.so.1"
printf 'called_from_lib:libgomp.so.1\n' > "$runtime/tsan.supp"

run_tsan() {
  LD_LIBRARY_PATH="$runtime" OMP_TOOL_LIBRARIES="$llvm_lib/libarcher.so" OMP_WAIT_POLICY=passive \
    TSAN_OPTIONS="suppressions=$runtime/tsan.supp halt_on_error=1 exitcode=66" \
    MORVANE_TEST_DATA="$root/tests/data" "$@"
}

status=0
rc=0
run_tsan "$build/tests/tsan_planted_race" --gtest_brief=1 >"$runtime/planted.log" 2>&1 || rc=$?
if [ "$rc" -ne 66 ] || ! grep -q "WARNING: ThreadSanitizer: data race" "$runtime/planted.log"; then
  cat "$runtime/planted.log" >&2
  echo "tsan: the planted race was not reported (exit $rc): the pass cannot see races" >&2
  status=1
fi
for target in "${targets[@]}"; do
  run_tsan "$build/tests/$target" --gtest_repeat=3 --gtest_brief=1 ${filters[$target]:+--gtest_filter=${filters[$target]}} || status=1
done
[ $status -eq 0 ] && echo "tsan: no races in ${targets[*]}; the planted race was reported"
exit $status
