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
  # Weak code (W) and weak virtual tables (V named _ZTV...) get a name of their own.
  # The groups that hold constructors and destructors are keyed by a name of their own
  # (C5/D5), which must change with them, or the linker would still merge the group.
  { nm --defined-only "$member" | awk '$2 == "W" || ($2 == "V" && $3 ~ /^_ZTV/) { print $3 }'
    readelf -gW "$member" | sed -n 's/^COMDAT group section .*\[\(_Z.*[CD]5E[^]]*\)\].*/\1/p'
  } | sort -u |
    # Names that carry a type of the unit's own instruction set (the SIMD layer's namespaces)
    # exist only in units built with those flags and keep their one shared copy.
    grep -Ev '(8simd_avx|8simd_fma|11simd_avx512)' |
    awk -v s="$suffix" '{ print $1, $1 ".isa." s }' > renames || true
  if [ -s renames ]; then
    objcopy --redefine-syms=renames "$member"
    changed+=("$member")
  fi
  rm -f renames
done < members
# One rewrite of the archive (members replaced in place, symbol index renewed).
if [ ${#changed[@]} -gt 0 ]; then
  ar rs "$archive" "${changed[@]}"
fi
