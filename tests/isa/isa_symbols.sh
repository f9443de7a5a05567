#!/bin/bash
# Instruction-set units (file stems ending in _avx, _fma, _avx512) are compiled with flags the
# rest of the program must not depend on. An external symbol they define that another unit,
# compiled with other flags, defines as well (an inline function or a template instance) is
# merged by the linker into one copy, which may be the AVX one called from baseline code:
# a crash on processors without AVX. This check lists every such function. Data (type
# information, virtual tables, exception-handling references, inline variables) is the same
# whatever the flags and may be shared.
# Every instruction-set unit, and the step-kernel units of every level (stems with
# "kernelstep_"), includes nothing but its vector types and the kernel headers (or its own
# intrinsics): every external function it defines must lie inside the SIMD layer's namespaces
# (simd_sse2, simd_avx, simd_fma, ...), a template instance over a vector type or an entry
# point declared there, so no other unit can ever define it; any other function it defines is
# listed too. Functions of internal linkage are the unit's own.
# Usage: isa_symbols.sh ARCHIVE-OR-OBJECT...
set -u
[ $# -gt 0 ] || { echo "usage: $0 archive-or-object..." >&2; exit 2; }
for f in "$@"; do [ -s "$f" ] || { echo "no such archive or object: $f" >&2; exit 2; }; done
listing=$(nm -A --defined-only "$@") || { echo "nm failed" >&2; exit 2; }
# nm -A prints "archive:member:address type name" (or "object:address type name").
clashes=$(awk '
  {
    if (NF < 3) next                           # the heading line of an archive
    type = $(NF - 1); name = $NF
    if (type !~ /^[TWi]$/) next                # external code only; local symbols cannot clash
    n = split($1, part, ":")
    unit = part[n - 1]
    sub(/.*\//, "", unit); sub(/\.o$/, "", unit); sub(/\.(cpp|c)$/, "", unit)
    flags = "baseline"                         # _sse2 units have the baseline flags
    if (unit ~ /_avx512$/) flags = "avx512"
    else if (unit ~ /_fma$/) flags = "fma"
    else if (unit ~ /_avx$/) flags = "avx"
    key = name SUBSEP flags
    if (!(key in seen)) { seen[key] = 1; count[name]++; isa[name] = isa[name] (flags != "baseline" ? 1 : 0) }
    units[name] = units[name] " " unit
  }
  END {
    for (name in count)
      if (count[name] > 1 && isa[name] ~ /1/) print name ":" units[name]
  }' <<<"$listing") || { echo "symbol listing could not be read" >&2; exit 2; }
strays=$(awk '
  {
    if (NF < 3) next
    type = $(NF - 1); name = $NF
    if (type !~ /^[TWi]$/) next
    n = split($1, part, ":")
    unit = part[n - 1]
    sub(/.*\//, "", unit); sub(/\.o$/, "", unit); sub(/\.(cpp|c)$/, "", unit)
    if (unit !~ /_(avx|fma|avx512)$/ && unit !~ /kernelstep_/) next
    if (name ~ /[0-9]simd_[a-z0-9]+/) next
    print name ": " unit
  }' <<<"$listing") || { echo "symbol listing could not be read" >&2; exit 2; }
if [ -n "$strays" ]; then
  echo "Functions outside the SIMD namespaces in an instruction-set unit:" >&2
  sort -u <<<"$strays" >&2
  exit 1
fi
clashes=$(sort <<<"$clashes")
if [ -n "$clashes" ]; then
  echo "Symbols defined by an instruction-set unit and by a unit with other flags:" >&2
  echo "$clashes" >&2
  exit 1
fi
echo "No instruction-set unit shares a function with a unit of other flags"
exit 0
