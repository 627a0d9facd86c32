#!/usr/bin/env bash
# specscan's command line, without a display: --help and --version work, an
# unknown option or a missing value prints the usage and exits with code 2,
# and --simulate starts the simulated instrument on a pseudo-terminal.
#
# usage: command_line.sh SPECSCAN VERSION
set -uo pipefail
specscan=$1 version=$2
failures=0
# A pattern of "-" matches anything, an empty file included.
matches() { [ "$1" = - ] || grep -qE -- "$1" "$2"; }
check() {  # check NAME EXPECTED_RC PATTERN_IN_STDOUT PATTERN_IN_STDERR -- ARGS...
  local name=$1 want=$2 out_pattern=$3 err_pattern=$4 rc
  shift 5
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$specscan" "$@" >"$tmp/out" 2>"$tmp/err"
  rc=$?
  if [ "$rc" != "$want" ] || ! matches "$out_pattern" "$tmp/out" || ! matches "$err_pattern" "$tmp/err"; then
    echo "FAIL $name: exit $rc (want $want)" >&2
    echo "--- stdout"; cat "$tmp/out"; echo "--- stderr"; cat "$tmp/err"
    failures=$((failures + 1))
  else
    echo "ok $name"
  fi
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

check help 0 '--port <DEVICE>' - -- --help
check help_short 0 '--simulate' - -- -h
check help_all 0 '--port <DEVICE>' - -- --help-all
check version 0 "^specscan $version\$" - -- --version
check unknown_option 2 - "Unknown option 'frobnicate'" -- --frobnicate
check unknown_option_usage 2 - 'Usage: .*specscan' -- --frobnicate
check missing_value 2 - "Missing value after '--port'" -- --port
check stray_argument 2 - "Unexpected argument 'COM1'" -- COM1
check port_and_simulate 2 - 'cannot be used together' -- --port /dev/null --simulate

# --simulate: the instrument's pseudo-terminal is announced, the window opens
# (offscreen here, chosen with Qt's own -platform option, which passes through)
# and the program runs until it is stopped.
env -u DISPLAY -u QT_QPA_PLATFORM "$specscan" -platform offscreen --simulate >"$tmp/sim.out" 2>"$tmp/sim.err" &
pid=$!
deadline=$((SECONDS + 15))
until grep -q 'simulated instrument on /dev/pts/' "$tmp/sim.err" || [ $SECONDS -ge $deadline ]; do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
if grep -q 'simulated instrument on /dev/pts/' "$tmp/sim.err" && kill -0 "$pid" 2>/dev/null; then
  echo "ok simulate"
else
  echo "FAIL simulate" >&2
  cat "$tmp/sim.err"
  failures=$((failures + 1))
fi
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null

exit $((failures > 0))
