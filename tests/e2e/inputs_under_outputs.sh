#!/bin/bash
# Every kind of input under every output name of every analysis, as the program itself lists
# them (--print-run-files: the options that take files with the kind of each, and the files a
# command line writes): the input is given plain, as ./NAME, by its absolute name, and as the
# file that the output name links to, with and without -redo. Whatever the run answers, the
# input's bytes stay as they were; only under -redo may the prefix's result of the input's own
# kind, which the program lists beside the option, take the place of the input's own file (a
# tree file over a tree). A new option or output is covered by this test as soon as the
# program lists it.
source "$MORVANE_E2E_LIB"

# one small file of each kind the options take
mkdir fixtures
cat >fixtures/alignment <<'EOF'
5 24
a ACGTACGTAAGTACGTACGTACGA
b ACGTACGTACGTACCTACGTACGT
c ACGTTCGTACGTACGTACGAACGT
d ACGTACGAACGTACGTTCGTACGT
e ACGAACGTACGTACGTACGTAGGT
EOF
printf '((a:0.1,b:0.2):0.05,c:0.3,(d:0.1,e:0.2):0.05);\n' >fixtures/tree
printf '((a:0.1,b:0.2):0.05,c:0.3,(d:0.1,e:0.2):0.05);\n((a:0.1,c:0.2):0.05,b:0.3,(d:0.1,e:0.2):0.05);\n' \
  >fixtures/trees
printf 'DNA, p1 = 1-12\nDNA, p2 = 13-24\n' >fixtures/partition
for kind in alignment tree trees partition; do cp "fixtures/$kind" "fixtures/default.$kind"; done

# the analyses: a fixed tree, a search, a partitioned run, a simulation and random trees; each
# word KIND:NAME stands for a file of that kind under NAME
ANALYSES=(
  "-s alignment:aln.phy -m JC -te tree:t.nwk -nt 1 -seed 1 -pre P"
  "-s alignment:aln.phy -m JC -fast -nt 1 -seed 1 -pre P"
  "-s alignment:aln.phy -p partition:q.txt -m JC -te tree:t.nwk -nt 1 -seed 1 -pre P"
  "--kelvar S -t tree:t.nwk -m JC --length 24 -nt 1 -seed 1 -pre P"
  "-r 6 R.nwk -rzero 2 -seed 1 -pre P"
)

# the arguments of an analysis with its files named plainly, and the files to lay out
expand() {
  local word words=()
  for word in $1; do
    case $word in
    alignment:* | tree:* | trees:* | partition:*) words+=("${word#*:}") ;;
    *) words+=("$word") ;;
    esac
  done
  echo "${words[*]}"
}
layout() {
  local word
  for word in $1; do
    case $word in
    alignment:* | tree:* | trees:* | partition:*) cp "$E2E_DIR/fixtures/default.${word%%:*}" "${word#*:}" ;;
    esac
  done
}

# kinds the fixtures cover, with the options the program lists for each
mapfile -t INPUTS < <("$MORVANE" -s x --print-run-files | awk -F'\t' '$1 == "input" && ($3 == "alignment" || $3 == "tree" || $3 == "trees" || $3 == "partition") { print $2 "\t" $3 "\t" $4 }')
[ "${#INPUTS[@]}" -ge 4 ] || fail "the program lists no input options: ${INPUTS[*]}"

# one case: arguments, option, kind, output name, spelling, redo flag; prints FAIL lines
run_case() {
  local analysis=$1 option=$2 kind=$3 output=$4 spelling=$5 redo=$6 results=$7 folder
  folder=$(mktemp -d "$E2E_DIR/case.XXXXXX")
  cd "$folder" || return
  layout "$analysis"
  mkdir -p "$(dirname "$output")"
  local kept=$E2E_DIR/fixtures/$kind name file
  case $spelling in
  plain) file=$output name=$output ;;
  dot) file=$output name=./$output ;;
  absolute) file=$output name=$folder/$output ;;
  link) file=input.$kind name=input.$kind ;;
  esac
  rm -f "$output"
  cp "$kept" "$file"
  [ "$spelling" = link ] && ln -s "$file" "$output"
  # the option's own word replaced when the analysis has it, else added
  local args=() word replaced=0 previous=""
  for word in $(expand "$analysis"); do
    if [ "$previous" = "$option" ]; then
      word=$name
      replaced=1
    fi
    args+=("$word")
    previous=$word
  done
  [ $replaced -eq 1 ] || args+=("$option" "$name")
  [ -n "$redo" ] && args+=(-redo)
  # where the command takes the option's word for a file it writes (-r NAME -te OTHER), the
  # word is no input
  if "$MORVANE" "${args[@]}" --print-run-files 2>/dev/null | grep -qxF "output	$name"; then
    cd "$E2E_DIR" && rm -rf "$folder"
    return
  fi
  timeout -s KILL 120 "$MORVANE" "${args[@]}" >out.txt 2>err.txt </dev/null
  local rc=$?
  local what="$option under $output ($spelling${redo:+, -redo}): morvane ${args[*]}"
  [ $rc -eq 137 ] && echo "FAIL: $what did not end"
  local own_result=0 suffix
  for suffix in $results; do
    [ -n "$redo" ] && [ "$spelling" != link ] && [ "$output" = "P$suffix" ] && [ $rc -eq 0 ] && own_result=1
  done
  if [ $own_result -eq 0 ] && ! cmp -s "$file" "$kept"; then
    echo "FAIL: $what changed or removed the $kind (exit $rc: $(grep -m1 ERROR err.txt))"
  else
    cd "$E2E_DIR" && rm -rf "$folder"
  fi
}
export -f run_case expand layout
export E2E_DIR MORVANE

CASES=$E2E_DIR/cases.txt
: >"$CASES"
for analysis in "${ANALYSES[@]}"; do
  # the files this analysis writes, as the program lists them (not the side names of the
  # listing process itself, which no later run takes)
  mapfile -t OUTPUTS < <(cd "$E2E_DIR" && "$MORVANE" $(expand "$analysis") --print-run-files |
    awk -F'\t' '$1 == "output" { print $2 }' | grep -vE '\.[0-9]+\.tmp$' | sort -u)
  [ "${#OUTPUTS[@]}" -ge 3 ] || fail "no outputs listed for: $analysis"
  for input in "${INPUTS[@]}"; do
    IFS=$'\t' read -r option kind results <<<"$input"
    for output in "${OUTPUTS[@]}"; do
      for spelling in plain dot absolute link; do
        for redo in "" -redo; do
          printf '%s\0%s\0%s\0%s\0%s\0%s\0%s\0' "$analysis" "$option" "$kind" "$output" "$spelling" "$redo" \
            "$results" >>"$CASES"
        done
      done
    done
  done
done
count=$(($(tr -cd '\0' <"$CASES" | wc -c) / 7))
[ "$count" -ge 600 ] || fail "only $count cases"
failures=$(xargs -0 -n 7 -P "$(threads_at_most 8)" bash -c 'run_case "$@"' _ <"$CASES")
if [ -n "$failures" ]; then
  echo "$failures" | head -40 >&2
  fail "$(echo "$failures" | grep -c FAIL) of $count cases lost their input"
fi
finish
