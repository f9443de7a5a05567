#!/usr/bin/env bash
# Runs the simulator's parallel tests under ThreadSanitizer in ./build-tsan (only those test
# targets are built) and removes the tree afterwards unless MORVANE_KEEP_TSAN=1.
# GCC's OpenMP runtime is not instrumented, so every parallel region would look racy: the
# tests run on LLVM's runtime instead (Debian's libomp-dev, which also serves the GOMP entry
# points), whose Archer tool tells the sanitizer about OpenMP's barriers and locks. Reports
# from inside the runtime's own lock calls are suppressed; races in our code are not.
# Usage: bash scripts/tsan.sh [TEST_TARGET...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tsan="$root/build-tsan"
llvm_lib=${MORVANE_LLVM_LIB:-/usr/lib/llvm-14/lib}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(test_simulator_kelvarulator_parallel test_simulator_kelvarulator_branchmodel
                                     test_simulator_kelvarulator_posterior)
for f in "$llvm_lib/libomp.so.5" "$llvm_lib/libarcher.so"; do
  [ -f "$f" ] || { echo "missing $f (apt-get install libomp-dev)" >&2; exit 2; }
done

cmake -S "$root" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMORVANE_SANITIZE_THREAD=ON \
      -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DMORVANE_BUILD_MPI=OFF >/dev/null
cmake --build "$tsan" -j"${MORVANE_JOBS:-4}" --target "${targets[@]}"

runtime=$(mktemp -d)
trap 'rm -rf "$runtime"; [ "${MORVANE_KEEP_TSAN:-0}" = 1 ] || rm -rf "$tsan"' EXIT
ln -s "$llvm_lib/libomp.so.5" "$runtime/libgomp.so.1"
printf 'called_from_lib:libgomp.so.1\n' > "$runtime/tsan.supp"

status=0
for target in "${targets[@]}"; do
  LD_LIBRARY_PATH="$runtime" OMP_TOOL_LIBRARIES="$llvm_lib/libarcher.so" OMP_WAIT_POLICY=passive \
    TSAN_OPTIONS="suppressions=$runtime/tsan.supp halt_on_error=1 exitcode=66" \
    MORVANE_TEST_DATA="$root/tests/data" "$tsan/tests/$target" --gtest_repeat=3 --gtest_brief=1 || status=1
done
exit $status
