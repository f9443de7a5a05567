#!/bin/bash
# The symbol check must notice the fault it exists for: an inline function compiled into an
# AVX unit and into a baseline unit. Usage: isa_symbols_selftest.sh C++-COMPILER
set -u
compiler=${1:?compiler}
dir=$(mktemp -d "${TMPDIR:-/tmp}/isa-selftest.XXXXXX")
trap 'rm -rf "$dir"' EXIT
shared='inline int __attribute__((noinline)) twice(int x) { return 2 * x; }'
printf '%s\nint from_avx(int x) { return twice(x); }\n' "$shared" >"$dir/scan_avx.cpp"
printf '%s\nint from_baseline(int x) { return twice(x); }\n' "$shared" >"$dir/scan.cpp"
printf 'static int twice(int x) { return 2 * x; }\nnamespace simd_fma { int from_fma(int x) { return twice(x); } }\n' >"$dir/local_fma.cpp"
"$compiler" -O2 -c -mavx "$dir/scan_avx.cpp" -o "$dir/scan_avx.cpp.o" &&
  "$compiler" -O2 -c "$dir/scan.cpp" -o "$dir/scan.cpp.o" &&
  "$compiler" -O2 -c -mavx -mfma "$dir/local_fma.cpp" -o "$dir/local_fma.cpp.o" || exit 2
check="$(dirname "$0")/isa_symbols.sh"
bash "$check" "$dir/scan_avx.cpp.o" "$dir/scan.cpp.o" >/dev/null 2>&1
[ $? -eq 1 ] || { echo "FAIL: a shared inline function went unnoticed" >&2; exit 1; }
# A function of internal linkage is no clash.
bash "$check" "$dir/local_fma.cpp.o" "$dir/scan.cpp.o" >/dev/null 2>&1 ||
  { echo "FAIL: an internal function was reported" >&2; exit 1; }
# A step-kernel or instruction-set unit may define instances over the SIMD layer's types, and
# nothing else.
printf 'namespace simd_avx { struct Vec4d { double v[4]; }; }\ntemplate <class V> int width(V) { return sizeof(V); }\ntemplate int width(simd_avx::Vec4d);\n' >"$dir/kernelstep_avx.cpp"
printf 'int plain_helper(int x) { return x + 1; }\n' >"$dir/stray_kernelstep_fma.cpp"
"$compiler" -O2 -c -mavx "$dir/kernelstep_avx.cpp" -o "$dir/kernelstep_avx.cpp.o" &&
  "$compiler" -O2 -c -mavx -mfma "$dir/stray_kernelstep_fma.cpp" -o "$dir/stray_kernelstep_fma.cpp.o" || exit 2
bash "$check" "$dir/kernelstep_avx.cpp.o" >/dev/null 2>&1 ||
  { echo "FAIL: an instance over a SIMD type was reported" >&2; exit 1; }
bash "$check" "$dir/stray_kernelstep_fma.cpp.o" >/dev/null 2>&1
[ $? -eq 1 ] || { echo "FAIL: a plain function of a step-kernel unit went unnoticed" >&2; exit 1; }
# No instruction-set unit is exempt, whatever its name: the parsimony and builder units too.
for stem in phylotreepars_avx vectorizedbuilders_fma; do
  cp "$dir/stray_kernelstep_fma.cpp.o" "$dir/$stem.cpp.o"
  bash "$check" "$dir/$stem.cpp.o" >/dev/null 2>&1
  [ $? -eq 1 ] || { echo "FAIL: a plain function of $stem went unnoticed" >&2; exit 1; }
done
bash "$check" "$dir/missing.o" >/dev/null 2>&1
[ $? -eq 2 ] || { echo "FAIL: a missing archive was not an error" >&2; exit 1; }
echo "The symbol check finds shared functions and nothing else"
