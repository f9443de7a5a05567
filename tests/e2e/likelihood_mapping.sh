# Likelihood mapping from the command line: all quartets or a sample, the quartet table equal
# at 1 and 4 threads, the drawings, the report section with its counts, clusters from a
# RAxML-style or NEXUS file, and the refusals.
source "$MORVANE_E2E_LIB"
cp "$MORVANE_TEST_DATA/mb_primates.phy" primates.phy
cp "$MORVANE_TEST_DATA/primates.tre" primates.tre
COMMON="-s primates.phy -m HKY+G4 -te primates.tre -seed 3"

for threads in 1 4; do
  run "$MORVANE" $COMMON -lmap 400 -wql -nt "$(threads_at_most $threads)" -pre sample$threads
  expect_rc 0 "-lmap 400 at $threads threads"
done
cmp -s sample1.lmap.quartetlh sample4.lmap.quartetlh || fail "the quartet table depends on the thread count"
[ "$(tail -n +2 sample1.lmap.quartetlh | wc -l)" -eq 400 ] || fail "not 400 quartets in the table"
[ "$(grep -c '<circle' sample1.lmap.svg)" -eq 400 ] || fail "not one dot per quartet in the SVG"
[ "$(grep -c ' tl dot$' sample1.lmap.eps)" -eq 400 ] || fail "not one dot per quartet in the EPS"
expect_in_file sample1.morvane "LIKELIHOOD MAPPING ANALYSIS"
expect_in_file sample1.morvane "Number of quartets: 400 (randomly chosen with replacement from 495 existing unique quartets)"
# weights follow from the log-likelihoods (printed to 6 digits), areas and corners are in range
tail -n +2 sample1.lmap.quartetlh | awk -F'\t' '{
    best = $2; if ($3 > best) best = $3; if ($4 > best) best = $4
    s = 0; for (k = 2; k <= 4; k++) { d = $k - best; w[k] = d < -40 ? 0 : exp(d); s += w[k] }
    for (k = 2; k <= 4; k++) { e = w[k] / s - $(k + 3); if (e < 0) e = -e; if (e > 0.01) bad = 1 }
    if ($8 < 1 || $8 > 7 || $9 < 1 || $9 > 3) bad = 1
  } END { exit bad }' || fail "weights, areas or corners of the quartet table are wrong"
# the totals of the resolution table add up to the quartets, the per-sequence rows to four times that
awk '/^Quartet resolution per sequence/ { on = 1 } /^Overall/ { on = 0 }
     on && substr($0, 1, 4) ~ /[0-9]/ { rows += $2 } on && substr($0, 1, 4) == "    " && $1 ~ /^[0-9]+$/ { total = $1 }
     END { exit !(total == 400 && rows == 1600) }' sample1.morvane ||
  fail "resolution table does not count each quartet four times"

printf '(Tarsius_syrichta,Lemur_catta,Saimiri_sciureus)Outer,\n (Homo_sapiens, Pan, Gorilla) Apes;\n' >two.clu
run "$MORVANE" $COMMON -lmclust two.clu -nt 1 -pre two
expect_rc 0 "-lmclust with two clusters"
expect_out 'Cluster 1 "Outer" lists 3 sequences: '
expect_in_file two.morvane "Number of quartets: 9 (all unique quartets)"
expect_in_file two.morvane "Sequences are grouped into 2 clusters."
expect_in_file two.lmap.svg "(Outer,Outer)-(Apes,Apes)</text>"
expect_in_file two.lmap.eps "((Outer,Outer)-(Apes,Apes)) centershow"

cat >four.nex <<'NEX'
#NEXUS
begin sets;
  taxset Left = Tarsius_syrichta Lemur_catta;
  taxset Right = Homo_sapiens Pan;
  taxset Up = Pongo;
  taxset Down = Macaca_fuscata M_mulatta No_such_taxon;
  taxset ignored = Gorilla;
end;
NEX
run "$MORVANE" $COMMON -lmclust four.nex -nt "$(threads_at_most 2)" -pre four
expect_rc 0 "-lmclust NEXUS with four clusters"
expect_out 'WARNING: sequence name "No_such_taxon"! Will be ignored.'
expect_in_file four.morvane "Number of quartets: 8 (all unique quartets)"
expect_in_file four.lmap.svg "(Left,Right)-(Up,Down)</text>"

printf '(Tarsius_syrichta)A,(Lemur_catta)B,(Pan)C;\n' >three.clu
run "$MORVANE" $COMMON -lmclust three.clu -nt 1 -pre three
expect_rc 2 "a third cluster of one sequence"
expect_err "3-cluster Likelihood Mapping requires clusters A and B to have >0 taxa and cluster C to have >=2 taxa"
expect_no_file three.lmap.svg

echo "not a cluster file" >plain.clu
run "$MORVANE" $COMMON -lmclust plain.clu -nt 1 -pre plain
expect_rc 2 "unknown cluster file"
expect_err "Unknown cluster file format, please use NEXUS or RAxML-style format"
# A non-reversible model roots the tree at a leaf of its own, which stands for no sequence: the
# quartets are those of the six sequences, each once, and every sequence is in ten of them
cp "$MORVANE_TEST_DATA/followup/tiny.phy" six.phy
for model in UNREST 12.12; do
  run "$MORVANE" -s six.phy -m $model -lmap 0 -wql -nt 1 -seed 1 -pre "rooted$model"
  expect_rc 0 "-lmap under $model"
  expect_in_file "rooted$model.morvane" "Number of quartets: 15 (all unique quartets)"
  tail -n +2 "rooted$model.lmap.quartetlh" | cut -f1 | sort >"rooted$model.ids"
  python3 -c 'import itertools
for q in sorted(itertools.combinations(range(1, 7), 4)): print("(%d,%d,%d,%d)" % q)' | sort >six.ids
  cmp -s six.ids "rooted$model.ids" || fail "$model: the quartets are not those of six sequences: $(tr '\n' ' ' <"rooted$model.ids")"
  awk '/^Quartet resolution per sequence/ { on = 1 } /^Overall/ { on = 0 }
       on && substr($0, 1, 4) ~ /[0-9]/ { rows++; if ($2 != 10) bad = 1 }
       END { exit !(rows == 6 && !bad) }' "rooted$model.morvane" ||
    fail "$model: the resolution table has not six sequences in ten quartets each"
done

# The drawings and the report section of an unclustered, a two-cluster and a four-cluster
# mapping equal their golden files, dates masked and coordinates cut to six decimals (the last digits follow
# the order of floating-point sums in the kernels). MORVANE_UPDATE_GOLDEN=1 rewrites them.
GOLDEN="$MORVANE_TEST_DATA/golden/lmap"
cut_digits() { sed -E -e 's/([0-9]+\.[0-9]{6})[0-9]+/\1/g' -e 's/^(%%CreationDate: ).*/\1DATE/' "$@"; }
for name in sample1 two four; do
  awk '/^LIKELIHOOD MAPPING ANALYSIS$/ { on = 1 } /^USER TREE$/ { on = 0 } on' $name.morvane >$name.section
  for kind in lmap.svg lmap.eps section; do
    cut_digits $name.$kind >$name.$kind.cut
    expect_golden "$GOLDEN/$name.$kind" $name.$kind.cut
  done
done

# Both drawings render: the SVG with rsvg-convert, the EPS with ghostscript.
for tool in rsvg-convert gs; do
  command -v $tool >/dev/null || fail "$tool is not installed (scripts/install-deps.sh installs it)"
done
rsvg-convert -f png -o sample1.svg.png sample1.lmap.svg || fail "rsvg-convert cannot render the SVG"
gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -sDEVICE=png16m -r50 -sOutputFile=sample1.eps.png sample1.lmap.eps \
  </dev/null || fail "ghostscript cannot render the EPS"
for png in sample1.svg.png sample1.eps.png; do
  [ "$(head -c 8 $png | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$png is not a PNG image"
done
finish
