#!/usr/bin/env bash
# The instrument dies under specscan-acquire: the simulator (a real process on
# a paced line, reached through a --link path) is killed with SIGKILL in the
# middle of a series and in the middle of a reply. Each time the program ends
# at once with exit code 1 and says once on standard error that the line to
# COM1 was lost; the spectra it had are on disk.
#
# usage: hangup_acquire.sh SPECSCAN_ACQUIRE SPECSCAN_SIM
set -uo pipefail
acquire=$1 sim=$2
work=$(mktemp -d)
sim_pid= app_pid=
cleanup() {
  for pid in $sim_pid $app_pid; do kill -9 "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
line="$work/line"

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.err; do [ -s "$f" ] && { echo "--- $f" >&2; tail -n 20 "$f" >&2; }; done
  exit 1
}

start_sim() {
  rm -f "$work/sim.out"
  "$sim" --realtime --link "$line" >"$work/sim.out" 2>>"$work/sim.err" &
  sim_pid=$!
  local deadline=$((SECONDS + 15))
  until [ -s "$work/sim.out" ]; do
    [ $SECONDS -lt $deadline ] || fail "the simulator printed no slave path"
    sleep 0.05
  done
  slave=$(head -n1 "$work/sim.out")
}

kill_sim() {
  kill -KILL "$sim_pid"
  wait "$sim_pid" 2>/dev/null
  sim_pid=
}

# Waits up to 5 s for the program to end; sets rc.
wait_app() {
  local deadline=$((SECONDS + 5))
  while kill -0 "$app_pid" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || fail "$1: specscan-acquire still runs 5 s after the kill"
    sleep 0.05
  done
  rc=0
  wait "$app_pid" || rc=$?
  app_pid=
}

check_message() {
  local what=$1 lines
  [ "$rc" = 1 ] || fail "$what: exit code $rc, not 1"
  # The program follows the link to the device it names.
  lines=$(grep -cF "The line to COM1 ($slave) was lost." "$work/acquire.err")
  [ "$lines" = 1 ] || fail "$what: $lines lines say the line was lost, not 1"
  ! grep -q "the line was lost" "$work/acquire.err" || fail "$what: the loss is said twice"
}

# 1. Killed in the middle of a long series, once spectra have been saved.
start_sim
"$acquire" --port "$line" --measurements 1000 --out "$work/series" --quiet \
  >"$work/acquire.out" 2>"$work/acquire.err" </dev/null &
app_pid=$!
deadline=$((SECONDS + 60))
until [ "$(find "$work/series" -name '*_0002.csv' 2>/dev/null | wc -l)" -ge 1 ]; do
  [ $SECONDS -lt $deadline ] || fail "mid-series: no second spectrum saved"
  kill -0 "$app_pid" 2>/dev/null || fail "mid-series: specscan-acquire ended early"
  sleep 0.1
done
kill_sim
wait_app mid-series
check_message mid-series
echo "killed mid-series: exit code 1, one message"

# 2. Killed in the middle of a reply: the configuration reply takes about
# 5.5 s on a paced line, so 2 s after the start it is coming in.
start_sim
"$acquire" --port "$line" --measurements 10 --out "$work/reply" --quiet \
  >"$work/acquire.out" 2>"$work/acquire.err" </dev/null &
app_pid=$!
sleep 2
kill -0 "$app_pid" 2>/dev/null || fail "mid-reply: specscan-acquire ended early"
kill_sim
wait_app mid-reply
check_message mid-reply
echo "killed mid-reply: exit code 1, one message"
