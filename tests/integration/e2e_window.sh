#!/usr/bin/env bash
# End to end: the real specscan on the simulated instrument's pseudo-terminal,
# on a virtual display, driven with real clicks through Open Communication and
# Start Scan. The serial number and a timestamp must appear in their boxes and
# the spectrum in the chart; a screenshot of the window is kept. Then a long
# scan is started and the window closed in the middle of it: the program must
# end at once with exit code 0.
#
# usage: e2e_window.sh SPECSCAN SPECSCAN_SIM CLOSE_WINDOW ARTIFACT_DIR
set -euo pipefail
specscan=$1 sim=$2 closer=$3 artifacts=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/x11_driver.sh"
x11_require_tools || exit 77

x11_test_begin || exit 1

serial=E2E000042
"$sim" --serial "$serial" >"$work/sim.out" 2>"$work/sim.err" &
x11_started $!
slave=$(x11_first_line "$work/sim.out") || fail "the simulator printed no slave path"

"$specscan" --port "$slave" >"$work/specscan.out" 2>"$work/specscan.err" &
app_pid=$!
x11_started "$app_pid"
wid=$(x11_wait_window '^Form1$' 20) || fail "no window"
read -r x y < <(x11_window_origin "$wid")
[ "$x $y" = "347 418" ] || fail "window at $x,$y"

# Open Communication: the serial number appears in Edit2.
x11_click $((x + X11_OPEN_COMM[0])) $((y + X11_OPEN_COMM[1]))
shown= deadline=$((SECONDS + 30))
while [ "$shown" != "$serial" ] && [ $SECONDS -lt $deadline ]; do
  shown=$(x11_read_edit $((x + X11_EDIT2[0])) $((y + X11_EDIT2[1])))
done
[ "$shown" = "$serial" ] || fail "Edit2 shows '$shown', not $serial"

# Start Scan is enabled when the connection sequence ends: click until a
# timestamp appears in Edit1.
timestamp= deadline=$((SECONDS + 30))
while ! [[ "$timestamp" =~ ^-?[0-9]+$ ]] && [ $SECONDS -lt $deadline ]; do
  x11_click $((x + X11_START_SCAN[0])) $((y + X11_START_SCAN[1]))
  for _ in 1 2 3 4 5; do
    timestamp=$(x11_read_edit $((x + X11_EDIT1[0])) $((y + X11_EDIT1[1])))
    [[ "$timestamp" =~ ^-?[0-9]+$ ]] && break
    sleep 0.2
  done
done
[[ "$timestamp" =~ ^-?[0-9]+$ ]] || fail "Edit1 shows '$timestamp', no timestamp"

# The spectrum: the red line in the chart.
mkdir -p "$artifacts"
shot="$artifacts/specscan-window.png"
red=0 deadline=$((SECONDS + 10))
while [ "$red" -lt 300 ] && [ $SECONDS -lt $deadline ]; do
  x11_pointer_to $((x + 700)) $((y + 480))  # keep the pointer off the chart
  x11_screenshot_window "$shot" "$x" "$y"
  red=$(x11_red_pixels "$shot")
done
[ "$red" -ge 300 ] || fail "the chart shows $red red pixels"
echo "serial number $shown, timestamp $timestamp, $red red pixels in the chart"
echo "screenshot: $shot"

# Closing the window in the middle of a long scan ends the program at once.
x11_type_into $((x + X11_EDT_NRMS[0])) $((y + X11_EDT_NRMS[1])) 32767
x11_click $((x + X11_START_SCAN[0])) $((y + X11_START_SCAN[1]))
later=$timestamp deadline=$((SECONDS + 20))
while [ "$later" = "$timestamp" ] && [ $SECONDS -lt $deadline ]; do
  later=$(x11_read_edit $((x + X11_EDIT1[0])) $((y + X11_EDIT1[1])))
done
[ "$later" != "$timestamp" ] || fail "the long scan shows no new spectrum"
"$closer" "$wid" || fail "could not ask the window to close"
x11_wait_exit "$app_pid" 5 || fail "specscan still runs 5 s after its window was closed"
[ "$X11_EXIT_CODE" = 0 ] || fail "specscan exited with $X11_EXIT_CODE"
echo "closed during a scan: exit code 0"
