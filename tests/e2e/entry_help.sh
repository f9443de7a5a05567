# Help, version and quick-start screens end the process with exit code 0 before any log.
source "$MORVANE_E2E_LIB"

run "$MORVANE"
expect_rc 0 "no arguments"
expect_out "Command-line examples (replace 'morvane3 ...' by actual path to executable):"
expect_out "7. Use 4 CPU cores to speed up computation: add '-T 4' option" # help text, not a run
expect_out "To show all available options: run 'morvane3 -h'"

for opt in -h -? -ho; do
    run "$MORVANE" "$opt"
    expect_rc 0 "$opt"
    expect_out "Usage: morvane [-s ALIGNMENT] [-p PARTITION] [-m MODEL] [-t TREE] ..."
    expect_out "TIME TREE RECONSTRUCTION:"
    grep -qF "CONSENSUS RECONSTRUCTION:" <<<"$OUT" && fail "$opt prints the full help"
done

for opt in --help -hh -hhh; do
    run "$MORVANE" "$opt"
    expect_rc 0 "$opt"
    expect_out "KELVAR: ALIGNMENT SIMULATOR"
    expect_out "MISCELLANEOUS:"
done

for opt in -V -version --version; do
    run "$MORVANE" "$opt"
    expect_rc 0 "$opt"
    expect_out "Morvane version 1.0.0 for Linux x86 64-bit built "
    grep -qF "GENERAL OPTIONS:" <<<"$OUT" && fail "$opt prints the help"
done

expect_no_file "morvane.log"
[ -z "$(ls)" ] || fail "screens wrote files: $(ls)"
finish
