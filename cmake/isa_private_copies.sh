#!/usr/bin/env bash
# Gives every instruction-set unit of a static library (members named *_avx, *_fma, *_avx512)
# private copies of the inline functions, template instances and virtual tables it compiled.
# Without this the linker keeps one copy of each such function for the whole program, and may
# keep the one built with AVX or FMA instructions for code that also runs on processors
# without them. A unit's own code runs only where its instruction set exists, so its private
# copies are safe. Data that must stay single (static locals of inline functions, type
# information) keeps its name and is shared as before.
# Usage: isa_private_copies.sh ARCHIVE
set -euo pipefail
archive=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
ar t "$archive" | grep -E '_(avx|fma|avx512)\.(cpp|c)\.o$' > members || true
changed=()
while read -r member; do
  ar x "$archive" "$member"
  suffix=$(basename "$member" .o | tr -c 'A-Za-z0-9_\n' '_')
  # Weak code (W), weak virtual tables (V named _ZTV...) and every group of sections the
  # linker merges by name (constructors and destructors are grouped under names of their own,
  # C5/D5, templates included) get a name of their own. What must stay single keeps its
  # name: other weak data (static locals of inline functions, their guards, type
  # information) and names that carry a type of the unit's own instruction set (the SIMD
  # layer's namespaces), which exist only in units built with those flags.
  nm --defined-only "$member" |
    awk '($2 == "V" && $3 !~ /^_ZTV/) || $2 == "u" || $2 == "v" { print $3 }' | sort -u > keep
  { nm --defined-only "$member" | awk '$2 == "W" || ($2 == "V" && $3 ~ /^_ZTV/) { print $3 }'
    readelf -gW "$member" | sed -n 's/^COMDAT group section [^`]*`[^'"'"']*'"'"' \[\(.*\)\] contains.*/\1/p'
  } | sort -u | comm -23 - keep |
    grep -Ev '(8simd_avx|8simd_fma|11simd_avx512)' |
    awk -v s="$suffix" '{ print $1, $1 ".isa." s }' > renames || true
  if [ -s renames ]; then
    objcopy --redefine-syms=renames "$member"
    changed+=("$member")
  fi
  rm -f renames keep
done < members
# One rewrite of the archive (members replaced in place, symbol index renewed).
if [ ${#changed[@]} -gt 0 ]; then
  ar rs "$archive" "${changed[@]}"
fi
