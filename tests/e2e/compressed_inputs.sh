#!/bin/bash
# Every input file may be gzip-compressed and may start with a UTF-8 byte-order mark: each
# reader below runs on its input plain, gzipped, behind a mark and both, and must write the
# same main output as from the plain file.
source "$MORVANE_E2E_LIB"
DATA="$MORVANE_TEST_DATA"

# The fixed files of every run (linked into each run's folder).
side_file_fixtures fixed
echo "((A:0.1,B:0.2):0.1,(C:0.15,(D:0.1,E:0.2):0.05):0.1,O:0.3);" >clock.nwk
"$MORVANE" --kelvar fixed/sim -t clock.nwk -m JC --length 1000 -seed 5 >/dev/null 2>&1 ||
  fail "simulating the dating alignment"

# The inputs under test, in their plain form.
mkdir inputs
cp "$DATA/tavrin/loci.txt" inputs/loci.txt
cp "$DATA/tavrin/queries.nwk" inputs/queries.nwk
printf '2 a c\n3 b e f\n1 d\n' >inputs/sets.txt
printf '0.5\nd 10\n' >inputs/weights.txt
printf '10\na 1\nb 2\nc 3\nd 1\ne 2\nf 1\n' >inputs/costs.txt
printf 'x G5T,C2A\nc A0C\n' >inputs/mutations.txt
{ cat "$DATA/primates.tre"; cat "$DATA/primates.tre"; } >inputs/user.trees
printf 'A\t2010\nB\t2020\nC\t2015\nD\t2012\nE\t2020\n' >inputs/dates.txt
printf '(Tarsius_syrichta,Lemur_catta,Saimiri_sciureus)Outer,\n (Homo_sapiens, Pan, Gorilla) Apes;\n' >inputs/two.clu
(cd inputs && close_samples)

# option|input|main output|arguments (IN stands for the input file)
CASES=(
  "-pr_ab_matrix|loci.txt|o.stand_trees|--tavrin -t species.nwk -pr_ab_matrix IN -tv_print -tv_non_stop -pre o"
  "-tv_query|queries.nwk|o.on_stand|--tavrin -t species.nwk -pr_ab_matrix matrix.txt -tv_query IN -pre o"
  "-ts|sets.txt|o.zur|un.tree -ts IN -k 0 -pre o"
  "-e|weights.txt|o.zur|un.tree -k 3 -e IN -pre o"
  "-u|costs.txt|o.zur|rooted.tree -bud 5 -u IN -pre o"
  "--mutation|mutations.txt|o.phy|--kelvar o -t named.nwk -m JC --length 10 --mutation IN -seed 16"
  "-z|user.trees|o.treelh|-s aln.phy -m JC -nt 1 -seed 5 -te primates.tre -n 0 -z IN -wtl -pre o"
  "--date|dates.txt|o.timetree.nex|-s sim.phy -m JC -nt 1 -n 0 -o O --date-no-outgroup --date IN -pre o"
  "-lmclust|two.clu|o.lmap.quartetlh|-s aln.phy -m JC -te primates.tre -seed 3 -lmclust IN -wql -nt 1 -pre o"
  "--pathogen|close.fa|o.treefile|--pathogen -s IN -nt 1 -pre o"
)

# make_input FORM PLAIN TARGET: writes the input in the given form under the same name, so
# that the outputs, which may quote it, can be compared byte for byte.
make_input() {
  case "$1" in
  plain) cp "$2" "$3" ;;
  gzip) gzip -c "$2" >"$3" ;;
  bom) { printf '\xEF\xBB\xBF'; cat "$2"; } >"$3" ;;
  bom+gzip) { printf '\xEF\xBB\xBF'; cat "$2"; } | gzip -c >"$3" ;;
  esac
}

for entry in "${CASES[@]}"; do
  IFS='|' read -r option input output arguments <<<"$entry"
  for form in plain gzip bom bom+gzip; do
    dir="$E2E_DIR/run${option}_${form}"
    mkdir "$dir" && cd "$dir" || exit 1
    ln -s "$E2E_DIR"/fixed/* .
    make_input "$form" "$E2E_DIR/inputs/$input" "$input"
    # shellcheck disable=SC2086
    run "$MORVANE" ${arguments//IN/$input}
    expect_rc 0 "$option with its input $form"
    if [ "$form" = plain ]; then
      expect_file "$output"
    elif ! diff <(mask_stamps "../run${option}_plain/$output") <(mask_stamps "$output") >/dev/null 2>&1; then
      fail "$option: $output from the $form input differs from the plain input's"
    fi
  done
done
cd "$E2E_DIR" || exit 1

# A folder given as the dates is a read error, not an empty list of dates.
mkdir folder
run "$MORVANE" -s fixed/sim.phy -m JC -nt 1 -n 0 -o O --date-no-outgroup --date folder -pre folder
expect_rc 2 "--date with a folder"
expect_err "ERROR: File not found or incorrect input, pls check it again. folder"

finish
