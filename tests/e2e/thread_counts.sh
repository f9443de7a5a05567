# The end-to-end tests run on machines of any size: no run asks for a fixed number of threads
# above one, nor for a loop's count as it stands, since the program refuses more threads than
# processors. Counts go through threads_at_most; a line that exceeds the cores on purpose says
# so in a comment.
source "$MORVANE_E2E_LIB"

E2E_SOURCES=$(dirname "$MORVANE_E2E_LIB")
fixed=$(grep -nE -- "-(nt|T|-threads|-threads-max) +[\"']?(([2-9]|[1-9][0-9]+)\b|\\\$[a-z_])" \
  "$E2E_SOURCES"/*.sh "$E2E_SOURCES"/*.bash |
  grep -vE "# (more threads than cores on purpose|help text, not a run)$")
[ -z "$fixed" ] || fail "thread counts that may exceed the processors: $fixed"

# the helper itself: never above the processors present, never above what was asked
present=$(nproc)
[ "$(threads_at_most 1)" -eq 1 ] || fail "threads_at_most 1 gave $(threads_at_most 1)"
[ "$(threads_at_most 100000)" -eq "$present" ] ||
  fail "threads_at_most 100000 gave $(threads_at_most 100000), $present present"
printf '4 8\nA ACGTACGT\nB ACGTACGA\nC ACGAACGT\nD ACGTTCGT\n' > four.phy
run "$MORVANE" -s four.phy -m JC -n 0 -nt "$(threads_at_most 8)" -pre four
expect_rc 0 "-nt $(threads_at_most 8) on $present processors"
finish
