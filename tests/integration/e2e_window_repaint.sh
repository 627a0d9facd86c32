#!/usr/bin/env bash
# End to end under a window manager (openbox) on a virtual display: after every
# change made through the chart's menu (the x axis, the display mode, the
# boxcar, a dark or a reference stored) the chart shows at once exactly what a
# full repaint shows. Each change is followed by a screenshot of the chart,
# then the window is unmapped and mapped again (which repaints all of it) and
# the chart taken again: the two must not differ in a single pixel.
#
# usage: e2e_window_repaint.sh SPECSCAN SPECSCAN_SIM
set -euo pipefail
specscan=$1 sim=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/x11_driver.sh"
x11_require_tools || exit 77
for tool in openbox xprop xwininfo /usr/bin/compare; do
  command -v "$tool" >/dev/null 2>&1 || { echo "missing tool: $tool" >&2; exit 77; }
done

x11_test_begin || exit 1
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"

x11_start_openbox

# The shutter starts closed, for a dark.
"$sim" --shutter closed >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
x11_started "$sim_pid"
slave=$(x11_first_line "$work/sim.out") || fail "the simulator printed no slave path"

"$specscan" --port "$slave" >"$work/specscan.out" 2>"$work/specscan.err" &
x11_started $!
wid=$(x11_wait_window '^Form1$' 20) || fail "no window"
client() {
  xwininfo -id "$wid" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
                             END { print x, y }'
}
read -r cx cy < <(client)
deadline=$((SECONDS + 10))
until [ "$cy" -gt 418 ]; do  # framed: the client area lies below the title bar
  [ $SECONDS -lt $deadline ] || fail "the window manager put no frame around the window"
  sleep 0.1
  read -r cx cy < <(client)
done

# The chart as on screen.
chart_shot() {
  /usr/bin/import -window root "$work/screen.png"
  /usr/bin/convert "$work/screen.png" \
    -crop "${X11_CHART[2]}x${X11_CHART[3]}+$((cx + X11_CHART[0]))+$((cy + X11_CHART[1]))" +repage "$1"
}
# Takes the chart once it has stopped changing (a repaint may still be on its way).
settled_shot() {
  local file=$1 deadline=$((SECONDS + 10))
  chart_shot "$file"
  while :; do
    sleep 0.3
    chart_shot "$work/again.png"
    [ "$(/usr/bin/compare -metric AE "$file" "$work/again.png" null: 2>&1)" = 0 ] && return 0
    mv "$work/again.png" "$file"
    [ $SECONDS -lt $deadline ] || return 0
  done
}

x11_click $((cx + X11_OPEN_COMM[0])) $((cy + X11_OPEN_COMM[1]))
shown= deadline=$((SECONDS + 30))
while [ "$shown" != SPX204817 ] && [ $SECONDS -lt $deadline ]; do
  shown=$(x11_read_edit $((cx + X11_EDIT2[0])) $((cy + X11_EDIT2[1])))
done
[ "$shown" = SPX204817 ] || fail "Edit2 shows '$shown'"

scans=0
scan() {
  local before stamp deadline=$((SECONDS + 30))
  before=$(x11_read_edit $((cx + X11_EDIT1[0])) $((cy + X11_EDIT1[1])))
  x11_click $((cx + X11_START_SCAN[0])) $((cy + X11_START_SCAN[1]))
  stamp=$before
  while [ "$stamp" = "$before" ] && [ $SECONDS -lt $deadline ]; do
    sleep 0.2
    stamp=$(x11_read_edit $((cx + X11_EDIT1[0])) $((cy + X11_EDIT1[1])))
  done
  [ "$stamp" != "$before" ] || fail "no spectrum came"
}

# Opens the chart's menu with a right-click in the chart and picks an item
# with the keyboard (greyed items are passed over).
menu_pick() {
  x11_pointer_to $((cx + X11_CHART[0] + 250)) $((cy + X11_CHART[1] + 200))
  xdotool click 3
  sleep 0.5
  xdotool key --delay 50 "$@" Return
}

step=0
check() {
  local what=$1
  step=$((step + 1))
  settled_shot "$work/$step-changed.png"
  xdotool windowunmap --sync "$wid"
  xdotool windowmap --sync "$wid"
  settled_shot "$work/$step-repainted.png"
  local differing
  differing=$(/usr/bin/compare -metric AE "$work/$step-changed.png" "$work/$step-repainted.png" \
    "$work/$step-diff.png" 2>&1) || true
  if [ "$differing" != 0 ]; then
    fail "after '$what' the chart differs from its full repaint in $differing pixels"
  fi
  echo "$what: the chart is its full repaint"
}

scan
# Menu items from the top: Save Spectrum As, Save Image As, Copy Data, Save
# Every Spectrum, Store Dark, (Clear Dark), Load Dark, Store Reference, ...
# From the bottom: Repeat Scan, (Stop Series), Pixel, Wavelength, Boxcar,
# then the modes upwards.
menu_pick Down Down Down Down Down
check "Store Dark"
kill -USR2 "$sim_pid"  # the shutter opens
scan
menu_pick Up Up
check "Pixel"
menu_pick Up Up Up
check "Wavelength"
menu_pick Down Down Down Down Down Down Down Down
check "Store Reference"
scan
menu_pick Up Up Up Up Up Up
check "Transmission %"
menu_pick Up Up Up Up Up
check "Absorbance"
menu_pick Up Up Up Up Up Up Up
check "Dark Subtracted"
menu_pick Up Up Up Up
xdotool key --delay 50 ctrl+a 5 Return
check "Boxcar 5"
menu_pick Up Up Up Up Up Up Up Up
check "Counts"
