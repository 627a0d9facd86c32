#!/usr/bin/env bash
# End to end: one serial device, two programs. The window opens the simulated
# instrument through a symbolic link; specscan-acquire, given the device
# itself, is refused as the port is in use, naming the window's process, and
# ends with code 3. Then SIGTERM ends the window as closing it does: exit
# code 0 and no lock file left behind.
#
# usage: e2e_window_signal.sh SPECSCAN SPECSCAN_ACQUIRE SPECSCAN_SIM
set -euo pipefail
specscan=$1 acquire=$2 sim=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/x11_driver.sh"
x11_require_tools || exit 77

x11_test_begin || exit 1
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"

"$sim" --link "$work/spectrometer" >"$work/sim.out" 2>"$work/sim.err" &
x11_started $!
slave=$(x11_first_line "$work/sim.out") || fail "the simulator printed no slave path"
device=$(readlink -f "$slave")

# Where the port's lock lives: the first lock folder we may write, else the
# temporary folder.
lock_folder=${TMPDIR:-/tmp}
for folder in /run/lock /var/lock; do
  if [ -w "$folder" ] && [ -x "$folder" ]; then lock_folder=$folder; break; fi
done
name=${device#/}
lock="$lock_folder/specscan-${name//\//_}.lock"

"$specscan" --port "$work/spectrometer" >"$work/specscan.out" 2>"$work/specscan.err" &
app_pid=$!
x11_started "$app_pid"
wid=$(x11_wait_window '^Form1$' 20) || fail "no window"
read -r x y < <(x11_window_origin "$wid")
x11_click $((x + X11_OPEN_COMM[0])) $((y + X11_OPEN_COMM[1]))
deadline=$((SECONDS + 30))
until [ -e "$lock" ]; do
  [ $SECONDS -lt $deadline ] || fail "no lock file $lock while the window has the port open"
  sleep 0.1
done
echo "the window holds $lock"

status=0
"$acquire" --port "$device" --out "$work/spectra" --quiet >"$work/acquire.out" 2>"$work/acquire.err" ||
  status=$?
[ "$status" = 3 ] || fail "specscan-acquire on the window's port exited with $status, not 3"
grep -q "COM1 is in use by another program (process $app_pid)" "$work/acquire.err" ||
  fail "specscan-acquire did not say who holds the port"
if grep -q dialout "$work/acquire.err"; then fail "specscan-acquire gave the dialout advice"; fi
echo "specscan-acquire refused: $(head -n1 "$work/acquire.err")"

kill -TERM "$app_pid"
x11_wait_exit "$app_pid" 10 || fail "specscan still runs 10 s after SIGTERM"
[ "$X11_EXIT_CODE" = 0 ] || fail "specscan exited with $X11_EXIT_CODE after SIGTERM"
[ ! -e "$lock" ] || fail "SIGTERM left the lock file $lock"
echo "SIGTERM: exit code 0, lock file removed"
