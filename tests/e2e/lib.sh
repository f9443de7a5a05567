# Shared helpers of the end-to-end tests. Each test script sources this file, runs the
# binaries inside a fresh temporary folder and checks files, messages and exit codes.
set -u
: "${MORVANE:?MORVANE must name the morvane binary}"
E2E_DIR=$(mktemp -d "${TMPDIR:-/tmp}/morvane-e2e.XXXXXX")
trap 'rm -rf "$E2E_DIR"' EXIT
cd "$E2E_DIR" || exit 1
E2E_FAILURES=0

fail() { echo "FAIL: $*" >&2; E2E_FAILURES=$((E2E_FAILURES + 1)); }

# run CMD...: runs a command, keeping its stdout, stderr and exit code in OUT, ERR and RC.
run() {
  "$@" >"$E2E_DIR/.out" 2>"$E2E_DIR/.err"
  RC=$?
  OUT=$(cat "$E2E_DIR/.out")
  ERR=$(cat "$E2E_DIR/.err")
}

# threads_at_most N: N, or the processors present when there are fewer, since the program
# refuses more threads than processors and the tests must pass on a machine of any size.
threads_at_most() {
  local present
  present=$(nproc)
  if [ "$1" -lt "$present" ]; then echo "$1"; else echo "$present"; fi
}

expect_rc() { [ "$RC" -eq "$1" ] || fail "${2:-command}: exit code $RC, expected $1 (stderr: ${ERR:0:400})"; }
expect_out() { grep -qF -- "$1" <<<"$OUT" || fail "stdout lacks '$1'"; }
expect_err() { grep -qF -- "$1" <<<"$ERR" || fail "stderr lacks '$1'"; }
expect_file() { [ -f "$1" ] || fail "file $1 missing"; }
expect_in_file() { grep -qF -- "$2" "$1" 2>/dev/null || fail "file $1 lacks '$2'"; }
expect_no_file() { [ ! -e "$1" ] || fail "file $1 should not exist"; }

# Ends the script: exit 0 only when every check passed.
finish() {
  if [ "$E2E_FAILURES" -ne 0 ]; then
    echo "$E2E_FAILURES check(s) failed" >&2
    exit 1
  fi
  exit 0
}
