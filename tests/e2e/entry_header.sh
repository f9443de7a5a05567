# The run header, the log file copy with "ERROR: " prefixes, quiet mode, suppressed log, the
# unopenable log and the thread-count refusal.
source "$MORVANE_E2E_LIB"
printf '2 4\nA ACGT\nB ACGA\n' >aln.phy

# The checks of kernel names below are written for a processor with AVX2 and FMA3, with or
# without AVX-512 (which the host line and "-lk AVX512" then show).
AVX2_FMA=0
grep -qw avx2 /proc/cpuinfo && grep -qw fma /proc/cpuinfo && AVX2_FMA=1
HOST_LEVEL=AVX2
WIDEST_KERNEL=AVX+FMA
if grep -qw avx512f /proc/cpuinfo; then
    HOST_LEVEL=AVX512
    WIDEST_KERNEL=AVX-512
fi

# An analysis of two sequences ends with a clear fatal error after the header.
UNAVAILABLE="There must be at least 3 sequences"

run "$MORVANE" -s aln.phy -seed 123
expect_rc 2 "alignment run"
expect_out "Morvane version 1.0.0 for Linux x86 64-bit built "
grep -qE '^Host:    .+ \([A-Z0-9.]+, (FMA3, )?[0-9]+ GB RAM\)$' <<<"$OUT" || fail "host line: $(grep Host: <<<"$OUT")"
[ "$AVX2_FMA" = 1 ] && ! grep -qE "^Host:    .+ \\($HOST_LEVEL, FMA3, " <<<"$OUT" && fail "$HOST_LEVEL with FMA3 not detected"
expect_out "Command: $MORVANE -s aln.phy -seed 123"
expect_out "Seed:    123 "
grep -qE '^Time:    [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] ' <<<"$OUT" || fail "time line"
CORES=$(nproc)
grep -qE "^Kernel:  [-A-Z0-9+]+ - 1 threads \($CORES CPU cores detected\)$" <<<"$OUT" || fail "kernel line"
expect_out "MPI:     1 processes"
if [ "$CORES" -gt 1 ]; then
    expect_out "HINT: Use -nt option to specify number of threads because your CPU has $CORES cores!"
    expect_out "HINT: -nt AUTO will automatically determine the best number of threads to use."
fi
grep -qF "Date and Time: " <<<"$OUT" && fail "a failed run must not print the end time"
[ "$ERR" = "ERROR: $UNAVAILABLE" ] || fail "stderr: $ERR"
expect_file aln.phy.log
expect_in_file aln.phy.log "Seed:    123 "
expect_in_file aln.phy.log "Kernel:  "
expect_in_file aln.phy.log "ERROR: $UNAVAILABLE"
# The console and the log carry the same text.
diff <(cat .out .err) aln.phy.log >/dev/null || fail "log differs from console: $(diff <(cat .out .err) aln.phy.log | head -5)"

# Kernel choices, capped by the processor.
[ "$AVX2_FMA" = 1 ] && for case in "-lk AVX512|$WIDEST_KERNEL" "-lk AVX|AVX" "-lk SSE|SSE2" "-lk x86|x86" "-safe|Safe AVX+FMA" "-nt AUTO|AVX+FMA - auto-detect threads"; do
    args=${case%%|*}
    text=${case#*|}
    # shellcheck disable=SC2086
    run "$MORVANE" -s aln.phy $args -redo
    expect_out "Kernel:  $text"
done

# -quiet: nothing on the console, the log stays complete; errors still reach the console.
run "$MORVANE" -s aln.phy -quiet -pre quiet
expect_rc 2 "-quiet"
[ -z "$OUT" ] || fail "-quiet printed: ${OUT:0:200}"
expect_err "ERROR: $UNAVAILABLE"
expect_in_file quiet.log "Host:    "
expect_in_file quiet.log "ERROR: $UNAVAILABLE"

# --no-log: no log file, the console unchanged, errors still prefixed.
run "$MORVANE" -s aln.phy --no-log -pre nolog
expect_rc 2 "--no-log"
expect_out "Host:    "
expect_err "ERROR: $UNAVAILABLE"
expect_no_file nolog.log

# A missing output folder and a log that cannot be opened otherwise both end the run with
# exit code 2, before the banner.
run "$MORVANE" -s aln.phy -pre missing-folder/run
expect_rc 2 "missing output folder"
[ "$ERR" = "ERROR: Output folder missing-folder/ does not exist (output prefix missing-folder/run)" ] ||
  fail "stderr: $ERR"
grep -qF "Morvane version" <<<"$OUT" && fail "banner printed before the folder was checked"
mkdir blocked.log
run "$MORVANE" -s aln.phy -pre blocked
expect_rc 2 "unopenable log"
[ "$ERR" = "ERROR: Could not open blocked.log for logging" ] || fail "stderr: $ERR"
grep -qF "Morvane version" <<<"$OUT" && fail "banner printed before the log opened"

# More threads than processors.
run "$MORVANE" -s aln.phy -nt $((CORES + 1)) -pre threads
expect_rc 2 "too many threads"
expect_out " - $((CORES + 1)) threads ($CORES CPU cores detected)"
expect_err "ERROR: You have specified more threads than CPU cores available"
expect_in_file threads.log "ERROR: You have specified more threads than CPU cores available"
finish
