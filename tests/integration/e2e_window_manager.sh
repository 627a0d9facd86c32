#!/usr/bin/env bash
# End to end under a window manager (openbox) on a virtual display, as on an
# operator's desktop: the window's outer frame, title bar included, stands at
# 347,418 and measures 734x495; Open Communication works inside the frame; and
# closing the window from the window manager ends the program with code 0.
#
# usage: e2e_window_manager.sh SPECSCAN CLOSE_WINDOW
set -euo pipefail
specscan=$1 closer=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/x11_driver.sh"
x11_require_tools || exit 77
x11_require_window_manager || exit 77

x11_test_begin || exit 1
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"

x11_start_openbox

# The window manager's frame around a window: its ancestor right below the root.
frame_of() {
  local id=$1 parent
  for _ in 1 2 3 4 5 6 7 8; do
    parent=$(xwininfo -children -id "$id" | awk '/Parent window id/ { print $4, /the root window/ }')
    [ "${parent#* }" = 1 ] && break
    id=${parent%% *}
  done
  echo "$id"
}
geometry_of() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
                           /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x, y, w, h }'
}

"$specscan" --simulate >"$work/specscan.out" 2>"$work/specscan.err" &
app_pid=$!
x11_started "$app_pid"
wid=$(x11_wait_window '^Form1$' 20) || fail "no window"

frame= outer= deadline=$((SECONDS + 10))
while [ "$outer" != "347 418 734 495" ] && [ $SECONDS -lt $deadline ]; do
  frame=$(frame_of "$wid")
  outer=$(geometry_of "$frame")
  sleep 0.1
done
[ "$frame" != "$wid" ] || fail "the window manager put no frame around the window"
[ "$outer" = "347 418 734 495" ] || fail "the frame stands at x y w h = $outer"
read -r cx cy cw ch < <(geometry_of "$wid")
[ "$cw" -lt 734 ] && [ "$ch" -lt 495 ] || fail "the client area is ${cw}x${ch}, as large as the frame"
echo "frame $outer, client area $cx $cy ${cw}x${ch}"

# The controls stand where they should inside the frame: Open Communication
# brings up the simulated instrument's serial number.
x11_click $((cx + X11_OPEN_COMM[0])) $((cy + X11_OPEN_COMM[1]))
shown= deadline=$((SECONDS + 30))
while [ "$shown" != SPX204817 ] && [ $SECONDS -lt $deadline ]; do
  shown=$(x11_read_edit $((cx + X11_EDIT2[0])) $((cy + X11_EDIT2[1])))
done
[ "$shown" = SPX204817 ] || fail "Edit2 shows '$shown'"

"$closer" "$wid" || fail "could not ask the window to close"
x11_wait_exit "$app_pid" 5 || fail "specscan still runs 5 s after its window was closed"
[ "$X11_EXIT_CODE" = 0 ] || fail "specscan exited with $X11_EXIT_CODE"
echo "closed: exit code 0"
