# Shared by the pipeline end-to-end tests (sourced after lib.sh).

# mask FILE...: the text with what varies from run to run replaced: dates, times, durations, the
# build date, and the digits of Newick branch lengths beyond the sixth decimal (the last digits
# of a length follow the order of floating-point sums in the kernels).
mask() {
  sed -E \
    -e 's/^(Morvane [0-9.]+ built ).*/\1DATE/' \
    -e 's/^(Date and [Tt]ime: ).*/\1DATE/' \
    -e 's/^(Total (CPU|wall-clock) time used: ).*/\1TIME/' \
    -e 's/^((CPU|Wall-clock) time used for tree search: ).*/\1TIME/' \
    -e 's/[0-9]+h:[0-9]+m:[0-9]+s/TIME/g' \
    -e 's/\(([0-9.e+-]+) sec\)/(TIME sec)/g' \
    -e '/^\(/ s/:([0-9]+\.[0-9]{6})[0-9]*/:\1/g' \
    "$@"
}
