#!/bin/bash
# A gzip file that is cut off is a read error in every reader, also when what is left of it
# reads as shorter data: each input below, gzipped whole, gives the run's output; cut off by
# its last four bytes (the data all there, the gzip trailer not) or in its middle, it ends the
# run with an error and no output.
source "$MORVANE_E2E_LIB"
DATA="$MORVANE_TEST_DATA"

side_file_fixtures fixed

mkdir inputs
cp "$DATA/tavrin/loci.txt" inputs/loci.txt
printf '0.5 0.1\n1.0 0.2\n0.8 0.3\n' >inputs/pairs.txt
printf 'a\nc\n' >inputs/include.txt
printf '2 a c\n3 b e f\n1 d\n' >inputs/sets.txt
printf '0.5\nd 10\n' >inputs/weights.txt
printf '10\na 1\nb 2\nc 3\nd 1\ne 2\nf 1\n' >inputs/costs.txt
printf 'x G5T,C2A\nc A0C\n' >inputs/mutations.txt
printf '(Tarsius_syrichta,Lemur_catta,Saimiri_sciureus)Outer,\n (Homo_sapiens, Pan, Gorilla) Apes;\n' >inputs/two.clu
cp "$DATA/primates.tre" inputs/user.tre

# option|input|main output|arguments (IN stands for the input file)
CASES=(
  "-fixai|pairs.txt|o_IN.results|-s aln.phy -m JC+I+G4 -nt 1 -seed 1 -fixai IN -pre o"
  "-if|include.txt|o.zur|un.tree -k 3 -if IN -pre o"
  "-ts|sets.txt|o.zur|un.tree -ts IN -k 0 -pre o"
  "-e|weights.txt|o.zur|un.tree -k 3 -e IN -pre o"
  "-u|costs.txt|o.zur|rooted.tree -bud 5 -u IN -pre o"
  "-pr_ab_matrix|loci.txt|o.stand_trees|--tavrin -t species.nwk -pr_ab_matrix IN -tv_print -tv_non_stop -pre o"
  "--mutation|mutations.txt|o.phy|--kelvar o -t named.nwk -m JC --length 10 --mutation IN -seed 16"
  "-lmclust|two.clu|o.lmap.quartetlh|-s aln.phy -m JC -te primates.tre -seed 3 -lmclust IN -wql -nt 1 -pre o"
  "-te|user.tre|o.treefile|-s aln.phy -m JC -nt 1 -seed 1 -te IN -pre o"
)

for entry in "${CASES[@]}"; do
  IFS='|' read -r option input output arguments <<<"$entry"
  for form in whole trailer half; do
    dir="$E2E_DIR/run${option}_${form}"
    mkdir "$dir" && cd "$dir" || exit 1
    ln -s "$E2E_DIR"/fixed/* .
    file="$input.gz"
    gzip -c "$E2E_DIR/inputs/$input" >whole.gz
    size=$(stat -c %s whole.gz)
    case "$form" in
    whole) cp whole.gz "$file" ;;
    trailer) head -c $((size - 4)) whole.gz >"$file" ;;
    half) head -c $((size / 2 + 5)) whole.gz >"$file" ;;
    esac
    # shellcheck disable=SC2086
    run "$MORVANE" ${arguments//IN/$file}
    if [ "$form" = whole ]; then
      expect_rc 0 "$option with its input gzipped"
      expect_file "${output//IN/$file}"
    else
      expect_rc 2 "$option with its gzip input cut off ($form)"
      expect_err "ERROR: "
      expect_no_file "${output//IN/$file}"
    fi
  done
done

finish
