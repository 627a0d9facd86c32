#!/usr/bin/env bash
# End to end: the instrument dies under the real specscan, on a virtual
# display. The simulator (a real process on a paced line, reached through a
# --link path) is killed with SIGKILL in the middle of a series and in the
# middle of a reply. Each time the running sequence ends at once with one
# message box saying that the line to COM1 was lost, the window keeps what it
# showed, and the program stays near idle. A new simulator on the same path is
# then reached with Close Communication and Open Communication, without
# restarting the program.
#
# usage: e2e_hangup.sh SPECSCAN SPECSCAN_SIM CLOSE_WINDOW
set -euo pipefail
specscan=$1 sim=$2 closer=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/x11_driver.sh"
x11_require_tools || exit 77

x11_test_begin || exit 1
line="$work/line"

# Starts a simulator with the given serial number and clock reading on the
# link path; sets sim_pid.
start_sim() {
  rm -f "$work/sim.out"
  "$sim" --serial "$1" --clock-start "$2" --realtime --link "$line" >"$work/sim.out" 2>>"$work/sim.err" &
  sim_pid=$!
  x11_started "$sim_pid"
  x11_first_line "$work/sim.out" >/dev/null || fail "the simulator printed no slave path"
}

kill_sim() {
  kill -KILL "$sim_pid"
  x11_wait_exit "$sim_pid" 5 || fail "the simulator outlived SIGKILL"
}

# CPU time (user + system, in clock ticks) the program has used, from /proc.
cpu_ticks() {
  local stat fields
  stat=$(cat "/proc/$app_pid/stat")
  read -r -a fields <<<"${stat##*) }"
  echo $(((fields[11] + fields[12])))
}

# Waits for the one box that says the line was lost (its text is checked by
# the tests that record the boxes), measures the program's CPU while it is
# open, closes it and makes sure no second box follows.
expect_line_lost_box() {
  local what=$1 box before after ticks
  box=$(x11_wait_window '^specscan$' 5) || fail "$what: no box within 5 s"
  before=$(cpu_ticks)
  sleep 3
  after=$(cpu_ticks)
  ticks=$(getconf CLK_TCK)
  # Generous: an idle program uses well under 0.02 s per s (the benchmark's
  # figure); a program spinning on the dead line uses about 1.
  awk -v d=$((after - before)) -v t="$ticks" 'BEGIN { exit !(d / t / 3 < 0.2) }' ||
    fail "$what: $((after - before)) CPU ticks in 3 s after the line was lost"
  x11_key_on "$box" Return
  x11_wait_window_gone "$box" 5 || fail "$what: the box did not close"
  if extra=$(x11_wait_window '^specscan$' 2 2>/dev/null); then
    fail "$what: a second box came"
  fi
  echo "$what: one box, $((after - before)) CPU ticks in 3 s"
}

read_edit1() { x11_read_edit $((x + X11_EDIT1[0])) $((y + X11_EDIT1[1])); }
read_edit2() { x11_read_edit $((x + X11_EDIT2[0])) $((y + X11_EDIT2[1])); }

# Clicks Open Communication and waits until Edit2 shows the serial number.
connect_to() {
  local serial=$1 shown= deadline=$((SECONDS + 40))
  x11_click $((x + X11_OPEN_COMM[0])) $((y + X11_OPEN_COMM[1]))
  while [ "$shown" != "$serial" ] && [ $SECONDS -lt $deadline ]; do
    sleep 0.3
    shown=$(read_edit2)
  done
  [ "$shown" = "$serial" ] || fail "Edit2 shows '$shown', not $serial"
}

# Clicks Start Scan until Edit1 shows a timestamp other than the given one.
scan_until_new_timestamp() {
  local old=$1 shown=$1 deadline=$((SECONDS + 40))
  while { [ "$shown" = "$old" ] || ! [[ "$shown" =~ ^-?[0-9]+$ ]]; } && [ $SECONDS -lt $deadline ]; do
    x11_click $((x + X11_START_SCAN[0])) $((y + X11_START_SCAN[1]))
    sleep 0.5
    shown=$(read_edit1)
  done
  [[ "$shown" =~ ^-?[0-9]+$ ]] && [ "$shown" != "$old" ] || fail "Edit1 shows '$shown' after a scan"
  echo "$shown"
}

start_sim HANG00001 0
"$specscan" --port "$line" >"$work/specscan.out" 2>"$work/specscan.err" &
app_pid=$!
x11_started "$app_pid"
wid=$(x11_wait_window '^Form1$' 20) || fail "no window"
read -r x y < <(x11_window_origin "$wid")

# 1. Killed in the middle of a long series.
connect_to HANG00001
x11_type_into $((x + X11_EDT_NRMS[0])) $((y + X11_EDT_NRMS[1])) 1000
scan_until_new_timestamp "" >/dev/null
kill_sim
expect_line_lost_box "killed mid-series"
kill -0 "$app_pid" 2>/dev/null || fail "specscan ended"
[ "$(read_edit2)" = HANG00001 ] || fail "Edit2 lost the serial number"
[[ "$(read_edit1)" =~ ^-?[0-9]+$ ]] || fail "Edit1 lost the timestamp"

# 2. Killed in the middle of a reply: the configuration reply takes about
# 5.5 s on a paced line, so 2 s after Open Communication it is coming in.
start_sim HANG00002 0
x11_click $((x + X11_OPEN_COMM[0])) $((y + X11_OPEN_COMM[1]))
sleep 2
kill_sim
expect_line_lost_box "killed mid-reply"

# 3. A new instrument on the same path: Close Communication, then Open
# Communication reach it, and a scan shows a new spectrum.
start_sim HANG00003 50000000
x11_click $((x + X11_CLOSE_COMM[0])) $((y + X11_CLOSE_COMM[1]))
connect_to HANG00003
x11_type_into $((x + X11_EDT_NRMS[0])) $((y + X11_EDT_NRMS[1])) 1
scan_until_new_timestamp "$(read_edit1)" >/dev/null
echo "reconnected to a new simulator on the same path"

lines=$(grep -c "^specscan: COM1 ($line): the line was lost" "$work/specscan.err" || true)
[ "$lines" = 2 ] || fail "$lines lines on standard error say the line was lost, not 2"

"$closer" "$wid" || fail "could not ask the window to close"
x11_wait_exit "$app_pid" 5 || fail "specscan still runs 5 s after its window was closed"
[ "$X11_EXIT_CODE" = 0 ] || fail "specscan exited with $X11_EXIT_CODE"
echo "closed: exit code 0"
